"""One casgrid module read in a process of its own (both builds are named
casgrid: the one to measure comes first on PYTHONPATH): a first
read_mesh_data on the given cores, then two timed ones (the time is the
faster), then Ctrl-C sent at 10, 30, 50 and 70% of a read and how long the
read took to end after each.

    python bench/children/inflater.py FILE CORES

Prints one line of JSON: read (seconds), cells, stops (seconds from the
signal to the end of the read; null where the read ended first) and the
module's build_info().
"""

import json
import os
import signal
import sys
import threading
import time

import casgrid

# A process started in the background may have inherited SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
path, cores = sys.argv[1], int(sys.argv[2])
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:cores])
saved = os.dup(1)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
n = len(casgrid.read_mesh_data(path)["cell_types"])
times = []
for _ in range(2):
    t = time.perf_counter()
    casgrid.read_mesh_data(path)
    times.append(time.perf_counter() - t)
read = min(times)
stops = []
for fraction in (0.1, 0.3, 0.5, 0.7):
    sent = []

    def interrupt():
        time.sleep(fraction * read)
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    sender = threading.Thread(target=interrupt)
    sender.start()
    try:
        casgrid.read_mesh_data(path)
        try:
            sender.join()  # the read ended first: the signal lands here
        except KeyboardInterrupt:
            pass
        stops.append(None)
    except KeyboardInterrupt:
        stops.append(time.perf_counter() - sent[0])
        sender.join()
os.dup2(saved, 1)
print(json.dumps({"read": read, "cells": n, "stops": stops, "info": casgrid.build_info()}))
