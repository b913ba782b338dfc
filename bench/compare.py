#!/usr/bin/python3
"""Quire against Pillow's PCX codec, in one process and one run.

For each page kind of the benchmarks (the same 20 generated A4 pages at
300 dpi that quire_bench uses, taken from quire_page), this times:

  write  Pillow: Image.save(format="PCX") of every page, a new file each (a
                 PCX file holds one page);
         Quire:  a new 20-page DCX file through the exports (ctypes).
  read   Pillow: every page of Quire's DCX file decoded (Image.seek, load);
         Quire:  every page of the same file through the exports, each
                 into a new DIB.

Before each write, the files the last one wrote are removed (untimed), for
every writer alike, so that every write makes new files.
With --overwrite they are kept and each write empties and rewrites them
instead; the file system then makes the write wait for what it still does
with the old file (on ext4, emptying a file that was just written waits for
its writeback), which is its cost rather than either codec's.

Repetitions are interleaved, so that other work on the machine falls on
both alike; the table shows medians in MB/s of raw bitmap (10^6 bytes) and
Quire's throughput as a multiple of Pillow's.

With --baseline BUILD, another build's libquire.so (an earlier commit's,
say) is loaded into the same process and timed alike, interleaved with the
others, and its figures and Quire's as a multiple of them are shown too: a
change is measured under the same load as what it is set against.

    /usr/bin/python3 bench/compare.py [--build build/bench] [--repeat 9] [--overwrite]
                                      [--baseline OTHER_BUILD]
"""

import argparse
import ctypes
import io
import os
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

KINDS = ("text", "halftone", "blank")
PAGES = 20


def load_library(build):
    lib = ctypes.CDLL(os.path.join(build, "libquire.so"))
    lib.QUIRE_BeginMultipageFile.argtypes = [ctypes.c_char_p]
    lib.QUIRE_BmiWritePage.argtypes = [ctypes.c_void_p]
    lib.QUIRE_EndMultipageFile.argtypes = []
    lib.QUIRE_SelectPageToRead.argtypes = [ctypes.c_int]
    lib.QUIRE_DibFromFile.argtypes = [ctypes.c_char_p]
    lib.QUIRE_DibFromFile.restype = ctypes.c_void_p
    lib.GlobalLock.argtypes = [ctypes.c_void_p]
    lib.GlobalLock.restype = ctypes.c_void_p
    lib.GlobalUnlock.argtypes = [ctypes.c_void_p]
    lib.GlobalFree.argtypes = [ctypes.c_void_p]
    lib.GlobalFree.restype = ctypes.c_void_p
    return lib


def packed_dib(image):
    """A bottom-up 1-bit DIB of a mode "1" image: entry 0 black, 1 white."""
    width, height = image.size
    nb_row = (width + 7) // 8
    stride = (width + 31) // 32 * 4
    bits = image.tobytes()  # rows top first, a set bit white
    header = bytearray(48)
    fields = (40, width, height, 1, 1, 0, stride * height, 11811, 11811, 0, 0)
    for offset, size, value in zip((0, 4, 8, 12, 14, 16, 20, 24, 28, 32, 36),
                                   (4, 4, 4, 2, 2, 4, 4, 4, 4, 4, 4), fields):
        header[offset:offset + size] = value.to_bytes(size, "little", signed=True)
    header[44:47] = b"\xff\xff\xff"
    pad = bytes(stride - nb_row)
    rows = [bits[i * nb_row:(i + 1) * nb_row] + pad for i in range(height - 1, -1, -1)]
    return ctypes.create_string_buffer(bytes(header) + b"".join(rows))


class Kind:
    def __init__(self, name, quire_page, workdir):
        self.name = name
        self.images = []
        for seed in range(1, PAGES + 1):
            pbm = subprocess.run([quire_page, name, str(seed)], check=True,
                                 capture_output=True).stdout
            image = Image.open(io.BytesIO(pbm))
            image.load()
            self.images.append(image)
        self.dibs = [packed_dib(image) for image in self.images]
        self.raw_bytes = sum(len(image.tobytes()) for image in self.images)
        self.dcx = os.path.join(workdir, name + ".dcx").encode()
        self.pcx = os.path.join(workdir, name + "-pillow")

    def pcx_path(self, n):
        return f"{self.pcx}-{n}.pcx"

    def remove_outputs(self):
        """What both writers wrote last, so that the next write makes new files."""
        for path in [self.dcx.decode()] + [self.pcx_path(n) for n in range(PAGES)]:
            if os.path.exists(path):
                os.remove(path)


def quire_write(lib, kind):
    if lib.QUIRE_BeginMultipageFile(kind.dcx) != 0:
        sys.exit("QUIRE_BeginMultipageFile failed")
    for dib in kind.dibs:
        if lib.QUIRE_BmiWritePage(dib) != 0:
            sys.exit("QUIRE_BmiWritePage failed")
    if lib.QUIRE_EndMultipageFile() != 0:
        sys.exit("QUIRE_EndMultipageFile failed")


def quire_read(lib, kind):
    for n in range(PAGES):
        lib.QUIRE_SelectPageToRead(n)
        hdib = lib.QUIRE_DibFromFile(kind.dcx)
        if not hdib:
            sys.exit("QUIRE_DibFromFile failed")
        lib.GlobalFree(hdib)


def pillow_write(kind):
    for n, image in enumerate(kind.images):
        image.save(kind.pcx_path(n), format="PCX")


def pillow_read(kind):
    with Image.open(kind.dcx.decode()) as image:
        for n in range(PAGES):
            image.seek(n)
            image.load()


def check_pages(lib, kind):
    """Every page Quire wrote reads back equal, through Quire and Pillow."""
    quire_write(lib, kind)
    nb_row = (kind.images[0].size[0] + 7) // 8
    stride = (kind.images[0].size[0] + 31) // 32 * 4
    with Image.open(kind.dcx.decode()) as pillow:
        for n, image in enumerate(kind.images):
            pillow.seek(n)
            if pillow.convert("1").tobytes() != image.tobytes():
                sys.exit(f"{kind.name}: Pillow reads page {n} differently")
            lib.QUIRE_SelectPageToRead(n)
            hdib = lib.QUIRE_DibFromFile(kind.dcx)
            address = lib.GlobalLock(hdib)
            width, height = image.size
            pixels = ctypes.string_at(address + 48, stride * height)
            rows = [pixels[i * stride:i * stride + nb_row] for i in range(height - 1, -1, -1)]
            lib.GlobalUnlock(hdib)
            lib.GlobalFree(hdib)
            if b"".join(rows) != image.tobytes():
                sys.exit(f"{kind.name}: Quire reads page {n} differently")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/bench",
                        help="build tree with libquire.so and bench/quire_page")
    parser.add_argument("--repeat", type=int, default=9, help="repetitions (medians are shown)")
    parser.add_argument("--overwrite", action="store_true",
                        help="write over the previous repetition's files instead of new ones")
    parser.add_argument("--baseline", help="another build tree whose libquire.so is timed alike")
    args = parser.parse_args()
    lib = load_library(args.build)
    # A library of another path loads apart, its symbols its own (RTLD_LOCAL).
    base_lib = load_library(args.baseline) if args.baseline else None
    whos = ("pillow", "quire") + (("baseline",) if base_lib else ())
    quire_page = os.path.join(args.build, "bench", "quire_page")
    with tempfile.TemporaryDirectory(prefix="quire-compare-") as workdir:
        kinds = [Kind(name, quire_page, workdir) for name in KINDS]
        for kind in kinds:
            check_pages(lib, kind)
            if base_lib:
                check_pages(base_lib, kind)
        operations = {
            "write": {"pillow": pillow_write, "quire": lambda kind: quire_write(lib, kind),
                      "baseline": lambda kind: quire_write(base_lib, kind)},
            "read": {"pillow": pillow_read, "quire": lambda kind: quire_read(lib, kind),
                     "baseline": lambda kind: quire_read(base_lib, kind)},
        }
        seconds = {(kind.name, op, who): [] for kind in kinds for op in operations
                   for who in whos}
        for repetition in range(args.repeat):
            # Quire and the baseline take turns at coming first (after Pillow).
            order = whos if repetition % 2 == 0 else whos[:1] + whos[:0:-1]
            for kind in kinds:
                for op, runs in operations.items():
                    for who in order:
                        # Each writer makes new files (Quire and the baseline the same one).
                        if op == "write" and not args.overwrite:
                            kind.remove_outputs()
                        start = time.perf_counter()
                        runs[who](kind)
                        seconds[(kind.name, op, who)].append(time.perf_counter() - start)
    files = "over the previous run's files" if args.overwrite else "to new files"
    print(f"{PAGES} pages of each kind, A4 at 300 dpi; medians of {args.repeat} interleaved runs;"
          f" writes {files}")
    baseline_heads = f" {'baseline MB/s':>14} {'Quire/baseline':>15}" if base_lib else ""
    print(f"{'page':9} {'op':6} {'Pillow MB/s':>12} {'Quire MB/s':>11} {'Quire/Pillow':>13}"
          + baseline_heads)
    for kind in kinds:
        for op in operations:
            rate = {who: kind.raw_bytes / statistics.median(seconds[(kind.name, op, who)]) / 1e6
                    for who in whos}
            line = (f"{kind.name:9} {op:6} {rate['pillow']:12.0f} {rate['quire']:11.0f}"
                    f" {rate['quire'] / rate['pillow']:12.1f}x")
            if base_lib:
                line += f" {rate['baseline']:14.0f} {rate['quire'] / rate['baseline']:14.2f}x"
            print(line)


if __name__ == "__main__":
    main()
