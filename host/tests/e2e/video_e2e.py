#!/usr/bin/env python3
"""Recording and video export in the real window, driven through WebKitWebDriver on a virtual
display, and the export command.

usage: video_e2e.py APP SITE_MANIFEST

Posts hostile frames to the recording endpoint (a body far over the limit, an empty one), exports
a sample's first 20 commits twice from the window's dialog and twice with the command, and runs
the command on what it must refuse.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

from harness import HOME, ROOT, Harness, check, ffprobe, verdict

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


SAMPLE = os.path.join(ROOT, "assets", "corpus", "fd", "measurement.json")
# The first 20 commits at 30 frames a second and speed 6: a commit every 7 frames, the last held
# as long.
EXPECTED_FRAMES = 20 * 7 + 7


def probe(path):
    """(frames, seconds, codec, width, height) as ffprobe reads the file, and its frames' hash."""
    stream, info = ffprobe(
        path, "stream=codec_name,width,height,nb_read_frames:format=duration", "-count_frames"
    )
    frames = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"],
        capture_output=True,
        text=True,
        check=False,
    ).stdout
    hashes = [
        line.rsplit(",", 1)[-1].strip() for line in frames.splitlines() if line and line[0] != "#"
    ]
    return {
        "frames": int(stream.get("nb_read_frames", 0)),
        "seconds": float(info.get("format", {}).get("duration", 0)),
        "codec": stream.get("codec_name"),
        "size": [stream.get("width"), stream.get("height")],
        "hash": hashlib.sha256("".join(hashes).encode()).hexdigest(),
    }


def check_video(name, video, codec, size):
    check(
        f"{name}: {EXPECTED_FRAMES} frames (± 1) of {codec} at {size[0]}x{size[1]}, "
        f"{EXPECTED_FRAMES / 30:.1f} s",
        abs(video["frames"] - EXPECTED_FRAMES) <= 1
        and abs(video["seconds"] - EXPECTED_FRAMES / 30) < 0.1
        and video["codec"] == codec
        and video["size"] == size,
        video,
    )


def export_command(harness, *arguments):
    started = time.time()
    done = subprocess.run(
        [APP, "--export-video", *arguments],
        env=harness.env,
        capture_output=True,
        text=True,
        timeout=240,
        check=False,
    )
    return done, time.time() - started


def exports_from_the_command(harness):
    """The first 20 commits, twice: the same frames; progress lines on the way."""
    videos = []
    for n in (1, 2):
        out = os.path.join(harness.temp, f"command-{n}.mp4")
        done, took = export_command(
            harness,
            SAMPLE,
            "--out",
            out,
            "--to",
            "20",
            "--speed",
            "6",
            "--size",
            "640x360",
        )
        lines = done.stdout.splitlines()
        check(
            f"export command {n} ends with status 0, its progress and the file written",
            done.returncode == 0
            and any(line.startswith("frame ") and "left" in line for line in lines)
            and lines[-1].startswith(f"Saved command-{n}.mp4 · video/mp4 · 4.9 s"),
            (done.returncode, done.stdout[-400:], done.stderr[-400:]),
        )
        print(f"info export command {n}: {took:.1f} s")
        videos.append(probe(out) if os.path.exists(out) else {})
    check_video("the command's video", videos[0], "h264", [640, 360])
    check("two exports by the command are the same frames", videos[0]["hash"] == videos[1]["hash"])


def command_refusals(harness):
    """What the command refuses: a sentence on standard error, status 1, and no file."""
    not_a_document = os.path.join(harness.temp, "notes.json")
    with open(not_a_document, "w", encoding="utf-8") as f:
        f.write('{"hello": "world"}')
    out = os.path.join(harness.temp, "refused.webm")
    cases = [
        (
            "a file that is not a measurement",
            [not_a_document, "--out", out],
            "notes.json is not a Tessaly measurement",
        ),
        (
            "an output in a folder that is not there",
            [SAMPLE, "--out", os.path.join(harness.temp, "gone", "x.webm")],
            "cannot be written: there is no folder",
        ),
        (
            "an output that is a folder",
            [SAMPLE, "--out", harness.temp + "/.webm"],
            "cannot be written",
        ),
        (
            "a range outside the history",
            [SAMPLE, "--out", out, "--from", "5", "--to", "100000"],
            "The range 5–100000 is not within this history",
        ),
        (
            "a size over the cap",
            [SAMPLE, "--out", out, "--size", "3840x2160"],
            "A video is at most 1920x1080",
        ),
        ("a name of no video format", [SAMPLE, "--out", out + ".avi"], "ends in .webm or .mp4"),
    ]
    os.makedirs(harness.temp + "/.webm", exist_ok=True)
    for name, arguments, sentence in cases:
        done, _ = export_command(harness, *arguments)
        check(
            f"the command refuses {name} with a sentence and status 1",
            done.returncode == 1 and sentence in done.stderr and not os.path.exists(out),
            (done.returncode, done.stderr[-300:]),
        )


def exports_from_the_window(driver, saved):
    """The dialog beside Record exports the first 20 commits, twice: the same frames, and the
    window is given back as it was."""
    driver.wait_loaded()
    driver.go(HOME + "r/fd/")
    driver.wait_for("return window.tessaly ? true : null")
    # The camera stays as the reader left it: with auto-spin off, two exports start alike.
    driver.run("window.tessaly.scene.spin(false); return null;")
    videos = []
    for n in (1, 2):
        before = driver.run("const s = document.getElementById('scrub'); return Number(s.value);")
        started = driver.run(
            """
            document.getElementById('export-video').click();
            const set = (id, value) => {
              const el = document.getElementById(id);
              el.value = value;
              el.dispatchEvent(new Event('input'));
            };
            set('export-fps', '30');
            set('export-size', '854x480');
            set('export-from', '0');
            set('export-to', '20');
            set('export-speed', '6');
            set('export-format', 'webm');
            const length = document.getElementById('export-length').textContent;
            document.getElementById('export-go').click();
            return {length, busy: document.getElementById('export-status').textContent};
            """
        )
        progressed = False
        text = ""
        deadline = time.time() + 200
        while time.time() < deadline:
            text = driver.run("return document.getElementById('export-status').textContent")
            progressed = progressed or " left" in text
            if text.startswith("Saved") or "not" in text:
                break
            time.sleep(0.2)
        driver.run("document.getElementById('export-dialog').close(); return null;")
        check(
            f"window export {n}: the dialog says how long, shows progress and saves",
            started.get("length") == "147 frames · 4.9 s of video"
            and started.get("busy", "").startswith("The scene is drawing the video")
            and progressed
            and text.startswith("Saved exported.webm · video/webm · 4.9 s"),
            (started, progressed, text),
        )
        after = driver.run("return Number(document.getElementById('scrub').value);")
        check(f"window export {n} gives the position back", after >= before, (before, after))
        copy = os.path.join(os.path.dirname(saved), f"window-{n}.webm")
        if os.path.exists(saved):
            shutil.move(saved, copy)
        videos.append(probe(copy) if os.path.exists(copy) else {})
    check_video("the window's video", videos[0], "vp8", [854, 480])
    check("two exports from the window are the same frames", videos[0]["hash"] == videos[1]["hash"])


def main():
    with Harness(APP, prefix="tessaly-video-") as harness:
        saved = os.path.join(harness.temp, "exported.webm")
        harness.env["TESSALY_TEST_SAVE_AS"] = saved
        driver = harness.start()
        for session in [
            lambda: hostile_frames(driver),
            lambda: exports_from_the_window(driver, saved),
        ]:
            driver.start()
            try:
                session()
            finally:
                driver.stop()
        exports_from_the_command(harness)
        command_refusals(harness)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
