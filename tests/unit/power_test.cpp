// The power picture over the scripted platform's battery device class: the
// whole answer, the queries asked, each query failing alone, the system's
// own answers, and the rules over all batteries.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ambrel.h"
#include "json_member.h"
#include "device_text.h"
#include "picture.h"
#include "readings.h"
#include "scripted_platform.h"

namespace {

// The two battery ids as they appear inside the JSON answer, so each backslash of the device path
// is doubled; the two differ in a single digit.
const char first_path[] = R"(\\\\?\\acpi#pnp0c0a#1#{72631e54-78a4-11d0-bcf7-00aa00b7b32a})";
const char second_path[] = R"(\\\\?\\acpi#pnp0c0a#2#{72631e54-78a4-11d0-bcf7-00aa00b7b32a})";

const std::string two_battery_picture =
    std::string(R"({"ac_online":false,"state":"discharging","percent":94,"energy_mwh":63000,"full_mwh":67000,)"
                R"("rate_mw":-6000,"time_to_empty_s":37800,"time_to_full_s":null,"batteries":[)") +
    R"({"id":")" + first_path +
    R"(","state":"discharging","percent":82,"energy_mwh":18000,"full_mwh":22000,"design_mwh":24000,)"
    R"("health_pct":91.66666666666667,"rate_mw":-6000,"voltage_mv":12100,"cycles":120,"temperature_c":28.0,)"
    R"("time_to_empty_s":9900,"time_to_full_s":null,"charge_limit_pct":null,"chemistry":"Lithium-Ion",)"
    R"("manufacturer":"SMP","model":"5B10W13930","serial":"1234","error":null},)"
    R"({"id":")" + second_path +
    R"(","state":"full","percent":100,"energy_mwh":45000,"full_mwh":45000,"design_mwh":48000,)"
    R"("health_pct":93.75,"rate_mw":0,"voltage_mv":12900,"cycles":40,"temperature_c":25.0,)"
    R"("time_to_empty_s":null,"time_to_full_s":null,"charge_limit_pct":null,"chemistry":"Lithium-Ion",)"
    R"("manufacturer":"Sunwoda","model":"01AV491","serial":"5678","error":null}]})";

class power_call : public ::testing::Test {
protected:
    // Every test in this fixture, the parameterised ones included, starts from the two-battery
    // script. A test that wants another script calls its own script function afterwards, which
    // replaces it.
    void SetUp() override { script_two_battery_laptop(); }
    // Runs after each test body, so every path through ambrel_power, failing ones included, must
    // close each device handle and device list it opened exactly once.
    void TearDown() override
    {
        EXPECT_EQ(g_script.open_handles, 0) << "a device handle was left open";
        EXPECT_EQ(g_script.bad_closes, 0) << "a handle was closed that was not open";
        EXPECT_EQ(g_script.open_lists, 0) << "a device list was left open";
        EXPECT_EQ(g_script.bad_list_closes, 0);
    }
};

TEST_F(power_call, two_battery_laptop_gives_the_whole_picture)
{
    // ambrel_power returns a C string, compared here by its text against the reference picture.
    EXPECT_EQ(ambrel_power(), two_battery_picture);
}

TEST_F(power_call, asks_each_battery_once_with_its_tag)
{
    // One call is made; the script's counters then tell which platform calls were made and with
    // what.
    ambrel_power();
    const scripted_platform &s = g_script;
    EXPECT_EQ(s.power_calls, 1);
    EXPECT_EQ(s.list_calls, 1);
    EXPECT_EQ(s.open_calls, 0) << "the status call's open is not used";
    // Both batteries are opened through their interface paths. The second open must use the second
    // battery's own path, and the open's access, share, creation and attribute words are held to
    // fixed values.
    ASSERT_EQ(s.interface_opens, 2);
    EXPECT_EQ(std::u16string(s.interface_open_paths[1]), s.batteries[1].path);
    EXPECT_EQ(s.interface_open_access, 0x80000000u);
    EXPECT_EQ(s.interface_open_share, 1u);
    EXPECT_EQ(s.interface_open_creation, 3u);
    EXPECT_EQ(s.interface_open_attributes, 0x80u);
    // One close per open, so neither handle stays open.
    EXPECT_EQ(s.close_calls, 2);

    // Per battery: the tag, the information, the status, then five levels.
    const std::pair<std::uint32_t, std::uint32_t> levels[] = {
        {battery_temperature_level, 4},    {battery_estimated_time_level, 4}, {battery_device_name_level, 512},
        {battery_manufacture_name_level, 512}, {battery_serial_number_level, 512},
    };
    // Two batteries of eight requests each are issued battery after battery, so battery b's
    // requests begin at io[b * 8].
    ASSERT_EQ(s.io_count, 16);
    for (int b = 0; b < 2; ++b) {
        const scripted_io_call *io = &s.io[b * 8];
        std::uint32_t tag = s.batteries[b].tag;
        for (int i = 0; i < 8; ++i) {
            // Every request of a battery goes to that battery's own handle, never to the other's.
            EXPECT_EQ(io[i].device, scripted_battery_handle(b));
        }
        EXPECT_EQ(io[0].control_code, ioctl_battery_query_tag);
        EXPECT_EQ(io[1].control_code, ioctl_battery_query_information);
        // The information record is read into 36 bytes; the information_of_35_bytes case shows
        // that a shorter answer is not believed.
        EXPECT_EQ(io[1].out_size, 36u);
        EXPECT_EQ(io[2].control_code, ioctl_battery_query_status);
        battery_wait_status_record wait;
        // The status request carries the battery's tag and a timeout of zero, so the status is
        // asked for without waiting.
        std::memcpy(&wait, io[2].in, sizeof wait);
        EXPECT_EQ(wait.battery_tag, tag);
        EXPECT_EQ(wait.timeout, 0u);
        for (int i = 0; i < 5; ++i) {
            const scripted_io_call &call = io[3 + i];
            battery_query_information_record query;
            // Each level query must be exactly one query record. It is copied out byte for byte
            // because the recorded input is raw memory.
            ASSERT_EQ(call.in_size, sizeof query);
            std::memcpy(&query, call.in, sizeof query);
            EXPECT_EQ(call.control_code, ioctl_battery_query_information);
            EXPECT_EQ(query.battery_tag, tag);
            EXPECT_EQ(query.information_level, levels[i].first);
            // at_rate is zero for every level. The two word-sized levels read 4 bytes and the
            // three texts read 512.
            EXPECT_EQ(query.at_rate, 0);
            EXPECT_EQ(call.out_size, levels[i].second);
        }
    }
}

// --- Each query of the first battery failing alone -------------------------------------

struct query_case {
    const char *name;
    // Changes the first battery's script before ambrel_power runs; the fixture's SetUp has already
    // scripted both batteries.
    std::function<void(scripted_battery &)> script;
    std::vector<std::pair<const char *, const char *>> members;   // under /batteries/0
};

// Lets gtest print a case by its name, since a std::function member cannot be printed.
void PrintTo(const query_case &c, std::ostream *os) { *os << c.name; }

// Parameterised on query_case while keeping power_call's SetUp and the handle checks of its
// TearDown.
class first_battery : public power_call, public ::testing::WithParamInterface<query_case> {};

TEST_P(first_battery, changes_only_the_members_of_its_query)
{
    // Only the first battery's script is changed here.
    GetParam().script(g_script.batteries[0]);
    std::string answer = ambrel_power();
    for (const auto &m : GetParam().members) {
        // Only the listed members are checked. json_member takes a slash-separated path into the
        // answer.
        EXPECT_EQ(json_member(answer, (std::string("/batteries/0/") + m.first).c_str()), m.second) << m.first;
    }
    // The second battery is never touched by the first one's answers.
    EXPECT_EQ(json_member(answer, "/batteries/1"), json_member(two_battery_picture, "/batteries/1"));
}

// When the tag fails or is zero, no later query can be asked. Every member the battery reports
// then falls to null, and state falls to "unknown", not null. time_to_full_s and charge_limit_pct
// are null in the picture already.
const std::vector<std::pair<const char *, const char *>> everything_null = {
    {"state", R"("unknown")"}, {"percent", "null"},      {"energy_mwh", "null"},    {"full_mwh", "null"},
    {"design_mwh", "null"},    {"health_pct", "null"},   {"rate_mw", "null"},       {"voltage_mv", "null"},
    {"cycles", "null"},        {"temperature_c", "null"}, {"time_to_empty_s", "null"}, {"chemistry", "null"},
    {"manufacturer", "null"},  {"model", "null"},        {"serial", "null"},        {"error", "null"},
};

// Worked numbers among the cases. With estimated time failing or unknown, time_to_empty falls back
// to 18000 mWh at 6000 mW, 3 h or 10800 s. A capacity of 23000 over a full of 22000 is capped at
// 100 percent. A full of zero leaves percent null but gives health 0 of 24000, 0.0. A 35-byte
// information answer is one short of its 36 and is dropped whole. Temperature words 2232 and 4232
// are the edges kept, as -50.0 and 150.0; one beyond either gives null.
INSTANTIATE_TEST_SUITE_P(
    power_call, first_battery,
    ::testing::Values(
        query_case{"tag_fails", [](scripted_battery &b) { b.tag_succeeds = false; }, everything_null},
        query_case{"tag_zero", [](scripted_battery &b) { b.tag = 0; }, everything_null},
        query_case{"information_fails", [](scripted_battery &b) { b.information_succeeds = false; },
                   {{"chemistry", "null"}, {"design_mwh", "null"}, {"full_mwh", "null"}, {"health_pct", "null"},
                    {"cycles", "null"}, {"percent", "null"}, {"energy_mwh", "18000"}, {"state", R"("discharging")"},
                    {"time_to_empty_s", "9900"}, {"model", R"("5B10W13930")"}}},
        query_case{"information_of_35_bytes", [](scripted_battery &b) { b.information_bytes = 35; },
                   {{"chemistry", "null"}, {"full_mwh", "null"}, {"voltage_mv", "12100"}}},
        query_case{"status_fails", [](scripted_battery &b) { b.status_succeeds = false; },
                   {{"state", R"("unknown")"}, {"percent", "null"}, {"energy_mwh", "null"}, {"rate_mw", "null"},
                    {"voltage_mv", "null"}, {"time_to_empty_s", "null"}, {"full_mwh", "22000"},
                    {"health_pct", "91.66666666666667"}, {"temperature_c", "28.0"}}},
        query_case{"status_of_15_bytes", [](scripted_battery &b) { b.status_bytes = 15; },
                   {{"state", R"("unknown")"}, {"rate_mw", "null"}, {"cycles", "120"}}},
        query_case{"temperature_fails", [](scripted_battery &b) { b.levels[battery_temperature_level] = {}; },
                   {{"temperature_c", "null"}, {"voltage_mv", "12100"}, {"model", R"("5B10W13930")"}}},
        query_case{"temperature_not_supported",
                   [](scripted_battery &b) { script_level_word(b, battery_temperature_level, 0); },
                   {{"temperature_c", "null"}}},
        query_case{"temperature_of_two_bytes", [](scripted_battery &b) { b.levels[battery_temperature_level].bytes = 2; },
                   {{"temperature_c", "null"}}},
        query_case{"coldest_temperature",
                   [](scripted_battery &b) { script_level_word(b, battery_temperature_level, 2232); },
                   {{"temperature_c", "-50.0"}}},
        query_case{"colder_than_that",
                   [](scripted_battery &b) { script_level_word(b, battery_temperature_level, 2231); },
                   {{"temperature_c", "null"}}},
        query_case{"hottest_temperature",
                   [](scripted_battery &b) { script_level_word(b, battery_temperature_level, 4232); },
                   {{"temperature_c", "150.0"}}},
        query_case{"hotter_than_that",
                   [](scripted_battery &b) { script_level_word(b, battery_temperature_level, 4233); },
                   {{"temperature_c", "null"}}},
        query_case{"estimated_time_fails",
                   [](scripted_battery &b) { b.levels[battery_estimated_time_level] = {}; },
                   {{"time_to_empty_s", "10800"}}},   // 18000 mWh at 6000 mW
        query_case{"estimated_time_unknown",
                   [](scripted_battery &b) { script_level_word(b, battery_estimated_time_level, battery_unknown_time); },
                   {{"time_to_empty_s", "10800"}}},
        query_case{"unknown_time_and_unknown_rate",
                   [](scripted_battery &b) {
                       // With neither an estimated time nor a rate, no time can be worked out, yet
                       // the state bits still give "discharging".
                       script_level_word(b, battery_estimated_time_level, battery_unknown_time);
                       b.status.rate = battery_unknown_rate;
                   },
                   {{"time_to_empty_s", "null"}, {"rate_mw", "null"}, {"state", R"("discharging")"}}},
        query_case{"device_name_fails", [](scripted_battery &b) { b.levels[battery_device_name_level] = {}; },
                   {{"model", "null"}, {"manufacturer", R"("SMP")"}, {"serial", R"("1234")"}}},
        query_case{"manufacturer_fails", [](scripted_battery &b) { b.levels[battery_manufacture_name_level] = {}; },
                   {{"manufacturer", "null"}, {"model", R"("5B10W13930")"}}},
        query_case{"serial_fails", [](scripted_battery &b) { b.levels[battery_serial_number_level] = {}; },
                   {{"serial", "null"}, {"manufacturer", R"("SMP")"}}},
        query_case{"texts_without_terminator",
                   [](scripted_battery &b) {
                       // Texts may come without a terminator. The model is trimmed of its blanks
                       // to "Long Life", and the empty serial becomes null rather than an empty
                       // string.
                       script_level_text(b, battery_device_name_level, u"  Long Life\t", false);
                       script_level_text(b, battery_serial_number_level, u"", false);
                   },
                   {{"model", R"("Long Life")"}, {"serial", "null"}}},
        query_case{"text_claiming_more_than_the_buffer",
                   [](scripted_battery &b) {
                       // The reported size of 100000 is far beyond the 512-byte buffer, yet the
                       // text is still read only up to its terminator, giving ACME.
                       script_level_text(b, battery_manufacture_name_level, u"ACME", false);
                       b.levels[battery_manufacture_name_level].bytes = 100000;
                   },
                   {{"manufacturer", R"("ACME")"}}},
        query_case{"text_with_an_unpaired_surrogate",
                   [](scripted_battery &b) {
                       // A lone high surrogate followed by 'B' becomes U+FFFD, three bytes in
                       // UTF-8, and the letters around it are kept.
                       const char16_t text[] = {u'A', 0xD800, u'B', 0};
                       script_level_text(b, battery_device_name_level, text);
                   },
                   {{"model", "\"A\xEF\xBF\xBD" "B\""}}},
        query_case{"relative_capacity",
                   [](scripted_battery &b) { b.information.capabilities = battery_capacity_relative; },
                   {{"energy_mwh", "null"}, {"full_mwh", "null"}, {"design_mwh", "null"}, {"health_pct", "null"},
                    {"rate_mw", "null"}, {"percent", "82"}, {"voltage_mv", "12100"}, {"cycles", "120"},
                    {"time_to_empty_s", "9900"}}},
        query_case{"unknown_capacity",
                   [](scripted_battery &b) {
                       // Both the capacity and the estimated time are taken away, so energy,
                       // percent and time_to_empty have nothing left to come from.
                       b.status.capacity = battery_unknown_capacity;
                       b.levels[battery_estimated_time_level] = {};
                   },
                   {{"energy_mwh", "null"}, {"percent", "null"}, {"time_to_empty_s", "null"}}},
        query_case{"capacity_above_full",
                   [](scripted_battery &b) { b.status.capacity = 23000; }, {{"percent", "100"}}},
        query_case{"full_capacity_zero",
                   [](scripted_battery &b) { b.information.full_charged_capacity = 0; },
                   {{"percent", "null"}, {"full_mwh", "0"}, {"health_pct", "0.0"}}},
        query_case{"on_line_below_100",
                   [](scripted_battery &b) { b.status.power_state = battery_power_on_line; },
                   {{"state", R"("not_charging")"}, {"time_to_empty_s", "null"}}},
        query_case{"charging_and_discharging_bits",
                   [](scripted_battery &b) {
                       // With both state bits set, charging wins. time_to_full is (22000 - 18000)
                       // mWh at 4000 mW, which is 1 h or 3600 s.
                       b.status.power_state = battery_charging | battery_discharging;
                       b.status.rate = 4000;
                   },
                   {{"state", R"("charging")"}, {"time_to_full_s", "3600"}, {"time_to_empty_s", "null"}}},
        query_case{"no_state_bits", [](scripted_battery &b) { b.status.power_state = 0; },
                   {{"state", R"("unknown")"}, {"percent", "82"}}},
        query_case{"unknown_voltage_and_no_cycles",
                   [](scripted_battery &b) {
                       // An unknown voltage and a cycle count of zero both read as null, not as
                       // numbers.
                       b.status.voltage = battery_unknown_voltage;
                       b.information.cycle_count = 0;
                   },
                   {{"voltage_mv", "null"}, {"cycles", "null"}}}),
    [](const ::testing::TestParamInfo<query_case> &p) { return std::string(p.param.name); });

// --- A battery whose device cannot be opened ------------------------------------------------

TEST_F(power_call, a_battery_that_cannot_be_opened_carries_the_system_message)
{
    // Only the second battery fails to open, with code 5; the scripted system message for that
    // code becomes the entry's error.
    g_script.batteries[1].open_error = 5;
    std::string answer = ambrel_power();
    EXPECT_EQ(json_member(answer, "/batteries/1"),
              std::string(R"({"id":")") + second_path +
                  R"(","state":"unknown","percent":null,"energy_mwh":null,"full_mwh":null,"design_mwh":null,)"
                  R"("health_pct":null,"rate_mw":null,"voltage_mv":null,"cycles":null,"temperature_c":null,)"
                  R"("time_to_empty_s":null,"time_to_full_s":null,"charge_limit_pct":null,"chemistry":null,)"
                  R"("manufacturer":null,"model":null,"serial":null,"error":"Access is denied.\r\n"})");
    // The first battery is unchanged. The top energy needs every battery's energy, so it becomes
    // null.
    EXPECT_EQ(json_member(answer, "/batteries/0/state"), R"("discharging")");
    EXPECT_EQ(json_member(answer, "/energy_mwh"), "null");
    // The message is fetched for code 5 into a 128-byte buffer. Only the one handle that opened is
    // closed.
    EXPECT_EQ(g_script.message_code, 5u);
    EXPECT_EQ(g_script.message_size, 128u);
    EXPECT_EQ(g_script.close_calls, 1);
    EXPECT_STREQ(ambrel_last_error(), "") << "the status call's message is not touched";
}

TEST_F(power_call, a_message_call_without_text_gives_the_code)
{
    // The message can come back in three ways: with no text, from a failing call, or as a text
    // with a byte that is not UTF-8. That byte turns into U+FFFD, and CR and LF are escaped in the
    // JSON string.
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[] { g_script.message = nullptr; }, R"("system error 5")"},
        {[] { g_script.message_call_fails = true; }, R"("system error 5")"},
        {[] { g_script.message = "Zugriff verweigert \xfc\r\n"; }, "\"Zugriff verweigert \xEF\xBF\xBD\\r\\n\""},
    };
    for (const auto &c : cases) {
        // Each case rescripts from the start, because the fixture's SetUp runs only once for the
        // whole loop.
        script_two_battery_laptop();
        g_script.batteries[0].open_error = 5;
        c.first();
        EXPECT_EQ(json_member(ambrel_power(), "/batteries/0/error"), c.second);
    }
}

// --- What the system says, and the list of interfaces --------------------------------------------

struct system_case {
    const char *name;
    std::function<void(scripted_platform &)> script;
    std::vector<std::pair<const char *, std::string>> members;
    // How many times the battery device list must be asked for; zero where the system says there
    // is no battery.
    int list_calls;
};

void PrintTo(const system_case &c, std::ostream *os) { *os << c.name; }

class system_answer : public power_call, public ::testing::WithParamInterface<system_case> {};

TEST_P(system_answer, gives_the_top_members)
{
    // Changes the platform's own answers after SetUp has scripted the two-battery laptop.
    GetParam().script(g_script);
    std::string answer = ambrel_power();
    for (const auto &m : GetParam().members) {
        EXPECT_EQ(json_member(answer, m.first), m.second) << m.first;
    }
    // The system's power status is asked for exactly once in every case, whatever else fails.
    EXPECT_EQ(g_script.list_calls, GetParam().list_calls);
    EXPECT_EQ(g_script.power_calls, 1);
}

// These cases override the system's own answers or the interface list. The system percentage and
// time win over the devices' values when known, and a value of 255 means unknown.
INSTANTIATE_TEST_SUITE_P(
    power_call, system_answer,
    ::testing::Values(
        system_case{"no_battery_flag",
                    [](scripted_platform &s) {
                        // Flag 128 says there is no battery. The list is never asked for, the
                        // batteries are empty, and every total is null even though the system
                        // gives 50 percent. AC is still read.
                        s.battery_flag = 128;
                        s.battery_life_percent = 50;
                        s.ac_line_status = 1;
                    },
                    {{"/ac_online", "true"}, {"/state", "null"}, {"/percent", "null"}, {"/energy_mwh", "null"},
                     {"/rate_mw", "null"}, {"/time_to_empty_s", "null"}, {"/batteries", "[]"}},
                    0},
        system_case{"power_status_fails",
                    [](scripted_platform &s) {
                        // After a failing power status, none of its values are believed. ac_online
                        // is null, and the totals come from the devices: 63000 of 67000 mWh gives
                        // 94, and 63000 mWh at 6000 mW gives 37800 s.
                        s.power_succeeds = false;
                        s.battery_flag = 128;   // written by a failing call: not believed
                        s.battery_life_percent = 50;
                        s.battery_life_time = 1000;
                    },
                    {{"/ac_online", "null"}, {"/percent", "94"}, {"/time_to_empty_s", "37800"},
                     {"/batteries/1/state", R"("full")"}},
                    1},
        system_case{"ac_line_unknown", [](scripted_platform &s) { s.ac_line_status = 255; },
                    {{"/ac_online", "null"}}, 1},
        system_case{"ac_line_online", [](scripted_platform &s) { s.ac_line_status = 1; }, {{"/ac_online", "true"}}, 1},
        system_case{"system_percent_unknown", [](scripted_platform &s) { s.battery_life_percent = 255; },
                    {{"/percent", "94"}}, 1},   // 63000 of 67000 mWh
        system_case{"system_percent_wins", [](scripted_platform &s) { s.battery_life_percent = 90; },
                    {{"/percent", "90"}}, 1},
        system_case{"system_time_wins", [](scripted_platform &s) { s.battery_life_time = 5000; },
                    {{"/time_to_empty_s", "5000"}}, 1},
        system_case{"device_list_fails", [](scripted_platform &s) { s.battery_list_fails = true; },
                    {{"/batteries", "[]"}, {"/state", "null"}, {"/percent", "94"}, {"/ac_online", "false"}}, 1},
        system_case{"no_interface_but_the_system_percentage", [](scripted_platform &s) { s.battery_count = 0; },
                    {{"/batteries", "[]"}, {"/percent", "94"}, {"/time_to_empty_s", "null"}}, 1},
        system_case{"an_interface_without_a_path",
                    [](scripted_platform &s) { s.batteries[0].listing = interface_unreadable; },
                    {{"/batteries/0/id", std::string("\"") + second_path + "\""},
                     {"/batteries/1", "<missing>"}, {"/percent", "94"}, {"/time_to_empty_s", "null"}},
                    1}),
    [](const ::testing::TestParamInfo<system_case> &p) { return std::string(p.param.name); });

// Fills every scripted battery by copying the second one, changing one unit of each path so the
// ids differ.
TEST_F(power_call, at_most_sixteen_batteries_are_listed)
{
    g_script.battery_count = scripted_battery_limit;
    for (int i = 2; i < scripted_battery_limit; ++i) {
        g_script.batteries[i] = g_script.batteries[1];
        g_script.batteries[i].path[17] = static_cast<char16_t>(u'a' + i);
    }
    std::string answer = ambrel_power();
    // Sixteen entries are written and no seventeenth, and only sixteen interfaces are opened.
    EXPECT_NE(json_member(answer, "/batteries/15"), "<missing>");
    EXPECT_EQ(json_member(answer, "/batteries/16"), "<missing>");
    EXPECT_EQ(g_script.interface_opens, 16);
    // The first battery's 18000 plus fifteen copies at 45000 each gives 693000 mWh, so the totals
    // cover exactly the listed batteries.
    EXPECT_EQ(json_member(answer, "/energy_mwh"), std::to_string(18000 + 15 * 45000));
}

TEST_F(power_call, an_answer_too_long_for_its_buffer_is_empty_not_cut)
{
    // Control characters are written as six bytes each: sixteen batteries
    // naming themselves in nothing else would need some 32 KiB.
    std::u16string controls(79, u'\x01');
    // Each battery's id is one letter followed by 78 controls. Each of its three texts is 127
    // units of 0x02, cut to 63 characters.
    g_script.battery_count = 16;
    for (int i = 0; i < 16; ++i) {
        scripted_battery &b = g_script.batteries[i];
        b = g_script.batteries[0];
        std::copy(controls.begin(), controls.end(), b.path);
        b.path[0] = static_cast<char16_t>(u'A' + i);
        for (std::uint32_t level : {battery_device_name_level, battery_manufacture_name_level, battery_serial_number_level}) {
            script_level_text(b, level, std::u16string(127, u'\x02').c_str());
        }
    }
    // An answer that would not fit is replaced by an empty object rather than cut short into
    // broken JSON.
    EXPECT_STREQ(ambrel_power(), "{}");
    g_script.battery_count = 4;   // far from the bound, the same batteries are written
    std::string answer = ambrel_power();
    // The model is 63 characters of six escaped bytes each, plus its two quotes: 380 bytes.
    EXPECT_EQ(json_member(answer, "/batteries/3/model").size(), 2 + 63 * 6u);
}

// --- The power_supply class -------------------------------------------------------------------

TEST(power_supply_class, reads_a_type_file_only_where_the_uevent_lacks_the_type)
{
    // A fresh platform with only the power_supply class and no battery devices.
    g_script = scripted_platform{};
    scripted_platform &s = g_script;
    s.has_supply_class = true;
    const char *names[] = {"AC", "BAT0", "ADP1", "BAT1"};
    const char *texts[] = {"POWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=0\n", "POWER_SUPPLY_TYPE=Battery\n",
                           "POWER_SUPPLY_ONLINE=1\n", "POWER_SUPPLY_CAPACITY=50\n"};
    const char *types[] = {"Battery\n", "Mains\n", "Mains\n", "Battery\n"};   // the first two never read
    s.supply_count = 4;
    for (int i = 0; i < 4; ++i) {
        s.supply_names[i] = names[i];
        s.supply_texts[i] = texts[i];
        s.supply_types[i] = types[i];
    }
    std::string answer = ambrel_power();
    // Only ADP1 and BAT1 lack POWER_SUPPLY_TYPE in their uevent, so only their type files are
    // read.
    EXPECT_EQ(s.type_reads, 2);
    // AC reports offline but ADP1 reports online, and the answer is true.
    EXPECT_EQ(json_member(answer, "/ac_online"), "true");
    EXPECT_EQ(json_member(answer, "/batteries/0/id"), R"("BAT0")");
    EXPECT_EQ(json_member(answer, "/batteries/1/id"), R"("BAT1")");
    // BAT0 gives no capacity, so the total percent is null even though BAT1 says 50.
    EXPECT_EQ(json_member(answer, "/percent"), "null");
}

// --- The buffers ------------------------------------------------------------------------------------

TEST_F(power_call, leaves_the_status_texts_alone_and_the_other_way_round)
{
    // The status call's device open fails with code 5 and the system percentage is unknown, so the
    // call writes its last error.
    script_typical_laptop();
    g_script.battery_life_percent = 255;
    g_script.open_handle = platform_invalid_handle;
    g_script.open_error = 5;
    const char *status = ambrel_status();
    std::string status_text = status;
    ASSERT_STREQ(ambrel_last_error(), "Access is denied.\r\n");

    script_two_battery_laptop();
    const char *power = ambrel_power();
    EXPECT_EQ(std::string(power), two_battery_picture);
    // The status pointer still holds the status text, and the power call leaves the last error
    // alone.
    EXPECT_EQ(std::string(status), status_text);
    EXPECT_STREQ(ambrel_last_error(), "Access is denied.\r\n");

    script_typical_laptop();
    ambrel_status();
    // A later status call leaves the power text as it was, so the two calls write to separate
    // memory.
    EXPECT_EQ(std::string(power), two_battery_picture);
    script_two_battery_laptop();
    EXPECT_EQ(ambrel_power(), power) << "the same address on every call";
    // Freeing the power text leaves it readable, so this call does not release the returned
    // memory.
    ambrel_free_string(power);
    EXPECT_EQ(std::string(power), two_battery_picture);
}

// --- Over all batteries -------------------------------------------------------------------------

reading known(std::int64_t value)
{
    // Shorthand for a reading whose value is known.
    return {true, value};
}

// The values a test puts into one battery entry before the totals are worked out.
struct battery_values {
    battery_state state;
    reading energy, full, rate, percent, time_to_empty, time_to_full;
};

struct total_case {
    const char *name;
    std::vector<battery_values> batteries;
    reading system_percent;
    reading system_time;
    battery_state state;   // not looked at without a battery
    reading percent, energy, full, rate, time_to_empty, time_to_full;
};

void PrintTo(const total_case &c, std::ostream *os) { *os << c.name; }

class totals : public ::testing::TestWithParam<total_case> {};

// Compares known first and the value only when both sides are known, so an unknown reading's value
// is never held to anything.
void expect_reading(reading actual, reading expected, const char *what)
{
    EXPECT_EQ(actual.known, expected.known) << what;
    if (actual.known && expected.known) {
        EXPECT_EQ(actual.value, expected.value) << what;
    }
}

TEST_P(totals, follow_the_rules_over_all_batteries)
{
    const total_case &c = GetParam();
    // Static, so each run reuses them; p is reset to an empty picture next.
    static power_readings p;
    static battery_facts given[max_listed_batteries];
    p = power_readings{};
    // Only the first battery_count entries are filled; the rest stay as reset.
    p.battery_count = static_cast<int>(c.batteries.size());
    for (std::size_t i = 0; i < c.batteries.size(); ++i) {
        battery_entry &b = p.batteries[i];
        // Each entry is cleared against its own facts before the case's values go in, so nothing
        // from an earlier case carries over.
        clear_entry(&b, &given[i]);
        const battery_values &v = c.batteries[i];
        b.state = v.state;
        b.energy_mwh = v.energy;
        b.full_mwh = v.full;
        b.rate_mw = v.rate;
        b.percent = v.percent;
        b.time_to_empty_s = v.time_to_empty;
        b.time_to_full_s = v.time_to_full;
    }
    // Works out the top state and readings from the entries and the system's percentage and time.
    total_power_readings(&p, c.system_percent, c.system_time);
    if (!c.batteries.empty()) {
        EXPECT_EQ(p.state, c.state);
    }
    expect_reading(p.percent, c.percent, "percent");
    expect_reading(p.energy_mwh, c.energy, "energy");
    expect_reading(p.full_mwh, c.full, "full");
    expect_reading(p.rate_mw, c.rate, "rate");
    expect_reading(p.time_to_empty_s, c.time_to_empty, "time to empty");
    expect_reading(p.time_to_full_s, c.time_to_full, "time to full");
}

// An unknown reading.
const reading no{};
// Holds 20000 of 40000 mWh, discharging at 10000 mW: 50 percent, and 2 h or 7200 s to empty.
const battery_values discharging_half = {battery_state::discharging, known(20000), known(40000), known(-10000),
                                         known(50), known(7200), no};
// Full and idle: 40000 of 40000 mWh at rate 0, 100 percent, with no times and an unknown state.
const battery_values idle_full = {battery_state::unknown, known(40000), known(40000), known(0), known(100), no, no};

// Worked numbers. Idle plus discharging gives 60000 of 80000 mWh, 75 percent, and 60000 mWh at
// 10000 mW, 21600 s. charging_wins nets 20000 - 5000 = 15000 mW and (80000 - 20000) / 15000 = 4 h,
// 14400 s. A net rate of zero gives no time. A single battery keeps its own percent and time
// rather than derived ones. Without energies, the mean of the percentages rounds half to even:
// 99.5 to 100, 87.5 to 88, 86.5 to 86. 1 of 200 mWh, 0.5 percent, rounds to 0.
INSTANTIATE_TEST_SUITE_P(
    power, totals,
    ::testing::Values(
        total_case{"no_battery_but_the_system_percentage", {}, known(50), known(100), battery_state::unknown, known(50), no, no, no,
                   no, no},
        total_case{"no_battery_at_all", {}, no, no, battery_state::unknown, no, no, no, no, no, no},
        total_case{"one_idle_one_discharging", {discharging_half, idle_full}, no, no, battery_state::discharging,
                   known(75), known(60000), known(80000), known(-10000), known(21600), no},
        total_case{"one_battery_keeps_its_own_time", {discharging_half}, no, no, battery_state::discharging, known(50),
                   known(20000), known(40000), known(-10000), known(7200), no},
        total_case{"one_battery_without_a_time", {{battery_state::discharging, known(1), known(2), known(-1), known(50), no, no}},
                   no, no, battery_state::discharging, known(50), known(1), known(2), known(-1), no, no},
        total_case{"system_answers_first", {discharging_half, idle_full}, known(70), known(100), battery_state::discharging,
                   known(70), known(60000), known(80000), known(-10000), known(100), no},
        total_case{"charging_wins",
                   {{battery_state::charging, known(10000), known(40000), known(20000), known(25), no, known(1)},
                    {battery_state::discharging, known(10000), known(40000), known(-5000), known(25), no, no}},
                   no, no, battery_state::charging, known(25), known(20000), known(80000), known(15000), no, known(14400)},
        total_case{"charging_with_energy_above_full",
                   {{battery_state::charging, known(41000), known(40000), known(20000), no, no, no},
                    {battery_state::full, known(40000), known(40000), known(0), no, no, no}},
                   no, no, battery_state::charging, known(100), known(81000), known(80000), known(20000), no, no},
        total_case{"all_full", {{battery_state::full, no, no, no, known(100), no, no}, {battery_state::full, no, no, no, known(99), no, no}},
                   no, no, battery_state::full, known(100), no, no, no, no, no},   // 99.5 to the even 100
        total_case{"full_and_not_charging",
                   {{battery_state::full, no, no, no, known(87), no, no}, {battery_state::not_charging, no, no, no, known(88), no, no}},
                   no, no, battery_state::not_charging, known(88), no, no, no, no, no},   // 87.5 to the even 88
        total_case{"mean_rounds_half_to_even",
                   {{battery_state::full, no, no, no, known(86), no, no}, {battery_state::not_charging, no, no, no, known(87), no, no}},
                   no, no, battery_state::not_charging, known(86), no, no, no, no, no},
        total_case{"full_and_unknown", {{battery_state::full, no, no, no, no, no, no}, {battery_state::unknown, no, no, no, known(5), no, no}},
                   no, no, battery_state::unknown, no, no, no, no, no, no},
        total_case{"energy_ratio_rounds_half_to_even",
                   {{battery_state::unknown, known(1), known(100), no, known(90), no, no},
                    {battery_state::unknown, known(0), known(100), no, known(90), no, no}},
                   no, no, battery_state::unknown, known(0), known(1), known(200), no, no, no},
        total_case{"energy_ratio_of_zero_full_falls_back_to_the_mean",
                   {{battery_state::unknown, known(0), known(0), no, known(40), no, no},
                    {battery_state::unknown, known(0), known(0), no, known(50), no, no}},
                   no, no, battery_state::unknown, known(45), known(0), known(0), no, no, no},
        total_case{"one_battery_gives_its_own_percent_not_its_energy_ratio",
                   {{battery_state::discharging, known(5100), known(10000), known(-1000), known(61), no, no}},
                   no, no, battery_state::discharging, known(61), known(5100), known(10000), known(-1000), no, no},
        total_case{"one_battery_and_the_system_percentage",
                   {{battery_state::discharging, known(5100), known(10000), known(-1000), known(61), no, no}},
                   known(58), no, battery_state::discharging, known(58), known(5100), known(10000), known(-1000), no, no},
        total_case{"discharging_with_a_rate_of_zero",
                   {discharging_half, {battery_state::discharging, known(100), known(100), known(10000), known(100), no, no}},
                   no, no, battery_state::discharging, known(50), known(20100), known(40100), known(0), no, no}),
    [](const ::testing::TestParamInfo<total_case> &p) { return std::string(p.param.name); });

// --- A device's own texts ---------------------------------------------------------------------------

struct text_case {
    std::string in;
    std::string out;
};

TEST(device_texts, are_trimmed_made_valid_and_cut_at_a_character)
{
    const std::string fffd = "\xEF\xBF\xBD";
    // device_text leaves room for 63 bytes. 70 letters keep 63. A two-byte character that would
    // end at byte 64 is dropped whole, while one ending at byte 63 is kept. 21 bad bytes give 21
    // three-byte replacements, filling the 63 exactly, so the z after them is lost.
    const text_case cases[] = {
        {"  SMP\t", "SMP"},
        {"", ""},
        {" \t ", ""},
        {std::string("AB\0CD", 5), "AB"},
        {"A\xff" "B", "A" + fffd + "B"},
        {"\xC0\xAF", fffd + fffd},                    // an overlong '/'
        {"x\xE2\x82", "x" + fffd},                    // a character cut at the end
        {"\xED\xA0\x80", fffd + fffd + fffd},         // a surrogate written in UTF-8
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},   // beyond U+10FFFF
        {"\xE2\x82\xAC\xF0\x9F\x94\x8B", "\xE2\x82\xAC\xF0\x9F\x94\x8B"},
        {std::string(70, 'a'), std::string(63, 'a')},
        {std::string(62, 'a') + "\xC3\xA9", std::string(62, 'a')},
        {std::string(61, 'a') + "\xC3\xA9", std::string(61, 'a') + "\xC3\xA9"},
        {std::string(70, ' ') + "X" + std::string(70, ' '), "X"},
        {std::string(21, '\xff') + "z", std::string(fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd +
                                                    fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd +
                                                    fffd)},
    };
    for (const text_case &c : cases) {
        char out[device_text_capacity];
        // The buffer is filled with 'X' first, so a missing terminator would show as trailing Xs.
        std::memset(out, 'X', sizeof out);
        device_text(c.in.data(), c.in.size(), out);
        EXPECT_EQ(std::string(out), c.out) << c.in;
    }
}

TEST(device_texts, from_utf16)
{
    // The 100 two-byte characters stop at 31, or 62 bytes, because a 32nd would need byte 64.
    const std::pair<std::u16string, std::string> cases[] = {
        {u" Sunwoda ", "Sunwoda"},
        {std::u16string(u"AB\0CD", 5), "AB"},
        {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
        {u"\U0001F50B", "\xF0\x9F\x94\x8B"},
        {std::u16string{u'a', static_cast<char16_t>(0xDC00), u'b'}, "a\xEF\xBF\xBD" "b"},
        {std::u16string{u'a', static_cast<char16_t>(0xD83D)}, "a\xEF\xBF\xBD"},
        {std::u16string(100, u'\u00e9'), [] {
             std::string s;
             for (int i = 0; i < 31; ++i) s += "\xC3\xA9";
             return s;
         }()},
    };
    for (const auto &c : cases) {
        char out[device_text_capacity];
        device_text_utf16(c.first.data(), c.first.size(), out);
        EXPECT_EQ(std::string(out), c.second);
    }
}

// The conversions written another way, by Unicode's table of well-formed
// sequences: what the library's copies must give.
void append_plain(char32_t c, std::size_t capacity, std::string *out, bool *full)
{
    // The UTF-8 bytes of one code point, chosen by its range: one byte below 0x80, two below
    // 0x800, three below 0x10000, four beyond.
    std::string bytes;
    if (c < 0x80) {
        bytes = {static_cast<char>(c)};
    } else if (c < 0x800) {
        bytes = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
        bytes = {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
    } else {
        bytes = {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                 static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    // One byte of the capacity is kept for the NUL. Once a character does not fit, full stays set
    // and nothing after it is added, not even a shorter one, so the copy ends at the first
    // character that does not fit. A capacity of 1 gives the empty text.
    if (*full || out->size() + bytes.size() > capacity - 1) {
        *full = true;
        return;
    }
    *out += bytes;
}

std::string plain_utf8(const std::string &in, std::size_t capacity)
{
    // Each row covers lead bytes first..last, the range the second byte must fall in, and the
    // number of continuation bytes. The narrowed second ranges shut out overlong forms, surrogates
    // and code points beyond U+10FFFF. Lead bytes in no row, such as C0 and FF, are bad on their
    // own.
    struct lead { unsigned char first, last, second_low, second_high; int continuations; };
    static const lead leads[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 1}, {0xE0, 0xE0, 0xA0, 0xBF, 2}, {0xE1, 0xEC, 0x80, 0xBF, 2},
        {0xED, 0xED, 0x80, 0x9F, 2}, {0xEE, 0xEF, 0x80, 0xBF, 2}, {0xF0, 0xF0, 0x90, 0xBF, 3},
        {0xF1, 0xF3, 0x80, 0xBF, 3}, {0xF4, 0xF4, 0x80, 0x8F, 3},
    };
    std::string out;
    bool full = false;
    for (std::size_t i = 0; i < in.size();) {
        auto b = static_cast<unsigned char>(in[i]);
        const lead *l = nullptr;
        // The rows do not overlap, so at most one matches.
        for (const lead &candidate : leads) {
            if (b >= candidate.first && b <= candidate.last) l = &candidate;
        }
        if (b < 0x80 || l == nullptr) {
            append_plain(b < 0x80 ? b : 0xFFFD, capacity, &out, &full);
            ++i;
            continue;
        }
        // The lead keeps 5, 4 or 3 payload bits for 1, 2 or 3 continuations.
        char32_t c = b & (l->continuations == 1 ? 0x1F : l->continuations == 2 ? 0x0F : 0x07);
        std::size_t j = 1;
        for (; j <= static_cast<std::size_t>(l->continuations); ++j) {
            // Only the first continuation has the row's narrowed range; later ones may be any of
            // 0x80..0xBF.
            auto low = j == 1 ? l->second_low : 0x80, high = j == 1 ? l->second_high : 0xBF;
            if (i + j >= in.size() || static_cast<unsigned char>(in[i + j]) < low ||
                static_cast<unsigned char>(in[i + j]) > high) {
                break;
            }
            c = c << 6 | (static_cast<unsigned char>(in[i + j]) & 0x3F);
        }
        // A sequence broken early gives one U+FFFD for the bytes read so far, and scanning resumes
        // at the byte that broke it. For ED A0 80, the second byte is outside 80..9F, so ED alone
        // gives U+FFFD. A0 and 80, leads in no row, give one more each: three in all.
        append_plain(j > static_cast<std::size_t>(l->continuations) ? c : 0xFFFD, capacity, &out, &full);
        i += j;
    }
    return out;
}

std::string plain_utf16(const std::u16string &in, std::size_t capacity)
{
    std::string out;
    bool full = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        // A high surrogate followed by a low one forms one code point. D83D DD0B gives 0x10000 +
        // (0x3D << 10) + 0x10B = 0x1F50B, and i steps past the pair.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_plain(c, capacity, &out, &full);
    }
    return out;
}

// The copy's text, which must end within its room.
std::string copied(const std::vector<char> &out)
{
    // Fails the test if no NUL lies within the buffer; strnlen keeps the read inside the buffer
    // either way.
    EXPECT_NE(std::find(out.begin(), out.end(), '\0'), out.end()) << "no NUL within the room";
    return std::string(out.data(), strnlen(out.data(), out.size()));
}

// A device's own text: cut at its NUL, blanks at either end dropped.
template <typename text_type>
text_type device_text_of(const text_type &in)
{
    using unit = typename text_type::value_type;
    // NUL-terminated so find_first_not_of reads it as a set of blanks: space and tab.
    const unit blanks[] = {' ', '\t', 0};
    // Cuts at the first NUL; with none, find gives npos and substr keeps the whole text.
    text_type text = in.substr(0, in.find(unit{0}));
    std::size_t first = text.find_first_not_of(blanks), last = text.find_last_not_of(blanks);
    // An empty or all-blank text leaves first at npos and gives the empty text.
    return first == text_type::npos ? text_type() : text.substr(first, last - first + 1);
}

TEST(device_texts, match_a_plain_conversion)
{
    // A fixed seed, so every run draws the same 20000 rounds and a failure repeats.
    std::mt19937 random(5);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // Small rooms of 1, 2 and 5 bytes force cuts inside multi-byte characters, alongside the
    // library's own buffer sizes.
    const std::size_t capacities[] = {1, 2, 5, 16, 17, 31, device_text_capacity, battery_id_capacity, battery_error_capacity};
    static const char bytes[] = "abcXYZ019 -_/\"\\\x7f\x01\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x8b\xed\xa0\x80\xf4\x90\xc0\xff";
    static const char16_t units[] = u"abcXYZ019 -_/\x01\x7f\u00e9\u20ac\xd83d\xdd0b\xdc00";
    for (int round = 0; round < 20000; ++round) {
        std::size_t capacity = capacities[pick(sizeof capacities / sizeof capacities[0])];
        // A quarter of rounds draw up to 299 units, long enough to overflow the larger rooms; the
        // rest draw up to 39.
        std::size_t length = pick(4) == 0 ? pick(300) : pick(40);
        // The first 13 entries of bytes and units are plain ASCII. An ASCII round draws only
        // those; other rounds draw from the whole table, without its NUL, one time in eight.
        bool ascii = pick(2) == 0;   // most device texts
        std::string in;
        std::u16string in16;
        for (std::size_t i = 0; i < length; ++i) {
            in += ascii || pick(8) != 0 ? bytes[pick(13)] : bytes[pick(sizeof bytes - 1)];
            in16 += ascii || pick(8) != 0 ? units[pick(13)] : units[pick(sizeof units / sizeof units[0] - 1)];
        }
        std::vector<char> out(capacity, 'X');
        // The same bytes go through the library's copy and the plain conversion above, and the two
        // must agree to the byte.
        copy_as_utf8(in.data(), in.size(), out.data(), capacity);
        ASSERT_EQ(copied(out), plain_utf8(in, capacity)) << testing::PrintToString(in) << " into " << capacity;
        std::string device_in = in;
        // One round in three puts a NUL or a tab at a random place, to test the cut at NUL and the
        // trimming.
        if (pick(3) == 0) device_in.insert(pick(in.size() + 1), 1, pick(2) == 0 ? '\0' : '\t');
        std::string text = device_text_of(device_in);
        std::vector<char> device(device_text_capacity, 'X');
        device_text(device_in.data(), device_in.size(), device.data());
        ASSERT_EQ(copied(device), plain_utf8(text, device_text_capacity)) << testing::PrintToString(device_in);
        // The buffer is refilled with 'X' so the UTF-16 copy cannot lean on what the UTF-8 copy
        // left.
        std::fill(out.begin(), out.end(), 'X');
        copy_utf16_as_utf8(in16.data(), in16.size(), out.data(), capacity);
        ASSERT_EQ(copied(out), plain_utf16(in16, capacity)) << length << " units into " << capacity;
        std::u16string device_in16 = in16;
        if (pick(3) == 0) device_in16.insert(pick(in16.size() + 1), 1, pick(2) == 0 ? u'\0' : u'\t');
        std::u16string text16 = device_text_of(device_in16);
        std::fill(device.begin(), device.end(), 'X');
        device_text_utf16(device_in16.data(), device_in16.size(), device.data());
        ASSERT_EQ(copied(device), plain_utf16(text16, device_text_capacity)) << device_in16.size() << " units";
    }
}

}  // namespace
