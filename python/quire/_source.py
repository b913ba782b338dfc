"""The file a read works on, opened once.

libquire reads a file by name and opens it again for every page. So that
every page of one call comes from one version of the file, the file is opened
once here and the library is handed a name that reaches that same open file:
/proc/self/fd/N on Linux. A file renamed over the path meanwhile is not seen;
one cut short meanwhile is told by its size (see Source.problem). Where
/proc/self/fd does not exist the library is handed the path itself, and
reopens it by name for each page.

Pages in memory (bytes-like objects, and file objects with no file of their
own) are put into one anonymous in-memory file per call (memfd_create), or a
temporary file where that does not exist, which the library then reads by
name like any other.
"""

from __future__ import annotations

import io
import os
import shutil
import stat
import tempfile
from typing import IO, Optional

from ._errors import QuireError, file_error

DCX_HEADER_SIZE = 4100
PROC_FD = "/proc/self/fd"
ACCEPTED = ("a path (str or os.PathLike), a bytes-like object (bytes, bytearray, memoryview) "
            "or a readable binary file object")


def fd_names_work() -> bool:
    """True when an open descriptor N is reached by the name /proc/self/fd/N."""
    return os.path.isdir(PROC_FD)


def fd_name(fd: int) -> bytes:
    return os.fsencode(f"{PROC_FD}/{fd}")


def shown(path) -> str:
    return repr(os.fsdecode(path))


def anonymous_file(what: str) -> tuple[IO[bytes], bytes, Optional[str]]:
    """(file, name, path to remove) of a new empty file for the library to
    open by name: in memory where memfd_create exists, else a temporary file
    (whose path is the third element, to be removed with the file)."""
    if hasattr(os, "memfd_create") and fd_names_work():
        fd = os.memfd_create(f"quire-{what}", os.MFD_CLOEXEC)
        return open(fd, "w+b"), fd_name(fd), None
    handle, path = tempfile.mkstemp(prefix="quire-", suffix=".dcx")
    return open(handle, "w+b"), os.fsencode(path), path


class Source:
    """One open DCX file for one call: the library opens `name`; `shown`
    names it in messages and `filename` in errors (None for pages in
    memory). `size` and `table` are what the file held when it was opened."""

    def __init__(self, file: IO[bytes], name: bytes, shown_as: str, filename,
                 remove: Optional[str] = None) -> None:
        self.file = file
        self.fd = file.fileno()
        self.name = name
        self.shown = shown_as
        self.filename = filename
        self._remove = remove
        self.size = os.fstat(self.fd).st_size
        self.table = self.pread(0, DCX_HEADER_SIZE)

    def pread(self, offset: int, count: int) -> bytes:
        """Up to count bytes at offset; fewer where the file ends."""
        parts = []
        while count > 0:
            part = os.pread(self.fd, min(count, 1 << 30), offset)
            if not part:
                break
            parts.append(part)
            offset += len(part)
            count -= len(part)
        return b"".join(parts)

    def offset_of(self, index: int) -> int:
        return int.from_bytes(self.table[4 + 4 * index:8 + 4 * index], "little")

    def problem(self, pages: int) -> Optional[str]:
        """Why pages read so far may not be the file's as it was opened: it is
        shorter now, or its table lists them elsewhere. None when neither."""
        now = os.fstat(self.fd).st_size
        if now < self.size:
            return (f"cut off: the file was cut short while it was read ({self.size} bytes, "
                    f"now {now})")
        listed = 4 + 4 * pages
        if self.pread(0, listed) != self.table[:listed]:
            return "its page table was rewritten while it was read"
        return None

    def close(self) -> None:
        self.file.close()
        if self._remove is not None:
            os.remove(self._remove)
            self._remove = None

    def __enter__(self) -> Source:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def _is_path(source) -> bool:
    return isinstance(source, (str, os.PathLike))


def _is_bytes_like(source) -> bool:
    if isinstance(source, (str, os.PathLike)):
        return False
    try:
        memoryview(source)
    except TypeError:
        return False
    return True


def _from_path(path, status) -> Source:
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError(f"embedded null byte in path {shown(path)}")
    try:
        file = open(encoded, "rb")
    except OSError as error:
        raise file_error(f"cannot read {shown(path)}: {error.strerror}", status=status,
                         filename=path, errno=error.errno or 0) from None
    try:
        if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
            # A pipe or a device is read once, into memory: opened again by
            # name it would not give the same bytes.
            with file:
                source = _in_memory(lambda copy: shutil.copyfileobj(file, copy, 1 << 20),
                                    shown(path))
            source.filename = path
            return source
        name = fd_name(file.fileno()) if fd_names_work() else encoded
        return Source(file, name, shown(path), path)
    except BaseException:
        file.close()
        raise


def _in_memory(write_into, shown_as) -> Source:
    file, name, remove = anonymous_file("read")
    try:
        write_into(file)
        file.flush()
        return Source(file, name, shown_as, None, remove)
    except BaseException:
        file.close()
        if remove is not None:
            os.remove(remove)
        raise


def _from_bytes(data) -> Source:
    view = memoryview(data)
    view = view.cast("B") if view.c_contiguous else memoryview(view.tobytes())
    return _in_memory(lambda file: file.write(view),
                      f"<{type(data).__name__} of {view.nbytes} bytes>")


def _own_descriptor(stream) -> Optional[int]:
    """The descriptor of a file object open on a regular file and standing at
    its start, which the library can then read in place; else None."""
    try:
        fd = stream.fileno()
        if not stat.S_ISREG(os.fstat(fd).st_mode) or stream.tell() != 0:
            return None
    except (AttributeError, OSError, ValueError):
        return None
    return fd


def _from_stream(stream) -> Source:
    if isinstance(stream, io.TextIOBase) or (hasattr(stream, "readable") and not stream.readable()):
        raise TypeError(f"the source must be {ACCEPTED}; this {type(stream).__name__} is not "
                        f"open for reading bytes")
    shown_as = f"<{type(stream).__name__}>"
    name = getattr(stream, "name", None)
    if isinstance(name, (str, bytes)):
        shown_as = shown(name)
    fd = _own_descriptor(stream) if fd_names_work() else None
    if fd is None:
        # Whatever it holds from where it stands, copied once.
        return _in_memory(lambda file: shutil.copyfileobj(stream, file, 1 << 20), shown_as)
    if hasattr(stream, "flush"):
        stream.flush()  # bytes written through it, not yet in the file
    own = open(os.dup(fd), "rb")
    try:
        source = Source(own, fd_name(own.fileno()), shown_as,
                        name if isinstance(name, (str, bytes)) else None)
    except BaseException:
        own.close()
        raise
    stream.seek(0, os.SEEK_END)  # read to its end, as a copy would leave it
    return source


def open_source(source, *, status: Optional[int] = None) -> Source:
    """The Source of what a read call was given; raises TypeError for an
    object of another kind, and QuireFileError (with status) for a file that
    cannot be opened."""
    if _is_path(source):
        return _from_path(source, status)
    if _is_bytes_like(source):
        return _from_bytes(source)
    if hasattr(source, "read"):
        return _from_stream(source)
    raise TypeError(f"the source must be {ACCEPTED}, not {type(source).__name__}")


def not_dcx(source: Source, what: str, status: Optional[int] = None) -> QuireError:
    size = source.size
    cause = (f"{size} bytes, fewer than a DCX table's {DCX_HEADER_SIZE}" if size < DCX_HEADER_SIZE
             else "not a DCX file (its first four bytes are not the DCX id)")
    return file_error(f"cannot {what} {source.shown}: {cause}", status=status,
                      filename=source.filename)
