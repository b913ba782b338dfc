"""A real Dask cluster: worker processes of one thread each on 127.0.0.1,
a Quire task mapped over DCX files held as bytes, every result checked
against the same task run in a plain loop here."""

import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import quire
from support import random_page

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))
import dask_pages  # noqa: E402

import distributed  # noqa: E402  Debian: python3-distributed
PROGRAM = os.environ.get("QUIRE_PROGRAM")
pytestmark = pytest.mark.filterwarnings(  # tornado's, under distributed
    "ignore:make_current is deprecated:DeprecationWarning")


def blobs(tmp_path, count):
    rng = random.Random(5)
    files = []
    for n in range(count):
        pages = [random_page(rng, rng.randint(100, 1728), rng.randint(20, 300))
                 for _ in range(rng.randint(1, 4))]
        out = tmp_path / f"f{n}.dcx"
        quire.write(out, pages, dpi=(204, 98 + n))
        files.append(out.read_bytes())
    return files


@pytest.fixture(scope="module")
def client():
    # Workers import the example from where this test found it.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [str(EXAMPLES), *filter(None, [os.environ.get("PYTHONPATH")])])
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with cluster, distributed.Client(cluster) as connected:
        yield connected


def test_a_cluster_of_worker_processes_gives_the_records_of_a_plain_loop(tmp_path, client):
    files = blobs(tmp_path, 24)
    expected = [dask_pages.page_records(blob) for blob in files]
    got = dask_pages.run(client, files)
    assert got == expected
    workers = client.run(os.getpid)
    assert len(set(workers.values())) == 2 and os.getpid() not in workers.values()
    assert all(info["nthreads"] == 1 for info in client.scheduler_info()["workers"].values())
    assert sum(record["pages"] for record in got) == sum(quire.count(b) for b in files)


def test_a_damaged_file_fails_its_task_with_the_packages_error(tmp_path, client):
    files = blobs(tmp_path, 2)
    cut = files[1][:5000]
    future = client.submit(dask_pages.page_records, cut, pure=False)
    with pytest.raises(quire.QuireError):
        future.result()
    assert dask_pages.run(client, files[:1]) == [dask_pages.page_records(files[0])]


def test_the_pdf_task_runs_the_program_on_the_workers(tmp_path, client):
    if not PROGRAM:
        pytest.skip("QUIRE_PROGRAM is not set: no quire program in this build")
    files = blobs(tmp_path, 3)
    pdfs = dask_pages.run(client, files, lambda blob: dask_pages.pdf_of(blob, PROGRAM))
    for n, (blob, pdf) in enumerate(zip(files, pdfs)):
        assert pdf.startswith(b"%PDF-")
        if shutil.which("qpdf"):
            (tmp_path / f"{n}.pdf").write_bytes(pdf)
            shown = subprocess.run(["qpdf", "--show-npages", str(tmp_path / f"{n}.pdf")],
                                   capture_output=True, text=True, check=True)
            assert int(shown.stdout) == quire.count(blob)
