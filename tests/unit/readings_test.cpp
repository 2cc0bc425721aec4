// The readings stage over the scripted platform: how each raw answer becomes
// a reading, and which answers count.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ambrel.h"
#include "answer.h"
#include "chemistry_cases.h"
#include "json_member.h"
#include "rules.h"
#include "status.h"
#include "scripted_platform.h"

namespace {

// Checks the readings stage against the scripted platform. Each case starts from the
// typical-laptop script, changes one or two answers, runs gather_battery_readings through gather,
// and checks which fields of battery_readings were taken and which fell back to -1, 0, false or an
// empty name. gather also fails a case if a handle is left open or closed badly, or if anything
// lands in g_result_buf or g_last_error. Later tests trace the remaining-energy estimate, compare
// chemistry names from gather and from the JSON of ambrel_power, and fix the order of
// ambrel_technology_names.
battery_readings gather()
{
    // Both buffers are cleared first, so the empty-string checks below only see what this gather
    // wrote.
    g_result_buf[0] = '\0';
    g_last_error[0] = '\0';
    battery_readings r;
    std::memset(&r, 0xA5, sizeof r);   // every field must be written
    // Every case expects true, even when the platform fails a query; such failures show only as
    // unknown fields.
    EXPECT_TRUE(gather_battery_readings(&r));
    // A handle left open or closed wrongly fails the case even when every field is right.
    EXPECT_EQ(g_script.open_handles, 0);
    EXPECT_EQ(g_script.bad_closes, 0);
    EXPECT_STREQ(g_result_buf, "");
    EXPECT_STREQ(g_last_error, "");
    return r;
}

// One row of the table: name labels the case, script edits the typical-laptop answers, and check
// inspects what gather returned.
struct reading_case {
    const char *name;
    std::function<void(scripted_platform &)> script;
    std::function<void(const battery_readings &)> check;
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const reading_case &c, std::ostream *os) { *os << c.name; }

class reading : public ::testing::TestWithParam<reading_case> {};

TEST_P(reading, from_platform_answer)
{
    // The base script is set first, so each case's script only states what differs from it.
    script_typical_laptop();
    GetParam().script(g_script);
    GetParam().check(gather());
}

// These are the values every device field takes when the device part yields nothing usable: -1 for
// quantities, 0 for the rate, false for both charging flags and an empty name. percent is left out
// because the cases that use this keep their own percent.
void expect_no_device_fields(const battery_readings &r)
{
    EXPECT_FALSE(r.device_answered);
    EXPECT_STREQ(r.technology_name, "");
    EXPECT_EQ(r.design_mwh, -1);
    EXPECT_EQ(r.full_mwh, -1);
    EXPECT_EQ(r.cycles, -1);
    EXPECT_EQ(r.voltage_mv, -1);
    EXPECT_EQ(r.rate_mw, 0);
    EXPECT_FALSE(r.charging_known);
    EXPECT_FALSE(r.charging);
    EXPECT_EQ(r.current_mwh, -1);
}

INSTANTIATE_TEST_SUITE_P(
    readings, reading,
    ::testing::Values(
        reading_case{"typical_laptop", [](scripted_platform &) {},
                     [](const battery_readings &r) {
                         EXPECT_TRUE(r.percent_known);
                         EXPECT_EQ(r.percent, 87);
                         EXPECT_STREQ(r.technology_name, "Nickel-Metal-Hydride");
                         EXPECT_EQ(r.design_mwh, 50000);
                         EXPECT_EQ(r.full_mwh, 42000);
                         // 36540 is 87% of 42000: 87 / 100.0 * 42000 gives 36540 with no half to
                         // round.
                         EXPECT_EQ(r.current_mwh, 36540);
                         // Only 0 and all-ones cycle counts read as unknown; 0xFFFFFFFE is carried
                         // bit for bit and reads as -2.
                         EXPECT_EQ(r.cycles, 123);
                         EXPECT_EQ(r.voltage_mv, 12500);
                         EXPECT_EQ(r.rate_mw, -8500);
                         EXPECT_TRUE(r.charging_known);
                         EXPECT_FALSE(r.charging);
                         EXPECT_TRUE(r.device_answered);
                     }},
        reading_case{"percent_100_is_known", [](scripted_platform &s) { s.battery_life_percent = 100; },
                     [](const battery_readings &r) { EXPECT_EQ(r.percent, 100); }},
        reading_case{"percent_101_is_not_known", [](scripted_platform &s) { s.battery_life_percent = 101; },
                     [](const battery_readings &r) {
                         // Above 100 the percent is unknown, and without a percent current_mwh has
                         // nothing to estimate from, so it also stays -1.
                         EXPECT_FALSE(r.percent_known);
                         EXPECT_EQ(r.percent, -1);
                         EXPECT_EQ(r.current_mwh, -1);
                     }},
        reading_case{"percent_255_is_not_known", [](scripted_platform &s) { s.battery_life_percent = 255; },
                     [](const battery_readings &r) { EXPECT_FALSE(r.percent_known); }},
        reading_case{"failed_power_status_writing_nothing",
                     [](scripted_platform &s) {
                         // The call fails and writes nothing, so the percent falls back, but the
                         // device queries still run and answer.
                         s.power_succeeds = false;
                         s.power_writes = false;
                     },
                     [](const battery_readings &r) {
                         EXPECT_FALSE(r.percent_known);
                         EXPECT_EQ(r.percent, -1);
                         EXPECT_TRUE(r.device_answered);
                     }},
        reading_case{"failed_power_status_with_values_written",
                     [](scripted_platform &s) {
                         s.power_succeeds = false;
                         // Values are written here despite the failed call, and they are ignored
                         // all the same: percent_known follows the call's result, not what it
                         // wrote.
                         s.battery_flag = 128;
                     },
                     [](const battery_readings &r) {
                         EXPECT_FALSE(r.percent_known);
                         EXPECT_TRUE(r.device_answered);
                     }},
        reading_case{"open_error_with_percent_keeps_the_percent_alone",
                     [](scripted_platform &s) {
                         s.battery_life_percent = 80;
                         // An invalid handle from the open stops the device part, so no device
                         // field is filled and no message call is made.
                         s.open_handle = platform_invalid_handle;
                         s.open_error = 5;
                     },
                     [](const battery_readings &r) {
                         EXPECT_EQ(r.percent, 80);
                         expect_no_device_fields(r);
                         EXPECT_EQ(g_script.message_calls, 0);
                     }},
        reading_case{"tag_query_fails", [](scripted_platform &s) { s.tag_succeeds = false; },
                     [](const battery_readings &r) {
                         EXPECT_EQ(r.percent, 87);
                         expect_no_device_fields(r);
                         // An io_count of 1 shows the stage stops after the failed tag query,
                         // without asking for information or status.
                         EXPECT_EQ(g_script.io_count, 1);
                     }},
        reading_case{"information_of_35_bytes_does_not_count",
                     [](scripted_platform &s) { s.information_bytes = 35; },
                     [](const battery_readings &r) {
                         // A 35-byte information answer is rejected whole, so the name,
                         // capacities, cycles and estimate all fall back while the status fields
                         // are still read.
                         EXPECT_STREQ(r.technology_name, "");
                         EXPECT_EQ(r.design_mwh, -1);
                         EXPECT_EQ(r.full_mwh, -1);
                         EXPECT_EQ(r.cycles, -1);
                         EXPECT_EQ(r.current_mwh, -1);
                         EXPECT_TRUE(r.device_answered);   // the status counted
                         EXPECT_EQ(r.voltage_mv, 12500);
                     }},
        reading_case{"information_fails_and_status_short",
                     [](scripted_platform &s) {
                         // With neither answer counting, device_answered is false, unlike the
                         // single-failure cases where the other answer keeps it true.
                         s.information_succeeds = false;
                         s.status_bytes = 15;
                     },
                     [](const battery_readings &r) {
                         EXPECT_EQ(r.percent, 87);
                         expect_no_device_fields(r);
                         EXPECT_EQ(g_script.io_count, 3);   // status asked all the same
                     }},
        reading_case{"status_of_15_bytes_does_not_count", [](scripted_platform &s) { s.status_bytes = 15; },
                     [](const battery_readings &r) {
                         // A 15-byte status is rejected whole, while information fields such as
                         // design_mwh are kept.
                         EXPECT_EQ(r.voltage_mv, -1);
                         EXPECT_EQ(r.rate_mw, 0);
                         EXPECT_FALSE(r.charging_known);
                         EXPECT_TRUE(r.device_answered);
                         EXPECT_EQ(r.design_mwh, 50000);
                     }},
        reading_case{"status_fails", [](scripted_platform &s) { s.status_succeeds = false; },
                     [](const battery_readings &r) {
                         EXPECT_EQ(r.voltage_mv, -1);
                         EXPECT_EQ(r.rate_mw, 0);
                         EXPECT_FALSE(r.charging_known);
                         EXPECT_TRUE(r.device_answered);
                     }},
        reading_case{"capacity_limits",
                     [](scripted_platform &s) {
                         s.information.designed_capacity = 99999999;
                         s.information.full_charged_capacity = 100000000;
                     },
                     [](const battery_readings &r) {
                         // 99999999 is accepted as a capacity and 100000000 already reads as
                         // unknown; the estimate follows full_mwh to -1.
                         EXPECT_EQ(r.design_mwh, 99999999);
                         EXPECT_EQ(r.full_mwh, -1);
                         EXPECT_EQ(r.current_mwh, -1);
                     }},
        reading_case{"unknown_capacity_and_zero",
                     [](scripted_platform &s) {
                         s.information.designed_capacity = 0xFFFFFFFFu;
                         s.information.full_charged_capacity = 0;
                     },
                     [](const battery_readings &r) {
                         // An all-ones design capacity means unknown; a full capacity of 0 is kept
                         // as 0 yet gives no estimate, as the 80%-of-0 estimate case also shows.
                         EXPECT_EQ(r.design_mwh, -1);
                         EXPECT_EQ(r.full_mwh, 0);
                         EXPECT_EQ(r.current_mwh, -1);
                     }},
        reading_case{"cycle_count_0_is_not_known", [](scripted_platform &s) { s.information.cycle_count = 0; },
                     [](const battery_readings &r) { EXPECT_EQ(r.cycles, -1); }},
        reading_case{"cycle_count_all_ones_is_not_known",
                     [](scripted_platform &s) { s.information.cycle_count = 0xFFFFFFFFu; },
                     [](const battery_readings &r) { EXPECT_EQ(r.cycles, -1); }},
        reading_case{"cycle_count_1", [](scripted_platform &s) { s.information.cycle_count = 1; },
                     [](const battery_readings &r) { EXPECT_EQ(r.cycles, 1); }},
        reading_case{"cycle_count_carried_bit_for_bit",
                     [](scripted_platform &s) { s.information.cycle_count = 0xFFFFFFFEu; },
                     [](const battery_readings &r) { EXPECT_EQ(r.cycles, -2); }},
        reading_case{"charging_and_discharging_bits", [](scripted_platform &s) { s.status.power_state = 0x6; },
                     [](const battery_readings &r) {
                         // With power_state 0x6 both bits are set, and the result is known and
                         // charging.
                         EXPECT_TRUE(r.charging_known);
                         EXPECT_TRUE(r.charging);
                     }},
        reading_case{"on_line_alone_is_no_charging_state",
                     [](scripted_platform &s) { s.status.power_state = 0x1; },
                     [](const battery_readings &r) {
                         // 0x1 alone sets neither charging bit, so the charging state is unknown
                         // even though the status answer counted.
                         EXPECT_FALSE(r.charging_known);
                         EXPECT_FALSE(r.charging);
                         EXPECT_TRUE(r.device_answered);
                     }},
        reading_case{"unknown_voltage", [](scripted_platform &s) { s.status.voltage = 0xFFFFFFFFu; },
                     [](const battery_readings &r) { EXPECT_EQ(r.voltage_mv, -1); }},
        reading_case{"unknown_rate_is_not_a_rate",
                     [](scripted_platform &s) { s.status.rate = battery_unknown_rate; },
                     [](const battery_readings &r) { EXPECT_EQ(r.rate_mw, 0); }},
        reading_case{"relative_capacity_units_are_not_mwh",
                     [](scripted_platform &s) { s.information.capabilities = 0x40000000u | 0x80000000u; },
                     [](const battery_readings &r) {
                         // With the relative-capacity bit set, every mWh value and the rate are
                         // dropped, while the name, cycles, voltage, charging state and percent
                         // are kept.
                         EXPECT_EQ(r.design_mwh, -1);
                         EXPECT_EQ(r.full_mwh, -1);
                         EXPECT_EQ(r.current_mwh, -1);
                         EXPECT_EQ(r.rate_mw, 0);
                         EXPECT_STREQ(r.technology_name, "Nickel-Metal-Hydride");
                         EXPECT_EQ(r.cycles, 123);
                         EXPECT_EQ(r.voltage_mv, 12500);
                         EXPECT_TRUE(r.charging_known);
                         EXPECT_EQ(r.percent, 87);
                     }},
        reading_case{"other_capability_bits_change_nothing",
                     [](scripted_platform &s) { s.information.capabilities = 0x80000000u | 0x1u; },
                     [](const battery_readings &r) {
                         // Only that bit matters: with 0x80000000 and 0x1 the capacities and rate
                         // stay as in the typical case.
                         EXPECT_EQ(r.design_mwh, 50000);
                         EXPECT_EQ(r.rate_mw, -8500);
                     }},
        reading_case{"relative_units_in_an_information_answer_that_does_not_count",
                     [](scripted_platform &s) {
                         // The relative bit is honoured only from an information answer that
                         // counts; a 35-byte answer does not, so the rate is kept.
                         s.information.capabilities = 0x40000000u;
                         s.information_bytes = 35;
                     },
                     [](const battery_readings &r) { EXPECT_EQ(r.rate_mw, -8500); }},
        reading_case{"most_negative_real_rate", [](scripted_platform &s) { s.status.rate = INT32_MIN + 1; },
                     [](const battery_readings &r) { EXPECT_EQ(r.rate_mw, INT32_MIN + 1); }}),
    [](const ::testing::TestParamInfo<reading_case> &p) { return std::string(p.param.name); });

// The estimate divides by 100.0 first, then multiplies, then rounds half to even.
struct estimate_case {
    std::uint8_t percent;
    std::uint32_t full_mwh;
    // Expected estimate, where -1 means no estimate is made.
    std::int32_t current_mwh;
};

void PrintTo(const estimate_case &c, std::ostream *os)
{
    *os << int(c.percent) << "% of " << c.full_mwh << " mWh";
}

class remaining_energy : public ::testing::TestWithParam<estimate_case> {};

TEST_P(remaining_energy, is_estimated_from_percent_and_full_capacity)
{
    // Only the percent and full capacity change, so the other typical answers keep the information
    // and status answers counting.
    script_typical_laptop();
    g_script.battery_life_percent = GetParam().percent;
    g_script.information.full_charged_capacity = GetParam().full_mwh;
    EXPECT_EQ(gather().current_mwh, GetParam().current_mwh);
}

// 50% of 5 is 2.5 and rounds to the even 2; 50% of 3 is 1.5 and rounds to 2; 1% of 50 is 0.5 and
// rounds to 0. 7% of 150 gives 11 because 7 / 100.0 is stored slightly above 0.07, so the product
// lands a little above 10.5. 0% gives 0, while a full capacity of 0 gives -1.
INSTANTIATE_TEST_SUITE_P(readings, remaining_energy,
                         ::testing::Values(estimate_case{50, 5, 2}, estimate_case{50, 3, 2},
                                           estimate_case{1, 50, 0}, estimate_case{7, 150, 11},
                                           estimate_case{100, 99999999, 99999999}, estimate_case{87, 46750, 40672},
                                           estimate_case{0, 42000, 0}, estimate_case{80, 0, -1}));

// The chemistry comes from BATTERY_INFORMATION's Chemistry code alone, in
// both calls; Technology only says whether the battery is rechargeable.
TEST(chemistry, follows_the_chemistry_code_whatever_the_technology)
{
    // Every listed chemistry code is tried with technology 0 and with 1, so the expected name may
    // not depend on the technology.
    for (const chemistry_case &c : chemistry_cases) {
        for (std::uint8_t technology : {std::uint8_t{0}, std::uint8_t{1}}) {
            // The trace takes exactly four bytes of code, the same count that is copied into the
            // script.
            SCOPED_TRACE(std::string(c.code, 4) + ", technology " + std::to_string(technology));
            // The script is rebuilt before each call, so edits from the previous round do not
            // carry over.
            script_typical_laptop();
            std::memcpy(g_script.information.chemistry, c.code, 4);
            g_script.information.technology = technology;
            // A code with no name must give an empty name here and null in the JSON below.
            EXPECT_STREQ(gather().technology_name, c.name ? c.name : "");

            // The second check goes through ambrel_power on a two-battery script and reads the
            // first battery's chemistry from its JSON, where a name appears quoted.
            script_two_battery_laptop();
            std::memcpy(g_script.batteries[0].information.chemistry, c.code, 4);
            g_script.batteries[0].information.technology = technology;
            EXPECT_EQ(json_member(ambrel_power(), "/batteries/0/chemistry"),
                      c.name ? std::string("\"") + c.name + "\"" : "null");
        }
    }
}

TEST(technology_names, are_the_nine_documented_names)
{
    const char *expected[] = {"Lead-Acid",   "Nickel-Metal-Hydride", "Lithium-Polymer",
                              "Lithium-Ion", "Nickel-Cadmium",       "Nickel-Zinc",
                              "Sodium-Ion",  "Solid-State",          "Other"};
    // The names are compared index by index, so the order of the table matters, not just its
    // contents.
    for (int i = 0; i < technology_name_count; ++i) {
        EXPECT_STREQ(ambrel_technology_names[i], expected[i]);
    }
}

}  // namespace
