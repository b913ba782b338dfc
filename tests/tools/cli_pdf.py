#!/usr/bin/python3
"""The quire program with PDF: fax pages out as CCITT G4 images, and PDFs of
one bilevel image per page back in.

The PDFs quire writes are checked by tools no one here wrote (qpdf --check,
poppler's pdfimages and pdfinfo); the PDFs it reads come from img2pdf,
tiff2pdf, Pillow and small files built here:

  pdf_out        extract and read to PDF: valid, one 1-bit ccitt image per
                 page of the page's size in points, pixels equal to the pages
  pdf_size       the sample-sized PDF is no larger than img2pdf's
  pdf_in         PDFs from img2pdf, tiff2pdf, Pillow and by hand (G3, G4,
                 Flate, LZW, raw; masks, palettes, inverted) read pixel-exact
  pdf_threshold  8-bit grey (Flate) and colour (JPEG) only with --threshold
  pdf_refused    pages of other kinds: exit 1, one line naming the page
  pdf_hostile    truncated, looped, huge and bomb PDFs: exit 1, one line,
                 nothing written, within small CPU and memory limits

Usage: cli_pdf.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import io
import re
import resource
import signal
import subprocess
import sys
import zlib
from pathlib import Path

from PIL import Image

from cli_support import (QUIRE, WORK, check, dpi_of_pages, main, page, page_back, pixels,
                         run, tool)
from pdf_build import image, image_pdf, pdf_file, stream


def output(*args):
    return subprocess.run(list(map(str, args)), cwd=WORK, check=True, capture_output=True,
                          text=True).stdout


def placed(width, height, xdpi, ydpi, extra=b""):
    """Content that draws /Im at the size those resolutions give."""
    return (b"q 0 0 612 792 re W n %s q %.4f 0 0 %.4f 36 40 cm /Im Do Q Q" %
            (extra, width * 72 / xdpi, height * 72 / ydpi))


def one_image_pdf(image_object, content=None, width=100, height=100):
    return image_pdf([(content or placed(width, height, 72, 72), {"Im": image_object})])


def tiff_strip(source, *options):
    """The one strip of source saved by tiffcp with options."""
    source.save(WORK / "strip-in.tif", compression="raw")
    tool("tiffcp", "-r", "100000", *options, "strip-in.tif", "strip.tif")
    with Image.open(WORK / "strip.tif") as tiff:
        offset, count = tiff.tag_v2[273][0], tiff.tag_v2[279][0]
    return (WORK / "strip.tif").read_bytes()[offset:offset + count]


def pdf_pages_of(path):
    """pdfinfo's page sizes in points, as (width, height) pairs."""
    text = output("pdfinfo", "-f", 1, "-l", 9999, path)
    return [(float(w), float(h)) for w, h in
            re.findall(r"^Page +\d+ size: +([\d.]+) x ([\d.]+) pts", text, re.M)]


# ---- DCX to PDF -------------------------------------------------------------

def dcx_of_pages(pages_and_dpi):
    for n, (picture, dpi) in enumerate(pages_and_dpi):
        picture.save(WORK / f"in{n}.pbm")
        run("append", "pages.dcx", "--dpi", dpi, f"in{n}.pbm")


def without_resolution(dcx, number):
    """Clears the stored resolution of one page, as some fax software leaves it."""
    data = bytearray((WORK / dcx).read_bytes())
    offset = int.from_bytes(data[4 + 4 * number:8 + 4 * number], "little")
    data[offset + 12:offset + 16] = bytes(4)
    (WORK / dcx).write_bytes(bytes(data))


def pdf_out():
    pages = [page(40, 1728, 220), page(41, 301, 157), page(42, 64, 9), page(43, 5, 3)]
    dpis = ["204x196", "300", "200x100", "96"]
    dcx_of_pages(zip(pages, dpis))
    without_resolution("pages.dcx", 3)
    expected_dpi = [(204, 196), (300, 300), (200, 100), (200, 200)]  # the default for none
    run("extract", "pages.dcx", "-o", "all.pdf")
    run("extract", "pages.dcx", "--pages", "2,0", "-o", "chosen.pdf")
    run("read", "pages.dcx", 1, "one.pdf")
    run("extract", "pages.dcx", "--pages", "3", "-o", "each-%d.pdf")
    for path, numbers in (("all.pdf", [0, 1, 2, 3]), ("chosen.pdf", [2, 0]), ("one.pdf", [1]),
                          ("each-3.pdf", [3])):
        checked = output("qpdf", "--check", path)
        check("No syntax or stream encoding errors" in checked, f"{path}: {checked}")
        listed = output("pdfimages", "-list", path).splitlines()[2:]
        check(len(listed) == len(numbers), f"{path}: images {listed}")
        for line, number in zip(listed, numbers):
            fields = line.split()
            width, height = pages[number].size
            check(fields[3:5] == [str(width), str(height)] and fields[5] == "gray" and
                  fields[7] == "1" and fields[8] == "ccitt", f"{path} page {number}: {line}")
        sizes = pdf_pages_of(path)
        for (points_w, points_h), number in zip(sizes, numbers):
            width, height = pages[number].size
            xdpi, ydpi = expected_dpi[number]
            check(abs(points_w - width * 72 / xdpi) < 0.01 and
                  abs(points_h - height * 72 / ydpi) < 0.01,
                  f"{path} page {number}: {points_w} x {points_h} points")
        tool("pdfimages", "-tiff", path, "img")
        for n, number in enumerate(numbers):
            with Image.open(WORK / f"img-{n:03d}.tif") as extracted:
                check(pixels(extracted) == pixels(pages[number]),
                      f"{path} page {number}: pixels differ")
        for n in range(len(numbers)):
            (WORK / f"img-{n:03d}.tif").unlink()
    info = output("pdfinfo", "all.pdf")
    check(re.search(r"^Producer: +quire", info, re.M) and re.search(r"^CreationDate: +\w", info,
                                                                     re.M), info)
    # A PDF that cannot be written whole leaves nothing, and the target as it was.
    (WORK / "target.pdf").write_bytes(b"this file was here before\n")

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (400, 400))
    _, err = run("extract", "pages.dcx", "-o", "target.pdf", expect=1, preexec=small_files)
    check(err.startswith("quire: target.pdf: ") and err.count("\n") == 1, err)
    check((WORK / "target.pdf").read_bytes() == b"this file was here before\n", "target changed")
    check(not list(WORK.glob(".*quire-*")), "a temporary file was left")
    # A 1728 x 2200 fax page at 204 x 196 dpi is 609.9 x 808.2 points.
    dcx_of_pages([(page(44, 1728, 2200), "204x196")])
    run("read", "pages.dcx", 4, "letter.pdf")
    (width, height), = pdf_pages_of("letter.pdf")
    check(f"{width:.1f} x {height:.1f}" == "609.9 x 808.2", f"{width} x {height}")


def pdf_size():
    """For the same G4 pages, quire's PDF is no larger than img2pdf's."""
    pages = [page(50 + n, 1728, 2200) for n in range(3)] + [page(53, 840, 1400)]
    dcx_of_pages(zip(pages, ["204x196"] * 3 + ["300"]))
    run("extract", "pages.dcx", "-o", "quire.pdf")
    run("extract", "pages.dcx", "-o", "pages.tif")
    tool("img2pdf", "pages.tif", "-o", "img2pdf.pdf")
    ours, theirs = (WORK / "quire.pdf").stat().st_size, (WORK / "img2pdf.pdf").stat().st_size
    check(ours <= theirs, f"quire's PDF {ours} bytes, img2pdf's {theirs}")


# ---- PDF to DCX -------------------------------------------------------------

def read_back(pdf, expected, dpi, what, *options):
    run("write", *options, "back.dcx", pdf)
    for n, picture in enumerate(expected):
        page_back("back.dcx", n, picture, f"{what} page {n}")
    check(dpi_of_pages("back.dcx") == [dpi] * len(expected),
          f"{what}: resolutions {dpi_of_pages('back.dcx')}")


def pdf_in():
    pages = [page(60 + n, 1728, 300 + 40 * n) for n in range(3)]
    dcx_of_pages(zip(pages, ["204x196"] * 3))
    run("extract", "pages.dcx", "-o", "quire.pdf")
    read_back("quire.pdf", pages, "204x196", "quire's own")
    run("extract", "pages.dcx", "-o", "g4.tif")
    tool("img2pdf", "g4.tif", "-o", "img2pdf.pdf")
    read_back("img2pdf.pdf", pages, "204x196", "img2pdf")
    tool("tiff2pdf", "-o", "tiff2pdf.pdf", "g4.tif")
    read_back("tiff2pdf.pdf", pages, "204x196", "tiff2pdf")
    pages[0].save(WORK / "mib.tif", compression="group4", dpi=(300, 300))  # MinIsBlack
    tool("tiff2pdf", "-o", "mib.pdf", "mib.tif")
    read_back("mib.pdf", pages[:1], "300x300", "tiff2pdf MinIsBlack")
    pages[1].save(WORK / "pillow.pdf", resolution=150)
    read_back("pillow.pdf", pages[1:2], "150x150", "Pillow")
    pages[2].save(WORK / "one-bit.png", dpi=(200, 200))
    tool("img2pdf", "one-bit.png", "-o", "flate.pdf")
    read_back("flate.pdf", pages[2:], "200x200", "img2pdf Flate")
    # append takes PDFs as write does.
    run("append", "back.dcx", "quire.pdf")
    check(len(dpi_of_pages("back.dcx")) == 4, "append: pages")
    page_back("back.dcx", 1, pages[0], "appended")

    # By hand: each coding and each way of saying black. Pillow's bytes of a
    # 1-bit image have 1 for white, as DeviceGray has it.
    source = page(70, 203, 77)
    white_is_1 = source.tobytes()
    black_is_1 = bytes(b ^ 0xFF for b in white_is_1)
    w, h = source.size
    g4 = tiff_strip(source, "-c", "g4")
    cases = {
        "raw": image(w, h, b"", white_is_1),
        "flate": image(w, h, b"/Filter /FlateDecode", zlib.compress(white_is_1)),
        "lzw": image(w, h, b"/Filter /LZWDecode", tiff_strip(source, "-c", "lzw")),
        "ascii_flate": image(w, h, b"/Filter [/ASCIIHexDecode /FlateDecode]",
                             zlib.compress(white_is_1).hex().encode() + b">"),
        "decode_inverted": image(w, h, b"/Decode [1 0]", black_is_1),
        "mask": image(w, h, b"/ImageMask true", white_is_1, space=None),
        "mask_inverted": image(w, h, b"/ImageMask true /Decode [1 0]", black_is_1, space=None),
        "palette": image(w, h, b"", white_is_1, space=b"[/Indexed /DeviceRGB 1 <000000ffffff>]"),
        # Pillow's TIFF strips are MinIsBlack: the fax coder's white runs are black.
        "g4_black_is_1": image(w, h, b"/Filter /CCITTFaxDecode /DecodeParms"
                               b" << /K -1 /Columns %d /Rows %d /BlackIs1 true >>" % (w, h), g4),
        "g4_flate": image(w, h, b"/Filter [/FlateDecode /CCITTFaxDecode] /DecodeParms"
                          b" [null << /K -1 /Columns %d /BlackIs1 true >>]" % w, zlib.compress(g4)),
        "g3_1d": image(w, h, b"/Filter /CCITTFaxDecode /DecodeParms"
                       b" << /K 0 /Columns %d /BlackIs1 true >>" % w,
                       tiff_strip(source, "-c", "g3:1d")),
        "g3_2d": image(w, h, b"/Filter /CCITTFaxDecode /DecodeParms"
                       b" << /K 4 /Columns %d /BlackIs1 true >>" % w,
                       tiff_strip(source, "-c", "g3:2d")),
    }
    # Clipping, state and invisible OCR text around the image are allowed.
    ocr = b"BT 3 Tr /F1 9 Tf 1 0 0 1 40 40 Tm (invoice) Tj ET 0 0 1 rg /GS1 gs"
    for name, image_object in cases.items():
        (WORK / f"{name}.pdf").write_bytes(one_image_pdf(image_object,
                                                         placed(w, h, 204, 196, ocr)))
        read_back(f"{name}.pdf", [source], "204x196", name)


def pdf_threshold():
    grey = Image.linear_gradient("L").resize((160, 90))
    grey.save(WORK / "grey.png", dpi=(100, 100))
    tool("img2pdf", "grey.png", "-o", "grey.pdf")
    colour = Image.merge("RGB", [grey, grey.transpose(Image.FLIP_LEFT_RIGHT), grey])
    colour.save(WORK / "photo.jpg", quality=95, dpi=(100, 100))
    tool("img2pdf", "photo.jpg", "-o", "photo.pdf")
    for pdf in ("grey.pdf", "photo.pdf"):
        _, err = run("write", "out.dcx", pdf, expect=1)
        check(f"{pdf}: page 0: " in err and "--threshold" in err, err)
    read_back("grey.pdf", [grey.point(lambda v: 255 if v >= 100 else 0).convert("1")], "100x100",
              "grey Flate", "--threshold", 100)
    run("write", "--threshold", 128, "photo.dcx", "photo.pdf")
    run("read", "photo.dcx", 0, "photo.pbm")
    with Image.open(WORK / "photo.pbm") as back, Image.open(WORK / "photo.jpg") as jpeg:
        expected = jpeg.convert("L").point(lambda v: 255 if v >= 128 else 0).convert("1")
        differing = sum(a != b for a, b in zip(pixels(back), pixels(expected)))
        check(back.size == jpeg.size and differing < len(pixels(expected)) // 50,
              f"JPEG thresholded: {differing} bytes differ")


# ---- pages refused, files refused --------------------------------------------

def precious_dcx():
    """A DCX file to be the target of writes that must leave it as it was."""
    if not (WORK / "precious.dcx").exists():
        page(1, 40, 20).save(WORK / "precious.pbm")
        run("write", "precious.dcx", "precious.pbm")
    return (WORK / "precious.dcx").read_bytes()

# The address sanitizer reserves terabytes of address space: under it, only
# the CPU limit applies.
SANITIZED = b"__asan_init" in Path(QUIRE).read_bytes()


def expect_refused(pdf, message, *options):
    """write refuses the PDF with one line holding message, leaving nothing."""
    precious = precious_dcx()
    (WORK / "target.dcx").write_bytes(precious)
    before = sorted(p.name for p in WORK.iterdir())

    def limits():  # bounded work: a few CPU seconds and little memory suffice
        resource.setrlimit(resource.RLIMIT_CPU, (20, 20))
        if not SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    _, err = run("write", *options, "target.dcx", pdf, expect=1, preexec=limits)
    check(err.startswith(f"quire: {pdf}: ") and message in err and err.count("\n") == 1,
          f"{pdf}: expected one line with '{message}', got:\n{err}")
    check((WORK / "target.dcx").read_bytes() == precious, f"{pdf}: target changed")
    check(sorted(p.name for p in WORK.iterdir()) == before, f"{pdf}: left files")


def pdf_refused():
    source = page(80, 64, 32)
    good = image(64, 32, b"", source.tobytes())
    draw = b"q 64 0 0 32 0 0 cm /Im Do Q"
    jpeg = io.BytesIO()
    source.convert("RGB").save(jpeg, "JPEG")
    cases = {
        "vector": ((draw + b" 0 0 m 100 100 l S", {"Im": good}), "the page has vector content (S)"),
        "filled": ((b"0 0 10 10 re f " + draw, {"Im": good}), "the page has vector content (f)"),
        "two_images": ((draw + b" /Im2 Do", {"Im": good, "Im2": good}), "the page draws several images"),
        "twice": ((draw + b" " + draw, {"Im": good}), "the page draws several images"),
        "text": ((b"BT /F1 9 Tf (hello) Tj ET " + draw, {"Im": good}), "the page has visible text"),
        "inline": ((b"BI /W 1 /H 1 /BPC 1 /CS /G ID \x00 EI " + draw, {"Im": good}),
                   "the page has an inline image"),
        "form": ((draw, {"Im": stream(b"/Type /XObject /Subtype /Form /BBox [0 0 1 1]", b"")}),
                 "the page draws a form"),
        "jbig2": ((draw, {"Im": image(64, 32, b"/Filter /JBIG2Decode", b"\x00" * 20)}),
                  "the image is coded as JBIG2Decode"),
        "jpx": ((draw, {"Im": image(64, 32, b"/Filter /JPXDecode", b"\x00" * 20, bits=8)}),
                "the image is coded as JPXDecode"),
        "photo": ((draw, {"Im": image(64, 32, b"/Filter /DCTDecode", jpeg.getvalue(),
                                      space=b"/DeviceRGB", bits=8)}), "the image is not bilevel (3 x 8"),
        "cmyk": ((draw, {"Im": image(64, 32, b"", bytes(64 * 32 * 4), space=b"/DeviceCMYK",
                                     bits=8)}), "the image's colour space /DeviceCMYK is not grey or RGB"),
        "empty": ((b"", {}), "the page shows no image"),
        "missing": ((b"/Nothing Do", {}), "the page draws an object it does not have"),
        "soft_mask": ((draw, {"Im": image(64, 32, b"/SMask 3 0 R", source.tobytes())}),
                      "the image has a soft mask"),
    }
    # Pages that are more than one image, and JBIG2 images: a program built
    # with a renderer draws them (see cli_fax.py), one without refuses them.
    rendered = {"vector", "filled", "two_images", "twice", "text", "inline", "form", "jbig2",
                "empty"}
    renders = b"rendered by poppler" in run("--version")[0]
    for name, (bad_page, message) in cases.items():
        (WORK / f"{name}.pdf").write_bytes(image_pdf([(draw, {"Im": good}), bad_page]))
        if renders and name in rendered:
            # At the default resolution; a JBIG2 image at its own (64 pixels on 64 points).
            run("write", f"{name}.dcx", f"{name}.pdf")
            dpi = dpi_of_pages(f"{name}.dcx")
            check(dpi == ["72x72", "72x72" if name == "jbig2" else "200x200"],
                  f"{name}.pdf: pages at {dpi}")
        else:
            expect_refused(f"{name}.pdf", f"page 1: {message}")
    expect_refused("cmyk.pdf", "page 1: the image's colour space /DeviceCMYK", "--threshold", 128)


def pdf_hostile():
    source = page(90, 301, 157)
    source.save(WORK / "p.pbm")
    run("write", "p.dcx", "p.pbm", "p.pbm")
    run("extract", "p.dcx", "-o", "good.pdf")
    data = (WORK / "good.pdf").read_bytes()
    (WORK / "truncated.pdf").write_bytes(data[:len(data) * 6 // 10])
    (WORK / "header_only.pdf").write_bytes(b"%PDF-1.7\n")
    draw = b"q 100 0 0 100 0 0 cm /Im Do Q"

    def fax(width, height, data, columns=None):
        return image(width, height, b"/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %d >>"
                     % (columns or width), data)
    g4 = tiff_strip(source, "-c", "g4")
    looped = [b"<< /Type /Catalog /Pages 2 0 R >>",
              b"<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>",
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 4 0 R >>",
              stream(b"", b"")]
    # Pages within pages, 100000 deep: a recursive walk runs out of stack.
    deep_tree = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    deep_tree += [b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % n for n in range(3, 100003)]
    deep_tree += [b"<< /Type /Page /MediaBox [0 0 9 9] >>"]
    files = {
        "loop.pdf": pdf_file(looped),
        "deep_tree.pdf": pdf_file(deep_tree),
        "huge.pdf": one_image_pdf(fax(65535, 65535, b"\x00\x10\x01"), draw),
        "huge_raw.pdf": one_image_pdf(image(65535, 65535, b"/Filter /FlateDecode",
                                            zlib.compress(bytes(1000))), draw),
        "short_fax.pdf": one_image_pdf(fax(301, 157, g4[:len(g4) // 2]), draw),
        "wrong_columns.pdf": one_image_pdf(fax(301, 157, g4, columns=1728), draw),
        "short_raw.pdf": one_image_pdf(image(301, 157, b"", source.tobytes()[:1000]), draw),
        "image_bomb.pdf": one_image_pdf(image(8000, 8000, b"/Filter /FlateDecode",
                                              zlib.compress(bytes(64 << 20), 9)), draw),
        "content_bomb.pdf": one_image_pdf(fax(301, 157, g4),
                                          stream(b"/Filter /FlateDecode",
                                                 zlib.compress(b" " * (40 << 20), 9))),
        "deep.pdf": one_image_pdf(fax(301, 157, g4), b"q " * 100000 + draw),
        "bad_length.pdf": one_image_pdf(fax(301, 157, g4), draw).replace(
            b"/Length %d >>" % len(g4), b"/Length %d >>" % (len(g4) + 5000)),
    }
    # content_bomb's content stream goes in as the page's content.
    files["content_bomb.pdf"] = pdf_file([
        b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 4 0 R"
        b" /Resources << /XObject << /Im 5 0 R >> >> >>",
        stream(b"/Filter /FlateDecode", zlib.compress(b" " * (40 << 20), 9)),
        fax(301, 157, g4)])
    for name, content in files.items():
        (WORK / name).write_bytes(content)
    cases = [
        ("truncated.pdf", "damaged PDF"),
        ("header_only.pdf", "damaged PDF"),
        ("loop.pdf", "the page tree is damaged: Loop detected"),
        ("deep_tree.pdf", "the page tree is damaged: nested more than 64 deep"),
        ("huge.pdf", "page 0: 65535 x 65535 is 4294836225 pixels, more than the limit"),
        ("huge_raw.pdf", "page 0: 65535 x 65535 is 4294836225 pixels, more than the limit"),
        ("short_fax.pdf", "page 0: damaged fax data"),
        ("wrong_columns.pdf", "page 0: the fax data's size differs"),
        ("short_raw.pdf", "page 0: the image data is short"),
        ("image_bomb.pdf", "page 0: the image data holds more than"),
        ("content_bomb.pdf", "page 0: the page's content is larger than"),
        ("deep.pdf", "page 0: graphics states nested more than"),
        ("bad_length.pdf", "(qpdf warned: expected endstream"),
    ]
    for name, message in cases:
        expect_refused(name, message)
    # A JPEG whose frame is far larger than the image the PDF declares.
    jpeg = io.BytesIO()
    Image.new("L", (6000, 6000), 255).save(jpeg, "JPEG", progressive=True)
    (WORK / "jpeg_frame.pdf").write_bytes(one_image_pdf(
        image(100, 100, b"/Filter /DCTDecode", jpeg.getvalue(), bits=8), draw))
    expect_refused("jpeg_frame.pdf", "page 0: the JPEG's frame (6000 x 6000, 1 components) differs",
                   "--threshold", 128)
    # The good file beside them reads.
    run("write", "good.dcx", "good.pdf")
    page_back("good.dcx", 1, source, "the good PDF")


CASES = {
    "pdf_out": pdf_out,
    "pdf_size": pdf_size,
    "pdf_in": pdf_in,
    "pdf_threshold": pdf_threshold,
    "pdf_refused": pdf_refused,
    "pdf_hostile": pdf_hostile,
}

if __name__ == "__main__":
    sys.exit(main(CASES, peers=(("tiffcp", "libtiff-tools"), ("qpdf", "qpdf"),
                                ("pdfimages", "poppler-utils"), ("img2pdf", "img2pdf"))))
