// The rules that decide what the system's answers mean, for both answers and
// both systems: each in a file named after what it decides (src/rules/).
// They are pure: they read the record of the machine and readings already
// decided, and ask the platform nothing.
#ifndef AMBREL_RULES_H
#define AMBREL_RULES_H

#include <cstddef>
#include <cstdint>

#include "machine.h"
#include "readings.h"

// n / d rounded to the nearest integer, halves to the even one (n >= 0, d > 0).
constexpr std::int64_t divide_half_even(std::int64_t n, std::int64_t d)
{
    std::int64_t quotient = n / d;
    std::int64_t twice_rest = (n % d) * 2;
    return twice_rest > d || (twice_rest == d && quotient % 2 != 0) ? quotient + 1 : quotient;
}

// value when it is known and within [low, high]; otherwise not known.
constexpr reading within(reading value, std::int64_t low, std::int64_t high)
{
    return value.known && value.value >= low && value.value <= high ? value : reading{};
}

// --- chemistry.cpp ---------------------------------------------------------------

// The names a battery's chemistry is reported by.
constexpr int technology_name_count = 9;
inline constexpr const char *ambrel_technology_names[technology_name_count] = {
    "Lead-Acid",      "Nickel-Metal-Hydride", "Lithium-Polymer", "Lithium-Ion", "Nickel-Cadmium",
    "Nickel-Zinc",    "Sodium-Ion",           "Solid-State",     "Other",
};

enum class chemistry_words {
    windows_code,        // BATTERY_INFORMATION's Chemistry: four bytes, case and trailing blanks aside
    kernel_technology,   // the kernel's TECHNOLOGY, exactly as it writes it
};

// The name of the chemistry a battery says it has in length bytes at said;
// nullptr for words that name none.
const char *chemistry_name(const char *said, std::size_t length, chemistry_words words);

// --- capacity.cpp ----------------------------------------------------------------

// A capacity or energy in mWh: the energy given (µWh), else the charge given
// (µAh) times the design voltage (µV); not known beyond 99,999,999 mWh.
reading capacity_mwh(reading energy_uwh, reading charge_uah, reading voltage_design_uv);

// The full-charge capacity as a percentage of the design capacity: false when
// either is not known, or the design capacity is 0 (no ratio).
bool health_percent(reading design_mwh, reading full_mwh, double *health);

// --- percent.cpp -----------------------------------------------------------------

// A battery's charge, 0..100 %: its own percentage, else its energy ratio,
// else its charge ratio; an own percentage above 100 with neither ratio is
// 100.
reading battery_percent(const battery_facts &battery);

// The charge over all batteries: the system's own percentage first, then
// with one battery that battery's, else the energy ratio, else the mean.
reading total_percent(const power_readings &picture, reading system_percent);

// --- state.cpp -------------------------------------------------------------------

// A battery's state, from what it says; percent is its charge. One that
// does not say, off mains, with current flowing, is discharging.
battery_state battery_state_of(const battery_facts &battery, reading percent, reading ac_online);

// The state over all batteries: charging when one charges, else discharging
// when one discharges; full when all are, not charging when all rest; else
// unknown.
battery_state total_state(const power_readings &picture);

// --- rate.cpp --------------------------------------------------------------------

// A battery's rate in mW: negative while it discharges, positive while it
// charges; otherwise never positive off mains, else the driver's own sign.
reading battery_rate(const battery_facts &battery, battery_state state, reading ac_online);

// --- times.cpp -------------------------------------------------------------------

// Seconds until empty while the battery discharges, until full while it
// charges: the device's own estimate, else one from its energy and rate,
// else one from its charge and current.
reading battery_time_to_empty(const battery_facts &battery, const battery_entry &reading_so_far);
reading battery_time_to_full(const battery_facts &battery, const battery_entry &reading_so_far);

// The same over all batteries: the system's own time first, then with one
// battery that battery's, else one from the totals.
reading total_time_to_empty(const power_readings &picture, reading system_time_to_empty);
reading total_time_to_full(const power_readings &picture);

#endif
