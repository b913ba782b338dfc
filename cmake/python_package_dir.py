"""Prints the folder, relative to the install prefix given as the argument,
from which this system's Python imports packages installed under that prefix.

Debian's Python (its sysconfig has the scheme "deb_system") reads
/usr/lib/python3/dist-packages for the prefix /usr and
<prefix>/lib/python3.N/dist-packages for /usr/local and every other prefix;
an upstream Python reads <prefix>/lib/python3.N/site-packages.
"""

import os
import sys
import sysconfig


def package_dir(prefix):
    prefix = os.path.normpath(prefix)
    if "deb_system" in sysconfig.get_scheme_names():
        if prefix == "/usr":
            path = sysconfig.get_path("purelib", "deb_system", vars={"base": prefix})
        else:
            version = f"python{sys.version_info[0]}.{sys.version_info[1]}"
            path = os.path.join(prefix, "lib", version, "dist-packages")
    else:
        path = sysconfig.get_path("purelib", "posix_prefix",
                                  vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(path, prefix)


if __name__ == "__main__":
    print(package_dir(sys.argv[1]))
