"""The recognised text of a page, from the quire program: libquire holds no
OCR engine (the program links tesseract, the library never does), so
page_text runs `quire text --json` on the one page and reads its document.

    quire.page_text(path, index, lang="eng") -> PageText(text, words)

The program is QUIRE_PROGRAM where that is set, else `quire` on PATH."""

from __future__ import annotations

import json
import operator
import os
import shutil
import subprocess
from typing import List, NamedTuple, SupportsIndex, Tuple, Union

from ._errors import QuireError, QuireFileError


class Word(NamedTuple):
    """A recognised word: its box in the page's pixels (left, top, right,
    bottom; rows from the top, right and bottom exclusive), the number of its
    line on the page (from 0) and the engine's confidence, 0 to 100."""

    text: str
    box: Tuple[int, int, int, int]
    line: int
    confidence: float


class PageText(NamedTuple):
    text: str  # the page's lines in reading order, as `quire text` prints them
    words: List[Word]


def _program() -> str:
    program = os.environ.get("QUIRE_PROGRAM") or shutil.which("quire")
    if not program:
        raise QuireError("page_text needs the quire program, built with OCR: put it on PATH "
                         "or name it in QUIRE_PROGRAM")
    return program


def page_text(path: Union[str, "os.PathLike[str]"], index: SupportsIndex,
              lang: str = "eng") -> PageText:
    """Recognises page index (from 0) of the DCX file at path in the
    languages lang names (tesseract's codes: "eng", "eng+deu"). Raises
    QuireFileError where the file or page cannot be read, QuireError where
    the text cannot be recognised (no program, no such language's data)."""
    number = operator.index(index)
    if number < 0:
        raise QuireError(f"page_text: no page {number}; pages are counted from 0")
    name = os.fspath(path)
    result = subprocess.run([_program(), "text", "--json", "--pages", str(number), "--lang",
                             lang, "-j", "1", "--", name], capture_output=True)
    if result.returncode != 0:
        message = result.stderr.decode(errors="replace").strip().removeprefix("quire: ")
        if os.path.exists(name):
            raise QuireError(message, filename=name)
        raise QuireFileError(message, filename=name)
    page = json.loads(result.stdout)["pages"][0]
    words = [Word(w["text"], tuple(w["box"]), w["line"], w["confidence"]) for w in page["words"]]
    return PageText(page["text"], words)
