"""DCX saving for Pillow, through libquire.

Importing this module (which `import quire` does when Pillow is installed)
registers a save handler for the format "DCX"; Pillow's own DCX reader stays
the reader:

    image.save("out.dcx", save_all=True, append_images=pages, dpi=(200, 200))

Options: dpi= (a number or an (x, y) pair; else each page's info["dpi"], else
quire.DEFAULT_DPI, 200), save_all= with append_images= (every frame of each
image becomes a page), append=True (add the pages to an existing DCX file), threshold= (0 to
255, or "dither" for Pillow's dithering) to convert images that are not of
mode "1"; without it such an image raises quire.QuireError; max_pixels= (as
for quire.write).
"""

import os
import tempfile

from PIL import Image, ImageSequence

import quire

FORMAT = "DCX"


def _frames(image):
    """Copies of every frame of image, its current frame restored after."""
    if getattr(image, "n_frames", 1) == 1:
        return [image]
    current = image.tell()
    try:
        return [frame.copy() for frame in ImageSequence.Iterator(image)]
    finally:
        image.seek(current)


def _write_to(fp, filename, images, options):
    # The library writes to a path; fp may be any binary file object, so the
    # pages are made in a file of their own and copied to fp.
    append = bool(options.get("append", False))
    shown_as = filename if filename else "<file object>"
    with tempfile.TemporaryDirectory(prefix="quire-") as work:
        path = os.path.join(work, "pages.dcx")
        start, old = (fp.tell(), fp.read()) if append else (None, b"")
        if append:
            with open(path, "wb") as out:
                out.write(old)
        quire._write(path, images, dpi=options.get("dpi"), append=append,
                     threshold=options.get("threshold"), max_pixels=options.get("max_pixels"),
                     shown_as=shown_as)
        with open(path, "rb") as written:
            data = written.read()
    if append:
        # The old pages stay where they are; as the library does, the new ones
        # go after them before the table that lists them is replaced.
        fp.seek(start + len(old))
        fp.write(data[len(old):])
        fp.flush()
        fp.seek(start)
        fp.write(data[:quire.DCX_HEADER_SIZE])
    else:
        fp.write(data)
    fp.flush()


def _save(image, fp, filename):
    _write_to(fp, filename, [image], image.encoderinfo)


def _save_all(image, fp, filename):
    pages = []
    for each in [image, *image.encoderinfo.get("append_images", [])]:
        pages.extend(_frames(each))
    _write_to(fp, filename, pages, image.encoderinfo)


Image.register_save(FORMAT, _save)
Image.register_save_all(FORMAT, _save_all)
