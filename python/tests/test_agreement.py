"""The package agrees with the rest of Quire: its version is quire.h's, a page
without a resolution gets the quire program's, and read_page(strict=True)
finds exactly the pages `quire check` calls cut off."""

import io
import os
import re
import struct
import subprocess
from pathlib import Path

import pytest
from PIL import Image

import quire
from support import dcx_offsets, random_page

SOURCE = Path(os.environ["QUIRE_SOURCE_DIR"])
PROGRAM = os.environ.get("QUIRE_PROGRAM")
needs_program = pytest.mark.skipif(not PROGRAM, reason="the quire program is not built")


def header_version():
    text = (SOURCE / "include" / "quire.h").read_text()
    return re.search(r'^#define QUIRE_VERSION_STRING "([^"]+)"$', text, re.M).group(1)


def test_the_package_has_the_headers_version():
    assert quire.__version__ == header_version()
    major, minor = (int(part) for part in quire.__version__.split(".")[:2])
    assert quire.version() == major * 100 + minor


@needs_program
def test_a_page_without_resolution_gets_the_programs_default(tmp_path):
    page = Image.new("1", (24, 3), 1)
    assert "dpi" not in page.info
    page.save(tmp_path / "plain.pbm")  # PBM has no resolution
    subprocess.run([PROGRAM, "write", "by-program.dcx", "plain.pbm"], cwd=tmp_path, check=True)
    quire.write(tmp_path / "by-package.dcx", [page])
    by_program = quire.read_page(tmp_path / "by-program.dcx", 0).info["dpi"]
    by_package = quire.read_page(tmp_path / "by-package.dcx", 0).info["dpi"]
    assert by_package == by_program == quire.DEFAULT_DPI


def pillow_pcx(page):
    """A PCX file of Pillow's, whose lines are padded to an even length."""
    out = io.BytesIO()
    page.save(out, "PCX")
    return out.getvalue()


def one_page_dcx(pcx):
    return struct.pack("<II", 987654321, 4100) + bytes(4092) + pcx


def check_verdicts(folder, names):
    """What `quire check` says of each file: {name: problem lines}."""
    result = subprocess.run([PROGRAM, "check", *names], cwd=folder, capture_output=True,
                            text=True)
    verdicts = {name: [] for name in names}
    for line in result.stdout.splitlines():
        name, _, problem = line.partition(": ")
        if not problem.endswith("no problems"):
            verdicts[name].append(problem)
    return verdicts


def strict_verdicts(folder, name):
    problems = []
    for index in range(quire.count(folder / name)):
        try:
            quire.read_page(folder / name, index, strict=True)
        except quire.QuireFileError as error:
            found = re.search(r"is damaged: (cut off: .*\)); its rows", error.message)
            assert found, error.message
            assert error.image.size == quire.read_page(folder / name, index).size
            problems.append(f"page {index}: {found.group(1)}")
    return problems


@needs_program
def test_strict_reading_finds_the_pages_check_calls_cut_off(tmp_path, rng):
    # Files cut at every length from the last page's header on: Quire's own
    # pages (runs crossing no rows) and Pillow's padded lines.
    sources = {}
    path = tmp_path / "quire.dcx"
    quire.write(path, [random_page(rng, 37, 4), random_page(rng, 13, 6),
                       Image.new("1", (200, 3), 1)])
    sources["quire"] = path.read_bytes()
    sources["pillow"] = one_page_dcx(pillow_pcx(random_page(rng, 17, 5)))
    names = []
    for kind, data in sources.items():
        last = dcx_offsets(data)[-1]
        for length in range(last + 128, len(data) + 1):
            name = f"{kind}-{length}.dcx"
            (tmp_path / name).write_bytes(data[:length])
            names.append(name)
    verdicts = check_verdicts(tmp_path, names)
    assert sum(1 for problems in verdicts.values() if problems) > len(names) // 2
    assert not verdicts["quire-%d.dcx" % len(sources["quire"])]
    for name in names:
        assert strict_verdicts(tmp_path, name) == verdicts[name], name


def test_strict_reading_takes_whole_pages(tmp_path, rng):
    pages = [random_page(rng, 64, 9), Image.new("1", (5, 1), 0)]
    quire.write(tmp_path / "whole.dcx", pages)
    for page, back in zip(pages, quire.read_pages(tmp_path / "whole.dcx", strict=True)):
        assert back.tobytes() == page.tobytes()


def test_a_cut_off_page_reads_white_without_strict(tmp_path):
    black = Image.new("1", (16, 8), 0)
    quire.write(tmp_path / "black.dcx", [black])
    data = (tmp_path / "black.dcx").read_bytes()
    (tmp_path / "cut.dcx").write_bytes(data[:-8])  # the codes of the last four rows
    page = quire.read_page(tmp_path / "cut.dcx", 0)
    rows = [page.crop((0, y, 16, y + 1)).tobytes() for y in range(8)]
    assert rows == [b"\0\0"] * 4 + [b"\xff\xff"] * 4
    with pytest.raises(quire.QuireFileError, match="cut off") as caught:
        quire.read_page(tmp_path / "cut.dcx", 0, strict=True)
    assert caught.value.image.tobytes() == page.tobytes()
