// The readings both answers use: each battery's state, charge, energies,
// rate and times, and the same over all batteries, decided from the record
// of the machine by the rules (rules.h), one rule to a file.
#ifndef AMBREL_READINGS_H
#define AMBREL_READINGS_H

#include "machine.h"

enum class battery_state : std::uint8_t { unknown, charging, discharging, full, not_charging };

// One battery as both answers read it.
struct battery_entry {
    const battery_facts *given;       // what the system said of it: its id, texts and error
    battery_state state;
    reading percent;                  // 0..100
    reading energy_mwh;               // remaining energy
    reading full_mwh;                 // 0..99,999,999
    reading design_mwh;               // 0..99,999,999
    reading rate_mw;                  // negative while discharging, positive while charging; 0 is idle
    reading voltage_mv;               // above 0
    reading cycles;                   // above 0
    reading temperature_dc;           // tenths of a degree Celsius, -500..1500
    reading time_to_empty_s;          // only while discharging
    reading time_to_full_s;           // only while charging
    reading charge_limit_pct;         // 1..100
    const char *chemistry;            // a name from ambrel_technology_names, or nullptr
};

struct power_readings {
    reading ac_online;                // 1 on mains, 0 not
    battery_state state;              // over all batteries, when there is one
    reading percent;
    reading energy_mwh;
    reading full_mwh;
    reading rate_mw;
    reading time_to_empty_s;
    reading time_to_full_s;
    int battery_count;
    battery_entry batteries[max_listed_batteries];
};

// Every battery of the machine and the totals over them. The picture points
// into machine, which must outlive it.
void read_machine(const machine_record &machine, power_readings *picture);

// One battery's readings from what its system said.
void read_battery(const battery_facts &given, reading ac_online, battery_entry *battery);

// The members over all batteries listed: state, sums, percent and times.
// What the system itself says (Windows' own percentage and time left) comes
// first where it is known; then, with one battery, that battery's own.
void total_power_readings(power_readings *picture, reading system_percent, reading system_time_to_empty);

#endif
