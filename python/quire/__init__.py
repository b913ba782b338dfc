"""Bilevel images as pages of DCX files, through libquire.

    quire.write(path, images, *, dpi=None, append=False, threshold=None, max_pixels=None)
    quire.read_page(path, index, *, strict=False)
                                 -> PIL.Image.Image ("1", "L", "P" or "RGB")
    quire.read_pages(path, *, strict=False) -> every page, in order
    quire.count(path)            -> number of pages
    quire.count_buffer(data)     -> number of pages listed by a DCX table in memory
    quire.version()              -> the library's version, 113 for 1.13
    quire.__version__            -> the package's, the library's release: "1.13.0.1"

Failures raise QuireError; those about a file raise QuireFileError, which is
also an OSError. The library's log goes to the logger "quire" at debug level.
Calls are serialised with a lock, so the package may be used from several
threads. Importing the package also registers DCX saving with Pillow when
Pillow is installed (see quire.pillow).
"""

from __future__ import annotations

import importlib.util
import operator
import os
from typing import TYPE_CHECKING, Iterable, Iterator, Optional, Protocol, SupportsIndex, Tuple, \
    Union

from . import _codes, _dib
from ._errors import QuireError, QuireFileError
from ._library import errno_after, library, session
# QUIRE_VERSION_STRING of quire.h, written into the package when it is built.
from ._version import __version__

__all__ = ["DEFAULT_DPI", "QuireError", "QuireFileError", "count", "count_buffer", "read_page",
           "read_pages", "version", "write"]

if TYPE_CHECKING:
    from PIL import Image

# A file name, as open() takes it.
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Bitmap(Protocol):
    """An image that is not Pillow's: an object with the buffer protocol
    holding the rows (see write), with these attributes and, optionally, a
    dpi."""

    width: int
    height: int


Images = Union["Image.Image", Bitmap, Iterable[Union["Image.Image", Bitmap]]]
Resolution = Union[float, Tuple[float, float]]

DCX_HEADER_SIZE = 4100
# The resolution of a page whose image has none, the same as the quire
# program's: DCX is the fax container, and fax pages are about 200 dpi
# (204 x 196 fine, a 1728-pixel line 8.5 inches wide).
DEFAULT_DPI = _dib.DEFAULT_DPI
_INT_MAX = 2**31 - 1


def _path_bytes(path):
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError(f"embedded null byte in path {_shown(path)}")
    return encoded


def _shown(path):
    return repr(os.fsdecode(path))


def _reason(log, errno):
    parts = [os.strerror(errno)] if errno else []
    if log:
        parts.append("library log: " + " | ".join(log))
    return "; ".join(parts) if parts else "the library logged nothing"


def version() -> int:
    """The library's version number: 113 for 1.13."""
    return library().QUIRE_Version()


def count(path: PathArg) -> int:
    """The number of pages of the DCX file at path."""
    encoded = _path_bytes(path)
    # The counter touches no shared state and logs nothing: no lock needed.
    pages, errno = errno_after(library().QUIRE_CountPagesInFile, encoded)
    if pages < 0:
        cause = os.strerror(errno) if errno else "not a DCX file"
        raise QuireFileError(f"cannot count the pages of {_shown(path)} (status {pages}): {cause}",
                             status=pages, filename=path, errno=errno)
    return pages


def count_buffer(data: Union[bytes, bytearray, memoryview]) -> int:
    """The number of pages listed by the DCX table at the start of data, a
    bytes-like object holding at least its 4100 bytes."""
    view = memoryview(data)
    size = view.nbytes
    table = view.tobytes()[:DCX_HEADER_SIZE] if not view.c_contiguous \
        else view.cast("B")[:DCX_HEADER_SIZE].tobytes()
    pages = library().QUIRE_CountPagesInBuffer(table, len(table))
    if pages < 0:
        cause = (f"{size} bytes, fewer than a table's {DCX_HEADER_SIZE}" if size < DCX_HEADER_SIZE
                 else "not a DCX table")
        raise QuireError(f"cannot count the pages in the buffer (status {pages}): {cause}",
                         status=pages)
    return pages


def _damaged(path, index, image, log, what):
    error = QuireFileError(f"page {index} of {_shown(path)} is damaged: {what}; its rows decoded "
                           f"as far as they could are in .image", filename=path, log=log)
    error.image = image
    return error


def _offset_of(path, index):
    with open(path, "rb") as file:
        table = file.read(DCX_HEADER_SIZE)
    return int.from_bytes(table[4 + 4 * index:8 + 4 * index], "little")


def _page_layout(path, index):
    """(bits per plane, planes, palette or None) of a page, from its header,
    and for a page of 8 bits in one plane the 256-colour palette that other
    writers put after its codes, when it is not the grey ramp."""
    offset = _offset_of(path, index)
    with open(path, "rb") as file:
        file.seek(offset)
        header = file.read(128)
    if len(header) < 128:
        return 0, 0, None
    if (header[3], header[65]) != (8, 1):
        return header[3], header[65], None
    _, codes_end = _codes.page_codes(path, offset)
    with open(path, "rb") as file:
        file.seek(codes_end)
        palette = file.read(769)
    if palette[:1] != b"\x0c" or len(palette) != 769 or \
            palette[1:] == bytes(i for i in range(256) for _ in range(3)):
        return 8, 1, None
    return 8, 1, palette[1:]


def read_page(path: PathArg, index: SupportsIndex, *, strict: bool = False) -> Image.Image:
    """Page index (the first is 0) of the DCX file at path, as a Pillow image:
    of mode "1" for a bilevel page, "L" for a grey page, "P" for a page with
    a palette of its own, "RGB" for a colour page. Its info["dpi"] is the
    page's resolution, absent where the page's is 0 (unknown).

    A page the library could read only in part raises QuireFileError with the
    image, as far as it decoded, in .image: always when a row could not be
    decoded (a read error), and with strict=True also when the page is cut
    off, its codes ending before its last row, which the library fills with
    white without a log line. strict=True is the test `quire check` makes; it
    reads the page's codes a second time."""
    encoded = _path_bytes(path)
    index = operator.index(index)
    with session() as (lib, log):
        # Beyond a C int, an index names no page either.
        lib.QUIRE_SelectPageToRead(max(-1, min(index, _INT_MAX)))
        handle, errno = errno_after(lib.QUIRE_DibFromFile, encoded)
        if not handle:
            raise QuireFileError(f"cannot read page {index} of {_shown(path)}: "
                                 f"{_reason(log, errno)}", filename=path, log=log, errno=errno)
        problem = None
        try:
            image = _dib.image_of_block(lib, handle, _page_layout(encoded, index))
        except ValueError as error:
            problem = str(error)
        finally:
            released = not lib.GlobalFree(handle)
        if not released:
            raise QuireError(f"the block of page {index} of {_shown(path)} could not be released")
        if problem is not None:
            raise QuireFileError(f"cannot read page {index} of {_shown(path)}: {problem}",
                                 filename=path, log=log)
        damage = [line for line in log if line.startswith("DibFromPCX: decode err")]
    if damage:
        raise _damaged(path, index, image, log, _reason(log, 0))
    if strict:
        try:
            complete, codes_end = _codes.page_codes(path, _offset_of(path, index))
        except ValueError as error:
            raise QuireFileError(f"cannot check page {index} of {_shown(path)}: {error}",
                                 filename=path) from None
        if not complete:
            raise _damaged(path, index, image, log,
                           f"cut off: its codes end at byte {codes_end}, before its last row "
                           f"(the reader fills the rest with white)")
    return image


def read_pages(path: PathArg, *, strict: bool = False) -> Iterator[Image.Image]:
    """Every page of the DCX file at path, in order, as read_page gives them."""
    for index in range(count(path)):
        yield read_page(path, index, strict=strict)


def write(path: PathArg, images: Images, *, dpi: Optional[Resolution] = None,
          append: bool = False, threshold: Union[int, str, None] = None,
          max_pixels: Optional[int] = None) -> None:
    """Writes images as the pages of the DCX file at path, after its pages
    when append is true (a missing file is created then).

    An image is a Pillow image of mode "1", or of another mode when threshold
    says how to make it bilevel: a number from 0 to 255 (pixels at least that
    light become white) or "dither" (Pillow's Floyd-Steinberg dithering). It
    may also be an object with the buffer protocol and attributes width,
    height and, optionally, dpi, holding the rows top first, each
    (width + 7) // 8 bytes or padded to a multiple of 4, leftmost pixel in the
    highest bit, a set bit white (as Pillow's mode "1").

    dpi (a number or an (x, y) pair, 1 to 65535 each, as the quire program
    takes it) is every page's resolution; without it a page keeps its image's
    (info["dpi"], or the dpi attribute), else (also where the image's is 0,
    unknown) DEFAULT_DPI, 200 (as the quire program).

    At least one image is needed: an empty list raises QuireError.

    An image of more than max_pixels pixels (default 1,000,000,000, as the
    quire program's --max-pixels; at most 2**32) is refused before its page is
    made.

    Every image is checked before the file is touched. A page the library
    refuses raises QuireFileError; the file then keeps the pages before it.
    """
    _write(path, images, dpi=dpi, append=append, threshold=threshold, max_pixels=max_pixels)


def _write(path, images, *, dpi, append, threshold, max_pixels=None, shown_as=None):
    shown_as = path if shown_as is None else shown_as
    encoded = _path_bytes(path)
    if dpi is not None:
        dpi = _dib.resolution(dpi, "dpi")
    if threshold is not None:
        _dib.threshold_table(threshold)
    max_pixels = _dib.max_pixels_of(max_pixels)
    if hasattr(images, "mode") or hasattr(images, "width"):
        images = [images]
    pages = []
    for index, image in enumerate(images):
        try:
            pages.append(_dib.page_of(index, image, dpi, threshold, max_pixels))
        except QuireError as error:
            error.filename = shown_as
            error.message = f"{_shown(shown_as)}: {error.message}"
            raise
    if not pages:
        raise QuireError(f"{_shown(shown_as)}: no images to write; a page needs one", status=-3,
                         filename=shown_as)
    with session() as (lib, log):
        lib.QUIRE_SetAppendFlag(1 if append else 0)
        status, errno = errno_after(lib.QUIRE_BeginMultipageFile, encoded)
        if status != 0:
            raise QuireFileError(f"cannot {'append to' if append else 'create'} {_shown(shown_as)} "
                                 f"(status {status}): {_reason(log, errno)}",
                                 status=status, filename=shown_as, log=log, errno=errno)
        failure = None
        try:
            for index, page in enumerate(pages):
                start = len(log)
                status, errno = errno_after(lib.QUIRE_BmiWritePage, page.dib())
                if status != 0:
                    failure = QuireFileError(
                        f"cannot write image {index} as a page of {_shown(shown_as)} "
                        f"(status {status}); the file keeps the pages before it: "
                        f"{_reason(log[start:], errno)}",
                        status=status, filename=shown_as, log=log[start:], errno=errno)
                    break
        finally:
            start = len(log)
            status, errno = errno_after(lib.QUIRE_EndMultipageFile)
        if failure is not None:
            raise failure
        if status != 0:
            raise QuireFileError(f"cannot complete {_shown(shown_as)} (status {status}): "
                                 f"{_reason(log[start:], errno)}",
                                 status=status, filename=shown_as, log=log[start:], errno=errno)


if importlib.util.find_spec("PIL") is not None:
    from . import pillow  # noqa: E402,F401  registers DCX saving
