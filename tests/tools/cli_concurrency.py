#!/usr/bin/python3
"""Writers at once: the quire program waits for a file another writer holds,
and never mixes or loses a page of theirs.

  concurrent_append  three appends at once, again and again: every page of
                     each in the file once, in one run of its own
  held_files         a file another writer holds (flock) is waited for
                     (--wait), then left untouched; replaced while an append
                     waits, the file now at the path is the one appended to
  new_file_appends   appends at once to a file that is not there yet (also
                     through a dangling link): each adds its pages, as the
                     file appears whole, its table written

Usage: cli_concurrency.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import fcntl
import os
import subprocess
import sys
import threading
import time

from PIL import Image

from cli_support import QUIRE, WORK, check, leftovers, main, page, pixels, run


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


def new_file_appends():
    trials, writers = 15, 3
    images = [page(100 + w) for w in range(writers)]
    for w, image in enumerate(images):
        image.save(WORK / f"w{w}.pbm")
    os.mkdir(WORK / "sub")
    for trial in range(trials):
        # Every third trial through a link to the file not there yet.
        target = "c.dcx" if trial % 3 else "link.dcx"
        if target == "link.dcx":
            os.symlink("sub/c.dcx", WORK / "link.dcx")
        children = [subprocess.Popen([QUIRE, "append", "--wait", "60", target, f"w{w}.pbm"],
                                     cwd=WORK, stderr=subprocess.PIPE) for w in range(writers)]
        for child in children:
            _, err = child.communicate(timeout=60)
            check(child.returncode == 0, f"trial {trial}: append failed: {err.decode()}")
        got = pages_of(target)
        check(sorted(got) == sorted(pixels(image) for image in images),
              f"trial {trial}: {len(got)} pages, not each writer's one")
        if target == "link.dcx":
            check((WORK / "link.dcx").is_symlink(), f"trial {trial}: the link was replaced")
            (WORK / "link.dcx").unlink()
            (WORK / "sub/c.dcx").unlink()
        else:
            (WORK / "c.dcx").unlink()
        check(not leftovers() and not os.listdir(WORK / "sub"), f"trial {trial}: left files")
    print(f"{trials} trials of {writers} appends at once to a new file")


CASES = {
    "concurrent_append": concurrent_append,
    "held_files": held_files,
    "new_file_appends": new_file_appends,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
