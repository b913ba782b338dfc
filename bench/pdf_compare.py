#!/usr/bin/python3
"""Fax pages from DCX to PDF: quire against GraphicsMagick and img2pdf, in one
run.

Makes 100 fax pages (1728 x 2200 at 204 x 196 dpi, lines of word-like bars,
different on every page), stores them in one DCX file with quire write, and
times three ways to one PDF of them:

  quire          quire extract pages.dcx -o quire.pdf
  gm             gm convert pages.dcx -compress Group4 gm.pdf
  quire+img2pdf  quire extract pages.dcx -o pages.tif, then img2pdf pages.tif

Repetitions are interleaved, so that other work on the machine falls on all
alike. The table gives the median wall time, the peak resident memory (the
larger of the two programs for quire+img2pdf) and the PDF's size.

    /usr/bin/python3 bench/pdf_compare.py [--quire build/bench/tools/quire] [--repeat 5]
"""

import argparse
import random
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image, ImageDraw

from measure import measure_ways

PAGES = 100
WIDTH, HEIGHT = 1728, 2200


def fax_page(seed):
    rng = random.Random(seed)
    image = Image.new("1", (WIDTH, HEIGHT), 1)
    draw = ImageDraw.Draw(image)
    draw.rectangle([40, 20, 1200, 48], fill=0)  # the sender's line
    y = 120
    while y < HEIGHT - 160:
        if rng.random() < 0.12:  # a paragraph break
            y += 44
            continue
        x, end = 120, WIDTH - 120 - rng.randrange(0, 500)
        while x < end:
            width = rng.randrange(30, 140)
            draw.rectangle([x, y, min(x + width, end), y + 18], fill=0)
            x += width + 22
        y += 44
    return image


def make_dcx(quire, folder):
    """In a process of its own, so that no child measured later starts as a
    copy of a Python process holding 100 pages."""
    subprocess.run([sys.executable, __file__, "--make", str(folder), "--quire", quire],
                   check=True)


def make_pages(quire, folder):
    pages = [fax_page(n) for n in range(PAGES)]
    pages[0].save(folder / "fax.tif", compression="group4", dpi=(204, 196), save_all=True,
                  append_images=pages[1:])
    subprocess.run([quire, "write", "pages.dcx", "fax.tif"], cwd=folder, check=True)


def ways(quire):
    return {
        "quire extract": [[quire, "extract", "pages.dcx", "-o", "quire.pdf"]],
        "gm convert -compress Group4": [["gm", "convert", "pages.dcx", "-compress", "Group4",
                                         "gm.pdf"]],
        "quire extract -o x.tif + img2pdf": [[quire, "extract", "pages.dcx", "-o", "x.tif"],
                                             ["img2pdf", "x.tif", "-o", "img2pdf.pdf"]],
    }


OUTPUTS = {"quire extract": "quire.pdf", "gm convert -compress Group4": "gm.pdf",
           "quire extract -o x.tif + img2pdf": "img2pdf.pdf"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quire", default="build/bench/tools/quire")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--make", help=argparse.SUPPRESS)
    args = parser.parse_args()
    quire = str(Path(args.quire).resolve())
    if args.make:
        make_pages(quire, Path(args.make))
        return
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        make_dcx(quire, folder)
        times, memory = measure_ways(ways(quire), folder, args.repeat)
        dcx_bytes = (folder / "pages.dcx").stat().st_size
        print(f"{PAGES} fax pages, {WIDTH} x {HEIGHT} at 204 x 196 dpi; the DCX file "
              f"{dcx_bytes / 1e6:.2f} MB; median of {args.repeat} runs\n")
        print("| way to one PDF | time (s) | peak memory (MB) | PDF size (kB) |")
        print("|---|---:|---:|---:|")
        for way in times:
            size = (folder / OUTPUTS[way]).stat().st_size
            print(f"| `{way}` | {statistics.median(times[way]):.3f} | "
                  f"{memory[way] / 1024:.1f} | {size / 1000:.1f} |")


if __name__ == "__main__":
    main()
