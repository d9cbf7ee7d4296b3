"""The growth of this process's peak resident memory from a moment on, for
the child programs beside this file.

Linux keeps the high-water mark (VmHWM) of a process, and /proc/self/clear_refs
resets it to the current resident size: the growth is the mark at the end
less the size at the reset. ru_maxrss, where that is not allowed, keeps
the peak since the process began, which after fork and exec includes the
resident size of the parent that started it: there the growth is only a
lower bound.
"""

import gc
import resource


def _status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return None


def start():
    """The resident bytes now, and how the peak is read: a mark for grown()."""
    gc.collect()
    try:
        # reset the high-water mark to the current resident size
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return _status("VmRSS"), "VmHWM"
    except OSError:
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024, "ru_maxrss"


def grown(mark):
    """Bytes the peak has grown by since start() gave `mark`."""
    before, how = mark
    peak = _status("VmHWM") if how == "VmHWM" else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    return peak - before
