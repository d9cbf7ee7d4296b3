"""The example scripts of examples/ run as a user runs them: in a fresh
Python process, from a folder of the test's choosing."""

import subprocess
import sys

from tests.support import ROOT

EXAMPLES = ROOT / "examples"


def run_example(script, *args, cwd, check=True):
    """Runs examples/<script> with `args` in `cwd`; with `check`, it must succeed."""
    done = subprocess.run([sys.executable, str(EXAMPLES / script), *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=120)
    if check:
        assert done.returncode == 0, done.stderr
    return done
