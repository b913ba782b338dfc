"""Every failure raises QuireError with the library's status, the file and
the log lines of the failed call; a file left as it was where promised."""

import ast
import errno
import io
import os
import struct
import subprocess
import sys

import pytest
from PIL import Image

import quire
from support import run_python

PAGE = Image.new("1", (16, 16), 1)


def dcx_of_pcx(pcx):
    """A one-page DCX file around PCX bytes written by someone else."""
    return struct.pack("<II", 987654321, 4100) + bytes(4092) + pcx


def make_files(folder):
    quire.write(folder / "three.dcx", [PAGE] * 3)
    (folder / "text.dcx").write_bytes(b"not a DCX file at all\n" * 200)
    (folder / "regular").write_bytes(b"")
    # 1 bit in each of 4 planes (16 colours): the library reads it, the
    # package has no picture for it.
    header = bytearray(128)
    header[0:4] = bytes((10, 5, 1, 1))
    struct.pack_into("<4H", header, 4, 0, 0, 7, 7)
    header[65] = 4
    struct.pack_into("<H", header, 66, 1)
    (folder / "planes.dcx").write_bytes(dcx_of_pcx(bytes(header) + bytes(32)))


class ShortRows(bytearray):
    """Three bytes for two rows of nine pixels, which take four."""
    width, height = 9, 2


# (case, call on the folder, the file it names, status, a log line or None for
# no lines, words of the message, errno, what it is raised as: "os" an
# OSError, "missing" also a FileNotFoundError, "index" an IndexError that is
# no OSError, "plain" neither)
CASES = [
    ("count a missing file", lambda d: quire.count(d / "missing.dcx"), "missing.dcx",
     -1, None, "No such file", errno.ENOENT, "missing"),
    ("read a missing file", lambda d: quire.read_page(d / "missing.dcx", 0), "missing.dcx",
     None, None, "No such file", errno.ENOENT, "missing"),
    ("read the pages of a missing file", lambda d: quire.read_pages(d / "missing.dcx"),
     "missing.dcx", None, None, "No such file", errno.ENOENT, "missing"),
    ("count a file not DCX", lambda d: quire.count(d / "text.dcx"), "text.dcx",
     -1, None, "not a DCX file", None, "os"),
    ("read a file not DCX", lambda d: quire.read_page(d / "text.dcx", 0), "text.dcx",
     None, None, "not a DCX file", None, "os"),
    ("read a file shorter than a table", lambda d: quire.read_page(d / "regular", 0),
     "regular", None, None, "0 bytes, fewer than a DCX table's 4100", None, "os"),
    ("read the page after the last", lambda d: quire.read_page(d / "three.dcx", 3), "three.dcx",
     None, None, "has no page 3: it holds 3 pages (0 to 2)", None, "index"),
    ("read page -1", lambda d: quire.read_page(d / "three.dcx", -1), "three.dcx",
     None, None, "has no page -1: it holds 3 pages", None, "index"),
    ("read a page beyond a C int", lambda d: quire.read_page(d / "three.dcx", 2**32),
     "three.dcx", None, None, "has no page 4294967296", None, "index"),
    ("read a page of 16 colours in planes", lambda d: quire.read_page(d / "planes.dcx", 0),
     "planes.dcx", None, None, "1 bits x 4 planes", None, "os"),
    ("write no images", lambda d: quire.write(d / "none.dcx", []), "none.dcx",
     -3, None, "no images to write", None, "plain"),
    ("append to a file not DCX",
     lambda d: quire.write(d / "text.dcx", [PAGE], append=True), "text.dcx",
     -2, "existing file not DCX", "cannot append to", None, "os"),
    ("replace a file not DCX", lambda d: quire.write(d / "text.dcx", [PAGE]), "text.dcx",
     -2, None, "exists and is not a DCX file; force=True replaces it", None, "os"),
    ("write into a missing folder", lambda d: quire.write(d / "no" / "x.dcx", [PAGE]),
     os.path.join("no", "x.dcx"), -2, None, "No such file", errno.ENOENT, "missing"),
    ("write under a regular file", lambda d: quire.write(d / "regular" / "x.dcx", [PAGE]),
     os.path.join("regular", "x.dcx"), -2, None, "Not a directory", errno.ENOTDIR, "os"),
    ("write a colour image without threshold",
     lambda d: quire.write(d / "three.dcx", [PAGE, Image.new("RGB", (4, 4))]), "three.dcx",
     -3, None, 'mode "RGB"', None, "plain"),
    ("write a gray image without threshold",
     lambda d: quire.write(d / "three.dcx", Image.new("L", (4, 4))), "three.dcx",
     -3, None, 'mode "L"', None, "plain"),
    ("write a page too wide",
     lambda d: quire.write(d / "three.dcx", [Image.new("1", (65537, 1))]), "three.dcx",
     -3, None, "65537 x 1 pixels", None, "plain"),
    ("write a buffer too short",
     lambda d: quire.write(d / "three.dcx", [ShortRows(3)]), "three.dcx",
     -3, None, "3 bytes for 2 rows", None, "plain"),
    ("count a buffer not DCX", lambda d: quire.count_buffer(bytes(5000)), None,
     -1, None, "not a DCX table", None, "plain"),
    ("count a buffer shorter than a table",
     lambda d: quire.count_buffer((d / "three.dcx").read_bytes()[:4099]), None,
     -1, None, "fewer than a table's 4100", None, "plain"),
    ("count bytes not DCX", lambda d: quire.count(bytes(5000)), None,
     -1, None, "not a DCX file", None, "os"),
    ("read a page bytes do not hold",
     lambda d: quire.read_page((d / "three.dcx").read_bytes(), 5), None,
     None, None, "has no page 5: it holds 3 pages", None, "index"),
]


@pytest.mark.parametrize("case, call, name, status, line, words, os_errno, kind", CASES,
                         ids=[c[0] for c in CASES])
def test_failures_raise_with_status_file_and_log(tmp_path, case, call, name, status, line,
                                                 words, os_errno, kind):
    make_files(tmp_path)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    with pytest.raises(quire.QuireError) as caught:
        call(tmp_path)
    error = caught.value
    assert error.status == status
    assert words in str(error)
    assert isinstance(error, OSError) == (kind in ("os", "missing"))
    assert isinstance(error, FileNotFoundError) == (kind == "missing")
    assert isinstance(error, IndexError) == (kind == "index")
    if kind == "index":
        assert error.pages == 3
    if name is None:
        assert error.filename is None
    else:
        assert os.fspath(error.filename) == os.fspath(tmp_path / name)
        assert os.fspath(tmp_path / name) in str(error)
    if line is None:
        assert error.log == ()
    else:
        assert line in error.log
        assert line in str(error)
    if kind in ("os", "missing"):
        assert error.errno == os_errno
    # Nothing is touched by a failure, and nothing is left behind.
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


def test_the_library_refusing_the_file_reports_its_reason(tmp_path):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full here")
    with pytest.raises(quire.QuireFileError) as caught:
        quire.write("/dev/full", [PAGE])
    assert caught.value.status == -2
    assert caught.value.log == ("BeginMultipageFile", "*dcx hdr prewrite?")
    assert caught.value.errno == errno.ENOSPC


def test_colour_input_names_the_image_and_the_way_out(tmp_path):
    with pytest.raises(quire.QuireError, match=r'image 1 .*mode "RGB".*threshold='):
        quire.write(tmp_path / "x.dcx", [PAGE, Image.new("RGB", (4, 4))])
    assert not (tmp_path / "x.dcx").exists()


@pytest.mark.parametrize("call, kind", [
    (lambda d: quire.count(str(d / "x\0.dcx")), ValueError),
    (lambda d: quire.read_page(d / "x\0.dcx", 0), ValueError),
    (lambda d: quire.write(d / "x\0.dcx", [PAGE]), ValueError),
    (lambda d: quire.write(d / "x.dcx", [PAGE], dpi=-1), ValueError),
    (lambda d: quire.write(d / "x.dcx", [PAGE], dpi=0), ValueError),
    (lambda d: quire.write(d / "x.dcx", [PAGE], dpi=(300, 0.4)), ValueError),
    (lambda d: quire.write(d / "x.dcx", [PAGE], dpi=65536), ValueError),
    (lambda d: quire.write(d / "x.dcx", [PAGE], dpi=(300, 300, 300)), ValueError),
    (lambda d: quire.write(d / "x.dcx", [PAGE], dpi="300"), TypeError),
    (lambda d: quire.write(d / "x.dcx", [PAGE], threshold=256), ValueError),
    (lambda d: quire.write(d / "x.dcx", [PAGE], threshold="fancy"), ValueError),
    (lambda d: quire.write(d / "x.dcx", [b"rows"]), TypeError),
    (lambda d: quire.read_page(d / "x.dcx", 1.5), TypeError),
], ids=["count-nul", "read-nul", "write-nul", "dpi-negative", "dpi-zero", "dpi-below-one",
        "dpi-large", "dpi-triple",
        "dpi-text", "threshold-large", "threshold-word", "not-an-image", "index-float"])
def test_bad_arguments_raise_before_any_file_is_touched(tmp_path, call, kind):
    with pytest.raises(kind):
        call(tmp_path)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("library, message", [
    ("/nonexistent/libquire.so.1", "QUIRE_LIBRARY=/nonexistent/libquire.so.1"),
    ("libc.so.6", "is not libquire: it lacks QUIRE_"),
])
def test_a_wrong_library_is_named(tmp_path, library, message):
    code = ("import quire\ntry:\n    quire.version()\n"
            "except quire.QuireError as e:\n    print(e)\nelse:\n    print('loaded')")
    result = run_python(code, {"QUIRE_LIBRARY": library}, tmp_path)
    assert result.returncode == 0, result.stderr
    assert message in result.stdout


LIMITED_WRITE = """
import random, resource, signal, sys
from PIL import Image
import quire
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
small = Image.new("1", (64, 8), 1)
noise = Image.frombytes("1", (1728, 400), random.Random(1).randbytes(216 * 400))
pages = {"page": [small, noise, small], "table": [small]}[sys.argv[1]]
resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[2]),) * 2)
try:
    quire.write("limited.dcx", pages, append=sys.argv[3] == "append")
except quire.QuireFileError as error:
    print(error.status, error.errno, repr(error.log))
"""


def old_file(folder):
    """A DCX file of five pages, larger than any limit below."""
    pages = [Image.frombytes("1", (1728, 100), bytes([n * 37 % 256]) * 216 * 100)
             for n in range(5)]
    quire.write(folder / "limited.dcx", pages)
    return (folder / "limited.dcx").read_bytes()


# A file system that takes no more bytes (a full disk), imitated by a limit on
# the size of the files the process writes. Every page reaches the file
# before its write returns, so a limit just past the table fails the first
# page itself, not the end. (what, limit, before, how): before is the file
# there was, or None.
@pytest.mark.parametrize("what, limit, before, how", [
    ("page", 20000, None, "write"),
    ("table", 4150, None, "write"),
    ("page", 20000, old_file, "write"),
    ("table", 4150, old_file, "write"),
    ("page", 20000, old_file, "append"),
], ids=["new-a-page-cut-short", "new-the-first-page-past-the-table", "over-a-page-cut-short",
        "over-the-first-page-past-the-table", "append-a-page-cut-short"])
def test_a_full_disk_keeps_the_old_file(tmp_path, what, limit, before, how):
    old = before(tmp_path) if before else None
    result = subprocess.run([sys.executable, "-c", LIMITED_WRITE, what, str(limit), how],
                            cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    got_status, got_errno, log = result.stdout.strip().split(" ", 2)
    assert (int(got_status), got_errno) == (-4, str(errno.EFBIG))
    assert "DCX write err" in ast.literal_eval(log)
    left = sorted(p.name for p in tmp_path.iterdir())
    if old is None:
        assert left == []  # no file, no temporary file
    elif how == "write":
        assert left == ["limited.dcx"]
        assert (tmp_path / "limited.dcx").read_bytes() == old
    else:
        # In place: the old pages as they were, the first new page listed
        # after them, the failed one gone.
        now = (tmp_path / "limited.dcx").read_bytes()
        assert now[4100:len(old)] == old[4100:]
        assert quire.count(now) == 6
        assert quire.read_page(now, 5).size == (64, 8)


def test_a_page_the_library_could_only_partly_decode_raises_with_its_rows(tmp_path,
                                                                          monkeypatch):
    # The library decodes what it can of a page whose file fails to read
    # (a disk error) and says so in its log; a disk error is imitated here.
    path = tmp_path / "one.dcx"
    quire.write(path, [PAGE])
    lib = quire._library.library()
    read = lib.QUIRE_DibFromFile

    def read_with_a_disk_error(encoded):
        handle = read(encoded)
        quire._library._take_log_line(b"DibFromPCX: decode err (ret=-1 nbRow=2)")
        return handle

    monkeypatch.setattr(lib, "QUIRE_DibFromFile", read_with_a_disk_error)
    with pytest.raises(quire.QuireFileError, match="damaged") as caught:
        quire.read_page(path, 0)
    assert caught.value.log == ("DibFromPCX: decode err (ret=-1 nbRow=2)",)
    assert caught.value.image.size == PAGE.size


def test_the_library_logs_damage_in_the_words_the_package_looks_for(tmp_path):
    # The package tells a damaged page by the library's own log line. A page
    # whose window is reversed (Xmin 200, Xmax 100) is one the library
    # returns as far as it decoded, as it does a damaged one, and logs.
    pcx = bytearray(128)
    pcx[0:4] = b"\x0a\x05\x01\x01"
    struct.pack_into("<HHHH", pcx, 4, 200, 0, 100, 1)
    pcx[65] = 1
    path = tmp_path / "reversed.dcx"
    path.write_bytes(dcx_of_pcx(bytes(pcx) + b"\x11\x22"))
    with pytest.raises(quire.QuireFileError, match="damaged") as caught:
        quire.read_page(path, 0)
    assert caught.value.log == ("DibFromPCX: decode err (ret=0 nbRow=-11)",)
    assert caught.value.image.size == (0, 2)
