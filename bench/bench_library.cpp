// The library alone: a full status report, and one- and two-battery power
// pictures over the scripted platform, so that only ambrel's own work is
// timed. Each picture is asked both ways a platform answers: through the
// battery device class, and as fixture uevent texts (parsing included).
// "--loop NAME N" makes N calls of NAME and nothing else, for counting
// instructions with callgrind.
#include <cstdlib>
#include <cstring>

#include <benchmark/benchmark.h>

#include "allocation_watch.h"
#include "ambrel.h"
#include "answer.h"
#include "scripted_platform.h"

namespace {

// --- Platforms -------------------------------------------------------------------------

// The laptop and dual-battery fixtures' supplies, as the kernel lists them.
const char *const laptop_names[] = {"AC", "BAT0"};
// One uevent text per name in laptop_names, in the same order; script_supplies pairs them by
// index, so entry i here is the uevent of supply i there.
const char *const laptop_texts[] = {
    "POWER_SUPPLY_NAME=AC\nPOWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=0\n",
    "POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_PRESENT=1\n"
    "POWER_SUPPLY_TECHNOLOGY=NiMH\nPOWER_SUPPLY_CYCLE_COUNT=123\nPOWER_SUPPLY_VOLTAGE_MIN_DESIGN=11100000\n"
    "POWER_SUPPLY_VOLTAGE_NOW=12500000\nPOWER_SUPPLY_POWER_NOW=8500000\nPOWER_SUPPLY_ENERGY_FULL_DESIGN=50000000\n"
    "POWER_SUPPLY_ENERGY_FULL=42000000\nPOWER_SUPPLY_ENERGY_NOW=36540000\nPOWER_SUPPLY_CAPACITY=87\n"
    "POWER_SUPPLY_CAPACITY_LEVEL=Normal\nPOWER_SUPPLY_MODEL_NAME=Example\n",
};
const char *const dual_names[] = {"AC", "BAT0", "BAT1"};
const char *const dual_texts[] = {
    "POWER_SUPPLY_NAME=AC\nPOWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=0\n",
    "POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_PRESENT=1\n"
    "POWER_SUPPLY_TECHNOLOGY=Li-poly\nPOWER_SUPPLY_CYCLE_COUNT=210\nPOWER_SUPPLY_VOLTAGE_MIN_DESIGN=11460000\n"
    "POWER_SUPPLY_VOLTAGE_NOW=11400000\nPOWER_SUPPLY_POWER_NOW=9200000\nPOWER_SUPPLY_ENERGY_FULL_DESIGN=24000000\n"
    "POWER_SUPPLY_ENERGY_FULL=22100000\nPOWER_SUPPLY_ENERGY_NOW=12500000\nPOWER_SUPPLY_CAPACITY=57\n"
    "POWER_SUPPLY_CAPACITY_LEVEL=Normal\nPOWER_SUPPLY_TEMP=298\nPOWER_SUPPLY_MODEL_NAME=01AV489\n"
    "POWER_SUPPLY_MANUFACTURER=SMP\nPOWER_SUPPLY_SERIAL_NUMBER= 1234\n",
    "POWER_SUPPLY_NAME=BAT1\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Unknown\nPOWER_SUPPLY_PRESENT=1\n"
    "POWER_SUPPLY_TECHNOLOGY=Li-ion\nPOWER_SUPPLY_CYCLE_COUNT=45\nPOWER_SUPPLY_VOLTAGE_MIN_DESIGN=11100000\n"
    "POWER_SUPPLY_VOLTAGE_NOW=12300000\nPOWER_SUPPLY_POWER_NOW=0\nPOWER_SUPPLY_ENERGY_FULL_DESIGN=72000000\n"
    "POWER_SUPPLY_ENERGY_FULL=66000000\nPOWER_SUPPLY_ENERGY_NOW=58000000\nPOWER_SUPPLY_CAPACITY=88\n"
    "POWER_SUPPLY_CAPACITY_LEVEL=Normal\nPOWER_SUPPLY_CHARGE_CONTROL_START_THRESHOLD=75\n"
    "POWER_SUPPLY_CHARGE_CONTROL_END_THRESHOLD=80\nPOWER_SUPPLY_MODEL_NAME=01AV424\n"
    "POWER_SUPPLY_MANUFACTURER=Sunwoda\nPOWER_SUPPLY_SERIAL_NUMBER=5678\n",
};

// Both arrays take the same length n, deduced at compile time, so a names list and a texts list of
// different lengths do not compile; the loop copies only the pointers, which is enough because the
// fixture arrays are static.
template <std::size_t n>
void script_supplies(const char *const (&names)[n], const char *const (&texts)[n])
{
    // Resetting to a default-built script first keeps batteries or flags from a previous script
    // out of this one.
    g_script = scripted_platform{};
    g_script.has_supply_class = true;
    g_script.supply_count = static_cast<int>(n);
    for (std::size_t i = 0; i < n; ++i) {
        g_script.supply_names[i] = names[i];
        g_script.supply_texts[i] = texts[i];
    }
}

void script_laptop_supplies() { script_supplies(laptop_names, laptop_texts); }
void script_dual_battery_supplies() { script_supplies(dual_names, dual_texts); }

// Builds on the two-battery script and only lowers its battery count to 1, so both device-class
// pictures share the same fixture data.
void script_one_battery_laptop()
{
    script_two_battery_laptop();
    g_script.battery_count = 1;
}

// --- What is timed -----------------------------------------------------------------------

struct timed_call {
    // The benchmark's registered name, and the word matched after --loop.
    const char *name;
    // Fills g_script before any call is made; the library reads the platform through it.
    void (*script)();
    // The library entry point under test; its returned text is ignored apart from keeping the call
    // alive.
    const char *(*call)();
};

const timed_call timed_calls[] = {
    {"status_full_report", script_typical_laptop, ambrel_status},
    {"power_one_battery_from_uevents", script_laptop_supplies, ambrel_power},
    {"power_two_batteries_from_uevents", script_dual_battery_supplies, ambrel_power},
    {"power_one_battery_device_class", script_one_battery_laptop, ambrel_power},
    {"power_two_batteries_device_class", script_two_battery_laptop, ambrel_power},
};

// Scripts the platform once, then makes one untimed call under the allocation watch (armed with 0,
// so no allocation is made to fail) before the timed loop, so the counters describe exactly one
// call.
void run_timed(benchmark::State &state, const timed_call *c)
{
    c->script();
    arm_allocation_watch(0);
    c->call();
    allocation_report one_call = disarm_allocation_watch();
    for (auto _ : state) {
        // DoNotOptimize keeps the returned pointer observable, so the compiler cannot drop a call
        // whose result is unused.
        benchmark::DoNotOptimize(c->call());
    }
    // Both counters come from the single watched call before the loop, not from the timed
    // iterations.
    state.counters["allocations_per_call"] = one_call.allocations;
    state.counters["leaked_blocks"] = one_call.live_blocks;
}

}  // namespace

int main(int argc, char **argv)
{
    // The --loop check sits inside the registration loop: when an entry matches, main returns
    // before the benchmark library is initialised, so nothing else is timed or printed; when no
    // entry matches, every entry is registered and the normal run follows.
    for (const timed_call &c : timed_calls) {
        if (argc == 4 && std::strcmp(argv[1], "--loop") == 0 && std::strcmp(argv[2], c.name) == 0) {
            c.script();
            // strtol gives 0 for text that is not a number, and a negative count also fails i > 0,
            // so either case makes no calls.
            for (long i = std::strtol(argv[3], nullptr, 10); i > 0; --i) {
                benchmark::DoNotOptimize(c.call());
            }
            return 0;
        }
        // The pointer is to an element of the static timed_calls array, so it stays valid when the
        // benchmark later runs.
        benchmark::RegisterBenchmark(c.name, run_timed, &c);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
