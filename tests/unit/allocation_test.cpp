// Neither call allocates: both answers are written in the memory the call
// has, so an allocator that fails changes nothing in them.
#include <string>

#include <gtest/gtest.h>

#include "allocation_watch.h"
#include "ambrel.h"
#include "scripted_platform.h"

namespace {

// A laptop's mains and battery as power_supply uevents, a model name that
// needs escaping among them.
void script_two_supplies()
{
    static const char *const names[] = {"AC", "BAT0"};
    static const char *const texts[] = {
        "POWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=0\n",
        "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_CAPACITY=50\n"
        "POWER_SUPPLY_TEMP=298\nPOWER_SUPPLY_MODEL_NAME=A\x01\"\\B\n"};
    g_script = scripted_platform{};
    g_script.has_supply_class = true;
    g_script.supply_count = 2;
    for (int i = 0; i < 2; ++i) {
        g_script.supply_names[i] = names[i];
        g_script.supply_texts[i] = texts[i];
    }
}

struct call_case {
    const char *name;
    void (*script)();
    const char *(*call)();
    const char *begins;   // how the whole answer begins
};

TEST(allocation, neither_call_allocates_and_a_failing_allocator_changes_nothing)
{
    const call_case cases[] = {
        {"status, battery device", script_typical_laptop, ambrel_status, R"({"present":true,"percent":87,)"},
        {"status, power supplies", script_two_supplies, ambrel_status, R"({"present":true,"percent":50,)"},
        {"power, battery device class", script_two_battery_laptop, ambrel_power, R"({"ac_online":false,)"},
        {"power, power supplies", script_two_supplies, ambrel_power, R"({"ac_online":false,)"},
    };
    for (const call_case &c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        arm_allocation_watch(0);
        const char *text = c.call();
        allocation_report all = disarm_allocation_watch();
        std::string whole = text;   // copied once nothing is watched
        ASSERT_EQ(whole.rfind(c.begins, 0), 0u) << whole;
        EXPECT_EQ(all.allocations, 0) << whole;

        c.script();
        arm_allocation_watch(1);
        text = c.call();
        disarm_allocation_watch();
        EXPECT_EQ(std::string(text), whole);
    }
}

}  // namespace
