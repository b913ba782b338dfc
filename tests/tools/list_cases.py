#!/usr/bin/python3
"""Prints the cases a program test script holds, one a line: the keys of its
CASES dict, read from the script's source (nothing of it is run, so no
fixture tool is needed). CMake registers a ctest entry for each line.

  list_cases.py SCRIPT

Fails with a message when SCRIPT has no CASES dict of plain string keys, so
that a case is never silently left unregistered.
"""

import ast
import sys


def cases_of(path):
    tree = ast.parse(open(path, encoding="utf-8").read(), path)
    found = [node.value for node in tree.body if isinstance(node, ast.Assign) and
             [getattr(target, "id", None) for target in node.targets] == ["CASES"]]
    if len(found) != 1 or not isinstance(found[0], ast.Dict):
        raise ValueError("no single CASES = {...} at the top level")
    names = []
    for key in found[0].keys:
        if not (isinstance(key, ast.Constant) and isinstance(key.value, str) and
                key.value.isidentifier()):
            raise ValueError("a case name that is no plain word: " +
                             (ast.unparse(key) if key is not None else "a ** entry"))
        if key.value in names:
            raise ValueError(f"case {key.value} named twice")
        names.append(key.value)
    if not names:
        raise ValueError("CASES is empty")
    return names


if __name__ == "__main__":
    try:
        print("\n".join(cases_of(sys.argv[1])))
    except (OSError, SyntaxError, ValueError) as error:
        print(f"{sys.argv[1]}: {error}", file=sys.stderr)
        sys.exit(1)
