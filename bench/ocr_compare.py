#!/usr/bin/python3
"""Searchable PDFs of fax pages: quire extract --ocr against quire extract
followed by ocrmypdf, on the same 20 pages in one run.

Makes 20 pages of known English text (Times 11 pt, 30 lines; ghostscript
renders them as faxes do): 7 clean fine pages (204 x 196 dpi), 7 fine pages
with line noise and 6 standard pages (204 x 98 dpi), stores them in one DCX
file with quire write and append, and makes one searchable PDF of them

  quire          quire extract pages.dcx --ocr -o quire.pdf [-j N]
  ocrmypdf       quire extract pages.dcx -o plain.pdf, then
                 ocrmypdf [-j N] plain.pdf ocrmypdf.pdf

each with every processor and with one job, repetitions interleaved. The
table gives the median wall time, the PDF's size and the share of each kind
of page's words that pdftotext finds in the PDF (counted with repeats).

    /usr/bin/python3 bench/ocr_compare.py [--quire build/bench/tools/quire] [--repeat 3]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "tools"))
import fax_text  # noqa: E402

KINDS = [("clean fine", 7), ("noisy fine", 7), ("standard", 6)]
LINES, SIZE = 30, 11


def make_pages(quire, folder):
    """Returns each page's kind and true lines, in page order."""
    truth = []
    for kind, count in KINDS:
        names = []
        for _ in range(count):
            n = len(truth)
            name = f"p{n:02d}.pbm"
            dpi = fax_text.STANDARD if kind == "standard" else fax_text.FINE
            lines, _ = fax_text.make_page(folder / name, 1000 + n, dpi, LINES, SIZE)
            if kind == "noisy fine":
                fax_text.add_line_noise(folder / name, folder / name, n)
            names.append(name)
            truth.append((kind, lines))
        dpi = "204x98" if kind == "standard" else "204x196"
        verb = "write" if kind == KINDS[0][0] else "append"
        subprocess.run([quire, verb, "pages.dcx", *names, "--dpi", dpi], cwd=folder, check=True)
    return truth


def ways(quire, jobs):
    return {
        f"quire extract --ocr -j {jobs}": (
            [[quire, "extract", "pages.dcx", "--ocr", "-j", str(jobs), "-o", f"quire{jobs}.pdf"]],
            f"quire{jobs}.pdf"),
        f"quire extract + ocrmypdf -j {jobs}": (
            [[quire, "extract", "pages.dcx", "-o", "plain.pdf"],
             ["ocrmypdf", "-q", "-j", str(jobs), "plain.pdf", f"ocrmypdf{jobs}.pdf"]],
            f"ocrmypdf{jobs}.pdf"),
    }


def timed(commands, folder):
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def recalls(pdf, truth):
    by_kind = {}
    for n, (kind, lines) in enumerate(truth, 1):
        text = subprocess.run(["pdftotext", "-f", str(n), "-l", str(n), str(pdf), "-"],
                              check=True, capture_output=True, text=True).stdout
        by_kind.setdefault(kind, []).append(fax_text.recall(lines, text))
    return {kind: statistics.mean(values) for kind, values in by_kind.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quire", default="build/bench/tools/quire")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    for program, package in (("ocrmypdf", "ocrmypdf"), ("gs", "ghostscript"),
                             ("pdftotext", "poppler-utils")):
        if shutil.which(program) is None:
            sys.exit(f"{program} is missing: apt-get install -y {package}")
    quire = str(Path(args.quire).resolve())
    processors = os.cpu_count() or 1
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        truth = make_pages(quire, folder)
        chosen = {**ways(quire, processors), **ways(quire, 1)}
        times = {way: [] for way in chosen}
        for _ in range(args.repeat):
            for way, (commands, _) in chosen.items():
                times[way].append(timed(commands, folder))
        dcx_kb = (folder / "pages.dcx").stat().st_size / 1000
        plain_kb = (folder / "plain.pdf").stat().st_size / 1000
        print(f"{len(truth)} fax pages of {LINES} lines; the DCX file {dcx_kb:.1f} kB, the PDF "
              f"of their images alone {plain_kb:.1f} kB; median of {args.repeat} runs; "
              f"{processors} processors\n")
        kinds = [kind for kind, _ in KINDS]
        print("| way to a searchable PDF | time (s) | PDF size (kB) | " +
              " | ".join(f"words recalled, {kind}" for kind in kinds) + " |")
        print("|---|---:|---:|" + "---:|" * len(kinds))
        for way, (_, output) in chosen.items():
            found = recalls(folder / output, truth)
            print(f"| `{way}` | {statistics.median(times[way]):.2f} | "
                  f"{(folder / output).stat().st_size / 1000:.1f} | " +
                  " | ".join(f"{100 * found[kind]:.1f}%" for kind in kinds) + " |")


if __name__ == "__main__":
    main()
