#!/usr/bin/env python3
"""zurdewarp from the command line: a preset and a view set dewarp a
synthetic fisheye PNG into a PNG of the same size with the views' content;
--help, usage errors and failures give 0, 2 and 1 with their reasons."""
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

tool, here = sys.argv[1], sys.argv[2]
failures = []


def png_facts(path):
    """Size, depth, colour type, and whether any pixel byte is not zero
    (filtered rows of a black picture hold nothing but zeros)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    at, idat = 8, b""
    while at < len(data):
        n, = struct.unpack(">I", data[at:at + 4])
        if data[at + 4:at + 8] == b"IDAT":
            idat += data[at + 8:at + 8 + n]
        at += 12 + n
    raw = zlib.decompress(idat)
    stride = width * 3 + 1
    lit = any(raw[y * stride + 1:(y + 1) * stride].strip(b"\0") for y in range(height))
    return width, height, depth, colour, lit


def run(*args):
    p = subprocess.run([tool, *args], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def expect(condition, what):
    if not condition:
        failures.append(what)


with tempfile.TemporaryDirectory() as tmp:
    fisheye = os.path.join(tmp, "fisheye.png")
    # The lens the presets assume: an image circle of radius 535 around
    # (705, 528), with rings of light inside it and black outside.
    W, H = 1410, 1056
    def row(y):
        out = bytearray()
        for x in range(W):
            r = math.hypot(x - 705, y - 528)
            v = 0 if r > 535 else (255 if int(r / 40) % 2 == 0 else 60)
            out += bytes((v, v // 2, 255 - v))
        return bytes(out)
    def write_rows(path):
        raw = b"".join(b"\0" + row(y) for y in range(H))
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))
    write_rows(fisheye)

    code, out, err = run("--help")
    expect(code == 0 and "--preset" in out and "--config" in out and "cvcore/FORMAT.md" in out,
           "--help: %d %r" % (code, out[:80]))
    code, out, err = run()
    expect(code == 2 and err, "no arguments: %d" % code)
    code, out, err = run("--preset", "7", fisheye, os.path.join(tmp, "x.png"))
    expect(code == 2 and "--preset" in err, "--preset 7: %d %r" % (code, err[:120]))
    code, out, err = run("--preset", "1", "--config", "a.xml", fisheye, os.path.join(tmp, "x.png"))
    expect(code == 2 and "--config" in err, "both: %d %r" % (code, err[:120]))
    code, out, err = run(fisheye, os.path.join(tmp, "x.png"))
    expect(code == 2 and "--preset or --config" in err, "neither: %d %r" % (code, err[:120]))
    code, out, err = run("--preset", "2", os.path.join(tmp, "missing.png"), os.path.join(tmp, "x.png"))
    expect(code == 1 and "cannot read" in err, "missing input: %d %r" % (code, err[:120]))
    code, out, err = run("--config", os.path.join(here, "unknown.xml"), fisheye, os.path.join(tmp, "x.png"))
    expect(code == 1 and "Unknown algorithm, Fisheye9000" in err, "unknown algorithm: %d %r" % (code, err[:200]))
    broken = os.path.join(tmp, "broken.xml")
    open(broken, "w").write("<DX_PanoView><SubView")
    code, out, err = run("--config", broken, fisheye, os.path.join(tmp, "x.png"))
    expect(code == 1 and "XML error" in err, "broken config: %d %r" % (code, err[:200]))

    for args in (["--preset", "2"], ["--config", os.path.join(here, "gnomonic.xml")]):
        result = os.path.join(tmp, "out.png")
        code, out, err = run(*args, fisheye, result)
        expect(code == 0, "%s: %d %r" % (args, code, err[:200]))
        if code == 0:
            w, h, depth, colour, lit = png_facts(result)
            expect((w, h, depth, colour) == (W, H, 8, 2), "%s: size %r" % (args, (w, h, depth, colour)))
            expect(lit, "%s: a black picture" % args)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
