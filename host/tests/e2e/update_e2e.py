#!/usr/bin/env python3
"""An update served from loopback, end to end, in the real window.

usage: update_e2e.py APP

APP is a build with the test hooks, which takes its update site (plain http on loopback) and key
from the environment. It runs from a portable install made in a temporary folder; the test's own HTTP server offers version 0.4.0,
signed with a key made for the test. A tampered package is refused and nothing is installed; a
good one is found, downloaded, verified, shown as the header's button, installed on its click,
and the app restarts into the new version (a small program that says which it is).
"""

import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import harness
from harness import check, verdict

APP = sys.argv[1]
NEW = "0.4.0"
PACKAGE = f"tessaly-{NEW}-linux-x86_64.tar.gz"


class Site(http.server.ThreadingHTTPServer):
    """Answers /downloads/... from `files`; anything else is a 404."""

    def __init__(self):
        self.files = {}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(handler):
                body = self.files.get(handler.path)
                handler.send_response(200 if body is not None else 404)
                handler.send_header("Content-Length", str(len(body or b"")))
                handler.end_headers()
                handler.wfile.write(body or b"")

            def log_message(handler, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)

    def url(self, path):
        return f"http://127.0.0.1:{self.server_address[1]}{path}"


def portable_install(root):
    program = os.path.join(root, "versions", "0.3.10", "bin", "tessaly")
    os.makedirs(os.path.dirname(program))
    shutil.copy(APP, program)
    os.symlink("versions/0.3.10", os.path.join(root, "current"))
    return os.path.join(root, "current", "bin", "tessaly")


# The new version: a program that writes who it is and what it was started with.
def new_package(work):
    program = os.path.join(work, f"tessaly-{NEW}", "bin", "tessaly")
    os.makedirs(os.path.dirname(program))
    with open(program, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\necho "Tessaly {NEW} started with: $*" > "$TESSALY_TEST_MARKER"\n')
    os.chmod(program, 0o755)
    archive = os.path.join(work, PACKAGE)
    subprocess.run(["tar", "-czf", archive, "-C", work, f"tessaly-{NEW}"], check=True)
    key, public = os.path.join(work, "test.key"), os.path.join(work, "test.pub")
    subprocess.run(
        ["minisign", "-G", "-W", "-s", key, "-p", public], check=True, capture_output=True
    )
    # Signed as the release script signs: naming the version and the file.
    subprocess.run(
        ["minisign", "-S", "-s", key, "-m", archive, "-t", f"tessaly {NEW} {PACKAGE}"],
        check=True,
        capture_output=True,
    )
    with open(archive, "rb") as f:
        package = f.read()
    with open(archive + ".minisig", encoding="utf-8") as f:
        signature = f.read()
    with open(public, encoding="utf-8") as f:
        public_line = f.read().splitlines()[1]
    return package, signature, public_line


def wait_for(what, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = what()
        if value:
            return value
        time.sleep(0.2)
    return what()


def update_state(driver):
    answer = driver.invoke("update_state")
    return answer["value"] if answer.get("ok") and isinstance(answer["value"], dict) else {}


def header(driver):
    try:
        return driver.run(
            "const l = document.getElementById('app-version');"
            "const b = document.getElementById('update-app');"
            "return [l.hidden ? null : l.textContent, b.hidden ? null : b.textContent];"
        )
    except AssertionError:  # between two loads of the page
        return [None, None]


def main():
    site = Site()
    threading.Thread(target=site.serve_forever, daemon=True).start()
    temp = tempfile.mkdtemp(prefix="tessaly-update-e2e-")
    try:
        root = os.path.join(temp, "install")
        program = portable_install(root)
        package, signature, public_line = new_package(os.path.join(temp, "work"))
        site.files["/downloads/latest.json"] = json.dumps(
            {
                "version": NEW,
                "notes": "",
                "pub_date": "2026-12-01T00:00:00Z",
                "platforms": {
                    "linux-x86_64": {
                        "url": site.url("/downloads/" + PACKAGE),
                        "signature": signature,
                    }
                },
            }
        ).encode()
        marker = os.path.join(temp, "started")
        with harness.Harness(program, prefix="tessaly-update-e2e-") as h:
            h.env.update(
                {
                    "TESSALY_TEST_UPDATE_SITE": site.url(""),
                    "TESSALY_TEST_UPDATE_KEY": public_line,
                    "TESSALY_TEST_MARKER": marker,
                }
            )
            driver = h.start()
            updates(driver, site, package, root, marker)
    finally:
        site.shutdown()
        shutil.rmtree(temp, ignore_errors=True)
    return verdict()


def updates(driver, site, package, root, marker):
    # A package that does not match its signature.
    site.files["/downloads/" + PACKAGE] = package + b"tampered"
    driver.start()
    driver.wait_loaded()
    failed = wait_for(lambda: update_state(driver).get("failed"))
    check("a tampered package fails the update", failed)
    shown = wait_for(lambda: header(driver)[0] == "0.3.10 · could not check for updates")
    check("the header offers the site instead", shown, header(driver))
    driver.stop()
    time.sleep(1)
    check(
        "nothing of it is installed",
        os.listdir(os.path.join(root, "versions")) == ["0.3.10"]
        and os.readlink(os.path.join(root, "current")) == "versions/0.3.10",
    )

    # The real one.
    site.files["/downloads/" + PACKAGE] = package
    driver.start()
    driver.wait_loaded()
    ready = wait_for(lambda: update_state(driver).get("ready"))
    check("the update is found, downloaded and verified", ready)
    button = wait_for(lambda: header(driver)[1] == f"Restart to update to {NEW}")
    check("the header shows the restart button", button, header(driver))
    driver.run("document.getElementById('update-app').click()")
    started = wait_for(lambda: os.path.exists(marker) and open(marker).read())
    check(
        "clicking it restarts into the new version with the same arguments",
        started and started.startswith(f"Tessaly {NEW} started with: --automation"),
        started,
    )
    check(
        "current points at the new version and the old one stays until it has started",
        os.readlink(os.path.join(root, "current")) == f"versions/{NEW}"
        and sorted(os.listdir(os.path.join(root, "versions"))) == ["0.3.10", NEW],
    )
    driver.session = None  # the window it drove is gone


if __name__ == "__main__":
    sys.exit(main())
