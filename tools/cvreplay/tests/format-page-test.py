#!/usr/bin/env python3
"""The examples of the configuration format page do what the page says.

Every XML block of the page that follows a comment "<!-- check: ... -->" is
run: a vision configuration with cvreplay on the clip the comment names, a
view set with zurdewarp on a textured picture. Each must run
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
import subprocess
import sys
import tempfile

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


def picture_png(path):
    """A textured picture: views of it are not black wherever they look."""
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=640x480:d=1",
                    "-frames:v", "1", path], check=True, timeout=60)


def lit(path):
    """Whether any pixel of a PNG is not black."""
    rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True, timeout=60).stdout
    return rgb.strip(b"\0") != b""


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
    source, out = os.path.join(tmp, "source.png"), os.path.join(tmp, "views.png")
    picture_png(source)
    p = subprocess.run([zurdewarp, "--config", path, source, out], capture_output=True, text=True, timeout=60)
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
