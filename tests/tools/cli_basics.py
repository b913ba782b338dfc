#!/usr/bin/python3
"""The quire program as a user meets it: exit status, messages and files.

  usage        every usage error: exit 2, the message, nothing written; help
               and version
  bad_images   each malformed PBM: exit 1, one line, no file; a failed append
               leaves the file as it was; more than 1023 pages
  not_dcx      files that are missing or not DCX files, for each command
  round_trip   write, append from standard input, count, info, read, recover;
               a write that fails on a full device

Usage: cli_basics.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import os
import re
import sys

from cli_support import WORK, check, expect_no_file, expect_same_file, main, run, write_file

GOOD = "P1\n8 2\n00001111\n11110000\n"


def expect(*args, exit=0, stdout=None, stderr=None, stdin=None):
    """Runs quire; checks its exit and regular expressions for its output."""
    out, err = run(*args, expect=exit, stdin=stdin)
    text = out.decode(errors="replace")
    check(stdout is None or re.search(stdout, text, re.S),
          f"quire {' '.join(args)}: stdout {text!r} does not match {stdout!r}")
    check(stderr is None or re.search(stderr, err, re.S),
          f"quire {' '.join(args)}: stderr {err!r} does not match {stderr!r}")
    return out


def plain_image(name, dpi):
    """A plain PBM image of 75 x 3 pixels in the layout quire writes: rows are
    wrapped after 70 characters."""
    write_file(name, f"P1\n# {dpi}x{dpi} dpi\n75 3\n" + "1" * 70 + "\n11111\n" + "10" * 35
               + "\n10101\n" + "0" * 70 + "\n00001\n")


USAGE_ERRORS = [
    ([], "no command given\nTry 'quire --help'"),
    (["frobnicate", "x.dcx"], "unknown command 'frobnicate'"),
    (["--colour", "count", "x.dcx"], "unknown option '--colour'"),
    (["write", "out.dcx"], "at least one image"),
    (["count"], "count needs one DCX file"),
    (["recover", "x.dcx"], "recover needs a DCX file and a file to write"),
    (["recover", "x.dcx", "-"], "recover reads and writes files, not '-'"),
    (["read", "x.dcx", "0"], "read needs"),
    (["read", "x.dcx", "first", "out.pbm"], "page number"),
    (["read", "x.dcx", "-1", "out.pbm"], "unknown option '-1'"),
    (["--dpi", "0", "write", "out.dcx", "good.pbm"], "--dpi needs a number"),
    (["--dpi=65536", "write", "out.dcx", "good.pbm"], "--dpi needs a number"),
    (["write", "out.dcx", "good.pbm", "--dpi"], "--dpi needs a number"),
    (["--dpi", "300", "count", "x.dcx"], "write and append only"),
    (["--plain", "write", "out.dcx", "good.pbm"], "read and extract only"),
    (["--json", "count", "x.dcx"], "--json applies to text and info only"),
    (["--dpi", "204x", "write", "out.dcx", "good.pbm"], "--dpi needs a number"),
    (["--threshold", "256", "write", "out.dcx", "good.pbm"], "--threshold needs"),
]


def usage():
    write_file("good.pbm", GOOD)
    for args, message in USAGE_ERRORS:
        expect(*args, exit=2, stderr=re.escape(message))
        expect_no_file("out.dcx")
    expect("--help", stdout=r"^Usage: quire .*write OUT\.dcx IN\.\.\..*Exit status")
    expect("extract", "--help", stdout=r"^Usage: quire extract .*--pages LIST")
    # A program built with PDF rendering names its renderer, whose licence it takes.
    expect("count", "--version",
           stdout=r"^quire \(Quire library 1\.13\.0\.1\)\n(PDF pages rendered by poppler [0-9.]+ \(GPL\)\n)?$")


BAD_IMAGES = [
    ("empty.pbm", "", "empty file"),
    ("text.pbm", "hello", "not an image quire reads (PBM, PNG, TIFF, PDF, PCX or DCX)"),
    ("gray.pgm", "P5\n1 1\n255\nA",
     "a gray or colour netpbm image; only bilevel PBM images (P1, P4) are accepted"),
    ("no_width.pbm", "P4\n", "no width in the PBM header"),
    ("bad_width.pbm", "P4\n12x 3\n", "malformed width in the PBM header"),
    ("zero_width.pbm", "P4\n0 5\n", "image width must be 1 to 65536"),
    ("huge_width.pbm", "P4\n99999999999999999999 3\n", "image width must be 1 to 65536"),
    ("tall.pbm", "P4\n8 65537\n", "image height must be 1 to 65536"),
    ("large_without_data.pbm", "P4\n30000 30000\n", "image data ends in row 1 of 30000"),
    ("short_rows.pbm", "P4\n16 3\nABCD", "image data ends in row 3 of 3"),
    ("plain_bad_digit.pbm", "P1\n2 2\n0 1\n1 2\n", "unexpected character in plain PBM data"),
    ("plain_short.pbm", "P1\n3 2\n010\n", "image data ends in row 2 of 2"),
]


def bad_images():
    write_file("good.pbm", GOOD)
    for name, content, message in BAD_IMAGES:
        write_file(name, content)
        expect("write", "out.dcx", "good.pbm", name, exit=1,
               stderr=f"^quire: {re.escape(name)}: {re.escape(message)}\n$")
        expect_no_file("out.dcx")

    # Every image is read before the file is touched: a bad one leaves it as it was.
    expect("write", "kept.dcx", "good.pbm")
    write_file("before.dcx", (WORK / "kept.dcx").read_bytes())
    expect("append", "kept.dcx", "good.pbm", "short_rows.pbm", exit=1, stderr="short_rows.pbm")
    expect_same_file("kept.dcx", "before.dcx")

    expect("write", "out.dcx", *["good.pbm"] * 1024, exit=1,
           stderr=re.escape("at most 1023 pages, not 1024"))
    expect_no_file("out.dcx")


def not_dcx():
    write_file("good.pbm", GOOD)
    expect("count", "missing.dcx", exit=1, stderr="^quire: missing.dcx: No such file")
    for command in ("count", "info"):
        expect(command, "good.pbm", exit=1, stderr="^quire: good.pbm: not a DCX file\n$")
    expect("read", "good.pbm", "0", "out.pbm", exit=1, stderr="not a DCX file")
    expect_no_file("out.pbm")
    write_file("copy.pbm", GOOD)
    expect("append", "good.pbm", "copy.pbm", exit=1, stderr="^quire: good.pbm: not a DCX file\n$")
    check((WORK / "good.pbm").read_text() == GOOD, "append changed a file that is not a DCX file")
    expect("write", "no/such/dir/out.dcx", "good.pbm", exit=1, stderr="cannot create")
    expect("recover", "good.pbm", "out.dcx", exit=1,
           stderr="^quire: good.pbm: not a DCX file\n$")
    expect_no_file("out.dcx")


def round_trip():
    plain_image("glyph.pbm", 300)
    plain_image("glyph72.pbm", 72)
    # Quiet unless asked: the library's log appears only with -v.
    expect("write", "pages.dcx", "glyph.pbm", stderr="^$")
    expect("--plain", "read", "pages.dcx", "0", "back.pbm")
    expect_same_file("back.pbm", "glyph.pbm")
    # The raw image read back goes in again, now from standard input, at 72 dpi.
    expect("read", "pages.dcx", "0", "raw.pbm")
    expect("-v", "append", "--dpi", "72", "pages.dcx", "-", stdin=(WORK / "raw.pbm").read_bytes(),
           stderr="quire: log: BeginMultipageFile")
    expect("count", "pages.dcx", stdout="^2\n$")
    expect("info", "pages.dcx", stdout=(
        r"^0 offset=4100 width=75 height=3 dpi=300x300 bits=1 layout=1x1 bytes=[0-9]+\n"
        r"1 offset=4[0-9]{3} width=75 height=3 dpi=72x72 bits=1 layout=1x1 bytes=[0-9]+\n"
        r"total pages=2 bytes=[0-9]+ file=[0-9]+\n$"))
    write_file("stdout.pbm", expect("read", "--plain", "pages.dcx", "1", "-"))
    expect_same_file("stdout.pbm", "glyph72.pbm")
    expect("read", "pages.dcx", "2", "out.pbm", exit=1,
           stderr=re.escape("no page 2; the file has 2 pages"))
    expect_no_file("out.pbm")
    # A complete file recovers as itself.
    expect("recover", "pages.dcx", "rescued.dcx", stdout="^listed=2 found=0 trailing=0\n$")
    expect_same_file("rescued.dcx", "pages.dcx")

    # A write that fails is reported, and only a regular file is removed after
    # it. The device is reached through a link, which a wrong removal would take
    # instead of the device.
    if os.path.exists("/dev/full"):
        os.symlink("/dev/full", WORK / "full")
        expect("read", "pages.dcx", "0", "full", exit=1, stderr="^quire: full: write error: No space")
        expect("write", "full", "glyph.pbm", exit=1, stderr="^quire: full: write error: No space")
        check((WORK / "full").is_symlink(), "a failed write removed what was not a regular file")


CASES = {"usage": usage, "bad_images": bad_images, "not_dcx": not_dcx, "round_trip": round_trip}

if __name__ == "__main__":
    sys.exit(main(CASES, peers=()))
