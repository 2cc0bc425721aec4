// The status answer: a small view of the same readings the power picture
// uses. Through the battery device class (Windows) it reports the system's
// own percentage and the battery behind "\\.\BATTERY"; with the kernel's
// power_supply class, the first system battery as the picture reads it.
#ifndef AMBREL_STATUS_H
#define AMBREL_STATUS_H

#include <cstdint>

#include "machine.h"
#include "readings.h"

// The members of one status answer. Not-known values: flags false, numbers
// -1, rate_mw 0, technology_name empty.
struct battery_readings {
    bool percent_known;
    std::int32_t percent;            // 0..100
    char technology_name[64];        // a name from ambrel_technology_names, or empty
    std::int32_t design_mwh;         // 0..99,999,999
    std::int32_t full_mwh;           // 0..99,999,999
    std::int32_t current_mwh;        // remaining energy, estimated from percent and full_mwh
    std::int32_t cycles;             // above 0
    std::int32_t voltage_mv;         // above 0
    std::int32_t rate_mw;            // negative while discharging; 0 when not known
    bool charging_known;
    bool charging;
    bool device_answered;            // the battery told anything at all
};

// Asks the platform afresh and fills readings. Returns false when the call's
// answer already stands in g_result_buf: no battery, or a device that cannot
// be asked while no percentage is known (the system's message then in
// g_last_error).
bool gather_battery_readings(battery_readings *readings);

// The status view of a machine and its readings; false as above.
bool status_view(const machine_record &machine, const power_readings &picture, battery_readings *readings);

// Writes the answer for readings into g_result_buf: the report, or the fixed
// answer for a battery of which nothing is known.
void write_status_report(const battery_readings &readings);

#endif
