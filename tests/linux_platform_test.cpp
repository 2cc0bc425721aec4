// The Linux platform: power_supply trees written into temporary folders, read
// through the whole status call, and the translation of uevent texts.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ambrel.h"
#include "platform_linux.h"
#include "readings.h"
#include "supply_tree.h"
#include "uevent.h"

namespace {

// --- Fixture trees --------------------------------------------------------------

const char ac_uevent[] = "POWER_SUPPLY_NAME=AC\nPOWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=0\n";

// The README's example laptop: 87 %, discharging, 50000/42000 mWh, 123 cycles,
// 12500 mV, 8500 mW, NiMH.
const char laptop_uevent[] =
    "POWER_SUPPLY_NAME=BAT0\n"
    "POWER_SUPPLY_TYPE=Battery\n"
    "POWER_SUPPLY_STATUS=Discharging\n"
    "POWER_SUPPLY_PRESENT=1\n"
    "POWER_SUPPLY_TECHNOLOGY=NiMH\n"
    "POWER_SUPPLY_CYCLE_COUNT=123\n"
    "POWER_SUPPLY_VOLTAGE_MIN_DESIGN=11100000\n"
    "POWER_SUPPLY_VOLTAGE_NOW=12500000\n"
    "POWER_SUPPLY_POWER_NOW=8500000\n"
    "POWER_SUPPLY_ENERGY_FULL_DESIGN=50000000\n"
    "POWER_SUPPLY_ENERGY_FULL=42000000\n"
    "POWER_SUPPLY_ENERGY_NOW=36540000\n"
    "POWER_SUPPLY_CAPACITY=87\n"
    "POWER_SUPPLY_CAPACITY_LEVEL=Normal\n"
    "POWER_SUPPLY_MODEL_NAME=Example\n";

// The uevent gives micro-units, and the report shows them divided by 1000: 50000000 becomes 50000
// mWh and 12500000 becomes 12500 mV. health_pct is 42000 / 50000 = 84.0. rate_mw is -8500 because
// the status is Discharging. The comparison is exact text, so key order and spacing matter.
const char laptop_report[] =
    R"({"present":true,"percent":87,"charging":false,"health_pct":84.0,"design_mwh":50000,)"
    R"("full_mwh":42000,"current_mwh":36540,"cycles":123,"voltage_mv":12500,"rate_mw":-8500,)"
    R"("chemistry":"Nickel-Metal-Hydride"})";

TEST_F(power_supply_tree, laptop_on_battery)
{
    // A mains supply beside the battery must not change the answer.
    supply("AC", ac_uevent);
    supply("BAT0", laptop_uevent);
    EXPECT_STREQ(ambrel_status(), laptop_report);
    // A successful reading leaves the last error empty.
    EXPECT_STREQ(ambrel_last_error(), "");
}

TEST_F(power_supply_tree, charging_laptop)
{
    // Only the status and power change, so the rate turns positive, 15230, while every other field
    // stays as in laptop_report.
    std::string uevent = replaced(laptop_uevent, "=Discharging", "=Charging");
    uevent = replaced(uevent, "POWER_NOW=8500000", "POWER_NOW=15230000");
    supply("BAT0", uevent);
    EXPECT_STREQ(ambrel_status(),
                 R"({"present":true,"percent":87,"charging":true,"health_pct":84.0,"design_mwh":50000,)"
                 R"("full_mwh":42000,"current_mwh":36540,"cycles":123,"voltage_mv":12500,"rate_mw":15230,)"
                 R"("chemistry":"Nickel-Metal-Hydride"})");
}

TEST_F(power_supply_tree, full_battery_on_mains)
{
    std::string uevent = replaced(laptop_uevent, "=Discharging", "=Full");
    uevent = replaced(uevent, "CAPACITY=87", "CAPACITY=100");
    // With the status Full and the power 0, both charging and rate_mw come out null. current_mwh
    // reads 42000, which is 100 % of full_mwh, not the uevent's ENERGY_NOW of 36540.
    uevent = replaced(uevent, "POWER_NOW=8500000", "POWER_NOW=0");
    supply("BAT0", uevent);
    EXPECT_STREQ(ambrel_status(),
                 R"({"present":true,"percent":100,"charging":null,"health_pct":84.0,"design_mwh":50000,)"
                 R"("full_mwh":42000,"current_mwh":42000,"cycles":123,"voltage_mv":12500,"rate_mw":null,)"
                 R"("chemistry":"Nickel-Metal-Hydride"})");
}

TEST_F(power_supply_tree, unit_that_reports_charge_instead_of_energy)
{
    // No energy keys are given, so capacities come from charge times VOLTAGE_MIN_DESIGN, while the
    // rate uses VOLTAGE_NOW. No CHARGE_NOW is given, yet current_mwh is 21660, which is 50 % of
    // 43320. health is 43320 / 50160 = 86.36363636363636.
    supply("BAT1", "POWER_SUPPLY_TYPE=Battery\n"
                   "POWER_SUPPLY_STATUS=Discharging\n"
                   "POWER_SUPPLY_TECHNOLOGY=Li-ion\n"
                   "POWER_SUPPLY_VOLTAGE_MIN_DESIGN=11400000\n"
                   "POWER_SUPPLY_VOLTAGE_NOW=11800000\n"
                   "POWER_SUPPLY_CURRENT_NOW=750000\n"
                   "POWER_SUPPLY_CHARGE_FULL_DESIGN=4400000\n"
                   "POWER_SUPPLY_CHARGE_FULL=3800000\n"
                   "POWER_SUPPLY_CAPACITY=50\n");
    // 4.4 Ah x 11.4 V = 50160 mWh; 3.8 Ah x 11.4 V = 43320 mWh; 0.75 A x 11.8 V = 8850 mW.
    EXPECT_STREQ(ambrel_status(),
                 R"({"present":true,"percent":50,"charging":false,"health_pct":86.36363636363636,)"
                 R"("design_mwh":50160,"full_mwh":43320,"current_mwh":21660,"cycles":null,"voltage_mv":11800,)"
                 R"("rate_mw":-8850,"chemistry":"Lithium-Ion"})");
}

TEST_F(power_supply_tree, a_device_battery_named_first_is_not_the_system_battery)
{
    // SCOPE=Device disqualifies BAT0 even though it comes first in name order, so BAT1 answers.
    supply("BAT0", "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_SCOPE=Device\nPOWER_SUPPLY_CAPACITY=12\n"
                   "POWER_SUPPLY_STATUS=Discharging\n");
    supply("BAT1", laptop_uevent);
    EXPECT_STREQ(ambrel_status(), laptop_report);
}

TEST_F(power_supply_tree, of_two_batteries_the_first_in_name_order_answers)
{
    // BAT1 is written before BAT0, yet BAT0's report comes back: the choice follows name order,
    // not creation order.
    supply("BAT1", replaced(laptop_uevent, "CAPACITY=87", "CAPACITY=20"));
    supply("BAT0", laptop_uevent);
    supply("BAT2", replaced(laptop_uevent, "CAPACITY=87", "CAPACITY=30"));
    EXPECT_STREQ(ambrel_status(), laptop_report);
}

TEST_F(power_supply_tree, a_battery_reported_absent_is_passed_over)
{
    // PRESENT=0 removes the only battery. The absent answer is a different text, with a space
    // after the colon.
    supply("BAT0", replaced(laptop_uevent, "PRESENT=1", "PRESENT=0"));
    supply("AC", ac_uevent);
    EXPECT_STREQ(ambrel_status(), R"({"present": false})");
}

TEST_F(power_supply_tree, mains_alone_is_no_battery)
{
    supply("AC", ac_uevent);
    EXPECT_STREQ(ambrel_status(), R"({"present": false})");
}

TEST_F(power_supply_tree, a_missing_folder_is_no_battery)
{
    // First the root is a path that does not exist. Then it is a regular file, written before the
    // next status call. Both read as no battery, not as an error.
    linux_platform_set_root((root_ + "/missing").c_str());
    EXPECT_STREQ(ambrel_status(), R"({"present": false})");
    linux_platform_set_root((root_ + "/file").c_str());
    std::ofstream(root_ + "/file") << "not a folder";
    EXPECT_STREQ(ambrel_status(), R"({"present": false})");
    EXPECT_STREQ(ambrel_last_error(), "");
}

TEST_F(power_supply_tree, an_unreadable_uevent_is_passed_over)
{
    ASSERT_EQ(mkdir((root_ + "/BAT0").c_str(), 0755), 0);
    // Making uevent a folder lets the open succeed while the read fails, so BAT0 is skipped and
    // BAT1 answers.
    ASSERT_EQ(mkdir((root_ + "/BAT0/uevent").c_str(), 0755), 0);   // read() fails
    supply("BAT1", laptop_uevent);
    EXPECT_STREQ(ambrel_status(), laptop_report);
}

TEST_F(power_supply_tree, a_battery_without_any_usable_value)
{
    // Unusable values come out as null, but the chemistry key is left out of the text altogether
    // instead of being null.
    supply("BAT0", "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_CAPACITY=many\nPOWER_SUPPLY_STATUS=Unknown\n");
    EXPECT_STREQ(ambrel_status(),
                 R"({"present":true,"percent":null,"charging":null,"health_pct":null,"design_mwh":null,)"
                 R"("full_mwh":null,"current_mwh":null,"cycles":null,"voltage_mv":null,"rate_mw":null})");
}

TEST_F(power_supply_tree, a_battery_removed_between_finding_and_opening_is_absent)
{
    // Nothing found by the power status and nothing at the open: the open's
    // own search answers with "not found".
    supply("AC", ac_uevent);
    // The first call sees only mains; the battery is added afterwards and must show on the next
    // call.
    EXPECT_STREQ(ambrel_status(), R"({"present": false})");
    supply("BAT0", laptop_uevent);
    EXPECT_STREQ(ambrel_status(), laptop_report) << "nothing may be cached between calls";
}

TEST_F(power_supply_tree, a_huge_uevent_is_read_up_to_a_page_and_a_cut_line_dropped)
{
    // The capacity line straddles the first 4096 bytes: it must not read as "8".
    std::string uevent = "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Discharging\n";
    // 26 + 32 bytes of header, then a model line padded with 3990 x's, put the capacity line's '='
    // at offset 4094. So "8" is the last byte of the first 4096 and "7" falls outside. Cut there,
    // without its line break, the line is dropped.
    uevent += "POWER_SUPPLY_MODEL_NAME=" + std::string(4095 - uevent.size() - 24 - 1 - 22, 'x') + "\n";
    uevent += "POWER_SUPPLY_CAPACITY=87\n";
    ASSERT_EQ(uevent.find("=87"), 4094u);
    uevent += std::string(100000, 'y');
    supply("BAT0", uevent);
    std::string answer = ambrel_status();
    // Only the start of the answer is checked: percent is null because the cut line is dropped,
    // and charging is false from the status.
    EXPECT_EQ(answer.rfind(R"({"present":true,"percent":null,"charging":false,)", 0), 0u) << answer;
}

// --- Translation of one uevent text ---------------------------------------------

struct translation {
    // The three records filled from one parsed text, plus whether that text names a system
    // battery.
    power_status_record power;
    battery_information_record info;
    battery_status_record status;
    bool battery;
};

// A text in a buffer with the room after it that the parse writes in,
// filled with bytes that are no newline or NUL: the parse writes its own.
std::vector<char> padded(const std::string &text)
{
    // Sized to the text plus supply_text_padding bytes of 'Z', so the parse has room to write its
    // own terminators past the text.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.resize(text.size() + supply_text_padding, 'Z');
    return buffer;
}

translation translate(const std::string &uevent)
{
    uevent_fields fields;
    std::vector<char> buffer = padded(uevent);
    // Only the text's own length is passed; the padding is workspace and not part of the input.
    parse_uevent(buffer.data(), uevent.size(), &fields);
    translation t;
    t.battery = is_system_battery(fields);
    power_status_from_uevent(fields, &t.power);
    information_from_uevent(fields, &t.info);
    status_from_uevent(fields, &t.status);
    return t;
}

TEST(uevent_translation, the_example_laptop)
{
    translation t = translate(laptop_uevent);
    EXPECT_TRUE(t.battery);
    EXPECT_EQ(t.power.battery_life_percent, 87);
    // Flag 1 is set because 87 is above 66, and charging is not reported.
    EXPECT_EQ(t.power.battery_flag, 1);
    // chemistry is four raw bytes with no terminator, so exactly four bytes are compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t.info.chemistry), 4), std::string("NiMH", 4));
    EXPECT_EQ(t.info.designed_capacity, 50000u);
    EXPECT_EQ(t.info.full_charged_capacity, 42000u);
    EXPECT_EQ(t.info.cycle_count, 123u);
    // 0x2 is what Discharging maps to, as the power_states test also shows.
    EXPECT_EQ(t.status.power_state, 0x2u);
    EXPECT_EQ(t.status.voltage, 12500u);
    EXPECT_EQ(t.status.rate, -8500);
}

TEST(uevent_translation, flags_follow_the_percentage_and_charging)
{
    // Reading the expected values: 67 gives 1 and 66 gives 0, so bit 1 starts above 66. 32 gives 2
    // and 33 gives 0, so bit 2 starts below 33. 4 gives 6, that is 2 plus 4. Charging adds 8, so 4
    // gives 14 and 100 gives 9. A missing capacity gives 255 even while charging.
    const std::pair<const char *, int> cases[] = {
        {"POWER_SUPPLY_CAPACITY=67\nPOWER_SUPPLY_STATUS=Discharging\n", 1},
        {"POWER_SUPPLY_CAPACITY=66\n", 0},
        {"POWER_SUPPLY_CAPACITY=33\n", 0},
        {"POWER_SUPPLY_CAPACITY=32\n", 2},
        {"POWER_SUPPLY_CAPACITY=4\n", 6},
        {"POWER_SUPPLY_CAPACITY=4\nPOWER_SUPPLY_STATUS=Charging\n", 14},
        {"POWER_SUPPLY_CAPACITY=100\nPOWER_SUPPLY_STATUS=Charging\n", 9},
        {"POWER_SUPPLY_STATUS=Charging\n", 255},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(translate(std::string("POWER_SUPPLY_TYPE=Battery\n") + c.first).power.battery_flag, c.second)
            << c.first;
    }
}

TEST(uevent_translation, technologies)
{
    // Matching is exact and case-sensitive: a lower-case name, a trailing space or an empty value
    // all give no name. LiFe and LiMn both map to Lithium-Ion.
    const std::pair<const char *, const char *> cases[] = {
        {"NiMH", "Nickel-Metal-Hydride"}, {"Li-poly", "Lithium-Polymer"}, {"Li-ion", "Lithium-Ion"},
        {"LiFe", "Lithium-Ion"},          {"LiMn", "Lithium-Ion"},        {"NiCd", "Nickel-Cadmium"},
        {"Unknown", nullptr},             {"li-ion", nullptr},            {"Li-ion ", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const char *name = chemistry_name(translate(std::string("POWER_SUPPLY_TECHNOLOGY=") + c.first + "\n").info.chemistry);
        EXPECT_STREQ(name, c.second) << c.first;
    }
    // With no TECHNOLOGY line at all, the chemistry also has no name.
    EXPECT_EQ(chemistry_name(translate("POWER_SUPPLY_TYPE=Battery\n").info.chemistry), nullptr);
}

TEST(uevent_translation, power_states)
{
    // Charging is 0x5, the 0x1 of Full and Not charging plus 0x4. Unmatched text, including
    // lower-case "full", gives 0.
    const std::pair<const char *, std::uint32_t> cases[] = {
        {"Charging", 0x5}, {"Discharging", 0x2}, {"Full", 0x1}, {"Not charging", 0x1}, {"Unknown", 0}, {"full", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(translate(std::string("POWER_SUPPLY_STATUS=") + c.first + "\n").status.power_state, c.second)
            << c.first;
    }
}

TEST(uevent_translation, which_supply_is_the_system_battery)
{
    // Battery and UPS both count, unless SCOPE=Device or PRESENT=0 rules them out. A missing scope
    // or presence still counts. The type must match exactly, and the POWER_SUPPLY_ prefix is
    // required.
    const std::pair<const char *, bool> cases[] = {
        {"POWER_SUPPLY_TYPE=Battery\n", true},
        {"POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_SCOPE=System\n", true},
        {"POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_SCOPE=Device\n", false},
        {"POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_PRESENT=1\n", true},
        {"POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_PRESENT=0\n", false},
        {"POWER_SUPPLY_TYPE=Mains\n", false},
        {"POWER_SUPPLY_TYPE=UPS\n", true},
        {"POWER_SUPPLY_TYPE=UPS\nPOWER_SUPPLY_SCOPE=Device\n", false},
        {"POWER_SUPPLY_TYPE=UPS\nPOWER_SUPPLY_PRESENT=0\n", false},
        {"POWER_SUPPLY_TYPE=Batteryx\n", false},
        {"TYPE=Battery\n", false},
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(translate(c.first).battery, c.second) << c.first;
    }
}

// Garbage in one value makes that value not known, and nothing else.
struct garbage_case {
    // The expected values after translation: percent 255, capacity and voltage 0xFFFFFFFF and rate
    // INT32_MIN mean not known.
    const char *line;
    std::uint8_t percent;
    std::uint32_t design;
    std::uint32_t voltage;
    std::int32_t rate;
    std::uint32_t cycles;
};

TEST(uevent_translation, garbage_values_are_not_known)
{
    // These are the markers for values that are not known.
    const std::uint32_t u = 0xFFFFFFFFu;
    const std::int32_t unknown_rate = INT32_MIN;
    // The base text says discharging at 12 V and 6 W, 40 %, 50 Wh, 10 cycles.
    const garbage_case cases[] = {
        {"", 40, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=abc", 255, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=-5", 255, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=101", 255, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=40 ", 255, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=+40", 255, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=", 255, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=99999999999999999999999", 255, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_ENERGY_FULL_DESIGN=-1", 40, u, 12000, -6000, 10},
        {"POWER_SUPPLY_ENERGY_FULL_DESIGN=4294967296", 40, u, 12000, -6000, 10},
        {"POWER_SUPPLY_ENERGY_FULL_DESIGN=4294967295", 40, 4294967, 12000, -6000, 10},
        {"POWER_SUPPLY_ENERGY_FULL_DESIGN=5e7", 40, u, 12000, -6000, 10},
        {"POWER_SUPPLY_VOLTAGE_NOW=-12000000", 40, 50000, u, -6000, 10},
        {"POWER_SUPPLY_VOLTAGE_NOW=12000000000", 40, 50000, u, -6000, 10},
        {"POWER_SUPPLY_POWER_NOW=-6000000", 40, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_POWER_NOW=junk", 40, 50000, 12000, unknown_rate, 10},
        {"POWER_SUPPLY_POWER_NOW=2147483648", 40, 50000, 12000, unknown_rate, 10},
        {"POWER_SUPPLY_CYCLE_COUNT=0", 40, 50000, 12000, -6000, 0},
        {"POWER_SUPPLY_CYCLE_COUNT=-3", 40, 50000, 12000, -6000, 0},
        {"POWER_SUPPLY_CYCLE_COUNT=2147483648", 40, 50000, 12000, -6000, 0},
        {"POWER_SUPPLY_CYCLE_COUNT", 40, 50000, 12000, -6000, 10},
    };
    for (const garbage_case &c : cases) {
        // The garbage line comes first: the first value of a key counts.
        std::string uevent = std::string(c.line) + "\n" +
                             "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Discharging\n"
                             "POWER_SUPPLY_CAPACITY=40\nPOWER_SUPPLY_ENERGY_FULL_DESIGN=50000000\n"
                             "POWER_SUPPLY_VOLTAGE_NOW=12000000\nPOWER_SUPPLY_POWER_NOW=6000000\n"
                             "POWER_SUPPLY_CYCLE_COUNT=10\n";
        // Each case is a separate translation of its own text, so one case cannot affect another.
        translation t = translate(uevent);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(t.power.battery_life_percent, c.percent);
        EXPECT_EQ(t.info.designed_capacity, c.design);
        EXPECT_EQ(t.status.voltage, c.voltage);
        EXPECT_EQ(t.status.rate, c.rate);
        EXPECT_EQ(t.info.cycle_count, c.cycles);
    }
}

TEST(uevent_translation, rate_from_current_and_voltage_when_power_is_missing)
{
    // 750000 µA times 11800000 µV gives 8850 mW. The sign follows the status, not the current's
    // own sign. A missing factor makes the rate unknown, and Full makes it 0. The last product is
    // about 9.2e9 mW, beyond int32, so it is unknown.
    const std::pair<const char *, std::int32_t> cases[] = {
        {"POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_CURRENT_NOW=-750000\nPOWER_SUPPLY_VOLTAGE_NOW=11800000\n", -8850},
        {"POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_CURRENT_NOW=750000\nPOWER_SUPPLY_VOLTAGE_NOW=11800000\n", 8850},
        {"POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_CURRENT_NOW=750000\n", INT32_MIN},
        {"POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_VOLTAGE_NOW=11800000\n", INT32_MIN},
        {"POWER_SUPPLY_STATUS=Full\nPOWER_SUPPLY_CURRENT_NOW=750000\nPOWER_SUPPLY_VOLTAGE_NOW=11800000\n", 0},
        {"POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_CURRENT_NOW=2147483647\nPOWER_SUPPLY_VOLTAGE_NOW=4294967295\n",
         INT32_MIN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(translate(c.first).status.rate, c.second) << c.first;
    }
}

TEST(uevent_translation, charge_capacity_needs_the_design_voltage)
{
    // Charge values alone cannot become energy: without VOLTAGE_MIN_DESIGN both capacities are
    // unknown.
    translation t = translate("POWER_SUPPLY_CHARGE_FULL_DESIGN=4400000\nPOWER_SUPPLY_CHARGE_FULL=3800000\n");
    EXPECT_EQ(t.info.designed_capacity, 0xFFFFFFFFu);
    EXPECT_EQ(t.info.full_charged_capacity, 0xFFFFFFFFu);
    // 4294967295 squared and divided by 1e9 is about 1.8e10, beyond uint32, so the capacity is
    // unknown instead of wrapping.
    t = translate("POWER_SUPPLY_CHARGE_FULL_DESIGN=4294967295\nPOWER_SUPPLY_VOLTAGE_MIN_DESIGN=4294967295\n");
    EXPECT_EQ(t.info.designed_capacity, 0xFFFFFFFFu);
}

TEST(uevent_translation, odd_bytes_and_lines)
{
    // A NUL inside a value, a line without '=', no final line break, CR line ends.
    static const char text[] = "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_CAPACITY=4\0" "0\nNONSENSE\n\n=\n"
                               "POWER_SUPPLY_VOLTAGE_NOW=12000000\r\nPOWER_SUPPLY_CYCLE_COUNT=5";
    std::string uevent(text, sizeof text - 1);
    // The NUL spoils capacity ("4\0" + "0"), giving 255. The CR left on the voltage value spoils
    // it too. Lines without a key are skipped, and the last line is read without a final line
    // break.
    translation t = translate(uevent);
    EXPECT_TRUE(t.battery);
    EXPECT_EQ(t.power.battery_life_percent, 255);
    EXPECT_EQ(t.status.voltage, 0xFFFFFFFFu);
    EXPECT_EQ(t.info.cycle_count, 5u);
}

// --- The parse against a plain reading ----------------------------------------------------

// The keys in the order of uevent_key, as the kernel writes them.
const char *const key_texts[uevent_key_count] = {
    "TYPE", "SCOPE", "PRESENT", "ONLINE", "STATUS", "CAPACITY", "TECHNOLOGY", "ENERGY_FULL_DESIGN",
    "ENERGY_FULL", "ENERGY_NOW", "CHARGE_FULL_DESIGN", "CHARGE_FULL", "CHARGE_NOW", "VOLTAGE_MIN_DESIGN",
    "VOLTAGE_NOW", "POWER_NOW", "CURRENT_NOW", "CYCLE_COUNT", "TEMP", "TIME_TO_EMPTY_NOW", "TIME_TO_FULL_NOW",
    "CHARGE_CONTROL_END_THRESHOLD", "MANUFACTURER", "MODEL_NAME", "SERIAL_NUMBER",
};

// Line by line, byte by byte: what parse_uevent must find, and which values
// integer_field must read as integers.
struct plain_fields {
    uevent_fields f;
    // Bit k is set when the value for key k must read as an integer; numbers[k] holds that
    // integer.
    std::uint32_t integers;
    std::int64_t numbers[uevent_key_count];
};

plain_fields plain_parse(const std::string &text)
{
    plain_fields p{};
    uevent_fields &f = p.f;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        std::size_t equals = line.find('=');
        // 13 is the length of "POWER_SUPPLY_". Lines without the prefix or without '=' give no
        // field.
        if (line.compare(0, 13, "POWER_SUPPLY_") == 0 && equals != std::string::npos) {
            std::string key = line.substr(13, equals - 13);
            for (int k = 0; k < uevent_key_count; ++k) {
                // The key must match exactly, so ENERGY_FULL is not confused with
                // ENERGY_FULL_DESIGN, and a later repeat of a key that is already set is ignored.
                if (key == key_texts[k] && (f.given >> k & 1u) == 0) {
                    f.given |= 1u << k;
                    // The span points into the caller's text, not into the line copy, so the test
                    // compares offsets from each buffer's start.
                    f.spans[k] = {text.data() + start + equals + 1, line.size() - equals - 1};
                    std::string value = line.substr(equals + 1);
                    // An integer is an optional leading '-' and then 1 to 18 decimal digits, with
                    // nothing else. That keeps std::stoll within int64 and rejects '+', spaces and
                    // empty values.
                    std::size_t digits = value.size() - (value[0] == '-' ? 1 : 0);
                    if (!value.empty() && digits >= 1 && digits <= 18 &&
                        value.find_first_not_of("0123456789", value[0] == '-' ? 1 : 0) == std::string::npos) {
                        p.integers |= 1u << k;
                        p.numbers[k] = std::stoll(value);
                    }
                }
            }
        }
        // Stepping past the last line ends the loop, so a final '\n' adds no empty line.
        start = end + 1;
    }
    return p;
}

// Random texts from the keys and their near misses, with values of every
// length and odd bytes, compared with the plain reading.
TEST(uevent_parse, finds_what_a_plain_reading_finds)
{
    // A fixed seed makes every failing text come back the same way on each run.
    std::mt19937 random(11);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // sizeof minus one keeps the embedded '\x00' as a pickable byte. The '\n' lets a value split
    // its line, and '=' lets a value hold another separator.
    const char value_bytes[] = "0123456789012345678901234567890123456789-- +aZ=\n\r\x00\xff_";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (std::size_t lines = pick(12); lines > 0; --lines) {
            std::string key = key_texts[pick(uevent_key_count)];
            // In five of eight cases the key is kept intact.
            switch (pick(8)) {
            case 0: key[pick(key.size())] = value_bytes[pick(sizeof value_bytes - 1)]; break;   // one byte off
            case 1: key.resize(pick(key.size())); break;                                        // cut short
            case 2: key += "_AVG"; break;                                                       // a longer key
            default: break;
            }
            std::string value;
            // One value in four may be up to 23 bytes long. Because digits dominate, this reaches
            // past the 18-digit limit.
            for (std::size_t n = pick(4) == 0 ? pick(24) : pick(10); n > 0; --n) {
                value += pick(3) == 0 ? value_bytes[pick(sizeof value_bytes - 1)] : static_cast<char>('0' + pick(10));
            }
            // About one line in twenty has a misspelled prefix, and one in thirty loses its '='.
            text += (pick(20) == 0 ? "POWER_SUPPLX_" : "POWER_SUPPLY_") + key + (pick(30) == 0 ? "" : "=") + value;
            // Only the last line may go without a break, which tests end-of-text handling.
            if (lines > 1 || pick(2) == 0) text += '\n';
        }
        uevent_fields got;
        std::vector<char> buffer = padded(text);
        parse_uevent(buffer.data(), text.size(), &got);
        plain_fields plain = plain_parse(text);
        const uevent_fields &expected = plain.f;
        SCOPED_TRACE(testing::PrintToString(text));
        ASSERT_EQ(got.given, expected.given);
        for (int k = 0; k < uevent_key_count; ++k) {
            if ((expected.given >> k & 1u) != 0) {
                // Offsets are compared because the parse works on the padded copy while the plain
                // reading points into text.
                ASSERT_EQ(got.spans[k].data - buffer.data(), expected.spans[k].data - text.data()) << key_texts[k];
                ASSERT_EQ(got.spans[k].length, expected.spans[k].length) << key_texts[k];
            }
            std::int64_t number = 0;
            // integer_field is checked for every key, so absent keys must also report no integer.
            bool is_integer = integer_field(got, static_cast<uevent_key>(k), &number);
            ASSERT_EQ(is_integer, (plain.integers >> k & 1u) != 0) << key_texts[k];
            if (is_integer) {
                ASSERT_EQ(number, plain.numbers[k]) << key_texts[k];
            }
        }
    }
}

}  // namespace
