#!/usr/bin/env python3
"""Checks that a program's --help and its manual page list the same long options.

Usage: check_man_options.py [--short] MANPAGE PROGRAM [ARG...]
The options of the page are those of its SYNOPSIS and OPTIONS sections (EXAMPLES may
show other programs' options); the help text is the program's whole --help output.
With --short, every short option of the help's option lines ("  -w,--window N") must
be on the page too.
"""
import re
import subprocess
import sys

OPTION = re.compile(r"--[a-z][a-z0-9-]*")
SHORT = re.compile(r"(?<![\w-])-[a-zA-Z0-9](?![\w-])")


def page_options(path, pattern=OPTION):
    found, section = set(), None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith(".SH"):
                section = line[3:].strip().strip('"')
                continue
            if section in ("SYNOPSIS", "OPTIONS"):
                found.update(pattern.findall(line.replace("\\-", "-")))
    return found


def help_short_options(helptext):
    found = set()
    for line in helptext.splitlines():
        if re.match(r"^ +-", line):
            found.update(SHORT.findall(line.split()[0].replace(",", " ")))
    return found


def main():
    args = sys.argv[1:]
    short = args[0] == "--short"
    if short:
        args = args[1:]
    page, program = args[0], args[1:]
    helptext = subprocess.run(program + ["--help"], capture_output=True, text=True, check=True).stdout
    in_help = set(OPTION.findall(helptext))
    in_page = page_options(page)
    if not in_help:
        print("no options found in the --help output")
        return 1
    ok = True
    for name in sorted(in_help - in_page):
        print(f"{name}: in --help, missing from {page}")
        ok = False
    for name in sorted(in_page - in_help):
        print(f"{name}: in {page}, missing from --help")
        ok = False
    if short:
        for name in sorted(help_short_options(helptext) - page_options(page, SHORT)):
            print(f"{name}: in --help, missing from {page}")
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
