#!/usr/bin/env python3
"""A scripted recorder for the control connection's login, on loopback.

It accepts one connection at a time, answers the socket login of the pin
"CxClient" (user "Handshake", the handshake text as password), then answers
"InitControlConnection": "UserAccess" with the authorize key when the login
request names the user and carries the Base64 SHA-1 of the user's password,
"ConnectionDenied" otherwise. Unknown bytes are ignored.

Usage: scripted_recorder.py PORT HANDSHAKE USER PASSWORD KEY [THEN]

After a granted login THEN says what follows: "none" (the default), "deep"
(a data entry whose tree nests 2000 levels, then silence) or "cut" (a
briefcase update whose binary block stops half way, then the connection
closes). It listens on 127.0.0.1:PORT and ends by itself after 60 seconds,
so it never outlives a test that forgot it.
"""
import base64
import hashlib
import re
import signal
import socket
import sys


def attribute(element, name):
    m = re.search(r"\b%s='([^']*)'" % re.escape(name), element)
    return m.group(1) if m else None


def deep_tree(levels):
    return ("<DataEntry Type='VN_Tree'><Tree Name='deep'>" + "<Node>" * levels + "</Node>" * levels
            + "</Tree></DataEntry>")


def cut_briefcase():
    return ("<UpdateBriefcase Directory='d'><DataEntry Key='k'><File ContentType='bin'>~B"
            + "x" * 5000)


def serve(conn, handshake, user, digest, key, then):
    data = b""
    logged_in = False
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk
        text = data.decode("utf-8", "replace")
        if not logged_in:
            m = re.search(r"<Login [^>]*/>", text)
            if not m:
                continue
            login = m.group(0)
            data = text[m.end():].encode()
            ok = (attribute(login, "Pin") == "CxClient" and attribute(login, "UserName") == "Handshake"
                  and attribute(login, "Password") == handshake)
            if not ok:
                conn.sendall(b"<LoginResult Status='401' Message='Unknown handshake'/>")
                return
            conn.sendall(b"<LoginResult Status='200' Message='OK'/>")
            logged_in = True
            continue
        m = re.search(r"<InitControlConnection\b.*?</InitControlConnection>", text, re.S)
        if not m:
            continue
        init = m.group(0)
        data = text[m.end():].encode()
        req = re.search(r"<Com_LoginRequest [^>]*/>", init)
        req = req.group(0) if req else ""
        cookie = attribute(init, "Cookie") or ""
        granted = (len(cookie) == 36 and attribute(req, "UserName") == user
                   and attribute(req, "Password") == digest and attribute(req, "ClientVersion") == "3"
                   and attribute(req, "Subs") == "4")
        if granted:
            conn.sendall(("<UserAccess AuthorizeKey='%s'><Perm Name='live'/><Unheard Of='1'/></UserAccess>"
                          % key).encode())
            if then == "deep":
                conn.sendall(deep_tree(2000).encode())
            elif then == "cut":
                conn.sendall(cut_briefcase().encode())
                return
        else:
            conn.sendall(b"<ConnectionDenied Reason='1'/>")


def main(argv):
    if len(argv) not in (6, 7):
        sys.stderr.write(__doc__)
        return 2
    port, handshake, user, password, key = argv[1:6]
    then = argv[6] if len(argv) == 7 else "none"
    signal.alarm(60)
    digest = base64.b64encode(hashlib.sha1(password.encode()).digest()).decode()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(port)))
    listener.listen(4)
    # Port 0 takes a free port; the caller reads which from this line.
    print("scripted recorder listening on port %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        with conn:
            try:
                serve(conn, handshake, user, digest, key, then)
            except OSError:
                pass


if __name__ == "__main__":
    sys.exit(main(sys.argv))
