"""How many threads of the processes given (their pids as arguments) run
or wait for a CPU (state R), every 2 ms until this program's stdin closes:
all of them, and those of casgrid's pool ("casgrid-pool"). Prints the
samples as one JSON line, [[all, pool], ...]. A process of its own, so
that reading /proc takes no interpreter lock from the one measured."""

import json
import os
import sys
import threading
import time


def sample(pids, stop, samples):
    while not stop.is_set():
        running = pool = 0
        for pid in pids:
            try:
                tasks = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            for task in tasks:
                try:
                    with open(f"/proc/{pid}/task/{task}/stat") as f:
                        stat = f.read()
                except OSError:
                    continue
                close = stat.rindex(")")
                if stat[close + 2] == "R":
                    running += 1
                    pool += stat[stat.index("(") + 1:close] == "casgrid-pool"
        samples.append((running, pool))
        time.sleep(0.002)


if __name__ == "__main__":
    stop, samples = threading.Event(), []
    sampler = threading.Thread(target=sample, args=([int(p) for p in sys.argv[1:]], stop, samples))
    sampler.start()
    sys.stdin.read()
    stop.set()
    sampler.join()
    print(json.dumps(samples))
