#!/usr/bin/env python3
"""What the running Ombrix tells a screen reader, as the test's eyes on its status line:
    status_text.py TEXT [SECONDS]
Waits until some accessible node of the program is named TEXT. Exits 0 once one is; otherwise prints the
names it found and exits 1. Runs inside the desktop session, beside the program.
"""
import sys
import time

import pyatspi


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def names():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Ombrix":
            return [node.name for node in walk(app) if node.name]
    return []


def main():
    text = sys.argv[1]
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 20)
    seen = []
    while time.monotonic() < deadline:
        seen = names()
        if text in seen:
            return 0
        time.sleep(0.3)
    print("not found; the program shows: %s" % " | ".join(seen), flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())
