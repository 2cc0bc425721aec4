"""The power picture for people, line for line as `ambrel-status --text`
writes it: one line per battery, then a summary line (the README gives every
rule)."""
import math
from typing import Any, Dict, List, Optional

_STATE_WORDS = {"charging": "charging", "discharging": "discharging", "full": "full",
                "not_charging": "not charging"}


def _integer(obj: Dict[str, Any], key: str) -> Optional[int]:
    value = obj.get(key)
    return value if isinstance(value, int) and not isinstance(value, bool) else None


def _text(obj: Dict[str, Any], key: str) -> Optional[str]:
    value = obj.get(key)
    return value if isinstance(value, str) and value else None


def _duration(seconds: int) -> str:
    minutes = (seconds + 30) // 60
    return f"{minutes // 60}:{minutes % 60:02d}"


def _tenths_of_watts(rate_mw: int) -> int:
    return (abs(rate_mw) + 50) // 100


def _watts(tenths: int) -> str:
    return f"{tenths // 10}.{tenths % 10} W"


def _state_and_time(obj: Dict[str, Any], parts: List[str]) -> None:
    state = _text(obj, "state")
    if state in _STATE_WORDS:
        parts.append(_STATE_WORDS[state])
    percent = _integer(obj, "percent")
    if percent is not None:
        parts.append(f"{percent} %")
    time = ""
    empty, full = _integer(obj, "time_to_empty_s"), _integer(obj, "time_to_full_s")
    if state == "discharging" and empty is not None:
        time = _duration(empty) + " left"
    elif state == "charging" and full is not None:
        time = _duration(full) + " until full"
    # A full battery's driver may still report a trickle: no power is shown
    # for it, nor one that would read 0.0 W.
    rate = _integer(obj, "rate_mw")
    if state != "full" and rate is not None and _tenths_of_watts(rate) != 0:
        power = _watts(_tenths_of_watts(rate))
        time = f"{time} ({power})" if time else power
    if time:
        parts.append(time)


def _one_line(message: str) -> str:
    return message.replace("\r", " ").replace("\n", " ").replace("\t", " ").rstrip(" ")


def _label(battery: Dict[str, Any], index: int) -> str:
    battery_id = _text(battery, "id")
    return f"Battery {index + 1}" if battery_id is None or battery_id.startswith("\\") else battery_id


def report(picture: Dict[str, Any]) -> str:
    """The lines for a power picture (ambrel.power()'s answer), each ending in a line break."""
    batteries = picture.get("batteries")
    if not isinstance(batteries, list):
        return "no answer from ambrel\n"
    lines = []
    for index, battery in enumerate(batteries):
        parts: List[str] = []
        error = _text(battery, "error")
        if error is not None:
            parts.append("error: " + _one_line(error))
        else:
            _state_and_time(battery, parts)
            health = battery.get("health_pct")
            if isinstance(health, (int, float)) and not isinstance(health, bool):
                whole = math.floor(health)   # rounded half away from zero, as the tool does
                parts.append(f"health {whole + 1 if health - whole >= 0.5 else whole} %")
            limit = _integer(battery, "charge_limit_pct")
            if limit is not None:
                parts.append(f"charge limit {limit} %")
        lines.append(f"{_label(battery, index)}: {', '.join(parts) if parts else 'no readings'}")
    summary: List[str] = []
    if isinstance(picture.get("ac_online"), bool):
        summary.append("AC: on line" if picture["ac_online"] else "AC: off line")
    before = len(summary)
    _state_and_time(picture, summary)
    if len(summary) == before:
        summary.append("no battery" if not batteries else "battery state unknown")
    lines.append(", ".join(summary))
    return "".join(line + "\n" for line in lines)
