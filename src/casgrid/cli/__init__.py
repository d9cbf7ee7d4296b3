"""casgrid's command line: ``casgrid info PATH``, ``casgrid convert PATH OUT``,
``casgrid report PATH --zones ... --report ...`` and ``casgrid residuals PATH``.

One module per command (:mod:`casgrid.cli.info`, :mod:`casgrid.cli.convert`,
:mod:`casgrid.cli.report`, :mod:`casgrid.cli.residuals`),
each with the arguments it adds to the parser and what it does; this module
holds the parser and :func:`main`.

Exit status 0 on success; otherwise one line on stderr ("casgrid: ...") and
status 1 (2 for a wrong command line, as argparse gives it; 130 for Ctrl-C
and 143 for SIGTERM, each with one line and what was being written removed).
A reader that closes the pipe early (``casgrid report ... | head -1``) ends
the command quietly with status 141, as a tool killed by SIGPIPE ends: the
output was not all taken, which 0 would deny, and a shell's pipefail sees
what it sees of any other tool. SIGPIPE itself keeps Python's handling, so
that a socket closed under a read (a Dask worker's) stays an error.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import Sequence

from .. import outputs as _outputs
from . import convert, info, report, residuals
from ._common import Failure as _Failure

# The commands, each a module with add_parser(commands) and run(args, out).
COMMANDS = {"info": info, "convert": convert, "report": report, "residuals": residuals}


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="casgrid", description="Fluent CFF files (.cas.h5, .msh.h5, .dat.h5): "
                                     "what they hold, and their conversion to VTK's files.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for command in COMMANDS.values():
        command.add_parser(commands)
    return parser


# The status of a tool whose output pipe was closed: killed by SIGPIPE (13).
BROKEN_PIPE = 128 + 13


def _closed_pipe() -> int:
    # What is still buffered for the closed pipe goes nowhere, or Python's
    # flush at exit would fail again and say so.
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, sys.stdout.fileno())
    except (OSError, ValueError):
        pass
    finally:
        os.close(null)
    return BROKEN_PIPE


def main(argv: Sequence[str] | None = None) -> int:
    args = _parser().parse_args(argv)  # argparse drops its own text for a closed pipe
    try:
        COMMANDS[args.command].run(args, sys.stdout)
        sys.stdout.flush()
    except BrokenPipeError:
        return _closed_pipe()
    except KeyboardInterrupt:
        print("casgrid: interrupted", file=sys.stderr)
        return 130
    except _outputs.Terminated:
        print("casgrid: terminated", file=sys.stderr)
        return 143
    except (_Failure, RuntimeError, ValueError, KeyError, IndexError, OSError) as error:
        message = str(error.args[0]) if isinstance(error, KeyError) and error.args else str(error)
        if error.__cause__ is not None and str(error.__cause__) not in message:
            message += f" ({error.__cause__})"
        print(f"casgrid: {' '.join(message.split())}", file=sys.stderr)
        _outputs.mute_exit_diagnostics()
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
