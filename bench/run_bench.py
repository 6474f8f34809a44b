#!/usr/bin/env python3
"""The benchmark driver behind scripts/bench (which builds the programs first).

Generates simulated scans with simscan, converts them with tiffcp, then times,
side by side and with the page cache warm, the builders against the two
benchmark programs, tight C programs that do the same job:

  tiff-le, tiff-be        halfscan_tagged vs halfscan_libtiff, uncompressed
                          (simscan's own files, two rows per strip)
  lzw-rows, packbits-rows the same on tiffcp -c lzw / -c packbits -r 1
  lzw-strip               the same on tiffcp -c lzw -r <height>: one strip,
                          the layer near its bottom
  lzw-long                one-strip LZW whose rows repeat a pattern, so that
                          the strings are long (written by pattern_scan)
  lzw-tall                one-strip LZW images of 2048 rows, layer 2040
                          (--tall-frames views, 100 by default)
  hipic                   halfscan_hipic vs hipic_floor

Every case is run once to warm the cache and to check that both programs
wrote the same sinogram and summary; then the programs of one scale take
turns, run after run, so that a change of load hits all of them alike.  Each
program is timed two ways: with its previous outputs deleted before each run
(fresh: what the targets are set on) and with them left in place (kept: as a
sweep rewrites one s%04d.sin again and again, where the file system's
truncation waits count).  The table gives the median wall and CPU seconds per
layer and their ratios.
"""

import argparse
import concurrent.futures
import csv
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys

# The drivers' own modules, imported from bench/, leave no bytecode there: a
# smoke run on a clean clone leaves the clone clean.
sys.dont_write_bytecode = True
import record  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Targets for the wall-time ratio ours / reference, fresh outputs.
TARGETS = {
    "tiff-le": 0.5,
    "tiff-be": 0.5,
    "lzw-rows": 0.5,
    "packbits-rows": 0.5,
    "lzw-strip": 1.0,
    "lzw-long": 1.0,
    "lzw-tall": 1.0,
    "hipic": 0.7,
}
TIFF_CASES = ["tiff-le", "tiff-be", "lzw-rows", "packbits-rows", "lzw-strip", "lzw-long",
              "lzw-tall"]
ALL_CASES = TIFF_CASES + ["hipic"]
# Cases on scans of their own size, measured at the x1 scale only.
OWN_SIZE = {"lzw-tall"}
TALL_HEIGHT, TALL_LAYER = 2048, 2040
PEAK_ALLOWANCE_MIB = 8.0
MODES = ("fresh", "kept")


def parse_args():
    p = argparse.ArgumentParser(
        prog="scripts/bench",
        description="Times the sinogram builders against libtiff and the I/O floor.")
    p.add_argument("--frames", type=int, default=1800, help="sample frames (default 1800)")
    p.add_argument("--interval", type=int, default=100,
                   help="sample frames between references (default 100)")
    p.add_argument("--width", type=int, default=2048, help="pixels per row (default 2048)")
    p.add_argument("--layer", type=int, default=14, help="the layer built (default 14)")
    p.add_argument("--height", type=int, default=0,
                   help="rows per image (default layer + 2: the layer near the bottom)")
    p.add_argument("--runs", type=int, default=5, help="timed runs per program (default 5)")
    p.add_argument("--tall-frames", type=int, default=100,
                   help="views of the lzw-tall scan (default 100)")
    p.add_argument("--cases", default=",".join(ALL_CASES),
                   help="comma-separated subset of " + ",".join(ALL_CASES))
    p.add_argument("--no-scales", action="store_true",
                   help="only the given size, not frames and width x0.5 and x2")
    p.add_argument("--smoke", action="store_true",
                   help="a tiny scan, one run, no scaling: checks that everything works")
    p.add_argument("--fresh", action="store_true", help="regenerate the scans")
    p.add_argument("--bin", default=os.path.join(ROOT, "build-bench", "bin"))
    p.add_argument("--bench-bin", default=os.path.join(ROOT, "build-bench", "bench"))
    p.add_argument("--data", default=os.path.join(ROOT, "work", "bench"))
    p.add_argument("--results", default=os.path.join(ROOT, "results", "bench"))
    a = p.parse_args()
    if a.smoke:
        a.frames, a.interval, a.width, a.layer, a.height, a.runs = 40, 10, 128, 6, 8, 1
        a.tall_frames = 20
        a.no_scales = True
    if a.height == 0:
        a.height = a.layer + 2
    a.cases = [c for c in a.cases.split(",") if c]
    for c in a.cases:
        if c not in ALL_CASES:
            p.error("unknown case " + c)
    if a.layer < 0 or a.height <= a.layer:
        p.error("the layer must lie in the image (0 <= layer < height)")
    if a.runs < 1:
        p.error("--runs must be at least 1")
    return a


log = record.log


def run_quiet(args, argv, cwd):
    """Runs argv in cwd through run_timed; returns (seconds, status, peak KiB, CPU s)."""
    result = subprocess.run([os.path.join(args.bench_bin, "run_timed")] + argv, cwd=cwd,
                            check=True, stdout=subprocess.PIPE, text=True)
    seconds, status, peak, cpu = result.stdout.split()
    return float(seconds), int(status), int(peak), float(cpu)


def remove_outputs(folder, layer):
    for name in ("s%04d.sin" % layer, "sino.tmp"):
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# ---------------------------------------------------------------- scan data

def scan_key(frames, width, height, interval):
    return "f%d-w%d-h%d-i%d" % (frames, width, height, interval)


def generate(args, frames, width):
    """Makes (or reuses) every case's scan folder; returns {case: folder}."""
    base = os.path.join(args.data, scan_key(frames, width, args.height, args.interval))
    folders = {}
    simscan = os.path.join(args.bin, "simscan")
    common = ["--frames", str(frames), "--interval", str(args.interval),
              "--width", str(width), "--height", str(args.height), "--seed", "1"]
    wanted = set(args.cases) - OWN_SIZE
    if wanted & {"lzw-rows", "packbits-rows", "lzw-strip"}:
        wanted.add("tiff-le")  # the compressed files are made from it

    def to_make(case):
        """The case's folder, or None when an earlier run completed it."""
        folder = os.path.join(base, case)
        folders[case] = folder
        if os.path.exists(os.path.join(folder, ".complete")) and not args.fresh:
            return None
        shutil.rmtree(folder, ignore_errors=True)
        return folder

    for case, fmt in (("tiff-le", "tiff"), ("tiff-be", "tiff-be"), ("hipic", "hipic")):
        if case not in wanted:
            continue
        folder = to_make(case)
        if folder is None:
            continue
        log("== simscan %s %d frames x %d px" % (fmt, frames, width))
        subprocess.run([simscan] + common + ["--format", fmt, folder], check=True,
                       stdout=subprocess.DEVNULL)
        open(os.path.join(folder, ".complete"), "w").close()
    conversions = {
        "lzw-rows": ["-c", "lzw", "-r", "1"],
        "packbits-rows": ["-c", "packbits", "-r", "1"],
        "lzw-strip": ["-c", "lzw", "-r", str(args.height)],
    }
    for case, options in conversions.items():
        if case not in wanted:
            continue
        folder = to_make(case)
        if folder is None:
            continue
        os.makedirs(folder)
        source = folders["tiff-le"]
        log("== tiffcp %s %d frames x %d px" % (" ".join(options), frames, width))
        shutil.copy(os.path.join(source, "output.log"), folder)
        names = sorted(n for n in os.listdir(source) if n.endswith(".tif"))

        def convert(name):
            subprocess.run(["tiffcp"] + options + [os.path.join(source, name),
                                                   os.path.join(folder, name)],
                           check=True, stdout=subprocess.DEVNULL)

        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
            list(pool.map(convert, names))
        open(os.path.join(folder, ".complete"), "w").close()
    if "lzw-long" in wanted:
        folder = to_make("lzw-long")
        if folder is not None:
            log("== pattern_scan %d frames x %d px" % (frames, width))
            subprocess.run([os.path.join(args.bench_bin, "pattern_scan"), folder, str(frames),
                            str(args.interval), str(width), str(args.height)], check=True)
            open(os.path.join(folder, ".complete"), "w").close()
    return folders


def generate_tall(args):
    """The lzw-tall scan: simscan's images of TALL_HEIGHT rows as one LZW strip."""
    frames = args.tall_frames
    base = os.path.join(args.data, scan_key(frames, args.width, TALL_HEIGHT, args.interval))
    folder = os.path.join(base, "lzw-tall")
    if os.path.exists(os.path.join(folder, ".complete")) and not args.fresh:
        return folder
    shutil.rmtree(base, ignore_errors=True)
    raw = os.path.join(base, "raw")
    log("== simscan %d frames x %d px x %d rows, then tiffcp -c lzw" %
        (frames, args.width, TALL_HEIGHT))
    subprocess.run([os.path.join(args.bin, "simscan"), "--frames", str(frames), "--interval",
                    str(args.interval), "--width", str(args.width), "--height", str(TALL_HEIGHT),
                    "--seed", "1", "--format", "tiff", raw], check=True, stdout=subprocess.DEVNULL)
    os.makedirs(folder)
    shutil.copy(os.path.join(raw, "output.log"), folder)
    names = sorted(n for n in os.listdir(raw) if n.endswith(".tif"))

    def convert(name):
        subprocess.run(["tiffcp", "-c", "lzw", "-r", str(TALL_HEIGHT), os.path.join(raw, name),
                        os.path.join(folder, name)], check=True, stdout=subprocess.DEVNULL)
        os.remove(os.path.join(raw, name))

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        list(pool.map(convert, names))
    shutil.rmtree(raw)
    open(os.path.join(folder, ".complete"), "w").close()
    return folder


# ---------------------------------------------------------------- timing

def layer_of(args, case):
    return TALL_LAYER if case == "lzw-tall" else args.layer


def programs_of(args, case, offset):
    layer = str(layer_of(args, case))
    if case == "hipic":
        return ([os.path.join(args.bin, "halfscan_hipic"), layer, offset],
                [os.path.join(args.bench_bin, "hipic_floor"), layer, offset])
    return ([os.path.join(args.bin, "halfscan_tagged"), layer, offset],
            [os.path.join(args.bench_bin, "halfscan_libtiff"), layer, offset])


def outputs(folder, layer):
    return (digest(os.path.join(folder, "s%04d.sin" % layer)),
            digest(os.path.join(folder, "sino.tmp")))


def measure_scale(args, label, frames, width, rows_out):
    """Times every case of one scale into rows_out; returns the number of
    reference frames of its scans."""
    folders = generate(args, frames, width)
    cases = [c for c in ALL_CASES if c in args.cases and (label == "x1" or c not in OWN_SIZE)]
    if "lzw-tall" in cases:
        folders["lzw-tall"] = generate_tall(args)
    offset_px = width - width // 8
    offset = str(offset_px)
    jobs = []  # (case, role, argv, folder)
    for case in cases:
        ours, reference = programs_of(args, case, offset)
        jobs.append((case, "ours", ours, folders[case]))
        jobs.append((case, "ref", reference, folders[case]))

    # Warm-up: every program once, which also checks that both programs of a
    # case write the same sinogram and summary.
    for case, role, argv, folder in jobs:
        seconds, status, _, _ = run_quiet(args, argv, folder)
        if status != 0:
            sys.exit("%s failed (status %d) in %s" % (" ".join(argv), status, folder))
        if role == "ours":
            expected = outputs(folder, layer_of(args, case))
        elif outputs(folder, layer_of(args, case)) != expected:
            sys.exit("%s: %s's sinogram differs from the builder's" % (folder, argv[0]))

    samples = {(case, role, mode): [] for case, role, _, _ in jobs for mode in MODES}
    cpu = {key: [] for key in samples}
    peaks = {}
    for _ in range(args.runs):
        for mode in MODES:
            for case, role, argv, folder in jobs:
                if mode == "fresh":
                    remove_outputs(folder, layer_of(args, case))
                seconds, status, peak, cpu_s = run_quiet(args, argv, folder)
                if status != 0:
                    sys.exit("%s failed (status %d)" % (" ".join(argv), status))
                samples[(case, role, mode)].append(seconds)
                cpu[(case, role, mode)].append(cpu_s)
                peaks[(case, role)] = max(peaks.get((case, role), 0), peak)

    for case in cases:
        case_frames = args.tall_frames if case == "lzw-tall" else frames
        nshot = case_frames // 2
        fold_mib = nshot * (offset_px + 1) * 8 / 2**20
        row = {"scale": label, "frames": case_frames, "width": width,
               "height": TALL_HEIGHT if case == "lzw-tall" else args.height,
               "layer": layer_of(args, case), "case": case,
               "reference": "hipic_floor" if case == "hipic" else "halfscan_libtiff"}
        for mode in MODES:
            ours = statistics.median(samples[(case, "ours", mode)])
            ref = statistics.median(samples[(case, "ref", mode)])
            ours_cpu = statistics.median(cpu[(case, "ours", mode)])
            ref_cpu = statistics.median(cpu[(case, "ref", mode)])
            row.update({
                mode + "_ours_s": ours, mode + "_ref_s": ref,
                mode + "_ratio": ours / ref if ref > 0 else float("inf"),
                mode + "_ours_cpu_s": ours_cpu, mode + "_ref_cpu_s": ref_cpu,
                mode + "_cpu_ratio": ours_cpu / ref_cpu if ref_cpu > 0 else float("inf"),
            })
        row.update({"target": TARGETS[case], "peak_mib": peaks[(case, "ours")] / 1024.0,
                    "fold_mib": fold_mib, "ref_peak_mib": peaks[(case, "ref")] / 1024.0,
                    "runs": args.runs})
        rows_out.append(row)
    return references_of(folders[cases[0]])


def references_of(folder):
    """The reference frames of a scan: the lines of output.log flagged 0."""
    with open(os.path.join(folder, "output.log")) as f:
        return sum(1 for line in f if line.split()[3:4] == ["0"])


# ---------------------------------------------------------------- report

def log_kernels(args):
    """log_bench's nanoseconds per logarithm, the C library's and each kernel's."""
    # One layer's logarithms (1800 frames x 2048 pixels), the best of 20 rounds.
    count, rounds = (100000, 2) if args.smoke else (3700000, 20)
    argv = [os.path.join(args.bench_bin, "log_bench"), "--count", str(count), "--rounds",
            str(rounds)]
    text = subprocess.run(argv, check=True, stdout=subprocess.PIPE, text=True).stdout
    print(text, end="")
    out = {"count": count, "rounds": rounds, "kernels": []}
    for line in text.splitlines():
        found = re.match(r"(\S+)\s+([\d.]+) ns per log(?: \(([\d.]+)x; ([\d.]+)% of lanes)?",
                         line)
        chose = re.match(r"start-up .*: ([\d.]+) us, chose (\S+)", line)
        if found and found.group(1) == "std::log":
            out["library_ns"] = float(found.group(2))
        elif found and found.group(3):
            out["kernels"].append({"name": found.group(1), "ns": float(found.group(2)),
                                   "library_lanes_percent": float(found.group(4))})
        elif chose:
            out["startup_us"] = float(chose.group(1))
            out["chosen"] = chose.group(2)
    if "library_ns" not in out or "chosen" not in out:
        sys.exit("log_bench printed what this driver does not read:\n" + text)
    return out


def print_table(rows, out):
    head = ("%-6s %5s %5s  %-13s %7s %7s %6s %6s %-4s %6s %6s %6s  %8s %8s"
            % ("scale", "views", "width", "case", "ours s", "ref s", "wall", "target", "",
               "cpu", "kept", "k.cpu", "peak MiB", "fold MiB"))
    print(head, file=out)
    for r in rows:
        ok = "ok" if r["fresh_ratio"] <= r["target"] else "MISS"
        print("%-6s %5d %5d  %-13s %7.3f %7.3f %6.2f %6s %-4s %6.2f %6.2f %6.2f  %8.1f %8.1f"
              % (r["scale"], r["frames"], r["width"], r["case"], r["fresh_ours_s"],
                 r["fresh_ref_s"], r["fresh_ratio"], "<=%.1f" % r["target"], ok,
                 r["fresh_cpu_ratio"], r["kept_ratio"], r["kept_cpu_ratio"], r["peak_mib"],
                 r["fold_mib"]), file=out)


def linearity(rows, out):
    """Time per frame-pixel relative to the x1 scale, case by case."""
    base = {r["case"]: r for r in rows if r["scale"] == "x1"}
    lines = []
    for r in rows:
        b = base.get(r["case"])
        if b is None or r["scale"] == "x1":
            continue
        size = (r["frames"] * r["width"]) / (b["frames"] * b["width"])
        change = r["fresh_ours_s"] / b["fresh_ours_s"]
        lines.append("  %-9s %-14s time x%.2f for size x%.2f: per frame-pixel x%.2f"
                     % (r["scale"], r["case"], change, size, change / size))
    if lines:
        print("cost per frame-pixel relative to x1 (1.00 = linear), fresh outputs:", file=out)
        for line in lines:
            print(line, file=out)


def main():
    args = parse_args()
    for program in ("halfscan_tagged", "halfscan_hipic", "simscan"):
        if not os.access(os.path.join(args.bin, program), os.X_OK):
            sys.exit("missing %s in %s: run scripts/bench, which builds it" % (program, args.bin))
    if shutil.which("tiffcp") is None:
        sys.exit("tiffcp not found (package libtiff-tools; scripts/setup installs it)")

    scales = [("x1", args.frames, args.width)]
    if not args.no_scales:
        half_frames = max(2, (args.frames // 2) // 2 * 2)
        scales += [("f x0.5", half_frames, args.width), ("f x2", 2 * args.frames, args.width),
                   ("w x0.5", args.frames, max(2, args.width // 2)),
                   ("w x2", args.frames, 2 * args.width)]
    session = record.Session()
    rows = []
    references = {}
    for label, frames, width in scales:
        log("== scale %s: %d frames, %d px" % (label, frames, width))
        references[label] = measure_scale(args, label, frames, width, rows)
    log("== log_bench: the exact logarithm against the C library's")
    logs = log_kernels(args)
    ran = session.finish()
    host = record.machine()

    header = [
        "machine: " + record.describe_machine(host),
        "when: " + record.describe_session(ran),
        "scan: interval %d, %d rows per image, layer %d (lzw-tall: %d rows, layer %d), "
        "offset width - width/8; median of %d runs, seconds per layer, page cache warm"
        % (args.interval, args.height, args.layer, TALL_HEIGHT, TALL_LAYER, args.runs),
        "ref: halfscan_libtiff (C on libtiff) for the TIFF cases, hipic_floor (C, open + 2 "
        "pread + close per image) for hipic; the same arithmetic and files",
        "ours s, ref s, wall: wall time and its ratio ours / ref with fresh outputs (deleted "
        "before each run); cpu: the CPU-time ratio; kept, k.cpu: the same ratios with the "
        "previous run's outputs in place",
        "peak = builder's peak resident memory; fold = what the fold needs "
        "(pixels 0..o of the first half-turn)",
    ]
    for line in header:
        print(line)
    print()
    print_table(rows, sys.stdout)
    print()
    linearity(rows, sys.stdout)
    over = [r for r in rows if r["peak_mib"] > r["fold_mib"] + PEAK_ALLOWANCE_MIB]
    print("peak memory within the fold's pixels + %.0f MiB: %s"
          % (PEAK_ALLOWANCE_MIB, "yes" if not over else
             "no (" + ", ".join("%s %s" % (r["scale"], r["case"]) for r in over) + ")"))

    os.makedirs(args.results, exist_ok=True)
    stamp = session.started.strftime("%Y%m%d-%H%M%S")
    csv_path = os.path.join(args.results, "bench-%s%s.csv" % (stamp, "-smoke" if args.smoke else ""))
    with open(csv_path, "w", newline="") as f:
        for line in header:
            f.write("# " + line + "\n")
        writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        for r in rows:
            writer.writerow({k: ("%.6f" % v if isinstance(v, float) else v) for k, v in r.items()})
    print("CSV: " + os.path.relpath(csv_path, ROOT))

    left_out = [c for c in ALL_CASES if c not in args.cases]
    if args.no_scales:
        left_out.append("the scales")
    record.store("builders", {
        "bench": "builders",
        "command": " ".join(["scripts/bench"] + sys.argv[1:]),
        "machine": host,
        "session": ran,
        "page_cache": "warm",
        "scan": {"frames": args.frames, "references": references["x1"],
                 "interval": args.interval, "width": args.width, "height": args.height,
                 "layer": args.layer, "offset": args.width - args.width // 8,
                 "tall_frames": args.tall_frames, "tall_height": TALL_HEIGHT,
                 "tall_layer": TALL_LAYER},
        "runs": args.runs,
        "rows": rows,
        "log": logs,
    }, args.smoke, ", ".join(left_out))


if __name__ == "__main__":
    main()
