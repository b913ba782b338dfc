"""The package installed both ways, used from where it landed, and the
README's example run as printed."""

import ctypes.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from support import run_python

SOURCE = Path(os.environ["QUIRE_SOURCE_DIR"])
LIBRARY = Path(os.environ["QUIRE_LIBRARY"])

ROUND_TRIP = """
import quire
from PIL import Image
page = Image.new("1", (20, 5), 1)
page.putpixel((3, 2), 0)
quire.write("trip.dcx", [page, page], dpi=150)
back = quire.read_page("trip.dcx", 1)
assert back.tobytes() == page.tobytes() and back.info["dpi"] == (150, 150)
print(quire.__file__)
print(quire._library.library()._name)
"""


def readme_example():
    """The Python section's example and the output it shows."""
    text = (SOURCE / "README.md").read_text()
    section = text[text.index("\n## Python\n"):]
    section = section[:section.index("\n## ", 1)]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    printed = re.search(r"\nprints\n\n((?:    .*\n)+)", section).group(1)
    assert len(code.strip().split("\n")) == 5
    return code, "".join(line[4:] + "\n" for line in printed.rstrip("\n").split("\n"))


def run(args, **options):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=240,
                            **options)
    assert result.returncode == 0, f"{args} failed:\n{result.stdout}\n{result.stderr}"
    return result


def test_cmake_install_puts_the_package_beside_a_copy_of_the_library(tmp_path):
    prefix = tmp_path / "prefix"
    env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
    run([os.environ["QUIRE_CMAKE"], "--install", os.environ["QUIRE_BUILD_DIR"], "--prefix", prefix,
         "--config", os.environ["QUIRE_CONFIG"]], env=env)
    packages = prefix / os.environ["QUIRE_PYTHON_INSTALL_DIR"]
    beside = packages / "quire" / "libquire.so.1"
    assert beside.is_file()
    assert not list(packages.rglob("__pycache__")), "byte code of the source tree installed"

    work = tmp_path / "work"
    work.mkdir()
    installed = {"PYTHONPATH": str(packages), "QUIRE_LIBRARY": None, "LD_LIBRARY_PATH": None}
    result = run_python(ROUND_TRIP, installed, work)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == [str(packages / "quire" / "__init__.py"), str(beside)]

    code, printed = readme_example()
    result = run_python(code, installed, work)
    assert result.returncode == 0, result.stderr
    assert result.stdout == printed


def copy_of_package(tmp_path):
    # pip builds in the directory it is given: a copy keeps the source clean.
    copy = tmp_path / "python"
    shutil.copytree(SOURCE / "python", copy, ignore=shutil.ignore_patterns("__pycache__", "tests"))
    return copy


OFFLINE = {"PIP_NO_INDEX": "1", "PIP_NO_CACHE_DIR": "1", "PIP_DISABLE_PIP_VERSION_CHECK": "1"}


def test_pip_installs_into_a_venv_offline_as_the_readme_says(tmp_path):
    copy_of_package(tmp_path)
    run([sys.executable, "-m", "venv", "--system-site-packages", tmp_path / "venv"])
    pip = tmp_path / "venv" / "bin" / "pip"
    run([pip, "install", "--no-build-isolation", "./python"], cwd=tmp_path,
        env={**os.environ, **OFFLINE})
    python = tmp_path / "venv" / "bin" / "python"
    outside_source = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    result = run([python, "-c", ROUND_TRIP], cwd=tmp_path, env=outside_source)
    assert result.stdout.split("\n")[:2] == [
        str(tmp_path / "venv" / "lib" / f"python{sys.version_info[0]}.{sys.version_info[1]}"
            / "site-packages" / "quire" / "__init__.py"), str(LIBRARY)]
    # pip's version of the package is the one quire.h names.
    version = run([python, "-c", "import importlib.metadata as m; print(m.version('quire'))"],
                  cwd=tmp_path, env=outside_source).stdout.strip()
    header = (SOURCE / "include" / "quire.h").read_text()
    assert f'#define QUIRE_VERSION_STRING "{version}"' in header


def test_pip_target_finds_the_library_or_names_what_it_tried(tmp_path):
    copy_of_package(tmp_path)
    target = tmp_path / "target"
    run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--target", target,
         "./python"], cwd=tmp_path, env={**os.environ, **OFFLINE})
    assert not (target / "quire" / "libquire.so.1").exists()

    found = run_python(ROUND_TRIP, {"PYTHONPATH": str(target)}, tmp_path)
    assert found.returncode == 0, found.stderr
    assert found.stdout.split("\n")[1] == str(LIBRARY)

    # Without QUIRE_LIBRARY: the loader's path, as ctypes.util.find_library sees it.
    on_path = run_python(ROUND_TRIP, {"PYTHONPATH": str(target), "QUIRE_LIBRARY": None,
                                      "LD_LIBRARY_PATH": str(LIBRARY.parent)}, tmp_path)
    assert on_path.returncode == 0, on_path.stderr
    assert on_path.stdout.split("\n")[1] == "libquire.so.1"

    if ctypes.util.find_library("quire") is not None:
        pytest.skip("a libquire is installed on this system; nothing to miss")
    missing = run_python("import quire\nquire.count('x.dcx')",
                         {"PYTHONPATH": str(target), "QUIRE_LIBRARY": None,
                          "LD_LIBRARY_PATH": None}, tmp_path)
    assert missing.returncode != 0
    for tried in ["QUIRE_LIBRARY (not set)", str(target / "quire" / "libquire.so.1"),
                  'ctypes.util.find_library("quire") -> None', "libquire not found"]:
        assert tried in missing.stderr
