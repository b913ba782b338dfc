"""The package installed both ways, used from where it landed, and the
README's example run as printed."""

import ctypes.util
import os
import re
import shutil
import subprocess
import sys
import zipfile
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
print(quire.__version__)
"""


def header_version():
    header = (SOURCE / "include" / "quire.h").read_text()
    return re.search(r'^#define QUIRE_VERSION_STRING "([^"]+)"$', header, re.M).group(1)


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


def system_python_paths(prefix):
    """The folders from which Debian's Python (this interpreter) imports
    packages installed under prefix: its own sys.path for the system's
    prefixes, site.getsitepackages for any other."""
    code = ("import site, sys; prefix = sys.argv[1]; "
            "print('\\n'.join(sys.path if prefix in ('/usr', '/usr/local') "
            "else site.getsitepackages([prefix])))")
    result = run([sys.executable, "-I", "-c", code, prefix])
    return result.stdout.split("\n")


def the_one(paths, what):
    assert len(paths) == 1, f"{what}: {paths}"
    return paths[0]


INSTALLS = {
    # name: (prefix, installed through DESTDIR)
    "private prefix": (None, False),
    "/usr with DESTDIR": ("/usr", True),
    "/usr/local with DESTDIR": ("/usr/local", True),
}


@pytest.mark.parametrize("install", INSTALLS)
def test_cmake_install_puts_the_package_where_python_reads_the_prefix(tmp_path, install):
    prefix, staged = INSTALLS[install]
    prefix = prefix or str(tmp_path / "prefix")
    root = tmp_path / "stage" if staged else Path("/")
    env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
    if staged:
        env["DESTDIR"] = str(root)
    run([os.environ["QUIRE_CMAKE"], "--install", os.environ["QUIRE_BUILD_DIR"], "--prefix", prefix,
         "--config", os.environ["QUIRE_CONFIG"]], env=env)

    installed_prefix = root / prefix.lstrip("/")
    package = the_one(list(installed_prefix.rglob("quire/__init__.py")), "packages installed")
    packages = package.parent.parent
    assert "/" + str(packages.relative_to(root)) in system_python_paths(prefix)
    beside = packages / "quire" / "libquire.so.1"
    assert beside.is_file()
    assert not list(packages.rglob("__pycache__")), "byte code of the source tree installed"

    work = tmp_path / "work"
    work.mkdir()
    installed = {"PYTHONPATH": str(packages), "QUIRE_LIBRARY": None, "LD_LIBRARY_PATH": None}
    result = run_python(ROUND_TRIP, installed, work)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:3] == [str(package), str(beside), header_version()]

    if install == "private prefix":
        code, printed = readme_example()
        result = run_python(code, installed, work)
        assert result.returncode == 0, result.stderr
        assert result.stdout == printed


def copy_of_source(tmp_path):
    """Quire's source tree, which the package's build step compiles; pip
    builds in the folder it is given, and a copy keeps the source clean."""
    copy = tmp_path / "source"
    shutil.copytree(SOURCE, copy, ignore=shutil.ignore_patterns(
        ".git", "build*", "__pycache__", "*.egg-info"))
    return copy


# pip without the network, and its build without the test's own library or
# the sanitizer runtime preloaded for it: the wheel builds a libquire of its own.
BUILD_ENV = {k: v for k, v in os.environ.items()
             if k not in ("PYTHONPATH", "QUIRE_LIBRARY", "LD_PRELOAD", "ASAN_OPTIONS")}
BUILD_ENV.update(PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                 CMAKE=os.environ["QUIRE_CMAKE"], CMAKE_BUILD_PARALLEL_LEVEL="3")
# Running the wheel's library: no variable that would name another.
WHEEL_ENV = {"PYTHONPATH": None, "QUIRE_LIBRARY": None, "LD_LIBRARY_PATH": None,
             "LD_PRELOAD": None, "ASAN_OPTIONS": None}


def test_pip_installs_into_a_venv_with_its_own_library_as_the_readme_says(tmp_path):
    source = copy_of_source(tmp_path)
    run([sys.executable, "-m", "venv", "--system-site-packages", tmp_path / "venv"])
    run([tmp_path / "venv" / "bin" / "pip", "install", "--no-build-isolation", "./python"],
        cwd=source, env=BUILD_ENV)
    site_packages = (tmp_path / "venv" / "lib" / f"python{sys.version_info[0]}.{sys.version_info[1]}"
                     / "site-packages")
    env = {k: v for k, v in os.environ.items() if k not in WHEEL_ENV}
    result = run([tmp_path / "venv" / "bin" / "python", "-c", ROUND_TRIP], cwd=tmp_path, env=env)
    assert result.stdout.split("\n")[:3] == [str(site_packages / "quire" / "__init__.py"),
                                             str(site_packages / "quire" / "libquire.so.1"),
                                             header_version()]
    # pip's version of the package is the one quire.h names.
    version = run([tmp_path / "venv" / "bin" / "python", "-c",
                   "import importlib.metadata as m; print(m.version('quire'))"],
                  cwd=tmp_path, env=env).stdout.strip()
    assert version == header_version()

    # A typed host checks its calls against the package's annotations, which
    # py.typed offers: right calls pass, wrong ones are reported.
    (tmp_path / "host.py").write_text(
        "import quire\n"
        "pages: int = quire.count('a.dcx') + quire.count_buffer(b'')\n"
        "quire.write('b.dcx', [quire.read_page('a.dcx', 0)], dpi=(204, 196), threshold=128)\n"
        "sizes = [page.size for page in quire.read_pages('a.dcx')]\n")
    (tmp_path / "wrong.py").write_text(
        "import quire\n"
        "quire.count(3)\n"
        "name: str = quire.version()\n"
        "quire.write('b.dcx', [], dpi='high')\n")
    mypy = [sys.executable, "-m", "mypy", "--python-executable", tmp_path / "venv" / "bin" / "python",
            "--no-incremental", "--cache-dir", os.devnull, "--strict"]
    run(mypy + [tmp_path / "host.py"], cwd=tmp_path, env=env)
    wrong = subprocess.run([str(a) for a in mypy + [tmp_path / "wrong.py"]], cwd=tmp_path, env=env,
                           capture_output=True, text=True, timeout=240)
    assert [line.split(":")[1] for line in wrong.stdout.split("\n") if ": error:" in line] == \
        ["2", "3", "4"], wrong.stdout


def test_the_wheel_carries_the_library_and_finds_it_first(tmp_path):
    source = copy_of_source(tmp_path)
    run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-w",
         tmp_path / "dist", "./python"], cwd=source, env=BUILD_ENV)
    wheel = the_one(list((tmp_path / "dist").glob("quire-*.whl")), "wheels built")
    assert not wheel.name.endswith("-none-any.whl"), "a wheel with a library is not pure"
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
    for name in ["quire/__init__.py", "quire/py.typed", "quire/libquire.so.1"]:
        assert name in names

    target = tmp_path / "target"
    run([sys.executable, "-m", "pip", "install", "--no-deps", "--target", target, wheel],
        env=BUILD_ENV)
    carried = target / "quire" / "libquire.so.1"
    found = run_python(ROUND_TRIP, {**WHEEL_ENV, "PYTHONPATH": str(target)}, tmp_path)
    assert found.returncode == 0, found.stderr
    assert found.stdout.split("\n")[1:3] == [str(carried), header_version()]

    # A library named on purpose still wins over the one carried.
    named = run_python(ROUND_TRIP, {"PYTHONPATH": str(target)}, tmp_path)
    assert named.returncode == 0, named.stderr
    assert named.stdout.split("\n")[1] == str(LIBRARY)

    carried.unlink()
    if ctypes.util.find_library("quire") is not None:
        pytest.skip("a libquire is installed on this system; nothing to miss")
    missing = run_python("import quire\nquire.version()",
                         {**WHEEL_ENV, "PYTHONPATH": str(target)}, tmp_path)
    assert missing.returncode != 0
    for tried in ["QUIRE_LIBRARY (not set)", str(carried),
                  'ctypes.util.find_library("quire") -> None', "libquire not found"]:
        assert tried in missing.stderr
