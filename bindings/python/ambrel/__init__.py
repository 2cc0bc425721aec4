"""The machine's battery state through the ambrel library.

    import ambrel
    ambrel.status()   # {'present': True, 'percent': 87, 'charging': False, ...}
    ambrel.power()    # {'ac_online': False, 'state': 'discharging', ..., 'batteries': [...]}

Every call asks the system afresh and returns the library's answer parsed
into a dictionary (the README documents every member; Status and Power
describe them for type checkers). The library is the one that came in this
package's wheel, when it did; otherwise the one the system's loader finds
under its file name (libambrel.so.1 on Linux, ambrel.dll on Windows); or the
one at a path given to load() or Library(). The library's answers live in
buffers shared by the whole process, so every call through this module,
from any thread, takes one lock.
"""
import ctypes
import json
import os
import sys
import threading
from typing import Callable, List, Optional, TypedDict, cast

__all__ = [
    "AmbrelError", "Library", "load", "status", "power", "status_text", "power_text",
    "Status", "Power", "Battery",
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
