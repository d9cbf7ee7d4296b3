"""One read of a hostile file in this fresh process: the time of the read,
the growth of the peak resident memory during it (rss.py), and how the read
ended.

    python bench/children/hostile.py FILE

Prints one line of JSON: seconds, mb and outcome (the cells read, or the
message of the RuntimeError the read raised).
"""

import json
import os
import sys
import time

import casgrid
import rss

mark = rss.start()
sys.stdout.flush()
saved = os.dup(1)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
started = time.perf_counter()
try:
    mesh = casgrid.read_mesh_data(sys.argv[1])
    outcome = f"{len(mesh['cell_types'])} cells"
except RuntimeError as e:
    outcome = str(e)
seconds = time.perf_counter() - started
os.dup2(saved, 1)
print(json.dumps({"seconds": seconds, "mb": rss.grown(mark) / 2**20, "outcome": outcome}))
