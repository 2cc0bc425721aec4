// Capacities and energies in mWh, and the battery's health from them.
#include "rules.h"

namespace {

constexpr std::int64_t max_capacity_mwh = 99999999;   // no battery holds 100 MWh

}  // namespace

reading capacity_mwh(reading energy_uwh, reading charge_uah, reading voltage_design_uv)
{
    std::int64_t mwh;
    if (energy_uwh.known) {
        mwh = energy_uwh.value / 1000;
    } else if (charge_uah.known && voltage_design_uv.known && charge_uah.value >= 0 && voltage_design_uv.value >= 0 &&
               charge_uah.value <= UINT32_MAX && voltage_design_uv.value <= UINT32_MAX) {
        auto uwh = static_cast<std::uint64_t>(charge_uah.value) * static_cast<std::uint64_t>(voltage_design_uv.value);
        mwh = static_cast<std::int64_t>(uwh / 1000000000);
    } else {
        return reading{};
    }
    return within(known_reading(mwh), 0, max_capacity_mwh);
}

bool health_percent(reading design_mwh, reading full_mwh, double *health)
{
    // A design capacity of 0 gives no ratio: an infinite or undefined one
    // cannot be written as JSON.
    if (!design_mwh.known || !full_mwh.known || design_mwh.value <= 0 || full_mwh.value < 0) {
        return false;
    }
    *health = static_cast<double>(full_mwh.value) * 100.0 / static_cast<double>(design_mwh.value);
    return true;
}
