#!/usr/bin/env python3
"""A whole volume in one pass against one builder run per layer.

For each case (uncompressed TIFF, TIFF as one LZW strip, HiPic) on a
simulated scan, in one run, page cache warm (or, with --cold, dropped
before every timed run):
  - sinograms: volumescan_* --sinograms against halfscan_* run layer by
    layer with the offsets the range script prints (the builder lines of
    the range script, nothing else);
  - the whole chain: volumescan_* against `sh range.bat` (builder,
    rowfilter, slicebuild, sliceexport per layer), on every layer or, with
    --chain-layers N, on the first N; by each back-projection method of
    --methods (the script's slicebuild lines get "--method fourier" for the
    Fourier method), and volumescan's Fourier method against its direct one.
  - the corrections: the same volumescan_* chain with --rings auto
    --zingers auto against without, by the first of --methods, the time
    they add (the script with the same options on its rowfilter lines gives
    the same slices, which is checked too).
Also the write floor: the sinograms volumescan wrote, written again into the
same folder from memory, one writer per core, each file in one call; no run
can produce them faster.  Both sides' sinograms and slices are compared byte
for byte.  Reports wall
time, the ratios, images/s, layers/s, volumescan's shares of reading,
normalisation and reconstruction, and its peak memory against its budget.
Run through scripts/bench --volume, which builds the programs first.  A
full run stores its figures in docs/bench/volume.json (with --cold, in
volume-cold.json; bench/record.py).
"""
import argparse
import concurrent.futures
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

# The drivers' own modules, imported from bench/, leave no bytecode there: a
# smoke run on a clean clone leaves the clone clean.
sys.dont_write_bytecode = True
import record  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = ("tiff", "lzw-strip", "hipic")
# volumescan's Fourier method against its direct one, wall time, at least.
FOURIER_TARGET = 3


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--frames", type=int, default=1800, help="sample frames (default 1800)")
    p.add_argument("--width", type=int, default=2048, help="pixels per row (default 2048)")
    p.add_argument("--height", type=int, default=256, help="rows = layers (default 256)")
    p.add_argument("--interval", type=int, default=100, help="frames between references")
    p.add_argument("--memory", type=int, default=2048, help="volumescan's budget in MiB")
    p.add_argument("--cases", default=",".join(CASES), help="comma-separated: " + ", ".join(CASES))
    p.add_argument("--no-chain", action="store_true", help="sinograms only")
    p.add_argument("--chain-layers", type=int, default=0,
                   help="the whole chain on the first N layers only (default: every layer)")
    p.add_argument("--no-corrections", action="store_true",
                   help="leave out the whole chain with --rings auto --zingers auto")
    p.add_argument("--correction-runs", type=int, default=3,
                   help="runs of the chain without and with the corrections, taking turns; "
                        "the medians are reported (default 3)")
    p.add_argument("--methods", default="direct,fourier",
                   help="back-projection methods of the whole chain (default direct,fourier)")
    p.add_argument("--cold", action="store_true",
                   help="drop the page cache before every timed run (needs root)")
    p.add_argument("--smoke", action="store_true", help="a tiny scan: checks that it all works")
    p.add_argument("--fresh", action="store_true", help="regenerate the scans")
    p.add_argument("--bin", default=os.path.join(ROOT, "build-bench", "bin"))
    p.add_argument("--data", default=os.path.join(ROOT, "work", "bench-volume"))
    a = p.parse_args()
    if a.smoke:
        a.frames, a.width, a.height, a.interval, a.memory = 120, 128, 8, 20, 64
    a.bin = os.path.abspath(a.bin)
    a.cases = [c for c in a.cases.split(",") if c]
    for c in a.cases:
        if c not in CASES:
            p.error("unknown case " + c)
    a.methods = [m for m in a.methods.split(",") if m]
    for m in a.methods:
        if m not in ("direct", "fourier"):
            p.error("unknown method " + m)
    return a


log = record.log


def generate(a, case):
    key = "%dx%dx%d-i%d" % (a.frames, a.width, a.height, a.interval)
    folder = os.path.join(a.data, key, case)
    if os.path.exists(os.path.join(folder, ".complete")) and not a.fresh:
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    simscan = [os.path.join(a.bin, "simscan"), "--frames", str(a.frames), "--interval",
               str(a.interval), "--width", str(a.width), "--height", str(a.height), "--seed", "1",
               "--offset", str(a.width - a.width // 8)]
    if case == "lzw-strip":
        raw = folder + "-raw"
        shutil.rmtree(raw, ignore_errors=True)
        log("== simscan and tiffcp -c lzw (one strip): %s" % key)
        subprocess.run(simscan + ["--format", "tiff", raw], check=True, stdout=subprocess.DEVNULL)
        os.makedirs(folder)
        shutil.copy(os.path.join(raw, "output.log"), folder)

        def convert(name):
            subprocess.run(["tiffcp", "-c", "lzw", "-r", str(a.height), os.path.join(raw, name),
                            os.path.join(folder, name)], check=True, stdout=subprocess.DEVNULL)

        names = [n for n in os.listdir(raw) if n.endswith(".tif")]
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
            list(pool.map(convert, names))
        shutil.rmtree(raw)
    else:
        log("== simscan %s: %s" % (case, key))
        subprocess.run(simscan + ["--format", "hipic" if case == "hipic" else "tiff", folder],
                       check=True, stdout=subprocess.DEVNULL)
    open(os.path.join(folder, ".complete"), "w").close()
    return folder


def clean(folder):
    for n in os.listdir(folder):
        if (n.endswith(".sin") or (n.startswith("slice") and n.endswith(".tif")) or
                n in ("sino.tmp", "slice_grey.txt", "filtered.tmp", "slice.tmp")):
            os.remove(os.path.join(folder, n))


def digests(folder):
    out = {}
    for n in sorted(os.listdir(folder)):
        if n.endswith(".sin") or (n.startswith("slice") and n.endswith(".tif")):
            with open(os.path.join(folder, n), "rb") as f:
                out[n] = hashlib.sha256(f.read()).hexdigest()
    return out


def drop_page_cache():
    """Writes back and drops the page cache, so that every image is read from the disk."""
    subprocess.run(["sync"], check=True)
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
    except OSError as e:
        raise SystemExit("--cold: cannot drop the page cache (%s); run as root" % e)


def timed(argv, cwd, env, stderr=subprocess.DEVNULL, cold=False):
    """Wall seconds, CPU seconds, peak resident MiB (the largest child), stderr text."""
    if cold:
        drop_page_cache()
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE if stderr is None else stderr)
    err = proc.stderr.read().decode() if proc.stderr else ""
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("%s failed in %s:\n%s" % (" ".join(argv), cwd, err))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, err


def write_floor(folder, cold=False):
    """Wall and CPU seconds of only writing the sinograms volumescan wrote: the same
    files, sizes and folder, fresh (volumescan's are deleted first, as before every
    timed run), one writer per core, each file in one write call.  No run can write
    them faster; what the floor leaves is the arithmetic."""
    names = sorted(n for n in os.listdir(folder) if n.endswith(".sin"))
    sizes = [os.path.getsize(os.path.join(folder, n)) for n in names]
    clean(folder)
    floor_dir = os.path.join(folder, "write-floor")
    shutil.rmtree(floor_dir, ignore_errors=True)
    os.makedirs(floor_dir)
    data = bytes(max(sizes, default=0))
    view = memoryview(data)

    def write(i):
        fd = os.open(os.path.join(floor_dir, names[i]), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
        try:
            done = 0
            while done < sizes[i]:
                done += os.write(fd, view[done:sizes[i]])
        finally:
            os.close(fd)

    if cold:
        drop_page_cache()
    cpu0 = os.times()
    start = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        list(pool.map(write, range(len(names))))
    wall = time.perf_counter() - start
    cpu1 = os.times()
    shutil.rmtree(floor_dir)
    return wall, (cpu1.user - cpu0.user) + (cpu1.system - cpu0.system)


SUMMARY_BANDS = re.compile(r": (\d+) of (\d+) layers done .* in (\d+) bands? of up to (\d+) layers, "
                           r"(\d+) image reads")
SUMMARY_RATES = re.compile(r": ([\d.]+) s, ([\d.]+) images/s, ([\d.]+) layers/s; reading (\d+)%, "
                           r"normalisation (\d+)%, reconstruction (\d+)%")


def summary_of(err):
    """volumescan's last two lines on standard error, as figures."""
    out = {}
    for line in err.replace("\r", "\n").splitlines():
        bands, rates = SUMMARY_BANDS.search(line), SUMMARY_RATES.search(line)
        if bands:
            out.update(layers=int(bands.group(1)), bands=int(bands.group(3)),
                       band_layers=int(bands.group(4)), image_reads=int(bands.group(5)))
        if rates:
            out.update(images_per_s=float(rates.group(2)), layers_per_s=float(rates.group(3)),
                       shares={"reading": int(rates.group(4)),
                               "normalisation": int(rates.group(5)),
                               "reconstruction": int(rates.group(6))})
    if "shares" not in out or "bands" not in out:
        raise SystemExit("volumescan's summary is not what this driver reads:\n" + err)
    return out


def file_system(path):
    """The type of the file system that holds path (tmpfs: in memory)."""
    path, best, kind = os.path.realpath(path), "", "unknown"
    try:
        with open("/proc/mounts") as f:
            for line in f:
                fields = line.split()
                point = fields[1]
                inside = path == point or path.startswith(point.rstrip("/") + "/")
                if inside and len(point) > len(best):
                    best, kind = point, fields[2]
    except OSError:
        pass
    return kind


def run_case(a, case, env, rng, chain_rng):
    """Every measure of one case; returns what the stored results keep of it."""
    folder = generate(a, case)
    fmt = "hipic" if case == "hipic" else "tagged"
    images = sum(1 for n in os.listdir(folder) if n.startswith("q"))
    clean(folder)
    script = subprocess.run(["rangebatch_" + fmt] + rng, cwd=folder, env=env, check=True,
                            capture_output=True, text=True).stdout
    with open(os.path.join(folder, "builders.bat"), "w") as f:
        f.write("".join(l + "\n" for l in script.splitlines() if l.startswith("halfscan")))
    script = subprocess.run(["rangebatch_" + fmt] + chain_rng, cwd=folder, env=env,
                            check=True, capture_output=True, text=True).stdout
    for method in a.methods:
        with open(os.path.join(folder, "range-%s.bat" % method), "w") as f:
            for l in script.splitlines():
                fourier = method == "fourier" and l.startswith("slicebuild ")
                f.write(l + (" --method fourier" if fourier else "") + "\n")
    volume = ["volumescan_" + fmt] + rng + ["--memory", str(a.memory)]
    volume_chain = ["volumescan_" + fmt] + chain_rng + ["--memory", str(a.memory)]
    out = {"case": case, "images": images}

    log("== %s: halfscan_%s layer by layer" % (case, fmt))
    b_wall, b_cpu, _, _ = timed(["sh", "builders.bat"], folder, env, cold=a.cold)
    ref = digests(folder)
    clean(folder)
    log("== %s: volumescan_%s --sinograms" % (case, fmt))
    v_wall, v_cpu, v_rss, v_err = timed(volume + ["--sinograms"], folder, env, stderr=None,
                                        cold=a.cold)
    sizes = [os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)
             if n.endswith(".sin")]
    out["sinograms"] = {"builders_s": b_wall, "builders_cpu_s": b_cpu, "volumescan_s": v_wall,
                        "volumescan_cpu_s": v_cpu, "peak_mib": v_rss,
                        "identical": digests(folder) == ref, "summary": summary_of(v_err),
                        "files": len(sizes), "bytes": sum(sizes),
                        "layer_bytes": max(sizes, default=0)}
    log("== %s: the write floor (the same sinograms, only written)" % case)
    f_wall, f_cpu = write_floor(folder, cold=a.cold)
    out["floor"] = {"wall_s": f_wall, "cpu_s": f_cpu, "writers": os.cpu_count() or 1}
    out["chain"] = {}
    for method in [] if a.no_chain else a.methods:
        clean(folder)
        log("== %s: sh range-%s.bat" % (case, method))
        r_wall, r_cpu, _, _ = timed(["sh", "range-%s.bat" % method], folder, env, cold=a.cold)
        ref = digests(folder)
        clean(folder)
        log("== %s: volumescan_%s --method %s" % (case, fmt, method))
        c_wall, c_cpu, c_rss, c_err = timed(volume_chain + ["--method", method], folder, env,
                                            stderr=None, cold=a.cold)
        out["chain"][method] = {"script_s": r_wall, "script_cpu_s": r_cpu,
                                "volumescan_s": c_wall, "volumescan_cpu_s": c_cpu,
                                "peak_mib": c_rss, "identical": digests(folder) == ref,
                                "summary": summary_of(c_err)}
    out["corrections"] = None
    if not a.no_chain and not a.no_corrections:
        method = a.methods[0]
        volume_method = volume_chain + ["--method", method]
        options = ["--rings", "auto", "--zingers", "auto"]
        clean(folder)
        with open(os.path.join(folder, "range-%s.bat" % method)) as f:
            fixed = "".join(l + (" " + " ".join(options) if l.startswith("rowfilter") else "")
                            + "\n" for l in f.read().splitlines())
        with open(os.path.join(folder, "fixed.bat"), "w") as f:
            f.write(fixed)
        log("== %s: sh range-%s.bat with the corrections on its rowfilter lines" % (case, method))
        timed(["sh", "fixed.bat"], folder, env, cold=a.cold)
        ref = digests(folder)
        os.remove(os.path.join(folder, "fixed.bat"))
        # Taking turns, so that what else the machine does falls on both.
        plain_runs, fixed_runs, same = [], [], True
        for run in range(max(a.correction_runs, 1)):
            clean(folder)
            log("== %s: volumescan_%s, run %d" % (case, fmt, run + 1))
            plain_runs.append(timed(volume_method, folder, env, cold=a.cold)[:3])
            clean(folder)
            log("== %s: volumescan_%s %s, run %d" % (case, fmt, " ".join(options), run + 1))
            fixed_runs.append(timed(volume_method + options, folder, env, cold=a.cold)[:3])
            same = same and digests(folder) == ref

        def median(runs, i):
            return sorted(r[i] for r in runs)[len(runs) // 2]

        out["corrections"] = {"method": method, "runs": len(plain_runs),
                              "plain_s": median(plain_runs, 0),
                              "plain_cpu_s": median(plain_runs, 1),
                              "corrected_s": median(fixed_runs, 0),
                              "corrected_cpu_s": median(fixed_runs, 1),
                              "peak_mib": max(r[2] for r in fixed_runs), "identical": same}
    clean(folder)
    for n in ["builders.bat"] + ["range-%s.bat" % m for m in a.methods]:
        os.remove(os.path.join(folder, n))
    return out


def print_tables(a, cases, chain_layers):
    print("| what | case | one run per layer (s) | volumescan (s) | ratio | CPU/wall | peak MiB | "
          "images/s | layers/s | reading / normalisation / reconstruction | identical |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for c in cases:
        measured = [("sinograms", c["sinograms"]["builders_s"], c["sinograms"])]
        measured += [("whole chain, " + m, r["script_s"], r) for m, r in c["chain"].items()]
        for what, base, r in measured:
            shares = r["summary"]["shares"]
            print("| %s | %s | %.2f | %.2f | %.1fx | %.2f | %.0f | %.1f | %.2f | %d%% / %d%% / %d%% "
                  "| %s |" % (what, c["case"], base, r["volumescan_s"], base / r["volumescan_s"],
                              r["volumescan_cpu_s"] / r["volumescan_s"], r["peak_mib"],
                              r["summary"]["images_per_s"], r["summary"]["layers_per_s"],
                              shares["reading"], shares["normalisation"],
                              shares["reconstruction"], "yes" if r["identical"] else "NO"))
    print()
    print("The write floor: the sinograms alone written into the same folder, %d writers, "
          "each file in one write call." % (os.cpu_count() or 1))
    print("| case | sinograms | write floor s (CPU s) | volumescan --sinograms s | volumescan / floor |")
    print("|---|---|---|---|---|")
    for c in cases:
        floor, vol = c["floor"], c["sinograms"]["volumescan_s"]
        print("| %s | %d | %.2f (%.2f) | %.2f | %.1fx |"
              % (c["case"], c["sinograms"]["files"], floor["wall_s"], floor["cpu_s"], vol,
                 vol / floor["wall_s"]))
    corrections = [c for c in cases if c["corrections"]]
    if corrections:
        print()
        print("The corrections: the whole chain with --rings auto --zingers auto against without "
              "(medians of %d runs each, taking turns)." % max(a.correction_runs, 1))
        print("| case | layers | volumescan s (CPU s) | with the corrections s (CPU s) | added, wall | "
              "added, CPU | peak MiB | as the script with them |")
        print("|---|---|---|---|---|---|---|---|")
        for c in corrections:
            r = c["corrections"]
            print("| %s | %d | %.2f (%.2f) | %.2f (%.2f) | %+.1f%% | %+.1f%% | %.0f | %s |"
                  % (c["case"], chain_layers, r["plain_s"], r["plain_cpu_s"], r["corrected_s"],
                     r["corrected_cpu_s"], 100 * (r["corrected_s"] / r["plain_s"] - 1),
                     100 * (r["corrected_cpu_s"] / r["plain_cpu_s"] - 1), r["peak_mib"],
                     "yes" if r["identical"] else "NO"))
    if any(c["chain"] for c in cases):
        print()
        print("The whole chain by method, %d layers: CPU seconds per slice (user + system of all "
              "processes), and volumescan's Fourier method against its direct one "
              "(target: %gx or more in wall time)." % (chain_layers, FOURIER_TARGET))
        print("| case | method | range script s (CPU s per slice) | volumescan s (CPU s per slice) |")
        print("|---|---|---|---|")
        for c in cases:
            for method, r in c["chain"].items():
                print("| %s | %s | %.2f (%.3f) | %.2f (%.3f) |"
                      % (c["case"], method, r["script_s"], r["script_cpu_s"] / chain_layers,
                         r["volumescan_s"], r["volumescan_cpu_s"] / chain_layers))
        for c in cases:
            by = c["chain"]
            if "direct" in by and "fourier" in by:
                d, f = by["direct"], by["fourier"]
                ratio = d["volumescan_s"] / f["volumescan_s"]
                print("%s: volumescan --method fourier %.2f s against direct %.2f s: %.1fx wall, "
                      "%.1fx CPU; target >= %g: %s"
                      % (c["case"], f["volumescan_s"], d["volumescan_s"], ratio,
                         d["volumescan_cpu_s"] / f["volumescan_cpu_s"], FOURIER_TARGET,
                         "ok" if ratio >= FOURIER_TARGET else "MISS"))


def main():
    a = parse_args()
    env = dict(os.environ, PATH=a.bin + os.pathsep + os.environ.get("PATH", ""))
    axis = a.width - a.width // 8 - 0.5
    rng = ["0", "%g" % axis, str(a.height - 1), "%g" % (axis + 0.7)]
    chain_layers = min(a.chain_layers or a.height, a.height)
    chain_rng = ["0", "%g" % axis, str(chain_layers - 1),
                 "%g" % (axis + 0.7 * (chain_layers - 1) / max(a.height - 1, 1))]
    session = record.Session()
    cases = [run_case(a, case, env, rng, chain_rng) for case in a.cases]
    ran = session.finish()
    host = record.machine()

    print("Volume benchmark: %d views (%d frames) x %d px x %d layers (the whole chain on %d), "
          "budget %d MiB, page cache %s" % (a.frames // 2, a.frames, a.width, a.height,
                                            chain_layers, a.memory,
                                            "dropped before every run" if a.cold else "warm"))
    print("machine: " + record.describe_machine(host))
    print("when: " + record.describe_session(ran))
    print_tables(a, cases, chain_layers)

    if not all(c["sinograms"]["identical"] and all(r["identical"] for r in c["chain"].values())
               and (c["corrections"] is None or c["corrections"]["identical"]) for c in cases):
        raise SystemExit("outputs differ")
    left_out = []
    if not a.cold:  # a cold run may be of a few cases: the page shows the ones it has
        left_out += [c for c in CASES if c not in a.cases]
        left_out += ["the whole chain"] if a.no_chain else []
        left_out += ["the %s method" % m for m in ("direct", "fourier") if m not in a.methods]
        left_out += ["the corrections"] if a.no_corrections else []
    record.store("volume-cold" if a.cold else "volume", {
        "bench": "volume",
        "command": " ".join(["scripts/bench", "--volume"] + sys.argv[1:]),
        "machine": host,
        "session": ran,
        "page_cache": "dropped before every timed run" if a.cold else "warm",
        "outputs": "deleted before every timed run",
        "data_file_system": file_system(a.data),
        "scan": {"frames": a.frames, "interval": a.interval, "width": a.width,
                 "layers": a.height, "axis": axis, "axis_last": axis + 0.7},
        "chain_layers": chain_layers,
        "memory_mib": a.memory,
        "fourier_target": FOURIER_TARGET,
        "cases": cases,
    }, a.smoke, ", ".join(left_out))


if __name__ == "__main__":
    main()
