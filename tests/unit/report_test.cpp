// The report stage from readings records: members, null rules, derived
// values and the exact text the writer produces.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "answer.h"
#include "status.h"

namespace {

// Builds readings in which nothing is known. The memset clears every flag, rate_mw and the
// technology_name bytes, so the chemistry text starts out empty.
battery_readings nothing_known()
{
    battery_readings r;
    std::memset(&r, 0, sizeof r);
    r.percent = -1;
    // Every number except rate_mw is set to -1, the value the expected texts write as null.
    // rate_mw stays 0, which the zero-rate case shows is also written as null.
    r.design_mwh = r.full_mwh = r.current_mwh = r.cycles = r.voltage_mv = -1;
    return r;
}

// Example 1: everything known, discharging.
battery_readings everything_known()
{
    // Starts from nothing_known, so any member not set here stays unknown. charging_known is true
    // while charging stays false, giving "charging":false. Health is 42000 * 100.0 / 50000 = 84.0.
    battery_readings r = nothing_known();
    r.percent_known = true;
    r.percent = 87;
    r.charging_known = true;
    r.device_answered = true;
    r.design_mwh = 50000;
    r.full_mwh = 42000;
    r.current_mwh = 36540;
    r.cycles = 123;
    r.voltage_mv = 12500;
    r.rate_mw = -8500;
    // technology_name is a char array filled by strcpy, and its text is written as the "chemistry"
    // member.
    std::strcpy(r.technology_name, "Nickel-Metal-Hydride");
    return r;
}

// Clears both global buffers first, so a stale answer or error from an earlier case cannot satisfy
// the check. It expects the writer to leave g_last_error empty and returns a std::string copy of
// g_result_buf.
std::string report(const battery_readings &r)
{
    g_result_buf[0] = '\0';
    g_last_error[0] = '\0';
    write_status_report(r);
    EXPECT_STREQ(g_last_error, "");
    return g_result_buf;
}

// A named change applied to the everything_known readings, paired with the exact text the writer
// must produce.
struct report_case {
    const char *name;
    std::function<void(battery_readings &)> change;
    const char *text;
};

// Lets gtest print a case by its name rather than by the bytes of the std::function inside it.
void PrintTo(const report_case &c, std::ostream *os) { *os << c.name; }

class report_text : public ::testing::TestWithParam<report_case> {};

TEST_P(report_text, is_written_byte_for_byte)
{
    // Each case starts from everything_known, so its change lists only what differs from example
    // 1.
    battery_readings r = everything_known();
    GetParam().change(r);
    EXPECT_EQ(report(r), GetParam().text);
}

// The last argument names each test after its case, so case names must be unique and valid in a
// test name.
INSTANTIATE_TEST_SUITE_P(
    report, report_text,
    ::testing::Values(
        report_case{"example_1_everything_known", [](battery_readings &) {},
                    R"({"present":true,"percent":87,"charging":false,"health_pct":84.0,"design_mwh":50000,)"
                    R"("full_mwh":42000,"current_mwh":36540,"cycles":123,"voltage_mv":12500,"rate_mw":-8500,)"
                    R"("chemistry":"Nickel-Metal-Hydride"})"},
        report_case{"example_2_charging_without_cycles",
                    [](battery_readings &r) {
                        // Health becomes 46750 * 100.0 / 50000 = 93.5. Setting cycles to -1 makes
                        // the text write "cycles":null.
                        r.charging = true;
                        r.full_mwh = 46750;
                        r.current_mwh = 40672;
                        r.cycles = -1;
                        r.voltage_mv = 12600;
                        r.rate_mw = 15230;
                        std::strcpy(r.technology_name, "Lithium-Ion");
                    },
                    R"({"present":true,"percent":87,"charging":true,"health_pct":93.5,"design_mwh":50000,)"
                    R"("full_mwh":46750,"current_mwh":40672,"cycles":null,"voltage_mv":12600,"rate_mw":15230,)"
                    R"("chemistry":"Lithium-Ion"})"},
        report_case{"example_3_percentage_alone",
                    [](battery_readings &r) {
                        // Assigning nothing_known replaces the whole everything_known base, not
                        // just some members.
                        r = nothing_known();
                        r.percent_known = true;
                        r.percent = 55;
                    },
                    R"({"present":true,"percent":55,"charging":null,"health_pct":null,"design_mwh":null,)"
                    R"("full_mwh":null,"current_mwh":null,"cycles":null,"voltage_mv":null,"rate_mw":null})"},
        report_case{"example_4_information_without_status_or_percent",
                    [](battery_readings &r) {
                        // device_answered without a known percentage still writes every member,
                        // with health 43750 * 100.0 / 50000 = 87.5. current_mwh stays -1 and so is
                        // written as null.
                        r = nothing_known();
                        r.device_answered = true;
                        r.design_mwh = 50000;
                        r.full_mwh = 43750;
                        r.cycles = 7;
                        std::strcpy(r.technology_name, "Lithium-Polymer");
                    },
                    R"({"present":true,"percent":null,"charging":null,"health_pct":87.5,"design_mwh":50000,)"
                    R"("full_mwh":43750,"current_mwh":null,"cycles":7,"voltage_mv":null,"rate_mw":null,)"
                    R"("chemistry":"Lithium-Polymer"})"},
        report_case{"example_5_nothing_known", [](battery_readings &r) { r = nothing_known(); },
                    R"({"present": true, "percent": null, "charging": null})"},
        report_case{"device_answered_with_nothing_usable",
                    [](battery_readings &r) {
                        // Differs from example 5 only by device_answered. That alone turns the
                        // short fixed text, with its spaces, into the full member list of nulls.
                        // No chemistry member is written, because the name is empty.
                        r = nothing_known();
                        r.device_answered = true;
                    },
                    R"({"present":true,"percent":null,"charging":null,"health_pct":null,"design_mwh":null,)"
                    R"("full_mwh":null,"current_mwh":null,"cycles":null,"voltage_mv":null,"rate_mw":null})"},
        report_case{"zero_percent_and_zero_estimate_are_values",
                    [](battery_readings &r) {
                        // Zero counts as a real value for percent and current_mwh and is written
                        // as 0, unlike voltage and rate.
                        r.percent = 0;
                        r.current_mwh = 0;
                    },
                    R"({"present":true,"percent":0,"charging":false,"health_pct":84.0,"design_mwh":50000,)"
                    R"("full_mwh":42000,"current_mwh":0,"cycles":123,"voltage_mv":12500,"rate_mw":-8500,)"
                    R"("chemistry":"Nickel-Metal-Hydride"})"},
        report_case{"zero_or_negative_voltage_and_zero_rate_are_null",
                    [](battery_readings &r) {
                        // Zero voltage, zero rate and cycles of -2 are each written as null. An
                        // empty technology_name drops the chemistry member altogether, rather than
                        // writing it as null.
                        r.voltage_mv = 0;
                        r.rate_mw = 0;
                        r.cycles = -2;
                        r.technology_name[0] = '\0';
                    },
                    R"({"present":true,"percent":87,"charging":false,"health_pct":84.0,"design_mwh":50000,)"
                    R"("full_mwh":42000,"current_mwh":36540,"cycles":null,"voltage_mv":null,"rate_mw":null})"},
        report_case{"negative_voltage_is_null_and_extreme_rate_written",
                    [](battery_readings &r) {
                        // Any voltage of zero or below is null. The rate's sign never makes it
                        // null, so INT32_MIN is written in full.
                        r.voltage_mv = -5;
                        r.rate_mw = INT32_MIN;
                    },
                    R"({"present":true,"percent":87,"charging":false,"health_pct":84.0,"design_mwh":50000,)"
                    R"("full_mwh":42000,"current_mwh":36540,"cycles":123,"voltage_mv":null,"rate_mw":-2147483648,)"
                    R"("chemistry":"Nickel-Metal-Hydride"})"},
        report_case{"health_above_100_is_not_clamped",
                    [](battery_readings &r) {
                        // 52500 * 100.0 / 50000 = 105.0 is written as it is, with no cap at 100.
                        r.full_mwh = 52500;
                        r.current_mwh = 45675;
                    },
                    R"({"present":true,"percent":87,"charging":false,"health_pct":105.0,"design_mwh":50000,)"
                    R"("full_mwh":52500,"current_mwh":45675,"cycles":123,"voltage_mv":12500,"rate_mw":-8500,)"
                    R"("chemistry":"Nickel-Metal-Hydride"})"},
        report_case{"empty_full_capacity",
                    [](battery_readings &r) {
                        // A full capacity of 0 against a design of 50000 still gives
                        // "health_pct":0.0, and full_mwh is written as 0.
                        r.full_mwh = 0;
                        r.current_mwh = -1;
                    },
                    R"({"present":true,"percent":87,"charging":false,"health_pct":0.0,"design_mwh":50000,)"
                    R"("full_mwh":0,"current_mwh":null,"cycles":123,"voltage_mv":12500,"rate_mw":-8500,)"
                    R"("chemistry":"Nickel-Metal-Hydride"})"},
        report_case{"one_capacity_known",
                    [](battery_readings &r) {
                        // Without a design capacity, health is null even though full_mwh is known.
                        r.design_mwh = -1;
                        r.current_mwh = 36540;
                    },
                    R"({"present":true,"percent":87,"charging":false,"health_pct":null,"design_mwh":null,)"
                    R"("full_mwh":42000,"current_mwh":36540,"cycles":123,"voltage_mv":12500,"rate_mw":-8500,)"
                    R"("chemistry":"Nickel-Metal-Hydride"})"},
        report_case{"design_capacity_zero_gives_no_health",
                    [](battery_readings &r) { r.design_mwh = 0; },
                    R"({"present":true,"percent":87,"charging":false,"health_pct":null,"design_mwh":0,)"
                    R"("full_mwh":42000,"current_mwh":36540,"cycles":123,"voltage_mv":12500,"rate_mw":-8500,)"
                    R"("chemistry":"Nickel-Metal-Hydride"})"},
        report_case{"both_capacities_zero_gives_no_health",
                    [](battery_readings &r) {
                        // With both capacities 0, health is null rather than a division by zero,
                        // while each capacity is still written as 0. "Other" is written as the
                        // chemistry text unchanged.
                        r.design_mwh = 0;
                        r.full_mwh = 0;
                        r.current_mwh = -1;
                        std::strcpy(r.technology_name, "Other");
                    },
                    R"({"present":true,"percent":87,"charging":false,"health_pct":null,"design_mwh":0,)"
                    R"("full_mwh":0,"current_mwh":null,"cycles":123,"voltage_mv":12500,"rate_mw":-8500,)"
                    R"("chemistry":"Other"})"}),
    [](const ::testing::TestParamInfo<report_case> &p) { return std::string(p.param.name); });

// health_pct is full * 100.0 / design, written in the shortest form that
// reads back as the same double, always with a fraction or a decimal point.
struct health_case {
    // full_mwh and design_mwh are put into everything_known readings, and text is the expected
    // digits of health_pct.
    std::int32_t full_mwh;
    std::int32_t design_mwh;
    const char *text;
};

void PrintTo(const health_case &c, std::ostream *os) { *os << c.full_mwh << "/" << c.design_mwh; }

class health_text : public ::testing::TestWithParam<health_case> {};

TEST_P(health_text, has_the_shortest_exact_digits)
{
    // Only the capacities change, so the design_mwh member follows health_pct and the expected
    // text can end in a comma.
    battery_readings r = everything_known();
    r.full_mwh = GetParam().full_mwh;
    r.design_mwh = GetParam().design_mwh;
    std::string text = report(r);
    // The trailing comma keeps the match from passing on a longer number that starts with the same
    // digits, such as "84.01" for "84.0".
    std::string expected = std::string("\"health_pct\":") + GetParam().text + ",";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// 2/3 gives 66.66666666666667 and 1/3 gives 33.333333333333336, the shortest digits that read back
// as the same double. 99999999/1 and 1/99999999 stay in plain decimal form with no exponent.
INSTANTIATE_TEST_SUITE_P(report, health_text,
                         ::testing::Values(health_case{42000, 50000, "84.0"}, health_case{41234, 50000, "82.468"},
                                           health_case{2, 3, "66.66666666666667"},
                                           health_case{1, 3, "33.333333333333336"}, health_case{0, 50000, "0.0"},
                                           health_case{99999999, 1, "9999999900.0"},
                                           health_case{1, 99999999, "0.0000010000000100000002"},
                                           health_case{5, 100000, "0.005"}, health_case{55000, 50000, "110.0"}));

TEST(report, nothing_known_gives_the_fixed_answer)
{
    g_result_buf[0] = '\0';
    // Unlike report(), this neither clears nor checks g_last_error. It only checks the fixed text,
    // with its spaces after the colons and commas.
    write_status_report(nothing_known());
    EXPECT_STREQ(g_result_buf, R"({"present": true, "percent": null, "charging": null})");
}

}  // namespace
