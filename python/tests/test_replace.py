"""quire.write replaces a file whole or not at all: a temporary file renamed
over it, never a file that is not a DCX file unless forced, links kept, the
mode kept, other writers waited for."""

import fcntl
import os
import stat
import threading
from pathlib import Path

import pytest
from PIL import Image

import quire
from support import random_page

PAGE = Image.new("1", (16, 16), 1)


def names(folder):
    return sorted(p.name for p in folder.iterdir())


@pytest.mark.parametrize("content, refused", [
    (b"\x89PNG\r\n\x1a\n" + bytes(100), True),
    (b"x" * 5000, True),
    (b"", False),  # an empty file holds nothing to lose
], ids=["png", "text", "empty"])
def test_a_file_that_is_not_a_dcx_file_is_replaced_only_when_forced(tmp_path, content, refused):
    path = tmp_path / "out.dcx"
    path.write_bytes(content)
    if refused:
        with pytest.raises(quire.QuireFileError, match="force=True replaces it") as caught:
            quire.write(path, [PAGE])
        assert caught.value.status == -2
        assert path.read_bytes() == content
        quire.write(path, [PAGE], force=True)
    else:
        quire.write(path, [PAGE])
    assert quire.count(path) == 1
    assert names(tmp_path) == ["out.dcx"]


def test_a_link_is_kept_and_the_file_it_names_replaced(tmp_path, rng):
    (tmp_path / "real").mkdir()
    quire.write(tmp_path / "real" / "file.dcx", [PAGE, PAGE])
    link = tmp_path / "link.dcx"
    link.symlink_to(tmp_path / "real" / "file.dcx")
    page = random_page(rng, 40, 7)
    quire.write(link, [page])
    assert link.is_symlink()
    assert quire.read_page(tmp_path / "real" / "file.dcx", 0).tobytes() == page.tobytes()
    assert names(tmp_path / "real") == ["file.dcx"]


@pytest.mark.parametrize("append", [False, True])
def test_a_dangling_link_is_kept_and_the_file_it_names_made(tmp_path, append):
    (tmp_path / "real").mkdir()
    link = tmp_path / "link.dcx"
    link.symlink_to(Path("real") / "file.dcx")  # relative to the link's folder
    quire.write(link, [PAGE], append=append, wait=0)
    assert link.is_symlink()
    assert quire.count(tmp_path / "real" / "file.dcx") == 1
    assert names(tmp_path / "real") == ["file.dcx"]


def test_the_new_file_has_the_mode_of_the_old_one_or_of_a_new_file(tmp_path):
    old = tmp_path / "old.dcx"
    quire.write(old, [PAGE])
    old.chmod(0o640)
    quire.write(old, [PAGE, PAGE])
    assert stat.S_IMODE(old.stat().st_mode) == 0o640
    mask = os.umask(0o027)
    try:
        quire.write(tmp_path / "new.dcx", [PAGE])
    finally:
        os.umask(mask)
    assert stat.S_IMODE((tmp_path / "new.dcx").stat().st_mode) == 0o640


def test_readers_holding_the_old_file_keep_reading_it_whole(tmp_path, rng):
    path = tmp_path / "f.dcx"
    old = [random_page(rng, 100, 10) for _ in range(3)]
    quire.write(path, old)
    with open(path, "rb") as held:
        pages = quire.read_pages(path)
        first = next(pages)
        quire.write(path, [PAGE])
        rest = list(pages)
        assert [p.tobytes() for p in [first, *rest]] == [p.tobytes() for p in old]
        assert quire.count(held) == 3
    assert quire.count(path) == 1


def held_by_another_writer(path):
    """An open descriptor of path holding the writers' lock, as the library's
    writer in another process holds it."""
    fd = os.open(path, os.O_RDONLY)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


@pytest.mark.parametrize("append", [False, True], ids=["write", "append"])
def test_a_file_another_writer_holds_is_waited_for_then_refused(tmp_path, append):
    path = tmp_path / "held.dcx"
    quire.write(path, [PAGE])
    before = path.read_bytes()
    fd = held_by_another_writer(path)
    try:
        with pytest.raises(quire.QuireFileError, match="in use by another writer"):
            quire.write(path, [PAGE, PAGE], append=append, wait=0.2)
        assert path.read_bytes() == before
        assert names(tmp_path) == ["held.dcx"]
        threading.Timer(0.3, os.close, (fd,)).start()
        fd = None
        quire.write(path, [PAGE, PAGE], append=append, wait=5)
    finally:
        if fd is not None:
            os.close(fd)
    assert quire.count(path) == (3 if append else 2)


@pytest.mark.parametrize("wait", [-1, 3601, "5", True], ids=["negative", "large", "text", "bool"])
def test_bad_waits_raise_before_any_file_is_touched(tmp_path, wait):
    with pytest.raises(ValueError, match="wait is 0 to 3600 seconds"):
        quire.write(tmp_path / "x.dcx", [PAGE], wait=wait)
    assert names(tmp_path) == []


def test_an_append_with_no_room_is_refused_before_the_file_is_touched(tmp_path):
    path = tmp_path / "full.dcx"
    quire.write(path, [Image.new("1", (1, 1))] * 1020)
    before = path.read_bytes()
    with pytest.raises(quire.QuireFileError, match="holds 1020, and a DCX file holds at most 1023"):
        quire.write(path, [PAGE] * 4, append=True)
    assert path.read_bytes() == before
