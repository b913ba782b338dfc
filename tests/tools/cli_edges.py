#!/usr/bin/python3
"""The quire program at the edges of ordinary use:

  out_of_memory     a command that runs out of memory says so in one line,
                    exits 1 and leaves no temporary file, an append's target
                    as it was
  unlisted_pages    append refuses a file with complete pages after its last
                    listed one, pointing at recover; --force appends
  link_outputs      an output that is a symbolic link, dangling or not, stays
                    a link and the file it names is written; a loop is refused
  percent_names     extract's default names from an input whose name holds %
  output_extensions an output whose extension names no format quire writes is
                    refused with the ones it does
  control_bytes     control bytes of outside text are escaped in error lines
  spool_folder      standard input is held in $TMPDIR
  disk_full         write failures name the system's reason
  zero_planes       a page of 0 planes is refused

Usage: cli_edges.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image

from cli_archives import one_error_line
from cli_damage import dcx_of, pcx_header
from cli_support import QUIRE, WORK, check, expect_no_file, leftovers, main, page, page_back, run

# The address sanitizer reserves terabytes of address space, so that no limit
# of it can be set under it.
SANITIZED = b"__asan_init" in Path(QUIRE).read_bytes()


def out_of_memory():
    if SANITIZED:  # its allocator ends the program itself when memory runs out
        print("under the address sanitizer: out of memory not tried")
        return
    # 900 million pixels in a 170 KB PNG: the page's bits alone are 112 MB.
    Image.new("1", (30000, 30000), 1).save(WORK / "huge.png")
    page(1).save(WORK / "p.pbm")
    run("write", "old.dcx", "p.pbm")
    before = (WORK / "old.dcx").read_bytes()

    def little_memory():
        resource.setrlimit(resource.RLIMIT_AS, (100 << 20, 100 << 20))
    for args in [["write", "new.dcx", "p.pbm", "huge.png"],
                 ["append", "old.dcx", "p.pbm", "huge.png"], ["write", "old.dcx", "huge.png"]]:
        result = subprocess.run([QUIRE, *args], cwd=WORK, capture_output=True,
                                preexec_fn=little_memory)
        err = result.stderr.decode(errors="replace")
        check(result.returncode == 1 and err == "quire: out of memory; what this command was "
              "writing was removed\n", f"{args}: exit {result.returncode}, {err}")
        check(not leftovers(), f"{args}: left {leftovers()}")
        check((WORK / "old.dcx").read_bytes() == before, f"{args}: old.dcx changed")
        expect_no_file("new.dcx")


def unlisted_pages():
    page(3).save(WORK / "p.pbm")
    page(4).save(WORK / "new.pbm")
    run("write", "whole.dcx", *["p.pbm"] * 4)
    data = bytearray((WORK / "whole.dcx").read_bytes())
    struct.pack_into("<I", data, 4 + 4 * 1, 0)  # slots 1 to 3 as a killed appender left them
    (WORK / "died.dcx").write_bytes(data)
    one_error_line(["append", "died.dcx", "new.pbm"],
                   "died.dcx: 3 complete pages lie after the last listed page",
                   "`quire recover died.dcx NEW.dcx` lists them", "nothing was added", "--force")
    check((WORK / "died.dcx").read_bytes() == data, "the refused append changed the file")
    run("recover", "died.dcx", "fixed.dcx")
    out, _ = run("count", "fixed.dcx")
    check(out == b"4\n", f"recover after the refusal: {out}")
    run("append", "--force", "died.dcx", "new.pbm")
    grown = (WORK / "died.dcx").read_bytes()
    check(grown[4100:len(data)] == data[4100:], "--force changed the unlisted pages")
    out, _ = run("count", "died.dcx")
    check(out == b"2\n", f"count after --force: {out}")
    page_back("died.dcx", 1, page(4), "the page appended with --force")


def link_outputs():
    page(5).save(WORK / "p.pbm")
    page(6).save(WORK / "q.pbm")
    os.mkdir(WORK / "real")
    run("write", "real/kept.dcx", "p.pbm")
    cases = [  # link, what it holds, command, the file written
        ("to-file.dcx", "real/kept.dcx", ["write", "to-file.dcx", "q.pbm"], "real/kept.dcx"),
        ("dangling.dcx", "real/new.dcx", ["write", "dangling.dcx", "q.pbm"], "real/new.dcx"),
        ("chain.dcx", "to-chain.dcx", ["write", "chain.dcx", "q.pbm"], "real/chained.dcx"),
        ("page.png", "real/page.png", ["read", "real/kept.dcx", 0, "page.png"], "real/page.png"),
        ("pages.tif", "real/pages.tif", ["extract", "real/kept.dcx", "-o", "pages.tif"],
         "real/pages.tif"),
        ("append-new.dcx", "real/appended.dcx", ["append", "append-new.dcx", "q.pbm"],
         "real/appended.dcx"),
        ("append-old.dcx", "real/appended.dcx", ["append", "append-old.dcx", "p.pbm"],
         "real/appended.dcx"),
    ]
    os.symlink("real/chained.dcx", WORK / "to-chain.dcx")
    for link, text, args, written in cases:
        os.symlink(text, WORK / link)
        run(*args)
        check((WORK / link).is_symlink() and os.readlink(WORK / link) == text,
              f"{args}: the link {link} was not kept")
        check((WORK / written).is_file() and not (WORK / written).is_symlink(),
              f"{args}: {written} was not written")
        check(not leftovers() and not [n for n in os.listdir(WORK / "real") if "quire-" in n],
              f"{args}: left temporary files")
    page_back("real/kept.dcx", 0, page(6), "written through a link")
    page_back("real/new.dcx", 0, page(6), "written through a dangling link")
    out, _ = run("count", "real/appended.dcx")
    check(out == b"2\n", f"appended through links: {out}")
    page_back("real/appended.dcx", 1, page(5), "the page appended through a link")
    os.symlink("loop-b.dcx", WORK / "loop-a.dcx")
    os.symlink("loop-a.dcx", WORK / "loop-b.dcx")
    for args in [["write", "loop-a.dcx", "p.pbm"], ["read", "real/kept.dcx", 0, "loop-a.dcx"]]:
        one_error_line(args, "cannot create loop-a.dcx: Too many levels of symbolic links")
        check(os.readlink(WORK / "loop-a.dcx") == "loop-b.dcx", f"{args}: the loop changed")


def percent_names():
    page(7).save(WORK / "p.pbm")
    os.mkdir(WORK / "100%")
    for name in ["50%off.dcx", "100%/a%d%%.dcx", "%"]:
        run("write", name, "p.pbm", "p.pbm")
        run("extract", name)
        stem = name[:-4] if name.endswith(".dcx") else name
        for number in (0, 1):
            check((WORK / f"{stem}-{number:03d}.pbm").is_file(),
                  f"extract {name}: no {stem}-{number:03d}.pbm")


def output_extensions():
    page(8).save(WORK / "p.pbm")
    run("write", "in.dcx", "p.pbm", "p.pbm")
    known = "the outputs are .pbm, .png, .tif, .tiff, .pdf, .pcx and .dcx"
    for args, name in [(["read", "in.dcx", 0, "page.jpg"], "page.jpg"),
                       (["read", "in.dcx", 0, "scan.d/page.gif"], "scan.d/page.gif"),
                       (["extract", "in.dcx", "-o", "p-%d.jpeg"], "p-0.jpeg"),
                       (["extract", "in.dcx", "-o", "p.%d"], "p.0")]:
        _, err = run(*args, expect=2)  # a usage error: its line and the pointer to the help
        lines = err.splitlines()
        check(len(lines) == 2 and lines[0].startswith(f"quire: {name}: '.") and
              "is not a kind of file quire writes" in lines[0] and known in lines[0] and
              lines[1].startswith("Try 'quire --help'"), f"{args}: {err}")
        check(sorted(os.listdir(WORK)) == ["in.dcx", "p.pbm"], f"{args}: wrote files")
    for name in ["page", "page.PBM", "page.Png", ".hidden", "dir.v2/page"]:
        if "/" in name:
            os.makedirs(WORK / name.rsplit("/", 1)[0], exist_ok=True)
        run("read", "in.dcx", 0, name)
        check((WORK / name).is_file(), f"read to {name} wrote nothing")


def control_bytes():
    page(9).save(WORK / "p.pbm")
    hostile = "bad\x1b]0;owned\x07\x1b[2J\r.pdf"
    (WORK / hostile).write_bytes(b"%PDF-1.4\n\x1b[31mnot a PDF at all\n")
    missing = "gone\x1b[31m\n.dcx"
    for args, shown in [(["write", "out.dcx", hostile], "bad\\x1b]0;owned\\x07\\x1b[2J\\r.pdf"),
                        (["count", missing], "gone\\x1b[31m\\n.dcx"),
                        (["write", "out.dcx", "p.pbm", missing], "gone\\x1b[31m\\n.dcx")]:
        result = subprocess.run([QUIRE, *args], cwd=WORK, capture_output=True)
        err = result.stderr
        check(result.returncode == 1, f"{args!r}: exit {result.returncode}")
        check(err.count(b"\n") == 1 and shown.encode() in err, f"{args!r}: {err!r}")
        check(not any(byte < 0x20 and byte != 0x0A for byte in err) and b"\x7f" not in err,
              f"{args!r}: raw control bytes in {err!r}")
        expect_no_file("out.dcx")
    # check's report on standard output names the file as its error lines do.
    result = subprocess.run([QUIRE, "check", missing], cwd=WORK, capture_output=True)
    check(result.returncode == 1 and result.stdout == b"gone\\x1b[31m\\n.dcx: No such file or "
          b"directory\n", f"check: {result.stdout!r}")


def spool_folder():
    page(10).save(WORK / "p.pbm")
    stdin = (WORK / "p.pbm").read_bytes()
    result = subprocess.run([QUIRE, "write", "out.dcx", "-"], cwd=WORK, input=stdin,
                            capture_output=True, env=dict(os.environ, TMPDIR=str(WORK / "none")))
    check(result.returncode == 1 and result.stderr == b"quire: standard input: cannot read it "
          b"into a temporary file: No such file or directory\n", result.stderr)
    expect_no_file("out.dcx")
    os.mkdir(WORK / "spool")
    result = subprocess.run([QUIRE, "write", "out.dcx", "-"], cwd=WORK, input=stdin,
                            capture_output=True, env=dict(os.environ, TMPDIR=str(WORK / "spool")))
    check(result.returncode == 0, result.stderr)
    check(not os.listdir(WORK / "spool"), "the spool stayed in $TMPDIR")
    page_back("out.dcx", 0, page(10), "written from standard input")


def failures_name_reason(folder, reason, limited=None):
    """Every kind of output into folder, each failing with reason."""
    width, height = 3000, 2000  # noise: 750 KB in every format
    noise = Image.frombytes("1", (width, height), os.urandom(width * height // 8))
    noise.save(WORK / "noise.pbm")
    page(11).save(WORK / "small.pbm")
    run("write", "noise.dcx", "noise.pbm")
    run("write", "small.dcx", "small.pbm")
    (folder / "small.dcx").write_bytes((WORK / "small.dcx").read_bytes())
    before = (folder / "small.dcx").read_bytes()
    outputs = [["write", folder / "new.dcx", "noise.pbm"],
               ["append", folder / "small.dcx", "noise.pbm"],
               *[["read", "noise.dcx", 0, folder / f"page.{kind}"]
                 for kind in ("png", "tif", "pbm", "pdf", "dcx")],
               ["extract", "noise.dcx", "-o", folder / "pages.tif"]]
    for args in outputs:
        result = subprocess.run([QUIRE, *map(str, args)], cwd=WORK, capture_output=True,
                                preexec_fn=limited)
        err = result.stderr.decode()
        check(result.returncode == 1 and err.count("\n") == 1 and reason in err,
              f"{args}: exit {result.returncode}, {err}")
        check(sorted(os.listdir(folder)) == ["small.dcx"], f"{args}: left {os.listdir(folder)}")
        check((folder / "small.dcx").read_bytes() == before, f"{args}: small.dcx changed")


def disk_full():
    # The file size limit, with SIGXFSZ ignored: every write past it fails
    # with EFBIG.
    os.mkdir(WORK / "limited")

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (200000, 200000))
    failures_name_reason(WORK / "limited", "File too large", limited)
    # Standard output on a full device.
    with open("/dev/full", "wb") as full:
        for args in [["read", "noise.dcx", 0, "-"], ["write", "-", "small.pbm"],
                     ["count", "noise.dcx"]]:
            result = subprocess.run([QUIRE, *map(str, args)], cwd=WORK, stdout=full,
                                    stderr=subprocess.PIPE)
            check(result.returncode == 1 and b"No space left on device" in result.stderr,
                  f"{args} > /dev/full: exit {result.returncode}, {result.stderr}")
    # A full file system, where one can be mounted (root, a mount namespace).
    with tempfile.TemporaryDirectory(dir=WORK) as folder:
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs", folder],
                                 capture_output=True).returncode == 0
        if not mounted:
            print("no tmpfs could be mounted: a full file system was not tried")
            return
        try:
            failures_name_reason(Path(folder), "No space left on device")
        finally:
            subprocess.run(["umount", folder], check=True)


def zero_planes():
    white_rows = bytes([0xC0 | 13, 0xFF]) * 10
    (WORK / "zero.dcx").write_bytes(dcx_of([pcx_header(planes=0) + white_rows]))
    for args, output in [(["read", "zero.dcx", 0, "out.png"], "out.png"),
                         (["read", "zero.dcx", 0, "out.pbm"], "out.pbm"),
                         (["extract", "zero.dcx", "-o", "out.tif"], "out.tif"),
                         (["write", "out.dcx", "zero.dcx"], "out.dcx")]:
        err = one_error_line(args, "zero.dcx: page 0: it has 0 planes")
        check("runtime error" not in err, f"{args}: {err}")
        expect_no_file(output)


CASES = {
    "out_of_memory": out_of_memory,
    "unlisted_pages": unlisted_pages,
    "link_outputs": link_outputs,
    "percent_names": percent_names,
    "output_extensions": output_extensions,
    "control_bytes": control_bytes,
    "spool_folder": spool_folder,
    "disk_full": disk_full,
    "zero_planes": zero_planes,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
