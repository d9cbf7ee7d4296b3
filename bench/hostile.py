"""The hostile benchmark (``--hostile``): what hostile files cost the
reader, in time and peak memory, against the file's own size.

Each file is a recipe of the fuzzer (tests/fuzz/cfffuzz.py: a writer file
and mutations of it, bench/cache.py's HOSTILE_CASES), made as the families
of hostile HDF5 files are made: many chunks, many group members, many empty
zones, a face with many kids, a deflate bomb, decoy members that would back
huge counts. Each is read once in a fresh process
(bench/children/hostile.py), which reports the time of the read, the growth
of its peak resident memory, and how the read ended. The figures are
printed as a table (the README quotes them); nothing is checked here: the
outcomes are the regression corpus's (tests/test_corpus.py).
"""

from __future__ import annotations

from bench.cache import hostile_files
from bench.measure import run_child


def main(args) -> int:
    files = hostile_files()
    if args.generate_only:
        return 0
    print("| file | file KB | seconds | peak MB | outcome |")
    print("|---|---|---|---|---|")
    for name, case in files.items():
        result = run_child("hostile", case, timeout=600)
        print(f"| {name} | {case.stat().st_size // 1024} | {result['seconds']:.2f} | {result['mb']:.0f} | "
              f"{result['outcome'][:90]} |", flush=True)
    return 0
