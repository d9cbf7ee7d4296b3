"""The progress of the reads that are silent unless asked (``progress=True``):
a tqdm bar where tqdm is installed, the read's progress lines on
sys.stdout otherwise. read_mesh_data and read_pyvista_mesh always write
their lines and take no such argument."""

from __future__ import annotations

from contextlib import contextmanager
from typing import Any, Iterator

# The progress lines that a read of the mesh writes (opening, the reading
# steps, parsing, cleaning, populating, getting): a bar's length.
MESH_STEPS = 14


@contextmanager
def reported(progress: Any, description: str) -> Iterator[Any]:
    """What the extension's `progress` takes for a read whose caller gave
    `progress`: False (nothing), True (the lines on sys.stdout), or a
    callable that moves a tqdm bar by each line, closed when the read ends.
    A callable given as `progress` is handed each line itself (the PyVista
    reader's progress events)."""
    if progress is None or progress is False or (callable(progress) and progress is not True):
        yield progress
        return
    if progress is not True:
        raise TypeError(f"progress must be True or False, not {type(progress).__name__}.")
    try:
        from tqdm.auto import tqdm
    except ImportError:
        yield True
        return
    with tqdm(total=MESH_STEPS + 1, desc=description, unit="step", leave=False) as bar:
        def on_line(line: str) -> None:
            bar.set_postfix_str(line[:48], refresh=False)
            bar.update(1)

        yield on_line
