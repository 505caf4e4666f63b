#!/usr/bin/env python3
"""The archive's `install` script, run on a small stand-in for the unpacked archive: a home
whose name holds characters a shell or a menu entry would read as its own installs whole, with
a menu entry that names the program exactly; an install that fails on the way changes nothing.

usage: install_test.py
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import check, verdict  # noqa: E402

INSTALL = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "install"
)
DESKTOP = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "org.tessaly.app.desktop"
)
ODD_HOME = "home |&;<>(){}*?#~ '\"`$HOME\\n %f 100%"


def unpacked(folder, version="9.9.9", icon=True):
    """What the archive unpacks to, as far as `install` reads it."""
    program = os.path.join(folder, "bin", "tessaly")
    os.makedirs(os.path.dirname(program))
    with open(program, "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\necho 'Tessaly {version}'\n")
    os.chmod(program, 0o755)
    shutil.copy(INSTALL, os.path.join(folder, "install"))
    os.makedirs(os.path.join(folder, "share", "applications"))
    shutil.copy(DESKTOP, os.path.join(folder, "share", "applications"))
    if icon:
        os.makedirs(os.path.join(folder, "share", "icons", "hicolor", "512x512", "apps"))
        with open(os.path.join(folder, "share/icons/hicolor/512x512/apps/tessaly.png"), "wb") as f:
            f.write(b"png")
    return folder


def install(copy, home):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
    return subprocess.run(
        [os.path.join(copy, "install")], env=env, capture_output=True, text=True, timeout=60
    )


def exec_argument(line):
    """The program a menu entry's Exec line names, read as a desktop environment reads it."""
    value = line[len("Exec=") :]
    unescaped, i = "", 0
    while i < len(value):  # the entry's string escapes
        if value[i] == "\\" and i + 1 < len(value):
            unescaped += {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(value[i + 1], value[i + 1])
            i += 2
        else:
            unescaped += value[i]
            i += 1
    assert unescaped.startswith('"') and unescaped.endswith('"'), unescaped
    inner, argument, i = unescaped[1:-1], "", 0
    while i < len(inner):  # the quoting of the Exec key
        if inner[i] == "\\":
            argument += inner[i + 1]
            i += 2
        elif inner[i] == "%":
            argument += "%"
            i += 2
        else:
            argument += inner[i]
            i += 1
    return argument


def main():
    with tempfile.TemporaryDirectory() as temp:
        home = os.path.join(temp, ODD_HOME)
        os.makedirs(home)
        done = install(unpacked(os.path.join(temp, "copy")), home)
        check("install succeeds under an odd home", done.returncode == 0, done.stderr)
        local = os.path.join(home, ".local")
        program = os.path.join(local, "bin", "tessaly")
        ran = subprocess.run([program], capture_output=True, text=True)
        check("the program runs through its link", ran.stdout == "Tessaly 9.9.9\n", ran.stderr)
        entry = os.path.join(local, "share", "applications", "org.tessaly.app.desktop")
        with open(entry, encoding="utf-8") as f:
            lines = f.read().splitlines()
        execs = [line for line in lines if line.startswith("Exec=")]
        named = exec_argument(execs[0]) if len(execs) == 1 else None
        want = os.path.join(local, "share", "tessaly", "current", "bin", "tessaly")
        check("the menu entry names the program exactly", named == want, execs)
        check("the menu entry keeps its other lines", "Name=Tessaly" in lines, lines)

        # A second version whose icon is missing fails late: nothing of it stays.
        before = sorted(os.listdir(os.path.join(local, "share", "tessaly", "versions")))
        failed = install(unpacked(os.path.join(temp, "broken"), "9.9.10", icon=False), home)
        check("a failing install says so", failed.returncode != 0, failed.stdout)
        after = sorted(os.listdir(os.path.join(local, "share", "tessaly", "versions")))
        check("a failing install leaves no version behind", after == before, after)
        current = os.readlink(os.path.join(local, "share", "tessaly", "current"))
        check("a failing install leaves current as it was", current == "versions/9.9.9", current)
        ran = subprocess.run([program], capture_output=True, text=True)
        check("the earlier version still runs", ran.stdout == "Tessaly 9.9.9\n", ran.stderr)
        left = [n for n in os.listdir(os.path.dirname(entry)) if n.endswith(".new")]
        check("a failing install leaves no half-made files", left == [], left)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
