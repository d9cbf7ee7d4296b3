"""The growth of this process's peak resident memory from a moment on, for
the child programs beside this file.

Linux keeps the high-water mark (VmHWM) of each process's own memory, made
anew when the process was exec'ed, and /proc/self/clear_refs resets it to
the current resident size: the growth is the mark at the end less the size
at the reset. Where the reset is not allowed, the mark kept since the exec
is read all the same (still this process's own peak, its imports included:
the growth is exact when the work measured is what peaks, as a read of a
large mesh does). ru_maxrss, the last resort where /proc is missing, is
not this process's own: after fork and exec it keeps the peak of the
parent's copy too, so there the growth is only a lower bound.
"""

import gc
import resource


def _status(key):
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def start():
    """The resident bytes now, and how the peak is read: a mark for grown()."""
    gc.collect()
    rss = _status("VmRSS")
    if rss is None:
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024, "ru_maxrss"
    try:
        # reset the high-water mark to the current resident size
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return _status("VmRSS"), "VmHWM"
    except OSError:
        return rss, "VmHWM since exec"


def grown(mark):
    """Bytes the peak has grown by since start() gave `mark`."""
    before, how = mark
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 if how == "ru_maxrss" \
        else _status("VmHWM")
    return peak - before
