#include "status.h"

#include <cmath>
#include <cstring>

#include "answer.h"
#include "gather.h"
#include "json_writer.h"
#include "rules.h"

namespace {

void clear_readings(battery_readings *r)
{
    r->percent_known = false;
    r->percent = -1;
    std::memset(r->technology_name, 0, sizeof r->technology_name);
    r->design_mwh = -1;
    r->full_mwh = -1;
    r->current_mwh = -1;
    r->cycles = -1;
    r->voltage_mv = -1;
    r->rate_mw = 0;
    r->charging_known = false;
    r->charging = false;
    r->device_answered = false;
}

// A reading the status answer carries as a 32-bit number, or not_known.
std::int32_t as_member(reading value, std::int32_t not_known)
{
    return value.known && value.value >= INT32_MIN && value.value <= INT32_MAX ? static_cast<std::int32_t>(value.value)
                                                                              : not_known;
}

reading from_member(std::int32_t value, bool known)
{
    return known ? known_reading(value) : reading{};
}

}  // namespace

bool status_view(const machine_record &m, const power_readings &p, battery_readings *r)
{
    clear_readings(r);
    if (m.system_says_no_battery) {
        store_answer(g_result_buf, json_absent);
        return false;
    }
    // The system's own percentage where it keeps one (what the taskbar
    // shows), else the battery's.
    reading percent = m.system_summary ? m.system_percent : p.battery_count > 0 ? p.batteries[0].percent : reading{};
    r->percent_known = percent.known;
    r->percent = as_member(percent, -1);
    if (m.battery_count == 0) {
        if (!m.cannot_ask) {
            store_answer(g_result_buf, json_absent);
            return false;
        }
        if (!r->percent_known) {
            store_answer(g_last_error, m.error_message);
            store_answer(g_result_buf, json_present_unknown);
            return false;
        }
        return true;   // the percentage alone
    }
    const battery_entry &b = p.batteries[0];
    r->device_answered = b.given->answered;
    if (b.chemistry != nullptr) {
        std::strncpy(r->technology_name, b.chemistry, sizeof r->technology_name - 1);
    }
    r->design_mwh = as_member(b.design_mwh, -1);
    r->full_mwh = as_member(b.full_mwh, -1);
    // The count as the battery gave it, 0 being none: a negative one (a
    // device's 0xFFFFFFFE, say) is carried, and reported as not known.
    r->cycles = b.given->cycles.known && b.given->cycles.value != 0 ? as_member(b.given->cycles, -1) : -1;
    r->voltage_mv = as_member(b.voltage_mv, -1);
    r->rate_mw = as_member(b.rate_mw, 0);
    r->charging_known = b.state == battery_state::charging || b.state == battery_state::discharging;
    r->charging = b.state == battery_state::charging;
    // The remaining energy is estimated from the percentage: the division by
    // 100.0 first, then rounded half to even.
    if (r->percent_known && r->full_mwh > 0) {
        r->current_mwh = static_cast<std::int32_t>(std::lrint(r->percent / 100.0 * r->full_mwh));
    }
    return true;
}

bool gather_battery_readings(battery_readings *readings)
{
    machine_record machine;
    gather_status_machine(&machine);
    power_readings picture;
    read_machine(machine, &picture);
    return status_view(machine, picture, readings);
}

void write_status_report(const battery_readings &r)
{
    if (!r.percent_known && !r.device_answered && !r.charging_known) {
        store_answer(g_result_buf, json_present_unknown);
        return;
    }
    // Members always come in this order; the longest report is under 300
    // bytes, far within the buffer.
    json_writer w = json_start(g_result_buf, answer_buffer_size);
    json_begin_object(w);
    json_key(w, "present");
    json_bool(w, true);
    json_member(w, "percent", from_member(r.percent, r.percent_known));
    json_key(w, "charging");
    if (r.charging_known) {
        json_bool(w, r.charging);
    } else {
        json_null(w);
    }
    json_key(w, "health_pct");
    double health;
    if (health_percent(from_member(r.design_mwh, r.design_mwh >= 0), from_member(r.full_mwh, r.full_mwh >= 0), &health)) {
        json_real(w, health);
    } else {
        json_null(w);
    }
    json_member(w, "design_mwh", from_member(r.design_mwh, r.design_mwh != -1));
    json_member(w, "full_mwh", from_member(r.full_mwh, r.full_mwh != -1));
    json_member(w, "current_mwh", from_member(r.current_mwh, r.current_mwh >= 0));
    json_member(w, "cycles", from_member(r.cycles, r.cycles >= 0));
    json_member(w, "voltage_mv", from_member(r.voltage_mv, r.voltage_mv > 0));
    json_member(w, "rate_mw", from_member(r.rate_mw, r.rate_mw != 0));
    if (r.technology_name[0] != '\0') {
        json_key(w, "chemistry");
        json_text(w, r.technology_name);
    }
    json_end_object(w);
    json_finish(w);
}
