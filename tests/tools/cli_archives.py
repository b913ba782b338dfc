#!/usr/bin/python3
"""The quire program with the DCX files people have: pages of DCX files as
inputs, streams and pipes, grey, palette and colour pages, pages stored
uncompressed, unknown resolutions. The DCX files of other writers are made
in each case by GraphicsMagick (gm) and ImageMagick (convert):

  dcx_inputs     page lists merge, split, reorder and drop pages, pixel for
                 pixel, resolutions kept; extract -o part.dcx; the refusals
  pages_out      grey, palette and colour pages to PNG and TIFF as read, to
                 PBM with --threshold only; every refusal names page and kinds
  uncompressed   gm's uncompressed pages read by info, check, read, extract
                 and write; damaged ones explained in plain words
  streams        '-' in and out, pipes, FIFOs, process substitution; nothing
                 half-written, append to a pipe refused up front
  unknown_dpi    a resolution of 0 left out of PNG, TIFF and PBM; --dpi 0
  messages       libtiff's and libpng's warnings: one line with -v, else none
  empty_job      no pages to write is an error that leaves no file

Usage: cli_archives.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import threading

from PIL import Image, TiffImagePlugin

from cli_support import (QUIRE, WORK, Failure, check, dpi_of_pages, info_lines, main, page,
                         pixels, run, same_pixels, tool)


def imagemagick(*args):
    """ImageMagick's convert (not GraphicsMagick's, nor a stand-in)."""
    version = subprocess.run(["convert", "-version"], capture_output=True, text=True).stdout
    if "ImageMagick" not in version:
        raise Failure("ImageMagick is missing: apt-get install -y imagemagick "
                      "(scripts/install-deps.sh installs it)")
    tool("convert", *args)


def rgb(path):
    with Image.open(WORK / path) as image:
        return image.size, image.convert("RGB").tobytes()


def same_colours(path, source, what):
    check(rgb(path) == (source.size, source.convert("RGB").tobytes()), f"{what}: pixels differ")


def mode_of(path):
    with Image.open(WORK / path) as image:
        return image.mode


def one_error_line(args, *parts, expect=1, stdin=None):
    """Runs quire expecting a failure of one line that holds every part."""
    _, err = run(*args, expect=expect, stdin=stdin)
    check(err.count("\n") == 1 and all(part in err for part in parts),
          f"quire {args}: expected one line with {parts}, got:\n{err}")
    return err


def dcx_of_pcx(*pcx_pages):
    """A DCX file of PCX pages made here, byte by byte."""
    table = bytearray(4100)
    struct.pack_into("<I", table, 0, 987654321)
    offset, body = 4100, b""
    for n, pcx in enumerate(pcx_pages):
        struct.pack_into("<I", table, 4 + 4 * n, offset)
        offset += len(pcx)
        body += pcx
    return bytes(table) + body


def pcx_header(width, height, bits, planes, bytes_per_line, encoding, dpi=(0, 0)):
    header = bytearray(128)
    header[0:4] = bytes((10, 5, encoding, bits))
    struct.pack_into("<6H", header, 4, 0, 0, width - 1, height - 1, *dpi)
    header[65] = planes
    struct.pack_into("<H", header, 66, bytes_per_line)
    return bytes(header)


def dcx_inputs():
    sources = [page(60 + n, 120 + 8 * n, 40 + n) for n in range(5)]
    for n, image in enumerate(sources):
        image.save(WORK / f"s{n}.pbm")
    run("write", "--dpi", "300x150", "five.dcx", *[f"s{n}.pbm" for n in range(5)])
    sources[0].save(WORK / "fax.tif", compression="group4", dpi=(204, 196))
    tool("gm", "convert", "fax.tif", "-monochrome", "gm.dcx")  # 1 bit, uncompressed
    sources[1].save(WORK / "plain.png")
    imagemagick("plain.png", "im.dcx")  # 8 bits x 3 planes, black and white only
    # (inputs, the source of each page and its resolution)
    table = [
        (["five.dcx:3,0-1"], [3, 0, 1], ["300x150"] * 3),
        (["five.dcx:2-"], [2, 3, 4], ["300x150"] * 3),
        (["five.dcx:0-1,3-"], [0, 1, 3, 4], ["300x150"] * 4),
        (["five.dcx:4,4", "s2.pbm"], [4, 4, 2], ["300x150", "300x150", "200x200"]),
        (["five.dcx:1", "gm.dcx", "im.dcx"], [1, 0, 1], ["300x150", "204x196", "0x0"]),
        (["five.dcx", "five.dcx:0"], [0, 1, 2, 3, 4, 0], ["300x150"] * 6),
    ]
    for inputs, expected, dpis in table:
        run("write", "out.dcx", *inputs)
        check(dpi_of_pages("out.dcx") == dpis, f"{inputs}: {info_lines('out.dcx')}")
        for n, source in enumerate(expected):
            run("read", "out.dcx", n, "back.pbm")
            same_pixels("back.pbm", sources[source], f"{inputs}: page {n}")
    # ImageMagick's bilevel page is a colour page all the same: a DCX page as
    # it is, a PBM image only with --threshold.
    one_error_line(["read", "im.dcx", 0, "im.pbm"], "im.dcx: page 0: a colour page", "--threshold")
    run("read", "--threshold", 128, "im.dcx", 0, "im.pbm")
    same_pixels("im.pbm", sources[1], "ImageMagick's bilevel page thresholded")
    # A name that exists is a file, colon and all; standard input takes a list.
    shutil.copy(WORK / "five.dcx", WORK / "odd:1")
    run("write", "odd.dcx", "odd:1")
    check(len(info_lines("odd.dcx")) == 6, "a file named with a colon")
    run("write", "stdin.dcx", "-:4", stdin=(WORK / "five.dcx").read_bytes())
    run("read", "stdin.dcx", 0, "back.pbm")
    same_pixels("back.pbm", sources[4], "a page list on standard input")
    # append takes page lists too, and the pages already there stay.
    before = (WORK / "five.dcx").read_bytes()
    run("append", "five.dcx", "gm.dcx", "odd:1:0")
    after = (WORK / "five.dcx").read_bytes()
    check(after[4100:len(before)] == before[4100:] and dpi_of_pages("five.dcx")[5:] ==
          ["204x196", "300x150"], "append of DCX pages")

    # extract -o part.dcx: one DCX file of the chosen pages; with %d one a page.
    run("extract", "odd:1", "--pages", "4,1", "-o", "part.dcx")
    check(dpi_of_pages("part.dcx") == ["300x150"] * 2, "extract to one DCX file")
    for n, source in enumerate([4, 1]):
        run("read", "part.dcx", n, "back.pbm")
        same_pixels("back.pbm", sources[source], f"part.dcx page {n}")
    run("extract", "odd:1", "--pages", "3-", "-o", "split-%d.dcx")
    for n in (3, 4):
        run("read", f"split-{n}.dcx", 0, "back.pbm")
        same_pixels("back.pbm", sources[n], f"split-{n}.dcx")
    check(sorted(p.name for p in WORK.glob("split-*")) == ["split-3.dcx", "split-4.dcx"],
          "one DCX file a page")

    Image.new("RGB", (20, 10), (200, 30, 30)).save(WORK / "red.png")
    imagemagick("red.png", "red.dcx")
    refusals = [
        (["write", "out.dcx", "odd:1:9"], "odd:1: no page 9; the file has 5 pages"),
        (["write", "out.dcx", "s1.pbm:0"], "s1.pbm: not a DCX file; a page list (:0)"),
        (["write", "out.dcx", "odd:1:0", "red.dcx"],
         "red.dcx: page 0: a colour page (24 bits per pixel, 3 planes of 8 bits) cannot be a DCX page",
         "--threshold"),
        (["extract", "red.dcx", "-o", "red-part.dcx"],
         "red.dcx: page 0: a colour page (24 bits per pixel, 3 planes of 8 bits) cannot be a DCX page"),
    ]
    shutil.copy(WORK / "gm.dcx", WORK / "out.dcx")
    kept = (WORK / "out.dcx").read_bytes()
    for args, *parts in refusals:
        one_error_line(args, *parts)
        check((WORK / "out.dcx").read_bytes() == kept, f"{args}: the target changed")
        check(not (WORK / "red-part.dcx").exists(), f"{args}: left a file")
    # With --threshold the colour page is made bilevel: all of it black here.
    run("write", "--threshold", 128, "out.dcx", "red.dcx")
    run("read", "out.dcx", 0, "back.pbm")
    same_pixels("back.pbm", Image.new("1", (20, 10), 0), "thresholded colour page")


def pages_out():
    rng = random.Random(7)
    grey = Image.frombytes("L", (45, 23), rng.randbytes(45 * 23))
    colour = Image.merge("RGB", [grey, grey.rotate(180), grey.transpose(Image.FLIP_LEFT_RIGHT)])
    palette = Image.new("P", (40, 20))
    palette.putpalette([200, 10, 10, 10, 200, 10, 10, 10, 200, 250, 250, 0])
    palette.putdata([rng.randrange(4) for _ in range(800)])
    for name, image in (("grey", grey), ("colour", colour), ("palette", palette)):
        image.save(WORK / f"{name}.png")
        imagemagick(f"{name}.png", f"im-{name}.dcx")
        tool("gm", "convert", f"{name}.png", f"gm-{name}.dcx")
    sources = {"grey": grey, "colour": colour, "palette": palette}
    # (file, its page's kind, the mode it comes out in): ImageMagick writes
    # grey as colour; GraphicsMagick keeps grey with a grey palette.
    table = [
        ("im-grey.dcx", "a colour page (24 bits per pixel, 3 planes of 8 bits)", "RGB"),
        ("im-colour.dcx", "a colour page (24 bits per pixel, 3 planes of 8 bits)", "RGB"),
        ("im-palette.dcx", "a palette page (8 bits per pixel)", "P"),
        ("gm-grey.dcx", "a grey page (8 bits per pixel)", "L"),
        ("gm-colour.dcx", "a colour page (24 bits per pixel, 3 planes of 8 bits)", "RGB"),
        ("gm-palette.dcx", "a palette page (8 bits per pixel)", "P"),
    ]
    for dcx, kind, mode in table:
        source = sources[dcx.split("-")[1][:-4]]
        for out in ("page.png", "page.tif"):
            run("read", dcx, 0, out)
            check(mode_of(out) == mode, f"{dcx} to {out}: mode {mode_of(out)}, not {mode}")
            same_colours(out, source, f"{dcx} to {out}")
        for out, output_kind in (("page.pbm", "a PBM image"), ("-", "a PBM image")):
            one_error_line(["read", dcx, 0, out], f"{dcx}: page 0: {kind} cannot be {output_kind}",
                           "--threshold")
        one_error_line(["extract", dcx, "-o", "x-%d.pbm"], f"{dcx}: page 0: {kind}")
        # --threshold makes every output bilevel, as write does.
        expected = Image.new("1", source.size, 1)
        expected.putdata([0 if (299 * r + 587 * g + 114 * b + 500) // 1000 < 100 else 1
                          for r, g, b in source.convert("RGB").getdata()])
        run("read", "--threshold", 100, dcx, 0, "page.pbm")
        same_pixels("page.pbm", expected, f"{dcx} thresholded to PBM")
        run("extract", "--threshold", 100, dcx, "-o", "t-%d.png")
        check(mode_of("t-0.png") == "1", f"{dcx}: --threshold PNG is {mode_of('t-0.png')}")
        same_pixels("t-0.png", expected, f"{dcx} thresholded to PNG")
    # Grey, palette and colour pages in one multi-page TIFF, each as read.
    tool("gm", "convert", "grey.png", "colour.png", "palette.png", "gm-three.dcx")
    run("extract", "gm-three.dcx", "-o", "three.tif")
    with Image.open(WORK / "three.tif") as tiff:
        for n, name in enumerate(("grey", "colour", "palette")):
            tiff.seek(n)
            check(tiff.convert("RGB").tobytes() == sources[name].convert("RGB").tobytes(),
                  f"TIFF page {n}")
    # A layout with no picture (1 bit in four planes) is refused by name.
    planar = pcx_header(8, 2, 1, 4, 1, 1) + bytes(8)
    (WORK / "planar.dcx").write_bytes(dcx_of_pcx(planar))
    one_error_line(["read", "planar.dcx", 0, "p.png"],
                   "planar.dcx: page 0: a page of 4 bits per pixel, 4 planes of 1 bit cannot be a PNG image")
    check(not (WORK / "p.png").exists(), "a refused page left a file")


def uncompressed():
    fax = [page(70 + n, 1728, 90 + 10 * n) for n in range(2)]
    fax[0].save(WORK / "fax.tif", compression="group4", dpi=(204, 196), save_all=True,
                append_images=fax[1:])
    tool("gm", "convert", "fax.tif", "gm.dcx")  # each page 8 bits x 3 planes, uncompressed
    tool("gm", "convert", "fax.tif", "-monochrome", "gm-mono.dcx")  # 1 bit, uncompressed
    for dcx, layout in (("gm.dcx", "8x3"), ("gm-mono.dcx", "1x1")):
        lines = info_lines(dcx)
        check(len(lines) == 3 and all("dpi=204x196" in line and f"layout={layout}" in line and
                                      line.endswith(" uncompressed") for line in lines[:2]),
              f"info {dcx}: {lines}")
        out, _ = run("check", dcx)
        check(out == f"{dcx}: 2 pages, no problems\n".encode(), f"check {dcx}: {out}")
        run("extract", dcx, "-o", "fax-%d.png")
        for n in range(2):
            same_pixels(f"fax-{n}.png", fax[n], f"{dcx} page {n} as PNG")
        # write compresses them: the same pages, run-length coded.
        run("write", "small.dcx", dcx)
        check((WORK / "small.dcx").stat().st_size < (WORK / dcx).stat().st_size // 5,
              f"{dcx}: not compressed")
        check(dpi_of_pages("small.dcx") == ["204x196"] * 2, f"{dcx}: resolution lost")
        for n in range(2):
            run("read", "small.dcx", n, "back.pbm")
            same_pixels("back.pbm", fax[n], f"{dcx} page {n} written again")

    # Pages made here, each damaged one way: what info and check say about it.
    rows = bytes(range(4)) * 5  # 5 rows of 4 bytes: 32 pixels wide
    good = pcx_header(32, 5, 1, 1, 4, 0, (200, 200)) + rows
    padded = pcx_header(30, 5, 1, 1, 6, 0) + b"".join(rows[i:i + 4] + b"\xee\xee"
                                                      for i in range(0, 20, 4))
    damaged = {
        "cut": (pcx_header(32, 5, 1, 1, 4, 0) + rows[:-3],
                "cut off: its rows need 20 bytes, the file holds 17"),
        "short_lines": (pcx_header(32, 5, 1, 1, 3, 0) + rows,
                        "its lines of 3 bytes are too short for 32 pixels"),
        "layout": (pcx_header(32, 5, 3, 1, 12, 0) + bytes(60),
                   "its layout of 3 bits x 1 planes is not one PCX pages have"),
        "encoding": (pcx_header(32, 5, 1, 1, 4, 2) + rows, "an unknown PCX encoding (2)"),
        "window": (pcx_header(32, 5, 1, 1, 4, 0)[:8] + struct.pack("<H", 65535) +
                   pcx_header(32, 5, 1, 1, 4, 0)[10:] + rows, None),
        "not_pcx": (b"\x07" + good[1:], "not a PCX page: its first byte is 7, not 10"),
    }
    (WORK / "good.dcx").write_bytes(dcx_of_pcx(good, padded))
    out, _ = run("check", "good.dcx")
    check(out == b"good.dcx: 2 pages, no problems\n", f"check good.dcx: {out}")
    expected = Image.frombytes("1", (32, 5), rows)  # a set bit is white in both
    run("read", "good.dcx", 0, "good.pbm")
    same_pixels("good.pbm", expected, "an uncompressed page")
    run("read", "good.dcx", 1, "padded.pbm")
    same_pixels("padded.pbm", expected.crop((0, 0, 30, 5)), "padded lines")
    for name, (pcx, reason) in damaged.items():
        (WORK / f"{name}.dcx").write_bytes(dcx_of_pcx(good, pcx))
        out, err = run("info", f"{name}.dcx", expect=1)
        check("1 offset=" in out.decode() and " unreadable" in out.decode(), f"info {name}: {out}")
        check(err.startswith(f"quire: {name}.dcx: page 1 cannot be read: ") and
              err.count("\n") == 1 and (reason is None or reason in err), f"info {name}: {err}")
        out, _ = run("check", f"{name}.dcx", expect=1)
        check(out.decode().startswith(f"{name}.dcx: page 1: cannot be read: ") and
              (reason is None or reason in out.decode()), f"check {name}: {out}")
        one_error_line(["write", "out.dcx", f"{name}.dcx"], f"{name}.dcx: page 1: ")
        check(not (WORK / "out.dcx").exists(), f"write {name}: left a file")


def feed_fifo(path, data):
    """Writes data into the FIFO at path from a thread, as another program would."""
    def write():
        with open(path, "wb") as fifo:
            fifo.write(data)
    thread = threading.Thread(target=write)
    thread.start()
    return thread


def streams():
    pages = [page(80 + n, 90, 30) for n in range(3)]
    for n, image in enumerate(pages):
        image.save(WORK / f"p{n}.pbm")
    pages[2].save(WORK / "p2.tif", compression="group4", dpi=(204, 196))
    (WORK / "bad.png").write_bytes(b"not a PNG at all")
    run("write", "ref.dcx", "p0.pbm", "p1.pbm")
    reference = (WORK / "ref.dcx").read_bytes()
    # '-' and a pipe as OUT: the finished file, byte for byte as on disk.
    out, _ = run("write", "-", "p0.pbm", "p1.pbm")
    check(out == reference, "write - differs from the file")
    piped = subprocess.run(f"'{QUIRE}' write /dev/stdout p0.pbm p1.pbm | cat > piped.dcx",
                           shell=True, cwd=WORK)
    check(piped.returncode == 0 and (WORK / "piped.dcx").read_bytes() == reference,
          "write to a pipe named /dev/stdout")
    # A failure half-way sends nothing at all, and leaves no temporary file.
    (WORK / "tmp").mkdir()
    for args in (["write", "-", "p0.pbm", "bad.png"], ["read", "ref.dcx", 5, "-"]):
        result = subprocess.run([QUIRE, *map(str, args)], cwd=WORK, capture_output=True,
                                env={**os.environ, "TMPDIR": str(WORK / "tmp")})
        check(result.returncode == 1 and result.stdout == b"",
              f"{args}: half a file on stdout: {result.stdout[:8]!r}")
        check(not list((WORK / "tmp").iterdir()), f"{args}: a temporary file left behind")
    # append to what cannot seek is refused before standard input is read.
    for target in ("-", "/dev/stdout"):
        result = subprocess.run([QUIRE, "append", target, "-"], cwd=WORK, input=b"",
                                capture_output=True, text=False)
        err = result.stderr.decode()
        check(result.returncode == 1 and result.stdout == b"" and
              "appending needs a file it can seek in" in err and err.count("\n") == 1,
              f"append {target}: {result.returncode} {err}")

    # '-' as IN of every command that reads a DCX file.
    for args, expected in (
            (["count", "-"], b"2\n"),
            (["info", "-"], None),
            (["check", "-"], b"standard input: 2 pages, no problems\n")):
        out, _ = run(*args, stdin=reference)
        check(expected is None and out.decode().startswith("0 offset=4100") or out == expected,
              f"{args}: {out}")
    out, _ = run("read", "-", 1, "-", stdin=reference)
    (WORK / "one.pbm").write_bytes(out)
    same_pixels("one.pbm", pages[1], "read - 1 -")
    run("extract", "-", "-o", "in-%d.png", stdin=reference)
    same_pixels("in-1.png", pages[1], "extract -")
    run("write", "twice.dcx", "-", "ref.dcx:0", stdin=reference)
    check(len(info_lines("twice.dcx")) == 4, "a DCX file on standard input as an input")
    _, err = run("count", "-", stdin=b"not a DCX file", expect=1)
    check(err == "quire: standard input: not a DCX file\n", err)

    # Image inputs that are pipes: a FIFO, and bash's process substitution,
    # a TIFF among them (read twice, and seeked in).
    os.mkfifo(WORK / "fifo")
    thread = feed_fifo(WORK / "fifo", (WORK / "p0.pbm").read_bytes())
    run("write", "fifo.dcx", "fifo", "p1.pbm")
    thread.join()
    check(len(info_lines("fifo.dcx")) == 3, "a FIFO as an image")
    substituted = subprocess.run(
        ["bash", "-c", f"'{QUIRE}' write subst.dcx <(cat p2.tif) <(cat ref.dcx):1"], cwd=WORK,
        capture_output=True, text=True)
    check(substituted.returncode == 0, f"process substitution: {substituted.stderr}")
    check(dpi_of_pages("subst.dcx") == ["204x196", "200x200"], info_lines("subst.dcx"))
    run("read", "subst.dcx", 0, "back.pbm")
    same_pixels("back.pbm", pages[2], "a TIFF through a pipe")
    run("read", "subst.dcx", 1, "back.pbm")
    same_pixels("back.pbm", pages[1], "a DCX file through a pipe")


def unknown_dpi():
    source = page(90, 64, 20)
    source.save(WORK / "p.pbm")
    tool("gm", "convert", "p.pbm", "-monochrome", "gm.dcx")  # no density: 0 x 0
    check(dpi_of_pages("gm.dcx") == ["0x0"], info_lines("gm.dcx"))
    run("read", "gm.dcx", 0, "p.png")
    with Image.open(WORK / "p.png") as png:
        check("dpi" not in png.info, f"PNG pHYs for an unknown resolution: {png.info}")
        check(pixels(png) == pixels(source), "PNG pixels")
    run("read", "gm.dcx", 0, "p.tif")
    tags = subprocess.run(["tiffinfo", WORK / "p.tif"], capture_output=True, text=True).stdout
    check("Resolution" not in tags, f"TIFF resolution tags for an unknown resolution:\n{tags}")
    out, _ = run("read", "gm.dcx", 0, "-")
    check(out.startswith(b"P4\n64 20\n"), f"PBM comment for an unknown resolution: {out[:16]!r}")
    # Copied as a DCX page, an unknown resolution stays unknown.
    run("write", "copy.dcx", "gm.dcx")
    check(dpi_of_pages("copy.dcx") == ["0x0"], info_lines("copy.dcx"))
    # The program takes the resolutions Python's write takes: 1 to 65535.
    for dpi in ("0", "0x200", "200x0", "0.5", "65535.5", "1.", ".5", "2e2", "203.22222"):
        _, err = run("write", "--dpi", dpi, "x.dcx", "p.pbm", expect=2)
        check(err.startswith("quire: --dpi needs a number from 1 to 65535"), err)
    for dpi, shown in (("1", "1x1"), ("203.2x97.8", "203x98"), ("65535", "65535x65535")):
        run("write", "--dpi", dpi, "x.dcx", "p.pbm")
        check(dpi_of_pages("x.dcx") == [shown], f"--dpi {dpi}: {info_lines('x.dcx')}")


def messages():
    image = Image.new("1", (40, 10), 1)
    directory = TiffImagePlugin.ImageFileDirectory_v2()
    directory[65000] = "a tag libtiff does not know"
    directory.tagtype[65000] = 2
    image.save(WORK / "odd-tag.tif", tiffinfo=directory, compression="group4")
    image.save(WORK / "good.png", dpi=(300, 300))
    data = bytearray((WORK / "good.png").read_bytes())
    at = data.index(b"pHYs")
    data[at + 4 + 9] ^= 0xFF  # the chunk's CRC: libpng warns and drops it
    (WORK / "bad-crc.png").write_bytes(bytes(data))
    # (image, the warning's line with -v)
    for name, line in (("odd-tag.tif", "quire: odd-tag.tif: page 0: libtiff warning: Unknown "
                                       "field with tag 65000"),
                       ("bad-crc.png", "quire: bad-crc.png: libpng warning: pHYs: CRC error")):
        _, err = run("write", "out.dcx", name)
        check(err == "", f"{name}: a warning without -v: {err!r}")
        _, err = run("-v", "write", "out.dcx", name)
        warnings = [e for e in err.splitlines() if "quire: log:" not in e]
        check(len(warnings) == 1 and warnings[0].startswith(line), f"{name} with -v: {warnings}")
    # An error of libtiff's is part of the one line of the failure.
    (WORK / "cut.tif").write_bytes((WORK / "odd-tag.tif").read_bytes()[:16])
    one_error_line(["write", "out.dcx", "cut.tif"], "quire: cut.tif: bad TIFF file")


def empty_job():
    page(95, 20, 10).save(WORK / "p.pbm")
    (WORK / "empty.dcx").write_bytes(struct.pack("<I", 987654321) + bytes(4096))
    _, err = run("write", "out.dcx", expect=2)
    check("write needs a DCX file and at least one image" in err, err)
    one_error_line(["write", "out.dcx", "empty.dcx"], "out.dcx: no pages to write")
    check(not (WORK / "out.dcx").exists(), "an empty job left a file")
    out, err = run("write", "-", "empty.dcx", expect=1)
    check(out == b"" and "standard output: no pages to write" in err, err)
    run("write", "one.dcx", "p.pbm")
    before = (WORK / "one.dcx").read_bytes()
    one_error_line(["append", "one.dcx", "empty.dcx"], "one.dcx: no pages to append")
    check((WORK / "one.dcx").read_bytes() == before, "an empty append changed the file")


CASES = {
    "dcx_inputs": dcx_inputs, "pages_out": pages_out, "uncompressed": uncompressed,
    "streams": streams, "unknown_dpi": unknown_dpi, "messages": messages, "empty_job": empty_job,
}


if __name__ == "__main__":
    sys.exit(main(CASES, peers=(("gm", "graphicsmagick"), ("tiffinfo", "libtiff-tools"))))
