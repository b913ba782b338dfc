#!/usr/bin/python3
"""The manual page and the bash completion that the build writes beside the
program (quire.1, quire.bash-completion): each must know exactly the
commands and options the program has, as its help shows them."""

import re
import subprocess
import sys
from pathlib import Path

from cli_support import QUIRE, check, main, run

BUILT = Path(QUIRE).parent
OPTION = re.compile(r"^ +(?:-(\w), )?\s*--([\w-]+)", re.M)


def help_text(*command):
    stdout, _ = run(*command, "--help")
    return stdout.decode()


def commands():
    text = help_text()
    listed = text[text.index("Commands:\n"):text.index("\n\n", text.index("Commands:\n"))]
    return [line.split()[0] for line in listed.split("\n")[1:]]


def options_of(text):
    """The option words a help text lists: --name, and -x where there is one."""
    words = set()
    for short, long in OPTION.findall(text):
        words.add("--" + long)
        if short:
            words.add("-" + short)
    return words


def man_page():
    page = BUILT / "quire.1"
    rendered = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", str(page)],
                              capture_output=True, text=True,
                              env={"MANWIDTH": "200", "PATH": "/usr/bin:/bin"})
    check(rendered.returncode == 0 and rendered.stderr == "",
          f"man -l quire.1: exit {rendered.returncode}, warnings:\n{rendered.stderr}")
    text = rendered.stdout.replace("\u2010", "-").replace("\u2212", "-")
    sections = dict(re.findall(r"^([A-Z][A-Z ]+)\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)", text, re.M | re.S))
    for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS"]:
        check(section in sections, f"the page lacks the section {section}")
    check(options_of(sections["OPTIONS"]) == options_of(help_text()),
          "the page's options differ from the help's:\n" + sections["OPTIONS"])

    listed = re.findall(r"^   (\w+) ", sections["COMMANDS"], re.M)
    check(listed == commands(), f"the page's commands {listed}, the help's {commands()}")
    for command in commands():
        block = re.search(rf"^   {command} .*?(?=^   \w|\Z)", sections["COMMANDS"],
                          re.M | re.S).group(0)
        named = set(re.findall(r"--[\w-]+", (re.findall(r"Options: (.*)", block) or [""])[0]))
        expected = {word for word in options_of(help_text(command))
                    if word.startswith("--")} - {"--verbose", "--help"}
        check(named == expected, f"the page gives {command} the options {sorted(named)}, "
                                 f"its help {sorted(expected)}")


def complete(line):
    """The words the completion offers for the line, the cursor at its end."""
    script = BUILT / "quire.bash-completion"
    words = line.split(" ")
    shell = (f"source {script}\n"
             f"COMP_WORDS=({' '.join(repr(word) for word in words)})\n"
             f"COMP_CWORD={len(words) - 1}\n"
             "_quire\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n")
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", shell], capture_output=True,
                            text=True)
    check(result.returncode == 0 and result.stderr == "",
          f"completing '{line}': exit {result.returncode}\n{result.stderr}")
    return set(filter(None, result.stdout.split("\n")))


def completion():
    names = commands()
    # (line, words offered); the cursor stands at the end of the line.
    for line, expected in [
        ("quire ", set(names)),
        ("quire w", {"write"}),
        ("quire --dpi 200 wr", {"write"}),
        ("quire -v re", {"read", "recover"}),
        ("quire read in.dcx --p", {"--plain"}),
        ("quire extract in.dcx -o", {"-o"}),
        ("quire write out.dcx ", set()),  # an operand: the shell offers file names
        ("quire extract in.dcx --output ", set()),  # a value
        ("quire nosuch --th", {"--threshold"}),
    ]:
        offered = complete(line)
        check(offered == expected, f"'{line}' offers {sorted(offered)}, expected {sorted(expected)}")
    # A command's options are those its help lists, and --version.
    for command in names:
        offered = complete(f"quire {command} -")
        expected = options_of(help_text(command)) | {"--version"}
        check(offered == expected, f"'quire {command} -' offers {sorted(offered)}, "
                                   f"its help lists {sorted(expected)}")


CASES = {"man_page": man_page, "completion": completion}

if __name__ == "__main__":
    sys.exit(main(CASES, peers=()))
