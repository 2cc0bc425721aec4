// How long until a battery, or all batteries together, are empty or full.
#include "rules.h"

namespace {

// While discharging (rate below 0): energy over the rate.
reading estimated_time_to_empty(reading energy_mwh, reading rate_mw)
{
    if (!energy_mwh.known || !rate_mw.known || rate_mw.value >= 0) {
        return reading{};
    }
    return known_reading(divide_half_even(energy_mwh.value * 3600, -rate_mw.value));
}

// While charging (rate above 0): what is missing over the rate.
reading estimated_time_to_full(reading energy_mwh, reading full_mwh, reading rate_mw)
{
    if (!energy_mwh.known || !full_mwh.known || !rate_mw.known || rate_mw.value <= 0 ||
        energy_mwh.value > full_mwh.value) {
        return reading{};
    }
    return known_reading(divide_half_even((full_mwh.value - energy_mwh.value) * 3600, rate_mw.value));
}

// The same from charges (µAh) and the current (µA), which need no voltage:
// what a fuel gauge without a design voltage gives. The state says the
// direction, so the current's sign (drivers differ) does not count.
reading current_magnitude(const battery_facts &b)
{
    if (!b.current_ua.known || b.current_ua.value == 0 || b.current_ua.value < -INT32_MAX ||
        b.current_ua.value > INT32_MAX) {
        return reading{};
    }
    return known_reading(b.current_ua.value < 0 ? -b.current_ua.value : b.current_ua.value);
}

reading charge_time_to_empty(const battery_facts &b)
{
    reading current = current_magnitude(b);
    if (!b.charge_now_uah.known || !current.known || b.charge_now_uah.value < 0) {
        return reading{};
    }
    return known_reading(divide_half_even(b.charge_now_uah.value * 3600, current.value));
}

reading charge_time_to_full(const battery_facts &b)
{
    reading current = current_magnitude(b);
    if (!b.charge_now_uah.known || !b.charge_full_uah.known || !current.known || b.charge_now_uah.value < 0 ||
        b.charge_now_uah.value > b.charge_full_uah.value) {
        return reading{};
    }
    return known_reading(divide_half_even((b.charge_full_uah.value - b.charge_now_uah.value) * 3600, current.value));
}

}  // namespace

reading battery_time_to_empty(const battery_facts &b, const battery_entry &r)
{
    if (r.state != battery_state::discharging) {
        return reading{};
    }
    if (b.time_to_empty_s.known) {
        return b.time_to_empty_s;
    }
    reading from_energy = estimated_time_to_empty(r.energy_mwh, r.rate_mw);
    return from_energy.known ? from_energy : charge_time_to_empty(b);
}

reading battery_time_to_full(const battery_facts &b, const battery_entry &r)
{
    if (r.state != battery_state::charging) {
        return reading{};
    }
    if (b.time_to_full_s.known) {
        return b.time_to_full_s;
    }
    reading from_energy = estimated_time_to_full(r.energy_mwh, r.full_mwh, r.rate_mw);
    return from_energy.known ? from_energy : charge_time_to_full(b);
}

reading total_time_to_empty(const power_readings &p, reading system_time_to_empty)
{
    if (p.battery_count == 0 || p.state != battery_state::discharging) {
        return reading{};
    }
    if (system_time_to_empty.known) {
        return system_time_to_empty;
    }
    return p.battery_count == 1 ? p.batteries[0].time_to_empty_s : estimated_time_to_empty(p.energy_mwh, p.rate_mw);
}

reading total_time_to_full(const power_readings &p)
{
    if (p.battery_count == 0 || p.state != battery_state::charging) {
        return reading{};
    }
    return p.battery_count == 1 ? p.batteries[0].time_to_full_s
                                : estimated_time_to_full(p.energy_mwh, p.full_mwh, p.rate_mw);
}
