#!/usr/bin/python3
"""The quire program where a new user first trips:

  read_to_dcx    read to a .dcx name writes a DCX file of the page (as
                 extract -o part.dcx does), never a PBM image so named
  list_mistakes  an operand IN:LIST whose LIST is no page list says so, not
                 that no file has the operand's name; standard input named
                 twice is refused, not read as empty the second time
  short_table    a file shorter than its page table: check reports it, and
                 append says why it refuses it, the file untouched
  append_signals SIGINT, SIGTERM and SIGHUP while append writes its pages:
                 the file cut back to what it was, nothing left unlisted
  cut_pages      a page whose codes end before its last row (a file cut
                 short) is refused by read, extract and write, as check
                 reports it, never passed on white-filled, and before the
                 picture its header declares is made
  broken_pipe    a reader that goes away (SIGPIPE) while quire writes to it:
                 no temporary file left, the target as it was
  stdin_is_out   an output that is the file standard input was opened on
                 ("< f.dcx") is refused as one that names an input
  empty_target   write replaces an empty file (as "> out.dcx" leaves it, also
                 through /dev/stdout) without --force, a file of data only
                 with it

Usage: cli_qa.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import os
import resource
import signal
import subprocess
import sys
from pathlib import Path

from PIL import Image

from cli_archives import dcx_of_pcx, imagemagick, one_error_line, pcx_header
from cli_support import (QUIRE, WORK, check, dpi_of_pages, expect_no_file, info_lines,
                         interrupt_when, main, page, page_back, run, same_pixels)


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


def list_mistakes():
    page(4).save(WORK / "p.png")
    run("write", "in.dcx", "p.png", "p.png")
    stdin = (WORK / "in.dcx").read_bytes()
    for operand, named in [("in.dcx:3-1", "in.dcx: '3-1'"), ("in.dcx:a", "in.dcx: 'a'"),
                           ("in.dcx:", "in.dcx: ''"), ("in.dcx:0,,1", "in.dcx: '0,,1'"),
                           ("-:x", "standard input: 'x'")]:
        for command in ["write", "append"]:
            one_error_line([command, "out.dcx", operand], named, "is not a page list",
                           stdin=stdin)
            expect_no_file("out.dcx")
    for operands in [["-", "-"], ["-:0", "-:1"], ["-", "in.dcx", "-:1"]]:
        one_error_line(["write", "out.dcx", *operands], "standard input: named twice",
                       stdin=stdin)
        expect_no_file("out.dcx")
    run("write", "out.dcx", "-:1,0", stdin=stdin)
    # A file that is missing is still said to be so.
    one_error_line(["write", "out.dcx", "gone.dcx:1"], "gone.dcx: No such file or directory")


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


def interrupt_append(target, args, signum):
    """Runs quire append, stops it once the target has grown (pages written,
    the table not yet rewritten), sends signum; returns the exit status."""
    before = (WORK / target).read_bytes()

    def writing_pages():
        now = (WORK / target).read_bytes()
        return len(now) > len(before) and now[:4100] == before[:4100]
    return interrupt_when(["append", target, *args], writing_pages, signum,
                          "writing its pages", retry=lambda: (WORK / target).write_bytes(before))


def append_signals():
    width, height = 12000, 6000  # noise: large pages that take a while
    noise = Image.frombytes("1", (width, height), os.urandom(width * height // 8))
    noise.save(WORK / "noise.pbm")
    page(6).save(WORK / "p.png")
    run("write", "old.dcx", "p.png", "p.png")
    before = (WORK / "old.dcx").read_bytes()
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        what = signal.Signals(signum).name
        status = interrupt_append("old.dcx", ["noise.pbm"] * 4, signum)
        check(status in (-signum, 128 + signum), f"{what}: exit status {status}")
        check((WORK / "old.dcx").read_bytes() == before, f"{what}: the file was not cut back")
    run("append", "old.dcx", "p.png")  # and the file takes appends as before
    out, _ = run("check", "old.dcx")
    check(out.decode() == "old.dcx: 3 pages, no problems\n", out.decode())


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
    claims = pcx_header(65535, 65535, 1, 1, 8192, 1, dpi=(200, 200)) + bytes([0xFF, 0xFF]) * 40
    (WORK / "claims.dcx").write_bytes(dcx_of_pcx(claims))

    def little_memory():
        if b"__asan_init" not in Path(QUIRE).read_bytes():  # it reserves terabytes
            resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
    # (Raised past the pixel limit, which would refuse it first.)
    _, err = run("read", "claims.dcx", 0, "claims.png", "--max-pixels", "4294967296", expect=1,
                 preexec=little_memory)
    check(err.count("\n") == 1 and "claims.dcx: page 0: cut off" in err, err)
    expect_no_file("claims.png")


def broken_pipe():
    width, height = 12000, 6000  # noise: pages that take a while
    noise = Image.frombytes("1", (width, height), os.urandom(width * height // 8))
    noise.save(WORK / "noise.pbm")
    page(10).save(WORK / "p.png")
    run("write", "kept.dcx", "p.png")
    before = (WORK / "kept.dcx").read_bytes()
    (WORK / "tmp").mkdir()
    environment = dict(os.environ, TMPDIR=str(WORK / "tmp"))
    # The log's reader goes once the file is begun; the file's reader before
    # the first byte.
    for args, stream in [(["-v", "write", "kept.dcx", "noise.pbm", "noise.pbm"], "stderr"),
                         (["-v", "append", "kept.dcx", "noise.pbm", "noise.pbm"], "stderr"),
                         (["write", "-", "noise.pbm", "noise.pbm"], "stdout")]:
        pipes = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL,
                 stream: subprocess.PIPE}
        child = subprocess.Popen([QUIRE, *args], cwd=WORK, env=environment, **pipes)
        reader = getattr(child, stream)
        if stream == "stderr":
            while b"BeginMultipageFile" not in reader.readline():
                pass
        reader.close()
        status = child.wait(timeout=60)
        check(status == -signal.SIGPIPE, f"{args}: exit status {status}")
        left = [p.name for p in WORK.rglob("*") if "quire-" in p.name]
        check(not left, f"{args}: left {left}")
        check((WORK / "kept.dcx").read_bytes() == before, f"{args}: kept.dcx changed")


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


CASES = {"read_to_dcx": read_to_dcx, "list_mistakes": list_mistakes, "short_table": short_table,
         "append_signals": append_signals, "cut_pages": cut_pages,
         "broken_pipe": broken_pipe, "stdin_is_out": stdin_is_out, "empty_target": empty_target}


if __name__ == "__main__":
    sys.exit(main(CASES))
