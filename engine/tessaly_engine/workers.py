"""Worker processes that run module-level functions for the engine.

Each worker is a child of the engine that talks to it over its own pipes: it holds none
of the engine's streams, so when the engine ends, however it ends, its standard output
closes at once. A worker ends when its input ends (the engine closed it or died), and on
Linux the kernel ends it as soon as the engine dies (a parent-death signal). Nothing is
left behind in the temporary folder.

On Linux a worker is forked from the engine while the engine runs one thread only: it has
the engine's modules loaded already and starts in a millisecond, where a new interpreter
takes about a hundred to load them. The forked worker closes every file the engine holds
open (its git readers, its spool, its standard streams) before it reads a request, and it
never returns into the engine's code. Elsewhere, or once the engine runs threads, a worker
is a new interpreter.

Requests and answers are pickled (the two ends are the same program): a length, then
`(function, args)` one way and `(ok, value)` the other."""

from __future__ import annotations

import gc
import os
import pickle
import queue
import signal
import struct
import subprocess
import sys
import threading
from concurrent.futures import Future
from typing import IO, Any, Callable, NoReturn

_LENGTH = struct.Struct(">Q")
_PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PR_SET_PDEATHSIG = 1


class Broken(Exception):
    """A worker died (killed, or could not start) or sent an answer that cannot be read: its
    work and the work still queued is given back undone, and the pool takes no more."""


def _send(stream: IO[bytes], value: Any) -> None:
    data = pickle.dumps(value, protocol=pickle.HIGHEST_PROTOCOL)
    stream.write(_LENGTH.pack(len(data)) + data)
    stream.flush()


def _receive(stream: IO[bytes]) -> Any:
    head = stream.read(_LENGTH.size)
    if len(head) < _LENGTH.size:
        raise EOFError
    size = _LENGTH.unpack(head)[0]
    data = stream.read(size)
    if len(data) < size:
        raise EOFError
    return pickle.loads(data)


def can_fork() -> bool:
    """Whether workers can be forked now: on Linux (where they die with the engine), while
    this process runs no other thread (one may hold a lock the child would wait on forever)."""
    return sys.platform.startswith("linux") and threading.active_count() == 1


class Pool:
    """`size` workers, all started with the first work (or at once with `start`), from the
    thread that starts them (the parent-death signal follows the thread that started a
    worker); `forked` ones when `can_fork` said so before any pool ran (a pool's own
    threads, waiting for work, hold no lock a forked child needs)."""

    def __init__(self, size: int, forked: bool = False):
        self.size = size
        self.forked = forked
        self.processes: list[subprocess.Popen | Forked] = []
        self._tasks: queue.Queue = queue.Queue()
        self._threads: list[threading.Thread] = []
        self._broken = False

    def submit(self, fn: Callable, *args) -> Future:
        if self._broken:
            raise Broken
        future: Future = Future()
        self.start()
        self._tasks.put((future, fn, args))
        return future

    def start(self) -> None:
        """Start the workers not yet running; Broken when one cannot start."""
        while len(self.processes) < self.size:
            self._start()

    def _start(self) -> None:
        try:
            proc: subprocess.Popen | Forked = fork() if self.forked else _spawn()
        except OSError as err:
            self._break()
            raise Broken from err
        self.processes.append(proc)
        thread = threading.Thread(target=self._serve, args=(proc,), daemon=True)
        self._threads.append(thread)
        thread.start()

    def _serve(self, proc: subprocess.Popen | Forked) -> None:
        """Hand queued work to one worker, one task at a time, until the pool closes."""
        assert proc.stdin is not None and proc.stdout is not None
        while True:
            item = self._tasks.get()
            if item is None:
                return
            future, fn, args = item
            if not future.set_running_or_notify_cancel():
                continue
            try:
                _send(proc.stdin, (fn, args))
                ok, value = _receive(proc.stdout)
            # Any failure to rebuild the answer counts too: an error whose class takes other
            # arguments than its pickle holds raises TypeError here, and a task left pending
            # would hold the engine forever.
            except Exception as err:
                future.set_exception(Broken(str(err)))
                self._break()
                return
            if ok:
                future.set_result(value)
            else:
                future.set_exception(value)

    def _break(self) -> None:
        """Give back every queued task undone: the engine does them itself."""
        self._broken = True
        while True:
            try:
                item = self._tasks.get_nowait()
            except queue.Empty:
                return
            if item is not None and item[0].set_running_or_notify_cancel():
                item[0].set_exception(Broken())

    def shutdown(self) -> None:
        """Drop the work not yet started, end the workers and wait for them."""
        self.end()
        self.wait()

    def end(self) -> None:
        """Drop the work not yet started and close the workers' input: each ends once it has
        answered what it is at (`wait` waits for that; several pools end side by side)."""
        self._broken = True
        while True:
            try:
                item = self._tasks.get_nowait()
            except queue.Empty:
                break
            if item is not None:
                item[0].cancel()
        for _ in self._threads:
            self._tasks.put(None)
        for proc in self.processes:
            try:
                assert proc.stdin is not None
                proc.stdin.close()
            except OSError:
                pass

    def wait(self) -> None:
        """Wait for the workers `end` ended (one still running once its thread has seen the
        last answer, or after 5 s, is killed)."""
        for thread in self._threads:
            thread.join(5)
        for proc in self.processes:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            if proc.stdout is not None:
                proc.stdout.close()


def _die_with(parent: int) -> None:
    if sys.platform.startswith("linux"):
        try:
            import ctypes

            ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        except (OSError, AttributeError):
            pass
    if os.getppid() != parent:  # the engine died before the signal was asked for
        os._exit(1)


def _ignore_stops() -> None:
    # Ctrl-C reaches the whole process group; the engine alone handles it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    if hasattr(signal, "SIGHUP"):
        signal.signal(signal.SIGHUP, signal.SIG_IGN)


def serve(parent: int) -> None:
    """A new interpreter's life as a worker: answer requests on standard input until it ends."""
    _ignore_stops()
    _die_with(parent)
    # Answers go out on a copy of standard output; anything printed goes nowhere.
    stdin, stdout = sys.stdin.buffer, os.fdopen(os.dup(1), "wb")
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    _answer(stdin, stdout)


def _answer(stdin: IO[bytes], stdout: IO[bytes]) -> None:
    while True:
        try:
            fn, args = _receive(stdin)
        except EOFError:
            return
        try:
            answer = (True, fn(*args))
        except Exception as err:  # handed back to the engine, which raises it there
            answer = (False, err)
        try:
            _send(stdout, answer)
        except OSError:
            return


def _spawn() -> subprocess.Popen:
    code = f"import sys; sys.path.insert(0, {_PACKAGE_PARENT!r}); from tessaly_engine.workers import serve; serve({os.getpid()})"
    return subprocess.Popen(
        [sys.executable, "-I", "-B", "-X", "utf8", "-c", code],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
    )


class Forked:
    """A forked worker, seen as the engine sees a started process."""

    def __init__(self, pid: int, stdin: IO[bytes], stdout: IO[bytes]) -> None:
        self.pid = pid
        self.stdin = stdin
        self.stdout = stdout
        self.returncode: int | None = None

    def poll(self) -> int | None:
        if self.returncode is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def wait(self) -> int:
        if self.returncode is None:
            self.returncode = os.waitstatus_to_exitcode(os.waitpid(self.pid, 0)[1])
        return self.returncode

    def kill(self) -> None:
        if self.returncode is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


_STOPS = {getattr(signal, n) for n in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, n)}


def fork() -> Forked:
    """A worker forked from this process (Linux, one thread running: see `can_fork`)."""
    requests = os.pipe()
    answers = os.pipe()
    parent = os.getpid()
    # No stop may reach the child before it has put the engine's handlers away.
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, _STOPS)
    try:
        pid = os.fork()
        if pid == 0:
            _forked_life(parent, requests[0], answers[1], mask)
    except BaseException:
        for fd in (*requests, *answers):
            os.close(fd)
        raise
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
    os.close(requests[0])
    os.close(answers[1])
    return Forked(pid, os.fdopen(requests[1], "wb"), os.fdopen(answers[0], "rb"))


def _close_all_but(keep: tuple[int, ...]) -> None:
    """Close every file above the standard streams except `keep`: those listed as open (a
    limit of a million files would make closing every number take seconds)."""
    try:
        open_fds = [int(name) for name in os.listdir("/proc/self/fd")]
    except OSError:
        open_fds = list(range(3, os.sysconf("SC_OPEN_MAX")))  # no listing: every number
    for fd in open_fds:
        if fd > 2 and fd not in keep:
            try:
                os.close(fd)
            except OSError:
                pass  # the listing's own, closed already


def _forked_life(parent: int, requests: int, answers: int, mask) -> NoReturn:
    """The forked child: it leaves only through `os._exit`, never into the engine's code."""
    status = 1
    try:
        # What the engine held stays as it was: a collection here could run a finalizer
        # that closes a file number this worker has since opened again.
        gc.freeze()
        _ignore_stops()
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        _die_with(parent)
        # The pipes above the standard streams, which go to the null device; every other
        # file of the engine's is closed (its git readers must see their input end).
        import fcntl

        requests, answers = (
            fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 3) for fd in (requests, answers)
        )
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        _close_all_but((requests, answers))
        _answer(os.fdopen(requests, "rb"), os.fdopen(answers, "wb"))
        status = 0
    finally:
        os._exit(status)
