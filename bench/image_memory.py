#!/usr/bin/python3
"""Peak memory and time of `quire write` on large pages, against the page's size.

Below the pixel limit a page is held once: the reader decodes it into memory
with room for the DIB it becomes, the DIB is made there, and the library codes
it row by row. So the peak memory of writing one page stays within

    1.1 x the page's bits (1 bit a pixel) + 32 MB

(the program, libpng's or libtiff's buffers). This writes, with Pillow, all-white
1-bit pages as PNG and as CCITT G4 TIFF (each well under a megabyte, the size
of bomb a small file can be), runs `quire write` on each --repeat times
(interleaved with the program of --baseline, when given, for a figure side by
side), and prints the median time, the peak resident memory (the child's
ru_maxrss) and its ratio to the page's bits; it exits 1 when a page's peak
exceeds the bound above.

    /usr/bin/python3 bench/image_memory.py [--quire build/bench/tools/quire]
        [--baseline OTHER/quire] [--repeat 3]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

PAGES = [
    # name, width, height, what it stands for
    ("a0-600dpi", 19866, 28087, "A0 at 600 dpi, the largest real scan below the default limit"),
    ("60000-square", 60000, 60000, "a 3.6-gigapixel bomb, with the limit raised"),
    ("65000-square", 65000, 65000, "a 4.2-gigapixel bomb, with the limit raised"),
]
BOUND_RATIO = 1.1
BOUND_EXTRA = 32 << 20


def make_files(folder):
    """The images, made by a process of their own: a child's peak memory as
    the kernel counts it starts from its parent's size, which this keeps
    small."""
    subprocess.run([sys.executable, __file__, "--make-into", folder], check=True)
    return [(os.path.join(folder, f"{name}.{kind}"), width, height)
            for name, width, height, _ in PAGES for kind in ("png", "tif")]


def make_into(folder):
    Image.MAX_IMAGE_PIXELS = None
    for name, width, height, _ in PAGES:
        page = Image.new("1", (width, height), 1)
        page.save(os.path.join(folder, f"{name}.png"))
        page.save(os.path.join(folder, f"{name}.tif"), compression="group4")


def measure(command, image, out):
    """Seconds, peak resident bytes and exit status of one `quire write`."""
    start = time.monotonic()
    child = subprocess.Popen([*command, out, image],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    if os.path.exists(out):
        os.unlink(out)
    return seconds, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quire", default="build/bench/tools/quire")
    parser.add_argument("--baseline", help="another quire program, measured alike")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--make-into", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.make_into:
        make_into(args.make_into)
        return 0
    # The baseline may predate the limit, and its option.
    programs = [("quire", [args.quire, "write", "--max-pixels", str(2**32)])]
    if args.baseline:
        programs.append(("baseline", [args.baseline, "write"]))
    within = True
    with tempfile.TemporaryDirectory() as folder:
        files = make_files(folder)
        out = os.path.join(folder, "out.dcx")
        print(f"{'image':<20} {'KB':>6} {'program':<9} {'exit':>4} {'s':>6} {'peak MB':>8} "
              f"{'page MB':>8} {'peak/page':>9}")
        for path, width, height in files:
            runs = {label: [] for label, _ in programs}
            for _ in range(args.repeat):
                for label, program in programs:
                    runs[label].append(measure(program, path, out))
            page_bytes = (width + 7) // 8 * height
            for label, _ in programs:
                seconds = statistics.median(r[0] for r in runs[label])
                peak = max(r[1] for r in runs[label])
                status = max(r[2] for r in runs[label])
                print(f"{os.path.basename(path):<20} {os.path.getsize(path) // 1024:>6} "
                      f"{label:<9} {status:>4} {seconds:>6.2f} {peak / 1e6:>8.0f} "
                      f"{page_bytes / 1e6:>8.0f} {peak / page_bytes:>9.2f}")
                if label == "quire" and (status != 0 or
                                         peak > BOUND_RATIO * page_bytes + BOUND_EXTRA):
                    within = False
    print(f"bound: {BOUND_RATIO} x page + {BOUND_EXTRA >> 20} MB: "
          f"{'kept' if within else 'EXCEEDED'}")
    return 0 if within else 1


if __name__ == "__main__":
    sys.exit(main())
