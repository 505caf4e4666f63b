"""Worker processes that run module-level functions for the engine.

Each worker is a child of the engine that talks to it over its own pipes: it holds none
of the engine's streams, so when the engine ends, however it ends, its standard output
closes at once. A worker ends when its input ends (the engine closed it or died), and on
Linux the kernel ends it as soon as the engine dies (a parent-death signal). Nothing is
left behind in the temporary folder.

Requests and answers are pickled (the two ends are the same program): a length, then
`(function, args)` one way and `(ok, value)` the other."""

from __future__ import annotations

import os
import pickle
import queue
import signal
import struct
import subprocess
import sys
import threading
from concurrent.futures import Future
from typing import IO, Any, Callable

_LENGTH = struct.Struct(">Q")
_PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PR_SET_PDEATHSIG = 1


class Broken(Exception):
    """A worker died (killed, or could not start): its work and the work still queued is
    given back undone, and the pool takes no more."""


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


class Pool:
    """`size` workers, all started with the first work, from the thread that submits it
    (the parent-death signal follows the thread that started a worker)."""

    def __init__(self, size: int):
        self.size = size
        self.processes: list[subprocess.Popen] = []
        self._tasks: queue.Queue = queue.Queue()
        self._threads: list[threading.Thread] = []
        self._broken = False

    def submit(self, fn: Callable, *args) -> Future:
        if self._broken:
            raise Broken
        future: Future = Future()
        while len(self.processes) < self.size:
            self._start()
        self._tasks.put((future, fn, args))
        return future

    def _start(self) -> None:
        code = f"import sys; sys.path.insert(0, {_PACKAGE_PARENT!r}); from tessaly_engine.workers import serve; serve({os.getpid()})"
        try:
            proc = subprocess.Popen(
                [sys.executable, "-I", "-B", "-X", "utf8", "-c", code],
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL,
            )
        except OSError as err:
            self._break()
            raise Broken from err
        self.processes.append(proc)
        thread = threading.Thread(target=self._serve, args=(proc,), daemon=True)
        self._threads.append(thread)
        thread.start()

    def _serve(self, proc: subprocess.Popen) -> None:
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
            except (OSError, EOFError, pickle.PickleError) as err:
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


def serve(parent: int) -> None:
    """A worker's life: answer requests on standard input until it ends."""
    # Ctrl-C reaches the whole process group; the engine alone handles it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    if hasattr(signal, "SIGHUP"):
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
    _die_with(parent)
    # Answers go out on a copy of standard output; anything printed goes nowhere.
    stdin, stdout = sys.stdin.buffer, os.fdopen(os.dup(1), "wb")
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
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
