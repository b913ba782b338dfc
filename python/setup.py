"""Builds the package quire with a libquire of its own.

The build step configures and builds the library with CMake from the source
tree around this folder (or QUIRE_SOURCE_DIR) and puts libquire.so.1 into the
package, beside __init__.py, where the package looks for it first: an
installed wheel needs no QUIRE_LIBRARY and no libquire installed apart.
The version is the library's, QUIRE_VERSION_STRING of include/quire.h: it
becomes the package's metadata and quire/_version.py. The rest of the
metadata is in pyproject.toml.
"""

import os
import re
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
# The file name the package loads from its own folder (quire/_library.py).
LIBRARY_NAME = "libquire.so.1"


def source_tree():
    root = Path(os.environ.get("QUIRE_SOURCE_DIR") or HERE.parent)
    if not (root / "CMakeLists.txt").is_file() or not (root / "include" / "quire.h").is_file():
        raise SystemExit(f"building the package quire needs Quire's source tree around {HERE} "
                         f"(or in QUIRE_SOURCE_DIR); {root} is not one")
    return root


def header_version():
    header = (source_tree() / "include" / "quire.h").read_text()
    found = re.search(r'^#define QUIRE_VERSION_STRING "([0-9.]+)"$', header, re.M)
    if found is None:
        raise SystemExit("include/quire.h defines no QUIRE_VERSION_STRING")
    return found.group(1)


def version_module(version):
    """quire/_version.py, as CMake writes it too (python/CMakeLists.txt)."""
    return ("# Written by the build from QUIRE_VERSION_STRING of quire.h.\n"
            f'__version__ = "{version}"\n')


class BuildWithLibrary(build_py):
    """Builds the Python files as usual, writes quire/_version.py, then
    builds libquire with CMake."""

    def run(self):
        super().run()
        version_file = Path(self.build_lib) / "quire" / "_version.py"
        version_file.write_text(version_module(header_version()))
        build_dir = Path(self.get_finalized_command("build").build_temp).resolve() / "libquire"
        cmake = os.environ.get("CMAKE", "cmake")
        # The library alone: it needs nothing but CMake and a C++20 compiler.
        self.spawn([cmake, "-S", str(source_tree()), "-B", str(build_dir),
                    "-DCMAKE_BUILD_TYPE=Release", "-DQUIRE_BUILD_TESTS=OFF",
                    "-DQUIRE_BUILD_TOOLS=OFF", "-DQUIRE_PYTHON=OFF", "-DQUIRE_INSTALL=OFF"])
        self.spawn([cmake, "--build", str(build_dir), "--target", "quire"])
        target = Path(self.build_lib) / "quire" / LIBRARY_NAME
        shutil.copyfile(build_dir / LIBRARY_NAME, target)


class BinaryDistribution(Distribution):
    """A wheel for this platform: it holds a compiled library."""

    def has_ext_modules(self):
        return True


setup(version=header_version(), cmdclass={"build_py": BuildWithLibrary},
      distclass=BinaryDistribution)
