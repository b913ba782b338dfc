#!/usr/bin/python3
"""Fax pages from any document: PDF pages of text and drawings rendered,
every page fitted to fax geometry (--fax), grey made bilevel by dithering,
and check --fax. Ghostscript makes the documents (text with embedded fonts
from PostScript, a drawing, a 300-dpi G4 scan), img2pdf a grey photo's PDF;
ghostscript's own rendering of the text pages is the peer the pages are
compared with.

  geometry       every mode, every kind of page: 1728 across, the page centred
  agrees_with_gs rendered text against ghostscript's at the same geometry
  photo_tone     a photo's tones kept by --dither, with --fax and without
  check_fax      check --fax before and after write --fax
  render_limits  huge boxes, the pixel limit, deep nesting, memory, CPU time, -v
  fax_usage      options that rule each other out
"""

import math
import re
import resource
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import cli_support  # noqa: E402
from cli_support import WORK, QUIRE, check, info_lines, run, tool, write_file  # noqa: E402
from pdf_build import image, pdf_file, stream  # noqa: E402
from PIL import Image, ImageChops, ImageFilter  # noqa: E402

MODES = {"standard": 98, "fine": 196, "superfine": 391}
A4 = (595.28, 841.89)
LETTER = (612, 792)
SANITIZED = b"__asan_init" in Path(QUIRE).read_bytes()


def text_postscript(size, title):
    """A page of type in three faces and a rule, its fonts embedded by pdfwrite."""
    width, height = size
    lines = [f"<< /PageSize [{width} {height}] >> setpagedevice",
             "/Times-Roman findfont 26 scalefont setfont",
             f"72 {height - 90} moveto ({title}) show",
             "/Helvetica findfont 11 scalefont setfont"]
    for n in range(36):
        y = height - 140 - 17 * n
        lines.append(f"72 {y} moveto (Line {n}: the quick brown fox jumps over the lazy dog) show")
    lines += ["/Courier-Bold findfont 9 scalefont setfont",
              "72 60 moveto (0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ) show",
              "1 setlinewidth 72 50 moveto 500 50 lineto stroke", "showpage"]
    return "%!PS\n" + "\n".join(lines) + "\n"


def drawing_postscript():
    """An A4 drawing: a frame 36 points in from each edge, a filled box, a circle."""
    width, height = A4
    return ("%!PS\n" f"<< /PageSize [{width} {height}] >> setpagedevice\n"
            f"4 setlinewidth 36 36 {width - 72} {height - 72} rectstroke\n"
            "100 500 200 120 rectfill 1 setlinewidth 300 300 100 0 360 arc stroke\nshowpage\n")


def ghostscript(*args):
    tool("gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", *args)


def pdf_from_postscript(name, postscript):
    (WORK / f"{name}.ps").write_text(postscript)
    ghostscript("-sDEVICE=pdfwrite", "-dEmbedAllFonts=true", f"-sOutputFile={name}.pdf",
                f"{name}.ps")


def make_documents():
    pdf_from_postscript("a4", text_postscript(A4, "An A4 page of text"))
    pdf_from_postscript("letter", text_postscript(LETTER, "A Letter page of text"))
    pdf_from_postscript("drawing", drawing_postscript())
    ghostscript("-sDEVICE=tiffg4", "-r300", "-sOutputFile=scan.tif", "a4.pdf")
    bands().save(WORK / "photo.png", dpi=(100, 100))
    tool("img2pdf", "photo.png", "-o", "photo.pdf")


BAND_GREYS = (32, 96, 128, 160, 224)


def bands():
    """A grey 'photo' of 600 x 800 pixels: five bands of one grey each."""
    image = Image.new("L", (600, 800))
    for n, grey in enumerate(BAND_GREYS):
        image.paste(grey, (0, 160 * n, 600, 160 * (n + 1)))
    return image


def placement(width_inches, height_inches, lines_per_inch):
    """Where a page lands on the fax line: (left, width, height)."""
    scale = min(1.0, 1728 / (width_inches * 204))
    width = math.floor(width_inches * 204 * scale + 0.5)
    height = math.floor(height_inches * lines_per_inch * scale + 0.5)
    return (1728 - width) // 2, width, height


def page_image(dcx, number, name="page.pbm"):
    run("read", dcx, number, name)
    with Image.open(WORK / name) as image:
        return image.convert("L")


def black_box(image):
    """The box of the black pixels: (left, top, right, bottom), exclusive."""
    return ImageChops.invert(image).getbbox()


def black_share(image):
    histogram = image.convert("L").histogram()
    return histogram[0] / (image.width * image.height)


def pages_info(dcx):
    """(width, height, dpi) of each page, as info lists them."""
    result = []
    for line in info_lines(dcx):
        found = re.search(r"width=(\d+) height=(\d+) dpi=(\S+)", line)
        if found:
            result.append((int(found[1]), int(found[2]), found[3]))
    return result


def geometry():
    make_documents()
    with Image.open(WORK / "scan.tif") as scan:
        check(scan.size == (2480, 3508), f"ghostscript's scan is {scan.size}")
        # A bilevel PBM and PNG of the scan at 150 dpi, and a grey DCX page of gm's.
        half = scan.convert("1").resize((1240, 1754))
        half.save(WORK / "scan.png", dpi=(150, 150))
    tool("gm", "convert", "scan.png", "-density", "150", "scan150.pbm")
    run("write", "--dpi", "150", "scan.dcx", "scan150.pbm")
    bands().save(WORK / "nodpi.png")  # no resolution: taken as 200 dpi
    tool("gm", "convert", "nodpi.png", "grey.dcx")
    inputs = ["a4.pdf", "letter.pdf", "drawing.pdf", "photo.pdf", "scan.tif", "scan.png",
              "scan.dcx", "grey.dcx"]
    inches = [(A4[0] / 72, A4[1] / 72), (8.5, 11), (A4[0] / 72, A4[1] / 72), (6, 8),
              (2480 / 300, 3508 / 300), (1240 / 150, 1754 / 150), (1240 / 150, 1754 / 150),
              (600 / 200, 800 / 200)]  # gm's DCX page has no resolution: 200 dpi
    for mode, lines in MODES.items():
        run("write", "--fax", mode, f"{mode}.dcx", *inputs)
        pages = pages_info(f"{mode}.dcx")
        expected = [(1728, placement(w, h, lines)[2], f"204x{lines}") for w, h in inches]
        check(pages == expected, f"--fax {mode}: pages {pages}, expected {expected}")
    # A4 is 1687 pixels across on the line, Letter is scaled down to fit it.
    check(placement(*inches[0], 196) == (20, 1687, 2292), "A4's placement")
    check(placement(*inches[1], 196)[1:] == (1728, 2149), "Letter's placement")
    # The drawing's frame, 4 points wide, lies 34 points in from the page's
    # edges, and the page is centred on the line.
    left, width, height = placement(*inches[2], 196)
    frame = black_box(page_image("fine.dcx", 2))
    inset_x, inset_y = 34 / 72 * 204, 34 / 72 * 196
    expected_frame = (left + inset_x, inset_y, left + width - inset_x, height - inset_y)
    check(all(abs(a - e) <= 1.5 for a, e in zip(frame, expected_frame)),
          f"the drawing's frame at {frame}, expected about {expected_frame}")
    # The scan, resampled through grey, keeps its text where the rendered page has it.
    rendered = page_image("fine.dcx", 0, "rendered.pbm")
    scanned = page_image("fine.dcx", 4, "scanned.pbm")
    agree = agreement(scanned, rendered)
    check(min(agree) >= 0.9, f"the resampled scan and the rendered page agree {agree}")


def agreement(a, b):
    """The share of each image's black pixels within one pixel of the other's."""
    def near(x, y):
        x_black = black_share(x) * x.width * x.height
        both = ImageChops.lighter(x, y.filter(ImageFilter.MinFilter(3)))
        return black_share(both) * x.width * x.height / max(1, x_black)
    return near(a, b), near(b, a)


def on_fax_line(image, left, height):
    """Ghostscript's page placed on a white fax page of 1728 x height as quire places it."""
    line = Image.new("L", (1728, height), 255)
    line.paste(image.convert("L"), (left, 0))
    return line


def agrees_with_gs():
    make_documents()
    for name, size in (("a4", A4), ("letter", LETTER)):
        for mode in ("standard", "fine"):
            lines = MODES[mode]
            left, width, height = placement(size[0] / 72, size[1] / 72, lines)
            scale = width / (size[0] / 72 * 204)
            ghostscript("-sDEVICE=pbmraw", f"-r{204 * scale:.4f}x{lines * scale:.4f}",
                        f"-sOutputFile={name}-gs.pbm", f"{name}.pdf")
            run("write", "--fax", mode, f"{name}.dcx", f"{name}.pdf")
            ours = page_image(f"{name}.dcx", 0)
            with Image.open(WORK / f"{name}-gs.pbm") as gs_page:
                check(abs(gs_page.width - width) <= 1 and abs(gs_page.height - height) <= 1,
                      f"{name}: ghostscript's page is {gs_page.size}, quire's {width} x {height}")
                theirs = on_fax_line(gs_page, left, ours.height)
            check(black_share(ours) > 0.01, f"{name} --fax {mode}: hardly any black")
            agree = agreement(ours, theirs)
            check(min(agree) >= 0.95, f"{name} --fax {mode}: the pages agree only {agree}")


def band_shares(image, top, height, left, width):
    """The black share of the middle of each band of the photo on the page."""
    shares = []
    for n in range(len(BAND_GREYS)):
        y0 = top + height * (n + 0.25) / len(BAND_GREYS)
        y1 = top + height * (n + 0.75) / len(BAND_GREYS)
        box = (left + width // 4, int(y0), left + 3 * width // 4, int(y1))
        shares.append(black_share(image.crop(box)))
    return shares


def expect_tones(shares, what):
    wanted = [1 - grey / 255 for grey in BAND_GREYS]
    check(all(abs(s - w) <= 0.04 for s, w in zip(shares, wanted)),
          f"{what}: black shares {[round(s, 3) for s in shares]}, expected {wanted}")


def photo_tone():
    bands().save(WORK / "photo.png", dpi=(100, 100))
    tool("img2pdf", "photo.png", "-o", "photo.pdf")
    # --fax dithers a grey page by default; --threshold cuts it as asked.
    left, width, height = placement(6, 8, 196)
    run("write", "--fax", "fine", "dithered.dcx", "photo.pdf")
    expect_tones(band_shares(page_image("dithered.dcx", 0), 0, height, left, width),
                 "--fax fine")
    check(abs(black_share(page_image("dithered.dcx", 0).crop((0, 0, left, height)))) == 0,
          "the margin beside the photo is not white")
    run("write", "--fax", "fine", "--threshold", 128, "cut.dcx", "photo.pdf")
    shares = band_shares(page_image("cut.dcx", 0), 0, height, left, width)
    check(shares == [1, 1, 0, 0, 0], f"--fax --threshold 128: black shares {shares}")
    # Without --fax, --dither for write and append, and for read and extract of a grey page.
    run("write", "--dither", "plain.dcx", "photo.pdf")
    run("append", "--dither", "plain.dcx", "photo.png")
    for n in (0, 1):
        expect_tones(band_shares(page_image("plain.dcx", n), 0, 800, 0, 600), f"write page {n}")
    tool("gm", "convert", "photo.png", "grey.dcx")
    run("read", "--dither", "grey.dcx", 0, "read.pbm")
    run("extract", "--dither", "grey.dcx", "-o", "extracted-%d.pbm")
    for name in ("read.pbm", "extracted-0.pbm"):
        with Image.open(WORK / name) as image:
            expect_tones(band_shares(image.convert("L"), 0, 800, 0, 600), name)
    run("write", "gray.dcx", "photo.png", expect=1)  # a grey page still needs one or the other


def check_lines(args, expect):
    out, _ = run("check", *args, expect=expect)
    return out.decode().splitlines()


def check_fax():
    pdf_from_postscript("a4", text_postscript(A4, "An A4 page of text"))
    bands().save(WORK / "photo.png", dpi=(100, 100))
    run("write", "plain.dcx", "a4.pdf", "a4.pdf")
    lines = check_lines(["--fax", "plain.dcx"], 1)
    check(len(lines) == 2 and all(": not ready: 1654 pixels across, not 1728, 200 x 200 dpi"
                                  in line for line in lines), f"before: {lines}")
    check("--fax fine makes it 1728 x 2292 at 204 x 196 dpi, the page 1687 pixels across"
          in lines[0], f"before: {lines[0]}")
    run("write", "--fax", "fine", "fine.dcx", "a4.pdf", "photo.png")
    lines = check_lines(["--fax", "fine.dcx"], 0)
    check(lines == [f"fine.dcx: page {n}: ready: 1728 x {h} at 204 x 196 dpi (fine), bilevel"
                    for n, h in ((0, 2292), (1, 1568))], f"after: {lines}")
    # A fax page made a fax page of its mode again is the same page.
    run("write", "--fax", "fine", "again.dcx", "fine.dcx")
    for n in (0, 1):
        check(page_image("again.dcx", n, "again.pbm").tobytes() ==
              page_image("fine.dcx", n).tobytes(), f"page {n} changed by a second --fax fine")
    # append --fax fits the pages it adds, and leaves the others as they were.
    run("append", "--fax", "fine", "fine.dcx", "photo.png")
    check(check_lines(["--fax", "fine.dcx"], 0)[2] ==
          "fine.dcx: page 2: ready: 1728 x 1568 at 204 x 196 dpi (fine), bilevel", "appended")
    lines = check_lines(["--fax", "standard", "fine.dcx"], 1)
    check(all("not 204 x 98 (standard); --fax standard makes it 1728 x" in line
              for line in lines), f"checked for standard: {lines}")
    bands().save(WORK / "nodpi.png")
    tool("gm", "convert", "nodpi.png", "grey.dcx")
    lines = check_lines(["--fax", "grey.dcx", "fine.dcx"], 1)
    check(len(lines) == 4 and "not bilevel (1 planes of 8 bits)" in lines[0] and
          lines[0].endswith(", taking it as 200 dpi, dithered"), f"a grey page: {lines}")
    check(check_lines(["fine.dcx"], 0) == ["fine.dcx: 3 pages, no problems"],
          "check without --fax changed")
    # A page cut off (a file cut short) cannot be sent as it is, whatever its header says.
    whole = (WORK / "fine.dcx").read_bytes()
    write_file("short.dcx", whole[:len(whole) - 2000])
    lines = check_lines(["--fax", "short.dcx"], 1)
    check(len(lines) == 3 and "page 2: cannot be read: cut off: its codes end at byte" in lines[2],
          f"a page cut off: {lines}")


def limited(memory, cpu=30):
    def limits():
        resource.setrlimit(resource.RLIMIT_CPU, (cpu, 30))
        if not SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
    return limits


def text_page_pdf(box, content):
    return pdf_file([b"<< /Type /Catalog /Pages 2 0 R >>",
                     b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     b"<< /Type /Page /Parent 2 0 R /MediaBox [%s] /Contents 4 0 R"
                     b" /Resources << /Font << /F1 5 0 R >> >> >>" % box,
                     stream(b"", content),
                     b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"])


def type3_bomb():
    """A page of a Type 3 font each of whose glyphs shows two of itself."""
    glyph = b"1000 0 0 0 1000 1000 d1 BT /T3 1 Tf (aa) Tj ET 0 0 1000 1000 re f"
    return pdf_file([
        b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /Font << /T3 5 0 R >> >> >>",
        stream(b"", b"BT /T3 100 Tf 72 72 Td (aaaaaaaa) Tj ET"),
        b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000]"
        b" /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 6 0 R >>"
        b" /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97"
        b" /Widths [1000] /Resources << /Font << /T3 5 0 R >> >> >>",
        stream(b"", glyph)])


def expect_refused(pdf, message, *options, memory=1 << 30, cpu=30):
    (WORK / "target.dcx").write_bytes((WORK / "precious.dcx").read_bytes())
    _, err = run("write", *options, "target.dcx", pdf, expect=1, preexec=limited(memory, cpu))
    check(err.startswith(f"quire: {pdf}: page 0: ") and message in err and err.count("\n") == 1,
          f"{pdf}: expected one line with '{message}', got:\n{err}")
    check((WORK / "target.dcx").read_bytes() == (WORK / "precious.dcx").read_bytes(),
          f"{pdf}: the target changed")


def render_limits():
    pdf_from_postscript("a4", text_postscript(A4, "An A4 page of text"))
    run("write", "precious.dcx", "a4.pdf")
    text = b"BT /F1 12 Tf 72 72 Td (hostile) Tj ET"
    files = {
        "huge_box.pdf": text_page_pdf(b"0 0 1000000 1000000", text),
        "long_box.pdf": text_page_pdf(b"0 0 612 5000000", text),
        "deep.pdf": text_page_pdf(b"0 0 612 792", text + b" q" * 100000),
        "unknown_font.pdf": text_page_pdf(b"0 0 612 792", b"BT /F9 12 Tf 72 72 Td (x) Tj ET"),
        "font_bomb.pdf": type3_bomb(),
        # Some 15 seconds of strokes for poppler, in 1.4 MB of content.
        "strokes.pdf": text_page_pdf(b"0 0 612 792",
                                     b"0 0 m 612 792 l 612 0 l 0 792 l h S " * 40000),
        "image_bomb.pdf": pdf_file([
            b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
            b" /Resources << /XObject << /Im 5 0 R >> >> >>",
            stream(b"", b"q 72 0 0 72 0 0 cm /Im Do Q " + text),
            image(65535, 65535, b"/Filter /FlateDecode", zlib.compress(bytes(1 << 20)))]),
    }
    for name, content in files.items():
        (WORK / name).write_bytes(content)
    expect_refused("huge_box.pdf", "pixels; a page has at most 65536 a side")
    expect_refused("long_box.pdf", "a page has at most 65536 a side", "--fax", "fine")
    expect_refused("deep.pdf", "graphics states nested more than 256 deep")
    # An image on a page of text is held to the pixel limit before the renderer decodes it.
    expect_refused("image_bomb.pdf", "65535 x 65535 is 4294836225 pixels, more than the limit")
    # The pixel limit holds for the page before it is drawn.
    expect_refused("a4.pdf", "1654 x 2339 is 3868706 pixels, more than the limit of 1000000",
                   "--max-pixels", 1000000)
    if not SANITIZED:
        # 2400 dpi is 557 million pixels of grey: the renderer runs out of memory.
        expect_refused("a4.pdf", "the renderer", "--dpi", 2400, memory=400 << 20)
    # A page that takes the renderer longer than the CPU time it may have
    # (here the 4 seconds the program runs under; 10 for a sanitized program,
    # whose own check of the page's content takes some 4 seconds) is one line.
    expect_refused("strokes.pdf", "the renderer ran out of CPU time on the page",
                   cpu=10 if SANITIZED else 4)
    # A font whose glyphs show themselves costs a page, not the program.
    run("write", "bomb.dcx", "font_bomb.pdf", preexec=limited(1 << 30))
    # The renderer's warnings with -v only; the page is written all the same.
    _, err = run("write", "quiet.dcx", "unknown_font.pdf")
    check(err == "", f"warnings without -v: {err}")
    _, err = run("-v", "write", "loud.dcx", "unknown_font.pdf")
    check("quire: unknown_font.pdf: page 0: poppler: " in err, f"no warning with -v: {err}")


def fax_usage():
    (WORK / "a.pbm").write_bytes(b"P1\n1 1\n0\n")
    for args, message in (
            (["write", "--fax", "out.dcx", "a.pbm"], "--fax needs a mode"),
            (["write", "--fax=coarse", "out.dcx", "a.pbm"], "--fax needs a mode"),
            (["write", "--fax", "fine", "--dpi", "300", "out.dcx", "a.pbm"],
             "give --fax or --dpi, not both"),
            (["write", "--dither", "--threshold", "9", "out.dcx", "a.pbm"],
             "--dither and --threshold"),
            (["read", "--fax", "fine", "in.dcx", "0", "out.pbm"], "--fax applies to")):
        _, err = run(*args, expect=2)
        check(message in err, f"{args}: {err}")
    out, _ = run("--version")
    check(b"PDF pages rendered by poppler" in out, f"--version names no renderer: {out}")


CASES = {
    "geometry": geometry,
    "agrees_with_gs": agrees_with_gs,
    "photo_tone": photo_tone,
    "check_fax": check_fax,
    "render_limits": render_limits,
    "fax_usage": fax_usage,
}

if __name__ == "__main__":
    sys.exit(cli_support.main(CASES, peers=(("gm", "graphicsmagick"), ("gs", "ghostscript"),
                                            ("img2pdf", "img2pdf"))))
