#!/usr/bin/python3
"""What an image may declare, the work a small file can buy, and the pages a
DCX file holds.

  pixel_limit    a page above --max-pixels (default 10^9) is refused before it
                 is decoded, in one line naming the file, the page and the
                 limit; --max-pixels raises it; its bad values are usage errors
  bounded_work   a TIFF whose directories loop or outnumber a DCX file's pages,
                 a DCX input whose table points 1023 times at one page, PNG
                 chunks that claim or inflate to far more than the file: each
                 ends with a clear error or the right pages
  more_pages     a PBM file of many images or a PDF of many pages is refused at
                 its first page too many, as a TIFF file is, and no DCX file is
                 left; 1023 pages are taken

Usage: cli_limits.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import re
import struct
import sys
import zlib

from PIL import Image

from cli_support import (WORK, check, dpi_of_pages, expect_no_file, main, page, run, same_pixels,
                         write_file)
from pdf_build import image, image_pdf


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data))


def png_declaring(width, height, rows=b"", extra=b""):
    """A 1-bit grey PNG of the given size holding only the rows given."""
    ihdr = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra +
            png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))


def tiff_pages(sizes, loop_to=None):
    """A little-endian TIFF of uncompressed 1-bit pages, one IFD each, all
    sharing one strip of white; the last IFD names IFD loop_to as its next."""
    strip_at = 8
    ifd_at = [16 + i * 114 for i in range(len(sizes))]
    out = bytearray(b"II*\x00" + struct.pack("<I", ifd_at[0]) + bytes(8))
    for i, (width, height) in enumerate(sizes):
        tags = [(256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, 1), (262, 3, 0),
                (273, 4, strip_at), (277, 3, 1), (278, 4, height), (279, 4, 8)]
        nxt = ifd_at[i + 1] if i + 1 < len(sizes) else (
            ifd_at[loop_to] if loop_to is not None else 0)
        out += struct.pack("<H", len(tags))
        for tag, kind, value in tags:
            out += struct.pack("<HHII", tag, kind, 1, value)
        out += struct.pack("<I", nxt)
    return bytes(out)


def pcx_page(width, height, codes=True):
    """A 1-bit run-length coded PCX page of white, or its header alone."""
    line = (width + 7) // 8 + (width + 7) // 8 % 2
    header = struct.pack("<BBBBHHHHHH", 10, 5, 1, 1, 0, 0, width - 1, height - 1, 200, 200)
    header += bytes(49) + b"\x01" + struct.pack("<HH", line, 1)
    header += bytes(128 - len(header))
    row = b"".join(bytes([0xC0 + min(63, line - n), 0xFF]) for n in range(0, line, 63))
    return header + (row * height if codes else b"")


def dcx_pointing_at_one_page(page, slots=1023):
    table = struct.pack("<I", 987654321) + struct.pack("<I", 4100) * slots
    return table + bytes(4100 - len(table)) + page


def refused(name, args, page_number, limit, dimensions):
    _, err = run("write", "out.dcx", name, *args, expect=1)
    expected = (f"quire: {name}: page {page_number}: {dimensions} is "
                rf"\d+ pixels, more than the limit of {limit} \(--max-pixels raises it\)\n")
    check(re.fullmatch(expected, err), f"{name}: {err!r} does not match {expected!r}")
    check(not (WORK / "out.dcx").exists(), f"{name}: out.dcx was left")


def pixel_limit():
    image = page(1, 40, 25)  # 1000 pixels
    image.save(WORK / "page.png")
    image.save(WORK / "page.tif", compression="group4")
    image.save(WORK / "page.pbm")
    for name in ("page.png", "page.tif", "page.pbm"):
        refused(name, ["--max-pixels", "999"], 0, 999, "40 x 25")
        run("write", "out.dcx", name, "--max-pixels=1000")
        run("read", "out.dcx", "0", "back.pbm")
        same_pixels("back.pbm", image, f"{name} at the limit")
        (WORK / "out.dcx").unlink()

    # The page is named in files of several; the pages before it were fine.
    small, large = page(2, 20, 10), page(3, 50, 30)
    small.save(WORK / "two.tif", save_all=True, append_images=[large], compression="group4")
    refused("two.tif", ["--max-pixels", "1000"], 1, 1000, "50 x 30")
    small.save(WORK / "small.pbm")
    large.save(WORK / "large.pbm")
    write_file("two.pbm", (WORK / "small.pbm").read_bytes() + (WORK / "large.pbm").read_bytes())
    refused("two.pbm", ["--max-pixels", "1000"], 1, 1000, "50 x 30")

    # By default: small files declaring pages of billions of pixels, refused
    # before anything is decoded; A0 at 600 dpi is below the limit.
    write_file("huge.png", png_declaring(60000, 60000, bytes(7501) * 4))
    refused("huge.png", [], 0, 1000000000, "60000 x 60000")
    write_file("huge.tif", tiff_pages([(65000, 65000)]))
    refused("huge.tif", [], 0, 1000000000, "65000 x 65000")
    write_file("huge.pbm", "P4\n65536 65536\n")
    refused("huge.pbm", [], 0, 1000000000, "65536 x 65536")
    write_file("a0.pbm", "P4\n19866 28087\n")
    _, err = run("write", "out.dcx", "a0.pbm", expect=1)
    check("image data ends in row 1 of 28087" in err, f"a0.pbm: {err!r}")
    # Raised, the reader takes what the file holds and no more.
    _, err = run("write", "out.dcx", "huge.pbm", "--max-pixels", "4294967296", expect=1)
    check(err == "quire: huge.pbm: image data ends in row 1 of 65536\n", f"huge.pbm: {err!r}")

    for value in ("0", "4294967297", "1e9", "-5", ""):
        _, err = run("write", "out.dcx", "page.pbm", "--max-pixels", value, expect=2)
        check("--max-pixels needs a number from 1 to 4294967296" in err, f"{value!r}: {err!r}")
    _, err = run("count", "x.dcx", "--max-pixels", "5", expect=2)
    check("--max-pixels applies to write, append, read, extract and text only" in err, err)
    out, _ = run("write", "--help")
    check(b"--max-pixels N" in out and b"1000000000" in out, "write --help names the limit")


def bounded_work():
    # Directories that loop back: each page is read once, the loop ends the
    # chain, as it does for libtiff's own tools.
    for name, sizes, loop_to in (("self-loop.tif", [(8, 1)], 0),
                                 ("loop.tif", [(8, 1)] * 3, 1)):
        write_file(name, tiff_pages(sizes, loop_to))
        run("write", "out.dcx", name)
        out, _ = run("count", "out.dcx")
        check(out == f"{len(sizes)}\n".encode(), f"{name}: {out!r} pages")

    # More directories than a DCX file holds pages: refused at the first one
    # too many, whether written or appended.
    write_file("1023.tif", tiff_pages([(8, 1)] * 1023))
    run("write", "out.dcx", "1023.tif")
    out, _ = run("count", "out.dcx")
    check(out == b"1023\n", f"1023.tif: {out!r} pages")
    write_file("many.tif", tiff_pages([(8, 1)] * 5000))
    for command in ("write", "append"):
        _, err = run(command, "many.dcx", "many.tif", expect=1)
        check(err == "quire: many.tif: page 1023: more pages than the 1023 a DCX file holds\n",
              f"{command} many.tif: {err!r}")

    # A DCX input whose table points 1023 times at one page: a whole page is
    # taken 1023 times; one cut off (the library would make each of its 900
    # million pixels white, 1023 times) or above the limit is refused at once.
    write_file("whole.dcx", dcx_pointing_at_one_page(pcx_page(300, 300)))
    run("write", "out.dcx", "whole.dcx")
    out, _ = run("count", "out.dcx")
    check(out == b"1023\n", f"whole.dcx: {out!r} pages")
    (WORK / "out.dcx").unlink()
    write_file("cut.dcx", dcx_pointing_at_one_page(pcx_page(30000, 30000, codes=False)))
    _, err = run("write", "cut-out.dcx", "cut.dcx", expect=1)
    check(err.startswith("quire: cut.dcx: page 0: cut off:"), f"cut.dcx: {err!r}")
    write_file("huge.dcx", dcx_pointing_at_one_page(pcx_page(65535, 65535, codes=False)))
    refused("huge.dcx", [], 0, 1000000000, "65535 x 65535")
    _, err = run("read", "huge.dcx", "0", "huge.pbm", expect=1)
    check("65535 x 65535 is 4294836225 pixels, more than the limit" in err, f"read: {err!r}")

    # PNG chunks: text and profiles inflating to 50 MB are skipped unread,
    # the resolution is still taken; a chunk claiming 2 GB of a small file is
    # an error.
    bomb = zlib.compress(bytes(50_000_000), 9)
    extra = (png_chunk(b"zTXt", b"Comment\x00\x00" + bomb) +
             png_chunk(b"iCCP", b"icc\x00\x00" + bomb) + png_chunk(b"quIr", bytes(100_000)) +
             png_chunk(b"pHYs", struct.pack(">IIB", 11811, 11811, 1)))
    write_file("chunks.png", png_declaring(8, 1, b"\x00\x00", extra))
    run("write", "out.dcx", "chunks.png")
    run("read", "out.dcx", "0", "back.pbm")
    same_pixels("back.pbm", Image.new("1", (8, 1), 0), "chunks.png")
    check(dpi_of_pages("out.dcx") == ["300x300"], f"chunks.png: {dpi_of_pages('out.dcx')}")
    claim = png_declaring(8, 1, b"\x00\x00")
    cut = claim[:33] + struct.pack(">I", 0x7FFFFFFF) + b"tEXt" + bytes(64)
    write_file("claims.png", cut)
    _, err = run("write", "out2.dcx", "claims.png", expect=1)
    check(err.startswith("quire: claims.png: bad PNG image: "), f"claims.png: {err!r}")


def pbm_images(count):
    return b"P4 8 1\n\x0f" * count


def pdf_pages(count):
    """A PDF whose pages each show one 8 x 1 image."""
    one_page = (b"q 8 0 0 1 0 0 cm /Im0 Do Q", {"Im0": image(8, 1, b"", b"\x0f")})
    return image_pdf([one_page] * count)


def more_pages():
    for suffix, make in (("pbm", pbm_images), ("pdf", pdf_pages)):
        write_file(f"1023.{suffix}", make(1023))
        run("write", f"1023-{suffix}.dcx", f"1023.{suffix}")
        out, _ = run("count", f"1023-{suffix}.dcx")
        check(out == b"1023\n", f"1023.{suffix}: {out!r} pages")
        write_file(f"many.{suffix}", make(1100))
        for command in ("write", "append"):
            _, err = run(command, f"many-{suffix}.dcx", f"many.{suffix}", expect=1)
            check(err == f"quire: many.{suffix}: page 1023: more pages than the 1023 a DCX file"
                  " holds\n", f"{command} many.{suffix}: {err!r}")
            expect_no_file(f"many-{suffix}.dcx")


CASES = {"pixel_limit": pixel_limit, "bounded_work": bounded_work, "more_pages": more_pages}

if __name__ == "__main__":
    sys.exit(main(CASES, peers=()))
