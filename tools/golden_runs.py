#!/usr/bin/env python3
"""Runs every image on both engines with fixed inputs and compares what it did with the
committed golden results: the JSON report (all of it but wall_s) and the VCD of every pin
(by SHA-256, the dumps being large). Each run is made twice, with and without the VCD: a pin
that nothing watches edge by edge may carry a PWM output as a wave, worked out only when the
report reads it, and that report must be the same too. A speed-up of the model or an engine must leave every
virtual-time figure as it was; a change that means to alter them regenerates the files with
--update and shows the difference in review.

  tools/golden_runs.py --bin build/bin            # check, exit 1 on any difference
  tools/golden_runs.py --bin build/bin --update   # rewrite tests/golden/
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile

IMAGES = ["brushdrive", "skewbank", "stridedrive", "screentour", "pulsebench", "knobview"]
ENGINES = ["native", "emulated"]
KEYS = {"pulsebench": ("PD6", "PD0"), "knobview": ("PD6", "PD0"), "brushdrive": ("PD6", "PC7")}


def cases(image):
    """(name, options) of the runs of one image."""
    yield "defaults", ["--for", "1s"]
    moving = ["--for", "1s", "--wheel", "3000", "--wheel", "700@0.4s", "--wheel", "4095@0.7s"]
    if image in KEYS:
        first, second = KEYS[image]
        moving += ["--press", first + "@0.2s", "--press", second + "@0.55s+50ms"]
    yield "inputs", moving


def image_path(bin_dir, image, engine):
    if engine == "native":
        return os.path.join(bin_dir, "native", image + ".so")
    return os.path.join(bin_dir, image + ".elf")


def run(bin_dir, image, engine, options, tmp, with_vcd=True):
    report, vcd = os.path.join(tmp, "report.json"), os.path.join(tmp, "trace.vcd")
    cmd = [os.path.join(bin_dir, "vboard"), "run", image_path(bin_dir, image, engine),
           "--engine", engine, "--json", report] + (["--vcd", vcd] if with_vcd else []) + options
    proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        raise RuntimeError(" ".join(cmd) + ": exit " + str(proc.returncode) + ": " + proc.stderr.strip())
    with open(report) as f:
        data = json.load(f)
    data.pop("wall_s", None)
    if not with_vcd:
        return data, None
    with open(vcd, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    return data, digest


def first_difference(old, new, path="$"):
    """Where two JSON values first differ, as a path and the two values."""
    if isinstance(old, dict) and isinstance(new, dict):
        for k in sorted(set(old) | set(new)):
            if k not in old or k not in new:
                return path + "." + k, old.get(k, "<absent>"), new.get(k, "<absent>")
            d = first_difference(old[k], new[k], path + "." + k)
            if d:
                return d
        return None
    if isinstance(old, list) and isinstance(new, list):
        for i, (a, b) in enumerate(zip(old, new)):
            d = first_difference(a, b, "%s[%d]" % (path, i))
            if d:
                return d
        if len(old) != len(new):
            return path + ".length", len(old), len(new)
        return None
    return None if old == new else (path, old, new)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", required=True, help="directory holding vboard, the ELFs and native/")
    ap.add_argument("--golden", default=os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "golden")))
    ap.add_argument("--update", action="store_true", help="rewrite the golden files")
    args = ap.parse_args()

    manifest_path = os.path.join(args.golden, "vcd.sha256")
    manifest = {}
    if not args.update:
        if not os.path.exists(manifest_path):
            print("golden_runs: no golden files in " + args.golden + " (run with --update)", file=sys.stderr)
            return 2
        with open(manifest_path) as f:
            for line in f:
                digest, name = line.split()
                manifest[name] = digest

    failures = 0
    new_manifest = []
    with tempfile.TemporaryDirectory() as tmp:
        for image in IMAGES:
            for engine in ENGINES:
                for case, options in cases(image):
                    name = "%s.%s.%s" % (image, case, engine)
                    try:
                        data, digest = run(args.bin, image, engine, options, tmp)
                        unwatched = None if args.update else run(args.bin, image, engine, options, tmp, False)[0]
                    except RuntimeError as e:
                        print("FAIL " + name + ": " + str(e))
                        failures += 1
                        continue
                    report_path = os.path.join(args.golden, name + ".json")
                    new_manifest.append("%s  %s.vcd" % (digest, name))
                    if args.update:
                        os.makedirs(args.golden, exist_ok=True)
                        with open(report_path, "w") as f:
                            json.dump(data, f, indent=1, sort_keys=True)
                            f.write("\n")
                        continue
                    problems = []
                    if not os.path.exists(report_path):
                        problems.append("no golden report")
                    else:
                        with open(report_path) as f:
                            d = first_difference(json.load(f), data)
                        if d:
                            problems.append("report differs at %s: was %s, now %s" % d)
                        d = first_difference(data, unwatched)
                        if d:
                            problems.append("report without the VCD differs at %s: %s with it, %s without" % d)
                    if manifest.get(name + ".vcd") != digest:
                        problems.append("VCD differs (sha256 %s, golden %s)" % (digest, manifest.get(name + ".vcd")))
                    for p in problems:
                        print("FAIL %s: %s" % (name, p))
                    failures += bool(problems)
                    if not problems:
                        print("ok   " + name)
    if args.update:
        with open(manifest_path, "w") as f:
            f.write("\n".join(new_manifest) + "\n")
        print("golden_runs: wrote %d runs to %s" % (len(new_manifest), args.golden))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
