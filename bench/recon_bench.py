#!/usr/bin/env python3
"""slicebuild against scikit-image's iradon on the same sinogram and grid,
in one run (scripts/bench --recon, which builds the programs first).

The scan: simscan's disk phantom, 1800 frames over a full turn, 1024 pixels,
the axis at pixel 1000: halfscan_tagged folds it into 900 views of 2001
values, rowfilter filters them (ram-lak).  Then, taking turns:

  slicebuild 0   (all hardware threads; wall and CPU time of the process)
  iradon         (Debian's python3-skimage, ramp filter, linear
                  interpolation, output 2001 x 2001, circle=False; the time
                  of the iradon call alone, the sinogram already in memory)

slicebuild runs with the page cache warm (the filtered sinogram read just
before) and cold (its input dropped from the cache with posix_fadvise
first).  The figures are the medians; the ratio is iradon's wall time over
slicebuild's, both from this run.  Peak memory is slicebuild's maximum
resident set.
"""

import argparse
import csv
import datetime
import os
import statistics
import subprocess
import sys
import time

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


def log(message):
    print(message, file=sys.stderr, flush=True)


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


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runs", type=int, default=5, help="slicebuild runs per cache state (default 5)")
    p.add_argument("--iradon-runs", type=int, default=2, help="iradon runs (default 2)")
    p.add_argument("--smoke", action="store_true", help="a small sinogram, one run of each")
    p.add_argument("--bin", default=os.path.join(ROOT, "build-bench", "bin"))
    p.add_argument("--data", default=os.path.join(ROOT, "work", "bench"))
    p.add_argument("--results", default=os.path.join(ROOT, "results", "bench"))
    p.add_argument("--python", default="/usr/bin/python3", help="Debian's python3 with skimage")
    args = p.parse_args()
    width, offset, frames = (1024, 1000, 1800) if not args.smoke else (140, 128, 200)
    if args.smoke:
        args.runs = args.iradon_runs = 1

    folder = os.path.join(args.data, "recon-w%d-o%d-f%d" % (width, offset, frames))
    if not os.path.exists(os.path.join(folder, "s0000.sin")):
        log("== simulating the scan (%s)" % folder)
        subprocess.run([os.path.join(args.bin, "simscan"), "--width", str(width), "--height", "1",
                        "--offset", str(offset), "--frames", str(frames), "--interval", "100",
                        "--phantom", "disks", folder], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(args.bin, "halfscan_tagged"), "0", str(offset)], cwd=folder,
                       check=True, stderr=subprocess.DEVNULL)
    subprocess.run([os.path.join(args.bin, "rowfilter"), "%f" % (offset + 0.5)], cwd=folder,
                   check=True, stdout=subprocess.DEVNULL)
    sino_width, rows = (int(v) for v in open(os.path.join(folder, "sino.tmp")).read().split()[:2])
    log("== %d views of %d values; slicebuild %d runs warm and cold, iradon %d runs"
        % (rows, sino_width, args.runs, args.iradon_runs))

    slicebuild = [os.path.join(args.bin, "slicebuild"), "0"]
    filtered = os.path.join(folder, "filtered.tmp")
    started = datetime.datetime.now(datetime.timezone.utc)
    load_before = open("/proc/loadavg").read().split()[:3]
    warm, cold, iradon = [], [], []
    timed(slicebuild, folder)  # warms the cache
    for k in range(max(args.runs, args.iradon_runs)):
        if k < args.runs:
            warm.append(timed(slicebuild, folder))
            drop_from_cache(filtered)
            cold.append(timed(slicebuild, folder))
        if k < args.iradon_runs:
            out = subprocess.run([args.python, "-c", IRADON], cwd=folder, check=True,
                                 stdout=subprocess.PIPE, text=True).stdout.split()
            iradon.append((float(out[0]), float(out[1])))
    load_after = open("/proc/loadavg").read().split()[:3]

    def med(values, i):
        return statistics.median(v[i] for v in values)

    rows_out = [
        ("slicebuild warm", med(warm, 0), med(warm, 1), max(v[2] for v in warm) / 1024),
        ("slicebuild cold", med(cold, 0), med(cold, 1), max(v[2] for v in cold) / 1024),
        ("iradon", med(iradon, 0), med(iradon, 1), 0.0),
    ]
    ratio = med(iradon, 0) / med(warm, 0)
    ratio_cold = med(iradon, 0) / med(cold, 0)
    with open("/proc/cpuinfo") as f:
        model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "?")
    print("machine: %s, %d cores; %s UTC, load %s before, %s after"
          % (model, os.cpu_count() or 0, started.strftime("%Y-%m-%d %H:%M"),
             " ".join(load_before), " ".join(load_after)))
    print("sinogram: %d views of %d values; slice %d x %d" % (rows, sino_width, sino_width, sino_width))
    print("%-16s %9s %9s %9s" % ("", "wall s", "CPU s", "peak MiB"))
    for name, wall, cpu, peak in rows_out:
        print("%-16s %9.3f %9.3f %9s" % (name, wall, cpu, "%.1f" % peak if peak else "-"))
    print("ratio iradon / slicebuild (wall): %.1f warm, %.1f cold; target >= 50: %s"
          % (ratio, ratio_cold, "ok" if min(ratio, ratio_cold) >= 50 else "MISS"))
    os.makedirs(args.results, exist_ok=True)
    path = os.path.join(args.results, "recon-%s.csv" % started.strftime("%Y%m%d-%H%M%S"))
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["program", "wall_s", "cpu_s", "peak_mib", "views", "width"])
        for name, wall, cpu, peak in rows_out:
            w.writerow([name, "%.4f" % wall, "%.4f" % cpu, "%.1f" % peak, rows, sino_width])
    log("written %s" % path)


if __name__ == "__main__":
    main()
