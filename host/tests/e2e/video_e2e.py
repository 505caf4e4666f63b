#!/usr/bin/env python3
"""Recording and video export in the real window, driven through WebKitWebDriver on a virtual
display, and the export command.

usage: video_e2e.py APP SITE_MANIFEST

Posts hostile frames to the recording endpoint (a body far over the limit, an empty one).
"""

import json
import os
import sys
import time

from harness import Harness, check, verdict

APP, MANIFEST = sys.argv[1:3]
with open(MANIFEST, encoding="utf-8") as manifest_file:
    EMBEDDED = json.load(manifest_file)


def app_process():
    """The pid of the app the driver started (the one process running its executable)."""
    target = os.path.realpath(APP)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.path.realpath(f"/proc/{entry}/exe") == target:
                    return int(entry)
            except OSError:
                continue
    return None


def peak_memory_mib(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


BIG_FRAME_MIB = 256


def hostile_frames(driver):
    """A frame far over the limit is refused without the app reading it; an empty one is a bad
    request. (WebKit itself hands the body over in memory, twice its size; reading it whole cost
    another copy.)"""
    driver.wait_loaded()
    session = driver.invoke("record_start")["value"]
    pid = app_process()
    before = peak_memory_mib(pid)
    started = time.time()
    answers = driver.run_async(
        """
        const post = async (size) => (await fetch(`/__record/${arguments[0]}?t=0`,
            {method: 'POST', body: new Uint8Array(size)})).status;
        return [await post(arguments[1] << 20), await post(0)];
        """,
        session,
        BIG_FRAME_MIB,
        timeout=120,
    )
    took = time.time() - started
    grown = peak_memory_mib(pid) - before
    print(
        f"info a {BIG_FRAME_MIB} MiB frame: answered in {took:.1f} s, "
        f"the app's peak grew {grown:.0f} MiB"
    )
    check(
        "a frame far over the limit is refused (413) and an empty one is a bad request (400)",
        answers == {"ok": True, "value": [413, 400]},
        answers,
    )
    check(
        "the refused frame was not read whole into the app",
        grown < 2.5 * BIG_FRAME_MIB,
        f"{grown:.0f} MiB",
    )


def main():
    with Harness(APP, prefix="tessaly-video-") as harness:
        driver = harness.start()
        for session in [lambda: hostile_frames(driver)]:
            driver.start()
            try:
                session()
            finally:
                driver.stop()
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
