"""Where quire.write puts its pages, so that a file appears whole or not at
all, as the quire program writes files.

A path: a new file is built under a temporary name beside it and renamed over
it only once every page and the end succeeded, while the old file is held
against other writers; any failure removes the temporary file and leaves the
old one as it was. An append works in place through the library's append
mode, which never rewrites a page on disk and holds the file's lock (another
writer holding it is waited for). A target that is not a regular file (a
device) is written by the library in place.

A file object: the pages are built in an anonymous file and copied into it
once complete. An append to a file object on a regular file, standing at its
start, goes into that file in place under the lock; to other file objects
(BytesIO) by copying what they hold into the anonymous file and writing back
the new pages and the new table.
"""

from __future__ import annotations

import errno as errno_codes
import io
import os
import shutil
import stat
import tempfile
import time
from typing import Iterable, Iterator, Optional, Tuple

from . import _source
from ._errors import QuireError, QuireFileError, file_error
from ._library import errno_after, library, session, writing

IN_USE = "DCX file in use by another writer"
MAX_PAGES = 1023
_RETRY_SECONDS = 0.02

try:
    import fcntl
except ImportError:  # no advisory locks here: nothing to hold against
    fcntl = None  # type: ignore[assignment]


def reason(log, errno):
    parts = [os.strerror(errno)] if errno else []
    if log:
        parts.append("library log: " + " | ".join(log))
    return "; ".join(parts) if parts else "the library logged nothing"


def _begin(lib, log, name, append, shown, filename, deadline):
    """Begins the multipage file; False when another writer holds it and
    there is time left to wait for it. Raises for other failures."""
    lib.QUIRE_SetAppendFlag(1 if append else 0)
    status, errno = errno_after(lib.QUIRE_BeginMultipageFile, name)
    if status == 0:
        return True
    # A missing file another appender created meanwhile is appended to.
    racing = IN_USE in log or (append and errno == errno_codes.EEXIST)
    if racing and time.monotonic() < deadline:
        return False
    waited = "; waited for it, in vain" if IN_USE in log else ""
    raise file_error(f"cannot {'append to' if append else 'create'} {shown} (status {status})"
                     f"{waited}: {reason(log, errno)}",
                     status=status, filename=filename, log=log, errno=errno)


def library_write(name: bytes, pages: Iterator, *, append: bool, shown: str, filename,
                  wait: float) -> int:
    """Writes pages into the file the library opens by name, begun with the
    append flag as given; returns the number of pages written. A page that
    fails ends the file with the pages before it, and raises."""
    deadline = time.monotonic() + wait
    while True:
        with session() as (lib, log), writing(shown):
            if _begin(lib, log, name, append, shown, filename, deadline):
                return _pages_into_begun_file(lib, log, pages, shown, filename)
        time.sleep(_RETRY_SECONDS)  # the lock released meanwhile


def _pages_into_begun_file(lib, log, pages, shown, filename):
    written, failure = 0, None  # type: Tuple[int, Optional[QuireError]]
    try:
        for page in pages:
            start = len(log)
            status, errno = errno_after(lib.QUIRE_BmiWritePage, page.dib())
            if status != 0:
                failure = file_error(
                    f"cannot write image {written} as a page of {shown} (status {status}): "
                    f"{reason(log[start:], errno)}",
                    status=status, filename=filename, log=log[start:], errno=errno)
                break
            written += 1
    except QuireError as error:  # an image checked as it came
        failure = error
    finally:
        start = len(log)
        status, errno = errno_after(lib.QUIRE_EndMultipageFile)
    if failure is not None:
        failure.written = written  # type: ignore[attr-defined]
        raise failure
    if status != 0:
        raise file_error(f"cannot complete {shown} (status {status}): "
                         f"{reason(log[start:], errno)}", status=status,
                         filename=filename, log=log[start:], errno=errno)
    return written


def _new_file_mode() -> int:
    """The mode open(2) gives a new file: 0666 less the umask, read without
    changing it (another thread may be creating files)."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return 0o666 & ~int(line.split()[1], 8)
    except OSError:
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return 0o666 & ~mask


def _held_against_writers(path, wait, shown, filename):
    """The descriptor of the regular file at path, holding the writers' lock,
    to close after the rename; None when there is none to hold."""
    if fcntl is None:
        return None
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None  # nothing there that a writer could hold
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        return None
    deadline = time.monotonic() + wait
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            if time.monotonic() >= deadline:
                os.close(fd)
                raise QuireFileError(f"{shown} is in use by another writer (waited {wait} s); it "
                                     f"was left as it was", status=-2, filename=filename) from None
            time.sleep(_RETRY_SECONDS)
        except OSError:
            return fd  # a file system without locks: no writer can hold it either


def _refuse_other_files(final, st, force, shown, filename):
    """An existing regular file that holds bytes and is no DCX file is not
    replaced unless force is true: an empty file holds nothing to lose."""
    if force or st is None or not stat.S_ISREG(st.st_mode) or st.st_size == 0:
        return
    if library().QUIRE_CountPagesInFile(os.fsencode(final)) < 0:
        raise QuireFileError(f"{shown} exists and is not a DCX file; force=True replaces it",
                             status=-2, filename=filename)


def _replace(path, pages, *, force, wait, shown):
    final = os.fsdecode(os.path.realpath(path) if os.path.islink(path) else os.fspath(path))
    try:
        st = os.stat(final)
    except OSError:
        st = None
    if st is not None and stat.S_ISDIR(st.st_mode):
        raise QuireFileError(f"cannot create {shown}: it is a folder", status=-2, filename=path)
    _refuse_other_files(final, st, force, shown, path)
    if st is not None and not stat.S_ISREG(st.st_mode):
        library_write(os.fsencode(final), pages, append=False, shown=shown, filename=path,
                      wait=wait)
        return
    folder, name = os.path.split(final)
    try:
        fd, temporary = tempfile.mkstemp(prefix=f".{name}.quire-", dir=folder or ".")
    except OSError as error:
        raise file_error(f"cannot create {shown} (status -2): {error.strerror}", status=-2,
                         filename=path, errno=error.errno or 0) from None
    held = None
    try:
        if st is not None:
            try:
                os.fchown(fd, st.st_uid, st.st_gid)
            except OSError:
                pass  # kept where this process may keep them, no more
        os.fchmod(fd, stat.S_IMODE(st.st_mode) if st is not None else _new_file_mode())
        library_write(os.fsencode(temporary), pages, append=False, shown=shown, filename=path,
                      wait=wait)
        os.fsync(fd)
        held = _held_against_writers(final, wait, shown, path)
        os.rename(temporary, final)
        temporary = None
    except QuireError:
        raise
    except OSError as error:
        raise file_error(f"cannot put {shown} in place: {error.strerror}", status=-4,
                         filename=path, errno=error.errno or 0) from None
    finally:
        os.close(fd)
        if held is not None:
            os.close(held)
        if temporary is not None:
            os.remove(temporary)


def _count(name: bytes) -> int:
    return max(library().QUIRE_CountPagesInFile(name), 0)


def _check_room(name, pages, shown, filename):
    """Refuses, before the file is touched, an append of a known number of
    pages that the file has no room for."""
    if isinstance(pages, list) and _count(name) + len(pages) > MAX_PAGES:
        raise QuireFileError(f"cannot append {len(pages)} pages to {shown}: it holds "
                             f"{_count(name)}, and a DCX file holds at most {MAX_PAGES}",
                             status=-4, filename=filename)


def _append_in_place(name, pages, *, wait, shown, filename):
    _check_room(name, pages, shown, filename)
    try:
        library_write(name, iter(pages), append=True, shown=shown, filename=filename, wait=wait)
    except QuireError as error:
        written = getattr(error, "written", 0)
        error.message += (f"; {shown} keeps its old pages" +
                          (f" and the first {written} new ones" if written else ""))
        raise


def _stream_descriptor(stream) -> Optional[int]:
    """The descriptor of a file object on a regular file that holds bytes,
    which the library can open by name; else None."""
    if not _source.fd_names_work():
        return None
    try:
        fd = stream.fileno()
        st = os.fstat(fd)
        if stat.S_ISREG(st.st_mode) and st.st_size > 0:
            return fd
    except (AttributeError, OSError, ValueError):
        pass
    return None


def _into_stream(stream, pages, *, append, wait, shown):
    if isinstance(stream, io.TextIOBase):
        raise TypeError(f"the target must be a path (str, bytes or os.PathLike) or a writable "
                        f"binary file object; this "
                        f"{type(stream).__name__} is not binary")
    fd = _stream_descriptor(stream) if append else None
    if fd is not None:
        stream.flush()
        _append_in_place(_source.fd_name(fd), pages, wait=wait, shown=shown, filename=None)
        stream.seek(0, os.SEEK_END)
        return
    built, name, remove = _source.anonymous_file("write")
    try:
        old = 0
        if append:
            try:
                stream.seek(0)
                shutil.copyfileobj(stream, built, 1 << 20)
            except io.UnsupportedOperation:
                raise TypeError(f"appending to {shown} needs a file object open for reading "
                                f"and writing, and able to seek") from None
            built.flush()
            old = built.tell()
            if old:
                _check_room(name, pages, shown, None)
        library_write(name, iter(pages), append=old > 0, shown=shown, filename=None, wait=wait)
        built.seek(old)
        if old:
            # The old pages stay where they are; the new ones go after them,
            # then the table that lists them all.
            stream.seek(old)
        shutil.copyfileobj(built, stream, 1 << 20)
        if old:
            built.seek(0)
            stream.seek(0)
            stream.write(built.read(_source.DCX_HEADER_SIZE))
            stream.seek(0, os.SEEK_END)
        stream.flush()
    finally:
        built.close()
        if remove is not None:
            os.remove(remove)


def write_pages(target, pages: Iterable, *, append: bool, force: bool, wait: float,
                shown: Optional[str] = None) -> None:
    """Writes pages (Page objects, each made when it is written) to a path or
    a writable binary file object, as the module's comment says."""
    if isinstance(target, (str, bytes, os.PathLike)):
        encoded = os.fsencode(target)
        if b"\0" in encoded:
            raise ValueError(f"embedded null byte in path {_source.shown(target)}")
        shown = shown or _source.shown(target)
        if append:
            # Through a link, dangling or not, to the file it names: the
            # library would refuse to create a missing file behind a link.
            named = os.fsencode(os.path.realpath(encoded)) if os.path.islink(encoded) else encoded
            _append_in_place(named, pages, wait=wait, shown=shown, filename=target)
        else:
            _replace(target, iter(pages), force=force, wait=wait, shown=shown)
        return
    if not hasattr(target, "write"):
        raise TypeError(f"the target must be a path (str, bytes or os.PathLike) or a writable "
                        f"binary file object, not {type(target).__name__}")
    name = getattr(target, "name", None)
    shown = shown or (_source.shown(name) if isinstance(name, (str, bytes))
                      else f"<{type(target).__name__}>")
    _into_stream(target, pages, append=append, wait=wait, shown=shown)
