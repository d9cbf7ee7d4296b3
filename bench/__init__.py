"""casgrid's benchmarks, run as ``python -m bench [options]`` from the
project root (``make bench`` does; see bench/__main__.py for the options).

- meshes.py: the readers on large meshes against their targets (the
  default run), with selections.py (the multiblock's zones alone) and
  inflaters.py (the installed module beside the one built with zlib) in
  the same report;
- solution.py: the solution data, read_cell_data and the Dask example;
- series.py: a series of data files through xarray on Dask;
- hostile.py: what hostile files cost the reader;
- cache.py: every file they read, written once into bench/data/;
- measure.py: timing, cores, page cache and child processes, shared;
- children/: the programs measured in fresh processes;
- report.py: the machine, the opening lines, and where a report goes.

Whatever ``import casgrid`` finds is measured (the installed module, or
another build through PYTHONPATH); the progress lines of casgrid are sent to
/dev/null while it is timed.
"""
