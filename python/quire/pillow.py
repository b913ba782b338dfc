"""DCX saving for Pillow, through libquire.

Importing this module (which `import quire` does) registers a save handler
for the format "DCX"; Pillow's own DCX reader stays the reader:

    image.save("out.dcx", save_all=True, append_images=pages, dpi=(200, 200))

Options: dpi= (a number or an (x, y) pair; else each page's info["dpi"], else
quire.DEFAULT_DPI, 200), save_all= with append_images= (every frame of each
image becomes a page; frames are written one at a time as they come, so a
long sequence is never held whole), append=True (add the pages to an
existing DCX file), threshold= (0 to 255, or "dither" for Pillow's dithering)
to convert images that are not of mode "1"; without it such an image raises
quire.QuireError; max_pixels= (as for quire.write); wait= (as for
quire.write).

What Pillow does before the handler runs: for a path, Image.save opens the
file itself, with "w+b" (which empties an existing file at once, whatever the
handler then does), or with "r+b" when append=True (so a missing file is
FileNotFoundError), and removes the file after a failure only when the save
created it. So a failed save over an existing file leaves it empty; use
quire.write, which keeps the old file on any failure, to replace files that
matter. The handler writes the pages into the file object Pillow hands it,
once they are all made (a failure leaves it as Pillow left it); with
append=True it appends under the library's lock into the file Pillow names,
in place, never through a copy written back, so appenders at once (other
programs, the quire program) each add their pages.
"""

import os
from collections.abc import Sequence

from PIL import Image, ImageSequence

import quire
from quire import _target

FORMAT = "DCX"


def _frames(image):
    """Every frame of image in turn (the image itself, seeked to it), its
    current frame restored after."""
    if getattr(image, "n_frames", 1) == 1:
        yield image
        return
    current = image.tell()
    try:
        yield from ImageSequence.Iterator(image)
    finally:
        image.seek(current)


def _named_file(fp, filename):
    """The path Pillow names when it is the file fp is open on; else None."""
    if not filename:
        return None
    try:
        return filename if os.path.samestat(os.stat(filename), os.fstat(fp.fileno())) else None
    except (AttributeError, OSError, ValueError):
        return None


def _write(sources, fp, filename, options, every_frame=True):
    append = bool(options.get("append", False))
    checked = dict(dpi=options.get("dpi"), threshold=options.get("threshold"),
                   max_pixels=options.get("max_pixels"))
    named = _named_file(fp, filename) if append else None
    target = named if named is not None else fp
    shown_as = named if named is not None else (filename or fp)

    def pages():
        frames = (frame for each in sources for frame in _frames(each)) if every_frame \
            else iter(sources)
        return quire._checked_pages(frames,
                                    shown_as=shown_as, **checked)

    if append and isinstance(sources, Sequence):
        # Frames are looked at (mode, size, resolution; no pixels) before the
        # file is touched: an append works in place.
        for _ in pages():
            pass
    stream = pages()
    first = next(stream, None)
    if first is None:
        raise quire.QuireError("no images to write; a page needs one", status=-3)
    _target.write_pages(target, _chain(first, stream), append=append, force=True,
                        wait=quire._wait_of(options.get("wait", 5.0)),
                        shown=quire._shown_target(shown_as))


def _chain(first, rest):
    yield first
    yield from rest


def _save(image, fp, filename):
    _write([image], fp, filename, image.encoderinfo, every_frame=False)


def _save_all(image, fp, filename):
    more = image.encoderinfo.get("append_images", [])
    sources = [image, *more] if isinstance(more, Sequence) else _chain(image, more)
    _write(sources, fp, filename, image.encoderinfo)


Image.register_save(FORMAT, _save)
Image.register_save_all(FORMAT, _save_all)
