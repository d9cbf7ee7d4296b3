"""What the commands share: the one-line failure and quiet reads."""

from __future__ import annotations

import contextlib
import io
from typing import Any


class Failure(Exception):
    """An error to report as one line."""


def quiet(call: Any, *args: Any, **kwargs: Any) -> Any:
    # The reads' progress lines are not the command's output.
    with contextlib.redirect_stdout(io.StringIO()):
        return call(*args, **kwargs)
