#!/usr/bin/python3
"""Whole files on standard output: --format for read and extract, each file
checked by its peer, in a pipeline, and nothing sent when a page fails:

  format_stdout   extract --format pdf|tiff|dcx -o - and read ... - --format:
                  qpdf --check and pdfimages, tiffinfo, quire check; the
                  pixels and resolutions of every page
  format_names    --format over a name's extension, the default names it
                  gives, its refusals
  stdout_pipeline cat in.dcx | quire extract - --format pdf -o - | qpdf
  stdout_failure  a page that fails midway: nothing on standard output, one
                  line, exit 1

Usage: cli_stdout.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import io
import re
import subprocess
import sys

from PIL import Image

from cli_support import QUIRE, WORK, check, frames, main, page, pixels, run


def three_pages():
    """A DCX file of three different pages at 204 x 196 dpi, and the pages."""
    sources = [page(50 + n, 240 + 24 * n, 100 + 10 * n) for n in range(3)]
    for n, image in enumerate(sources):
        image.save(WORK / f"s{n}.pbm")
    run("write", "--dpi", "204x196", "three.dcx", "s0.pbm", "s1.pbm", "s2.pbm")
    return sources


def peer(*args):
    """Runs a peer on a file in WORK; returns its standard output."""
    result = subprocess.run(list(map(str, args)), cwd=WORK, capture_output=True, text=True)
    check(result.returncode == 0, f"{args}: exit {result.returncode}\n{result.stderr}")
    return result.stdout


def pdf_checked(name, sources):
    """qpdf finds no fault; pdfimages lists one CCITT image a page, of the
    page's size at its resolution; the pages are the sources."""
    check("No syntax or stream encoding errors" in peer("qpdf", "--check", name),
          f"{name}: qpdf --check")
    rows = [line.split() for line in peer("pdfimages", "-list", name).splitlines()[2:]]
    got = [(int(r[3]), int(r[4]), r[8], r[12], r[13]) for r in rows]
    want = [(s.width, s.height, "ccitt", "204", "196") for s in sources]
    check(got == want, f"{name}: pdfimages lists {got}, expected {want}")
    peer("pdfimages", "-tiff", name, "img")
    for n, source in enumerate(sources):
        with Image.open(WORK / f"img-{n:03d}.tif") as image:
            check(pixels(image) == pixels(source), f"{name}: page {n} differs")
        (WORK / f"img-{n:03d}.tif").unlink()


def tiff_checked(name, sources):
    info = peer("tiffinfo", name)
    sizes = re.findall(r"Image Width: (\d+) Image Length: (\d+)", info)
    check(sizes == [(str(s.width), str(s.height)) for s in sources], f"{name}: tiffinfo {sizes}")
    check(info.count("CCITT Group 4") == len(sources), f"{name}: not G4 pages:\n{info}")
    got = frames(name)
    check([pixels(image) for image, _ in got] == [pixels(s) for s in sources] and
          all(dpi == (204, 196) for _, dpi in got), f"{name}: pages or resolutions differ")


def dcx_checked(name, sources):
    out, _ = run("check", name)
    count = "1 page" if len(sources) == 1 else f"{len(sources)} pages"
    check(f"{name}: {count}, no problems" in out.decode(), f"{name}: {out}")
    for n, source in enumerate(sources):
        run("read", name, n, "back.pbm")
        with Image.open(WORK / "back.pbm") as image:
            check(pixels(image) == pixels(source), f"{name}: page {n} differs")


CHECKERS = {"pdf": pdf_checked, "tiff": tiff_checked, "dcx": dcx_checked}


def format_stdout():
    sources = three_pages()
    for fmt, checked in CHECKERS.items():
        out, err = run("extract", "three.dcx", "--format", fmt, "-o", "-")
        check(err == "", f"{fmt}: {err}")
        (WORK / f"all.{fmt}").write_bytes(out)
        checked(f"all.{fmt}", sources)
        out, _ = run("extract", "three.dcx", "--pages", "2,0", "--format", fmt, "-o", "-")
        (WORK / f"some.{fmt}").write_bytes(out)
        checked(f"some.{fmt}", [sources[2], sources[0]])
        out, _ = run("read", "three.dcx", 1, "-", "--format", fmt)
        (WORK / f"one.{fmt}").write_bytes(out)
        checked(f"one.{fmt}", [sources[1]])
    # One page in any format; standard input in, standard output out.
    data = (WORK / "three.dcx").read_bytes()
    for fmt, pillow_name in (("png", "PNG"), ("pcx", "PCX"), ("pbm", "PPM")):
        out, _ = run("read", "-", 2, "-", "--format", fmt, stdin=data)
        with Image.open(io.BytesIO(out)) as image:
            check(image.format == pillow_name and pixels(image) == pixels(sources[2]),
                  f"read --format {fmt}: {image.format}")
        out, _ = run("extract", "-", "--pages", "0", "--format", fmt, "-o", "-", stdin=data)
        with Image.open(io.BytesIO(out)) as image:
            check(pixels(image) == pixels(sources[0]), f"extract --format {fmt} -o -")


def format_names():
    sources = three_pages()
    # --format wins over the name's extension.
    run("extract", "three.dcx", "--format", "pdf", "-o", "pages.bin")
    pdf_checked("pages.bin", sources)
    run("read", "three.dcx", 0, "page.png", "--format=tiff")
    tiff_checked("page.png", sources[:1])
    # Without -o, a file a page named for the format.
    run("extract", "three.dcx", "--format", "tiff")
    for n in range(3):
        tiff_checked(f"three-{n:03d}.tiff", [sources[n]])
    run("extract", "three.dcx", "--format", "dcx", "--pages", "1")
    dcx_checked("three-001.dcx", [sources[1]])
    # The refusals: an unknown format, and several pages in a format of one.
    for args, part in [
        (["extract", "three.dcx", "--format", "jpeg", "-o", "-"], "--format needs one of pbm, "
         "png, tiff, pdf, pcx or dcx"),
        (["read", "three.dcx", 0, "-", "--format"], "--format needs one of"),
        (["extract", "three.dcx", "--format", "png", "-o", "-"], "needs a %d to name 3 files"),
    ]:
        out, err = run(*args, expect=2)
        check(out == b"" and part in err, f"{args}: {err}")


def stdout_pipeline():
    sources = three_pages()
    with open(WORK / "three.dcx", "rb") as dcx:
        cat = subprocess.Popen(["cat"], stdin=dcx, stdout=subprocess.PIPE)
        quire = subprocess.Popen([QUIRE, "extract", "-", "--format", "pdf", "-o", "-"],
                                 stdin=cat.stdout, stdout=subprocess.PIPE)
        cat.stdout.close()
        # qpdf seeks in what it checks: the pipe's end goes to a file first.
        checker = subprocess.run(["sh", "-c", "cat > piped.pdf && qpdf --check piped.pdf"],
                                 cwd=WORK, stdin=quire.stdout, capture_output=True, text=True)
        quire.stdout.close()
        check(quire.wait() == 0 and cat.wait() == 0 and checker.returncode == 0,
              f"the pipeline: quire {quire.returncode}, qpdf {checker.stderr}")
    pdf_checked("piped.pdf", sources)


def stdout_failure():
    sources = three_pages()
    data = bytearray((WORK / "three.dcx").read_bytes())
    second = int.from_bytes(data[8:12], "little")
    data[second] = 0  # page 1 no longer a PCX page
    (WORK / "broken.dcx").write_bytes(bytes(data))
    for fmt in CHECKERS:
        for args in (["extract", "broken.dcx", "--format", fmt, "-o", "-"],
                     ["read", "broken.dcx", 1, "-", "--format", fmt]):
            out, err = run(*args, expect=1)
            check(out == b"" and err.count("\n") == 1 and "broken.dcx: page 1: not a PCX page"
                  in err, f"{args}: {len(out)} bytes out, {err}")
    # The pages before and after it are there to take.
    out, _ = run("extract", "broken.dcx", "--pages", "0,2", "--format", "pdf", "-o", "-")
    (WORK / "good.pdf").write_bytes(out)
    pdf_checked("good.pdf", [sources[0], sources[2]])


CASES = {
    "format_stdout": format_stdout,
    "format_names": format_names,
    "stdout_pipeline": stdout_pipeline,
    "stdout_failure": stdout_failure,
}

if __name__ == "__main__":
    sys.exit(main(CASES, peers=(("gm", "graphicsmagick"), ("qpdf", "qpdf"),
                                ("pdfimages", "poppler-utils"), ("tiffinfo", "libtiff-tools"))))
