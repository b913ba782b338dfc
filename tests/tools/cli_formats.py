#!/usr/bin/python3
"""The quire program with the images people have: TIFF fax, PNG and PBM.

Each case makes its fixtures with Pillow, GraphicsMagick (gm) or libtiff's
tiffcp, runs quire on them and compares pixels (never bytes) and
resolutions with what went in:

  round_trip_tiff   every TIFF compression, photometric, fill order, tiles,
                    multi-page G4 at 204 x 196 dpi, in and out
  round_trip_png    1-bit grey and palette, grey and colour with --threshold,
                    interlaced; out as 1-bit PNG with pHYs
  round_trip_pbm    P1 and P4, several images in one file, --dpi
  extract           page lists, patterns, one multi-page TIFF
  bad_inputs        each bad input: exit 1, one line, no file or temporary
                    left, a target that was there unchanged
  check             a good file and a file with each kind of damage
  info_json         per-page JSON, paths of any bytes
  progress          a progress line on a terminal, none elsewhere

Usage: cli_formats.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import json
import os
import pty
import random
import resource
import signal
import struct
import subprocess
import sys
from pathlib import Path

from PIL import Image

from cli_support import (QUIRE, WORK, check, close_dpi, dpi_of_pages, frames, info_lines,
                         main, page, page_back, pixels, run, same_pixels, tool)


def round_trip_tiff():
    source = page(1)
    source.save(WORK / "base.tif", compression="raw", dpi=(204, 196))
    variants = {
        "none": ["-c", "none"], "packbits": ["-c", "packbits"], "lzw": ["-c", "lzw"],
        "deflate": ["-c", "zip"], "g3_1d": ["-c", "g3:1d"], "g3_2d": ["-c", "g3:2d"],
        "g4": ["-c", "g4"], "g4_lsb": ["-c", "g4", "-f", "lsb2msb"],
        "g3_lsb": ["-c", "g3:2d", "-f", "lsb2msb"], "tiled": ["-t", "-w", "64", "-l", "64"],
        "tiled_g4": ["-t", "-w", "32", "-l", "16", "-c", "g4"], "strips": ["-r", "5"],
    }
    for name, options in variants.items():
        tool("tiffcp", *options, "base.tif", f"{name}.tif")
        run("write", f"{name}.dcx", f"{name}.tif")
        page_back(f"{name}.dcx", 0, source, name)
        check(dpi_of_pages(f"{name}.dcx") == ["204x196"], f"{name}: resolution lost")
    # Pillow stores 1-bit TIFF as MinIsBlack; a centimetre unit converts.
    source.save(WORK / "minisblack.tif", compression="group4", dpi=(80, 40))
    tool("tiffset", "-s", "296", "3", "minisblack.tif")  # ResolutionUnit: centimetre
    run("write", "minisblack.dcx", "minisblack.tif")
    page_back("minisblack.dcx", 0, source, "MinIsBlack")
    check(dpi_of_pages("minisblack.dcx") == ["203x102"], "centimetre resolution")

    # A multi-page fax made by gm, and out again as one TIFF and as PNG pages.
    pages = [page(10 + n, 1728, 300 + 50 * n) for n in range(3)]
    for n, image in enumerate(pages):
        image.save(WORK / f"fax{n}.pbm")
    tool("gm", "convert", "fax0.pbm", "fax1.pbm", "fax2.pbm", "-compress", "Group4",
         "-density", "204x196", "-units", "PixelsPerInch", "fax.tif")
    run("write", "fax.dcx", "fax.tif")
    check(dpi_of_pages("fax.dcx") == ["204x196"] * 3, f"fax resolutions: {info_lines('fax.dcx')}")
    run("extract", "fax.dcx", "-o", "fax-back.tiff")
    back = frames("fax-back.tiff")
    check(len(back) == 3, f"{len(back)} pages in the multi-page TIFF")
    for n, (image, dpi) in enumerate(back):
        check(pixels(image) == pixels(pages[n]), f"TIFF page {n}: pixels differ")
        check(close_dpi(dpi, (204, 196)), f"TIFF page {n}: dpi {dpi}")
    tiffinfo = subprocess.run(["tiffinfo", WORK / "fax-back.tiff"], capture_output=True,
                              text=True).stdout
    check(tiffinfo.count("CCITT Group 4") == 3 and tiffinfo.count("min-is-white") == 3,
          f"not G4 MinIsWhite:\n{tiffinfo}")
    run("read", "fax.dcx", 1, "one.TIF")
    [(image, dpi)] = frames("one.TIF")
    check(pixels(image) == pixels(pages[1]) and close_dpi(dpi, (204, 196)), "read to .TIF")
    # gm reads what quire wrote as well.
    tool("gm", "convert", "fax-back.tiff[2]", "gm-page2.pbm")
    same_pixels("gm-page2.pbm", pages[2], "gm reading quire's TIFF")


def round_trip_png():
    source = page(2, 97, 61)
    source.save(WORK / "grey1.png", dpi=(300, 150))
    run("write", "grey1.dcx", "grey1.png")
    page_back("grey1.dcx", 0, source, "1-bit grey PNG")
    check(dpi_of_pages("grey1.dcx") == ["300x150"], "pHYs kept")
    run("read", "grey1.dcx", 0, "back.png")
    with Image.open(WORK / "back.png") as back:
        check(back.mode == "1", f"PNG written as {back.mode}, not 1-bit")
        check(close_dpi(back.info.get("dpi"), (300, 150)), f"pHYs {back.info.get('dpi')}")
        check(pixels(back) == pixels(source), "PNG pixels")

    palette = Image.new("P", source.size)  # index 0 white, index 1 black
    palette.putdata([0 if p else 1 for p in source.convert("L").getdata()])
    palette.putpalette([255, 255, 255, 0, 0, 0])
    palette.save(WORK / "palette.png", bits=1)
    run("write", "palette.dcx", "palette.png")
    page_back("palette.dcx", 0, source, "1-bit palette PNG")
    check(dpi_of_pages("palette.dcx") == ["200x200"], "no pHYs: 200 dpi")

    tool("gm", "convert", "grey1.png", "-interlace", "Line", "interlaced.png")
    run("write", "interlaced.dcx", "interlaced.png")
    page_back("interlaced.dcx", 0, source, "interlaced PNG")

    # Grey and colour only with --threshold: darker than T is black.
    rng = random.Random(3)
    grey = Image.frombytes("L", (64, 40), bytes(rng.randrange(256) for _ in range(64 * 40)))
    grey.save(WORK / "grey8.png")
    colour = Image.merge("RGB", [grey, grey.transpose(Image.FLIP_LEFT_RIGHT),
                                 grey.transpose(Image.FLIP_TOP_BOTTOM)])
    alpha = Image.new("L", colour.size, 255)
    alpha.paste(0, (0, 0, 8, 40))  # see-through: white
    rgba = colour.copy()
    rgba.putalpha(alpha)
    rgba.save(WORK / "rgba.png")
    colour.save(WORK / "rgb.tif", compression="tiff_lzw")
    run("write", "--threshold", 100, "grey8.dcx", "grey8.png", "rgba.png", "rgb.tif")

    def thresholded(image, threshold, clear_columns=0):
        luminance = [(299 * r + 587 * g + 114 * b + 500) // 1000
                     for r, g, b in image.convert("RGB").getdata()]
        out = Image.new("1", image.size, 1)
        out.putdata([0 if (v < threshold and i % image.width >= clear_columns) else 1
                     for i, v in enumerate(luminance)])
        return out
    page_back("grey8.dcx", 0, thresholded(grey, 100), "thresholded grey PNG")
    page_back("grey8.dcx", 1, thresholded(colour, 100, 8), "thresholded RGBA PNG")
    page_back("grey8.dcx", 2, thresholded(colour, 100), "thresholded RGB TIFF")


def round_trip_pbm():
    first, second = page(4, 75, 3), page(5, 8, 9)
    raw = (WORK / "first.pbm")
    first.save(raw)
    second.save(WORK / "second.pbm")
    plain = b"P1\n# a comment\n8 9\n" + b"\n".join(
        b" ".join(b"0" if p else b"1" for p in list(second.getdata())[r * 8:(r + 1) * 8])
        for r in range(9)) + b"\n"
    (WORK / "two.pbm").write_bytes(raw.read_bytes() + b"\n" + plain)
    run("write", "two.dcx", "two.pbm")
    check(len(info_lines("two.dcx")) == 3, "two images in one PBM file make two pages")
    page_back("two.dcx", 0, first, "P4 image")
    page_back("two.dcx", 1, second, "P1 image after a P4 image")
    check(dpi_of_pages("two.dcx") == ["200x200", "200x200"], "PBM: 200 dpi by default")
    run("append", "--dpi", "204x98", "two.dcx", "-", stdin=(WORK / "second.pbm").read_bytes())
    check(dpi_of_pages("two.dcx")[2] == "204x98", "--dpi XxY")
    # The resolution quire notes in a PBM comment comes back in.
    out, _ = run("read", "two.dcx", 2, "-")
    check(out.startswith(b"P4\n# 204x98 dpi\n"), f"PBM comment: {out[:20]!r}")
    (WORK / "noted.pbm").write_bytes(out)
    run("write", "noted.dcx", "noted.pbm")
    check(dpi_of_pages("noted.dcx") == ["204x98"], "resolution of quire's PBM comment")


def extract():
    pages = [page(20 + n, 40 + n, 30) for n in range(5)]
    for n, image in enumerate(pages):
        image.save(WORK / f"p{n}.pbm")
    run("write", "five.dcx", *[f"p{n}.pbm" for n in range(5)])
    run("extract", "five.dcx")
    for n in range(5):
        same_pixels(f"five-{n:03d}.pbm", pages[n], f"default name, page {n}")
    run("extract", "five.dcx", "--pages", "4,0-1,1", "-o", "out/100%%-%d.png", expect=1)
    (WORK / "out").mkdir()
    run("extract", "five.dcx", "--pages", "4,0-1,1", "-o", "out/100%%-%d.png")
    names = sorted(p.name for p in (WORK / "out").iterdir())
    check(names == ["100%-0.png", "100%-1.png", "100%-4.png"], f"pattern: {names}")
    same_pixels("out/100%-4.png", pages[4], "page 4 as PNG")
    run("extract", "five.dcx", "--pages", "3", "-o", "three.tif")
    [(image, _)] = frames("three.tif")
    check(pixels(image) == pixels(pages[3]), "one page as TIFF")
    # One page needs no %d, whatever the format.
    for name in ["two.png", "two.pbm", "two.tif"]:
        run("extract", "five.dcx", "--pages", "2", "-o", name)
        same_pixels(name, pages[2], f"one page as {name}")
    for pattern in ["%s.pbm", "%d-%d.pbm", "%x.png", "%n"]:
        _, err = run("extract", "five.dcx", "-o", pattern, expect=2)
        check("pattern" in err, f"pattern {pattern}: {err}")
    _, err = run("extract", "five.dcx", "-o", "all.png", expect=2)
    check("needs a %d" in err, err)
    for pages_list in ["", "-1", "a", "3-1", "1,,2"]:
        run("extract", "five.dcx", "--pages", pages_list, "-o", "x%d.pbm", expect=2)
    _, err = run("extract", "five.dcx", "--pages", "2,5", "-o", "x%d.pbm", expect=1)
    check("no page 5; the file has 5 pages" in err, err)
    _, err = run("extract", "five.dcx", "--pages", "1,99999999", "-o", "x%d.pbm", expect=1)
    check("no page 99999999" in err, err)
    check(not list(WORK.glob("x*.pbm")), "files made for a page list that cannot be met")


def leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if ".quire-" in p.name)


def bad_inputs():
    good = page(6)
    good.save(WORK / "good.pbm")
    (WORK / "text.png").write_bytes(b"just some words\n")
    Image.new("L", (20, 10), 128).save(WORK / "grey.png")
    colour_second = [good.convert("RGB"), Image.new("RGB", (30, 20), (200, 30, 30))]
    colour_second[0].save(WORK / "colour.tif", save_all=True, append_images=colour_second[1:],
                          compression="tiff_lzw")
    good.save(WORK / "whole.tif", compression="raw")  # the directory before the rows
    data = (WORK / "whole.tif").read_bytes()
    (WORK / "truncated.tif").write_bytes(data[:len(data) * 6 // 10])
    good.save(WORK / "g4.tif", compression="group4")  # the directory after the rows
    data = (WORK / "g4.tif").read_bytes()
    (WORK / "no_directory.tif").write_bytes(data[:len(data) - 20])
    (WORK / "folder.dcx").mkdir()
    if os.geteuid() == 0:
        unwritable = Path("/sys")  # even root cannot create files there
    else:
        unwritable = WORK / "locked"
        unwritable.mkdir()
        unwritable.chmod(0o555)
    precious = b"this file was here before\n"
    # args, what the one line must contain; every command runs with a target
    # that exists, except where the target itself is the problem. The target
    # is no DCX file, so write is told to replace it (--force).
    cases = [
        (["write", "--force", "target.dcx", "good.pbm", "missing.png"],
         "quire: missing.png: No such file or directory"),
        (["write", "--force", "target.dcx", "good.pbm", "text.png"],
         "quire: text.png: not an image"),
        (["write", "--force", "target.dcx", "grey.png"], "quire: grey.png: not bilevel"),
        (["write", "--force", "target.dcx", "colour.tif"],
         "quire: colour.tif: page 0: not bilevel"),
        (["write", "--force", "--threshold", "9", "target.dcx", "colour.tif", "truncated.tif"],
         "quire: truncated.tif: page 0: cannot decode row 0"),
        (["write", "--force", "target.dcx", "good.pbm", "no_directory.tif"],
         "quire: no_directory.tif: bad TIFF file"),
        (["write", "target.dcx", "good.pbm"],
         "quire: target.dcx: exists and is not a DCX file; --force replaces it"),
        (["append", "target.dcx", "good.pbm"], "quire: target.dcx: not a DCX file"),
        (["write", unwritable / "out.dcx", "good.pbm"], f"quire: cannot create {unwritable}"),
        (["read", "five.dcx", 0, unwritable / "out.png"], f"quire: cannot create {unwritable}"),
        (["extract", "five.dcx", "-o", unwritable / "p%d.tif"],
         f"quire: cannot create {unwritable}"),
        (["write", "folder.dcx", "good.pbm"], "quire: cannot create folder.dcx: it is a folder"),
        (["read", "five.dcx", 7, "target.dcx"], "quire: five.dcx: no page 7"),
        (["read", "target.dcx", 0, "out.png"], "quire: target.dcx: not a DCX file"),
    ]
    run("write", "five.dcx", *["good.pbm"] * 5)
    for args, message in cases:
        (WORK / "target.dcx").write_bytes(precious)
        before = sorted(p.name for p in WORK.iterdir())
        _, err = run(*args, expect=1)
        check(err.startswith(message) and err.count("\n") == 1,
              f"quire {args}: expected one line starting '{message}', got:\n{err}")
        check((WORK / "target.dcx").read_bytes() == precious, f"quire {args}: target changed")
        after = sorted(p.name for p in WORK.iterdir())
        check(after == before, f"quire {args}: left {set(after) ^ set(before)}")
        check(not leftovers(unwritable), f"quire {args}: temporary left in {unwritable}")

    # A write that fails half-way (no file may grow past a few kB here)
    # leaves nothing behind either: the half-made file was a temporary one.
    def small_files(limit):
        def apply():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        return apply
    (WORK / "target.dcx").write_bytes(precious)
    for args, limit in ((["write", "--force", "target.dcx", *["good.pbm"] * 9], 10000),
                        (["extract", "five.dcx", "-o", "target.tif"], 400)):
        (WORK / "target.tif").write_bytes(precious)
        _, err = run(*args, expect=1, preexec=small_files(limit))
        check(err.count("\n") == 1 and "quire: target." in err, f"{args}: {err}")
        check((WORK / "target.dcx").read_bytes() == precious, f"{args}: target changed")
        check((WORK / "target.tif").read_bytes() == precious, f"{args}: target changed")
        check(not leftovers(WORK), f"{args}: left {leftovers(WORK)}")

    # A good write replaces the target, through a link to it as well, and
    # keeps the target's permissions.
    (WORK / "target.dcx").chmod(0o640)
    os.symlink("target.dcx", WORK / "link.dcx")
    run("write", "--force", "link.dcx", "good.pbm")
    check((WORK / "link.dcx").is_symlink(), "the link was replaced")
    check((WORK / "target.dcx").stat().st_mode & 0o777 == 0o640, "permissions changed")
    page_back("target.dcx", 0, good, "written through a link")


def damaged(name, data):
    (WORK / name).write_bytes(bytes(data))
    return name


def check_case():
    pages = [page(30 + n, 200, 120) for n in range(3)]
    for n, image in enumerate(pages):
        image.save(WORK / f"c{n}.pbm")
    run("write", "good.dcx", "c0.pbm", "c1.pbm", "c2.pbm")
    out, _ = run("check", "good.dcx")
    check(out == b"good.dcx: 3 pages, no problems\n", out)
    data = (WORK / "good.dcx").read_bytes()
    offsets = struct.unpack_from("<3I", data, 4)

    def with_slot(slot, value):
        changed = bytearray(data)
        struct.pack_into("<I", changed, 4 + 4 * slot, value)
        return changed
    taller = bytearray(data)  # page 0 claims more rows: its codes run into page 1
    struct.pack_into("<H", taller, offsets[0] + 10, 200)
    refused = bytearray(data)
    refused[offsets[1]] = 7  # not a PCX page
    cases = {
        damaged("table.dcx", with_slot(1, 2000)): ["page 1: offset 2000 lies inside the page table"],
        damaged("outside.dcx", with_slot(2, len(data) + 10)):
            [f"page 2: offset {len(data) + 10} lies outside the file ({len(data)} bytes)"],
        # The third page, no longer listed, is still whole after the last listed one.
        damaged("twice.dcx", with_slot(2, offsets[1])):
            ["pages 1 and 2 overlap", "1 complete page after the last listed page"],
        damaged("taller.dcx", taller): ["pages 0 and 1 overlap: page 0 runs to byte"],
        damaged("cut.dcx", data[:-300]):
            [f"page 2: cut off: its codes end at byte {len(data) - 300}"],
        damaged("refused.dcx", refused):
            ["page 1: cannot be read: not a PCX page: its first byte is 7, not 10"],
    }
    for name, expected in cases.items():
        out, _ = run("check", name, expect=1)
        lines = out.decode().splitlines()
        check(len(lines) == len(expected) and all(
            line.startswith(f"{name}: {e}") for line, e in zip(lines, expected)),
            f"check {name}: expected {expected}, got {lines}")
    out, _ = run("check", "good.dcx", "cut.dcx", "c0.pbm", "missing.dcx", expect=1)
    lines = out.decode().splitlines()
    check(lines[0] == "good.dcx: 3 pages, no problems" and lines[2] == "c0.pbm: not a DCX file"
          and lines[3].startswith("missing.dcx: No such file"), f"several files: {lines}")


def info_json():
    page(40, 30, 20).save(WORK / "p.pbm")
    names = ["plain.dcx", "p\u00e1gina \"1\".dcx", "bad\xff\x01byte.dcx"]
    for name in names:
        path = os.fsencode(name) if "\xff" not in name else b"bad\xff\x01byte.dcx"
        subprocess.run([QUIRE, "write", "--dpi", "204x196", path, "p.pbm", "p.pbm"], cwd=WORK,
                       check=True)
        out = subprocess.run([QUIRE, "info", "--json", path], cwd=WORK, check=True,
                             capture_output=True).stdout
        document = json.loads(out.decode("utf-8"))
        if path == b"bad\xff\x01byte.dcx":
            check(document["file"] == "bad\ufffd\x01byte.dcx", document["file"])
            check(bytes.fromhex(document["file_hex"]) == path, document["file_hex"])
        else:
            check(document["file"] == name and "file_hex" not in document, document["file"])
        check([p["page"] for p in document["pages"]] == [0, 1], document)
        first = document["pages"][0]
        check(first["offset"] == 4100 and first["width"] == 30 and first["height"] == 20 and
              first["dpi"] == {"x": 204, "y": 196} and first["bits"] == 1 and
              first["bits_per_plane"] == 1 and first["planes"] == 1 and first["readable"], first)
        total = document["total"]
        check(total["pages"] == 2 and total["file_bytes"] == (WORK / os.fsdecode(path)).stat().st_size
              and total["bytes"] == total["file_bytes"] - 4100, total)


def progress():
    page(50, 64, 64).save(WORK / "p.pbm")
    inputs = ["p.pbm"] * 40
    _, err = run("write", "many.dcx", *inputs)
    check(err == "", f"progress without a terminal: {err!r}")
    # With standard error on a terminal, one line is rewritten and cleared.
    primary, secondary = pty.openpty()
    result = subprocess.run([QUIRE, "write", "many.dcx", *inputs], cwd=WORK, stderr=secondary,
                            stdout=subprocess.DEVNULL)
    os.close(secondary)
    shown = b""
    while True:
        try:
            chunk = os.read(primary, 65536)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(primary)
    check(result.returncode == 0, "write on a terminal failed")
    check(b"\rquire: write: 40 of 40 pages" in shown and shown.endswith(b"\r\x1b[K"),
          f"progress on a terminal: {shown!r}")
    check(b"\n" not in shown, f"the progress line is one line: {shown!r}")


CASES = {
    "round_trip_tiff": round_trip_tiff, "round_trip_png": round_trip_png,
    "round_trip_pbm": round_trip_pbm, "extract": extract, "bad_inputs": bad_inputs,
    "check": check_case, "info_json": info_json, "progress": progress,
}


if __name__ == "__main__":
    sys.exit(main(CASES))
