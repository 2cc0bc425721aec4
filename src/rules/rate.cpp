// How fast a battery charges (positive) or discharges (negative), in mW.
#include "rules.h"

namespace {

std::uint64_t magnitude(std::int64_t value)
{
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

}  // namespace

reading battery_rate(const battery_facts &b, battery_state state, reading ac_online)
{
    if (b.relative_units) {
        return reading{};   // units of the battery's own per hour: no mW
    }
    if (b.rate_mw.known) {
        return b.rate_mw;   // Windows signs its rate itself
    }
    // Linux: POWER_NOW, else CURRENT_NOW times VOLTAGE_NOW. Drivers differ
    // in the sign they give (ACPI a magnitude, many fuel gauges a signed
    // current, some the opposite sign): the state decides it.
    std::uint64_t mw;
    bool negative;
    if (b.power_uw.known && magnitude(b.power_uw.value) <= INT32_MAX) {
        mw = magnitude(b.power_uw.value) / 1000;
        negative = b.power_uw.value < 0;
    } else if (b.current_ua.known && b.voltage_now_uv.known && magnitude(b.current_ua.value) <= INT32_MAX &&
               b.voltage_now_uv.value >= 0 && b.voltage_now_uv.value <= UINT32_MAX) {
        mw = magnitude(b.current_ua.value) * static_cast<std::uint64_t>(b.voltage_now_uv.value) / 1000000000;
        negative = b.current_ua.value < 0;
    } else {
        return reading{};
    }
    if (mw > INT32_MAX) {
        return reading{};
    }
    // Discharging: negative; charging: positive. Resting, or not known: off
    // mains a battery can only lose charge, never positive; on mains (or
    // not known) the driver's own sign, the best there is.
    bool off_mains = ac_online.known && ac_online.value == 0;
    bool below_zero = state == battery_state::discharging ||
                      (state != battery_state::charging && (off_mains || negative));
    auto value = static_cast<std::int64_t>(mw);
    return known_reading(below_zero ? -value : value);
}
