"""However the engine ends, nothing of it stays: no worker holding its output, no clone
being written, no trace on standard error."""

from __future__ import annotations

import os
import select
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from gitrepo import ENGINE_COMMAND, Repo
from test_command_line import host_env


@pytest.fixture(scope="module")
def long_history(tmp_path_factory) -> Repo:
    """Enough commits of enough functions that a run lasts a few seconds."""
    repo = Repo(tmp_path_factory.mktemp("long") / "repo")
    stream = []
    for k in range(400):
        body = "".join(
            f"def f{k}_{i}(x):\n    if x > {i}:\n        return x\n    return {i}\n\n"
            for i in range(40)
        )
        data = body.encode()
        stream += [
            "commit refs/heads/main",
            f"committer A <a@example.invalid> {1700000000 + 60 * k} +0000",
            "data 1",
            "c",
            f"M 644 inline src/m{k % 25}.py",
            f"data {len(data)}",
            body,
            "",
        ]
    subprocess.run(
        ["git", "-C", str(repo.path), "fast-import", "--quiet"],
        input="\n".join(stream).encode(),
        check=True,
        env=repo.env,
    )
    return repo


def _start(target: str, tmp: Path, env: dict[str, str]) -> subprocess.Popen:
    return subprocess.Popen(
        [
            *ENGINE_COMMAND,
            target,
            "--out",
            str(tmp / "m.html"),
            "--keep-json",
            "--no-open",
            "--code-dir",
            str(tmp / "code"),
        ],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )


def _wait_for_line(proc: subprocess.Popen, prefix: bytes) -> None:
    assert proc.stdout is not None
    for line in proc.stdout:
        if line.startswith(prefix):
            return
    raise AssertionError(
        f"the engine ended before {prefix!r}: {proc.stderr.read() if proc.stderr else ''}"
    )


def _marked(mark: str) -> list[int]:
    """The processes whose environment holds the mark: the engine's and what it started."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if (
                entry.name.isdigit()
                and f"TESSALY_TEST_MARK={mark}".encode() in (entry / "environ").read_bytes()
            ):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def _workers(mark: str, engine: int) -> list[int]:
    """The engine's worker processes among the marked ones: its children that run Python
    (forked from it, or new interpreters), not git."""
    found = []
    for pid in _marked(mark):
        try:
            stat = Path(f"/proc/{pid}/stat").read_bytes()
            program = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
        except OSError:
            continue
        parent = int(stat[stat.rindex(b")") + 2 :].split()[1])
        if parent == engine and program == ENGINE_COMMAND[0].encode():
            found.append(pid)
    return found


def _wait_for_workers(proc: subprocess.Popen, mark: str) -> None:
    """Read the progress until the engine's workers run."""
    assert proc.stdout is not None
    deadline = time.monotonic() + 60
    while not _workers(mark, proc.pid):
        line = proc.stdout.readline()
        if not line or time.monotonic() > deadline:
            raise AssertionError("the engine ended or took a minute without starting workers")


@pytest.mark.skipif(not Path("/proc").is_dir(), reason="looks for the workers in /proc")
@pytest.mark.parametrize("signum", [signal.SIGKILL, signal.SIGHUP], ids=["killed", "hung up"])
def test_an_abrupt_end_closes_the_output_at_once(long_history, tmp_path, signum):
    temp = tmp_path / "temp"
    temp.mkdir()
    mark = str(tmp_path)
    env = host_env(tmp_path) | {"TMPDIR": str(temp), "TESSALY_TEST_MARK": mark}
    proc = _start(str(long_history.path), tmp_path, env)
    try:
        _wait_for_workers(proc, mark)
        proc.send_signal(signum)
        assert proc.stdout is not None
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline:
            ready, _, _ = select.select(
                [proc.stdout], [], [], max(0.0, deadline - time.monotonic())
            )
            if ready and not proc.stdout.read1(65536):
                break
        else:
            pytest.fail("the output stayed open a second after the engine ended")
        proc.wait(5)
        deadline = time.monotonic() + 1
        while _marked(mark) and time.monotonic() < deadline:
            time.sleep(0.02)
        assert _marked(mark) == []
        if signum != signal.SIGKILL:
            assert list(temp.iterdir()) == []
        assert not [p for p in temp.iterdir() if p.name.startswith("pymp-")]
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_two_quick_stops_end_with_one_line(long_history, tmp_path):
    temp = tmp_path / "temp"
    temp.mkdir()
    proc = _start(str(long_history.path), tmp_path, host_env(tmp_path) | {"TMPDIR": str(temp)})
    _wait_for_line(proc, b"[2/5] commits")
    proc.send_signal(signal.SIGINT)
    time.sleep(0.01)
    proc.send_signal(signal.SIGINT)
    _out, err = proc.communicate(timeout=30)
    assert proc.returncode == 130, err.decode()
    assert err.decode().splitlines() == ["tessaly: stopped"]
    assert list(temp.iterdir()) == [] and not (tmp_path / "m.html").exists()


@pytest.mark.skipif(not Path("/proc").is_dir(), reason="looks for the workers in /proc")
def test_a_repository_removed_under_the_engine_ends_it(long_history, tmp_path):
    """It finishes from what git holds open, or ends with its sentence: it never waits on."""
    copy = tmp_path / "copy.git"
    subprocess.run(["git", "clone", "-q", "--bare", str(long_history.path), str(copy)], check=True)
    mark = str(tmp_path)
    proc = _start(str(copy), tmp_path, host_env(tmp_path) | {"TESSALY_TEST_MARK": mark})
    try:
        _wait_for_workers(proc, mark)
        shutil.rmtree(copy)
        _out, err = proc.communicate(timeout=60)
        said = err.decode().splitlines()
        assert proc.returncode == 0 or (proc.returncode == 1 and said[-1].startswith("tessaly: "))
        assert _marked(mark) == []
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_stopping_the_engine_alone_ends_its_clone(tmp_path):
    """git's helpers go on writing the clone unless the whole group of processes ends."""
    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "git").write_text(
        "#!/bin/sh\n"
        'case "$*" in *clone*) ;; *) exit 1 ;; esac\n'
        "for a; do dest=$a; done\n"
        '( while :; do mkdir -p "$dest/objects"; echo x > "$dest/objects/$$"; sleep 0.01; done ) &\n'
        "echo 'Receiving objects:  10% (1/10)' >&2\n"
        "wait\n"
    )
    (fake / "git").chmod(0o755)
    temp = tmp_path / "temp"
    temp.mkdir()
    env = host_env(tmp_path) | {
        "TMPDIR": str(temp),
        "PATH": f"{fake}{os.pathsep}{os.environ['PATH']}",
    }
    proc = _start("https://example.invalid/o/r.git", tmp_path, env)
    _wait_for_line(proc, b"cloning 9%")
    proc.send_signal(signal.SIGTERM)
    _out, err = proc.communicate(timeout=20)
    assert proc.returncode == 130 and err.decode().splitlines()[-1] == "tessaly: stopped"
    time.sleep(0.3)  # a helper left running would have made the folder again by now
    assert list(temp.iterdir()) == []
