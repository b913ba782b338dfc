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
# no lines, errno, raised as an OSError)
CASES = [
    ("count a missing file", lambda d: quire.count(d / "missing.dcx"), "missing.dcx",
     -1, None, errno.ENOENT, True),
    ("read a missing file", lambda d: quire.read_page(d / "missing.dcx", 0), "missing.dcx",
     None, "DCX open failed", errno.ENOENT, True),
    ("count a file not DCX", lambda d: quire.count(d / "text.dcx"), "text.dcx",
     -1, None, None, True),
    ("read a file not DCX", lambda d: quire.read_page(d / "text.dcx", 0), "text.dcx",
     None, "DCX Id bad", None, True),
    ("read the page after the last", lambda d: quire.read_page(d / "three.dcx", 3), "three.dcx",
     None, "DCX page not fnd", None, True),
    ("read page -1", lambda d: quire.read_page(d / "three.dcx", -1), "three.dcx",
     None, "DCX page not fnd", None, True),
    ("read a page beyond a C int", lambda d: quire.read_page(d / "three.dcx", 2**32),
     "three.dcx", None, "DCX page not fnd", None, True),
    ("read a page of 16 colours in planes", lambda d: quire.read_page(d / "planes.dcx", 0),
     "planes.dcx", None, None, None, True),
    ("write no images", lambda d: quire.write(d / "none.dcx", []), "none.dcx",
     -3, None, None, False),
    ("append to a file not DCX",
     lambda d: quire.write(d / "text.dcx", [PAGE], append=True), "text.dcx",
     -2, "existing file not DCX", None, True),
    ("write into a missing folder", lambda d: quire.write(d / "no" / "x.dcx", [PAGE]),
     os.path.join("no", "x.dcx"), -2, "BeginMultipageFile", errno.ENOENT, True),
    ("write under a regular file", lambda d: quire.write(d / "regular" / "x.dcx", [PAGE]),
     os.path.join("regular", "x.dcx"), -2, "BeginMultipageFile", errno.ENOTDIR, True),
    ("write a colour image without threshold",
     lambda d: quire.write(d / "three.dcx", [PAGE, Image.new("RGB", (4, 4))]), "three.dcx",
     -3, None, None, False),
    ("write a gray image without threshold",
     lambda d: quire.write(d / "three.dcx", Image.new("L", (4, 4))), "three.dcx",
     -3, None, None, False),
    ("write a page too wide",
     lambda d: quire.write(d / "three.dcx", [Image.new("1", (65537, 1))]), "three.dcx",
     -3, None, None, False),
    ("write a buffer too short",
     lambda d: quire.write(d / "three.dcx", [ShortRows(3)]), "three.dcx",
     -3, None, None, False),
    ("count a buffer not DCX", lambda d: quire.count_buffer(bytes(5000)), None,
     -1, None, None, False),
    ("count a buffer shorter than a table",
     lambda d: quire.count_buffer((d / "three.dcx").read_bytes()[:4099]), None,
     -1, None, None, False),
]


@pytest.mark.parametrize("case, call, name, status, line, os_errno, is_os_error", CASES,
                         ids=[c[0] for c in CASES])
def test_failures_raise_with_status_file_and_log(tmp_path, case, call, name, status, line,
                                                 os_errno, is_os_error):
    make_files(tmp_path)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    with pytest.raises(quire.QuireError) as caught:
        call(tmp_path)
    error = caught.value
    assert error.status == status
    assert isinstance(error, OSError) == is_os_error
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
    if is_os_error:
        assert error.errno == os_errno
    # Nothing is touched by a failure.
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


def test_the_library_refusing_the_file_reports_its_reason(tmp_path):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full here")
    with pytest.raises(quire.QuireFileError) as caught:
        quire.write("/dev/full", [PAGE])
    assert caught.value.status == -2
    assert caught.value.log == ("BeginMultipageFile", "*dcx hdr prewrite?")
    assert caught.value.errno == errno.ENOSPC


def test_a_page_without_a_picture_is_named_by_its_layout(tmp_path):
    make_files(tmp_path)
    with pytest.raises(quire.QuireError, match="1 bits x 4 planes"):
        quire.read_page(tmp_path / "planes.dcx", 0)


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
    quire.write("limited.dcx", pages)
except quire.QuireFileError as error:
    print(error.status, error.errno, repr(error.log))
"""


# Every page reaches the file before its write returns, so a limit just past
# the table fails the first page itself, not the end.
@pytest.mark.parametrize("what, limit, status, line", [
    ("page", 20000, -4, "DCX write err"),
    ("table", 4150, -4, "DCX write err"),
], ids=["a-page-cut-short", "the-first-page-past-the-table"])
def test_writes_the_file_system_refuses_raise(tmp_path, what, limit, status, line):
    result = subprocess.run([sys.executable, "-c", LIMITED_WRITE, what, str(limit)],
                            cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    got_status, got_errno, log = result.stdout.strip().split(" ", 2)
    assert (int(got_status), got_errno) == (status, str(errno.EFBIG))
    assert line in ast.literal_eval(log)
    if what == "page":
        # The file keeps the page before the one refused.
        assert quire.count(tmp_path / "limited.dcx") == 1
        assert quire.read_page(tmp_path / "limited.dcx", 0).size == (64, 8)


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
