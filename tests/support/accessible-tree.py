#!/usr/bin/python3
"""accessible-tree.py APPLICATION [--until TEXT] [--timeout SECONDS]

Prints what a screen reader reaches of a running application through AT-SPI: one line per
accessible object, indented by depth, as `role: name` (and `= text` when its text differs from its
name). With --until, waits until some object's name or text holds TEXT and fails (exit 1) when it
does not appear in time. Needs the session bus of the application and the AT-SPI registry on it.
"""
import argparse
import sys
import time

import pyatspi


def text_of(accessible):
    try:
        text = accessible.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return None


def shown(text):
    return text.replace("\n", "\\n")


def lines(accessible, depth=0):
    name = accessible.name or ""
    text = text_of(accessible)
    line = f"{'  ' * depth}{accessible.getRoleName()}: {shown(name)}"
    if text is not None and text != name:
        line += f" = {shown(text)}"
    yield line, name, text or ""
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            yield from lines(child, depth + 1)


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        candidate = desktop.getChildAtIndex(index)
        if candidate is not None and candidate.name == name:
            return candidate
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("application")
    parser.add_argument("--until")
    parser.add_argument("--timeout", type=float, default=30)
    args = parser.parse_args()
    deadline = time.monotonic() + args.timeout
    while True:
        found = application(args.application)
        tree = list(lines(found)) if found is not None else []
        if args.until is None and found is not None:
            break
        if any(args.until in name or args.until in text for _, name, text in tree):
            break
        if time.monotonic() > deadline:
            for line, _, _ in tree:
                print(line)
            what = f"'{args.until}'" if args.until else "the application"
            print(f"accessible-tree: {what} did not appear in {args.timeout} s", file=sys.stderr)
            return 1
        time.sleep(0.25)
    for line, _, _ in tree:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
