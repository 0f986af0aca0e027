#!/usr/bin/env python3
"""Relays TCP connections from a local port to another and counts, in each
direction, the elements the demo wants to report (echoes and keep-alives).
Used only by scripts/demo; on SIGTERM or SIGINT it writes its counts to the
summary file as "name direction count" lines and ends.

    demo-tap.py LISTEN_PORT TARGET_PORT SUMMARY_FILE
"""
import signal
import socket
import sys
import threading

WATCHED = {"echo": b"<Echo ", "keepalive": b"<Sx0Ack"}
counts = {(name, way): 0 for name in WATCHED for way in ("sent", "answered")}
lock = threading.Lock()


def relay(src, dst, way):
    # The longest watched tag, less one, is kept between reads so a tag split
    # across two reads is still seen once.
    keep = max(len(t) for t in WATCHED.values()) - 1
    tail = b""
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
            window = tail + data
            with lock:
                for name, tag in WATCHED.items():
                    counts[(name, way)] += window.count(tag) - tail.count(tag)
            tail = window[-keep:]
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(listen_port, target_port):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", listen_port))
    server.listen(4)
    while True:
        client, _ = server.accept()
        try:
            upstream = socket.create_connection(("127.0.0.1", target_port))
        except OSError:
            client.close()
            continue
        threading.Thread(target=relay, args=(client, upstream, "sent"), daemon=True).start()
        threading.Thread(target=relay, args=(upstream, client, "answered"), daemon=True).start()


def main():
    listen_port, target_port, summary = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]

    def finish(*_):
        with lock, open(summary, "w") as out:
            for (name, way), n in sorted(counts.items()):
                out.write(f"{name} {way} {n}\n")
        sys.exit(0)

    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)
    threading.Thread(target=serve, args=(listen_port, target_port), daemon=True).start()
    signal.pause()


if __name__ == "__main__":
    main()
