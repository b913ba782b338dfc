"""The exceptions of the package."""

from __future__ import annotations

import errno as errno_codes
import os
from typing import Any, Iterable, Optional, Union


class QuireError(Exception):
    """A call into libquire failed, or an image could not be handed to it.

    status   the library's status code (negative): -3 also for an image
             refused before the library saw it; None where the failed call
             returns no code (reading a page, loading the library)
    filename the file involved, or None
    log      the lines the library logged during the failed call
    """

    def __init__(self, message: str, *, status: Optional[int] = None,
                 filename: Union[str, bytes, os.PathLike[str], os.PathLike[bytes], None] = None,
                 log: Iterable[str] = ()) -> None:
        super().__init__(message)
        self.message = message
        self.status = status
        self.filename = filename
        self.log = tuple(log)

    def __str__(self) -> str:
        return self.message


class QuireFileError(QuireError, OSError):
    """A QuireError in reading or writing a file; also an OSError, whose errno
    is the operating system's reason when there is one."""

    def __init__(self, message: str, *, errno: int = 0, **details: Any) -> None:
        super().__init__(message, **details)
        self.errno = errno or None


class QuireFileNotFoundError(QuireFileError, FileNotFoundError):
    """A QuireFileError for a file (or a folder on its path) that does not
    exist: also a FileNotFoundError."""


class QuireIndexError(QuireError, IndexError):
    """A page that the file does not hold: also an IndexError. pages is the
    file's page count."""

    def __init__(self, message: str, *, pages: int, **details: Any) -> None:
        super().__init__(message, **details)
        self.pages = pages


def file_error(message: str, *, errno: int = 0, **details: Any) -> QuireFileError:
    """The QuireFileError for a failure with this errno: a
    QuireFileNotFoundError where the file or its folder is missing."""
    kind = QuireFileNotFoundError if errno == errno_codes.ENOENT else QuireFileError
    return kind(message, errno=errno, **details)
