#!/usr/bin/env python3
"""cvreplay on clips made by make-clips.sh: each behaviour of the vision
core seen in the MediaFeedback records it prints (and, for focus assist,
in the overlaid pictures); bad regions give warnings and no crash; --help,
usage errors and failures give 0, 2 and 1."""
import os
import re
import subprocess
import sys
import tempfile

tool, here = sys.argv[1], sys.argv[2]
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def run(*args, timeout=300):
    p = subprocess.run([tool, *args], capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def replay(config, clip, size="160x120", *more):
    code, out, err = run("--config", os.path.join(here, config), "--input", os.path.join(clips, clip),
                         "--size", size, *more)
    expect(code == 0, "%s on %s: exit %d: %s" % (config, clip, code, err[-400:]))
    return out.splitlines(), err


def ms(line):
    return int(re.search(r"Time='(\d+)ms'", line).group(1))


def infos(lines, name):
    """(time in ms, value) of every MRQInfo named `name`."""
    found = []
    for line in lines:
        m = re.search(r"<MRQInfo Name='%s' Value='([^']*)'/>" % re.escape(name), line)
        if m:
            found.append((ms(line), m.group(1)))
    return found


def rgb_frame(png):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True).stdout


with tempfile.TemporaryDirectory() as tmp:
    clips = os.path.join(tmp, "clips")
    subprocess.run([os.path.join(here, "make-clips.sh"), clips], check=True, timeout=240)

    # Every line is one whole record.
    lines, _ = replay("motion.xml", "motion.yuv")
    expect(lines and all(l.startswith("<MediaFeedback ") and l.endswith("</MediaFeedback>") for l in lines),
           "records not one a line: %r" % lines[:3])

    # The square moves in the left half from 1 s to 1.4 s and leaves it at
    # 2 s; it moves in the right half from 2 s on. Measures come only while
    # it moves; the right half's request waits 3000 ms after the left's last.
    measures = [ms(l) for l in lines if "MdCnt=" in l]
    expect(measures and min(measures) >= 1000, "motion measured before the square moved: %r" % measures[:3])
    expect(not [t for t in measures if 1440 < t < 2000], "motion measured while the square waited")
    control = infos(lines, "cv.channelctrl")
    left = [t for t, v in control if v == "left"]
    right = [t for t, v in control if v == "right"]
    expect(set(v for _, v in control) == {"left", "right"}, "channel control names: %r" % control[:3])
    expect(left and 1000 <= left[0] <= 1100 and max(left) <= 2040, "left requests: %r" % left)
    expect(right and right[0] == max(left) + 3000, "right's first request %r, left's last %r" %
           (right[:1], left[-1:]))
    expect(all(t > max(left) for t in right), "a right request was not held back")
    # The clip's clock: replays of the same clip give the same records.
    again, _ = replay("motion.xml", "motion.yuv")
    expect(again == lines, "a second replay differs")

    # The core's switches: SmartSearch sends no channel control and names
    # alarms "cvfeed.alarm"; Capture off sends no alarm; neither touches
    # the motion measures.
    def switched(config, switches):
        with open(os.path.join(here, config)) as f:
            text = re.sub(r"<DX_ConfigureCompVisionCore [^>]*/>", "<DX_ConfigureCompVisionCore %s/>" % switches, f.read())
        path = os.path.join(tmp, "switched-" + config)
        with open(path, "w") as f:
            f.write(text)
        return path

    for config, clip_name, size, switches, check in (
            ("motion.xml", "motion.yuv", "160x120", "Overlay='Y' Capture='Y' SmartSearch='Y'",
             lambda out: "MdCnt=" in out and "cv.channelctrl" not in out),
            ("tamper.xml", "covered.yuv", "320x240", "Overlay='Y' Capture='Y' SmartSearch='Y'",
             lambda out: "Name='cvfeed.alarm' Value='Tamper'" in out and "alarm.trigger" not in out),
            ("tamper.xml", "covered.yuv", "320x240", "Overlay='N' Capture='N'",
             lambda out: "MRQInfo Name='cv.channelctrl'" in out and "alarm" not in out)):
        code, out, err = run("--config", switched(config, switches), "--input", os.path.join(clips, clip_name),
                             "--size", size)
        expect(code == 0 and check(out), "%s with %s: %d %r" % (config, switches, code, out[:300]))

    # Static picture, every detector: the tripwire's start counts (Cnt 0 in
    # each direction) and nothing else.
    lines, _ = replay("static.xml", "static.yuv")
    expect(lines == ["<MediaFeedback Time='40ms'><Action><CVResult IVID='door'/></Action></MediaFeedback>",
                     "<MediaFeedback Time='40ms'><Action><CVResult IVID='doorR'/></Action></MediaFeedback>"],
           "static clip: %r" % lines[:4])

    # Lens covered at 3 s: "Tamper" on the analysed pictures after, none before.
    lines, _ = replay("tamper.xml", "covered.yuv", "320x240")
    tamper = [t for t, v in infos(lines, "alarm.trigger") if v == "Tamper"]
    expect(tamper and min(tamper) >= 3000 and len(tamper) >= 5, "tamper alarms: %r" % tamper)

    # Focus assist: once the edge figure is learned (10 analysed pictures,
    # 2 s) its text shows at (25, 25) in the colour of changed pixels
    # (pure blue on rgb24); the defocused half gives "Tamper", the sharp one
    # nothing.
    overlays = os.path.join(tmp, "focus")
    lines, _ = replay("focus.xml", "defocus.rgb", "320x240", "--format", "rgb24", "--overlays", overlays,
                      "--every", "25")
    tamper = [t for t, v in infos(lines, "alarm.trigger") if v == "Tamper"]
    expect(tamper and min(tamper) >= 3000, "focus-assist alarms: %r" % tamper)
    clip = open(os.path.join(clips, "defocus.rgb"), "rb").read()
    frame_bytes = 320 * 240 * 3

    def drawn_blue(index):
        """Per row, the columns newly painted pure blue (the unit's mask)."""
        shown = rgb_frame(os.path.join(overlays, "frame-%06d.png" % index))
        source = clip[index * frame_bytes:(index + 1) * frame_bytes]
        blue = b"\0\0\xff"
        return [tuple(x for x in range(320) if shown[(y * 320 + x) * 3:(y * 320 + x) * 3 + 3] == blue
                      and source[(y * 320 + x) * 3:(y * 320 + x) * 3 + 3] != blue) for y in range(240)]

    # Three text lines from row 25: "Focus Assist ON", "Feature: ...",
    # "LocalPeak: ..." in the fixed-pitch font (a cell of about 13 rows);
    # the scene itself changes only far below them.
    learning, sharp, defocused = drawn_blue(25), drawn_blue(75), drawn_blue(125)
    expect(not any(learning[25:70]), "focus text before learning")
    for name, rows in (("sharp", sharp), ("defocused", defocused)):
        expect(sum(len(r) for r in rows[25:70]) > 200 and not any(rows[70:170]),
               "focus text in the %s picture: %r" % (name, [len(r) for r in rows[20:80]]))
    expect(sharp[25:35] == defocused[25:35], "the heading line changed")
    expect(sharp[35:45] != defocused[35:45], "the Feature figure did not follow the focus")

    # A box put down at 2 s inside the foreign-object area (the left half)
    # stands still from about 3 s; "Foreign" follows TimeForeign (3 s)
    # later, once. Outside the area: nothing. A box taken away leaves a
    # still hole in the learned background, which a foreign-object area
    # reports the same way.
    for clip_name in ("putdown.yuv", "takeaway.yuv"):
        lines, _ = replay("foreign.xml", clip_name)
        alarms = infos(lines, "alarm.trigger")
        expect(len(alarms) == 1 and alarms[0][1] == "Foreign" and 5800 <= alarms[0][0] <= 6600,
               "%s in the area: %r" % (clip_name, lines))
        with open(os.path.join(here, "foreign.xml")) as f:
            right_half = f.read().replace("Left='0' Top='0' Right='50000'", "Left='50000' Top='0' Right='100000'")
        outside = os.path.join(tmp, "foreign-right.xml")
        with open(outside, "w") as f:
            f.write(right_half)
        code, out, err = run("--config", outside, "--input", os.path.join(clips, clip_name), "--size", "160x120")
        expect(code == 0 and out == "", "%s outside the area: %d %r" % (clip_name, code, out[:200]))

    # The same box taken away from a missing-object area (the left half):
    # "Missing" once, 3 s after the hole stands still. Nothing when the area
    # is the right half, nor when the analysis area leaves the left half out.
    lines, _ = replay("missing.xml", "takeaway.yuv")
    alarms = infos(lines, "alarm.trigger")
    expect(len(alarms) == 1 and alarms[0][1] == "Missing" and 5800 <= alarms[0][0] <= 6600,
           "taken away from the missing-object area: %r" % lines)
    with open(os.path.join(here, "missing.xml")) as f:
        text = f.read()
    for what, changed in (
            ("the area is the right half", text.replace("Left='0' Top='0' Right='50000'", "Left='50000' Top='0' Right='100000'")),
            ("the analysis area is the right half", text.replace(
                "<MissingRoi>", "<AnalysisRoi><Rectangle Left='50000' Top='0' Right='100000' Bottom='100000'/></AnalysisRoi>"
                "<MissingRoi>"))):
        path = os.path.join(tmp, "missing-changed.xml")
        with open(path, "w") as f:
            f.write(changed)
        code, out, err = run("--config", path, "--input", os.path.join(clips, "takeaway.yuv"), "--size", "160x120")
        expect(code == 0 and out == "", "taken away, %s: %d %r" % (what, code, out[:200]))

    # TrackSteps left out: trajectories of 10 points, analysed on every
    # picture. A box circling inside the area without a pause never stands
    # still; the box put down does, and raises "Foreign" 3 s after its
    # first 10 pictures.
    with open(os.path.join(here, "foreign.xml")) as f:
        windowless = re.sub(r" TrackSteps='\d+'", "", f.read()).replace("Interval='200ms'", "Interval='0'")
    windowless_path = os.path.join(tmp, "foreign-no-tracksteps.xml")
    with open(windowless_path, "w") as f:
        f.write(windowless)
    for clip_name, times in (("circling.yuv", (None, None)), ("putdown.yuv", (5000, 6000))):
        code, out, err = run("--config", windowless_path, "--input", os.path.join(clips, clip_name), "--size", "160x120")
        alarms = infos(out.splitlines(), "alarm.trigger")
        expect(code == 0 and "TrackSteps 0 cannot show whether an object moves" in err,
               "%s without TrackSteps: %d %r" % (clip_name, code, err[-300:]))
        if times[0] is None:
            expect(alarms == [], "%s without TrackSteps: %r" % (clip_name, alarms))
        else:
            expect(len(alarms) == 1 and alarms[0][1] == "Foreign" and times[0] <= alarms[0][0] <= times[1],
                   "%s without TrackSteps: %r" % (clip_name, alarms))

    # A square walking right through the tripwire, then back left: start
    # counts, one inverse crossing ("doorR", walking right) and one forward
    # ("door"), each with its "Tripwire" alarm; one that stops short: only
    # the start counts.
    lines, _ = replay("tripwire.xml", "cross.yuv")
    counts = [l for l in lines if "CVResult" in l and "Cnt=" in l]
    expect(len(counts) == 2 and "IVID='doorR' Cnt='1'" in counts[0] and "IVID='door' Cnt='1'" in counts[1],
           "crossings: %r" % counts)
    expect(counts and 1800 <= ms(counts[0]) <= 3000 and 5000 <= ms(counts[-1]) <= 7000,
           "crossing times: %r" % counts)
    alarms = infos(lines, "alarm.trigger")
    expect([v for _, v in alarms] == ["Tripwire", "Tripwire"] and [t for t, _ in alarms] == [ms(l) for l in counts],
           "tripwire alarms: %r" % alarms)
    lines, _ = replay("tripwire.xml", "short.yuv")
    expect(len(lines) == 2 and all("Cnt=" not in l for l in lines), "stopped short: %r" % lines)

    # Bad regions: a warning naming each, the good work goes on, no crash.
    short = os.path.join(tmp, "short10.yuv")
    with open(os.path.join(clips, "motion.yuv"), "rb") as src, open(short, "wb") as dst:
        dst.write(src.read(40 * 160 * 120 * 2))
    code, out, err = run("--config", os.path.join(here, "bad-regions.xml"), "--input", short, "--size", "160x120")
    expect(code == 0, "bad regions: exit %d: %s" % (code, err[-600:]))
    for region, why in (("zero", "Background too small"), ("zerobg", "Background too small"),
                        ("zeroobj", "object size of 0"), ("zeroobjbg", "covers no working pixel"), ("emptypoly", "neither a rectangle nor three points"),
                        ("bowtie", "sides cross"), ("outside", "outside the picture"),
                        ("outsidebg", "outside the picture"), ("contours", "fewer than three nodes"),
                        ("intervals", "negative Hysteresis"), ("intervals", "Interval of 0")):
        expect(re.search(r"WARN.*%s.*region %s \(|WARN.*region %s \(.*%s" % (why, region, region, why), err),
               "no warning for %s (%s): %s" % (region, why, err[-300:]))
    expect("cv.channelctrl' Value='bowtie'" in out, "the good regions stopped")
    for said in ("unknown attribute Treshold of <IP_SoftMotion> (%s:17)" % os.path.join(here, "bad-regions.xml"),
                 "Interval='1s' of <IP_SoftMotion> (%s:17) reads as 1 units of 100 ns" % os.path.join(here, "bad-regions.xml")):
        expect(err.count(said) == 1, "no warning %r: %s" % (said, err[-600:]))

    # A thousand regions, and one region with a thousand areas of interest.
    many = os.path.join(tmp, "many.xml")
    with open(many, "w") as f:
        f.write("<DX_ConfigureCompVisionCore Overlay='Y' Capture='Y'/><DX_SetImageProcess>")
        for i in range(1000):
            f.write("<ImageProcess RegionName='r%d' ChgUuid='u%d'><IP_SoftMotion BufferSize='256' Threshold='20'>"
                    "<Roi><Rectangle Left='%d' Top='0' Right='%d' Bottom='100000'/></Roi></IP_SoftMotion>"
                    "</ImageProcess>" % (i, i, i * 100, i * 100 + 5000))
        f.write("<ImageProcess RegionName='rois' ChgUuid='v'><IP_SoftMotion BufferSize='19200' Threshold='20'>")
        f.write("".join("<Roi><Rectangle Left='%d' Top='0' Right='%d' Bottom='50000'/></Roi>" % (i * 90, i * 90 + 90)
                        for i in range(1000)))
        f.write("</IP_SoftMotion></ImageProcess></DX_SetImageProcess>")
    code, out, err = run("--config", many, "--input", short, "--size", "160x120")
    expect(code == 0 and "region rois (v): Too many ROIs." in err, "many regions: %d %s" % (code, err[-300:]))
    expect("cv.channelctrl" in out, "many regions: no region saw the square")

    # The command line.
    code, out, err = run("--help")
    expect(code == 0 and all(w in out for w in ("--config", "--input", "--size", "--format", "--fps",
                                                "--overlays", "--every", "cvcore/FORMAT.md")), "--help: %d" % code)
    for args, name in ((("--input", "x", "--size", "2x2"), "--config"),
                       (("--config", "x", "--input", "x", "--size", "12"), "--size"),
                       (("--config", "x", "--input", "x", "--size", "3x2"), "--size"),
                       (("--config", "x", "--input", "x", "--size", "2x2", "--format", "nv12"), "--format"),
                       (("--config", "x", "--input", "x", "--size", "2x2", "--fps", "0"), "--fps")):
        code, out, err = run(*args)
        expect(code == 2 and name in err, "%r: %d %r" % (args, code, err[:160]))
    code, out, err = run("--config", os.path.join(tmp, "none.xml"), "--input", short, "--size", "160x120")
    expect(code == 1 and "cannot open" in err, "missing config: %d %r" % (code, err[:160]))
    broken = os.path.join(tmp, "broken.xml")
    with open(broken, "w") as f:
        f.write("<DX_ConfigureCompVisionCore Overlay='Y'/><DX_SetImageProcess><ImageProcess>")
    code, out, err = run("--config", broken, "--input", short, "--size", "160x120")
    expect(code == 1 and "broken.xml" in err, "malformed config: %d %r" % (code, err[:160]))
    code, out, err = run("--config", os.path.join(here, "motion.xml"), "--input", short, "--size", "150x120")
    expect(code == 1 and "ends inside frame" in err, "clip not a whole number of frames: %d %r" % (code, err[:160]))

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
