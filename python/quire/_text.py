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

from ._errors import QuireError, QuireIndexError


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
    languages lang names (tesseract's codes: "eng", "eng+deu"). The file and
    page are checked as quire.count and quire.read_page check them (raising
    QuireFileError, QuireIndexError); QuireError where the text cannot be
    recognised (no program, no data for a language)."""
    from . import count  # the package's, which imports this module first

    number = operator.index(index)
    name = os.fspath(path)
    pages = count(name)
    if not 0 <= number < pages:
        last = f" (0 to {pages - 1})" if pages else ""
        raise QuireIndexError(f"{name} has no page {number}: it holds {pages} "
                              f"page{'' if pages == 1 else 's'}{last}", pages=pages,
                              filename=name)
    # The program reads standard input for "-": a file of that name is "./-".
    operand = os.path.join(".", name) if name == "-" else name
    result = subprocess.run([_program(), "text", "--json", "--pages", str(number), "--lang",
                             lang, "-j", "1", "--", operand], stdin=subprocess.DEVNULL,
                            capture_output=True)
    if result.returncode != 0:
        message = result.stderr.decode(errors="replace").strip().removeprefix("quire: ")
        raise QuireError(message, filename=name)
    page = json.loads(result.stdout)["pages"][0]
    words = [Word(w["text"], (w["box"][0], w["box"][1], w["box"][2], w["box"][3]), w["line"],
                  w["confidence"]) for w in page["words"]]
    return PageText(page["text"], words)
