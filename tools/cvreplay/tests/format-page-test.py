#!/usr/bin/env python3
"""The examples of the configuration format page do what the page says.

Every XML block of the page that follows a comment "<!-- check: ... -->" is
run: a vision configuration with cvreplay on the clip the comment names, a
view set with zurdewarp on a synthetic fisheye picture. Each must run
without a single warning (an example with a misspelt name or a time in
another unit would warn) and give what the comment's lines say:

  sends: TEXT                      a record holding TEXT is sent
  sends: nothing                   no record at all
  alarm: none                      no alarm
  alarm: NAME after N ms           alarms, all NAME, all at N ms or later
  alarm: NAME once after N ms      exactly one alarm, NAME, at N ms or later
  alarm: NAME repeatedly after N ms  two or more alarms, all NAME, all at N ms or later

usage: format-page-test.py CVREPLAY ZURDEWARP PAGE CLIPS-SCRIPT
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

cvreplay, zurdewarp, page, make_clips = sys.argv[1:5]
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def examples(text):
    """(line, check lines, XML) of every checked example."""
    found = []
    for m in re.finditer(r"<!-- check: (.*?)-->\s*```xml\n(.*?)```", text, re.S):
        line = text.count("\n", 0, m.start()) + 1
        found.append((line, [l.strip() for l in m.group(1).strip().splitlines()], m.group(2)))
    return found


def fisheye_png(path, w=640, h=480):
    """Rings of light inside an image circle, black outside."""
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            r = ((x - w / 2) ** 2 + (y - h / 2) ** 2) ** 0.5
            v = 0 if r > 0.38 * w else (255 if int(r / 20) % 2 == 0 else 60)
            rows += bytes((v, v // 2, 255 - v))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows), 1)) + chunk(b"IEND", b""))


def lit(path):
    """Whether any pixel of a PNG the tools wrote is not black."""
    data = open(path, "rb").read()
    width, height = struct.unpack(">II", data[16:24])
    at, idat = 8, b""
    while at < len(data):
        n, = struct.unpack(">I", data[at:at + 4])
        if data[at + 4:at + 8] == b"IDAT":
            idat += data[at + 8:at + 8 + n]
        at += 12 + n
    raw = zlib.decompress(idat)
    stride = width * 3 + 1
    return any(raw[y * stride + 1:(y + 1) * stride].strip(b"\0") for y in range(height))


def check_replay(where, head, checks, config, clips, tmp):
    options = dict(re.findall(r"(\w+)=(\S+)", head))
    path = os.path.join(tmp, "example.xml")
    with open(path, "w") as f:
        f.write(config)
    args = [cvreplay, "--config", path, "--input", os.path.join(clips, options["clip"]), "--size", options["size"]]
    if "format" in options:
        args += ["--format", options["format"]]
    p = subprocess.run(args, capture_output=True, text=True, timeout=300)
    expect(p.returncode == 0, "%s: exit %d: %s" % (where, p.returncode, p.stderr[-400:]))
    expect("WARN" not in p.stderr and "ERROR" not in p.stderr, "%s warns: %s" % (where, p.stderr[-400:]))
    lines = p.stdout.splitlines()
    alarms = []
    for l in lines:
        m = re.search(r"Time='(\d+)ms'.*<MRQInfo Name='alarm.trigger' Value='([^']*)'/>", l)
        if m:
            alarms.append((int(m.group(1)), m.group(2)))
    for check in checks:
        if check == "sends: nothing":
            expect(lines == [], "%s: sends %r" % (where, lines[:3]))
        elif check.startswith("sends: "):
            part = check[len("sends: "):]
            expect(any(part in l for l in lines), "%s: nothing sent holds %s: %r" % (where, part, lines[:5]))
        elif check == "alarm: none":
            expect(alarms == [], "%s: alarms %r" % (where, alarms[:5]))
        else:
            m = re.fullmatch(r"alarm: (\w+) (once |repeatedly |)after (\d+) ms", check)
            expect(m, "%s: a check this test does not know: %r" % (where, check))
            if not m:
                continue
            name, how, after = m.group(1), m.group(2).strip(), int(m.group(3))
            right_count = {"once": len(alarms) == 1, "repeatedly": len(alarms) >= 2}.get(how, len(alarms) >= 1)
            expect(right_count and all(v == name and t >= after for t, v in alarms),
                   "%s: %s: alarms %r" % (where, check, alarms[:8]))


def check_view_set(where, config, tmp):
    path = os.path.join(tmp, "view-set.xml")
    with open(path, "w") as f:
        f.write(config)
    fisheye, out = os.path.join(tmp, "fisheye.png"), os.path.join(tmp, "views.png")
    fisheye_png(fisheye)
    p = subprocess.run([zurdewarp, "--config", path, fisheye, out], capture_output=True, text=True, timeout=60)
    expect(p.returncode == 0 and "WARN" not in p.stderr, "%s: exit %d: %s" % (where, p.returncode, p.stderr[-400:]))
    expect(p.returncode == 0 and lit(out), "%s: the views are black" % where)


text = open(page, encoding="utf-8").read()
found = examples(text)
kinds = [checks[0].split()[0] for _, checks, _ in found]
expect(kinds.count("cvreplay") >= 7 and kinds.count("zurdewarp") >= 1, "examples found: %r" % kinds)
# Every XML block of the page that is a configuration is checked.
configurations = len([b for b in re.findall(r"```xml\n(.*?)```", text, re.S)
                      if "<DX_SetImageProcess" in b or "<DX_PanoView" in b])
expect(configurations == len(found), "%d configurations, %d checked" % (configurations, len(found)))

with tempfile.TemporaryDirectory() as tmp:
    clips = os.path.join(tmp, "clips")
    subprocess.run([make_clips, clips], check=True, timeout=240)
    for line, checks, config in found:
        where = "%s:%d" % (os.path.basename(page), line)
        head, rest = checks[0], checks[1:]
        if head.startswith("cvreplay"):
            check_replay(where, head, rest, config, clips, tmp)
        elif head.startswith("zurdewarp"):
            check_view_set(where, config, tmp)
        else:
            expect(False, "%s: unknown tool in %r" % (where, head))

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
