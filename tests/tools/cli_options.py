#!/usr/bin/python3
"""Options and operands as the quire program takes them.

  flag_values     a flag given a value ("--plain=1") is a usage error that
                  says the flag takes none; nothing is written
  common_help     the program's and a command's help list the options every
                  command takes
  list_mistakes   an operand IN:LIST whose LIST is no page list says so, not
                  that no file has the operand's name; standard input named
                  twice is refused, not read as empty the second time

Usage: cli_options.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import sys

from cli_archives import one_error_line
from cli_support import WORK, check, expect_no_file, main, page, run, write_file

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


COMMON = ("  -v, --verbose         show the library's log lines and libtiff's,\n"
          "                        libpng's, qpdf's and poppler's warnings on\n"
          "                        standard error\n"
          "  -h, --help            show this help, or with a command that command's help\n"
          "      --version         show the library version and exit\n")
COMMAND_COMMON = ("  -v, --verbose         show the library's log lines and libtiff's,\n"
                  "                        libpng's, qpdf's and poppler's warnings on\n"
                  "                        standard error\n"
                  "  -h, --help            show this help and exit\n")


def common_help():
    out, _ = run("--help")
    check(f"\nCommon options:\n{COMMON}\n'quire COMMAND --help'" in out.decode(),
          f"the program's help lists the common options otherwise:\n{out.decode()}")
    for command in ("write", "read", "recover"):
        out, _ = run(command, "--help")
        check(out.decode().endswith(COMMAND_COMMON),
              f"quire {command} --help ends otherwise:\n{out.decode()}")


def list_mistakes():
    page(4).save(WORK / "p.png")
    run("write", "in.dcx", "p.png", "p.png")
    stdin = (WORK / "in.dcx").read_bytes()
    for operand, named in [("in.dcx:3-1", "in.dcx: '3-1'"), ("in.dcx:a", "in.dcx: 'a'"),
                           ("in.dcx:", "in.dcx: ''"), ("in.dcx:0,,1", "in.dcx: '0,,1'"),
                           ("-:x", "standard input: 'x'")]:
        for command in ["write", "append"]:
            one_error_line([command, "out.dcx", operand], named, "is not a page list",
                           stdin=stdin)
            expect_no_file("out.dcx")
    for operands in [["-", "-"], ["-:0", "-:1"], ["-", "in.dcx", "-:1"]]:
        one_error_line(["write", "out.dcx", *operands], "standard input: named twice",
                       stdin=stdin)
        expect_no_file("out.dcx")
    run("write", "out.dcx", "-:1,0", stdin=stdin)
    # A file that is missing is still said to be so.
    one_error_line(["write", "out.dcx", "gone.dcx:1"], "gone.dcx: No such file or directory")


CASES = {
    "flag_values": flag_values,
    "common_help": common_help,
    "list_mistakes": list_mistakes,
}

if __name__ == "__main__":
    sys.exit(main(CASES, peers=()))
