"""What every benchmark keeps of a full run, and where.

A full run (not --smoke) of each benchmark stores its figures, with the
machine, the date, the commit and how loaded the machine was, in
docs/bench/<name>.json, and writes docs/performance.md again from all the
stored results (bench/write_performance.py).  A smoke run, or a run that
leaves out part of what the page shows, stores nothing: CI runs the smoke
sizes on a clean clone, which must stay clean.
"""

import datetime
import json
import os
import platform
import re
import subprocess
import sys
import time

import write_performance

ROOT = write_performance.ROOT


def log(message):
    print(message, file=sys.stderr, flush=True)


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def machine():
    """The machine the figures were taken on."""
    cpuinfo = _read("/proc/cpuinfo")
    model, flags = "unknown processor", set()
    for line in cpuinfo.splitlines():
        key, _, value = line.partition(":")
        key = key.strip()
        if key == "model name" and model == "unknown processor":
            model = value.strip()
        elif key == "flags" and not flags:
            flags = set(value.split())
    if "avx512f" in flags:
        vector = "AVX-512"
    elif "avx2" in flags and "fma" in flags:
        vector = "AVX2"
    else:
        vector = "neither AVX-512 nor AVX2"
    memory_gib = 0.0
    for line in _read("/proc/meminfo").splitlines():
        if line.startswith("MemTotal:"):
            memory_gib = int(line.split()[1]) / 2**20
    dirty = _read("/proc/sys/vm/dirty_ratio").strip()
    return {
        "cpu": model,
        "vector": vector,
        # What `nproc` prints: the processors this process may run on.
        "nproc": len(os.sched_getaffinity(0)),
        "memory_gib": round(memory_gib, 1),
        "system": "%s %s" % (platform.system(), platform.release()),
        "virtual": "hypervisor" in flags,
        "dirty_ratio_percent": int(dirty) if dirty.isdigit() else None,
    }


def describe_machine(m):
    """One line for a run's printed header."""
    return "%s (%s), %d cores, %.0f GiB, %s%s" % (
        m["cpu"], m["vector"], m["nproc"], m["memory_gib"], m["system"],
        ", a virtual machine" if m["virtual"] else "")


def describe_session(s):
    """One line for a run's printed header."""
    def load(values):
        return " ".join("%.2f" % v for v in values) if values else "unknown"

    return ("%s, load average %s before and %s after; other work took %.2f cores meanwhile"
            % (s["date"], load(s["load_before"]), load(s["load_after"]), s["other_cores"]))


def loadavg():
    fields = _read("/proc/loadavg").split()[:3]
    return [float(v) for v in fields] if len(fields) == 3 else None


def _machine_cpu_seconds():
    """(busy, stolen) CPU seconds of the whole machine since it started."""
    lines = _read("/proc/stat").splitlines()
    fields = lines[0].split()[1:] if lines and lines[0].startswith("cpu ") else []
    ticks = [int(v) for v in fields] + [0] * 8
    user, nice, system, _, _, irq, softirq, steal = ticks[:8]
    hz = os.sysconf("SC_CLK_TCK")
    return (user + nice + system + irq + softirq) / hz, steal / hz


def _own_cpu_seconds():
    t = os.times()
    return t.user + t.system + t.children_user + t.children_system


def commit():
    """The commit measured, and whether the tree differed from it (the stored
    results and the page they make do not count)."""
    def git(*argv):
        done = subprocess.run(["git", "-C", ROOT] + list(argv), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
        return done.stdout.strip() if done.returncode == 0 else None

    head = git("rev-parse", "HEAD")
    if head is None:
        return {"commit": "unknown", "tree_changed": None}
    changes = git("status", "--porcelain", "--", ".", ":!docs/bench", ":!docs/performance.md")
    return {"commit": head, "tree_changed": bool(changes)}


class Session:
    """The time a benchmark ran and how busy the machine was meanwhile with
    work other than the benchmark's own (CPU seconds per second, in cores)."""

    def __init__(self):
        self.started = datetime.datetime.now(datetime.timezone.utc)
        self.load_before = loadavg()
        self._t0 = time.monotonic()
        self._busy0, self._steal0 = _machine_cpu_seconds()
        self._own0 = _own_cpu_seconds()

    def finish(self):
        wall = max(time.monotonic() - self._t0, 1e-9)
        busy, steal = _machine_cpu_seconds()
        own = _own_cpu_seconds() - self._own0
        result = {
            "date": self.started.strftime("%Y-%m-%d %H:%M UTC"),
            "wall_s": round(wall, 1),
            "load_before": self.load_before,
            "load_after": loadavg(),
            "other_cores": round(max(0.0, (busy - self._busy0) - own) / wall, 2),
            "stolen_cores": round(max(0.0, steal - self._steal0) / wall, 2),
        }
        result.update(commit())
        return result


def rounded(value):
    """Floats to 6 significant digits, so that a stored result reads (and
    diffs) as the figures it holds."""
    if isinstance(value, float):
        return float("%.6g" % value)
    if isinstance(value, dict):
        return {k: rounded(v) for k, v in value.items()}
    if isinstance(value, list):
        return [rounded(v) for v in value]
    return value


def store(name, figures, smoke, missing=None):
    """Writes docs/bench/<name>.json and docs/performance.md again, unless
    this is a smoke run or `missing` names what the run left out."""
    if smoke:
        log("a smoke run: docs/bench and docs/performance.md are left as they are")
        return
    if missing:
        log("not stored (the run leaves out %s): docs/bench and docs/performance.md are left "
            "as they are" % missing)
        return
    path = os.path.join(write_performance.RESULTS_DIR, name + ".json")
    text = json.dumps(rounded(figures), indent=1)
    # A list of numbers on one line.
    number = r"(?:-?[0-9.eE+-]+|null)"
    text = re.sub(r"\[\s+(%s(?:,\s+%s)*)\s+\]" % (number, number),
                  lambda m: "[" + ", ".join(v.strip() for v in m.group(1).split(",")) + "]", text)
    write_performance.write_atomically(path, text + "\n")
    log("stored %s" % write_performance.shown_path(path))
    try:
        write_performance.write_page()
    except write_performance.Fault as e:
        sys.exit("docs/performance.md not written: %s" % e)
    log("written %s" % write_performance.shown_path(write_performance.PAGE))
