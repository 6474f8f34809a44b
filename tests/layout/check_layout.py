#!/usr/bin/env python3
"""Checks the shape of src/: every include names its folder, the folders
include each other without a cycle, the image readers know nothing of each
other, the batch generators nothing of the builders, a folder's own headers
stay in the folder, and no file keeps mutable state at file scope or in a
function's static variable (state belongs on a handle the caller owns).
Prints every breach; exit status 1 if any."""
import pathlib
import re
import sys

# Headers only their own folder includes (tests may include them too).
INTERNAL = {"tiff/strip_source.h", "tiff/tiff_directory.h", "tiff/lzw_bit_reader.h",
            "exactlog/log_kernels.h", "exactlog/log_kernel_body.h",
            "fft/rows.h"}
# Folders that must not include one another, either way.
APART = [("tiff", "hipic"), ("batch", "scanlog"), ("batch", "rows"), ("batch", "normalise"),
         ("batch", "fold"), ("batch", "builder"), ("batch", "tiff"),
         ("batch", "hipic")]
# The rooms at the bottom of the graph, which everything may use: each
# includes nothing but the folders named (the sinogram summary's format is
# shared by its writer and its reader, and belongs to neither; the faults'
# vocabulary is the one every room throws in).
ONLY = {"fault": set(), "args": set(), "fileio": {"fault"}, "parallel": set(), "offsetline": set(),
        "exactlog": set(), "scanlog": {"fault"}, "summary": {"args", "fault"}}

# A static variable that is not const, anywhere; a variable declared at
# column 0 (namespace scope) that is not const.  Declarations of functions,
# types and aliases are not variables.
# A declaration ends with an initialiser "= ...", "{ ...}" or "(...)", or
# with none; a "(...)" may instead be a function's parameter list, which
# looks_like_function tells apart.
DECLARATION = r"[\w:<>,\s\*&]+\s+\w+(\[[^\]]*\])*\s*(=[^;]*|\{[^;]*|\([^;]*\))?;\s*(//.*)?$"
MUTABLE_STATIC = re.compile(r"\s*static\s+(?!const\b|constexpr\b|inline\b|void\b|_Assert|assert)" +
                            DECLARATION)
MUTABLE_GLOBAL = re.compile(r"(?!\s)" + DECLARATION)
NOT_A_VARIABLE = re.compile(r"(const|constexpr|extern\s+const|using|typedef|struct|class|enum|"
                            r"union|template|namespace|return|friend)\b")
BUILTIN_TYPES = {"void", "bool", "char", "short", "int", "long", "float", "double", "unsigned",
                 "signed", "auto"}


def looks_like_function(line):
    """Whether `name(...)` in a declaration is a parameter list: empty, or
    every argument a parameter declaration (two words, a type qualifier, a
    pointer or reference, a scoped or capitalised type name), not a value
    such as 16, "x", kSize or a + 1."""
    m = re.search(r"\w\s*\((.*)\)\s*(const\s*)?(noexcept\s*)?(override\s*)?;", line)
    if not m:
        return False
    args = m.group(1).strip()
    if args == "" or args == "void":
        return True
    for arg in args.split(","):
        arg = arg.strip()
        if re.match(r"^(const\b|volatile\b|struct\b|unsigned\b|signed\b)", arg) or \
                re.search(r"[\*&]|::|<", arg) or re.match(r"^\w+\s+\w+", arg):
            continue
        if re.fullmatch(r"\w+", arg) and (arg in BUILTIN_TYPES or arg[0].isupper()):
            continue
        return False
    return True


def mutable_state(line):
    if MUTABLE_STATIC.match(line) and not looks_like_function(line):
        return True
    return bool(MUTABLE_GLOBAL.match(line) and not NOT_A_VARIABLE.match(line) and
                not looks_like_function(line))

src = pathlib.Path(sys.argv[1])
breaches = []
edges = {}
for path in sorted(src.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    folder = path.relative_to(src).parts[0]
    edges.setdefault(folder, set())
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if mutable_state(line):
            breaches.append(f"{path.relative_to(src)}:{number}: mutable state: {line.strip()}")
        m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
        if not m:
            continue
        where = f"{path.relative_to(src)}:{number}"
        name = m.group(1)
        parts = name.split("/")
        if len(parts) != 2 or not (src / name).is_file():
            breaches.append(f"{where}: \"{name}\" does not name a file as folder/file under src/")
            continue
        if name in INTERNAL and parts[0] != folder:
            breaches.append(f"{where}: \"{name}\" is internal to {parts[0]}/")
        if parts[0] != folder:
            edges[folder].add(parts[0])

for folder, allowed in ONLY.items():
    for other in sorted(edges.get(folder, set()) - allowed):
        breaches.append(f"{folder}/ includes {other}/, which it must not: it includes only "
                        + (", ".join(f"{a}/" for a in sorted(allowed)) or "the standard library"))

for a, b in APART:
    for x, y in ((a, b), (b, a)):
        if y in edges.get(x, ()):
            breaches.append(f"{x}/ includes {y}/, which it must not")

# A cycle among the folders: depth-first search for a back edge.
state = {}
def visit(folder, trail):
    state[folder] = "open"
    for nxt in sorted(edges.get(folder, ())):
        if state.get(nxt) == "open":
            breaches.append("cycle: " + " -> ".join(trail[trail.index(nxt):] + [nxt]))
        elif nxt not in state:
            visit(nxt, trail + [nxt])
    state[folder] = "done"
for folder in sorted(edges):
    if folder not in state:
        visit(folder, [folder])

for b in breaches:
    print(b)
sys.exit(1 if breaches else 0)
