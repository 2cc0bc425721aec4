// Whether a battery, and all batteries together, charge, discharge or rest.
#include "rules.h"

battery_state battery_state_of(const battery_facts &b, reading percent, reading ac_online)
{
    switch (b.reported) {
    case reported_state::charging: return battery_state::charging;
    case reported_state::discharging: return battery_state::discharging;
    case reported_state::full: return battery_state::full;
    case reported_state::not_charging: return battery_state::not_charging;
    case reported_state::on_line:
        // Resting on mains: full when the charge says so.
        return percent.known && percent.value == 100 ? battery_state::full : battery_state::not_charging;
    case reported_state::neither: break;
    case reported_state::unknown: {
        // Firmware that does not say (many laptops, and the second battery
        // of dual-battery ones): off mains, a battery that gives current
        // can only be giving it to the machine.
        bool off_mains = ac_online.known && ac_online.value == 0;
        bool current = (b.power_uw.known && b.power_uw.value != 0) || (b.current_ua.known && b.current_ua.value != 0);
        if (off_mains && current) return battery_state::discharging;
        break;
    }
    }
    return battery_state::unknown;
}

battery_state total_state(const power_readings &p)
{
    auto bit = [](battery_state s) { return 1u << static_cast<unsigned>(s); };
    unsigned seen = 0;   // bit s: some battery is in state s
    for (int i = 0; i < p.battery_count; ++i) {
        seen |= bit(p.batteries[i].state);
    }
    if ((seen & bit(battery_state::charging)) != 0) return battery_state::charging;
    if ((seen & bit(battery_state::discharging)) != 0) return battery_state::discharging;
    if ((seen & ~bit(battery_state::full)) == 0) return battery_state::full;
    if ((seen & ~(bit(battery_state::full) | bit(battery_state::not_charging))) == 0) return battery_state::not_charging;
    return battery_state::unknown;
}
