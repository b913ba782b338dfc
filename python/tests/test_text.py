"""quire.page_text: a page's recognised text, from the quire program."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import quire

SOURCE = Path(os.environ.get("QUIRE_SOURCE_DIR", Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
import fax_text  # noqa: E402

PROGRAM = os.environ.get("QUIRE_PROGRAM")
pytestmark = pytest.mark.skipif(
    not PROGRAM or b"built without OCR" in subprocess.run(
        [PROGRAM or "true", "text", "-"], input=b"", capture_output=True).stderr,
    reason="no quire program with OCR")


@pytest.fixture
def fax(tmp_path):
    """A DCX file of two fine pages of known text; returns it and their lines."""
    truth = []
    for n in range(2):
        lines, _ = fax_text.make_page(tmp_path / f"{n}.pbm", 20 + n, fax_text.FINE, lines=4)
        truth.append(lines)
    path = tmp_path / "fax.dcx"
    subprocess.run([PROGRAM, "write", path, tmp_path / "0.pbm", tmp_path / "1.pbm", "--dpi",
                    "204x196"], check=True)
    return path, truth


def test_the_page_words_and_where_they_are(fax):
    path, truth = fax
    page = quire.page_text(path, 1)
    assert fax_text.recall(truth[1], page.text) >= 0.95
    assert [w.text for w in page.words] == page.text.split()
    first = page.words[0]
    assert first.text == truth[1][0].split()[0] and first.line == 0
    # 54 points from the left, the first baseline 66 points from the top.
    left, top, right, bottom = first.box
    assert abs(left - 54 * 204 / 72) < 8 and top < 66 * 196 / 72 < bottom
    assert 0 <= first.confidence <= 100


def test_refusals(fax, tmp_path):
    path, _ = fax
    with pytest.raises(quire.QuireError, match="'xyz'"):
        quire.page_text(path, 0, lang="xyz")
    with pytest.raises(quire.QuireIndexError, match="no page 2"):
        quire.page_text(path, 2)
    with pytest.raises(quire.QuireIndexError):
        quire.page_text(path, -1)
    with pytest.raises(quire.QuireFileNotFoundError):
        quire.page_text(tmp_path / "missing.dcx", 0)


def test_a_file_named_dash_is_that_file(fax, tmp_path, monkeypatch):
    path, truth = fax
    monkeypatch.chdir(tmp_path)
    os.rename(path, tmp_path / "-")
    page = quire.page_text("-", 0)
    assert fax_text.recall(truth[0], page.text) >= 0.95
