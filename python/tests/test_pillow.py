"""DCX files saved through Pillow's save(): read back by Pillow's own DCX
reader and by GraphicsMagick, pixel for pixel."""

import fcntl
import io
import os
import shutil
import subprocess
import weakref

import pytest
from PIL import DcxImagePlugin, Image, ImageSequence

import quire
from support import assert_same_pixels, dcx_offsets, random_page, run_python


def pillow_pages(path):
    with Image.open(path) as dcx:
        assert isinstance(dcx, DcxImagePlugin.DcxImageFile)
        return [(frame.convert("1"), frame.info["dpi"]) for frame in ImageSequence.Iterator(dcx)]


def sample(rng):
    return [random_page(rng, w, h) for w, h in [(1728, 30), (33, 65), (1, 1), (640, 8)]]


def test_save_all_is_read_exactly_by_pillows_reader(tmp_path, rng):
    pages = sample(rng)
    path = tmp_path / "saved.dcx"
    pages[0].save(path, save_all=True, append_images=pages[1:], dpi=(204, 196))
    read = pillow_pages(path)
    assert len(read) == len(pages)
    for index, (page, (frame, dpi)) in enumerate(zip(pages, read)):
        assert_same_pixels(page, frame, f"page {index}")
        assert dpi == (204, 196)


def test_save_all_is_read_exactly_by_graphicsmagick(tmp_path, rng):
    if shutil.which("gm") is None:
        pytest.fail("GraphicsMagick is missing: apt-get install -y graphicsmagick")
    pages = sample(rng)
    path = tmp_path / "for-gm.dcx"
    pages[0].save(path, save_all=True, append_images=pages[1:], dpi=200)
    for index, page in enumerate(pages):
        pbm = subprocess.run(["gm", "convert", f"{path}[{index}]", "pbm:-"], check=True,
                             capture_output=True).stdout
        assert_same_pixels(page, Image.open(io.BytesIO(pbm)), f"page {index} read by gm")
    resolutions = subprocess.run(["gm", "identify", "-format", "%x %y\n", str(path)], check=True,
                                 capture_output=True, text=True).stdout.split("\n")
    assert [line for line in resolutions if line] == ["200 200"] * len(pages)


def test_save_writes_one_page_and_save_all_every_frame(tmp_path, rng):
    pages = sample(rng)
    many = tmp_path / "many.dcx"
    pages[0].save(many, save_all=True, append_images=pages[1:])
    with Image.open(many) as source:
        source.seek(2)
        one = tmp_path / "one.dcx"
        source.save(one)
        assert source.tell() == 2
        copy = tmp_path / "copy.dcx"
        source.save(copy, save_all=True, append_images=[pages[3]])
        assert source.tell() == 2
    assert quire.count(one) == 1
    assert_same_pixels(pages[2], quire.read_page(one, 0))
    assert [p.tobytes() for p in quire.read_pages(copy)] == \
        [p.tobytes() for p in pages + [pages[3]]]


def test_append_adds_pages_and_keeps_the_old_ones(tmp_path, rng):
    pages = sample(rng)
    path = tmp_path / "grow.dcx"
    pages[0].save(path, save_all=True, append_images=pages[1:2])
    before = path.read_bytes()
    pages[2].save(path, save_all=True, append_images=pages[3:], append=True, dpi=100)
    after = path.read_bytes()
    assert after[4100:len(before)] == before[4100:]
    assert dcx_offsets(after)[:2] == dcx_offsets(before)
    read = pillow_pages(path)
    for page, (frame, _) in zip(pages, read):
        assert_same_pixels(page, frame)
    assert [dpi for _, dpi in read] == [(200, 200)] * 2 + [(100, 100)] * 2


def test_save_into_a_file_object(rng):
    pages = sample(rng)
    out = io.BytesIO()
    pages[0].save(out, "DCX", save_all=True, append_images=pages[1:])
    assert quire.count_buffer(out.getvalue()) == len(pages)
    out.seek(0)
    with Image.open(out) as dcx:
        assert dcx.n_frames == len(pages)


def test_other_modes_convert_only_with_threshold(tmp_path):
    gray = Image.linear_gradient("L").resize((40, 10))
    path = tmp_path / "gray.dcx"
    with pytest.raises(quire.QuireError) as caught:
        gray.save(path)
    assert caught.value.status == -3
    assert "threshold=" in str(caught.value)
    assert not path.exists()

    gray.convert("RGB").save(path, threshold=128)
    expected = gray.point(lambda v: 255 if v >= 128 else 0).convert("1")
    assert_same_pixels(expected, pillow_pages(path)[0][0])
    gray.save(path, threshold="dither")
    assert_same_pixels(gray.convert("1"), pillow_pages(path)[0][0])


def test_importing_quire_registers_saving_and_keeps_pillows_reader(tmp_path):
    code = ("from PIL import Image\nImage.init()\nbefore = 'DCX' in Image.SAVE\n"
            "import quire\nimport quire.pillow\n"
            "print(before, 'DCX' in Image.SAVE, 'DCX' in Image.SAVE_ALL,\n"
            "      Image.OPEN['DCX'][0].__module__)")
    result = run_python(code, {}, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["False", "True", "True", "PIL.DcxImagePlugin"]


def test_save_all_writes_each_frame_as_it_comes(tmp_path, rng):
    alive = [0]
    most = []

    def gone():
        alive[0] -= 1

    def frames(count):
        for _ in range(count):
            frame = random_page(rng, 1728, 100)
            alive[0] += 1
            weakref.finalize(frame, gone)
            most.append(alive[0])
            yield frame

    first = random_page(rng, 8, 8)
    path = tmp_path / "streamed.dcx"
    first.save(path, save_all=True, append_images=frames(40))
    assert quire.count(path) == 41
    assert max(most) <= 3, f"{max(most)} frames held at once"
    # Appended in place the same way.
    first.save(path, save_all=True, append_images=frames(10), append=True)
    assert quire.count(path) == 52
    assert max(most) <= 3


def test_append_goes_into_the_file_in_place_under_the_writers_lock(tmp_path, rng):
    pages = sample(rng)
    path = tmp_path / "grow.dcx"
    pages[0].save(path)
    inode = path.stat().st_ino
    pages[1].save(path, append=True)
    assert path.stat().st_ino == inode
    before = path.read_bytes()
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)  # another writer holds it
        with pytest.raises(quire.QuireFileError, match="in use by another writer"):
            pages[2].save(path, append=True, wait=0.2)
    finally:
        os.close(fd)
    assert path.read_bytes() == before
    assert [p.tobytes() for p in quire.read_pages(path)] == [p.tobytes() for p in pages[:2]]


def test_pillow_empties_an_existing_file_before_the_handler_runs(tmp_path, rng):
    # What python/README.md says of Image.save, and why quire.write is the way
    # to replace a file that matters.
    path = tmp_path / "kept.dcx"
    quire.write(path, sample(rng))
    gray = Image.new("L", (8, 8))
    with pytest.raises(quire.QuireError, match="threshold="):
        gray.save(path)  # refused by the handler, after Pillow opened the file "w+b"
    assert path.read_bytes() == b""
    quire.write(path, sample(rng))
    before = path.read_bytes()
    with pytest.raises(quire.QuireError, match="threshold="):
        quire.write(path, [gray])
    assert path.read_bytes() == before


def test_frames_may_come_from_quire_itself_but_not_from_another_write(tmp_path, rng):
    pages = sample(rng)
    source = tmp_path / "source.dcx"
    quire.write(source, pages)
    copy = tmp_path / "copy.dcx"
    first = random_page(rng, 8, 8)
    first.save(copy, save_all=True, append_images=quire.read_pages(source))
    assert [p.tobytes() for p in quire.read_pages(copy)] == \
        [p.tobytes() for p in [first, *pages]]

    def writing_while_handing_over():
        quire.write(tmp_path / "other.dcx", [first])
        yield first

    # Appending in place, the write has begun when the second image is asked
    # for: the write within it is refused, the append ends after the first.
    with pytest.raises(quire.QuireError, match="a write within the images of a write"):
        first.save(copy, save_all=True, append_images=writing_while_handing_over(),
                   append=True)
    assert quire.count(copy) == 2 + len(pages)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["copy.dcx", "source.dcx"]
