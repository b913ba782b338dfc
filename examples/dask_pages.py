"""DCX files on a Dask cluster: each task takes one DCX file's bytes (as an
object store, a database or Spark's binaryFiles hands them over) and turns
them into page records with the Python package, or into a PDF file with the
quire program.

    python3 examples/dask_pages.py [--scheduler tcp://HOST:8786 | --workers N]
        [--pdf DIR] FILE.dcx...

Without --scheduler it starts a LocalCluster of N worker processes on this
machine; with it, it uses the workers of `dask-scheduler` and `dask-worker
--nthreads 1 tcp://HOST:8786` on other machines, which need the package quire
(and, for --pdf, the quire program) installed. Workers are processes of one
thread each: libquire keeps one module state per process, which the package
serialises with a lock, so more threads in a worker would only wait.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import zlib

import quire


def page_records(blob: bytes) -> dict:
    """The page count of a DCX file in memory, and for each page its size,
    mode, resolution and a CRC-32 of its pixels."""
    records = [{"width": page.size[0], "height": page.size[1], "mode": page.mode,
                "dpi": page.info.get("dpi"), "crc32": zlib.crc32(page.tobytes())}
               for page in quire.read_pages(blob)]
    return {"pages": len(records), "records": records}


def pdf_of(blob: bytes, program: str = "quire") -> bytes:
    """The PDF file of every page of a DCX file in memory, made by the quire
    program (the package writes no PDF), which reads the DCX file from its
    standard input."""
    with tempfile.TemporaryDirectory(prefix="quire-pdf-") as work:
        out = os.path.join(work, "pages.pdf")
        subprocess.run([program, "extract", "-", "-o", out], input=blob, check=True,
                       capture_output=True)
        with open(out, "rb") as pdf:
            return pdf.read()


def keep_malloc_adaptive():
    """Dask's nannies start worker processes with MALLOC_TRIM_THRESHOLD_=65536,
    which also turns off glibc's adaptive mmap threshold: every block of a
    page's size (a fax page is 475 KB as a bilevel image) is then mapped
    afresh and faulted in page by page, and a Quire task takes about a third
    longer. This drops the variable from what the nannies of clusters started
    afterwards set (a `dask-worker --no-nanny` has no nanny to set it)."""
    import dask
    import distributed  # noqa: F401  loads the defaults of its configuration

    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ"))
    environ.pop("MALLOC_TRIM_THRESHOLD_", None)
    dask.config.set({"distributed.nanny.pre-spawn-environ": environ})


def run(client, blobs, task=page_records):
    """task applied to every blob on the cluster's workers, results in order."""
    return client.gather(client.map(task, blobs, pure=False))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scheduler", help="address of a running dask-scheduler")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of a LocalCluster (default: one per CPU)")
    parser.add_argument("--pdf", metavar="DIR", help="write NAME.pdf into DIR for each file")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args(argv)

    from distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        keep_malloc_adaptive()
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                     processes=True, host="127.0.0.1"))
    with client:
        blobs = []
        for name in args.files:
            with open(name, "rb") as file:
                blobs.append(file.read())
        if args.pdf:
            for name, pdf in zip(args.files, run(client, blobs, pdf_of)):
                stem = os.path.splitext(os.path.basename(name))[0]
                with open(os.path.join(args.pdf, stem + ".pdf"), "wb") as out:
                    out.write(pdf)
        else:
            for name, record in zip(args.files, run(client, blobs)):
                json.dump({"file": name, **record}, sys.stdout)
                sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
