"""The gallery's pictures: each example runs with the arguments
example_argv gives it (the sample mesh shipped in examples/, or the mixing
elbow and its series of casgrid.examples) and writes its PNG where they tell
it to (a folder of the docs' build), and PNGScraper hands sphinx-gallery the
PNG files that appeared there (the scraper of files on disk that
sphinx-gallery's documentation describes)."""

import pathlib
import shutil

from sphinx_gallery.scrapers import figure_rst

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "build" / "docs-examples"
SAMPLE = str(ROOT / "examples" / "sample.cas.h5")


def example_argv(sphinx_gallery_conf, script_vars):
    import casgrid.examples

    name = pathlib.Path(script_vars["src_file"]).stem
    OUT.mkdir(parents=True, exist_ok=True)
    for stale in OUT.glob(f"{name}*.png"):   # a picture of an earlier build is not this run's
        stale.unlink()
    case, data = casgrid.examples.mixing_elbow()
    series = casgrid.examples.mixing_elbow_series()
    outputs = {
        "plot_zones": [SAMPLE, str(OUT / "plot_zones.png")],
        "boundary_zones": [case, str(OUT / "boundary_zones.png"), "boundary"],
        "demo": [SAMPLE, str(OUT / "demo.png")],
        "save_vtu": [SAMPLE, str(OUT / "sample.vtu"), str(OUT / "save_vtu.png")],
        "extract_zone": [SAMPLE, "fluid-b", str(OUT / "extract_zone.png")],
        "plot_solution": [case, "SV_T", str(OUT / "plot_solution.png")],
        "plot_node_values": [case, "SV_T", str(OUT / "plot_node_values.png")],
        "plot_step": [series.data[2], "velocity", str(OUT / "plot_step.png")],
        "plot_series": [series.case, "SV_T", str(OUT / "plot_series.png")],
        "plot_plane_report": [case, "0,0.1,0", "0,1,0", "SV_T", str(OUT / "plot_plane_report.png")],
        "time_average": [series.case, *series.data, "--workers", "2", "--out", str(OUT / "mean.vtu"),
                         "--png", str(OUT / "time_average.png")],
    }
    return outputs.get(name, [SAMPLE])


class PNGScraper:
    def __init__(self):
        self.seen = set()

    def __repr__(self):
        return "PNGScraper"

    def __call__(self, block, block_vars, gallery_conf):
        # the pictures the example being run wrote (each named after it)
        name = pathlib.Path(block_vars["src_file"]).stem
        pngs = sorted(p for p in OUT.glob(f"{name}*.png") if p not in self.seen) if OUT.exists() else []
        names = []
        image_names = block_vars["image_path_iterator"]
        for png, target in zip(pngs, image_names):
            shutil.copyfile(png, target)
            self.seen.add(png)
            names.append(target)
        return figure_rst(names, gallery_conf["src_dir"])
