"""Every reading call on every kind of source (a path, bytes, a memoryview,
a BytesIO, a real open file), and write to every kind of target: the same
pages, the same errors, one in-memory file per call."""

import io
import os
import threading

import pytest
from PIL import Image

import quire
from quire import _source
from support import assert_same_pixels, random_page


def sample(rng):
    return [random_page(rng, w, h) for w, h in [(1728, 40), (33, 65), (1, 1)]]


def written(tmp_path, pages, name="sample.dcx"):
    path = tmp_path / name
    quire.write(path, pages)
    return path


# Each kind of source, made from the path of a DCX file. A source is used by
# one call; the file objects are closed by the test.
SOURCES = {
    "str": lambda path: str(path),
    "pathlib": lambda path: path,
    "bytes": lambda path: path.read_bytes(),
    "bytearray": lambda path: bytearray(path.read_bytes()),
    "memoryview": lambda path: memoryview(path.read_bytes()),
    "memoryview-slice": lambda path: memoryview(b"junk" + path.read_bytes())[4:],
    "BytesIO": lambda path: io.BytesIO(path.read_bytes()),
    "open-file": lambda path: open(path, "rb"),
    "open-file-moved-on": lambda path: moved_on(path),
    "BufferedReader-of-BytesIO": lambda path: io.BufferedReader(io.BytesIO(path.read_bytes())),
}


def moved_on(path):
    """A real file whose DCX file starts after 3 other bytes, where it stands."""
    folder = path.parent
    (folder / "prefixed").write_bytes(b"abc" + path.read_bytes())
    file = open(folder / "prefixed", "rb")
    file.read(3)
    return file


def closing(source):
    if hasattr(source, "close"):
        source.close()


@pytest.mark.parametrize("kind", SOURCES)
def test_every_call_reads_every_kind_of_source_alike(tmp_path, rng, kind):
    pages = sample(rng)
    path = written(tmp_path, pages)
    calls = {
        "count": lambda s: quire.count(s),
        "read_page": lambda s: quire.read_page(s, 1),
        "read_page strict": lambda s: quire.read_page(s, 2, strict=True),
        "read_pages": lambda s: list(quire.read_pages(s)),
        "read_pages strict": lambda s: list(quire.read_pages(s, strict=True)),
    }
    expected = {"count": 3, "read_page": pages[1], "read_page strict": pages[2],
                "read_pages": pages, "read_pages strict": pages}
    for name, call in calls.items():
        source = SOURCES[kind](path)
        try:
            got = call(source)
        finally:
            closing(source)
        want = expected[name]
        if isinstance(want, int):
            assert got == want, name
        elif isinstance(want, list):
            assert len(got) == len(want), name
            for page, back in zip(want, got):
                assert_same_pixels(page, back, name)
        else:
            assert_same_pixels(want, got, name)


# How a message names each kind of source.
SHOWN = {
    "bytes": lambda path: f"<bytes of {path.stat().st_size} bytes>",
    "BytesIO": lambda path: "<BytesIO>",
    "open-file": lambda path: repr(os.fsdecode(path)),
}


@pytest.mark.parametrize("kind", SHOWN)
def test_errors_from_memory_are_those_from_a_path(tmp_path, rng, kind):
    path = written(tmp_path, sample(rng))
    data = path.read_bytes()
    # The last page cut off within its codes: strict tells.
    cut = tmp_path / "cut.dcx"
    cut.write_bytes(data[:-40])
    for bad, call, what in [
        (path, lambda s: quire.read_page(s, 3), quire.QuireIndexError),
        (cut, lambda s: quire.read_page(s, 2, strict=True), quire.QuireFileError),
        (cut, lambda s: list(quire.read_pages(s, strict=True)), quire.QuireFileError),
    ]:
        with pytest.raises(what) as from_path:
            call(bad)
        source = SOURCES[kind](bad)
        try:
            with pytest.raises(what) as from_memory:
                call(source)
        finally:
            closing(source)
        # The same words, but for the name of the file.
        assert str(from_path.value).replace(repr(os.fsdecode(bad)), "NAME") == \
            str(from_memory.value).replace(SHOWN[kind](bad), "NAME")
        assert from_path.value.log == from_memory.value.log


def test_a_source_in_memory_is_one_anonymous_file_per_call(tmp_path, rng, monkeypatch):
    path = written(tmp_path, sample(rng))
    made = []
    real = _source.anonymous_file

    def counted(what):
        made.append(what)
        return real(what)

    monkeypatch.setattr(_source, "anonymous_file", counted)
    assert len(list(quire.read_pages(path.read_bytes()))) == 3
    assert made == ["read"]
    assert len(list(quire.read_pages(path))) == 3  # a path is read in place
    assert made == ["read"]
    if _source.fd_names_work():
        with open(path, "rb") as file:  # and so is a real file
            assert quire.count(file) == 3
        assert made == ["read"]


@pytest.mark.parametrize("call", [
    lambda s: quire.count(s),
    lambda s: quire.read_page(s, 0),
    lambda s: quire.read_pages(s),
], ids=["count", "read_page", "read_pages"])
@pytest.mark.parametrize("bad", [3, 2.5, None, ["a.dcx"], io.StringIO("text")],
                         ids=["int", "float", "None", "list", "text-file"])
def test_a_source_of_another_kind_is_a_type_error_naming_the_kinds(call, bad):
    with pytest.raises(TypeError, match=r"a path \(str or os.PathLike\), a bytes-like object "
                                        r"\(bytes, bytearray, memoryview\) or a readable binary "
                                        r"file object"):
        call(bad)


def test_a_file_object_is_read_to_its_end(tmp_path, rng):
    path = written(tmp_path, sample(rng))
    for source in (io.BytesIO(path.read_bytes()), open(path, "rb")):
        with source:
            assert quire.count(source) == 3
            assert source.read() == b""


# Each kind of target, and how to get back what was written into it.
TARGETS = {
    "path": (lambda d: d / "out.dcx", lambda t: t.read_bytes()),
    "str": (lambda d: str(d / "out.dcx"), lambda t: open(t, "rb").read()),
    "bytes-path": (lambda d: os.fsencode(d / "out.dcx"), lambda t: open(t, "rb").read()),
    "BytesIO": (lambda d: io.BytesIO(), lambda t: t.getvalue()),
    "open-file": (lambda d: open(d / "out.dcx", "w+b"),
                  lambda t: (t.flush(), open(t.name, "rb").read())[1]),
}


@pytest.mark.parametrize("kind", TARGETS)
def test_write_and_append_to_every_kind_of_target(tmp_path, rng, kind):
    pages = sample(rng)
    make, contents = TARGETS[kind]
    target = make(tmp_path)
    try:
        quire.write(target, pages[:2])
        first = contents(target)
        quire.write(target, pages[2:], append=True)
        second = contents(target)
    finally:
        closing(target)
    assert first == written(tmp_path, pages[:2], "two.dcx").read_bytes()
    assert quire.count(first) == 2
    assert second[4100:len(first)] == first[4100:]  # the old pages as they were
    back = list(quire.read_pages(second))
    for page, got in zip(pages, back):
        assert_same_pixels(page, got)


def test_a_file_object_gets_the_file_where_it_stands_and_only_when_complete(tmp_path, rng):
    pages = sample(rng)
    out = io.BytesIO()
    out.write(b"head")
    quire.write(out, pages)
    assert out.getvalue()[:4] == b"head"
    assert quire.count(out.getvalue()[4:]) == 3
    untouched = io.BytesIO(b"as it was")
    with pytest.raises(quire.QuireError):
        quire.write(untouched, [pages[0], Image.new("RGB", (4, 4))])
    assert untouched.getvalue() == b"as it was"


@pytest.mark.parametrize("bad", [3, None, io.StringIO()], ids=["int", "None", "text-file"])
def test_a_target_of_another_kind_is_a_type_error(tmp_path, bad):
    with pytest.raises(TypeError, match="a path .* or a writable binary file object"):
        quire.write(bad, [Image.new("1", (8, 8))])


def test_a_pipe_named_by_a_path_is_read_once(tmp_path, rng):
    pages = sample(rng)
    data = written(tmp_path, pages).read_bytes()
    read_end, write_end = os.pipe()
    feeder = threading.Thread(target=lambda: (os.write(write_end, data), os.close(write_end)))
    feeder.start()
    try:
        back = list(quire.read_pages(f"/dev/fd/{read_end}"))
    finally:
        feeder.join()
        os.close(read_end)
    assert [p.tobytes() for p in back] == [p.tobytes() for p in pages]
