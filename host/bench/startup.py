#!/usr/bin/env python3
"""Prints the desktop host's figures: executable size, time from start to the home page's load,
memory with the home page open (the app and its web and network processes together), and the
frames per second of the playing home page.

usage: startup.py [APP]   (default build/host/tessaly-app; runs on its own virtual display)
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

APP = sys.argv[1] if len(sys.argv) > 1 else "build/host/tessaly-app"
RUNS = 5


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue.extend(children.get(current, []))
    return found


def memory_kib(pid):
    rss = pss = 0
    for process in descendants(pid):
        try:
            with open(f"/proc/{process}/smaps_rollup") as f:
                for line in f:
                    name, value = line.split()[:2] if ":" in line else ("", "0")
                    if name == "Rss:":
                        rss += int(value)
                    elif name == "Pss:":
                        pss += int(value)
        except OSError:
            pass
    return rss, pss


def webdriver(url, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(
        url + path, data=data, method=method, headers={"Content-Type": "application/json"}
    )
    with urllib.request.urlopen(request, timeout=120) as response:
        return json.loads(response.read() or b"{}").get("value")


def frames_per_second(env):
    """Animation frames in 3 s of the home page playing, the app driven by WebKitWebDriver."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    driver = subprocess.Popen(
        ["WebKitWebDriver", f"--port={port}"],
        env=env,
        start_new_session=True,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    url = f"http://127.0.0.1:{port}"
    try:
        for _ in range(100):
            try:
                webdriver(url, "GET", "/status")
                break
            except OSError:
                time.sleep(0.1)
        options = {"binary": os.path.abspath(APP), "args": ["--automation"]}
        session = webdriver(
            url,
            "POST",
            "/session",
            {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}},
        )["sessionId"]
        time.sleep(3)
        count = (
            "const done = arguments[0];"
            "document.getElementById('intro-go')?.click();"
            "let frames = 0; const start = performance.now();"
            "const tick = () => { frames++; if (performance.now() - start < 3000)"
            " requestAnimationFrame(tick); else done(frames / 3); };"
            "requestAnimationFrame(tick);"
        )
        fps = webdriver(
            url, "POST", f"/session/{session}/execute/async", {"script": count, "args": []}
        )
        webdriver(url, "DELETE", f"/session/{session}")
        return fps
    finally:
        os.killpg(driver.pid, signal.SIGTERM)
        driver.wait(timeout=10)


def main():
    temp = tempfile.mkdtemp(prefix="tessaly-bench-")
    env = dict(os.environ, XDG_DATA_HOME=f"{temp}/data", XDG_CACHE_HOME=f"{temp}/cache")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1600x1000x24"],
        pass_fds=(write_end,),
        start_new_session=True,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    with os.fdopen(read_end) as f:
        env["DISPLAY"] = ":" + f.readline().strip()
    loads, rss, pss = [], [], []
    try:
        for _ in range(RUNS):
            started = time.monotonic()
            app = subprocess.Popen(
                [APP, "--report-load"],
                env=env,
                stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL,
                text=True,
                start_new_session=True,
            )
            line = app.stdout.readline()
            loads.append((time.monotonic() - started) * 1000)
            if not line.startswith("loaded"):
                raise SystemExit("the app did not report its load")
            time.sleep(3)  # let the page settle before reading memory
            r, p = memory_kib(app.pid)
            rss.append(r)
            pss.append(p)
            os.killpg(app.pid, signal.SIGTERM)
            app.wait(timeout=10)
        fps = frames_per_second(env)
    finally:
        os.killpg(xvfb.pid, signal.SIGTERM)
        xvfb.wait(timeout=10)
        shutil.rmtree(temp, ignore_errors=True)

    loads.sort()
    print(f"host executable size: {os.path.getsize(APP) / 1024:.0f} KiB")
    print(
        f"start to home page load: median {loads[len(loads) // 2]:.0f} ms "
        f"(min {loads[0]:.0f}, max {loads[-1]:.0f}, {RUNS} runs)"
    )
    print(
        f"memory with the home page open: RSS {sorted(rss)[len(rss) // 2] / 1024:.0f} MiB, "
        f"PSS {sorted(pss)[len(pss) // 2] / 1024:.0f} MiB (app, web and network processes)"
    )
    print(f"home page playing: {fps:.0f} frames per second")


if __name__ == "__main__":
    main()
