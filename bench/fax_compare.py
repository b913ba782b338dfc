#!/usr/bin/python3
"""A text PDF to fine fax pages in a DCX file: quire against ghostscript +
quire and GraphicsMagick, in one run.

Makes a 20-page A4 PDF of text (ghostscript's pdfwrite, fonts embedded) and
times three ways to a DCX file of its pages at 204 x 196 dpi:

  quire write --fax fine   poppler renders each page for the fax line
  gs tiffg4 + quire write  gs -sDEVICE=tiffg4 -r204x196, then quire write
                           (ghostscript's fax devices widen A4 to 1728 pixels)
  gm convert               gm convert -density 204x196 doc.pdf -monochrome
                           (gm renders through ghostscript; its pages stay
                           1687 pixels across)

Each command runs under /usr/bin/time -v; repetitions are interleaved, so
that other work on the machine falls on all alike. The table gives the
median wall time, the peak resident memory (of the command and its
children, the largest of the two commands for gs + quire) and the DCX
file's size.

    /usr/bin/python3 bench/fax_compare.py [--quire build/bench/tools/quire] [--repeat 5]
"""

import argparse
import random
import re
import statistics
import subprocess
import tempfile
from pathlib import Path

from measure import measure_ways

PAGES = 20
WORDS = ("fax quire page line text the of and to in is that for it as with was on be by this "
         "document transmission resolution standard fine superfine bilevel render").split()


def postscript(seed_pages):
    rng = random.Random(seed_pages)
    out = ["%!PS", "<< /PageSize [595.28 841.89] >> setpagedevice"]
    for page in range(seed_pages):
        out += ["/Times-Bold findfont 18 scalefont setfont",
                f"56 790 moveto (Page {page + 1} of {seed_pages}) show",
                "/Times-Roman findfont 11 scalefont setfont"]
        for line in range(52):
            words = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(8, 14)))
            out.append(f"56 {760 - 14 * line} moveto ({words}) show")
        out.append("showpage")
    return "\n".join(out) + "\n"


def make_document(folder):
    (folder / "doc.ps").write_text(postscript(PAGES))
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                    "-dEmbedAllFonts=true", "-sOutputFile=doc.pdf", "doc.ps"], cwd=folder,
                   check=True)


def ways(quire):
    return {
        "quire write --fax fine": [[quire, "write", "--fax", "fine", "quire.dcx", "doc.pdf"]],
        "gs -sDEVICE=tiffg4 -r204x196 + quire write": [
            ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4", "-r204x196",
             "-sOutputFile=gs.tif", "doc.pdf"],
            [quire, "write", "gs.dcx", "gs.tif"]],
        "gm convert -density 204x196 -monochrome": [
            ["gm", "convert", "-density", "204x196", "doc.pdf", "-monochrome", "gm.dcx"]],
    }


OUTPUTS = {"quire write --fax fine": "quire.dcx",
           "gs -sDEVICE=tiffg4 -r204x196 + quire write": "gs.dcx",
           "gm convert -density 204x196 -monochrome": "gm.dcx"}


def page_sizes(quire, folder, dcx):
    info = subprocess.run([quire, "info", dcx], cwd=folder, capture_output=True, text=True,
                          check=True).stdout
    return sorted(set(re.findall(r"width=(\d+) height=(\d+)", info)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quire", default="build/bench/tools/quire")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    quire = str(Path(args.quire).resolve())
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        make_document(folder)
        times, memory = measure_ways(ways(quire), folder, args.repeat)
        pdf_bytes = (folder / "doc.pdf").stat().st_size
        print(f"a {PAGES}-page A4 text PDF ({pdf_bytes / 1000:.0f} kB) to pages at 204 x 196 dpi;"
              f" median of {args.repeat} runs\n")
        print("| way to a DCX file | time (s) | peak memory (MB) | DCX size (kB) | pages |")
        print("|---|---:|---:|---:|---|")
        for way in times:
            size = (folder / OUTPUTS[way]).stat().st_size
            sizes = ", ".join(f"{w} x {h}" for w, h in page_sizes(quire, folder, OUTPUTS[way]))
            print(f"| `{way}` | {statistics.median(times[way]):.3f} | "
                  f"{memory[way] / 1024:.1f} | {size / 1000:.1f} | {sizes} |")


if __name__ == "__main__":
    main()
