#!/usr/bin/python3
"""Nothing lost in ordinary use: writers at once, outputs that name inputs,
signals, failed appends, pages check and read must agree on, and files that
claim far more than they hold.

    cli_noloss.py --quire PATH --work DIR CASE
"""

import fcntl
import os
import resource
import signal
import struct
import subprocess
import sys
import threading
import time

from PIL import Image

from cli_support import QUIRE, WORK, check, interrupt_when, main, page, pixels, run


def leftovers():
    return sorted(p.name for p in WORK.iterdir() if ".quire-" in p.name)


def pages_of(dcx):
    """Every page of dcx as pixels, through quire extract."""
    folder = WORK / f"pages-{dcx}"
    folder.mkdir()
    run("extract", dcx, "-o", folder / "p%04d.pbm")
    result = []
    for name in sorted(os.listdir(folder)):
        with Image.open(folder / name) as image:
            result.append(pixels(image))
        (folder / name).unlink()
    folder.rmdir()
    return result


def concurrent_append():
    """Three appends at once, again and again: each waits for the file, and
    every page of each ends up in the file once, in one run of its own."""
    trials, writers, per_writer = 8, 3, 4
    checked = 0
    for trial in range(trials):
        first = page(1000 * trial)
        first.save(WORK / "first.pbm")
        run("write", "shared.dcx", "first.pbm")
        expected = {}
        for w in range(writers):
            images = [page(1000 * trial + 10 * w + n + 1, 280 + 40 * n, 150) for n in range(per_writer)]
            names = []
            for n, image in enumerate(images):
                name = f"w{w}-{n}.pbm"
                image.save(WORK / name)
                names.append(name)
            expected[w] = ([pixels(image) for image in images], names)
        children = [subprocess.Popen([QUIRE, "append", "--wait", "60", "shared.dcx",
                                      *expected[w][1]], cwd=WORK, stderr=subprocess.PIPE)
                    for w in range(writers)]
        for child in children:
            _, err = child.communicate(timeout=120)
            check(child.returncode == 0, f"trial {trial}: append failed: {err.decode()}")
        out, _ = run("check", "shared.dcx")
        check(out.decode() == f"shared.dcx: {1 + writers * per_writer} pages, no problems\n",
              f"trial {trial}: {out.decode()}")
        got = pages_of("shared.dcx")
        check(got[0] == pixels(first), f"trial {trial}: the first page changed")
        rest = got[1:]
        runs = [rest[i:i + per_writer] for i in range(0, len(rest), per_writer)]
        check(sorted(map(tuple, runs)) == sorted(tuple(expected[w][0]) for w in range(writers)),
              f"trial {trial}: the pages are not each writer's, in order")
        checked += len(got)
        (WORK / "shared.dcx").unlink()
    print(f"{trials} trials of {writers} appends at once, {checked} pages checked")


def hold(path):
    """Holds path as a writer of the library does (flock); returns the file."""
    held = open(WORK / path, "rb")
    fcntl.flock(held, fcntl.LOCK_EX)
    return held


def held_files():
    """A file another writer holds is waited for, then left untouched."""
    page(1).save(WORK / "a.pbm")
    page(2).save(WORK / "b.pbm")
    run("write", "kept.dcx", "a.pbm")
    before = (WORK / "kept.dcx").read_bytes()
    held = hold("kept.dcx")
    for args, message in (
            (["append", "--wait", "0", "kept.dcx", "b.pbm"],
             "quire: kept.dcx: in use by another writer (waited 0 s); nothing was added\n"),
            (["append", "--wait", "1", "kept.dcx", "b.pbm"],
             "quire: kept.dcx: in use by another writer (waited 1 s); nothing was added\n"),
            (["write", "--wait", "0", "kept.dcx", "b.pbm"],
             "quire: kept.dcx: in use by another writer (waited 0 s); it was left as it was\n")):
        _, err = run(*args, expect=1)
        check(err == message, f"{args}: {err}")
        check((WORK / "kept.dcx").read_bytes() == before, f"{args}: the held file changed")
        check(not leftovers(), f"{args}: left {leftovers()}")
    # Released while an append waits: the append goes on.
    threading.Timer(0.5, held.close).start()
    run("append", "--wait", "30", "kept.dcx", "b.pbm")
    out, _ = run("count", "kept.dcx")
    check(out == b"2\n", f"count after the wait: {out}")

    # The file is replaced (renamed over) while an append waits for it: the
    # append adds to the file now at the path, never to the one it first met.
    run("write", "other.dcx", "b.pbm", "b.pbm", "b.pbm")
    held = hold("kept.dcx")
    old_bytes = (WORK / "kept.dcx").read_bytes()
    child = subprocess.Popen([QUIRE, "append", "--wait", "30", "kept.dcx", "a.pbm"], cwd=WORK,
                             stderr=subprocess.PIPE)
    time.sleep(0.5)
    os.replace(WORK / "other.dcx", WORK / "kept.dcx")
    held.seek(0)
    held.close()
    _, err = child.communicate(timeout=60)
    check(child.returncode == 0, f"append after the rename: {err.decode()}")
    out, _ = run("count", "kept.dcx")
    check(out == b"4\n", f"the renamed file should hold 3 + 1 pages: {out}")
    check(old_bytes != (WORK / "kept.dcx").read_bytes(), "the old file came back")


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


def interrupt(args, temp_prefix, signum):
    """Runs quire, stops it while its temporary file exists, sends signum.
    Returns the exit status; fails when the temporary file never showed."""
    return interrupt_when(
        args, lambda: any(name.startswith(temp_prefix) for name in os.listdir(WORK)), signum,
        "with its temporary file")


def signals():
    """SIGINT, SIGTERM and SIGHUP remove the temporary file, leave the target
    as it was and end quire by that signal."""
    width, height = 12000, 6000  # noise: large pages whose files take a while
    noise = Image.frombytes("1", (width, height), os.urandom(width * height // 8))
    noise.save(WORK / "noise.pbm")
    run("write", "big.dcx", "noise.pbm", "noise.pbm")
    damaged = bytearray((WORK / "big.dcx").read_bytes())
    struct.pack_into("<I", damaged, 8, 0)  # the second page unlisted
    (WORK / "dying.dcx").write_bytes(damaged)
    page(9).save(WORK / "small.pbm")
    commands = [
        (["write", "target.dcx", "noise.pbm", "noise.pbm", "noise.pbm"], ".target.dcx.quire-"),
        (["read", "big.dcx", "0", "target.pbm"], ".target.pbm.quire-"),
        (["extract", "big.dcx", "-o", "target.tif"], ".target.tif.quire-"),
        (["recover", "dying.dcx", "target.rec"], ".target.rec.quire-"),
    ]
    for args, temp_prefix in commands:
        target = WORK / {"write": "target.dcx", "extract": "target.tif"}.get(args[0], args[-1])
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            if args[0] == "write":
                run("write", "target.dcx", "small.pbm")
            else:
                target.write_bytes(b"was here before\n")
            before = target.read_bytes()
            status = interrupt(args, temp_prefix, signum)
            what = f"{args[0]} and {signal.Signals(signum).name}"
            check(status in (-signum, 128 + signum), f"{what}: exit status {status}")
            check(not leftovers(), f"{what}: left {leftovers()}")
            check(target.read_bytes() == before, f"{what}: the target changed")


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


def check_agrees_with_read():
    """Every page check finds no fault in, read turns into an image, and every
    page read refuses, check reports."""
    white_rows = bytes([0xC0 | 13, 0xFF]) * 10  # ten rows of 13 bytes
    good = pcx_header() + white_rows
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
        "encoding 0, cut off": pcx_header(ymax=999)[:2] + b"\x00" + pcx_header(ymax=999)[3:],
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


CASES = {
    "concurrent_append": concurrent_append,
    "held_files": held_files,
    "same_file": same_file,
    "signals": signals,
    "failed_append": failed_append,
    "check_agrees_with_read": check_agrees_with_read,
    "check_finds_unlisted": check_finds_unlisted,
    "claims_much": claims_much,
    "owner_kept": owner_kept,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
