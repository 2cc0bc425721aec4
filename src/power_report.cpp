/*
 * Writes the power readings as one compact JSON object into g_power_buf. The machine-wide members
 * come first, then a "batteries" array with one object per listed battery, always in the same
 * order, with null where a value is not known. state_name turns the state into text, text_member
 * writes null for a missing or empty text, and put_battery writes one battery. If json_finish
 * reports a failure, the stored answer is replaced with json_empty.
 */
#include "power_report.h"

#include "answer.h"
#include "json_writer.h"
#include "rules.h"

namespace {

// Each listed state maps to its own name; unknown, and any value outside the enum, falls through
// to "unknown".
const char *state_name(battery_state state)
{
    switch (state) {
    case battery_state::charging: return "charging";
    case battery_state::discharging: return "discharging";
    case battery_state::full: return "full";
    case battery_state::not_charging: return "not_charging";
    case battery_state::unknown: break;
    }
    return "unknown";
}

// A text, or null when it is empty (not given).
void text_member(json_writer &w, std::string_view key, const char *text)
{
    json_key(w, key);
    if (text != nullptr && text[0] != '\0') {
        json_text(w, text);
    } else {
        json_null(w);
    }
}

void put_battery(json_writer &w, const battery_entry &b)
{
    json_begin_object(w);
    text_member(w, "id", b.given->id);
    text_member(w, "state", state_name(b.state));
    json_member(w, "percent", b.percent);
    json_member(w, "energy_mwh", b.energy_mwh);
    json_member(w, "full_mwh", b.full_mwh);
    json_member(w, "design_mwh", b.design_mwh);
    json_key(w, "health_pct");
    double health;
    // Written only when health_percent returns true, so a design capacity of 0 or one not known
    // gives null; for example full 45000 and design 50000 give 90.0.
    if (health_percent(b.design_mwh, b.full_mwh, &health)) {
        json_real(w, health);
    } else {
        json_null(w);
    }
    json_member(w, "rate_mw", b.rate_mw);
    json_member(w, "voltage_mv", b.voltage_mv);
    json_member(w, "cycles", b.cycles);
    json_key(w, "temperature_c");
    if (b.temperature_dc.known) {
        // The temperature is kept in tenths of a degree, so 253 is written as 25.3.
        json_real(w, static_cast<double>(b.temperature_dc.value) / 10.0);
    } else {
        json_null(w);
    }
    json_member(w, "time_to_empty_s", b.time_to_empty_s);
    json_member(w, "time_to_full_s", b.time_to_full_s);
    json_member(w, "charge_limit_pct", b.charge_limit_pct);
    text_member(w, "chemistry", b.chemistry);
    text_member(w, "manufacturer", b.given->manufacturer);
    text_member(w, "model", b.given->model);
    text_member(w, "serial", b.given->serial);
    text_member(w, "error", b.given->error);
    json_end_object(w);
}

}  // namespace

void write_power_report(const power_readings &p)
{
    json_writer w = json_start(g_power_buf, answer_buffer_size);
    json_begin_object(w);
    json_key(w, "ac_online");
    if (p.ac_online.known) {
        json_bool(w, p.ac_online.value != 0);
    } else {
        json_null(w);
    }
    // With no batteries, total_state sees no state and answers full, so the state is written as
    // null instead.
    text_member(w, "state", p.battery_count > 0 ? state_name(p.state) : nullptr);
    json_member(w, "percent", p.percent);
    json_member(w, "energy_mwh", p.energy_mwh);
    json_member(w, "full_mwh", p.full_mwh);
    json_member(w, "rate_mw", p.rate_mw);
    json_member(w, "time_to_empty_s", p.time_to_empty_s);
    json_member(w, "time_to_full_s", p.time_to_full_s);
    json_key(w, "batteries");
    json_begin_array(w);
    for (int i = 0; i < p.battery_count; ++i) {
        put_battery(w, p.batteries[i]);
    }
    json_end_array(w);
    json_end_object(w);
    if (!json_finish(w)) {
        // A text that would be cut is no JSON: none comes near, but none is cut.
        store_answer(g_power_buf, json_empty);
    }
}
