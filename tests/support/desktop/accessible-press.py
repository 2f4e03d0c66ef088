#!/usr/bin/python3
"""accessible-press.py APPLICATION BUTTON [--until TEXT] [--timeout SECONDS]

Presses a push button of a running application as a screen reader's user does, through AT-SPI:
waits until the application shows a push button named BUTTON (and, with --until, an object whose
name or text holds TEXT), then does the button's action. Fails (exit 1) with what it reached of the
application when they do not show in time. Needs the application's session bus with the AT-SPI
registry on it.
"""
import argparse
import importlib.util
import os
import sys
import time

import pyatspi

# The tree as accessible-tree.py prints it.
_spec = importlib.util.spec_from_file_location(
    "accessible_tree", os.path.join(os.path.dirname(__file__), "..", "accessible-tree.py"))
tree = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tree)


def showing_button(accessible, name):
    if (accessible.getRole() == pyatspi.ROLE_PUSH_BUTTON and accessible.name == name and
            accessible.getState().contains(pyatspi.STATE_SHOWING)):
        return accessible
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        found = showing_button(child, name) if child is not None else None
        if found is not None:
            return found
    return None


def press(button):
    action = button.queryAction()
    names = [action.getName(index).lower() for index in range(action.nActions)]
    for wanted in ("press", "click"):
        if wanted in names:
            return action.doAction(names.index(wanted))
    return action.doAction(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("application")
    parser.add_argument("button")
    parser.add_argument("--until")
    parser.add_argument("--timeout", type=float, default=30)
    args = parser.parse_args()
    deadline = time.monotonic() + args.timeout
    while True:
        found = tree.application(args.application)
        if found is not None:
            lines = list(tree.lines(found))
            button = showing_button(found, args.button)
            shown = args.until is None or any(
                args.until in name or args.until in text for _, name, text in lines)
            if button is not None and shown:
                press(button)
                return 0
        if time.monotonic() > deadline:
            for line, _, _ in (lines if found is not None else []):
                print(line)
            print(f"accessible-press: no button '{args.button}' shown in {args.timeout} s",
                  file=sys.stderr)
            return 1
        time.sleep(0.25)


if __name__ == "__main__":
    sys.exit(main())
