"""The project's test tools: what the tests, the fuzzer, the benchmarks and
examples/make_sample.py build their files with, imported from the project's
root as ``tests.support.<module>``.

cffwriter
    The writer of CFF mesh and case files (h5py): faces, sides, zones and
    sections derived from cells in PyVista's corner order, with the truth
    of every written file.
meshes
    Small conforming meshes of every shape, the cells as the writer takes
    them.
cffadapt
    Adapted meshes (cell and face trees) and non-conformal interfaces, and
    the ones the tests read.
cffdata
    Data files (``.dat.h5``) over the zones of a written case.
pvseries
    A small transient run: a case and data files out of name order.
zoned
    Meshes in named and typed zones, for the zone tables and the multiblock.
checks
    A read compared with the cells the writer wrote, and files made broken.
filecheck
    A written file read back with h5py alone, and the measures that check it
    against coordinates.
examples
    The example scripts run as a user runs them.

``SAMPLES`` is the folder of the real sample files, beside the project
(tests take them through the fixture ``real_sample`` of tests/conftest.py,
which skips a test when its file is absent).
"""

from pathlib import Path

#: the project's root
ROOT = Path(__file__).resolve().parents[2]
#: the solver's files, never copied into the project
SAMPLES = ROOT.parent / "shared" / "cff-samples"
