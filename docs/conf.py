# Sphinx configuration of casgrid's documentation (make docs): the user guide
# (Markdown, through MyST), the API reference generated from the docstrings
# (autosummary, numpydoc), the command line from its own parser
# (sphinx-argparse) and the gallery of examples/ (sphinx-gallery), run off
# screen. It builds offline: no intersphinx, no remote images.
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# No screen: VTK renders through EGL, as the examples do on their own.
os.environ.setdefault("VTK_DEFAULT_OPENGL_WINDOW", "vtkEGLRenderWindow")
os.environ.setdefault("PYVISTA_OFF_SCREEN", "true")
sys.path.insert(0, str(ROOT / "docs"))
# The examples run on casgrid's sample data: from the folder CASGRID_DATA
# names (the real files beside the project, where they are), or downloaded.
_SAMPLES = ROOT.parent / "shared" / "cff-samples"
if _SAMPLES.is_dir():
    os.environ.setdefault("CASGRID_DATA", str(_SAMPLES))

import casgrid  # noqa: E402

project = "casgrid"
author = "casgrid developers"
copyright = "casgrid developers"
release = version = casgrid.__version__

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "numpydoc",
    "myst_parser",
    "sphinxarg.ext",
    "sphinx_gallery.gen_gallery",
    "run_examples",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "generated/gallery/*.ipynb", "*.png"]
autosummary_generate = True
numpydoc_show_class_members = False
# Every name on the API pages has a docstring, its parameters, what it
# returns and an example; the members of the classes are described on
# their classes' pages.
numpydoc_validation_checks = {"EX01", "PR01", "RT01", "GL08"}
numpydoc_validation_exclude = {r"^casgrid\.[a-z_]+\.[A-Z][A-Za-z]+\.", r"^casgrid\.[A-Z][A-Za-z]+\."}
myst_heading_anchors = 3
html_theme = "pydata_sphinx_theme"
html_title = "casgrid"
html_static_path = ["_static"]
# Long names (casgrid.xarray_backend.CasgridAccessor) wrap in the titles and
# the page's contents instead of being cut off.
html_css_files = ["casgrid.css"]
html_theme_options = {"navigation_with_keys": False, "show_toc_level": 2}
suppress_warnings = ["myst.xref_missing", "config.cache"]
# Quotes and ellipses become typographic, dashes stay as written: the
# command line's "--series" must copy as two hyphens.
smartquotes_action = "qe"

from gallery_scraper import PNGScraper, example_argv  # noqa: E402

# Every example runs: on the sample mesh of examples/, or on the mixing
# elbow and its series (casgrid.examples).
sphinx_gallery_conf = {
    "examples_dirs": str(ROOT / "examples"),
    "gallery_dirs": "generated/gallery",
    "filename_pattern": r"\.py$",
    "ignore_pattern": r"make_sample\.py$",
    "image_scrapers": (PNGScraper(),),
    "reset_argv": example_argv,
    "download_all_examples": False,
    "plot_gallery": "True",
    "remove_config_comments": True,
    "abort_on_example_error": True,
}

templates_path = ["_templates"]
# The site builds offline, without intersphinx: the names of other projects
# (the standard library's, NumPy's, PyVista's, xarray's) in signatures and
# docstrings are not links.
nitpick_ignore_regex = [
    ("py:.*", r"(os|pandas|np|numpy|npt|pyvista|pv|xarray|xr|dask|distributed|typing|collections|pathlib|argparse)\..*"),
    ("py:.*", r"(optional|array-like|callable|PathLike|Path|ndarray|DataArray|Dataset|MultiBlock|UnstructuredGrid)"),
]


def setup(app):
    # sphinx-argparse hands the search each command with its description as
    # the name to show, which the search page shows with its characters
    # escaped ("solver&#x27;s"): the command's own name is shown instead.
    from sphinxarg.ext import ArgParseDomain

    class CommandsByName(ArgParseDomain):
        def get_objects(self):
            for name, _shown, kind, docname, anchor, priority in super().get_objects():
                yield name, name, kind, docname, anchor, priority

    app.add_domain(CommandsByName, override=True)
