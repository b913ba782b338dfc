#!/usr/bin/python3
"""What the quire program's case scripts share: the program under test, the
work folder, running quire and peers, and comparing pages by their pixels.

A case script (cli_SUBJECT.py) lists its cases in a dict literal, CASES, and
ends with `sys.exit(cli_support.main(CASES))`; CMake reads the names from
CASES (list_cases.py) and registers each as the ctest entry cli_CASE, which
runs

  SCRIPT --quire PATH --work DIR CASE

Each case runs in a fresh, empty DIR; a case fails by raising Failure (see
check), and the script then exits 1 with the reason.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
from pathlib import Path

from PIL import Image, ImageDraw


def _arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quire", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("case")
    return parser.parse_args()


_ARGS = _arguments()
QUIRE = str(Path(_ARGS.quire).resolve())
WORK = Path(_ARGS.work).resolve()



class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(*args, expect=0, stdin=None, preexec=None):
    """Runs quire in WORK; returns (stdout bytes, stderr text)."""
    result = subprocess.run([QUIRE, *map(str, args)], cwd=WORK, capture_output=True,
                            input=stdin, preexec_fn=preexec)
    err = result.stderr.decode(errors="replace")
    check(result.returncode == expect,
          f"quire {' '.join(map(str, args))}: exit {result.returncode}, expected {expect}\n"
          f"stderr: {err}")
    return result.stdout, err


def interrupt_when(args, ready, signum, what, attempts=20, retry=None):
    """Runs quire, stops it once ready() holds, and sends signum while it
    still does. Returns the exit status; fails when ready() never held (each
    attempt that missed runs retry() first)."""
    for _ in range(attempts):
        child = subprocess.Popen([QUIRE, *map(str, args)], cwd=WORK, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        caught = False
        while child.poll() is None:
            if ready():
                os.kill(child.pid, signal.SIGSTOP)
                caught = ready()
                if caught:
                    os.kill(child.pid, signum)
                os.kill(child.pid, signal.SIGCONT)
                break
        child.wait(timeout=60)
        if caught:
            return child.returncode
        if retry is not None:
            retry()
    check(False, f"{args}: never caught {what}")


def tool(*args):
    subprocess.run(list(map(str, args)), cwd=WORK, check=True, capture_output=True)


def page(seed, width=301, height=157):
    """A bilevel page of rectangles and lines, different for every seed."""
    rng = random.Random(seed)
    image = Image.new("1", (width, height), 1)
    draw = ImageDraw.Draw(image)
    for _ in range(12):
        x0, y0 = rng.randrange(width), rng.randrange(height)
        x1, y1 = x0 + rng.randrange(1, 80), y0 + rng.randrange(1, 40)
        draw.rectangle([x0, y0, x1, y1], fill=0)
    for _ in range(6):
        draw.line([rng.randrange(width), rng.randrange(height),
                   rng.randrange(width), rng.randrange(height)], fill=0)
    draw.point([(width - 1, height - 1), (0, 0)], fill=0)  # both corners count
    return image


def pixels(image):
    return image.convert("1").tobytes()


def same_pixels(path, expected, what):
    with Image.open(WORK / path) as image:
        check(image.size == expected.size, f"{what}: size {image.size}, expected {expected.size}")
        check(pixels(image) == pixels(expected), f"{what}: pixels differ")


def frames(path):
    with Image.open(WORK / path) as image:
        result = []
        for n in range(getattr(image, "n_frames", 1)):
            image.seek(n)
            result.append((image.copy(), image.info.get("dpi")))
        return result


def page_back(dcx, number, expected, what):
    """Reads page number of dcx back as PBM through quire and compares it."""
    run("read", dcx, number, "back.pbm")
    same_pixels("back.pbm", expected, what)


def info_lines(dcx):
    out, _ = run("info", dcx)
    return out.decode().splitlines()


def dpi_of_pages(dcx):
    return [line.split("dpi=")[1].split()[0] for line in info_lines(dcx) if "dpi=" in line]


def close_dpi(actual, expected):
    return actual is not None and all(abs(a - e) < 0.1 for a, e in zip(actual, expected))


def write_file(name, content):
    """Writes text or bytes to WORK/name; returns the path."""
    path = WORK / name
    if isinstance(content, str):
        content = content.encode()
    path.write_bytes(content)
    return path


def expect_no_file(name):
    check(not (WORK / name).exists(), f"{name} should not exist")


def leftovers():
    """The temporary files quire left in WORK."""
    return sorted(p.name for p in WORK.iterdir() if ".quire-" in p.name)


def expect_same_file(actual, expected):
    check((WORK / actual).read_bytes() == (WORK / expected).read_bytes(),
          f"{actual} differs from {expected}")


def main(cases, peers=(("gm", "graphicsmagick"), ("tiffcp", "libtiff-tools"))):
    """Runs the case named on the command line in a fresh WORK."""
    if _ARGS.case not in cases:
        print(f"unknown case '{_ARGS.case}'; the cases: {', '.join(cases)}", file=sys.stderr)
        return 2
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    for program, package in peers:
        if shutil.which(program) is None:
            print(f"{program} is missing: apt-get install -y {package}", file=sys.stderr)
            return 1
    try:
        cases[_ARGS.case]()
    except Failure as failure:
        print(f"FAILED {_ARGS.case}: {failure}", file=sys.stderr)
        return 1
    print(f"passed {_ARGS.case}")
    return 0
