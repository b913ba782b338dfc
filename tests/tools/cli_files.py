#!/usr/bin/python3
"""The quire program with the files people have, made by the peers
themselves (GraphicsMagick, ImageMagick, Pillow):

  pcx_inputs   PCX images of one page as inputs of write and append, known
               by their content; damaged and look-alike ones refused
  pcx_outputs  .pcx as the output of one page (read, extract -o p-%d.pcx),
               read back by Pillow, gm and pcxtoppm pixel for pixel (not by
               ImageMagick, whose 6.9 reads every 1-bit PCX inverted)
  alpha_pages  ImageMagick's pages of 8 bits in 4 planes (colour and alpha)
               to colour outputs put on white, and with --threshold bilevel
  gm_pdfs      GraphicsMagick's PDFs, on which qpdf warns: read, pixel for
               pixel, the warnings one line each with -v only

Usage: cli_files.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import subprocess
import sys
import zlib

from PIL import Image

from cli_support import (WORK, Failure, check, dpi_of_pages, info_lines, main, page, run,
                         same_pixels, tool)
from pdf_build import image as image_object, pdf_file, stream


def imagemagick(*args):
    """ImageMagick's convert (not GraphicsMagick's, nor a stand-in)."""
    version = subprocess.run(["convert", "-version"], capture_output=True, text=True).stdout
    if "ImageMagick" not in version:
        raise Failure("ImageMagick is missing: apt-get install -y imagemagick "
                      "(scripts/install-deps.sh installs it)")
    tool("convert", *args)


def one_error_line(args, *parts, expect=1):
    _, err = run(*args, expect=expect)
    check(err.count("\n") == 1 and all(part in err for part in parts),
          f"quire {args}: expected one line with {parts}, got:\n{err}")


def pcx_inputs():
    source = page(21, 301, 157)
    source.save(WORK / "p.pbm")
    source.save(WORK / "pillow.pcx")  # 1 bit, run-length coded, Pillow's 100 dpi
    tool("gm", "convert", "p.pbm", "pcx:gm.pcx")
    imagemagick("p.pbm", "im.pcx")
    grey = Image.new("L", (120, 60))
    grey.putdata([(2 * x + y) % 256 for y in range(60) for x in range(120)])
    grey.save(WORK / "grey.pcx")  # 8 bits with a grey palette after the rows
    grey_thresholded = grey.point(lambda v: 255 if v >= 128 else 0).convert("1")
    # (input, options, its page's resolution in the file)
    table = [
        ("pillow.pcx", [], "100x100"),
        ("gm.pcx", [], "200x200"),  # gm gives none: the default, as for any image
        ("im.pcx", [], "200x200"),  # ImageMagick's 8 bits, black and white only
        ("grey.pcx", ["--threshold", 128], None),
    ]
    for name, options, dpi in table:
        run("write", *options, "out.dcx", name)
        expected = grey_thresholded if name == "grey.pcx" else source
        run("read", "out.dcx", 0, "back.pbm")
        same_pixels("back.pbm", expected, name)
        check(dpi is None or dpi_of_pages("out.dcx") == [dpi], f"{name}: {info_lines('out.dcx')}")
    # Several of them, and a PCX page beside the images and DCX pages they came from.
    run("write", "mixed.dcx", "gm.pcx", "p.pbm", "out.dcx", "pillow.pcx")
    run("append", "mixed.dcx", "im.pcx", "-", stdin=(WORK / "gm.pcx").read_bytes())
    check(len(info_lines("mixed.dcx")) == 7, f"mixed: {info_lines('mixed.dcx')}")
    for n in (0, 1, 3, 4, 5):
        run("read", "mixed.dcx", n, "back.pbm")
        same_pixels("back.pbm", source, f"mixed page {n}")
    # A grey page needs --threshold, as a DCX page does; bad files are refused
    # in one line, and a file that only starts like one is no PCX image.
    one_error_line(["write", "g.dcx", "grey.pcx"], "grey.pcx: a grey page", "--threshold")
    data = (WORK / "gm.pcx").read_bytes()
    (WORK / "cut.pcx").write_bytes(data[:len(data) // 2])
    (WORK / "newline.txt").write_bytes(b"\n" + b"not a picture " * 20)
    header_only = bytearray(data[:128])
    header_only[3] = 3  # 3 bits a plane: no PCX image has them
    (WORK / "odd.pcx").write_bytes(bytes(header_only) + data[128:])
    refusals = [
        (["write", "c.dcx", "cut.pcx"], ["cut.pcx: cut off"]),
        (["write", "c.dcx", "newline.txt"], ["newline.txt: not an image quire reads"]),
        (["write", "c.dcx", "odd.pcx"], ["odd.pcx: not an image quire reads"]),
        (["write", "c.dcx", "gm.pcx:0"], ["gm.pcx: not a DCX file; a page list"]),
        (["append", "mixed.dcx", "p.pbm", "cut.pcx"], ["cut.pcx: cut off"]),
    ]
    before = (WORK / "mixed.dcx").read_bytes()
    for args, parts in refusals:
        one_error_line(args, *parts)
    check(not (WORK / "c.dcx").exists(), "a refused write left a file")
    check((WORK / "mixed.dcx").read_bytes() == before, "a refused append changed the file")


def pcx_outputs():
    sources = [page(30 + n, 200 + 16 * n, 90 + n) for n in range(3)]
    for n, image in enumerate(sources):
        image.save(WORK / f"s{n}.pbm")
    run("write", "--dpi", "204x196", "three.dcx", "s0.pbm", "s1.pbm", "s2.pbm")
    colour = Image.new("RGB", (64, 32), (255, 255, 255))
    colour.paste((0, 0, 0), (0, 0, 20, 32))
    colour.paste((250, 10, 10), (40, 0, 64, 32))
    colour.save(WORK / "colour.png")
    imagemagick("colour.png", "colour.dcx")  # a colour page, 8 bits x 3 planes
    run("read", "three.dcx", 1, "one.pcx")
    run("extract", "three.dcx", "-o", "p-%d.pcx")
    run("extract", "three.dcx", "--pages", "2", "--format", "pcx", "-o", "named.bin")
    expected = {"one.pcx": 1, "p-0.pcx": 0, "p-1.pcx": 1, "p-2.pcx": 2, "named.bin": 2}
    for name, number in expected.items():
        with Image.open(WORK / name) as image:
            check(image.format == "PCX" and image.info.get("dpi") == (204, 196),
                  f"{name}: {image.format} {image.info}")
        same_pixels(name, sources[number], f"{name} by Pillow")
        tool("gm", "convert", name, f"{name}.pbm")
        same_pixels(f"{name}.pbm", sources[number], f"{name} by gm")
        tool("sh", "-c", f"pcxtoppm {name} > {name}.ppm")
        same_pixels(f"{name}.ppm", sources[number], f"{name} by netpbm's pcxtoppm")
    # Back in as an input: the page is the page it was, resolution and all.
    run("write", "again.dcx", "one.pcx")
    check(dpi_of_pages("again.dcx") == ["204x196"], f"again: {info_lines('again.dcx')}")
    # A colour page is bilevel only with --threshold; the file is not made.
    one_error_line(["read", "colour.dcx", 0, "c.pcx"], "a colour page", "a PCX image",
                   "--threshold")
    check(not (WORK / "c.pcx").exists(), "a refused page left a file")
    run("read", "--threshold", 100, "colour.dcx", 0, "c.pcx")
    with Image.open(WORK / "c.pcx") as image:
        # Red (250, 10, 10) is a grey of 82: darker than 100.
        check([image.convert("L").getpixel((x, 5)) for x in (5, 30, 50)] == [0, 255, 0],
              "the colour page thresholded")
    # One page a file: several without a %d is a usage error.
    run("extract", "three.dcx", "-o", "all.pcx", expect=2)


def alpha_pages():
    rgba = Image.new("RGBA", (90, 60), (0, 0, 0, 0))  # see-through black: paper
    rgba.paste((0, 0, 0, 255), (5, 5, 40, 30))
    rgba.paste((200, 40, 40, 128), (50, 5, 85, 55))  # half see-through red
    rgba.paste((255, 255, 255, 255), (10, 40, 30, 55))
    rgba.save(WORK / "rgba.png")
    imagemagick("rgba.png", "-alpha", "on", "alpha.dcx")
    imagemagick("rgba.png", "-alpha", "on", "-compress", "None", "stored.dcx")
    on_white = Image.alpha_composite(Image.new("RGBA", rgba.size, (255, 255, 255, 255)),
                                     rgba).convert("RGB")
    for dcx in ("alpha.dcx", "stored.dcx"):
        check("layout=8x4" in info_lines(dcx)[0], f"{dcx}: {info_lines(dcx)}")
        run("check", dcx)
        run("read", dcx, 0, "colour.png")
        run("read", dcx, 0, "colour.tif")
        for name in ("colour.png", "colour.tif"):
            with Image.open(WORK / name) as image:
                got, want = image.convert("RGB").tobytes(), on_white.tobytes()
                check(image.mode == "RGB" and len(got) == len(want) and
                      max(abs(a - b) for a, b in zip(got, want)) <= 1,
                      f"{dcx} as {name}: not the page put on white")
        bilevel = on_white.convert("L").point(lambda v: 255 if v >= 128 else 0).convert("1")
        run("read", "--threshold", 128, dcx, 0, "t.pbm")
        same_pixels("t.pbm", bilevel, f"{dcx} thresholded")
        run("write", "--threshold", 128, "t.dcx", dcx)
        run("read", "t.dcx", 0, "t.pbm")
        same_pixels("t.pbm", bilevel, f"{dcx} written with --threshold")
        run("extract", "--threshold", 128, dcx, "-o", "t.pdf")
        one_error_line(["read", dcx, 0, "t2.pbm"], f"{dcx}: page 0: a colour page with alpha "
                       "(32 bits per pixel, 4 planes of 8 bits)", "--threshold")
        one_error_line(["write", "t2.dcx", dcx], "a colour page with alpha", "--threshold")


def gm_pdfs():
    sources = [page(40 + n, 420, 300) for n in range(2)]
    for n, image in enumerate(sources):
        image.save(WORK / f"s{n}.pbm")
    tool("gm", "convert", "s0.pbm", "-type", "bilevel", "-compress", "Fax", "one.pdf")
    tool("gm", "convert", "s0.pbm", "s1.pbm", "-type", "bilevel", "-compress", "Fax", "two.pdf")
    checked = subprocess.run(["qpdf", "--check", WORK / "two.pdf"], capture_output=True, text=True)
    check(checked.returncode == 3 and "WARNING" in checked.stderr,
          f"gm's PDF should draw qpdf's warnings: {checked.returncode} {checked.stderr}")
    for pdf, count in (("one.pdf", 1), ("two.pdf", 2)):
        _, err = run("write", "out.dcx", pdf)
        check(err == "", f"{pdf}: warnings without -v: {err}")
        for n in range(count):
            run("read", "out.dcx", n, "back.pbm")
            same_pixels("back.pbm", sources[n], f"{pdf} page {n}")
        _, err = run("-v", "write", "out.dcx", pdf)
        lines = [line for line in err.splitlines() if "qpdf warning" in line]
        check(lines and all(line.startswith(f"quire: {pdf}: page ") for line in lines),
              f"{pdf}: the warnings with -v: {err}")
    # A warning while a page's content or its image's data is decoded still
    # refuses the page: what it shows may be lost.
    draw = b"q 100 0 0 100 0 0 cm /Im Do Q"
    white = bytes(13 * 100)  # 100 x 100, 1 bit
    for name, content, data, image_entries in [
        ("cut_content.pdf", zlib.compress(draw)[:-6], white, b""),
        ("cut_image.pdf", zlib.compress(draw), zlib.compress(white)[:-6], b"/Filter /FlateDecode"),
    ]:
        (WORK / name).write_bytes(pdf_file([
            b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R"
            b" /Resources << /XObject << /Im 5 0 R >> >> >>",
            stream(b"/Filter /FlateDecode", content),
            image_object(100, 100, image_entries, data)]))
        _, err = run("write", "c.dcx", name, expect=1)
        check(err.startswith(f"quire: {name}: page 0: ") and err.count("\n") == 1 and
              ("damaged" in err or "cannot decode" in err), f"{name}: {err}")
    # gm's grey PDFs of the same pages read with --threshold, as any grey image.
    tool("gm", "convert", "s1.pbm", "grey.pdf")
    one_error_line(["write", "g.dcx", "grey.pdf"], "grey.pdf: page 0: the image is not bilevel")
    run("write", "--threshold", 128, "g.dcx", "grey.pdf")
    run("read", "g.dcx", 0, "back.pbm")
    same_pixels("back.pbm", sources[1], "gm's grey PDF thresholded")


CASES = {
    "pcx_inputs": pcx_inputs,
    "pcx_outputs": pcx_outputs,
    "alpha_pages": alpha_pages,
    "gm_pdfs": gm_pdfs,
}

if __name__ == "__main__":
    sys.exit(main(CASES, peers=(("gm", "graphicsmagick"), ("qpdf", "qpdf"),
                                ("pcxtoppm", "netpbm"))))
