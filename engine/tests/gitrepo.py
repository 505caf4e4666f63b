"""Small git repositories built by the tests, with fixed identities and dates."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

from tessaly_engine.gitio import Repository, open_repository

ENGINE = Path(__file__).resolve().parent.parent / "tessaly.py"
# The interpreter and flags the host runs the engine with.
ENGINE_COMMAND = ["/usr/bin/python3", "-I", "-B", "-u", "-X", "utf8", str(ENGINE)]
ROOT = ENGINE.parent.parent


def git_env(home: Path) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(
        HOME=str(home),
        GIT_CONFIG_NOSYSTEM="1",
        GIT_AUTHOR_NAME="A",
        GIT_AUTHOR_EMAIL="a@example.invalid",
        GIT_COMMITTER_NAME="A",
        GIT_COMMITTER_EMAIL="a@example.invalid",
    )
    return env


class Repo:
    def __init__(self, path: Path):
        self.path = path
        path.mkdir(parents=True, exist_ok=True)
        self.env = git_env(path.parent)
        self.git("init", "-q", "-b", "main")
        self.git("config", "core.autocrlf", "false")
        self.clock = 0

    def git(self, *args: str, when: str | None = None) -> str:
        env = dict(self.env)
        if when:
            env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = when
        out = subprocess.run(
            ["git", "-C", str(self.path), *args], env=env, check=True, capture_output=True
        )
        return out.stdout.decode()

    def write(self, name: str, content: str | bytes) -> None:
        target = self.path / name
        target.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, str):
            content = content.encode()
        target.write_bytes(content)

    def remove(self, name: str) -> None:
        (self.path / name).unlink()

    def move(self, old: str, new: str) -> None:
        (self.path / new).parent.mkdir(parents=True, exist_ok=True)
        (self.path / old).rename(self.path / new)

    def commit(self, subject: str, when: str | None = None, body: str = "") -> str:
        """Commit everything; `when` defaults to one hour after the previous commit."""
        if when is None:
            self.clock += 1
            when = f"2024-03-0{1 + self.clock // 24}T{self.clock % 24:02d}:00:00+01:00"
        self.git("add", "-A")
        message = subject + ("\n\n" + body if body else "")
        self.git("commit", "-q", "--allow-empty", "-m", message, when=when)
        return self.git("rev-parse", "HEAD").strip()

    def window(self) -> list[str]:
        return self.git("rev-list", "--reverse", "--topo-order", "--no-merges", "HEAD").split()

    def plan(self) -> list[tuple[str, list[str]]]:
        """Every commit with its parents, parents first, as the engine reads them."""
        listed = self.git("rev-list", "--reverse", "--topo-order", "--parents", "HEAD")
        return [(line.split()[0], line.split()[1:]) for line in listed.splitlines()]

    def opened(self, work: Path) -> Repository:
        """The repository as the engine opens it, with `work` (made here) as its work tree."""
        work.mkdir()
        return open_repository(str(self.path / ".git"), str(work))


def run_engine(
    target: str | Path,
    out: Path,
    *extra: str,
    cwd: Path | None = None,
    env: dict | None = None,
    timeout: float | None = None,
):
    """The engine as the host runs it; returns the finished process."""
    args = [
        *ENGINE_COMMAND,
        str(target),
        "--out",
        str(out / "measurement.html"),
        "--keep-json",
        "--no-open",
        "--code-dir",
        str(out / "code"),
        *extra,
    ]
    return subprocess.run(
        args,
        cwd=cwd or out,
        env=env,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def load(out: Path) -> dict:
    return json.loads((out / "measurement.json").read_text(encoding="utf-8"))


def history(out: Path, unit: int) -> dict:
    return json.loads((out / "code" / f"{unit}.json").read_text(encoding="utf-8"))
