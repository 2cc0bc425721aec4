"""The machine's battery state through the ambrel library.

    import ambrel
    ambrel.status()   # {'present': True, 'percent': 87, 'charging': False, ...}
    ambrel.power()    # {'ac_online': False, 'state': 'discharging', ..., 'batteries': [...]}

Every call asks the system afresh and returns the library's answer parsed
into a dictionary (docs/answers.md documents every member; Status and Power
describe them for type checkers). The library is the one that came in this
package's wheel, when it did; otherwise the one the system's loader finds
under its file name (libambrel.so.1 on Linux, ambrel.dll on Windows); or the
one at a path given to load() or Library(). The library's answers live in
buffers shared by the whole process, so every call through this module,
from any thread, takes one lock.

To follow the power as it changes, watch() yields the picture at once and
then whenever the system announces a change (and at least every interval):

    for picture in ambrel.watch():
        print(picture["percent"])

A Watch gives the announcements themselves to an event loop (selectors,
asyncio's loop.add_reader) through its fileno().
"""
import ctypes
import json
import os
import sys
import threading
import time
from types import TracebackType
from typing import Callable, Iterator, List, Optional, Type, TypedDict, cast

__all__ = [
    "AmbrelError", "Library", "load", "status", "power", "status_text", "power_text",
    "Status", "Power", "Battery", "Watch", "watch",
]


class Status(TypedDict, total=False):
    """ambrel_status's report. "chemistry" is left out when it is not known; the
    fixed answers ({"present": false} and the others) hold fewer members."""

    present: bool
    percent: Optional[int]
    charging: Optional[bool]
    health_pct: Optional[float]
    design_mwh: Optional[int]
    full_mwh: Optional[int]
    current_mwh: Optional[int]
    cycles: Optional[int]
    voltage_mv: Optional[int]
    rate_mw: Optional[int]
    chemistry: str


class Battery(TypedDict):
    """One battery of the power picture; None where the system does not say."""

    id: str
    state: str
    percent: Optional[int]
    energy_mwh: Optional[int]
    full_mwh: Optional[int]
    design_mwh: Optional[int]
    health_pct: Optional[float]
    rate_mw: Optional[int]
    voltage_mv: Optional[int]
    cycles: Optional[int]
    temperature_c: Optional[float]
    time_to_empty_s: Optional[int]
    time_to_full_s: Optional[int]
    charge_limit_pct: Optional[int]
    chemistry: Optional[str]
    manufacturer: Optional[str]
    model: Optional[str]
    serial: Optional[str]
    error: Optional[str]


class Power(TypedDict):
    """ambrel_power's picture: the power source, the time left, every battery."""

    ac_online: Optional[bool]
    state: Optional[str]
    percent: Optional[int]
    energy_mwh: Optional[int]
    full_mwh: Optional[int]
    rate_mw: Optional[int]
    time_to_empty_s: Optional[int]
    time_to_full_s: Optional[int]
    batteries: List[Battery]


class AmbrelError(OSError):
    """The ambrel library could not be loaded, or is not the ambrel library."""


# One lock for every Library object: a library loaded twice is still one
# library with one set of buffers.
_lock = threading.Lock()
_load_lock = threading.Lock()
_default: Optional["Library"] = None


def _file_name() -> str:
    if sys.platform == "win32":
        return "ambrel.dll"
    if sys.platform == "darwin":
        return "libambrel.1.dylib"
    return "libambrel.so.1"


def _bundled() -> Optional[str]:
    """The library that came in this package's wheel, if one did."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), _file_name())
    return path if os.path.isfile(path) else None


class Library:
    """The ambrel library: loaded from path; else the one bundled with this
    package; else the one the system's loader finds by its file name."""

    def __init__(self, path: Optional[str] = None) -> None:
        self.path: str = path or _bundled() or _file_name()
        try:
            self._library = ctypes.CDLL(self.path)
        except OSError as error:
            raise AmbrelError(f"cannot load the ambrel library {self.path!r}: {error}") from error
        try:
            self._status = self._library.ambrel_status
            self._power = self._library.ambrel_power
        except AttributeError as error:
            raise AmbrelError(f"{self.path!r} is not the ambrel library: {error}") from error
        for function in (self._status, self._power):
            # c_char_p copies the text into bytes as the call returns, inside the lock.
            function.restype = ctypes.c_char_p
            function.argtypes = []
        # The watch, where the library has one (older ones do not).
        self._watch_open: Optional[Callable[[], Optional[int]]]
        try:
            self._watch_open = self._library.ambrel_watch_open
            self._watch_wait = self._library.ambrel_watch_wait
            self._watch_handle = self._library.ambrel_watch_handle
            self._watch_close = self._library.ambrel_watch_close
        except AttributeError:
            self._watch_open = None
        else:
            self._library.ambrel_watch_open.restype = ctypes.c_void_p
            self._library.ambrel_watch_open.argtypes = []
            self._watch_wait.restype = ctypes.c_int
            self._watch_wait.argtypes = [ctypes.c_void_p, ctypes.c_int]
            self._watch_handle.restype = ctypes.c_ssize_t
            self._watch_handle.argtypes = [ctypes.c_void_p]
            self._watch_close.restype = None
            self._watch_close.argtypes = [ctypes.c_void_p]

    def _ask(self, function: Callable[[], bytes]) -> str:
        with _lock:
            text = function()
        return text.decode("utf-8")

    def status_text(self) -> str:
        """ambrel_status's answer as the library wrote it: compact JSON."""
        return self._ask(self._status)

    def power_text(self) -> str:
        """ambrel_power's answer as the library wrote it: compact JSON."""
        return self._ask(self._power)

    def status(self) -> Status:
        """ambrel_status's answer: the machine's battery."""
        return cast(Status, json.loads(self.status_text()))

    def power(self) -> Power:
        """ambrel_power's answer: the power source and every battery."""
        return cast(Power, json.loads(self.power_text()))


def load(path: Optional[str] = None) -> Library:
    """Loads the library (from path, else as Library() finds it) for the module's functions."""
    global _default
    library = Library(path)
    with _load_lock:
        _default = library
    return library


def _library() -> Library:
    global _default
    with _load_lock:   # two first calls at once load it once
        if _default is None:
            _default = Library()
        return _default


def status() -> Status:
    """ambrel_status's answer, from the library load() chose (by default as Library() finds it)."""
    return _library().status()


def power() -> Power:
    """ambrel_power's answer, from the library load() chose (by default as Library() finds it)."""
    return _library().power()


def status_text() -> str:
    """ambrel_status's answer as compact JSON text."""
    return _library().status_text()


def power_text() -> str:
    """ambrel_power's answer as compact JSON text."""
    return _library().power_text()


class Watch:
    """The system's announcements of power changes (Linux: the kernel's
    power_supply events; Windows: the power source and charge notifications),
    through the library's watch. A burst of announcements is one change.

        with ambrel.Watch() as changes:
            while True:
                print(ambrel.power())
                changes.wait(30)          # a change, or 30 s

    In an event loop, wait for fileno() to be readable, then call changed():

        loop.add_reader(changes.fileno(), lambda: changes.changed() and show(ambrel.power()))

    Raises AmbrelError when the announcements cannot be heard (a sandbox that
    refuses the socket, a library without the watch): ask on a timer then. A
    Watch is used by one thread at a time; wait() lets other threads run."""

    def __init__(self, library: Optional[Library] = None) -> None:
        self._library = library or _library()
        self._watch: Optional[int] = None
        if self._library._watch_open is None:
            raise AmbrelError(f"{self._library.path!r} has no watch: power changes cannot be heard")
        self._watch = self._library._watch_open()
        if not self._watch:
            raise AmbrelError("power changes cannot be heard here")

    def _wait(self, timeout_ms: int) -> bool:
        if self._watch is None:
            raise ValueError("the watch is closed")
        told: int = self._library._watch_wait(self._watch, timeout_ms)
        if told < 0:
            raise AmbrelError("the watch failed: close it and ask on a timer")
        return told == 1

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Blocks until a power change is announced and its burst has settled
        (True), or timeout seconds pass first (False; None: no limit)."""
        if timeout is None:
            return self._wait(-1)
        return self._wait(max(0, min(int(timeout * 1000), 2**31 - 1)))

    def changed(self) -> bool:
        """Takes in what is pending without blocking: True once a change's
        burst has settled. For an event loop, when fileno() is readable."""
        return self._wait(0)

    def fileno(self) -> int:
        """What an event loop waits on: on Linux a file descriptor that polls
        readable while something is pending; on Windows a waitable HANDLE."""
        if self._watch is None:
            raise ValueError("the watch is closed")
        return int(self._library._watch_handle(self._watch))

    def close(self) -> None:
        """Stops listening. Closing twice does nothing."""
        if self._watch is not None:
            self._library._watch_close(self._watch)
            self._watch = None

    def __enter__(self) -> "Watch":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


def watch(interval: float = 30.0, library: Optional[Library] = None) -> Iterator[Power]:
    """Yields the power picture at once, then whenever the system announces a
    change, and at least every interval seconds (for what no announcement
    tells, such as a slow drift of the charge). Where changes cannot be
    heard, it asks every interval alone."""
    library = library or _library()
    try:
        changes: Optional[Watch] = Watch(library)
    except AmbrelError:
        changes = None
    try:
        deadline = time.monotonic()
        while True:
            yield library.power()
            now = time.monotonic()
            deadline += interval
            if deadline <= now:
                deadline = now + interval   # a round missed altogether is skipped
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                if changes is None:
                    time.sleep(left)
                    break
                try:
                    if changes.wait(left):
                        break
                except AmbrelError:
                    changes.close()   # it broke: the interval alone from here on
                    changes = None
    finally:
        if changes is not None:
            changes.close()
