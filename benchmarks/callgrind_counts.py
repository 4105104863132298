"""Instruction counts of the engine's phases under callgrind, before and after.

Wall and CPU times move by tens of percent on a shared machine; the number
of instructions a phase executes does not, so two builds (before and after a
change) compare by it to within a fraction of a percent. For each build
this runs:

  - the engine benchmark (benchmarks/cpp/engine_bench.cc, one run over a
    small text) with collection on only while it times extraction and
    replacement: one count per row and phase;
  - the same benchmark's insertion rows (1,000,000 keywords added and
    linked, twice, and the matcher destroyed), with the part spent in
    SegmentTrie::add and SegmentTrie::link where the compiler kept them as
    functions of their own;
  - PyKeywordProcessor.load of a file that a processor of 100k keywords
    saved, read and mapped: everything between the calls around load(), on
    every thread.

    python benchmarks/callgrind_counts.py BEFORE [AFTER] [--mb 2]
        [--load-keywords 100000] [--skip-insert] [--skip-load] [--json OUT]

BEFORE and AFTER are each a CMake build folder (one that holds engine_bench)
or a source tree, which is then configured and built in its folder
build-callgrind (Release, benchmarks and module, -j4) unless that holds a
build already. Each build runs its own tree's benchmark, so that the two
trees need not share the benchmark's source. With both, the table shows
each count before and after, and after / before. The functions are found
by name with nm, so a build must keep its symbol table (any but a stripped
one). Needs valgrind, nm and callgrind_annotate, and the word list
/usr/share/dict/american-english-large (Debian's wamerican-large), as the
engine benchmark does.
"""

import argparse
import glob
import json
import os
import random
import re
import subprocess
import sys
import tempfile

WORD_LIST = "/usr/share/dict/american-english-large"
# The load driver calls os.getppid() before, between and after its loads:
# a libc function that neither CPython nor the module calls otherwise, so
# that the instructions between two of its dumps are one load() and the
# few hundred of a Python call, whatever the module names its functions.
LOAD_MARKER = "getppid"


def build_folder(path):
    """path if it is a build folder, else the build of the source tree path
    (configured and built here if it is not yet)."""
    if os.path.exists(os.path.join(path, "engine_bench")):
        return os.path.abspath(path)
    if not os.path.exists(os.path.join(path, "CMakeLists.txt")):
        sys.exit(f"{path}: neither a build folder with engine_bench nor a source tree")
    build = os.path.join(os.path.abspath(path), "build-callgrind")
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", path, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DLIBLOOM_BUILD_BENCHMARKS=ON",
                        "-DLIBLOOM_BUILD_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j4"], check=True, stdout=subprocess.DEVNULL)
    return build


def symbols(binary):
    """The demangled names of the functions defined in binary."""
    out = subprocess.run(["nm", "-C", "--defined-only", binary], check=True,
                         capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwW" and "[clone" not in parts[2]:
            names.append(parts[2])
    return sorted(set(names))


def callgrind(command, out_dir, function, collect_at_start, env=None):
    """Runs command under callgrind, dumping a profile each time function
    returns; returns (stdout, the counts and files of those dumps in order).
    Without collect_at_start only the function's own calls are collected
    (on the thread that calls it), each dump holding one call; with it,
    everything, each dump holding what ran since the one before.

    One function a run: callgrind 3.19 loses the entry triggers of a second
    function whose name holds a '*' (as "char const*"). The name is exact,
    not a pattern, which would also match the functions that name it in
    their template arguments and toggle twice."""
    out_file = os.path.join(out_dir, "callgrind.out")
    for stale in glob.glob(out_file + "*"):
        os.remove(stale)
    options = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
               f"--dump-after={function}"]
    if not collect_at_start:
        options += ["--collect-atstart=no", f"--toggle-collect={function}"]
    run = subprocess.run(options + command, capture_output=True, text=True, env=env)
    if run.returncode != 0:
        sys.exit(f"{' '.join(command)} under callgrind failed:\n{run.stderr[-3000:]}")
    dumps = []
    for path in glob.glob(out_file + ".*"):
        with open(path) as f:
            head = f.read(1 << 16)
        part = int(re.search(r"^part: (\d+)", head, re.M).group(1))
        if "Trigger: --dump-after=" in head:
            total = int(re.search(r"^(?:summary|totals): (\d+)", head, re.M).group(1))
            dumps.append((part, total, path))
    dumps.sort()
    return run.stdout, [(total, path) for _, total, path in dumps]


def inclusive(dump, pattern):
    """The instructions spent in the functions whose names match pattern,
    and in what they call (callgrind_annotate's inclusive cost), or None."""
    out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", dump],
                         check=True, capture_output=True, text=True).stdout
    total, found = 0, False
    for line in out.splitlines():
        m = re.match(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+[^:]*:(.*?)(?: \[[^\]]*\])?$", line)
        if m and re.match(pattern, m.group(2)):
            total += int(m.group(1).replace(",", ""))
            found = True
    return total if found else None


def lambda_number(name):
    return int(re.search(r"\{lambda\(\)#(\d+)\}>::_M_invoke\(", name).group(1))


def extraction(build, mb, work):
    """Each row of bench_extraction times its extraction, then its
    replacement, through std::function: the handlers of its lambdas, in
    the order of the source."""
    bench = os.path.join(build, "engine_bench")
    handlers = sorted((n for n in symbols(bench)
                       if n.startswith("std::_Function_handler<void (), "
                                       "(anonymous namespace)::bench_extraction(")
                       and "::_M_invoke(" in n), key=lambda_number)
    if len(handlers) != 2:
        sys.exit(f"{bench}: not the two timed lambdas of bench_extraction: {handlers}")
    counts = {}
    for phase, handler in zip(("extract", "replace"), handlers):
        stdout, dumps = callgrind([bench, "1", str(mb), "extract"], work, handler, False)
        rows = [" ".join(line.split()[1:3]) for line in stdout.splitlines()
                if line.startswith(phase + " ")]
        if len(dumps) != len(rows):
            sys.exit(f"{len(dumps)} profiles for {len(rows)} rows:\n{stdout}")
        for row, (total, _) in zip(rows, dumps):
            counts[f"{phase} {row}"] = total
    return counts


def insertion(build, mb, work):
    bench = os.path.join(build, "engine_bench")
    rows = [n for n in symbols(bench) if n.startswith("(anonymous namespace)::bench_insertion(")]
    if len(rows) != 1:
        sys.exit(f"{bench}: bench_insertion not found by nm")
    stdout, dumps = callgrind([bench, "1", str(mb), "insert"], work, rows[0], False)
    modes = [line.split()[1] for line in stdout.splitlines() if line.startswith("insert ")]
    if len(dumps) != len(modes):
        sys.exit(f"{len(dumps)} profiles for {len(modes)} rows:\n{stdout}")
    counts = {}
    for mode, (total, dump) in zip(modes, dumps):
        counts[f"insert+link {mode}"] = total
        for phase in ("add", "link"):
            part = inclusive(dump, rf"(void )?libloom::engine::SegmentTrie<[^<>]*>::{phase}<")
            if part is not None:
                counts[f"  SegmentTrie::{phase} {mode}"] = part
    return counts


def keywords(count):
    """count distinct keywords with clean names: dictionary words and
    two-word phrases, from a fixed seed."""
    with open(WORD_LIST) as f:
        words = sorted({w for w in f.read().split() if w.isalpha()})
    rng = random.Random(27)
    out = {}
    while len(out) < count:
        kw = rng.choice(words) if rng.random() < 0.7 else rng.choice(words) + " " + rng.choice(words)
        out[kw] = kw.title().replace(" ", "_")
    return list(out.items())


def save_driver(path, count):
    import libloom
    p = libloom.PyKeywordProcessor()
    p.add_keywords_with_clean_name_from_iter(keywords(count))
    p.save(path)


def load_driver(path):
    import libloom
    load = libloom.PyKeywordProcessor.load
    os.getppid()
    read = load(path)
    os.getppid()
    mapped = load(path, mmap=True)
    os.getppid()
    os._exit(0 if len(read) and len(mapped) else 1)  # no teardown to profile


def loading(build, count, work):
    if not glob.glob(os.path.join(build, "libloom*.so")):
        sys.exit(f"{build}: no libloom module (configure with -DLIBLOOM_BUILD_PYTHON=ON)")
    env = dict(os.environ, PYTHONPATH=build, PYTHONHASHSEED="0")
    saved = os.path.join(work, "saved.loom")
    subprocess.run([sys.executable, __file__, "--save-driver", saved, str(count)], check=True,
                   env=env)
    _, dumps = callgrind([sys.executable, __file__, "--load-driver", saved], work, LOAD_MARKER,
                         True, env=env)
    if len(dumps) != 3:
        sys.exit(f"{len(dumps)} profiles after {LOAD_MARKER} for the 3 calls around 2 loads")
    label = f"{count // 1000}k" if count % 1000 == 0 else str(count)
    return {f"load {label} read": dumps[1][0], f"load {label} mmap": dumps[2][0]}


def cell(count):
    return "-" if count is None else f"{count:,}"


def counts_of(build, args):
    counts = {}
    with tempfile.TemporaryDirectory(prefix="callgrind_counts.") as work:
        counts.update(extraction(build, args.mb, work))
        if not args.skip_insert:
            counts.update(insertion(build, args.mb, work))
        if not args.skip_load:
            counts.update(loading(build, args.load_keywords, work))
    return counts


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--save-driver":
        return save_driver(sys.argv[2], int(sys.argv[3]))
    if len(sys.argv) > 1 and sys.argv[1] == "--load-driver":
        return load_driver(sys.argv[2])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before", help="build folder or source tree")
    parser.add_argument("after", nargs="?", help="build folder or source tree to compare")
    parser.add_argument("--mb", type=float, default=2, help="text size for extraction (MB)")
    parser.add_argument("--load-keywords", type=int, default=100000)
    parser.add_argument("--skip-insert", action="store_true")
    parser.add_argument("--skip-load", action="store_true")
    parser.add_argument("--json", help="write the counts here")
    args = parser.parse_args()
    if not os.path.exists(WORD_LIST):
        sys.exit(f"{WORD_LIST} is missing: apt-get install wamerican-large")
    builds = [build_folder(args.before)] + ([build_folder(args.after)] if args.after else [])
    runs = [counts_of(build, args) for build in builds]
    for build in builds:
        print(build)
    if len(runs) == 1:
        print(f"{'phase':32} {'instructions':>16}")
        for phase, count in runs[0].items():
            print(f"{phase:32} {count:>16,}")
    else:
        before, after = runs
        print(f"{'phase':32} {'before':>16} {'after':>16} {'after/before':>12}")
        for phase in list(before) + [p for p in after if p not in before]:
            b, a = before.get(phase), after.get(phase)
            ratio = f"{a / b:.4f}" if a is not None and b else "-"
            print(f"{phase:32} {cell(b):>16} {cell(a):>16} {ratio:>12}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"builds": builds, "mb": args.mb, "load_keywords": args.load_keywords,
                       "counts": dict(zip(("before", "after"), runs))}, f, indent=1)


if __name__ == "__main__":
    main()
