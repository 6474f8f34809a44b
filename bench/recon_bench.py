#!/usr/bin/env python3
"""slicebuild by both back-projection methods, and against scikit-image's
iradon, on the same sinograms and grid, in one run (scripts/bench --recon,
which builds the programs first).

The scans: simscan's disk phantom, 1800 frames over a full turn, folded by
halfscan_tagged into 900 views; two sizes (--sizes):
  2001   1024 pixels, the axis at pixel 1000: 2001-value rows and slices
         (the reconstruction benchmark of the README);
  3585   2048 pixels, the axis at 1792: the volume benchmark's slice.
rowfilter filters them (ram-lak).  Then, taking turns, run after run:

  rowfilter AXIS                 the filter, for the rest of the chain's cost
  slicebuild 0                   the direct method
  slicebuild 0 --method fourier  the Fourier method
  iradon                         (2001 only; Debian's python3-skimage, ramp
                                 filter, linear interpolation, output 2001 x
                                 2001, circle=False; the time of the iradon
                                 call alone, the sinogram already in memory)
  sliceexport 16 1               the export, likewise

each slicebuild with the page cache warm (the filtered sinogram read just
before) and cold (its input dropped from the cache with posix_fadvise
first), all hardware threads.  The figures are the medians of wall time and
CPU time (user + system) of the process; peak memory is the maximum
resident set.  The ratios are of wall times, both from this run; the
targets: the Fourier method 5 times faster than the direct one in wall
time, at most 0.17 (2001) and 0.45 (3585) CPU-seconds per slice; the direct
method 50 times faster than iradon.  The two methods' slices are compared
(RMS of the difference inside the reconstruction circle over the direct
slice's RMS there, by Debian's numpy).  The machine, the time and
how loaded it was go with the figures, which a full run stores in
docs/bench/recon.json (bench/record.py).
"""

import argparse
import csv
import os
import statistics
import subprocess
import sys
import time

# The drivers' own modules, imported from bench/, leave no bytecode there: a
# smoke run on a clean clone leaves the clone clean.
sys.dont_write_bytecode = True
import record  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IRADON = r"""
import sys, time
import numpy as np
from skimage.transform import iradon
width, rows = (int(v) for v in open("sino.tmp").read().split()[:2])
sino = np.fromfile("s0000.sin", dtype="<f8").reshape(rows, width)
theta = 180.0 * np.arange(rows) / rows
w0, c0 = time.perf_counter(), time.process_time()
iradon(sino.T, theta=theta, output_size=width, filter_name="ramp", interpolation="linear",
       circle=False)
print(time.perf_counter() - w0, time.process_time() - c0)
"""
# (detector pixels, axis offset) of each size, by slice width.
SIZES = {"2001": (1024, 1000), "3585": (2048, 1792)}
SMOKE = {"257": (140, 128)}
# The Fourier method's CPU-seconds per slice, at most; how many times the
# direct method's wall time it takes at least, and the direct method iradon's.
CPU_TARGETS = {"2001": 0.17, "3585": 0.45}
SPEEDUP_TARGET = 5
IRADON_TARGET = 50


log = record.log


def drop_from_cache(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def timed(argv, cwd):
    """Runs argv; returns (wall s, CPU s, peak KiB) of that process."""
    start = time.perf_counter()
    pid = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL).pid
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("%s failed" % " ".join(argv))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


COMPARE = r"""
import sys
import numpy as np
width = int(sys.argv[3])
d, f = (np.fromfile(p, dtype="<f4", offset=64).astype(np.float64).reshape(width, width)
        for p in sys.argv[1:3])
c = width / 2.0 - 0.5
rows, cols = np.mgrid[:width, :width]
inside = np.hypot(cols - c, rows - c) <= width / 2.0
print(np.sqrt(np.mean((f - d)[inside] ** 2)) / np.sqrt(np.mean(d[inside] ** 2)))
"""


def difference(python, direct_path, fourier_path, width):
    """RMS of fourier - direct inside the reconstruction circle over direct's RMS there
    (by Debian's numpy), or None when that python cannot tell."""
    done = subprocess.run([python, "-c", COMPARE, direct_path, fourier_path, str(width)],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return float(done.stdout) if done.returncode == 0 else None


def prepare(args, width, offset):
    """The scan's filtered sinogram (simulated and built once, kept under
    --data); returns its folder and rowfilter's command."""
    folder = os.path.join(args.data, "recon-w%d-o%d-f%d" % (width, offset, args.frames))
    if not os.path.exists(os.path.join(folder, "s0000.sin")):
        log("== simulating the scan (%s)" % folder)
        subprocess.run([os.path.join(args.bin, "simscan"), "--width", str(width), "--height", "1",
                        "--offset", str(offset), "--frames", str(args.frames), "--interval", "100",
                        "--phantom", "disks", folder], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(args.bin, "halfscan_tagged"), "0", str(offset)], cwd=folder,
                       check=True, stderr=subprocess.DEVNULL)
    rowfilter = [os.path.join(args.bin, "rowfilter"), "%f" % (offset + 0.5)]
    timed(rowfilter, folder)
    return folder, rowfilter


def skimage_version(python):
    done = subprocess.run([python, "-c", "import skimage; print(skimage.__version__)"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runs", type=int, default=5, help="slicebuild runs per method and cache state (default 5)")
    p.add_argument("--iradon-runs", type=int, default=2, help="iradon runs on the 2001 slice (default 2; 0: none)")
    p.add_argument("--sizes", default="2001,3585", help="slice widths: 2001, 3585 (default both)")
    p.add_argument("--smoke", action="store_true", help="a small sinogram, one run of each")
    p.add_argument("--bin", default=os.path.join(ROOT, "build-bench", "bin"))
    p.add_argument("--data", default=os.path.join(ROOT, "work", "bench"))
    p.add_argument("--results", default=os.path.join(ROOT, "results", "bench"))
    p.add_argument("--python", default="/usr/bin/python3", help="Debian's python3 with skimage")
    args = p.parse_args()
    args.frames = 1800
    sizes = {}
    if args.smoke:
        args.runs = args.iradon_runs = 1
        args.frames = 200
        sizes = dict(SMOKE)
    else:
        if args.runs < 1:
            p.error("--runs must be at least 1")
        for s in (s for s in args.sizes.split(",") if s):
            if s not in SIZES:
                p.error("unknown size %s (2001 or 3585)" % s)
            sizes[s] = SIZES[s]

    session = record.Session()
    results = []  # (size, what, wall, cpu, peak MiB)
    summary = []
    stored = []  # per size, what docs/bench/recon.json keeps
    for size, (width, offset) in sizes.items():
        folder, rowfilter = prepare(args, width, offset)
        sino_width, rows = (int(v) for v in open(os.path.join(folder, "sino.tmp")).read().split()[:2])
        iradon_runs = args.iradon_runs if size in ("2001", "257") else 0
        log("== %d views of %d values; slicebuild by both methods %d runs warm and cold, "
            "iradon %d runs" % (rows, sino_width, args.runs, iradon_runs))
        commands = {"direct": [os.path.join(args.bin, "slicebuild"), "0"],
                    "fourier": [os.path.join(args.bin, "slicebuild"), "0", "--method", "fourier"]}
        sliceexport = [os.path.join(args.bin, "sliceexport"), "16", "1"]
        filtered = os.path.join(folder, "filtered.tmp")
        slice_tmp = os.path.join(folder, "slice.tmp")
        # Warm the cache, and keep each method's slice for the comparison.
        kept = {}
        for method, argv in commands.items():
            timed(argv, folder)
            kept[method] = slice_tmp + "." + method
            os.replace(slice_tmp, kept[method])
        times = {(m, c): [] for m in commands for c in ("warm", "cold")}
        steps = {"rowfilter": [], "sliceexport": []}
        iradon = []
        for k in range(max(args.runs, iradon_runs)):
            if k < args.runs:
                steps["rowfilter"].append(timed(rowfilter, folder))
                for method, argv in commands.items():
                    times[(method, "warm")].append(timed(argv, folder))
                    drop_from_cache(filtered)
                    times[(method, "cold")].append(timed(argv, folder))
                steps["sliceexport"].append(timed(sliceexport, folder))
            if k < iradon_runs:
                out = subprocess.run([args.python, "-c", IRADON], cwd=folder, check=True,
                                     stdout=subprocess.PIPE, text=True).stdout.split()
                iradon.append((float(out[0]), float(out[1])))

        def med(values, i):
            return statistics.median(v[i] for v in values)

        def figures(values):
            return {"wall_s": med(values, 0), "cpu_s": med(values, 1),
                    "peak_mib": max(v[2] for v in values) / 1024}

        for (method, cache), values in times.items():
            results.append((size, "slicebuild %s, %s" % (method, cache), med(values, 0),
                            med(values, 1), max(v[2] for v in values) / 1024))
        for step, values in steps.items():
            results.append((size, step, med(values, 0), med(values, 1),
                            max(v[2] for v in values) / 1024))
        if iradon:
            results.append((size, "iradon", med(iradon, 0), med(iradon, 1), 0.0))
        rel = difference(args.python, kept["direct"], kept["fourier"], sino_width)
        for path in kept.values():
            os.remove(path)
        ratio = med(times[("direct", "warm")], 0) / med(times[("fourier", "warm")], 0)
        ratio_cold = med(times[("direct", "cold")], 0) / med(times[("fourier", "cold")], 0)
        cpu = med(times[("fourier", "warm")], 1)
        line = ("%s: %d views of %d values; Fourier against direct: %.1fx wall warm, %.1fx cold "
                "(target >= %g: %s); Fourier %.3f CPU-s per slice (target <= %s: %s); direct %.3f "
                "CPU-s" % (size, rows, sino_width, ratio, ratio_cold, SPEEDUP_TARGET,
                           "ok" if min(ratio, ratio_cold) >= SPEEDUP_TARGET else "MISS", cpu,
                           CPU_TARGETS.get(size, "-"),
                           "ok" if cpu <= CPU_TARGETS.get(size, 1e9) else "MISS",
                           med(times[("direct", "warm")], 1)))
        if rel is not None:
            line += "; slices differ by %.3f %% (RMS inside the circle)" % (100 * rel)
        if iradon:
            r = med(iradon, 0) / med(times[("direct", "warm")], 0)
            line += "; iradon / direct %.1f (target >= %g: %s)" % (
                r, IRADON_TARGET, "ok" if r >= IRADON_TARGET else "MISS")
        summary.append(line)
        stored.append({
            "slice": int(size), "detector": width, "axis": offset, "views": rows,
            "values": sino_width,
            "direct": {c: figures(times[("direct", c)]) for c in ("warm", "cold")},
            "fourier": {c: figures(times[("fourier", c)]) for c in ("warm", "cold")},
            "rowfilter": figures(steps["rowfilter"]),
            "sliceexport": figures(steps["sliceexport"]),
            "iradon": ({"wall_s": med(iradon, 0), "cpu_s": med(iradon, 1), "runs": len(iradon)}
                       if iradon else None),
            "fourier_difference": rel,
            "fourier_cpu_target_s": CPU_TARGETS.get(size),
        })
    ran = session.finish()
    host = record.machine()

    print("machine: " + record.describe_machine(host))
    print("when: " + record.describe_session(ran))
    print("%-6s %-28s %9s %9s %9s" % ("slice", "", "wall s", "CPU s", "peak MiB"))
    for size, what, wall, cpu, peak in results:
        print("%-6s %-28s %9.3f %9.3f %9s" % (size, what, wall, cpu, "%.1f" % peak if peak else "-"))
    for line in summary:
        print(line)
    os.makedirs(args.results, exist_ok=True)
    path = os.path.join(args.results, "recon-%s.csv" % session.started.strftime("%Y%m%d-%H%M%S"))
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["slice", "program", "wall_s", "cpu_s", "peak_mib"])
        for size, what, wall, cpu, peak in results:
            w.writerow([size, what, "%.4f" % wall, "%.4f" % cpu, "%.1f" % peak])
    log("written %s" % path)

    left_out = ["the %s slice" % s for s in SIZES if s not in sizes]
    if args.iradon_runs < 1:
        left_out.append("iradon")
    record.store("recon", {
        "bench": "recon",
        "command": " ".join(["scripts/bench", "--recon"] + sys.argv[1:]),
        "machine": host,
        "session": ran,
        "frames": args.frames,
        "runs": args.runs,
        "threads": os.cpu_count() or 1,
        "skimage": skimage_version(args.python),
        "speedup_target": SPEEDUP_TARGET,
        "iradon_target": IRADON_TARGET,
        "sizes": stored,
    }, args.smoke, ", ".join(left_out))


if __name__ == "__main__":
    main()
