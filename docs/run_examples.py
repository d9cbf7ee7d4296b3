"""The examples of the pages run when the site is built: every ``python``
code block of a page of the guide (and of the README), in order, in one
namespace per page, in a folder of the build's own, on casgrid's sample
data (casgrid.examples: from the folder CASGRID_DATA names, or downloaded).
A block that raises fails the build, naming the page, the block's line and
the error. What the blocks print (and the bars and warnings they show) is
not shown.

PyVista's reader of ``.h5`` must be casgrid's before any block runs: a page
that calls ``pv.read`` reads with casgrid, never with another reader.
"""

from __future__ import annotations

import contextlib
import io
import os
import pathlib
import re
import tempfile
import traceback

from docutils import nodes
from sphinx.util import logging

ROOT = pathlib.Path(__file__).resolve().parent.parent
LOG = logging.getLogger(__name__)
_FENCE = re.compile(r"^```python\n(.*?)^```", re.S | re.M)


def _check_reader() -> None:
    import pyvista as pv

    import casgrid

    found = [r for r in pv.registered_readers() if r.extension == ".h5"]
    if not (len(found) == 1 and found[0].handler is casgrid.CaseReader and found[0].override):
        raise RuntimeError(f"PyVista's reader of .h5 is not casgrid's: {found}")


def run_blocks(name: str, blocks: list[tuple[int, str]]) -> list[str]:
    """Runs the blocks of one page in order; the failures, one text each."""
    failures = []
    namespace: dict = {"__name__": "__main__"}
    with tempfile.TemporaryDirectory(prefix="casgrid-docs-") as folder:
        here = os.getcwd()
        os.chdir(folder)
        try:
            for line, source in blocks:
                try:
                    code = compile(source, f"{name}, the block at line {line}", "exec")
                    shown = io.StringIO()
                    with contextlib.redirect_stdout(shown), contextlib.redirect_stderr(shown):
                        exec(code, namespace)
                except Exception:
                    failures.append(f"{name}, the block at line {line}, failed:\n{traceback.format_exc(limit=-3)}")
                    break   # the blocks after it may need what it made
        finally:
            os.chdir(here)
    return failures


def _page_blocks(app, doctree) -> None:
    docname = app.env.docname
    if not (docname.startswith("guide/") or docname == "index"):
        return
    blocks = [(node.line or 0, node.astext()) for node in doctree.findall(nodes.literal_block)
              if node.get("language") == "python" and not node.astext().lstrip().startswith(">>>")]
    if not blocks:
        return
    _check_reader()
    for failure in run_blocks(docname, blocks):
        LOG.warning(failure, location=docname)


def _readme_blocks(app) -> None:
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    blocks = [(text[:m.start()].count("\n") + 2, m.group(1)) for m in _FENCE.finditer(text)]
    _check_reader()
    for failure in run_blocks("README.md", blocks):
        LOG.warning(failure)


def setup(app):
    app.connect("builder-inited", _readme_blocks)
    app.connect("doctree-read", _page_blocks)
    return {"parallel_read_safe": False, "parallel_write_safe": True}
