"""``python -m casgrid``: the command line of :mod:`casgrid.cli`."""

import sys

from .cli import main

sys.exit(main())
