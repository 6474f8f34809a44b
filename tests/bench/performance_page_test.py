"""docs/performance.md is what the benchmarks' stored results make.

    performance_page_test.py SOURCE_ROOT

Checks the page of the checkout against bench/write_performance.py's
rendering of docs/bench/*.json, and the renderer itself on copies: that a
hand edit of the page is caught, that each results file's figures reach the
page, that results the page cannot be made from are refused with a message
and no page, that the prose holds no measured figure typed by hand, and that
a smoke run or a partial one stores nothing.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
if ROOT:
    sys.dont_write_bytecode = True  # nothing written into the checkout's bench/
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    import record  # noqa: E402
    import write_performance  # noqa: E402

RESULTS = ("builders", "recon", "volume")


class Copy:
    """The stored results, the prose and the page, copied into a temporary folder."""

    def __init__(self, test):
        self.dir = tempfile.mkdtemp(prefix="performance-page-")
        test.addCleanup(shutil.rmtree, self.dir)
        self.results = os.path.join(self.dir, "results")
        shutil.copytree(write_performance.RESULTS_DIR, self.results)
        self.template = os.path.join(self.dir, "performance.md.in")
        shutil.copy(write_performance.TEMPLATE, self.template)
        self.page = os.path.join(self.dir, "performance.md")
        shutil.copy(write_performance.PAGE, self.page)

    def run(self, *options):
        return subprocess.run([sys.executable, os.path.join(ROOT, "bench", "write_performance.py"),
                               "--results", self.results, "--template", self.template,
                               "--page", self.page] + list(options),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def json(self, name):
        with open(os.path.join(self.results, name + ".json")) as f:
            return json.load(f)

    def set_json(self, name, where, value=None):
        """The results file `name` with the field at the path `where` set to
        `value`, or removed when value is None."""
        data = self.json(name)
        node = data
        for key in where[:-1]:
            node = node[key]
        if value is None:
            del node[where[-1]]
        else:
            node[where[-1]] = value
        with open(os.path.join(self.results, name + ".json"), "w") as f:
            json.dump(data, f)

    def read(self, path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    def write(self, path, text):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class ThePage(unittest.TestCase):
    def test_the_page_is_what_the_stored_results_make(self):
        diff = write_performance.difference()
        self.assertEqual(diff, "", "docs/performance.md differs from what docs/bench/*.json "
                         "make; run scripts/bench --write-docs (and edit bench/performance.md.in, "
                         "not the page):\n" + "".join(diff.splitlines(True)[:60]))

    def test_every_stored_result_holds_how_it_was_measured(self):
        for name in RESULTS:
            with open(os.path.join(write_performance.RESULTS_DIR, name + ".json")) as f:
                data = json.load(f)
            with self.subTest(name):
                for key in ("machine", "session", "command"):
                    self.assertIn(key, data)
                for key in ("cpu", "nproc", "vector", "memory_gib", "system"):
                    self.assertIn(key, data["machine"])
                for key in ("date", "commit", "load_before", "load_after", "other_cores"):
                    self.assertIn(key, data["session"])
                self.assertNotIn("--smoke", data["command"])
                self.assertRegex(data["session"]["commit"], "^[0-9a-f]{40}$")


class TheCheck(unittest.TestCase):
    def test_a_hand_edit_is_caught_and_writing_again_mends_it(self):
        c = Copy(self)
        self.assertEqual(c.run("--check").returncode, 0)
        page = c.read(c.page)
        line = next(l for l in page.splitlines() if l.startswith("| TIFF little-endian |"))
        cells = line.split(" | ")
        cells[1] = "0.001 (0.001)"  # a faster builder, typed in
        edited = " | ".join(cells)
        self.assertNotEqual(edited, line)
        c.write(c.page, page.replace(line, edited))
        done = c.run("--check")
        self.assertEqual(done.returncode, 1)
        self.assertIn("-" + edited + "\n", done.stdout)
        self.assertIn("+" + line + "\n", done.stdout)
        self.assertIn("scripts/bench --write-docs", done.stderr)
        self.assertEqual(c.run().returncode, 0)
        self.assertEqual(c.read(c.page), page)
        self.assertEqual(c.run("--check").returncode, 0)

    def test_each_results_file_reaches_the_page(self):
        # (file, where in it, a value no run gives, how the page shows it)
        cases = [
            ("builders", ("rows", 0, "fresh_ours_s"), 12.3456, "| 12.346 ("),
            ("builders", ("log", "library_ns"), 98.765, "against 98.77 ns"),
            ("recon", ("sizes", 0, "direct", "warm", "wall_s"), 76.5432, "| 76.543 ("),
            ("volume", ("cases", 1, "sinograms", "builders_s"), 4321.0, "4321.0 s against"),
            ("volume", ("cases", 0, "floor", "wall_s"), 99.876, " to 99.88 s ("),
        ]
        for name, where, value, shown in cases:
            with self.subTest(name=name, where=where):
                c = Copy(self)
                before = c.read(c.page)
                self.assertFalse(shown in before, shown)
                c.set_json(name, where, value)
                self.assertEqual(c.run("--check").returncode, 1)
                self.assertEqual(c.run().returncode, 0)
                self.assertTrue(shown in c.read(c.page), shown)


class Refusals(unittest.TestCase):
    def refused(self, change, message):
        c = Copy(self)
        os.remove(c.page)
        change(c)
        done = c.run()
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(message, done.stderr)
        self.assertTrue(done.stderr.startswith("write_performance: "), done.stderr)
        self.assertNotIn("Traceback", done.stderr)
        self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
        self.assertFalse(os.path.exists(c.page))
        self.assertEqual([n for n in os.listdir(c.dir) if n.startswith("performance.md.")],
                         ["performance.md.in"])

    def test_results_the_page_cannot_be_made_from(self):
        def without(name, *where):
            return lambda c: c.set_json(name, where)

        def text(name, content):
            return lambda c: c.write(os.path.join(c.results, name + ".json"), content)

        def replaced(name, where, value):
            return lambda c: c.set_json(name, where, value)

        last_case = lambda c: c.json("builders")["rows"][7]["case"]  # noqa: E731
        cases = [
            ("missing", lambda c: os.remove(os.path.join(c.results, "recon.json")),
             "recon.json is missing: a full run of its benchmark stores it"),
            ("not JSON", text("builders", "{ 1.5, "), "builders.json is not JSON"),
            ("not an object", text("volume", "[1, 2]"), "volume.json does not hold an object"),
            ("a field gone", without("volume", "chain_layers"),
             "volume.json has no field 'chain_layers'"),
            ("a nested field gone", without("recon", "sizes", 1, "fourier", "cold"),
             "recon.json.sizes[1].fourier has no field 'cold'"),
            ("a case gone", without("builders", "rows", 7), "no x1 row of case hipic"),
            ("a text for a number", replaced("recon", ("sizes", 0, "views"), "nine hundred"),
             "recon.json does not hold what the page needs"),
            ("a zero time", replaced("volume", ("cases", 0, "sinograms", "volumescan_s"), 0),
             "volume.json does not hold what the page needs (ZeroDivisionError"),
            ("a figure the prose names that nothing makes",
             lambda c: c.write(c.template, c.read(c.template) + "{{b_nothing}}\n"),
             "the template names figures the results do not make: b_nothing"),
            ("a figure the prose leaves out",
             lambda c: c.write(c.template, c.read(c.template).replace("{{r_peak}}", "")),
             "the results make figures the template does not show: r_peak"),
        ]
        self.assertEqual(last_case(Copy(self)), "hipic")
        for name, change, message in cases:
            with self.subTest(name):
                self.refused(change, message)


class TheProse(unittest.TestCase):
    def test_the_prose_holds_no_measured_figure(self):
        """A number with a fraction or a percentage in the prose would be a
        measurement typed by hand: those come from the results.  (Scale names
        such as x0.5 are names, not figures.)"""
        with open(write_performance.TEMPLATE, encoding="utf-8") as f:
            prose = write_performance.PLACEHOLDER.sub("", f.read())
        typed = re.findall(r"(?<![\w.])\d+\.\d+|\d+\s?%", prose)
        self.assertEqual(typed, [])

    def test_the_check_on_the_prose_finds_typed_figures(self):
        for line in ("took 1.8 s", "about 6 % of the lanes", "(0.25)", "20% of it"):
            self.assertTrue(re.findall(r"(?<![\w.])\d+\.\d+|\d+\s?%", line), line)


class Storing(unittest.TestCase):
    def setUp(self):
        c = Copy(self)
        self.copy = c
        saved = (write_performance.RESULTS_DIR, write_performance.TEMPLATE, write_performance.PAGE)
        write_performance.RESULTS_DIR, write_performance.TEMPLATE, write_performance.PAGE = (
            c.results, c.template, c.page)

        def restore():
            (write_performance.RESULTS_DIR, write_performance.TEMPLATE,
             write_performance.PAGE) = saved

        self.addCleanup(restore)
        os.remove(c.page)

    def stored(self):
        return sorted(os.listdir(self.copy.results)), os.path.exists(self.copy.page)

    def test_a_smoke_run_or_a_partial_one_stores_nothing(self):
        before = self.stored()
        figures = self.copy.json("builders")
        figures["runs"] = 1000
        record.store("builders", figures, smoke=True)
        record.store("builders", figures, smoke=False, missing="the scales")
        record.store("volume-cold", figures, smoke=True)
        self.assertEqual(self.stored(), before)
        self.assertNotEqual(self.copy.json("builders")["runs"], 1000)

    def test_storing_the_stored_results_again_changes_no_byte(self):
        for name in RESULTS:
            with self.subTest(name):
                path = os.path.join(self.copy.results, name + ".json")
                before = self.copy.read(path)
                record.store(name, self.copy.json(name), smoke=False)
                self.assertEqual(self.copy.read(path), before)
                with open(os.path.join(ROOT, "docs", "performance.md"), encoding="utf-8") as f:
                    self.assertTrue(self.copy.read(self.copy.page) == f.read())


if __name__ == "__main__":
    if ROOT is None:
        sys.exit("usage: performance_page_test.py SOURCE_ROOT")
    unittest.main(argv=sys.argv[:1], verbosity=2)
