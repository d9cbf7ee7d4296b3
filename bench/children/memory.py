"""The growth of this fresh process's own peak resident memory during one
casgrid.read_mesh_data call, against the bytes of the arrays it returns.

    python bench/children/memory.py FILE

Prints one line of JSON: growth and arrays (bytes), how the peak was read
(rss.py: this process's VmHWM, reset where Linux allows it; ru_maxrss,
which counts the parent's peak too, only where /proc is missing) and the
module measured.
"""

import json
import os
import sys

import numpy as np  # noqa: F401  (loaded before the peak is reset)
import casgrid
import rss

mark = rss.start()
sys.stdout.flush()
saved = os.dup(1)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
mesh = casgrid.read_mesh_data(sys.argv[1])
os.dup2(saved, 1)
growth = rss.grown(mark)
print(json.dumps(dict(growth=growth, arrays=sum(a.nbytes for a in mesh.values()),
                      how=mark[1], module=casgrid.__file__)))
