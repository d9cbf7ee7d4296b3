"""The documentation site: Sphinx builds it with warnings as errors and
nitpicky references (the pages' examples and the whole gallery run, on the
sample mesh and the mixing elbow of casgrid.examples), every link and image
of the built pages points at a file that is there, and Debian's headless
Chromium opens the front page, a guide page and a gallery page (its DOM
dump and a screenshot)."""

from __future__ import annotations

import html.parser
import os
import shutil
import subprocess
import sys
import urllib.parse

import pytest

from tests.support import ROOT

pytestmark = pytest.mark.skipif(bool(os.environ.get("CASGRID_SANITIZED")),
                                reason="the docs are built with the installed module, not the sanitized one")


class _Refs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.refs: list[tuple[str, str]] = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for key in ("href", "src"):
            if a.get(key) and tag in ("a", "img", "link", "script"):
                self.refs.append((tag, a[key]))


def _broken(html_dir, page):
    """The internal links and images of one page that point at no file."""
    parser = _Refs()
    parser.feed(page.read_text(encoding="utf-8"))
    broken = []
    for tag, ref in parser.refs:
        url = urllib.parse.urlparse(ref)
        if url.scheme or url.netloc or not url.path:
            continue
        target = (page.parent / urllib.parse.unquote(url.path)).resolve()
        if not target.is_file() and not (target / "index.html").is_file():
            broken.append(f"{page.relative_to(html_dir)}: <{tag}> {ref}")
    return broken


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    if not os.environ.get("CASGRID_DATA"):
        pytest.skip("the pages' examples read the mixing elbow: CASGRID_DATA names no folder of it")
    out = tmp_path_factory.mktemp("docs") / "html"
    run = subprocess.run([sys.executable, "-m", "sphinx", "-q", "-W", "--keep-going", "-n", "-b", "html",
                          "-d", str(out.parent / "doctrees"), str(ROOT / "docs"), str(out)],
                         capture_output=True, text=True, cwd=ROOT)
    assert run.returncode == 0, run.stdout + run.stderr
    return out


def test_site_builds_with_api_gallery_and_cli(site):
    for page in ("index.html", "api/index.html", "generated/api/casgrid.read_mesh_data.html",
                 "generated/api/casgrid.pvreader.CaseReader.html", "guide/cli-reference.html",
                 "generated/gallery/plot_zones.html", "guide/performance.html", "changelog.html"):
        assert (site / page).is_file(), page
    # the gallery ran every example and shows its picture
    for script in sorted((ROOT / "examples").glob("*.py")):
        if script.stem == "make_sample":
            continue
        page = (site / f"generated/gallery/{script.stem}.html").read_text(encoding="utf-8")
        picture = f"sphx_glr_{script.stem}_001.png"
        assert picture in page, script.name
        assert (site / "_images" / picture).stat().st_size > 5000, script.name
    api = (site / "generated/api/casgrid.read_mesh_data.html").read_text(encoding="utf-8")
    assert "Parameters" in api and "Returns" in api


def test_the_pages_faults_stay_mended(site):
    # the command line's options copy as typed: no en dash for "--"
    cli = (site / "guide/cli-reference.html").read_text(encoding="utf-8")
    assert "--series" in cli and "\u2013series" not in cli
    # the search shows no escaped characters
    assert "&#x27;" not in (site / "searchindex.js").read_text(encoding="utf-8")
    # a guide page's section navigation lists the guide's other pages
    page = (site / "guide/meshes.html").read_text(encoding="utf-8")
    nav = page[page.index("bd-docs-nav"):]
    nav = nav[:nav.index("</nav>")]
    for sibling in ("getting-started.html", "solution.html", "series.html"):
        assert sibling in nav, sibling
    # long names wrap in the titles
    assert "overflow-wrap: anywhere" in (site / "_static/casgrid.css").read_text(encoding="utf-8")


def test_every_internal_link_and_image_is_there(site):
    broken = [b for page in site.rglob("*.html") if "_static" not in page.parts
              for b in _broken(site, page)]
    assert not broken, "\n".join(broken[:40])


@pytest.mark.parametrize("page", ["index.html", "guide/meshes.html", "generated/gallery/plot_zones.html"])
def test_chromium_opens_the_page(site, page, tmp_path):
    chromium = shutil.which("chromium")
    if chromium is None:
        pytest.skip("Debian's chromium is not installed (scripts/setup.sh installs it where apt-get can)")
    url = (site / page).as_uri()
    flags = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             f"--user-data-dir={tmp_path / 'profile'}"]
    dom = subprocess.run(flags + ["--dump-dom", url], capture_output=True, text=True, timeout=120)
    assert dom.returncode == 0, dom.stderr
    assert "casgrid" in dom.stdout and "</html>" in dom.stdout
    if "gallery" in page:
        assert "sphx_glr_plot_zones_001.png" in dom.stdout
    shot = tmp_path / "page.png"
    run = subprocess.run(flags + [f"--screenshot={shot}", "--window-size=1280,900", url],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert shot.stat().st_size > 5000   # a page drawn, not a blank one


def test_the_stub_says_what_the_docstrings_say():
    """The type stub's text of each function (what editors show) is the
    summary of the function's own docstring, the one source of its text."""
    import ast
    import inspect
    import re

    import casgrid

    tree = ast.parse((ROOT / "src/casgrid/__init__.pyi").read_text(encoding="utf-8"))
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and ast.get_docstring(node):
            doc = inspect.getdoc(getattr(casgrid, node.name)) or ""
            paragraphs = [p for p in doc.split("\n\n") if p.strip() != "--"
                          and not re.match(r"^_?\w+\(.*\)( -> .*)?$", p.split("\n")[0])]
            first = " ".join(paragraphs[0].split())
            stub = " ".join(ast.get_docstring(node).split()).rstrip(".")
            assert first.startswith(stub), (node.name, stub, first)
