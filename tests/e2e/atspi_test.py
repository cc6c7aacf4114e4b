#!/usr/bin/env python3
"""What a screen reader learns of the running program through AT-SPI: the status item docked in the tray and
its name, and which button of the overlay's toolbar and which ink of the colour popup are the current choice.

Runs inside its own session bus (dbus-run-session) with the accessibility bus that D-Bus starts on demand,
on a private Xvfb with a window manager and a tray:  atspi_test.py OMBRIX
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

OMBRIX = sys.argv[1]
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def wait_for(predicate, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = predicate()
        if found:
            return found
        time.sleep(0.2)
    return None


def walk(node):
    if node is None:
        return
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def program():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Ombrix":
            return app
    return None


def overlay():
    app = program()
    for i in range(app.childCount if app else 0):
        window = app.getChildAtIndex(i)
        if window is not None and window.name == "Ombrix" and any(n.name == "Выделить заново" for n in walk(window)):
            return window
    return None


def named(name, root=None):
    for node in walk(root or program()):
        if node.name == name:
            return node
    return None


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def main():
    home = tempfile.mkdtemp(prefix="ombrix-atspi-")
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config",
                       XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
                       XDG_RUNTIME_DIR=runtime, TMPDIR=home, QT_QPA_PLATFORM="xcb",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    read_end, write_end = os.pipe()
    children = [subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x900x24",
                                  "-nolisten", "tcp", "-noreset"], pass_fds=[write_end])]
    try:
        os.close(write_end)
        display = ":" + os.read(read_end, 16).decode().strip()
        environment["DISPLAY"] = display
        os.environ["DISPLAY"] = display
        children.append(subprocess.Popen(["openbox"], env=environment))
        children.append(subprocess.Popen(["trayer", "--SetDockType", "true"], env=environment))
        time.sleep(1.5)
        # The registry runs before the program starts, as on a desktop with a screen reader.
        pyatspi.Registry.getDesktop(0)
        children.append(subprocess.Popen([OMBRIX], env=environment))
        # First start: the storage choice, answered with its first button (this computer).
        check(wait_for(lambda: subprocess.run(["xdotool", "getactivewindow", "getwindowname"], env=environment,
                                              capture_output=True, text=True).stdout.strip() == "Ombrix")
              is not None, "the storage choice comes up")
        subprocess.run(["xdotool", "key", "Return"], env=environment, check=True)

        item = wait_for(lambda: named("Ombrix · Снимок области"))
        check(item is not None, "the status item in the tray is named «Ombrix · Снимок области»")

        subprocess.run([OMBRIX, "ombrix://capture"], env=environment, timeout=20)
        time.sleep(1.5)
        subprocess.run(["xdotool", "mousemove", "300", "200", "mousedown", "1", "mousemove", "500", "350",
                        "mousemove", "800", "600", "mouseup", "1"], env=environment, check=True)
        arrow = wait_for(lambda: named("Стрелка", overlay()))
        check(arrow is not None, "the toolbar is there")
        if arrow is not None:
            check(checked(arrow) and arrow.description == "Выбран", "the arrow tool reads as selected")
        frame = named("Рамка", overlay())
        check(frame is not None and not checked(frame) and frame.description == "",
              "another tool reads as not selected")
        if frame is not None:
            frame.queryAction().doAction(0)
            check(wait_for(lambda: checked(frame) and frame.description == "Выбран") is not None,
                  "a tool chosen reads as selected at once")
            check(not checked(arrow) and arrow.description == "", "and the one before no longer does")

        colour = wait_for(lambda: next((n for n in walk(overlay()) if n.name.startswith("Цвет · ")), None))
        check(colour is not None, "the ink button is there")
        if colour is not None:
            current = colour.name[len("Цвет · "):]
            colour.queryAction().doAction(0)
            ink = wait_for(lambda: next((n for n in walk(overlay()) if n.name == current and n is not colour
                                         and n.getState().contains(pyatspi.STATE_SHOWING)), None))
            check(ink is not None and checked(ink) and ink.description == "Выбран",
                  "the current ink «%s» in the colour popup reads as selected" % current)
    finally:
        for child in reversed(children):
            child.terminate()
        for child in reversed(children):
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
        shutil.rmtree(home, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
