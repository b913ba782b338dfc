#!/usr/bin/python3
"""Throughput of the Python package on a Dask cluster of 1, 2 and 4 worker
processes (one thread each), turning DCX files held as bytes into page
records (examples/dask_pages.py), against a plain loop in one process.

Each file holds --pages fax pages (1728 x 2200, text-like: runs of black on
white, as scanned letters code). Every worker count runs --repeat times on a
cluster started once and warmed up; the median time of a run gives files and
pages per second, and the speed-up over one worker. The workers run without
the MALLOC_TRIM_THRESHOLD_ that Dask sets in them, as examples/dask_pages.py
starts them (--dask-malloc keeps it).

    QUIRE_LIBRARY=build/rel/libquire.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/cluster_throughput.py [--files 96] [--pages 4] [--repeat 3]
        [--dask-malloc]
"""

import argparse
import os
import random
import statistics
import sys
import time
from pathlib import Path

from PIL import Image, ImageDraw

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
import dask_pages  # noqa: E402
import quire  # noqa: E402


def fax_page(rng):
    page = Image.new("1", (1728, 2200), 1)
    draw = ImageDraw.Draw(page)
    for line in range(60):
        y = 100 + line * 33
        x = 100
        while x < 1600:
            word = rng.randint(20, 120)
            draw.rectangle([x, y, x + word, y + 18], fill=0)
            x += word + rng.randint(10, 30)
    return page


def dcx_blobs(files, pages):
    rng = random.Random(1)
    sheets = [fax_page(rng) for _ in range(8)]
    blobs = []
    for n in range(files):
        out = Path(f"/tmp/quire-bench-{os.getpid()}.dcx")
        quire.write(out, [sheets[(n + k) % len(sheets)] for k in range(pages)], dpi=(204, 196))
        blobs.append(out.read_bytes())
        out.unlink()
    return blobs


def timed(run, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=96)
    parser.add_argument("--pages", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--dask-malloc", action="store_true",
                        help="keep Dask's MALLOC_TRIM_THRESHOLD_ in the workers (see "
                             "examples/dask_pages.py keep_malloc_adaptive)")
    args = parser.parse_args()
    if not args.dask_malloc:
        dask_pages.keep_malloc_adaptive()

    from distributed import Client, LocalCluster

    os.environ["PYTHONPATH"] = os.pathsep.join(
        [str(Path(dask_pages.__file__).parent), *filter(None, [os.environ.get("PYTHONPATH")])])
    blobs = dcx_blobs(args.files, args.pages)
    pages = args.files * args.pages
    print(f"{args.files} DCX files of {args.pages} fax pages ({sum(map(len, blobs)) >> 10} KiB), "
          f"median of {args.repeat} runs, on {os.cpu_count()} CPUs")
    expected = [dask_pages.page_records(blob) for blob in blobs]
    loop = timed(lambda: [dask_pages.page_records(blob) for blob in blobs], args.repeat)
    print(f"{'plain loop':>12}: {loop:7.3f} s  {args.files / loop:7.1f} files/s  "
          f"{pages / loop:7.1f} pages/s")
    base = None
    for workers in args.workers:
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None) as cluster, \
                Client(cluster) as client:
            assert dask_pages.run(client, blobs) == expected  # warm, and right
            median = timed(lambda: dask_pages.run(client, blobs), args.repeat)
        base = base or median
        print(f"{workers:>4} worker{'s' if workers > 1 else ' '}: {median:7.3f} s  "
              f"{args.files / median:7.1f} files/s  {pages / median:7.1f} pages/s  "
              f"x{base / median:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
