#!/usr/bin/env python3
"""Writes docs/performance.md from the benchmarks' stored results.

    write_performance.py            writes the page (scripts/bench --write-docs)
    write_performance.py --check    exits 1, showing the difference, when the
                                    page is not what the results make

The prose is bench/performance.md.in; every {{name}} in it is a figure, a
phrase or a table made here from docs/bench/<bench>.json, which each
benchmark's full run stores (bench/record.py): builders.json (scripts/bench),
recon.json (--recon), volume.json (--volume) and, when a --cold run was
stored, volume-cold.json.  No figure of the page is typed by hand: a hand
edit of the page shows as a difference, and a figure the prose needs that the
results do not hold stops the page from being written.
"""

import argparse
import difflib
import json
import math
import os
import re
import statistics
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESULTS_DIR = os.path.join(ROOT, "docs", "bench")
TEMPLATE = os.path.join(ROOT, "bench", "performance.md.in")
PAGE = os.path.join(ROOT, "docs", "performance.md")
REQUIRED = ("builders", "recon", "volume")
OPTIONAL = ("volume-cold",)
PLACEHOLDER = re.compile(r"\{\{([a-z0-9_]+)\}\}")


class Fault(Exception):
    """What stops the page from being written, in words for the user."""


# ---------------------------------------------------------------- results

class Node(dict):
    """A stored result's object: a missing field names the file and the place."""

    def __init__(self, items, where):
        super().__init__(items)
        self.where = where

    def __missing__(self, key):
        raise Fault("%s has no field '%s'" % (self.where, key))


class Items(list):
    def __init__(self, items, where):
        super().__init__(items)
        self.where = where

    def __getitem__(self, index):
        try:
            return super().__getitem__(index)
        except IndexError:
            raise Fault("%s has no item %s" % (self.where, index)) from None


def _wrap(value, where):
    if isinstance(value, dict):
        return Node({k: _wrap(v, "%s.%s" % (where, k)) for k, v in value.items()}, where)
    if isinstance(value, list):
        return Items([_wrap(v, "%s[%d]" % (where, i)) for i, v in enumerate(value)], where)
    return value


def shown_path(path):
    """A path as messages show it: from the checkout's top when inside it."""
    path = os.path.abspath(path)
    return os.path.relpath(path, ROOT) if path.startswith(ROOT + os.sep) else path


def load(results_dir=None):
    """{name: results} of every stored benchmark; the required ones must be there."""
    results_dir = results_dir or RESULTS_DIR
    out = {}
    for name in REQUIRED + OPTIONAL:
        path = os.path.join(results_dir, name + ".json")
        shown = shown_path(path)
        try:
            with open(path) as f:
                data = json.load(f)
        except FileNotFoundError:
            if name in OPTIONAL:
                continue
            raise Fault("%s is missing: a full run of its benchmark stores it" % shown) from None
        except (OSError, UnicodeDecodeError) as e:
            raise Fault("%s cannot be read: %s" % (shown, e)) from None
        except ValueError as e:
            raise Fault("%s is not JSON: %s" % (shown, e)) from None
        if not isinstance(data, dict):
            raise Fault("%s does not hold an object" % shown)
        out[name] = _wrap(data, shown)
    return out


# ---------------------------------------------------------------- phrases

def fixed(value, digits):
    return "%.*f" % (digits, value)


def span(values, digits, unit=""):
    """"a to b" over the values (one figure when they round alike)."""
    values = list(values)
    low, high = fixed(min(values), digits), fixed(max(values), digits)
    return low + unit if low == high else "%s%s to %s%s" % (low, unit, high, unit)


def percent(fraction, digits=1):
    return "%.*f %%" % (digits, 100 * fraction)


def words(items, comma=", "):
    """"a", "a and b", "a, b and c"."""
    items = list(items)
    return items[0] if len(items) == 1 else comma.join(items[:-1]) + " and " + items[-1]


def runs(n):
    return "one run" if n == 1 else "%d runs" % n


def table(head, rows):
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def machine_phrase(m):
    return "%s with %s, %d cores (`nproc`), %.0f GiB, %s%s" % (
        m["cpu"], m["vector"], m["nproc"], m["memory_gib"], m["system"],
        ", a virtual machine" if m["virtual"] else "")


def run_phrase(results):
    """Where, when and how loaded: the sentence that opens each stored run's figures."""
    s, m = results["session"], results["machine"]
    commit = s["commit"][:12]
    if s["tree_changed"]:
        commit += " with changes not yet committed"
    load = ("the load average (one minute) was %.2f before and %.2f after, and work other than "
            "the benchmark's took %.2f of the %d cores on average while it ran"
            % (s["load_before"][0], s["load_after"][0], s["other_cores"], m["nproc"]))
    if s["stolen_cores"] >= 0.01:
        load += " (the hypervisor %.2f more)" % s["stolen_cores"]
    minutes = max(1, math.ceil(s["wall_s"] / 60))
    return ("The stored run: `%s`, %s, at commit %s, on %s; it ran for %d minute%s, and %s"
            % (results["command"], s["date"], commit, machine_phrase(m), minutes,
               "" if minutes == 1 else "s", load))


def met(ok):
    return "met" if ok else "missed"


# ---------------------------------------------------------------- builders

BUILDER_CASES = {
    "tiff-le": "TIFF little-endian",
    "tiff-be": "TIFF big-endian",
    "lzw-rows": "LZW, a row per strip",
    "packbits-rows": "PackBits, a row per strip",
    "lzw-strip": "LZW, one strip (layer {layer} of {height})",
    "lzw-long": "LZW, one strip, long strings",
    "lzw-tall": "LZW, one strip of {tall_height} rows, layer {tall_layer} ({tall_frames} views)",
    "hipic": "HiPic against hipic_floor",
}


def builders_values(b):
    scan = b["scan"]
    rows = b["rows"]
    x1 = [r for r in rows if r["scale"] == "x1"]
    by_case = {r["case"]: r for r in x1}
    for case in BUILDER_CASES:
        if case not in by_case:
            raise Fault("%s: no x1 row of case %s" % (rows.where, case))

    def target(r):
        return "≤ %s%s" % (fixed(r["target"], 1), "" if r["fresh_ratio"] <= r["target"]
                           else " (missed)")

    body = []
    for case, name in BUILDER_CASES.items():
        r = by_case[case]
        body.append([
            name.format(**scan),
            "%s (%s)" % (fixed(r["fresh_ours_s"], 3), fixed(r["fresh_ours_cpu_s"], 3)),
            "%s (%s)" % (fixed(r["fresh_ref_s"], 3), fixed(r["fresh_ref_cpu_s"], 3)),
            fixed(r["fresh_ratio"], 2), target(r), fixed(r["fresh_cpu_ratio"], 2),
            fixed(r["kept_ratio"], 2), "%s (%s)" % (fixed(r["peak_mib"], 1),
                                                     fixed(r["fold_mib"], 1))])
    missed = [BUILDER_CASES[c].format(**scan) for c, r in by_case.items()
              if r["fresh_ratio"] > r["target"]]

    def scaled(labels):
        picked = [r for r in rows if r["scale"] in labels]
        if not picked:
            raise Fault("%s holds no rows of the scales %s" % (rows.where, " and ".join(labels)))
        return picked

    def per_frame_pixel(r):
        base = by_case[r["case"]]
        size = (r["frames"] * r["width"]) / (base["frames"] * base["width"])
        return r["fresh_ours_s"] / base["fresh_ours_s"] / size

    double, half = scaled(("f x2", "w x2")), scaled(("f x0.5", "w x0.5"))
    wide = {r["case"]: r for r in scaled(("w x2",))}
    if "tiff-le" not in wide or "hipic" not in wide:
        raise Fault("%s: the w x2 scale lacks tiff-le or hipic" % rows.where)
    log = b["log"]
    kernels = ["%s %s ns" % (k["name"], fixed(k["ns"], 2)) for k in log["kernels"]]
    chosen = [k for k in log["kernels"] if k["name"] == log["chosen"]]
    nshot = scan["frames"] // 2
    return {
        "b_run": run_phrase(b),
        "b_scan": "%d views plus %d references, %d pixels, axis %d, page cache warm, the median "
                  "of %s" % (scan["frames"], scan["references"], scan["width"], scan["offset"],
                             runs(b["runs"])),
        "b_table": table(["case", "ours s (CPU s)", "reference s (CPU s)",
                          "wall ratio, fresh outputs", "target", "CPU ratio",
                          "wall ratio, kept outputs", "peak MiB (fold needs)"], body),
        "b_missed": ("Every case met its target in the stored run." if not missed else
                     "In the stored run %s missed %s target." % (
                         words(missed, "; "), "its" if len(missed) == 1 else "their")),
        "b_scale_double": span((r["fresh_ratio"] for r in double), 2),
        "b_scale_half": span((r["fresh_ratio"] for r in half), 2),
        "b_linear_double": span((per_frame_pixel(r) for r in double), 2),
        "b_wide_width": str(wide["tiff-le"]["width"]),
        "b_wide_tiff": fixed(wide["tiff-le"]["fresh_ratio"], 2),
        "b_wide_hipic": fixed(wide["hipic"]["fresh_ratio"], 2),
        "b_wide_peak": fixed(wide["tiff-le"]["peak_mib"], 1),
        "b_wide_fold": fixed(wide["tiff-le"]["fold_mib"], 1),
        "b_busy": span((r["fresh_ours_cpu_s"] / r["fresh_ours_s"] for r in x1), 1),
        "b_fold_mib": fixed(nshot * (scan["offset"] + 1) * 8 / 2**20, 1),
        "b_whole_table_mib": fixed(scan["frames"] * scan["width"] * 8 / 2**20, 1),
        "b_views": str(scan["frames"]),
        "b_axis": str(scan["offset"]),
        "b_log_share": percent(chosen[0]["library_lanes_percent"] / 100) if chosen else
                       "none: the C library's `log` did every one",
        "b_log_count": "%.1f million" % (log["count"] / 1e6),
        "b_log_rounds": str(log["rounds"]),
        "b_log_kernels": words(kernels) if kernels else "no kernel",
        "b_log_library": fixed(log["library_ns"], 2),
        "b_log_chosen": log["chosen"],
    }


# ---------------------------------------------------------------- volume

VOLUME_CASES = {"tiff": "TIFF", "lzw-strip": "one-strip LZW", "hipic": "HiPic"}
METHOD_NAMES = {"direct": "direct", "fourier": "Fourier"}


def volume_case_name(c):
    if c["case"] not in VOLUME_CASES:
        raise Fault("%s: unknown case %s" % (c.where, c["case"]))
    return VOLUME_CASES[c["case"]]


def shares(summary):
    s = summary["shares"]
    return "%d%% / %d%% / %d%%" % (s["reading"], s["normalisation"], s["reconstruction"])


def volume_rows(v):
    """The main table: the sinograms of every case, then the whole chain by method."""
    layers, chain_layers = v["scan"]["layers"], v["chain_layers"]
    out = []
    measured = [("sinograms", c, c["sinograms"]["builders_s"], c["sinograms"], layers)
                for c in v["cases"]]
    for method in ("direct", "fourier"):
        measured += [("whole chain, " + method, c, c["chain"][method]["script_s"],
                      c["chain"][method], chain_layers)
                     for c in v["cases"] if method in c["chain"]]
    for what, c, base, r, n in measured:
        out.append([what, volume_case_name(c), str(n), fixed(base, 2),
                    fixed(r["volumescan_s"], 2), "%sx" % fixed(base / r["volumescan_s"], 1),
                    fixed(r["volumescan_cpu_s"] / r["volumescan_s"], 2), fixed(r["peak_mib"], 0),
                    fixed(r["summary"]["images_per_s"], 0),
                    fixed(r["summary"]["layers_per_s"], 2), shares(r["summary"]),
                    "yes" if r["identical"] else "no"])
    return table(["what", "case", "layers", "one run per layer s", "volumescan s", "ratio",
                  "CPU/wall", "peak MiB", "images/s", "layers/s",
                  "reading / normalisation / reconstruction", "identical"], out)


def data_phrase(v):
    m = v["machine"]
    total = max(c["sinograms"]["bytes"] for c in v["cases"])
    size = "%d sinograms are %s GB" % (v["scan"]["layers"], fixed(total / 1e9, 1))
    dirty = m["dirty_ratio_percent"]
    in_memory = v["data_file_system"] == "tmpfs"
    where = ("The scans and outputs lay in memory (`--data` on a tmpfs)" if in_memory else
             "The scans and outputs lay on the disk (%s)" % v["data_file_system"])
    if dirty is None:
        return "%s: %s." % (where, size)
    limit = dirty / 100 * m["memory_gib"] * 2**30
    if total <= limit:
        return ("%s: %s, less than the kernel lets wait in the page cache for a disk (%d %% of the "
                "memory here)." % (where, size, dirty))
    return ("%s: %s, more than the kernel lets wait in the page cache for a disk (%d %% of the "
            "memory here), so %s." % (where, size, dirty,
                                      "on the disk both sides would wait for its writes"
                                      if in_memory else "both sides wait for the disk's writes"))


def cold_values(cold):
    """The bullet of the cold page cache: from volume-cold.json, or why there is none."""
    if cold is None:
        return ("None is stored: dropping the page cache needs root and slows everyone's work "
                "on a shared machine. A `--cold` run stores its figures in "
                "`docs/bench/volume-cold.json`, and they show here.")
    parts = []
    for c in cold["cases"]:
        s = c["sinograms"]
        parts.append("%sx on %s (%s s against %s s)" % (
            fixed(s["builders_s"] / s["volumescan_s"], 1), volume_case_name(c),
            fixed(s["builders_s"], 2), fixed(s["volumescan_s"], 2)))
    text = ("In the stored `--cold` run (`%s`, %s, %d layers, the scans %s): sinograms %s"
            % (cold["command"], cold["session"]["date"], cold["scan"]["layers"],
               "in memory" if cold["data_file_system"] == "tmpfs" else
               "on the disk (%s)" % cold["data_file_system"], words(parts)))
    chains = [r["script_s"] / r["volumescan_s"] for c in cold["cases"]
              for r in c["chain"].values()]
    if chains:
        text += "; the whole chain %sx on %d layers" % (span(chains, 1), cold["chain_layers"])
    floors = [c["floor"]["wall_s"] for c in cold["cases"]]
    ratio = [c["sinograms"]["volumescan_s"] / c["floor"]["wall_s"] for c in cold["cases"]]
    return (text + ". Here the disk sets the pace: the write floor alone took %s s, and "
            "volumescan %s times that." % (span(floors, 1), span(ratio, 1)))


def volume_values(v, r, cold):
    scan, cases = v["scan"], v["cases"]
    by_case = {c["case"]: c for c in cases}
    for case in VOLUME_CASES:
        if case not in by_case:
            raise Fault("%s: no case %s" % (cases.where, case))
        for method in ("direct", "fourier"):
            if method not in by_case[case]["chain"]:
                raise Fault("%s: no whole chain by the %s method" % (by_case[case].where, method))
        if by_case[case]["corrections"] is None:
            raise Fault("%s: no corrections" % by_case[case].where)
    chain_layers, layers = v["chain_layers"], scan["layers"]
    views = scan["frames"] // 2
    tiff, lzw = by_case["tiff"], by_case["lzw-strip"]
    values_per_row = round(tiff["sinograms"]["layer_bytes"] / (8 * views))
    direct = [c["chain"]["direct"] for c in cases]
    fourier = [c["chain"]["fourier"] for c in cases]

    floors = ["%s on %s" % (fixed(c["sinograms"]["volumescan_s"] / c["floor"]["wall_s"], 1),
                            volume_case_name(c)) for c in cases]
    floors[0] = floors[0].replace(" on ", " times the floor on ", 1)
    summary = tiff["sinograms"]["summary"]
    bands = ("one band" if summary["bands"] == 1 else
             "%d bands of up to %d" % (summary["bands"], summary["band_layers"]))

    corrections = []
    added_ms, rest_s = [], []
    for c in cases:
        k = c["corrections"]
        corrections.append([
            volume_case_name(c), str(chain_layers),
            "%s (%s)" % (fixed(k["plain_s"], 2), fixed(k["plain_cpu_s"], 2)),
            "%s (%s)" % (fixed(k["corrected_s"], 2), fixed(k["corrected_cpu_s"], 2)),
            "%+.1f %%" % (100 * (k["corrected_s"] / k["plain_s"] - 1)),
            "%+.1f %%" % (100 * (k["corrected_cpu_s"] / k["plain_cpu_s"] - 1)),
            "yes" if k["identical"] else "no"])
        added_ms.append(1000 * (k["corrected_cpu_s"] - k["plain_cpu_s"]) / chain_layers)
        rest_s.append(k["plain_cpu_s"] / chain_layers)
    k0 = cases[0]["corrections"]

    methods = []
    for c in cases:
        for method in ("direct", "fourier"):
            m = c["chain"][method]
            methods.append([volume_case_name(c), method,
                            "%s (%s)" % (fixed(m["script_s"], 2),
                                         fixed(m["script_cpu_s"] / chain_layers, 3)),
                            "%s (%s)" % (fixed(m["volumescan_s"], 2),
                                         fixed(m["volumescan_cpu_s"] / chain_layers, 3)),
                            fixed(m["peak_mib"], 0), "yes" if m["identical"] else "no"])
    wall_gain = [d["volumescan_s"] / f["volumescan_s"] for d, f in zip(direct, fourier)]
    cpu_gain = [d["volumescan_cpu_s"] / f["volumescan_cpu_s"] for d, f in zip(direct, fourier)]
    r3585 = [s for s in r["sizes"] if s["slice"] == 3585]
    if not r3585:
        raise Fault("%s: no 3585 slice, which the volume's figures refer to" % r["sizes"].where)
    target = v["fourier_target"]
    return {
        "v_run": run_phrase(v),
        "v_scan": ("%d views plus %d references, %d pixels, all %d layers for the sinograms and "
                   "%d for the whole chain, budget %d MiB, page cache %s, outputs %s"
                   % (scan["frames"], tiff["images"] - scan["frames"], scan["width"], layers,
                      chain_layers, v["memory_mib"], v["page_cache"], v["outputs"])),
        "v_data": data_phrase(v),
        "v_table": volume_rows(v),
        "v_layers": str(layers),
        "v_floor_writers": str(tiff["floor"]["writers"]),
        "v_floor_wall": span((c["floor"]["wall_s"] for c in cases), 2),
        "v_floor_cpu": span((c["floor"]["cpu_s"] for c in cases), 2),
        "v_floor_ratios": words(floors),
        "v_chain_busy": span((m["volumescan_cpu_s"] / m["volumescan_s"] for m in direct), 2),
        "v_chain_recon": span((m["summary"]["shares"]["reconstruction"] for m in direct), 0,
                              " %"),
        "v_direct_cpu": span((m["volumescan_cpu_s"] / chain_layers for m in direct), 2),
        "v_script_cpu": span((m["script_cpu_s"] / chain_layers for m in direct), 2),
        "v_slice": str(values_per_row),
        "v_views": str(views),
        "v_chain_ratios": span((m["script_s"] / m["volumescan_s"] for m in direct), 1, "x"),
        "v_images": str(tiff["images"]),
        "v_logs": fixed(scan["frames"] * scan["width"] / 1e6, 1),
        "v_layer_mb": fixed(tiff["sinograms"]["layer_bytes"] / 1e6, 1),
        "v_lzw_builders": fixed(lzw["sinograms"]["builders_s"], 1),
        "v_lzw_volume": fixed(lzw["sinograms"]["volumescan_s"], 1),
        "v_peak_sinograms": span((c["sinograms"]["peak_mib"] for c in cases), 0),
        "v_bands": bands,
        "v_budget": "%s the %d MiB budget" % (
            "within" if max(c["sinograms"]["peak_mib"] for c in cases) <= v["memory_mib"]
            else "over", v["memory_mib"]),
        "v_chain_layers": str(chain_layers),
        "v_peak_chain": span((m["peak_mib"] for m in direct), 0),
        "v_cold": cold_values(cold),
        "v_corrections_runs": runs(k0["runs"]),
        "v_corrections_method": METHOD_NAMES.get(k0["method"], k0["method"]),
        "v_corrections": table(["case", "layers", "volumescan s (CPU s)",
                                "with the corrections s (CPU s)", "added, wall", "added, CPU",
                                "as the script with them"], corrections),
        "v_corrections_ms": span(added_ms, 0),
        "v_rest_s": span(rest_s, 1),
        "v_methods": table(["case", "method", "range script s (CPU s per slice)",
                            "volumescan s (CPU s per slice)", "volumescan peak MiB",
                            "identical"], methods),
        "v_fourier_wall": span(wall_gain, 1),
        "v_fourier_cpu": span(cpu_gain, 1),
        "v_fourier_target": "%g" % target,
        "v_fourier_met": met(min(wall_gain) >= target),
        "v_fourier_cpu_slice": span((m["volumescan_cpu_s"] / chain_layers for m in fourier), 2),
        "v_fourier_peak": span((m["peak_mib"] for m in fourier), 0),
        "v_direct_peak": span((m["peak_mib"] for m in direct), 0),
        "v_recon_fourier_cpu": fixed(r3585[0]["fourier"]["warm"]["cpu_s"], 2),
        "v_recon_rowfilter_cpu": fixed(r3585[0]["rowfilter"]["cpu_s"], 2),
    }


# ---------------------------------------------------------------- reconstruction

def pixels_in_circle(width):
    """The pixel centres within width / 2 of the slice centre."""
    c, r2 = width / 2.0 - 0.5, (width / 2.0) ** 2
    count = 0
    for i in range(width):
        dy2 = (i - c) ** 2
        if dy2 <= r2:
            half = math.sqrt(r2 - dy2)
            count += math.floor(c + half) - math.ceil(c - half) + 1
    return count


def recon_values(r):
    sizes = {s["slice"]: s for s in r["sizes"]}
    for width in (2001, 3585):
        if width not in sizes:
            raise Fault("%s: no %d slice" % (r["sizes"].where, width))
    body, speedups, cpu_ok, cpu_parts, diffs = [], [], True, [], []
    for s in r["sizes"]:
        name = "%d², %d views" % (s["slice"], s["views"])
        d, f = s["direct"], s["fourier"]
        gain = (d["warm"]["wall_s"] / f["warm"]["wall_s"], d["cold"]["wall_s"] / f["cold"]["wall_s"])
        speedups += gain
        for method, m in (("direct", d), ("fourier", f)):
            body.append([name, method,
                         "%s (%s)" % (fixed(m["warm"]["wall_s"], 3), fixed(m["cold"]["wall_s"], 3)),
                         "%s (%s)" % (fixed(m["warm"]["cpu_s"], 3), fixed(m["cold"]["cpu_s"], 3)),
                         fixed(max(m["warm"]["peak_mib"], m["cold"]["peak_mib"]), 1),
                         "" if method == "direct" else "%sx (%sx)" % (fixed(gain[0], 1),
                                                                     fixed(gain[1], 1))])
        cpu = f["warm"]["cpu_s"]
        cpu_ok = cpu_ok and cpu <= s["fourier_cpu_target_s"]
        cpu_parts.append("%s per %d² slice (%s)" % (fixed(s["fourier_cpu_target_s"], 2),
                                                     s["slice"], fixed(cpu, 3)))
        if s["fourier_difference"] is not None:
            diffs.append("%s on %d²" % (percent(s["fourier_difference"], 3), s["slice"]))
    cpu_parts[0] = cpu_parts[0].replace(" per ", " CPU-seconds per ", 1)
    small = sizes[2001]
    iradon, direct = small["iradon"], small["direct"]
    if iradon is None:
        raise Fault("%s: no iradon figures" % small.where)
    pixel_views = pixels_in_circle(small["slice"]) * small["views"]
    slice_mib = small["slice"] ** 2 * 4 / 2**20
    peak = max(direct["warm"]["peak_mib"], direct["cold"]["peak_mib"])
    return {
        "r_run": run_phrase(r),
        "r_runs": runs(r["runs"]),
        "r_threads": str(r["threads"]),
        "r_table": table(["slice", "method", "wall s warm (cold)", "CPU s warm (cold)", "peak MiB",
                          "Fourier against direct, wall"], body),
        "r_differences": words(diffs) if diffs else "(not measured: numpy was missing)",
        "r_cpu_targets": words(cpu_parts),
        "r_cpu_met": met(cpu_ok),
        "r_speedup_target": "%g" % r["speedup_target"],
        "r_speedup": span(speedups, 1, "x"),
        "r_speedup_met": met(min(speedups) >= r["speedup_target"]),
        "r_skimage": r["skimage"] or "(its version unknown)",
        "r_iradon_s": fixed(iradon["wall_s"], 1),
        "r_iradon_runs": runs(iradon["runs"]),
        "r_iradon_ratio": fixed(iradon["wall_s"] / direct["warm"]["wall_s"], 0),
        "r_iradon_ratio_cold": fixed(iradon["wall_s"] / direct["cold"]["wall_s"], 0),
        "r_iradon_cpu_ratio": fixed(iradon["cpu_s"] / direct["warm"]["cpu_s"], 0),
        "r_iradon_target": "%g" % r["iradon_target"],
        "r_iradon_met": met(iradon["wall_s"] / direct["warm"]["wall_s"] >= r["iradon_target"]),
        "r_pixel_views": "%.2f × 10⁹" % (pixel_views / 1e9),
        "r_ns_per_pixel_view": fixed(direct["warm"]["cpu_s"] / pixel_views * 1e9, 2),
        "r_slice_mib": fixed(slice_mib, 1),
        "r_peak": fixed(peak, 1),
        "r_peak_slices": fixed(peak / slice_mib, 1),
        "r_rowfilter_s": fixed(small["rowfilter"]["wall_s"], 3),
        "r_rowfilter_peak": fixed(small["rowfilter"]["peak_mib"], 1),
        "r_sliceexport_s": fixed(small["sliceexport"]["wall_s"], 3),
    }


# ---------------------------------------------------------------- the page

def values(results):
    out = {}
    for section, make in (("builders", lambda: builders_values(results["builders"])),
                          ("volume", lambda: volume_values(results["volume"], results["recon"],
                                                           results.get("volume-cold"))),
                          ("recon", lambda: recon_values(results["recon"]))):
        try:
            out.update(make())
        except Fault:
            raise
        except (KeyError, IndexError, TypeError, ValueError, ZeroDivisionError,
                statistics.StatisticsError) as e:
            raise Fault("%s.json does not hold what the page needs (%s: %s)"
                        % (section, type(e).__name__, e)) from None
    return out


# A word that would start a list, a quote, a heading or a table at the
# beginning of a line stays at the end of the line before.
LINE_START = re.compile(r"^([-+*>|]|#+|=+|\d+[.)])$")


def flow(words_, first, rest, width=76):
    """The words in lines of at most `width` (but for long words), the first
    line after `first`, the others after `rest`."""
    lines, line = [], first + words_[0]
    for word in words_[1:]:
        if len(line) + 1 + len(word) <= width or LINE_START.match(word):
            line += " " + word
        else:
            lines.append(line)
            line = rest + word
    return lines + [line]


def reflow(text):
    """Paragraphs and list items wrapped again, as the figures put into them
    change their lengths; headings, tables and indented blocks as they are."""
    out = []
    for block in text.split("\n\n"):
        lines = block.split("\n")
        if not block.strip() or lines[0].startswith(("#", "|", "    ")):
            out.append(block)
        elif lines[0].startswith("- "):
            items = []
            for line in lines:
                if line.startswith("- "):
                    items.append([line[2:]])
                else:
                    items[-1].append(line.strip())
            out.append("\n".join(l for item in items
                                 for l in flow(" ".join(item).split(), "- ", "  ")))
        else:
            out.append("\n".join(flow(block.split(), "", "")))
    return "\n\n".join(out)


def render(results, template):
    """The page: the template with every {{name}} replaced by its value."""
    known = values(results)
    unknown = sorted(set(PLACEHOLDER.findall(template)) - set(known))
    if unknown:
        raise Fault("the template names figures the results do not make: " + ", ".join(unknown))
    unused = sorted(set(known) - set(PLACEHOLDER.findall(template)))
    if unused:
        raise Fault("the results make figures the template does not show: " + ", ".join(unused))
    return reflow(PLACEHOLDER.sub(lambda m: known[m.group(1)], template).rstrip("\n")) + "\n"


def read_template(path=None):
    path = path or TEMPLATE
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        raise Fault("the template %s cannot be read: %s" % (shown_path(path), e.strerror)) from None


def write_atomically(path, text):
    """The file whole or not at all, with the user's umask."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    staged = "%s.%d.tmp" % (path, os.getpid())
    try:
        fd = os.open(staged, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(staged, path)
    except OSError as e:
        try:
            os.remove(staged)
        except OSError:
            pass
        raise Fault("%s cannot be written: %s" % (shown_path(path), e.strerror)) from None


# The paths below default to the checkout's, looked up when called (the
# tests point them elsewhere).

def write_page(results_dir=None, template=None, page=None):
    write_atomically(page or PAGE, render(load(results_dir), read_template(template)))


def difference(results_dir=None, template=None, page=None):
    """The unified diff of the page against what the results make ("" when alike)."""
    page = page or PAGE
    wanted = render(load(results_dir), read_template(template))
    try:
        with open(page, encoding="utf-8") as f:
            found = f.read()
    except OSError as e:
        raise Fault("%s cannot be read: %s" % (shown_path(page), e.strerror)) from None
    return "".join(difflib.unified_diff(found.splitlines(True), wanted.splitlines(True),
                                        page, "what the stored results make"))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--check", action="store_true",
                   help="compare the page with what the results make; exit 1 when they differ")
    p.add_argument("--results", help="the stored results (default docs/bench)")
    p.add_argument("--template", help="the prose (default bench/performance.md.in)")
    p.add_argument("--page", help="the page (default docs/performance.md)")
    a = p.parse_args()
    try:
        if a.check:
            diff = difference(a.results, a.template, a.page)
            if diff:
                sys.stdout.write(diff)
                print("%s is not what the stored results make: scripts/bench --write-docs "
                      "writes it (edit bench/performance.md.in, not the page)"
                      % shown_path(a.page or PAGE), file=sys.stderr)
                return 1
            return 0
        write_page(a.results, a.template, a.page)
    except Fault as e:
        print("write_performance: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
