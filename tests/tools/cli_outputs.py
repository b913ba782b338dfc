#!/usr/bin/python3
"""The files the quire program writes: what an output name may be, and what
a replaced or appended file keeps.

  read_to_dcx     read to a .dcx name writes a DCX file of the page (as
                  extract -o part.dcx does), never a PBM image so named
  same_file       an output that names an input (by a hard link, a symbolic
                  link, another path) is refused before anything is written
  stdin_is_out    an output that is the file standard input was opened on
                  ("< f.dcx") is refused as one that names an input
  empty_target    write replaces an empty file (as "> out.dcx" leaves it, also
                  through /dev/stdout) without --force, a file of data only
                  with it
  failed_append   an append that fails part-way leaves the file exactly as an
                  append of only its good pages would have
  owner_kept      a replaced file keeps its owner, group and mode; a hard link
                  to it keeps the old file
  recover_output  recover writes OUT as the other commands write theirs: a
                  link to OUT is kept and the file it names replaced, with
                  that file's mode

Usage: cli_outputs.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import os
import resource
import signal
import subprocess
import sys

from PIL import Image

from cli_archives import imagemagick, one_error_line
from cli_support import (QUIRE, WORK, check, dpi_of_pages, expect_no_file, info_lines, main, page,
                         page_back, run, same_pixels, write_file)

GOOD = "P1\n8 2\n00001111\n11110000\n"


def read_to_dcx():
    pages = [page(1), page(2, 640, 480)]
    pages[0].save(WORK / "a.png", dpi=(300, 150))
    pages[1].save(WORK / "b.png", dpi=(204, 196))
    run("write", "two.dcx", "a.png", "b.png")
    for number, name in [(0, "first.dcx"), (1, "second.DCX")]:
        run("read", "two.dcx", number, name)
        check((WORK / name).read_bytes()[:4] == bytes.fromhex("b168de3a"),
              f"{name} is not a DCX file")
        check(len(info_lines(name)) == 2, f"{name}: {info_lines(name)}")
        check(dpi_of_pages(name) == [dpi_of_pages("two.dcx")[number]], f"{name}: resolution")
        page_back(name, 0, pages[number], name)
    # ImageMagick writes bilevel pages in colour: taken as they are; a page
    # of real colour needs --threshold, and the refusal names a DCX page.
    page(3).save(WORK / "bw.png")
    imagemagick("bw.png", "bw.dcx")
    run("read", "bw.dcx", 0, "bw-back.dcx")
    page_back("bw-back.dcx", 0, page(3), "ImageMagick's bilevel page")
    Image.new("RGB", (40, 30), (200, 30, 30)).save(WORK / "red.png")
    imagemagick("red.png", "red.dcx")
    one_error_line(["read", "red.dcx", 0, "red-back.dcx"], "red.dcx: page 0: a colour page",
                   "cannot be a DCX page", "--threshold")
    expect_no_file("red-back.dcx")
    run("read", "--threshold", 128, "red.dcx", 0, "red-back.dcx")
    page_back("red-back.dcx", 0, Image.new("1", (40, 30), 0), "red thresholded")


def same_file():
    """An output that names an input is refused before anything is written."""
    page(3).save(WORK / "a.pbm")
    page(4).save(WORK / "scan1.tif", compression="group4")
    page(5).save(WORK / "scan2.tif", compression="group4")
    run("write", "f.dcx", "a.pbm", "a.pbm", "a.pbm")
    os.link(WORK / "f.dcx", WORK / "hard.dcx")
    os.symlink("f.dcx", WORK / "soft.dcx")
    os.mkdir(WORK / "sub")
    cases = [
        (["read", "f.dcx", "0", "f.dcx"], "quire: f.dcx: is also the input"),
        (["read", "f.dcx", "0", "hard.dcx"], "quire: hard.dcx: is also the input"),
        (["read", "f.dcx", "0", "sub/../soft.dcx"], "quire: sub/../soft.dcx: is also the input"),
        (["extract", "f.dcx", "--pages", "0", "-o", "f.dcx"], "quire: f.dcx: is also the input"),
        (["extract", "f.dcx", "--pages", "1", "-o", "./f.dcx"],
         "quire: ./f.dcx: is also the input"),
        (["extract", "soft.dcx", "--pages", "2", "-o", "hard.dcx"],
         "quire: hard.dcx: is also the input"),
        (["write", "a.pbm", "a.pbm"], "quire: a.pbm: is also an input (a.pbm)"),
        (["write", "f.dcx", "a.pbm", "hard.dcx"], "quire: f.dcx: is also an input (hard.dcx)"),
        (["append", "f.dcx", "soft.dcx"], "quire: f.dcx: is also an input (soft.dcx)"),
        (["recover", "f.dcx", "hard.dcx"], "quire: hard.dcx: is the file to recover"),
        # The output name forgotten: the first image is no DCX file to replace.
        (["write", "scan1.tif", "scan2.tif"],
         "quire: scan1.tif: exists and is not a DCX file; --force replaces it"),
    ]
    names = sorted(os.listdir(WORK))
    contents = {name: (WORK / name).read_bytes() for name in names if name != "sub"}
    for args, message in cases:
        _, err = run(*args, expect=1)
        check(err.startswith(message) and err.count("\n") == 1, f"{args}: {err}")
        check(sorted(os.listdir(WORK)) == names, f"{args}: the folder changed")
        for name, data in contents.items():
            check((WORK / name).read_bytes() == data, f"{args}: {name} changed")
    run("write", "--force", "scan1.tif", "a.pbm")
    out, _ = run("count", "scan1.tif")
    check(out == b"1\n", "--force replaces a file that is not a DCX file")


def stdin_is_out():
    page(11).save(WORK / "p.png")
    run("write", "f.dcx", "p.png", "p.png")
    before = (WORK / "f.dcx").read_bytes()
    for args in [["read", "-", 0, "f.dcx"], ["read", "-", 0, "./f.dcx"],
                 ["extract", "-", "-o", "f.dcx"], ["write", "f.dcx", "-"],
                 ["write", "f.dcx", "-:0"], ["append", "f.dcx", "-"]]:
        with open(WORK / "f.dcx", "rb") as stdin:
            result = subprocess.run([QUIRE, *map(str, args)], cwd=WORK, stdin=stdin,
                                    capture_output=True)
        err = result.stderr.decode()
        check(result.returncode == 1 and err.count("\n") == 1 and "f.dcx: is also " in err,
              f"{args} < f.dcx: exit {result.returncode}, {err}")
        check((WORK / "f.dcx").read_bytes() == before, f"{args} < f.dcx: f.dcx changed")
    run("read", "-", 1, "other.pbm", stdin=before)  # a pipe is no file
    same_pixels("other.pbm", page(11), "page 1 from standard input")


def empty_target():
    page(9).save(WORK / "p.png")
    for name, content, args in [("empty.dcx", b"", []), ("data.txt", b"notes\n", ["--force"])]:
        (WORK / name).write_bytes(content)
        if args:
            one_error_line(["write", name, "p.png"], f"{name}: exists and is not a DCX file")
            check((WORK / name).read_bytes() == content, f"{name} changed")
        run("write", *args, name, "p.png")
        page_back(name, 0, page(9), name)
    with open(WORK / "redirected.dcx", "wb") as stdout:
        result = subprocess.run([QUIRE, "write", "/dev/stdout", "p.png"], cwd=WORK, stdout=stdout,
                                stderr=subprocess.PIPE)
    check(result.returncode == 0, f"write /dev/stdout > redirected.dcx: {result.stderr}")
    page_back("redirected.dcx", 0, page(9), "written through /dev/stdout")


def failed_append():
    """An append that fails part-way leaves the file exactly as an append of
    only its good pages would have: no byte of the failed page stays."""
    page(11).save(WORK / "old.pbm")
    run("write", "base.dcx", "old.pbm", "old.pbm")
    small = page(12, 120, 60)
    small.save(WORK / "small.pbm")
    noise = Image.frombytes("1", (2000, 1000), os.urandom(2000 * 1000 // 8))
    noise.save(WORK / "noise.pbm")
    base = (WORK / "base.dcx").read_bytes()
    (WORK / "expected.dcx").write_bytes(base)
    run("append", "expected.dcx", "small.pbm")
    limit = len((WORK / "expected.dcx").read_bytes()) + 20000

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    (WORK / "failed.dcx").write_bytes(base)
    result = subprocess.run([QUIRE, "append", "failed.dcx", "small.pbm", "noise.pbm", "small.pbm"],
                            cwd=WORK, capture_output=True, preexec_fn=limited)
    check(result.returncode == 1 and b"1 of 3 pages were added" in result.stderr,
          f"limited append: {result.returncode} {result.stderr}")
    check((WORK / "failed.dcx").read_bytes() == (WORK / "expected.dcx").read_bytes(),
          "the failed page's bytes stayed in the file")


def owner_kept():
    """A replaced file keeps its owner and group (as root, who may set them)
    and its mode; a hard link to it keeps the old file."""
    page(30).save(WORK / "p.pbm")
    run("write", "theirs.dcx", "p.pbm")
    os.link(WORK / "theirs.dcx", WORK / "linked.dcx")
    old = (WORK / "theirs.dcx").read_bytes()
    os.chmod(WORK / "theirs.dcx", 0o640)
    if os.geteuid() == 0:
        os.chown(WORK / "theirs.dcx", 4321, 5432)
    st = os.stat(WORK / "theirs.dcx")
    run("write", "theirs.dcx", "p.pbm", "p.pbm")
    now = os.stat(WORK / "theirs.dcx")
    check((now.st_uid, now.st_gid) == (st.st_uid, st.st_gid),
          f"owner {now.st_uid}:{now.st_gid}, was {st.st_uid}:{st.st_gid}")
    check(now.st_mode & 0o7777 == 0o640, f"mode {oct(now.st_mode)}")
    check((WORK / "linked.dcx").read_bytes() == old, "the hard link should keep the old file")


def recover_output():
    write_file("good.pbm", GOOD)
    run("write", "in.dcx", "good.pbm", "good.pbm")
    write_file("kept.dcx", b"old bytes")
    os.chmod(WORK / "kept.dcx", 0o604)
    os.symlink("kept.dcx", WORK / "link.dcx")
    out, _ = run("recover", "in.dcx", "link.dcx")
    check(out == b"listed=2 found=0 trailing=0\n", f"recover printed {out!r}")
    check((WORK / "link.dcx").is_symlink(), "the link to OUT was replaced")
    check((WORK / "kept.dcx").read_bytes() == (WORK / "in.dcx").read_bytes(),
          "the file the link names does not hold the recovered file")
    mode = os.stat(WORK / "kept.dcx").st_mode & 0o777
    check(mode == 0o604, f"the recovered file has mode {mode:o}, not 604")
    names = sorted(os.listdir(WORK))
    check(names == ["good.pbm", "in.dcx", "kept.dcx", "link.dcx"], f"the folder holds {names}")


CASES = {
    "read_to_dcx": read_to_dcx,
    "same_file": same_file,
    "stdin_is_out": stdin_is_out,
    "empty_target": empty_target,
    "failed_append": failed_append,
    "owner_kept": owner_kept,
    "recover_output": recover_output,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
