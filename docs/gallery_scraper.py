"""The gallery's pictures: each example that runs writes its PNG where
example_argv tells it to (a folder of the docs' build), and PNGScraper hands
sphinx-gallery the PNG files that appeared there (the scraper of files on
disk that sphinx-gallery's documentation describes)."""

import pathlib
import shutil

from sphinx_gallery.scrapers import figure_rst

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "build" / "docs-examples"
SAMPLE = str(ROOT / "examples" / "sample.cas.h5")


def example_argv(sphinx_gallery_conf, script_vars):
    name = pathlib.Path(script_vars["src_file"]).stem
    OUT.mkdir(parents=True, exist_ok=True)
    outputs = {
        "plot_zones": [SAMPLE, str(OUT / "plot_zones.png")],
        "boundary_zones": [SAMPLE, str(OUT / "boundary_zones.png"), "boundary"],
        "save_vtu": [SAMPLE, str(OUT / "sample.vtu")],
    }
    return outputs.get(name, [SAMPLE])


class PNGScraper:
    def __init__(self):
        self.seen = set()

    def __repr__(self):
        return "PNGScraper"

    def __call__(self, block, block_vars, gallery_conf):
        pngs = sorted(p for p in OUT.glob("*.png") if p not in self.seen) if OUT.exists() else []
        names = []
        image_names = block_vars["image_path_iterator"]
        for png, target in zip(pngs, image_names):
            shutil.copyfile(png, target)
            self.seen.add(png)
            names.append(target)
        return figure_rst(names, gallery_conf["src_dir"])
