#!/usr/bin/env python3
"""Prints the time from pressing Measure in the app's panel to the first animation frame of the
"/open/" page that shows the result, for a corpus repository and a synthetic history of 5,000
commits. The app runs on its own virtual display, driven through WebKitWebDriver.

usage: measure.py [APP]   (default build/host/tessaly-app)
"""

import importlib.util
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import ROOT, Harness, corpus_bundle  # noqa: E402

APP = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "host", "tessaly-app")
SAMPLE = "fd"
SYNTHETIC_COMMITS = 5000


def synthetic_history(path):
    """The engine benchmark's synthetic repository."""
    spec = importlib.util.spec_from_file_location(
        "bench_engine", os.path.join(ROOT, "scripts", "bench-engine.py")
    )
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.synthetic(module.Path(path), SYNTHETIC_COMMITS)


def main():
    sys.stdout.reconfigure(line_buffering=True)
    with Harness(APP, prefix="tessaly-bench-") as harness:
        repositories = []
        bundle = corpus_bundle(SAMPLE)
        if bundle:
            folder = os.path.join(harness.temp, SAMPLE)
            subprocess.run(["git", "clone", "-q", bundle, folder], check=True)
            repositories.append((f"corpus {SAMPLE}", folder))
        else:
            print(f"(no corpus bundle {SAMPLE}; set TESSALY_SHARED)")
        synthetic = os.path.join(harness.temp, "synthetic")
        synthetic_history(synthetic)
        repositories.append((f"synthetic, {SYNTHETIC_COMMITS:,} commits", synthetic))

        # One tab throughout: a new one would first reopen the last measurement.
        driver = harness.start()
        driver.start()
        try:
            driver.wait_loaded()
            print("Measure pressed to the first frame of /open/")
            for name, folder in repositories:
                pressed = driver.press_measure(folder)
                frame = driver.first_frame_on_open(timeout=600)
                shown = "did not open" if frame is None else f"{(frame - pressed) / 1000:.2f} s"
                print(f"  {name:<28} {shown}")
        finally:
            driver.stop()


if __name__ == "__main__":
    main()
