"""The benchmarks start: ``python -m bench --help``, run from the project
root as ``make bench`` runs it, imports every benchmark module and lists the
options; the child programs they run in fresh processes compile. Nothing
here times anything: bench/ measures."""

import py_compile
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def test_the_entry_point_lists_every_option():
    run = subprocess.run([sys.executable, "-m", "bench", "--help"], cwd=ROOT, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    for option in ("--quick", "--only", "--targets", "--repeat", "--budget", "--jobs", "--generate-only",
                   "--solution", "--series", "--hostile", "--partitions", "--large", "--output"):
        assert option in run.stdout


def test_the_child_programs_compile(tmp_path):
    children = sorted((ROOT / "bench" / "children").glob("*.py"))
    assert {c.stem for c in children} >= {"memory", "inflater", "hostile"}
    for child in children:
        py_compile.compile(str(child), cfile=str(tmp_path / (child.name + "c")), doraise=True)
