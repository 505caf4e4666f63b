#!/usr/bin/env python3
"""Prints the export command's figures for a long synthetic history: wall time, frames drawn a
second and the file's size, for a video about two minutes long.

usage: export_video.py [APP] [COMMITS] [SIZE] [FPS]
       (defaults build/host/tessaly-app, 5000 commits of 500 units, 1920x1080, 30;
        runs under xvfb-run when there is no display)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import ROOT, ffprobe  # noqa: E402

APP = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/host/tessaly-app")
COMMITS = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
SIZE = sys.argv[3] if len(sys.argv) > 3 else "1920x1080"
FPS = int(sys.argv[4]) if len(sys.argv) > 4 else 30
VIDEO_SECONDS = 120


def main():
    temp = tempfile.mkdtemp(prefix="tessaly-bench-export-")
    try:
        document = os.path.join(temp, f"{COMMITS}.json")
        subprocess.run(
            [
                os.path.join(ROOT, "node_modules/.bin/tsx"),
                os.path.join(ROOT, "scripts/make-large-document.ts"),
                str(COMMITS),
                str(max(1, COMMITS // 10)),
                document,
            ],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        out = os.path.join(temp, "video.webm")
        speed = COMMITS * 1.4 / VIDEO_SECONDS
        env = dict(os.environ, HOME=temp, XDG_DATA_HOME=temp, XDG_CACHE_HOME=temp)
        command = [
            APP,
            "--export-video",
            document,
            "--out",
            out,
            "--size",
            SIZE,
            "--fps",
            str(FPS),
            "--speed",
            f"{speed:g}",
        ]
        if not env.get("DISPLAY"):
            command = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"] + command
        started = time.time()
        done = subprocess.run(command, env=env, capture_output=True, text=True, check=False)
        took = time.time() - started
        if done.returncode != 0:
            print(f"export of {COMMITS} commits failed: {done.stderr.strip()}")
            return 1
        stream, info = ffprobe(out, "stream=nb_read_packets:format=duration", "-count_packets")
        frames = int(stream.get("nb_read_packets", 0))
        seconds = float(info.get("format", {}).get("duration", 0))
        size = os.path.getsize(out)
        print(
            f"export of {COMMITS:,} commits at {SIZE}, {FPS} fps, speed {speed:g}: "
            f"{frames:,} frames, {seconds:.1f} s of video in {took:.0f} s "
            f"({frames / took:.1f} frames a second), {size / 1048576:.1f} MB"
        )
        return 0
    finally:
        shutil.rmtree(temp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
