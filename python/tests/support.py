"""Pictures and checks shared by the package's tests."""

import os
import struct
import subprocess
import sys

from PIL import Image

DCX_ID = 987654321


def random_page(rng, width, height):
    """A mode "1" image of random pixels."""
    return Image.frombytes("1", (width, height), rng.randbytes((width + 7) // 8 * height))


def assert_same_pixels(expected, actual, what="page"):
    assert actual.mode == "1", f"{what}: mode {actual.mode}"
    assert actual.size == expected.size, f"{what}: size"
    assert actual.tobytes() == expected.tobytes(), f"{what}: pixels differ"


def dcx_offsets(data):
    """The page offsets listed by a DCX file's table."""
    assert struct.unpack_from("<I", data)[0] == DCX_ID
    offsets = []
    for (offset,) in struct.iter_unpack("<I", data[4:4100]):
        if offset == 0:
            break
        offsets.append(offset)
    return offsets


def run_python(code, env_changes, cwd):
    """Runs code in a fresh Debian interpreter, the environment changed as
    given (None removes a variable); returns the completed process."""
    env = dict(os.environ)
    for name, value in env_changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=120)

