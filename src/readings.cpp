/*
 * Turns a machine record into power readings: read_battery fills one battery_entry per battery,
 * then total_power_readings derives the totals from the entries. The order of steps matters:
 * percent comes before state, state before rate, and energies, state and rate before the times,
 * because each rule reads the entry built so far. Each entry keeps a pointer into the record's
 * battery_facts, so the record must outlive the readings.
 */
#include "readings.h"

#include "rules.h"

void read_battery(const battery_facts &given, reading ac_online, battery_entry *b)
{
    b->given = &given;
    // A battery counting in units of its own has no mWh, so all three energies are left not known;
    // its percent can still come from a ratio.
    if (!given.relative_units) {
        b->energy_mwh = capacity_mwh(given.energy_now_uwh, given.charge_now_uah, given.voltage_design_uv);
        b->full_mwh = capacity_mwh(given.energy_full_uwh, given.charge_full_uah, given.voltage_design_uv);
        b->design_mwh = capacity_mwh(given.energy_design_uwh, given.charge_design_uah, given.voltage_design_uv);
    } else {
        b->energy_mwh = b->full_mwh = b->design_mwh = reading{};
    }
    b->percent = battery_percent(given);
    b->state = battery_state_of(given, b->percent, ac_online);
    b->rate_mw = battery_rate(given, b->state, ac_online);

    // The ranges a value must fall in to mean anything.
    b->voltage_mv = given.voltage_now_uv.known ? within(known_reading(given.voltage_now_uv.value / 1000), 1, INT32_MAX)
                                               : reading{};
    b->cycles = within(given.cycles, 1, INT32_MAX);                  // 0 is what a battery without a count says
    b->temperature_dc = within(given.temperature_dc, -500, 1500);    // -50.0 to 150.0 °C
    b->charge_limit_pct = within(given.charge_limit_pct, 1, 100);

    // Both times read *b, so state, energies and rate must already be set.
    b->time_to_empty_s = battery_time_to_empty(given, *b);
    b->time_to_full_s = battery_time_to_full(given, *b);
    b->chemistry = given.chemistry;
}

namespace {

// The sum of one member over the batteries, known when every battery gives it.
reading total(const power_readings &p, reading battery_entry::*member)
{
    // This starts known at 0, so with no batteries it would report 0; the callers at 166 to 168
    // guard against that.
    reading sum = known_reading(0);
    for (int i = 0; i < p.battery_count; ++i) {
        const reading &value = p.batteries[i].*member;
        if (!value.known) {
            return reading{};
        }
        sum.value += value.value;
    }
    return sum;
}

}  // namespace

void total_power_readings(power_readings *p, reading system_percent, reading system_time_to_empty)
{
    // The state and sums go first, because total_percent and the time totals read p->state,
    // energy_mwh, full_mwh and rate_mw.
    p->state = total_state(*p);
    bool any = p->battery_count > 0;
    p->energy_mwh = any ? total(*p, &battery_entry::energy_mwh) : reading{};
    p->full_mwh = any ? total(*p, &battery_entry::full_mwh) : reading{};
    p->rate_mw = any ? total(*p, &battery_entry::rate_mw) : reading{};
    p->percent = total_percent(*p, system_percent);
    p->time_to_empty_s = total_time_to_empty(*p, system_time_to_empty);
    p->time_to_full_s = total_time_to_full(*p);
}

void read_machine(const machine_record &m, power_readings *p)
{
    p->ac_online = m.ac_online;
    p->battery_count = m.battery_count;
    for (int i = 0; i < m.battery_count; ++i) {
        read_battery(m.batteries[i], m.ac_online, &p->batteries[i]);
    }
    total_power_readings(p, m.system_percent, m.system_time_to_empty_s);
}
