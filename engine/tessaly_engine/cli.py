"""Command line: measure a folder or a clone address and write the outputs."""

from __future__ import annotations

import argparse
import errno
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import traceback
import webbrowser
from pathlib import Path

from . import gitio
from .measure import MeasureError, history_json, measure
from .page import document_json, render_page
from .progress import Progress
from .shorthand import expand_owner_name

CLONE_PREFIXES = ("https://", "http://", "git@")
TEMPLATE_NAME = "viewer-template.html"


class Failure(Exception):
    """Ends the run with a one-line message on standard error."""


def is_clone_address(target: str) -> bool:
    return target.startswith(CLONE_PREFIXES)


def repo_name(address: str) -> str:
    """"owner/repo" from a clone address or remote URL; a local path gives its folder name."""
    text = address.strip().rstrip("/")
    for suffix in (".git", ".bundle"):
        if text.endswith(suffix):
            text = text[: -len(suffix)]
    if text.startswith(("https://", "http://", "ssh://", "git://")):
        path = text.split("://", 1)[1].split("/", 1)[1] if "/" in text.split("://", 1)[1] else ""
    elif re.match(r"^[\w.-]+@[\w.-]+:", text):
        path = text.split(":", 1)[1]
    else:
        return os.path.basename(text.replace("\\", "/").rstrip("/")) or "repository"
    parts = [p for p in path.split("/") if p]
    return "/".join(parts[-2:]) if parts else "repository"


def local_name(repo: str) -> str:
    url = gitio.run(repo, ["config", "--get", "remote.origin.url"], check=False, quiet=True).decode().strip()
    if url and is_clone_address(url) or url.startswith(("ssh://", "git://")):
        return repo_name(url)
    top = gitio.run(repo, ["rev-parse", "--show-toplevel"], check=False, quiet=True).decode().strip()
    folder = top or os.path.abspath(repo)
    name = os.path.basename(folder.rstrip("/\\"))
    name = name[:-4] if name.endswith(".git") and len(name) > 4 else name
    # Readers take the text before the first blank as the repository's identifier.
    return re.sub(r"\s+", "-", name.strip()) or "repository"


def without_credentials(address: str) -> str:
    """The address with any user name and password before the host taken out."""
    return re.sub(r"^([a-z][a-z0-9+.-]*://)[^/@]*@", r"\1", address, flags=re.IGNORECASE)


def safe_file_word(name: str) -> str:
    return re.sub(r"[^A-Za-z0-9._-]+", "-", name).strip(".-") or "repository"


_PROGRESS = re.compile(r"^(Receiving objects|Resolving deltas):\s+(\d+)%")
# git's progress talk, dropped; anything else it says (the server's messages too) is relayed.
_CHATTER = (
    "Cloning into", "Receiving objects", "Resolving deltas", "Counting objects",
    "Compressing objects", "Enumerating objects", "Total ", "remote: Counting objects",
    "remote: Compressing objects", "remote: Enumerating objects", "remote: Total ",
    "remote: Finding sources",
)


def clone(address: str, dest: str, progress: Progress) -> None:
    """`git clone --bare` with its progress turned into "cloning {percent}%" lines."""
    cmd = ["git", "-c", "core.quotePath=false", "clone", "--bare", "--progress", "--", address, dest]
    try:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    except FileNotFoundError as err:
        raise Failure("git was not found on PATH") from err
    assert proc.stderr is not None
    shown = -1
    last = 0.0
    buf = b""
    try:
        progress.say("cloning 0%")
        while True:
            chunk = proc.stderr.read1(4096) if hasattr(proc.stderr, "read1") else proc.stderr.read(4096)
            if not chunk:
                break
            buf += chunk
            *pieces, buf = re.split(rb"[\r\n]", buf)
            for raw in pieces:
                line = raw.decode("utf-8", "replace")
                m = _PROGRESS.match(line)
                if m:
                    pct = int(m.group(2))
                    overall = pct * 9 // 10 if m.group(1) == "Receiving objects" else 90 + pct // 10
                    now = time.monotonic()
                    if overall != shown and (now - last >= 0.1 or overall >= 100):
                        shown, last = overall, now
                        progress.say(f"cloning {overall}%")
                elif line.strip() and not line.startswith(_CHATTER):
                    sys.stderr.write(line + "\n")
        if buf.strip() and not buf.decode("utf-8", "replace").startswith(_CHATTER):
            sys.stderr.write(buf.decode("utf-8", "replace") + "\n")
        status = proc.wait()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    sys.stderr.flush()
    if status != 0:
        raise Failure(f"could not clone {without_credentials(address)}")
    progress.say("cloning 100%")


def _remove_tree(path: str) -> None:
    def retry(func, p, _exc):
        # Pack files are read-only on some systems; make them writable and try again.
        try:
            os.chmod(p, stat.S_IWRITE | stat.S_IREAD)
            func(p)
        except OSError:
            pass

    shutil.rmtree(path, onerror=retry)


def write_text(path: Path, text: str) -> None:
    """Write through a temporary file so a failed write leaves no half file behind."""
    tmp = path.with_name(path.name + ".part")
    try:
        with open(tmp, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        os.replace(tmp, path)
    except OSError as err:
        try:
            tmp.unlink()
        except OSError:
            pass
        if err.errno == errno.ENOSPC:
            raise Failure(f"the disk is full: could not write {path}") from err
        raise Failure(f"could not write {path}: {err.strerror or err}") from err


def read_template() -> str | None:
    """The page template beside the engine package, in its folder or in the zip application."""
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), TEMPLATE_NAME)
    try:
        # The package's loader reads both: a plain file, or a member of the zip it came from.
        return __loader__.get_data(path).decode("utf-8")  # type: ignore[name-defined]
    except (OSError, UnicodeDecodeError):
        return None


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(prog="tessaly.py", description="Measure a git repository's history.")
    p.add_argument("target", help="a folder holding a git repository, a clone address, or owner/name")
    p.add_argument("--out", help="the one-page form to write (default tessaly-{name}.html here)")
    p.add_argument("--keep-json", action="store_true", help="also write measurement.json beside --out")
    p.add_argument("--no-open", action="store_true", help="do not open the page in a browser")
    p.add_argument("--code-dir", help="write one code history per unit, {unit}.json, into this folder")
    p.add_argument("--max-commits", type=int, help="measure only the first N non-merge commits")
    p.add_argument("--name", help="display name of the repository (default: from its address)")
    args = p.parse_args(argv)
    if args.max_commits is not None and args.max_commits < 1:
        p.error("--max-commits must be at least 1")
    return args


def run(args: argparse.Namespace) -> None:
    progress = Progress(5)
    target = expand_owner_name(args.target)
    scratch = None
    try:
        if is_clone_address(target):
            scratch = tempfile.mkdtemp(prefix="tessaly-clone-")
            repo = os.path.join(scratch, "repo.git")
            clone(target, repo, progress)
            name = args.name or repo_name(target)
        else:
            if not os.path.isdir(target):
                raise Failure(f"{target} is not a folder")
            try:
                gitio.run(target, ["rev-parse", "--git-dir"])
            except gitio.GitError as err:
                raise Failure(f"{target} is not a git repository") from err
            repo = target
            name = args.name or local_name(repo)
        progress.say(f"[repository] {name}")
        result = measure(repo, name, max_commits=args.max_commits, with_histories=bool(args.code_dir), progress=progress)
    finally:
        if scratch is not None:
            _remove_tree(scratch)

    out = Path(args.out) if args.out else Path.cwd() / f"tessaly-{safe_file_word(name.rsplit('/', 1)[-1])}.html"
    text = document_json(result.document)
    template = read_template()
    if template is None:
        print(f"tessaly: no {TEMPLATE_NAME} beside the engine (make site writes it): the page holds "
              "the measurement but not the viewer", file=sys.stderr)
    units = len(result.histories) if args.code_dir else 0
    step = progress.step("writing", units + 1)
    try:
        out.parent.mkdir(parents=True, exist_ok=True)
    except OSError as err:
        raise Failure(f"could not make the folder {out.parent}: {err.strerror or err}") from err
    if args.keep_json:
        write_text(out.parent / "measurement.json", text)
    write_text(out, render_page(text, name, template))
    if args.code_dir:
        code = Path(args.code_dir)
        try:
            code.mkdir(parents=True, exist_ok=True)
        except OSError as err:
            raise Failure(f"could not make the folder {code}: {err.strerror or err}") from err
        for u, (path, snaps) in enumerate(result.histories):
            write_text(code / f"{u}.json", history_json(path, snaps))
            step.advance(u + 1)
    step.finish()
    progress.say(f"[done] {out}")
    if not args.no_open:
        webbrowser.open(out.resolve().as_uri())


def _stop(signum, _frame):
    raise KeyboardInterrupt


def main(argv: list[str] | None = None) -> int:
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.reconfigure(encoding="utf-8", errors="replace")  # type: ignore[union-attr]
        except (AttributeError, ValueError):
            pass
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if hasattr(signal, "SIGTERM"):
        signal.signal(signal.SIGTERM, _stop)
    try:
        run(args)
    except (Failure, MeasureError) as err:
        print(f"tessaly: {err}", file=sys.stderr)
        return 1
    except gitio.GitError as err:
        print(f"tessaly: {err}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("tessaly: stopped", file=sys.stderr)
        return 130
    except OSError as err:
        if err.errno == errno.ENOSPC:
            print("tessaly: the disk is full", file=sys.stderr)
        else:
            print(f"tessaly: {err}", file=sys.stderr)
        return 1
    except Exception as err:  # a fault of the engine: keep the trace, end with one line
        traceback.print_exc()
        print(f"tessaly: internal error: {type(err).__name__}: {err}", file=sys.stderr)
        return 1
    return 0
