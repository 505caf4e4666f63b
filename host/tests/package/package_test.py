#!/usr/bin/env python3
"""The packages as users get them.

usage: package_test.py DIST_FOLDER VERSION

The portable archive is unpacked into a temporary folder, where it starts and measures a small
repository from its window; its `install` script puts it under a temporary prefix, and the
installed program opens its window on a virtual display. The Debian
package is read with dpkg-deb and installed into a throwaway root. Both are signed with a key
made for the test, as a release signs them.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import check, verdict  # noqa: E402

DIST, VERSION = sys.argv[1:3]
SIGN_RELEASE = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "sign-release"
)
ARCHIVE = os.path.join(DIST, f"tessaly-{VERSION}-linux-x86_64.tar.gz")
DEB = os.path.join(DIST, f"tessaly_{VERSION}_amd64.deb")
RESOURCES = [
    "lib/tessaly/engine/tessaly.py",
    "lib/tessaly/engine/tessaly_engine/cli.py",
    "lib/tessaly/engine/viewer-template.html",
    "lib/tessaly/engine/corpus-reference.json",
    "lib/tessaly/python/bin/python3",
    "share/applications/org.tessaly.app.desktop",
    "share/icons/hicolor/512x512/apps/tessaly.png",
    "share/doc/tessaly/copyright",
    "share/doc/tessaly/fonts/LICENSE-instrument-sans.txt",
    "share/doc/tessaly/fonts/LICENSE-jetbrains-mono.txt",
]


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)


def small_repository(folder):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": folder,
        "GIT_AUTHOR_NAME": "a",
        "GIT_AUTHOR_EMAIL": "a@example.org",
        "GIT_COMMITTER_NAME": "a",
        "GIT_COMMITTER_EMAIL": "a@example.org",
    }
    repo = os.path.join(folder, "repo")
    os.makedirs(repo)
    run(["git", "init", "-q", repo], env=env)
    for n, text in enumerate(
        ["def f():\n    return 1\n", "def f(x):\n    if x:\n        return 1\n"]
    ):
        with open(os.path.join(repo, "main.py"), "w", encoding="utf-8") as f:
            f.write(text)
        run(["git", "-C", repo, "add", "main.py"], env=env)
        run(["git", "-C", repo, "commit", "-q", "-m", f"step {n}"], env=env)
    return repo


# The unpacked copy in its window, measuring through the app's own command: the runner finds the
# engine and the interpreter link in the archive's resource folder.
def measures_from_its_window(program, repo):
    with harness.Harness(program, prefix="tessaly-package-measure-") as h:
        driver = h.start()
        driver.start()
        try:
            measured = driver.run_async(
                """
                const stages = new window.__TESSALY__.Channel();
                const text = await window.__TESSALY__.invoke('measure', { target: arguments[0], stages });
                return JSON.parse(text).commits.length;
            """,
                repo,
                timeout=120,
            )
        finally:
            driver.stop()
    check(
        "the unpacked archive starts and measures a repository from its window",
        measured == {"ok": True, "value": 2},
        measured,
    )


def opens_its_window(program):
    with harness.Harness(program, prefix="tessaly-package-window-") as h:
        h.start()
        app = subprocess.Popen(
            [program, "--report-load"],
            env=h.env,
            start_new_session=True,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        h.processes.append(app)
        line = app.stdout.readline()
        check(
            "the installed program opens its window and loads the home page",
            line.startswith("loaded "),
            line or app.stderr.read(),
        )
        os.killpg(app.pid, signal.SIGTERM)
        app.wait(timeout=10)
        error = app.stderr.read()
        check(
            "a build without a release key says so at start-up",
            "update check: This build has no key to check updates with" in error,
            error,
        )


def portable(temp):
    os.makedirs(temp)
    with tarfile.open(ARCHIVE) as archive:
        names = archive.getnames()
    run(["tar", "-xzf", ARCHIVE, "-C", temp])
    top = f"tessaly-{VERSION}"
    check(
        "the archive holds one folder named after the version",
        all(n == top or n.startswith(top + "/") for n in names),
        names[:5],
    )
    unpacked = os.path.join(temp, top)
    missing = [
        p
        for p in RESOURCES + ["bin/tessaly", "install"]
        if not os.path.lexists(os.path.join(unpacked, p))
    ]
    check(
        "the archive holds the program, its resource folder, menu entry and licences",
        not missing,
        missing,
    )
    compiled = [n for n in names if n.endswith(".pyc") and "/tessaly_engine/__pycache__/" in n]
    check("the engine's modules ship with their bytecode", len(compiled) > 10, compiled[:3])
    check(
        "the resource folder's interpreter is the system's Python 3",
        os.readlink(os.path.join(unpacked, "lib/tessaly/python/bin/python3")) == "/usr/bin/python3",
    )
    version = run([os.path.join(unpacked, "bin/tessaly"), "--version"]).stdout.strip()
    check(
        "the unpacked program runs from where it was unpacked",
        version == f"Tessaly {VERSION}",
        version,
    )

    measures_from_its_window(os.path.join(unpacked, "bin/tessaly"), small_repository(temp))

    prefix = os.path.join(temp, "prefix")
    installed = run(
        [os.path.join(unpacked, "install")],
        env={
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "PREFIX": prefix,
            "HOME": os.path.join(temp, "home"),
        },
    )
    check("the install script succeeds", installed.returncode == 0, installed.stderr)
    root = os.path.join(prefix, "share/tessaly")
    check(
        "it installs the version and points current at it",
        os.readlink(os.path.join(root, "current")) == f"versions/{VERSION}"
        and os.path.isfile(os.path.join(root, "versions", VERSION, "bin/tessaly")),
    )
    with open(
        os.path.join(prefix, "share/applications/org.tessaly.app.desktop"), encoding="utf-8"
    ) as f:
        entry = f.read()
    check(
        "the menu entry starts the installed program",
        f'Exec="{root}/current/bin/tessaly"' in entry,
        entry,
    )
    check(
        "the icon is in the user's icon theme",
        os.path.isfile(os.path.join(prefix, "share/icons/hicolor/512x512/apps/tessaly.png")),
    )
    opens_its_window(os.path.join(prefix, "bin/tessaly"))

    removed = run(
        [os.path.join(root, "current", "install"), "--remove"],
        env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PREFIX": prefix},
    )
    left = [
        p
        for p in ("bin/tessaly", "share/tessaly", "share/applications/org.tessaly.app.desktop")
        if os.path.lexists(os.path.join(prefix, p))
    ]
    check(
        "install --remove takes it away again",
        removed.returncode == 0 and not left,
        removed.stderr + str(left),
    )


def debian(temp):
    info = run(["dpkg-deb", "--info", DEB]).stdout
    depends = next((line for line in info.splitlines() if line.strip().startswith("Depends:")), "")
    needed = ["libwebkit2gtk-4.1-0", "python3", "git", "libgl1-mesa-dri"]
    check(
        "the Debian package depends on the web view, Python 3, git and Mesa's drivers",
        all(f" {name}" in depends for name in needed),
        depends,
    )
    contents = run(["dpkg-deb", "--contents", DEB]).stdout
    listed = [p for p in ["bin/tessaly"] + RESOURCES if f"./usr/{p}" not in contents]
    check("the Debian package holds everything under /usr", not listed, listed)

    root = os.path.join(temp, "root")
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        os.makedirs(os.path.join(root, folder))
    open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
    installed = run(
        [
            "dpkg",
            f"--root={root}",
            "--log=/dev/null",
            "--force-depends",
            "--force-not-root",
            "--force-script-chrootless",
            "-i",
            DEB,
        ]
    )
    check(
        "the Debian package installs into a throwaway root",
        installed.returncode == 0,
        installed.stderr,
    )
    landed = [
        p for p in ["bin/tessaly"] + RESOURCES if not os.path.lexists(os.path.join(root, "usr", p))
    ]
    check("its files land there", not landed, landed)
    version = run([os.path.join(root, "usr/bin/tessaly"), "--version"]).stdout.strip()
    check("the installed program runs", version == f"Tessaly {VERSION}", version)


def release(temp):
    downloads = os.path.join(temp, "downloads")
    os.makedirs(downloads)
    for package in (ARCHIVE, DEB):
        shutil.copy(package, downloads)
    key, public = os.path.join(temp, "test.key"), os.path.join(temp, "test.pub")
    run(["minisign", "-G", "-W", "-s", key, "-p", public])
    signed = run([SIGN_RELEASE, downloads, VERSION, key, "https://tessaly.example/", "Notes."])
    check(
        "sign-release signs the packages and writes the manifest",
        signed.returncode == 0,
        signed.stderr,
    )
    for package in (ARCHIVE, DEB):
        name = os.path.basename(package)
        verified = run(["minisign", "-V", "-p", public, "-m", os.path.join(downloads, name)])
        check(
            f"{name} verifies with the release's public key",
            verified.returncode == 0,
            verified.stderr,
        )
    with open(os.path.join(downloads, "latest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    with open(
        os.path.join(downloads, os.path.basename(ARCHIVE) + ".minisig"), encoding="utf-8"
    ) as f:
        signature = f.read()
    offer = manifest.get("platforms", {}).get("linux-x86_64", {})
    check(
        "latest.json offers the archive with its signature",
        manifest.get("version") == VERSION
        and manifest.get("notes") == "Notes."
        and offer.get("url") == f"https://tessaly.example/downloads/{os.path.basename(ARCHIVE)}"
        and offer.get("signature") == signature
        and manifest.get("pub_date", "").endswith("Z"),
        manifest,
    )


def main():
    temp = tempfile.mkdtemp(prefix="tessaly-package-")
    try:
        portable(os.path.join(temp, "portable"))
        debian(os.path.join(temp, "debian"))
        release(os.path.join(temp, "release"))
    finally:
        shutil.rmtree(temp, ignore_errors=True)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
