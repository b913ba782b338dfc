"""Finding libquire, declaring its exports, and calling it one caller at a time.

The library keeps the open multipage file, the append flag and the page
selection in one module state without locks, so every call that touches it
runs inside a `session`, which holds the package's lock. The library's log
lines are collected during a session and handed to the logger "quire" once
the lock is released, so a logging handler may itself use the package.

The lock is reentrant: a write holds it from the file's begin to its end
while it takes the images one at a time, and the code that hands them over
(a generator, Pillow's frames) may itself read pages on the same thread;
only a second write inside a write is refused (see `writing`).
"""

import ctypes
import ctypes.util
import logging
import os
import threading

from ._errors import QuireError

logger = logging.getLogger("quire")

# The file names a CMake install gives the library beside the package.
BESIDE_PACKAGE = ("libquire.so.1", "libquire.so")
LIBRARY_MAJOR = 1

_lock = threading.RLock()
_library = None
_captured = None  # the running session's list of log lines
_writing = False  # a multipage file is open, begun by this package


def _take_log_line(line):
    text = line.decode("latin-1")
    if _captured is not None:
        _captured.append(text)
    else:
        logger.debug("%s", text)


# Referenced for the life of the process: the library keeps its address.
_log_handler = ctypes.CFUNCTYPE(None, ctypes.c_char_p)(_take_log_line)

_PROTOTYPES = {
    "QUIRE_BeginMultipageFile": (ctypes.c_int, [ctypes.c_char_p]),
    "QUIRE_BmiWritePage": (ctypes.c_int, [ctypes.c_char_p]),
    "QUIRE_EndMultipageFile": (ctypes.c_int, []),
    "QUIRE_SetAppendFlag": (ctypes.c_int, [ctypes.c_int]),
    "QUIRE_SelectPageToRead": (ctypes.c_int, [ctypes.c_int]),
    "QUIRE_DibFromFile": (ctypes.c_void_p, [ctypes.c_char_p]),
    "QUIRE_CountPagesInFile": (ctypes.c_int, [ctypes.c_char_p]),
    "QUIRE_CountPagesInBuffer": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_uint]),
    "QUIRE_Version": (ctypes.c_int, []),
    "QUIRE_SetLogHandler": (None, [type(_log_handler)]),
    "GlobalLock": (ctypes.c_void_p, [ctypes.c_void_p]),
    "GlobalUnlock": (ctypes.c_int, [ctypes.c_void_p]),
    "GlobalFree": (ctypes.c_void_p, [ctypes.c_void_p]),
    "GlobalSize": (ctypes.c_size_t, [ctypes.c_void_p]),
}


def _candidates():
    """(description, what to load) in the order they are tried; None where a
    place offers nothing."""
    configured = os.environ.get("QUIRE_LIBRARY")
    if configured:
        # A library named on purpose is the only one taken: falling back to
        # another would hide the mistake.
        return [(f"QUIRE_LIBRARY={configured}", configured)]
    places = [("QUIRE_LIBRARY (not set)", None)]
    package_dir = os.path.dirname(os.path.abspath(__file__))
    for name in BESIDE_PACKAGE:
        path = os.path.join(package_dir, name)
        places.append((path, path if os.path.exists(path) else None))
    found = ctypes.util.find_library("quire")
    places.append((f'ctypes.util.find_library("quire") -> {found}', found))
    return places


def _declare(library, where):
    for name, (restype, argtypes) in _PROTOTYPES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise QuireError(f"{where} is not libquire: it lacks {name}") from None
        function.restype = restype
        function.argtypes = argtypes
    version = library.QUIRE_Version()
    if version // 100 != LIBRARY_MAJOR:
        raise QuireError(f"{where} is libquire {version // 100}.{version % 100}; "
                         f"this package needs {LIBRARY_MAJOR}.x")


def _load():
    tried = []
    for where, target in _candidates():
        if target is None:
            tried.append(f"{where}: nothing there")
            continue
        try:
            library = ctypes.CDLL(target, use_errno=True)
        except OSError as error:
            tried.append(f"{where}: {error}")
            continue
        _declare(library, where)
        library.QUIRE_SetLogHandler(_log_handler)
        return library
    raise QuireError("libquire not found; tried:\n  " + "\n  ".join(tried)
                     + "\nSet QUIRE_LIBRARY to the path of libquire.so.1.")


def _loaded():
    global _library
    if _library is None:
        _library = _load()
    return _library


def library():
    """The loaded library, for the calls that touch no shared state: once it
    is loaded they need not wait for the lock."""
    if _library is not None:
        return _library
    with session() as (lib, _):
        return lib


class session:
    """Holds the package's lock and collects the library's log lines:
    `with session() as (lib, lines): ...`. A session within a session (on
    the thread that holds the lock) collects its own lines."""

    def __enter__(self):
        global _captured
        _lock.acquire()
        self.outer = _captured
        # The banner of a first load is logged, but is no line of the call.
        self.loading, self.lines = [], []
        _captured = self.loading
        try:
            lib = _loaded()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        _captured = self.lines
        return lib, self.lines

    def __exit__(self, *exc):
        global _captured
        _captured = self.outer
        _lock.release()
        for line in self.loading + self.lines:
            logger.debug("%s", line)
        return False


class writing:
    """Marks the multipage file of a write as open, within its session:
    `with writing(shown): ...` raises QuireError when one is open already,
    for a write begun by code that hands images to another write."""

    def __init__(self, shown):
        self.shown = shown

    def __enter__(self):
        global _writing
        if _writing:
            raise QuireError(f"cannot write {self.shown} while another write of this thread is "
                             f"taking its images (a write within the images of a write)",
                             status=-2)
        _writing = True

    def __exit__(self, *exc):
        global _writing
        _writing = False
        return False


def errno_after(call, *args):
    """The result of call(*args) and the errno it left (0 when none)."""
    ctypes.set_errno(0)
    result = call(*args)
    return result, ctypes.get_errno()
