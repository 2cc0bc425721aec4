// How charged a battery is, and all batteries together, in percent.
#include "rules.h"

namespace {

// No battery holds more than 99,999,999 mWh (in µWh, µAh or a battery's
// own units times 1000, as the record keeps them): beyond that a value is
// no capacity, and the ratio's arithmetic stays far within 64 bits.
constexpr std::int64_t max_amount = 99999999999;

// part as a percentage of whole, rounded half to even, at most 100; not
// known unless both are known, in range, and whole is above 0.
reading percent_of(reading part, reading whole)
{
    if (!part.known || !whole.known || whole.value <= 0 || part.value < 0 || part.value > max_amount ||
        whole.value > max_amount) {
        return reading{};
    }
    std::int64_t percent = divide_half_even(part.value * 100, whole.value);
    return known_reading(percent < 100 ? percent : 100);
}

}  // namespace

reading battery_percent(const battery_facts &b)
{
    // The battery's own percentage is what its firmware and every desktop
    // show; the energy ratio may differ from it by several points.
    reading own = within(b.capacity_pct, 0, 100);
    if (own.known) {
        return own;
    }
    // A ratio needs no unit (a battery counting in units of its own has one
    // too) and no voltage: energies, else charges.
    reading ratio = percent_of(b.energy_now_uwh, b.energy_full_uwh);
    if (!ratio.known) {
        ratio = percent_of(b.charge_now_uah, b.charge_full_uah);
    }
    if (!ratio.known && b.capacity_pct.known && b.capacity_pct.value > 100) {
        return known_reading(100);   // firmware rounding a full battery up: what every desktop shows
    }
    return ratio;
}

reading total_percent(const power_readings &p, reading system_percent)
{
    // The system's own percentage is what the taskbar shows.
    if (system_percent.known || p.battery_count == 0) {
        return system_percent;
    }
    reading percent = p.battery_count == 1 ? p.batteries[0].percent : percent_of(p.energy_mwh, p.full_mwh);
    if (percent.known) {
        return percent;
    }
    std::int64_t sum = 0;
    for (int i = 0; i < p.battery_count; ++i) {
        if (!p.batteries[i].percent.known) {
            return reading{};
        }
        sum += p.batteries[i].percent.value;
    }
    return known_reading(divide_half_even(sum, p.battery_count));
}
