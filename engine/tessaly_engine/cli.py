"""Command line: measure a folder or a clone address and write the outputs."""

from __future__ import annotations

import argparse
import errno
import io
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import NoReturn

from . import gitio, repository_files
from .assembly import history_pieces
from .measure import MeasureError, Saved, measure
from .outputs import Outputs, WriteError, remove_tree
from .page import document_json, render_page
from .progress import Progress
from .resume import STATE_NAME, Stale, encode_state, load_state
from .shorthand import expand_owner_name
from .spool import Tally

CLONE_PREFIXES = ("https://", "http://", "ssh://", "git@")
# The engine's version: the application's it ships with.
VERSION = "0.3.10"
# An address of another kind than those cloned ("git://", "file://", "ftp://"...).
_OTHER_ADDRESS = re.compile(r"^([a-z][a-z0-9+.-]*)://", re.IGNORECASE)
TEMPLATE_NAME = "viewer-template.html"


class Failure(Exception):
    """Ends the run with a one-line message on standard error."""


def is_clone_address(target: str) -> bool:
    return target.startswith(CLONE_PREFIXES)


def repo_name(address: str) -> str:
    """ "owner/repo" from a clone address or remote URL; a local path gives its folder name."""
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


def local_name(repo: gitio.Repository, top: str | None) -> str:
    """The display name of a repository on disk: from its origin when that is an address,
    else the name of its work tree's folder (`top`), else of its git folder."""
    url = gitio.path_id(
        gitio.decode_path(
            gitio.run(
                repo, ["config", "--get", "remote.origin.url"], check=False, quiet=True
            ).strip()
        )
    )
    if url and is_clone_address(url) or url.startswith(("ssh://", "git://")):
        return repo_name(url)
    folder = os.path.normpath(top or repo.git_dir)
    name = os.path.basename(folder)
    if name == ".git":
        name = os.path.basename(os.path.dirname(folder))  # the git folder of a work tree
    name = name[:-4] if name.endswith(".git") and len(name) > 4 else name
    # Readers take the text before the first blank as the repository's identifier.
    return re.sub(r"\s+", "-", gitio.path_id(name).strip()) or "repository"


def without_credentials(address: str) -> str:
    """The address with any user name and password before the host taken out."""
    return re.sub(r"^([a-z][a-z0-9+.-]*://)[^/@]*@", r"\1", address, flags=re.IGNORECASE)


def safe_file_word(name: str) -> str:
    return re.sub(r"[^A-Za-z0-9._-]+", "-", name).strip(".-") or "repository"


_PROGRESS = re.compile(r"^(Receiving objects|Resolving deltas):\s+(\d+)%")
# git's progress talk, dropped; anything else it says (the server's messages too) is relayed.
_CHATTER = (
    "Cloning into",
    "Receiving objects",
    "Resolving deltas",
    "Counting objects",
    "Compressing objects",
    "Enumerating objects",
    "Total ",
    "remote: Counting objects",
    "remote: Compressing objects",
    "remote: Enumerating objects",
    "remote: Total ",
    "remote: Finding sources",
)


def clone(address: str, dest: str, progress: Progress, follow_redirects: bool = True) -> None:
    """`git clone --bare` with its progress turned into "cloning {percent}%" lines.

    git runs in a process group of its own, which is ended whole if the engine stops, so no
    helper of git's goes on writing into the clone after it is removed."""
    no_redirects = [] if follow_redirects else ["-c", "http.followRedirects=false"]
    cmd = [
        "git",
        "-c",
        "core.quotePath=false",
        *no_redirects,
        "clone",
        "--bare",
        "--progress",
        "--",
        address,
        dest,
    ]
    env = gitio.environment(gitio.user_settings(gitio.CLONE_SETTINGS))
    try:
        proc = subprocess.Popen(
            cmd,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            env=env,
            start_new_session=os.name == "posix",
        )
    except FileNotFoundError as err:
        raise Failure("git was not found on PATH") from err
    assert proc.stderr is not None
    said = bytearray()
    try:
        said = _relay_clone_talk(proc.stderr, progress)
        status = proc.wait()
    finally:
        _end_group(proc)
    sys.stderr.flush()
    if status != 0:
        shown = without_credentials(address)
        if b"No space left on device" in said:
            raise Failure(f"the disk is full: could not clone {shown}")
        raise Failure(f"could not clone {shown}")
    progress.say("cloning 100%")


def _relay_clone_talk(stream, progress: Progress) -> bytearray:
    """Turn git's progress into percentages and relay the rest; returns all git said."""
    shown = -1
    last = 0.0
    buf = b""
    said = bytearray()
    progress.say("cloning 0%")
    while True:
        chunk = stream.read1(4096) if hasattr(stream, "read1") else stream.read(4096)
        if not chunk:
            break
        said += chunk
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
    return said


def _end_group(proc: subprocess.Popen) -> None:
    """End git and every helper it started, and wait until they are gone."""
    if os.name != "posix":
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        return
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    proc.wait()
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            os.killpg(proc.pid, 0)
        except (ProcessLookupError, PermissionError):
            return
        time.sleep(0.01)


def locate(target: str) -> tuple[str, str | None]:
    """The git folder of the repository holding `target`, and its work tree's top if any."""
    if not os.path.isdir(target):
        other = _OTHER_ADDRESS.match(target)
        if other:
            raise Failure(
                f"addresses beginning {other.group(1)}:// are not supported: give an https://, "
                "ssh:// or git@ address, or a folder"
            )
        raise Failure(f"{target} is not a folder")
    if waiting := repository_files.waiting_file(target):
        raise Failure(
            f"{waiting} is not a plain file (a pipe or a device), and git would never finish reading it"
        )
    # The folders the user marked as safe to read though another user owns them.
    env = gitio.reading_environment(gitio.user_settings(("safe.directory",)))
    try:
        proc = subprocess.run(
            ["git", "-C", target, "rev-parse", "--absolute-git-dir"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
        )
    except FileNotFoundError as err:
        raise Failure("git was not found on PATH") from err
    if proc.returncode != 0:
        # The engine's own sentence says it all for a folder that holds no repository.
        if b"not a git repository" in proc.stderr:
            raise Failure(f"{target} is not a git repository")
        gitio.relay_stderr(proc.stderr)
        if b"dubious ownership" in proc.stderr:
            raise Failure(
                f"git will not read {target}: the folder belongs to another user (git's advice above says how to trust it)"
            )
        raise gitio.failure(["rev-parse"], proc.returncode, proc.stderr)
    git_dir = gitio.decode_path(proc.stdout.rstrip(b"\r\n"))
    top = subprocess.run(
        ["git", "-C", target, "rev-parse", "--show-toplevel"],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        env=env,
    ).stdout.rstrip(b"\r\n")
    return git_dir, gitio.decode_path(top) if top else None


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # Every failure ends with status 1 and a last line "tessaly: ...".
        self.print_usage(sys.stderr)
        raise Failure(message)


def read_template() -> str | None:
    """The page template beside the engine package, in its folder or in the zip application."""
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), TEMPLATE_NAME)
    try:
        # The package's loader reads both: a plain file, or a member of the zip it came from.
        return __loader__.get_data(path).decode("utf-8")  # type: ignore[name-defined]
    except (OSError, UnicodeDecodeError):
        return None


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = _Parser(prog="tessaly.py", description="Measure a git repository's history.")
    p.add_argument("--version", action="version", version=f"tessaly.py {VERSION}")
    p.add_argument(
        "target",
        nargs="?",
        help="a folder holding a git repository, a clone address, or owner/name",
    )
    p.add_argument("--out", help="the one-page form to write (default tessaly-{name}.html here)")
    p.add_argument(
        "--keep-json", action="store_true", help="also write measurement.json beside --out"
    )
    p.add_argument("--no-open", action="store_true", help="do not open the page in a browser")
    p.add_argument(
        "--code-dir", help="write one code history per unit, {unit}.json, into this folder"
    )
    p.add_argument("--max-commits", type=int, help="measure only the first N non-merge commits")
    p.add_argument("--name", help="display name of the repository (default: from its address)")
    p.add_argument(
        "--keep-state",
        action="store_true",
        help=f"also write {STATE_NAME} beside --out, to measure again from where this ends",
    )
    p.add_argument(
        "--resume",
        metavar="DIR",
        help=f"go on from the measurement kept in DIR (its {STATE_NAME} and code histories)",
    )
    p.add_argument(
        "--no-redirects",
        action="store_true",
        help="refuse a clone address that redirects elsewhere",
    )
    add_summary_arguments(p)
    args = p.parse_args(argv)
    if args.max_commits is not None and args.max_commits < 1:
        p.error("--max-commits must be at least 1")
    if (args.target is None) == (args.from_json is None):
        p.error("give a repository to measure, or --from-json FILE to read a measurement")
    return args


def add_summary_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument(
        "--summary",
        action="store_true",
        help="print the judged figures and the Compare table's rows after measuring",
    )
    p.add_argument("--summary-json", metavar="FILE", help="write the same summary as JSON")
    p.add_argument(
        "--fail-on",
        choices=("high", "check"),
        help="end with status 3 when any judged figure reaches this level",
    )
    p.add_argument(
        "--from-json",
        metavar="FILE",
        help="summarise this measurement.json (or page) instead of measuring",
    )


def run(args: argparse.Namespace) -> int:
    """Measures (unless reading a measurement) and reports; the exit status."""
    if args.from_json is not None:
        return _report(args, None)
    progress = Progress(5)
    try:
        document = _measure_and_write(args, progress)
    finally:
        progress.stop()
    return _report(args, document)


def _report(args: argparse.Namespace, document: dict | None) -> int:
    """The summary the command line asks for, of the measurement taken or read (`--from-json`
    when `document` is None); the exit status. Most runs ask for none: the summary's modules
    are loaded only for one."""
    if document is not None and not (args.summary or args.summary_json or args.fail_on):
        return 0
    from .summary import SummaryError, read_measurement, report

    try:
        if document is None:
            document = read_measurement(args.from_json)
        return report(args, document, _engine_folder())
    except SummaryError as err:
        raise Failure(str(err)) from err


def _engine_folder() -> str:
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _measure_and_write(args: argparse.Namespace, progress: Progress) -> dict:
    target = expand_owner_name(args.target)
    try:
        scratch = tempfile.mkdtemp(prefix="tessaly-")
    except OSError as err:
        if err.errno == errno.ENOSPC:
            raise WriteError(
                f"the disk is full: could not make a folder in {tempfile.gettempdir()}"
            ) from err
        raise WriteError(
            f"could not make a folder in {tempfile.gettempdir()}: {err.strerror or err}"
        ) from err
    try:
        work_tree = os.path.join(scratch, "attributes")
        os.mkdir(work_tree)
        if is_clone_address(target):
            git_dir, top = os.path.join(scratch, "repo.git"), None
            clone(target, git_dir, progress, follow_redirects=not args.no_redirects)
        else:
            git_dir, top = locate(target)
        repo = gitio.open_repository(git_dir, work_tree)
        name = args.name or (
            repo_name(target) if is_clone_address(target) else local_name(repo, top)
        )
        outputs = _outputs(args, name)
        outputs.check()
        progress.say(f"[repository] {name}")
        result = measure(
            repo,
            name,
            max_commits=args.max_commits,
            with_histories=bool(args.code_dir),
            progress=progress,
            saved=_saved(args.resume, progress),
            keep_state=args.keep_state,
        )
    finally:
        remove_tree(scratch)

    text = document_json(result.document)
    template = read_template()
    if template is None:
        print(
            f"tessaly: no {TEMPLATE_NAME} beside the engine (make site writes it): the page holds "
            "the measurement but not the viewer",
            file=sys.stderr,
        )
    spool = result.spool
    # Each history is copied out of the spool as it is written, its length and CRC-32 taken
    # on the way for the state.
    histories = (
        [Tally(history_pieces(path, snaps, spool)) for path, snaps in result.histories]
        if spool is not None
        else []
    )
    saved_state = result.state
    state = (
        (lambda: encode_state(saved_state, [(h.size, h.crc) for h in histories]))
        if saved_state is not None
        else None
    )
    step = progress.step("writing", len(histories) + 1)
    try:
        outputs.write(render_page(text, name, template), text, histories, step.advance, state)
    finally:
        if spool is not None:
            spool.close()
    step.finish()
    progress.say(f"[done] {outputs.page}")
    if not args.no_open:
        import webbrowser  # the host never opens one, and it is slow to load

        webbrowser.open(outputs.page.resolve().as_uri())
    return result.document


def _saved(folder: str | None, progress: Progress) -> Saved | None:
    """The kept measurement to go on from, or None (said in one line) when it cannot be used."""
    if folder is None:
        return None
    try:
        return Saved(load_state(folder), folder)
    except Stale as why:
        progress.say(f"[resume] measuring from scratch: {why}")
        return None


def _outputs(args: argparse.Namespace, name: str) -> Outputs:
    page = (
        Path(args.out)
        if args.out
        else Path.cwd() / f"tessaly-{safe_file_word(name.rsplit('/', 1)[-1])}.html"
    )
    return Outputs(
        page,
        page.parent / "measurement.json" if args.keep_json else None,
        Path(args.code_dir) if args.code_dir else None,
        page.parent / STATE_NAME if args.keep_state else None,
    )


_STOP_SIGNALS = [
    getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name)
]


def _stop(_signum, _frame) -> None:
    """Ctrl-C, termination or hang-up: stop the run. Later ones are ignored, so the clean-up
    finishes and the engine still ends with its own status (also while Python shuts down)."""
    for signum in _STOP_SIGNALS:
        signal.signal(signum, signal.SIG_IGN)
    raise KeyboardInterrupt


def main(argv: list[str] | None = None) -> int:
    for stream in (sys.stdout, sys.stderr):
        if isinstance(stream, io.TextIOWrapper):
            try:
                stream.reconfigure(encoding="utf-8", errors="replace")
            except ValueError:
                pass
    for signum in _STOP_SIGNALS:
        signal.signal(signum, _stop)
    try:
        return run(parse_args(sys.argv[1:] if argv is None else argv))
    except (Failure, MeasureError, WriteError, gitio.GitError) as err:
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
        import traceback

        traceback.print_exc()
        print(f"tessaly: internal error: {type(err).__name__}: {err}", file=sys.stderr)
        return 1
