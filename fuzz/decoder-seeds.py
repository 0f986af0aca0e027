#!/usr/bin/env python3
"""Writes seed inputs for the decoder fuzz targets from the decoder fixtures:
  decoder-seeds.py FIXTURES OUTDIR
makes OUTDIR/{ffmpeg,xvid,jpeg}/ with the first pictures of each clip in the
targets' input form (a set-up byte, then kind, 16-bit length and body per
sample), for the stream and the frame decoder, and OUTDIR/probes/ with key
frames for the picture-size probes."""
import os
import sys

KINDS = {"0": 0, "1": 1}


def samples(path, limit):
    data = open(path, "rb").read()
    out, i = [], 0
    while len(out) < limit:
        head = data.find(b"<MS ", i)
        if head < 0:
            break
        kind = data[data.find(b"F='", head) + 3]
        a = data.find(b"~B", head)
        b = data.find(b"~X", a)
        out.append((0 if kind == ord("0") else 1, data[a + 2:b].replace(b"~2", b"~")))
        i = b + 2
    return out


def seed(setup, picks):
    out = bytes([setup])
    for kind, body in picks:
        body = body[:65535]
        out += bytes([kind, len(body) & 255, len(body) >> 8]) + body
    return out


def main():
    fixtures, outdir = sys.argv[1], sys.argv[2]
    plan = {
        "ffmpeg": [("h264.zur", 0), ("h263.zur", 1), ("mpeg4.zur", 2), ("mjpeg.zur", 3)],
        "xvid": [("mpeg4.zur", 0)],
        "jpeg": [("mjpeg.zur", 0)],
    }
    for target, clips in plan.items():
        os.makedirs(os.path.join(outdir, target), exist_ok=True)
        for clip, codec in clips:
            picks = samples(os.path.join(fixtures, clip), 4)
            for mode in (0, 16, 16 | 32, 64):
                name = f"{clip.split('.')[0]}-{mode}"
                with open(os.path.join(outdir, target, name), "wb") as f:
                    f.write(seed(codec | mode, picks))
    # The picture-size probes: a selector byte, then a key frame's body.
    os.makedirs(os.path.join(outdir, "probes"), exist_ok=True)
    for clip, probe in (("h264.zur", 0), ("mpeg4.zur", 1), ("mjpeg.zur", 2), ("h264.zur", 3)):
        _, body = samples(os.path.join(fixtures, clip), 1)[0]
        with open(os.path.join(outdir, "probes", f"{clip.split('.')[0]}-{probe}"), "wb") as f:
            f.write(bytes([probe]) + body[:4096])


if __name__ == "__main__":
    main()
