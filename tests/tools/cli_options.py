#!/usr/bin/python3
"""Options as the quire program takes them, and recover's output file.

  flag_values     a flag given a value ("--plain=1") is a usage error that
                  says the flag takes none; nothing is written
  common_help     the program's and a command's help list the options every
                  command takes
  recover_output  recover writes OUT as the other commands write theirs: a
                  link to OUT is kept and the file it names replaced, with
                  that file's mode

Usage: cli_options.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import os
import sys

from cli_support import WORK, check, expect_no_file, main, run, write_file

GOOD = "P1\n8 2\n00001111\n11110000\n"

FLAG_VALUES = [
    (["--plain=1", "read", "in.dcx", "0", "out.pbm"], "--plain"),
    (["read", "in.dcx", "0", "out.pbm", "--plain="], "--plain"),
    (["--top-down=yes", "write", "out.dcx", "good.pbm"], "--top-down"),
    (["info", "in.dcx", "--json=true"], "--json"),
    (["--verbose=1", "write", "out.dcx", "good.pbm"], "--verbose"),
    (["--help=write"], "--help"),
    (["--version=2"], "--version"),
]


def flag_values():
    write_file("good.pbm", GOOD)
    run("write", "in.dcx", "good.pbm")
    for args, flag in FLAG_VALUES:
        out, err = run(*args, expect=2)
        check(err == f"quire: {flag} takes no value\nTry 'quire --help' for more information.\n",
              f"quire {' '.join(args)}: stderr {err!r}")
        check(out == b"", f"quire {' '.join(args)}: stdout {out!r}")
        expect_no_file("out.dcx")
        expect_no_file("out.pbm")
    # Without a value each is the flag it was.
    run("--plain", "read", "in.dcx", "0", "out.pbm")
    check((WORK / "out.pbm").read_bytes().startswith(b"P1\n"), "--plain wrote no plain PBM")


COMMON = ("  -v, --verbose         show the library's log lines and libtiff's and\n"
          "                        libpng's warnings on standard error\n"
          "  -h, --help            show this help, or with a command that command's help\n"
          "      --version         show the library version and exit\n")
COMMAND_COMMON = ("  -v, --verbose         show the library's log lines and libtiff's and\n"
          "                        libpng's warnings on standard error\n"
                  "  -h, --help            show this help and exit\n")


def common_help():
    out, _ = run("--help")
    check(f"\nCommon options:\n{COMMON}\n'quire COMMAND --help'" in out.decode(),
          f"the program's help lists the common options otherwise:\n{out.decode()}")
    for command in ("write", "read", "recover"):
        out, _ = run(command, "--help")
        check(out.decode().endswith(COMMAND_COMMON),
              f"quire {command} --help ends otherwise:\n{out.decode()}")


def recover_output():
    write_file("good.pbm", GOOD)
    run("write", "in.dcx", "good.pbm", "good.pbm")
    write_file("kept.dcx", b"old bytes")
    os.chmod(WORK / "kept.dcx", 0o604)
    os.symlink("kept.dcx", WORK / "link.dcx")
    out, _ = run("recover", "in.dcx", "link.dcx")
    check(out == b"listed=2 found=0 trailing=0\n", f"recover printed {out!r}")
    check((WORK / "link.dcx").is_symlink(), "the link to OUT was replaced")
    check((WORK / "kept.dcx").read_bytes() == (WORK / "in.dcx").read_bytes(),
          "the file the link names does not hold the recovered file")
    mode = os.stat(WORK / "kept.dcx").st_mode & 0o777
    check(mode == 0o604, f"the recovered file has mode {mode:o}, not 604")
    names = sorted(os.listdir(WORK))
    check(names == ["good.pbm", "in.dcx", "kept.dcx", "link.dcx"], f"the folder holds {names}")


CASES = {
    "flag_values": flag_values,
    "common_help": common_help,
    "recover_output": recover_output,
}

if __name__ == "__main__":
    sys.exit(main(CASES, peers=()))
