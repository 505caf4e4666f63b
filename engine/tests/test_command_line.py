"""The engine's command line as the desktop host runs it: arguments, emptied environment,
progress lines, error lines and exit status."""

from __future__ import annotations

import errno
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from gitrepo import ENGINE, ENGINE_COMMAND, ROOT, Repo, load, run_engine

sys.path.insert(0, str(ENGINE.parent))
from tessaly_engine import cli, gitio  # noqa: E402
from tessaly_engine.cli import clone, repo_name, without_credentials  # noqa: E402
from tessaly_engine.progress import Progress  # noqa: E402

PROGRESS = re.compile(r"^\[(\d)/(\d)\] (\w+) (\d+)/(\d+)$")
# One line of each form the engine prints, which the host, the server and the page read too.
SAMPLE_LINES = json.loads((Path(__file__).parent / "progress-lines.json").read_text())["lines"]
COPIED = ["HOME", "USER", "LANG", "TMPDIR", "TEMP", "TMP", "SSH_AUTH_SOCK"]


def host_env(tmp: Path) -> dict[str, str]:
    """The environment the host gives the engine: emptied, then only these variables."""
    env = {
        "PATH": os.environ["PATH"],
        "PYTHONDONTWRITEBYTECODE": "1",
        "PYTHONUTF8": "1",
        "GIT_TERMINAL_PROMPT": "0",
        "HOME": str(tmp),
    }
    env.update({k: os.environ[k] for k in COPIED if k in os.environ and k != "HOME"})
    return env


@pytest.fixture(scope="module")
def small_repo(tmp_path_factory):
    repo = Repo(tmp_path_factory.mktemp("cli") / "repo")
    repo.write("src/lib.rs", "fn a() {}\n")
    repo.commit("One")
    repo.write("src/lib.rs", "fn a() {}\nfn b() {}\n")
    repo.commit("Two")
    return repo


def line_form(line: str) -> str:
    """A progress line with its numbers and its free text (a name, a path, a reason) taken out."""
    free = re.match(r"^\[(done|repository|resume)\] ", line)
    if free:
        return free.group(0) + ("N" if re.match(r"^\[resume\] \d+ commits kept", line) else "…")
    return re.sub(r"\d+", "N", line)


def test_every_line_the_engine_prints_has_a_sample(small_repo, tmp_path):
    forms = {line_form(sample["line"]) for sample in SAMPLE_LINES}
    scratch = tmp_path / ".measuring-1"
    scratch.mkdir()
    proc = run_engine(small_repo.path, scratch, env=host_env(tmp_path))
    assert proc.returncode == 0, proc.stderr
    printed = {line_form(line) for line in proc.stdout.splitlines()}
    assert printed and printed <= forms, printed - forms


def test_host_command_line_from_another_folder(small_repo, tmp_path):
    scratch = tmp_path / ".measuring-1"
    scratch.mkdir()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    proc = run_engine(small_repo.path, scratch, cwd=elsewhere, env=host_env(tmp_path))
    assert proc.returncode == 0, proc.stderr
    assert {p.name for p in scratch.iterdir()} == {"measurement.json", "measurement.html", "code"}
    assert sorted(p.name for p in (scratch / "code").iterdir()) == ["0.json"]
    assert list(elsewhere.iterdir()) == []  # nothing written into the working folder
    lines = proc.stdout.splitlines()
    assert lines and all(line.startswith("[") for line in lines)
    steps = [PROGRESS.match(line) for line in lines]
    assert any(steps)
    for m in filter(None, steps):
        assert int(m.group(4)) <= int(m.group(5))
    assert load(scratch)["repo"] == "repo"


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda tmp: tmp, "is not a git repository"),
        (lambda tmp: Repo(tmp / "empty").path, "has no commits"),
        (lambda tmp: tmp / "absent", "is not a folder"),
        (lambda tmp: "git://example.invalid/x.git", "addresses beginning git:// are not supported"),
    ],
    ids=["plain folder", "empty history", "missing folder", "other address"],
)
def test_failures_end_with_one_line_and_a_nonzero_status(tmp_path, make, expected):
    target = make(tmp_path)
    out = tmp_path / "out"
    out.mkdir()
    proc = run_engine(target, out, env=host_env(tmp_path))
    assert proc.returncode != 0
    said = [line for line in proc.stderr.splitlines() if line.strip()]
    assert said[-1].startswith("tessaly: ") and expected in said[-1]
    assert not any(line.startswith("fatal:") for line in said)  # the sentence says it all
    assert not (out / "measurement.json").exists()


def test_version_is_answered_without_a_target(tmp_path):
    proc = subprocess.run(
        ["/usr/bin/python3", str(ENGINE), "--version"], capture_output=True, text=True
    )
    assert proc.returncode == 0
    version = json.loads((ROOT / "package.json").read_text(encoding="utf-8"))["version"]
    assert proc.stdout.strip() == f"tessaly.py {version}"


def test_an_ssh_address_is_cloned(tmp_path, monkeypatch):
    cloned: list[str] = []
    monkeypatch.setattr(cli, "clone", lambda address, *_a, **_k: cloned.append(address))
    monkeypatch.setattr(cli.gitio, "open_repository", _stop_here)
    with pytest.raises(_Stopped):
        cli.run(cli.parse_args(["ssh://git@example.invalid/o/r.git", "--no-open"]))
    assert cloned == ["ssh://git@example.invalid/o/r.git"]


class _Stopped(Exception):
    pass


def _stop_here(*_args):
    raise _Stopped


def test_refused_clone_reports_git_and_leaves_no_clone(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    env = host_env(tmp_path)
    temp = tmp_path / "temp"
    temp.mkdir()
    env["TMPDIR"] = str(temp)
    # Nothing listens on the discard port of the loopback address: the connection is refused.
    proc = run_engine("http://127.0.0.1:9/none.git", out, env=env)
    assert proc.returncode != 0
    assert "unable to access" in proc.stderr  # git's own line, unchanged
    assert proc.stderr.splitlines()[-1].startswith("tessaly: could not clone")
    assert list(temp.iterdir()) == []


def test_clone_reports_percentages(small_repo, tmp_path):
    lines: list[str] = []

    class Sink:
        def write(self, text):
            lines.extend(text.splitlines())

        def flush(self):
            pass

    clone(small_repo.path.as_uri(), str(tmp_path / "c.git"), Progress(1, Sink()))
    assert lines[0] == "cloning 0%" and lines[-1] == "cloning 100%"
    assert all(re.fullmatch(r"cloning \d{1,3}%", line) for line in lines)
    assert {line_form(line) for line in lines} <= {line_form(s["line"]) for s in SAMPLE_LINES}
    assert (tmp_path / "c.git" / "HEAD").exists()


@pytest.mark.parametrize(
    "address, name",
    [
        ("https://github.com/sharkdp/fd", "sharkdp/fd"),
        ("https://github.com/sharkdp/fd.git/", "sharkdp/fd"),
        ("git@github.com:BurntSushi/ripgrep.git", "BurntSushi/ripgrep"),
        ("https://user:secret@example.com/group/sub/proj.git", "sub/proj"),
        ("/srv/repos/tool.bundle", "tool"),
    ],
)
def test_repository_names(address, name):
    assert repo_name(address) == name
    assert "secret" not in without_credentials(address)


def test_template_beside_the_script_is_filled(small_repo, tmp_path):
    engine_copy = tmp_path / "engine"
    shutil.copytree(
        ENGINE.parent, engine_copy, ignore=shutil.ignore_patterns("tests", "__pycache__")
    )
    (engine_copy / "viewer-template.html").write_text(
        '<!DOCTYPE html><html><head><title>t</title></head><body><main id="app"></main>'
        '<script id="doc" type="application/json"></script></body></html>',
        encoding="utf-8",
    )
    out = tmp_path / "out"
    out.mkdir()
    proc = subprocess.run(
        [
            "/usr/bin/python3",
            "-I",
            "-B",
            "-u",
            "-X",
            "utf8",
            str(engine_copy / "tessaly.py"),
            str(small_repo.path),
            "--out",
            str(out / "page.html"),
            "--no-open",
        ],
        cwd=tempfile.gettempdir(),
        env=host_env(tmp_path),
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
    )
    assert proc.returncode == 0, proc.stderr
    page = (out / "page.html").read_text(encoding="utf-8")
    assert page.startswith("<!DOCTYPE html><html>") and '<main id="app">' in page
    assert '<script id="doc" type="application/json">{"repo":"repo"' in page
    assert not (out / "measurement.json").exists()  # only with --keep-json


def test_a_full_disk_is_one_clear_line(small_repo, tmp_path, monkeypatch, capsys):
    def full(_src, _dst):
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(cli.os, "replace", full)
    status = cli.main([str(small_repo.path), "--out", str(tmp_path / "m.html"), "--no-open"])
    assert status == 1
    assert (
        capsys.readouterr().err.splitlines()[-1]
        == f"tessaly: the disk is full: could not write {tmp_path / 'm.html'}"
    )
    assert list(tmp_path.iterdir()) == []  # no half-written file left behind


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["ctrl-c", "terminate"])
def test_stopping_during_a_clone_removes_it(tmp_path, signum):
    # A server that accepts the connection and never answers keeps git cloning.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    port = server.getsockname()[1]
    temp = tmp_path / "temp"
    temp.mkdir()
    env = host_env(tmp_path) | {"TMPDIR": str(temp)}
    proc = subprocess.Popen(
        [
            *ENGINE_COMMAND,
            f"http://127.0.0.1:{port}/r.git",
            "--out",
            str(tmp_path / "m.html"),
            "--no-open",
        ],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        conn, _ = server.accept()  # git is connected: the clone folder exists by now
        deadline = time.monotonic() + 10
        while not any(temp.iterdir()) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert any(temp.iterdir())
        proc.send_signal(signum)
        _out, err = proc.communicate(timeout=20)
        conn.close()
    finally:
        server.close()
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 130
    assert err.splitlines()[-1] == "tessaly: stopped"
    assert list(temp.iterdir()) == []


def _local_name(target: Path, tmp: Path) -> str:
    git_dir, top = cli.locate(str(target))
    return cli.local_name(gitio.open_repository(git_dir, str(tmp)), top)


def test_local_names_come_from_the_origin_or_the_folder(tmp_path):
    repo = Repo(tmp_path / "my tool")
    repo.write("src/a.py", "a = 1\n")
    repo.commit("One")
    subprocess.run(
        ["git", "clone", "-q", "--bare", str(repo.path), str(tmp_path / "tool.git")], check=True
    )
    for target, name in [
        (repo.path, "my-tool"),
        (repo.path / "src", "my-tool"),
        (repo.path / ".git", "my-tool"),  # the git folder is named by the folder it serves
        (tmp_path / "tool.git", "tool"),
    ]:
        assert _local_name(target, tmp_path) == name, target
    repo.git("remote", "add", "origin", "git@github.com:owner/tool.git")
    assert _local_name(repo.path / ".git", tmp_path) == "owner/tool"


@pytest.mark.parametrize(
    "target, expected",
    [
        ("BurntSushi/ripgrep", "https://github.com/BurntSushi/ripgrep"),
        ("sharkdp/fd.rs", "https://github.com/sharkdp/fd.rs"),
        ("../ripgrep", "../ripgrep"),
        ("owner/..", "owner/.."),
        ("a/b/c", "a/b/c"),
        ("ripgrep", "ripgrep"),
        ("owner/name x", "owner/name x"),
        ("https://example.org/o/n", "https://example.org/o/n"),
    ],
)
def test_owner_and_name_stand_for_the_code_host(target, expected, tmp_path, monkeypatch):
    from tessaly_engine.shorthand import expand_owner_name

    monkeypatch.chdir(tmp_path)
    assert expand_owner_name(target) == expected


def test_an_existing_folder_named_like_owner_and_name_stays_a_folder(
    small_repo, tmp_path, monkeypatch
):
    from tessaly_engine.shorthand import expand_owner_name

    (tmp_path / "owner").mkdir()
    shutil.copytree(small_repo.path, tmp_path / "owner" / "name")
    monkeypatch.chdir(tmp_path)
    assert expand_owner_name("owner/name") == "owner/name"
    out = tmp_path / "page.html"
    assert cli.main(["owner/name", "--out", str(out), "--no-open"]) == 0
    assert out.exists()
