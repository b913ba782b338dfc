#!/usr/bin/python3
"""Damaged DCX files and files that claim far more than they hold: check
reports every fault that read refuses, and nothing is passed on half-made.

  short_table             a file shorter than its page table: check reports
                          it, append says why it refuses it, the file untouched
  cut_pages               a page whose codes end before its last row (a file
                          cut short) is refused by read, extract and write, as
                          check reports it, never passed on white-filled, and
                          before the picture its header declares is made
  check_agrees_with_read  every page check finds no fault in, read turns into
                          an image; every page read refuses, check reports
  check_finds_unlisted    pages after the last listed one: check names them
                          and the command that lists them (recover)
  claims_much             a 78 KB file whose 1000 slots declare 65536 x 65536
                          pixels: info and check answer from the headers
                          (bench/hostile_pages.py measures how fast)

Usage: cli_damage.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import resource
import struct
import subprocess
import sys
from pathlib import Path

from cli_archives import one_error_line
from cli_support import QUIRE, WORK, check, expect_no_file, main, page, page_back, run


def pcx_header(bits=1, planes=1, xmin=0, ymin=0, xmax=99, ymax=9, bytes_per_line=13):
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, bits])
    struct.pack_into("<HHHHHH", header, 4, xmin, ymin, xmax, ymax, 200, 200)
    header[65] = planes
    struct.pack_into("<H", header, 66, bytes_per_line)
    return bytes(header)


def dcx_of(pages):
    table = bytearray(4100)
    struct.pack_into("<I", table, 0, 987654321)
    data, offset = b"", 4100
    for n, body in enumerate(pages):
        struct.pack_into("<I", table, 4 + 4 * n, offset)
        data += body
        offset += len(body)
    return bytes(table) + data


def short_table():
    page(5).save(WORK / "p.png")
    run("write", "whole.dcx", "p.png")
    data = (WORK / "whole.dcx").read_bytes()
    for size in [4, 8, 4099]:
        name = f"short{size}.dcx"
        (WORK / name).write_bytes(data[:size])
        out, _ = run("check", name, expect=1)
        check(f"{name}: its page table is cut off: the file holds {size} bytes" in out.decode(),
              f"check {name}: {out.decode()}")
        one_error_line(["append", name, "p.png"], f"cannot append to {name}",
                       "not a complete DCX file")
        check((WORK / name).read_bytes() == data[:size], f"append changed {name}")
    out, _ = run("check", "whole.dcx")
    check(out.decode() == "whole.dcx: 1 page, no problems\n", out.decode())


def cut_pages():
    pages = [page(7), page(8, 400, 300)]
    for n, image in enumerate(pages):
        image.save(WORK / f"p{n}.png")
    run("write", "whole.dcx", "p0.png", "p1.png")
    data = (WORK / "whole.dcx").read_bytes()
    (WORK / "cut.dcx").write_bytes(data[:-200])  # the last page loses its last rows
    out, _ = run("check", "cut.dcx", expect=1)
    check(b"cut.dcx: page 1: cut off" in out, out.decode())
    for args, output in [(["read", "cut.dcx", 1, "out.png"], "out.png"),
                         (["read", "cut.dcx", 1, "out.pbm"], "out.pbm"),
                         (["read", "cut.dcx", 1, "out.dcx"], "out.dcx"),
                         (["extract", "cut.dcx", "-o", "out.tif"], "out.tif"),
                         (["extract", "cut.dcx", "-o", "out.pdf"], "out.pdf"),
                         (["extract", "cut.dcx", "--pages", "1", "-o", "out.dcx"], "out.dcx"),
                         (["write", "out.dcx", "cut.dcx:1"], "out.dcx"),
                         (["append", "out.dcx", "cut.dcx"], "out.dcx")]:
        one_error_line(args, "cut.dcx: page 1: cut off: its codes end at byte "
                       f"{len(data) - 200}, before its last row")
        expect_no_file(output)
    page_back("cut.dcx", 0, pages[0], "the page before the cut")
    run("write", "first.dcx", "cut.dcx:0")
    page_back("first.dcx", 0, pages[0], "the page before the cut, copied")
    # A page of a few codes that declares 65,535 x 65,535 pixels is refused
    # before its 512 MB picture is made.
    claims = pcx_header(xmax=65534, ymax=65534, bytes_per_line=8192) + bytes([0xFF, 0xFF]) * 40
    (WORK / "claims.dcx").write_bytes(dcx_of([claims]))

    def little_memory():
        if b"__asan_init" not in Path(QUIRE).read_bytes():  # it reserves terabytes
            resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
    # (Raised past the pixel limit, which would refuse it first.)
    _, err = run("read", "claims.dcx", 0, "claims.png", "--max-pixels", "4294967296", expect=1,
                 preexec=little_memory)
    check(err.count("\n") == 1 and "claims.dcx: page 0: cut off" in err, err)
    expect_no_file("claims.png")


def check_agrees_with_read():
    """Every page check finds no fault in, read turns into an image, and every
    page read refuses, check reports."""
    white_rows = bytes([0xC0 | 13, 0xFF]) * 10  # ten rows of 13 bytes
    good = pcx_header() + white_rows

    def stored(header):
        return header[:2] + b"\x00" + header[3:]
    headers = {
        "good": good,
        "bits 0": pcx_header(bits=0) + white_rows,
        "planes 0": pcx_header(planes=0) + white_rows,
        "Xmin > Xmax": pcx_header(xmin=100, xmax=99) + white_rows,
        "Ymin > Ymax": pcx_header(ymin=10, ymax=9) + white_rows,
        "8 bits": pcx_header(bits=8, bytes_per_line=100) + bytes([0xC0 | 50, 0x80]) * 20,
        "bits 7 planes 7": pcx_header(bits=7, planes=7) + white_rows,
        "not PCX": b"\x07" + good[1:],
        "encoding 0": good[:2] + b"\x00" + good[3:128] + bytes(130),  # stored: 10 rows of 13
        "encoding 0, cut off": stored(pcx_header(ymax=999)),
        # A window of -90 rows: what its rows take, counted from it, is below 0.
        "encoding 0, Ymin far above Ymax": stored(pcx_header(ymin=100)) + bytes(130),
        "huge": pcx_header(bits=24, xmax=65535, ymax=65535, bytes_per_line=65535),
    }
    for name, body in headers.items():
        (WORK / "one.dcx").write_bytes(dcx_of([body, good]))
        out = subprocess.run([QUIRE, "check", "one.dcx"], cwd=WORK, capture_output=True).stdout
        page0 = [line for line in out.decode().splitlines() if line.startswith("one.dcx: page 0")]
        # PNG, which takes every kind of page read makes an image of.
        result = subprocess.run([QUIRE, "read", "one.dcx", "0", "out.png"], cwd=WORK,
                                capture_output=True)
        check((result.returncode == 0) == (not page0),
              f"{name}: read exit {result.returncode}, check says {page0}")
        if result.returncode != 0:
            check(result.returncode == 1 and result.stderr.count(b"\n") == 1,
                  f"{name}: read exit {result.returncode}: {result.stderr!r}")
        check((name in ("good", "8 bits", "encoding 0")) == (not page0),
              f"{name}: check says {page0}")


def check_finds_unlisted():
    """Pages after the last listed one are a problem check names, with the
    command that lists them."""
    page(20).save(WORK / "p.pbm")
    run("write", "whole.dcx", *["p.pbm"] * 5)
    data = bytearray((WORK / "whole.dcx").read_bytes())
    struct.pack_into("<I", data, 4 + 4 * 2, 0)  # slots 2 to 4 as a writer that died left them
    (WORK / "died.dcx").write_bytes(data)
    out, _ = run("check", "died.dcx", expect=1)
    check(out == b"died.dcx: 3 complete pages after the last listed page: "
                 b"`quire recover IN OUT` lists them\n", out)
    run("recover", "died.dcx", "fixed.dcx")
    out, _ = run("check", "fixed.dcx")
    check(out == b"fixed.dcx: 5 pages, no problems\n", out)


def claims_much():
    """A 78 KB file whose 1000 slots point at pages declaring 65536 x 65536
    pixels: info describes it from the headers and check walks it, without
    the pixels (bench/hostile_pages.py measures how fast)."""
    header = pcx_header(xmax=65535, ymax=65535, bytes_per_line=8192)
    table = bytearray(4100)
    struct.pack_into("<I", table, 0, 987654321)
    for n in range(1000):
        struct.pack_into("<I", table, 4 + 4 * n, 4100 + 128 * (n % 577))
    (WORK / "claims.dcx").write_bytes(bytes(table) + header * 577)
    out, _ = run("info", "claims.dcx")
    lines = out.decode().splitlines()
    check(len(lines) == 1001 and lines[0].startswith("0 offset=4100 width=65536 height=65536"),
          lines[:2])
    out, _ = run("check", "claims.dcx", expect=1)
    check(b"page 0: cut off" in out, out[:200])


CASES = {
    "short_table": short_table,
    "cut_pages": cut_pages,
    "check_agrees_with_read": check_agrees_with_read,
    "check_finds_unlisted": check_finds_unlisted,
    "claims_much": claims_much,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
