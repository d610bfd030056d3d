#!/usr/bin/env python3
"""The gallery: every image run on the virtual board with inputs worth seeing, and what it
shows at the end of the run -- the LCD picture, or the PWM and stepper figures of the summary.

    tools/gallery.py           writes docs/gallery/ and the gallery section of README.md
    tools/gallery.py --check   exits 1 if either differs from what a fresh run makes

Each image is one line of GALLERY: its name, the vboard options of the run, what to show
("lcd": the PNG picture; "figures": the summary's tables; "lcd figures": both) and what to
look for. An image not yet built is skipped
with a note, so the table can name images before they land."""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VBOARD = os.path.join(ROOT, "build", "bin", "vboard")
OUT = "docs/gallery"
BEGIN, END = "<!-- gallery: made by make gallery -->", "<!-- end of gallery -->"

# image, options of the run, what to show, what to look for
GALLERY = [
    ("skewbank", "--wheel 0 --wheel 4095@1s --for 2s", "figures",
     "eight outputs at one period, a short and a long pulse from each generator, the generators a "
     "quarter period apart (the lag column); the wheel at 4095 from 1 s has set a 5 ms period"),
    ("stridedrive", "--wheel 2048 --for 2s", "figures",
     "four quarter-period pulses a quarter period apart, and the stepper's coil order and rate"),
    ("screentour", "--for 1s", "lcd",
     "three rows of ten characters and a row of six 16x16 glyphs"),
    ("pulsebench", "--wheel 3000 --press PD6@0.5s --for 1s", "lcd figures",
     "on screen the wheel reading (3000), 0250 Hz, 50 % and the up-down arrow the PD6 key chose; "
     "PB4 and PB5 a complementary pair at 250 Hz with a 160-cycle dead band on either side, and "
     "PE4 three quarters of a period behind (PE5, its pair, is the LCD's reset line)"),
    ("brushdrive", "--wheel 3000 --for 3s", "lcd figures",
     "the motor's speed on screen, 74 r/s: the wheel at 3000 sets a 74 % duty on PB4 and the "
     "motor settles at 74 % of its 100 r/s; the motor line gives the sensor's count of edges"),
    ("knobview", "--wheel 2048 --press PD6@1s --wheel 1366@1.5s --for 2s", "lcd",
     "the wheel reading (1366) and the block marker on the middle row: after the PD6 key the "
     "wheel moves it between rows 1-3, and the up-down arrow shows that direction"),
]


def run(image, options, show, out_dir):
    """Runs one gallery entry into out_dir; the files it made (relative to out_dir)."""
    args = [VBOARD, "run", image] + options.split()
    made = []
    if "lcd" in show.split():
        args += ["--lcd", os.path.join(out_dir, image + ".png")]
        made.append(image + ".png")
    p = subprocess.run(args, capture_output=True, text=True, cwd=ROOT)
    if p.returncode != 0:
        sys.exit("gallery: %s failed: %s" % (" ".join(args), p.stderr.strip()))
    # The wall time is the one figure that changes from run to run.
    summary = re.sub(r" in [0-9.]+ s wall", "", p.stdout)
    with open(os.path.join(out_dir, image + ".txt"), "w") as f:
        f.write(summary)
    made.append(image + ".txt")
    return made


def built(image):
    return os.path.exists(os.path.join(ROOT, "build", "bin", image + ".elf"))


def section(entries):
    lines = [BEGIN, ""]
    for image, options, show, look_for in entries:
        kinds = show.split()
        lcd = " --lcd build/%s.png" % image if "lcd" in kinds else ""
        lines += ["#### %s" % image, "", "```", "build/bin/vboard run %s %s%s" % (image, options, lcd), "```", ""]
        lines += ["What to look for: %s." % look_for, ""]
        if "lcd" in kinds:
            lines += ["![%s's LCD at the end of the run](%s/%s.png)" % (image, OUT, image), ""]
        if "figures" in kinds:
            with open(os.path.join(ROOT, OUT, image + ".txt")) as f:
                lines += ["```", f.read().rstrip("\n"), "```", ""]
    lines.append(END)
    return "\n".join(lines)


def readme_with(text):
    with open(os.path.join(ROOT, "README.md")) as f:
        readme = f.read()
    if BEGIN not in readme or END not in readme:
        sys.exit("gallery: README.md has no gallery section (%s ... %s)" % (BEGIN, END))
    start, end = readme.index(BEGIN), readme.index(END) + len(END)
    return readme, readme[:start] + text + readme[end:]


def main():
    check = "--check" in sys.argv[1:]
    if not os.path.exists(VBOARD):
        sys.exit("gallery: build vboard first (make build)")
    entries = [e for e in GALLERY if built(e[0])]
    for e in GALLERY:
        if not built(e[0]):
            print("gallery: %s is not built; left out" % e[0])
    if not check:
        os.makedirs(os.path.join(ROOT, OUT), exist_ok=True)
        for image, options, show, _ in entries:
            run(image, options, show, os.path.join(ROOT, OUT))
        readme, updated = readme_with(section(entries))
        with open(os.path.join(ROOT, "README.md"), "w") as f:
            f.write(updated)
        print("gallery: %d images in %s and README.md" % (len(entries), OUT))
        return 0
    stale = []
    with tempfile.TemporaryDirectory() as fresh:
        for image, options, show, _ in entries:
            for name in run(image, options, show, fresh):
                committed = os.path.join(ROOT, OUT, name)
                with open(os.path.join(fresh, name), "rb") as a:
                    now = a.read()
                if not os.path.exists(committed) or open(committed, "rb").read() != now:
                    stale.append(os.path.join(OUT, name))
    if not stale:
        readme, updated = readme_with(section(entries))
        if readme != updated:
            stale.append("README.md (gallery section)")
    if stale:
        print("gallery: not current, run make gallery: " + ", ".join(stale))
        return 1
    print("gallery: current (%d images)" % len(entries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
