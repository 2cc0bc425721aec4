// The Linux platform: power_supply trees written into temporary folders, read
// through the whole status call, and the translation of uevent texts.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "gather.h"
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

// The status answer expected for laptop_uevent. health_pct is 42000/50000 = 84.0. The energies are
// the µWh values divided by 1000, so 36540000 reads 36540. 12500000 µV reads 12500 mV. rate_mw is
// negative because the status says Discharging. The technology NiMH is written out as the
// chemistry name.
const char laptop_report[] =
    R"({"present":true,"percent":87,"charging":false,"health_pct":84.0,"design_mwh":50000,)"
    R"("full_mwh":42000,"current_mwh":36540,"cycles":123,"voltage_mv":12500,"rate_mw":-8500,)"
    R"("chemistry":"Nickel-Metal-Hydride"})";

// A mains supply beside the battery must not change the answer. A successful call is expected to
// leave the last error empty.
TEST_F(power_supply_tree, laptop_on_battery)
{
    supply("AC", ac_uevent);
    supply("BAT0", laptop_uevent);
    EXPECT_STREQ(ambrel_status(), laptop_report);
    EXPECT_STREQ(ambrel_last_error(), "");
}

// Only status and power change from the laptop text. charging turns true and the rate keeps a
// positive sign, with 15230000 µW reading 15230 mW.
TEST_F(power_supply_tree, charging_laptop)
{
    std::string uevent = replaced(laptop_uevent, "=Discharging", "=Charging");
    uevent = replaced(uevent, "POWER_NOW=8500000", "POWER_NOW=15230000");
    supply("BAT0", uevent);
    EXPECT_STREQ(ambrel_status(),
                 R"({"present":true,"percent":87,"charging":true,"health_pct":84.0,"design_mwh":50000,)"
                 R"("full_mwh":42000,"current_mwh":36540,"cycles":123,"voltage_mv":12500,"rate_mw":15230,)"
                 R"("chemistry":"Nickel-Metal-Hydride"})");
}

// With status Full the expected answer gives charging as null rather than false. A POWER_NOW of 0
// gives a null rate. current_mwh equals full_mwh (42000), although ENERGY_NOW still says 36540000.
TEST_F(power_supply_tree, full_battery_on_mains)
{
    std::string uevent = replaced(laptop_uevent, "=Discharging", "=Full");
    uevent = replaced(uevent, "CAPACITY=87", "CAPACITY=100");
    uevent = replaced(uevent, "POWER_NOW=8500000", "POWER_NOW=0");
    supply("BAT0", uevent);
    EXPECT_STREQ(ambrel_status(),
                 R"({"present":true,"percent":100,"charging":null,"health_pct":84.0,"design_mwh":50000,)"
                 R"("full_mwh":42000,"current_mwh":42000,"cycles":123,"voltage_mv":12500,"rate_mw":null,)"
                 R"("chemistry":"Nickel-Metal-Hydride"})");
}

// The CHARGE_* values in µAh become mWh through VOLTAGE_MIN_DESIGN. current_mwh 21660 is CAPACITY
// 50 % of 43320. health 43320/50160 gives 86.36363636363636. With no CYCLE_COUNT line, cycles is
// null.
TEST_F(power_supply_tree, unit_that_reports_charge_instead_of_energy)
{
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

// BAT0 sorts first but has SCOPE=Device. The search must go on to BAT1 and answer exactly as for
// the laptop.
TEST_F(power_supply_tree, a_device_battery_named_first_is_not_the_system_battery)
{
    supply("BAT0", "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_SCOPE=Device\nPOWER_SUPPLY_CAPACITY=12\n"
                   "POWER_SUPPLY_STATUS=Discharging\n");
    supply("BAT1", laptop_uevent);
    EXPECT_STREQ(ambrel_status(), laptop_report);
}

// The folders are made out of order, BAT1 first, yet BAT0 answers with 87 %. The choice follows
// name order, not the order the folders were made.
TEST_F(power_supply_tree, of_two_batteries_the_first_in_name_order_answers)
{
    supply("BAT1", replaced(laptop_uevent, "CAPACITY=87", "CAPACITY=20"));
    supply("BAT0", laptop_uevent);
    supply("BAT2", replaced(laptop_uevent, "CAPACITY=87", "CAPACITY=30"));
    EXPECT_STREQ(ambrel_status(), laptop_report);
}

// PRESENT=0 takes the only battery out, and mains is no battery, so the short absent answer comes
// back.
TEST_F(power_supply_tree, a_battery_reported_absent_is_passed_over)
{
    supply("BAT0", replaced(laptop_uevent, "PRESENT=1", "PRESENT=0"));
    supply("AC", ac_uevent);
    EXPECT_STREQ(ambrel_status(), R"({"present": false})");
}

TEST_F(power_supply_tree, mains_alone_is_no_battery)
{
    supply("AC", ac_uevent);
    EXPECT_STREQ(ambrel_status(), R"({"present": false})");
}

// A root that does not exist and a root that names a plain file both give the absent answer, and
// neither counts as an error.
TEST_F(power_supply_tree, a_missing_folder_is_no_battery)
{
    linux_platform_set_root((root_ + "/missing").c_str());
    EXPECT_STREQ(ambrel_status(), R"({"present": false})");
    // The root is set first, and the file is written after it but before the status call; the
    // answer must still be absent.
    linux_platform_set_root((root_ + "/file").c_str());
    std::ofstream(root_ + "/file") << "not a folder";
    EXPECT_STREQ(ambrel_status(), R"({"present": false})");
    EXPECT_STREQ(ambrel_last_error(), "");
}

// A uevent that is a folder cannot be read. BAT0 must then be skipped and BAT1 read in its place.
TEST_F(power_supply_tree, an_unreadable_uevent_is_passed_over)
{
    ASSERT_EQ(mkdir((root_ + "/BAT0").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/BAT0/uevent").c_str(), 0755), 0);   // read() fails
    supply("BAT1", laptop_uevent);
    EXPECT_STREQ(ambrel_status(), laptop_report);
}

// A capacity that is no number, together with status Unknown, leaves every value null while
// present stays true. The chemistry member is then left out of the answer, not written as null.
TEST_F(power_supply_tree, a_battery_without_any_usable_value)
{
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
    // The first call finds only mains. The second call runs after BAT0 is written and must find
    // it.
    EXPECT_STREQ(ambrel_status(), R"({"present": false})");
    supply("BAT0", laptop_uevent);
    EXPECT_STREQ(ambrel_status(), laptop_report) << "nothing may be cached between calls";
}

TEST_F(power_supply_tree, a_huge_uevent_is_read_up_to_a_page_and_a_cut_line_dropped)
{
    // The capacity line straddles the first 4096 bytes: it must not read as "8".
    std::string uevent = "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Discharging\n";
    // The first two lines take 58 bytes and the MODEL_NAME key takes 24. The x run is
    // 4095-58-24-1-22 = 3990 bytes, plus its newline. So the 22-byte CAPACITY key starts at 4073,
    // its '=' lands at 4094, the '8' lands at 4095 (the last of 4096 bytes), and the '7' falls
    // past it.
    uevent += "POWER_SUPPLY_MODEL_NAME=" + std::string(4095 - uevent.size() - 24 - 1 - 22, 'x') + "\n";
    uevent += "POWER_SUPPLY_CAPACITY=87\n";
    ASSERT_EQ(uevent.find("=87"), 4094u);
    // The 100000 trailing bytes put the file far beyond 4096 bytes, so the read stops inside the
    // capacity line.
    uevent += std::string(100000, 'y');
    supply("BAT0", uevent);
    std::string answer = ambrel_status();
    // Only the start of the answer is checked. percent must be null because the cut line ending in
    // "8" is dropped. The status line, read earlier, still gives charging false.
    EXPECT_EQ(answer.rfind(R"({"present":true,"percent":null,"charging":false,)", 0), 0u) << answer;
}

// --- What one uevent text says ---------------------------------------------------

// A battery's readings from one uevent text, as both answers read it (the
// machine off mains unless said otherwise), and whether the text is a system
// battery's.
struct translation {
    // What facts_from_uevent takes from the parsed fields, starting from cleared facts.
    battery_facts given;
    // What read_battery makes of those facts and the mains state.
    battery_entry reading;
    // Whether is_system_battery accepts the parsed fields.
    bool battery;
};

// A text in a buffer of the kind the platform fills, the room after it
// filled with bytes that are no newline or NUL: the parse writes its own.
translation translate(const std::string &uevent, reading ac_online = known_reading(0))
{
    // One buffer serves every call, so each call first refills all of its bytes with 'Z'. Texts
    // longer than uevent_text_capacity are cut to that size.
    static uevent_text text;
    std::memset(text.bytes, 'Z', sizeof text.bytes);
    text.length = std::min(uevent.size(), uevent_text_capacity);
    std::memcpy(text.bytes, uevent.data(), text.length);
    uevent_fields fields;
    // The steps run in a fixed order: parse, test for a system battery, clear the facts, fill them
    // from the fields, then read them against the mains state. Clearing first leaves every fact
    // the text does not give in its cleared state.
    parse_uevent(text, &fields);
    translation t;
    t.battery = is_system_battery(fields);
    clear_battery_facts(&t.given);
    facts_from_uevent(fields, &t.given);
    read_battery(t.given, ac_online, &t.reading);
    return t;
}

// Folds a reading into one number, so known and not-known values compare in a single EXPECT_EQ.
std::int64_t value_or(reading r, std::int64_t not_known)
{
    return r.known ? r.value : not_known;
}

// No case below expects -999 as a real value, so it can mark not known.
constexpr std::int64_t no = -999;   // not known

TEST(uevent_translation, the_example_laptop)
{
    // The default mains state is known 0, off mains, so Discharging gives a negative rate.
    translation t = translate(laptop_uevent);
    const battery_entry &r = t.reading;
    EXPECT_TRUE(t.battery);
    EXPECT_EQ(value_or(r.percent, no), 87);
    EXPECT_STREQ(r.chemistry, "Nickel-Metal-Hydride");
    EXPECT_EQ(value_or(r.design_mwh, no), 50000);
    EXPECT_EQ(value_or(r.full_mwh, no), 42000);
    EXPECT_EQ(value_or(r.energy_mwh, no), 36540);
    EXPECT_EQ(value_or(r.cycles, no), 123);
    EXPECT_EQ(r.state, battery_state::discharging);
    EXPECT_EQ(value_or(r.voltage_mv, no), 12500);
    EXPECT_EQ(value_or(r.rate_mw, no), -8500);
    EXPECT_STREQ(t.given.model, "Example");
}

// Technology names must match exactly. A change of case, a trailing blank or an empty value gives
// no chemistry. LiFe and LiMn both read as Lithium-Ion. A text with no TECHNOLOGY line gives
// nullptr too.
TEST(uevent_translation, technologies)
{
    const std::pair<const char *, const char *> cases[] = {
        {"NiMH", "Nickel-Metal-Hydride"}, {"Li-poly", "Lithium-Polymer"}, {"Li-ion", "Lithium-Ion"},
        {"LiFe", "Lithium-Ion"},          {"LiMn", "Lithium-Ion"},        {"NiCd", "Nickel-Cadmium"},
        {"Unknown", nullptr},             {"li-ion", nullptr},            {"Li-ion ", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const char *name = translate(std::string("POWER_SUPPLY_TECHNOLOGY=") + c.first + "\n").reading.chemistry;
        EXPECT_STREQ(name, c.second) << c.first;
    }
    EXPECT_EQ(translate("POWER_SUPPLY_TYPE=Battery\n").reading.chemistry, nullptr);
}

// Status values match with case. "full" in lower case falls to unknown, and "Not charging" is read
// with its inner blank.
TEST(uevent_translation, states)
{
    const std::pair<const char *, battery_state> cases[] = {
        {"Charging", battery_state::charging}, {"Discharging", battery_state::discharging},
        {"Full", battery_state::full},         {"Not charging", battery_state::not_charging},
        {"Unknown", battery_state::unknown},   {"full", battery_state::unknown},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(translate(std::string("POWER_SUPPLY_STATUS=") + c.first + "\n").reading.state, c.second) << c.first;
    }
}

// A supply counts when TYPE is exactly Battery or UPS, unless SCOPE is Device or PRESENT is 0.
// SCOPE=System and PRESENT=1 change nothing. A longer type, a key without the POWER_SUPPLY_
// prefix, or an empty text does not count.
TEST(uevent_translation, which_supply_is_the_system_battery)
{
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
    // One line put before the base text; an empty one adds only a blank line.
    const char *line;
    // The expected percent, design mWh, voltage mV, rate mW and cycles follow, each `no` when not
    // known.
    std::int64_t percent;
    std::int64_t design;
    std::int64_t voltage;
    std::int64_t rate;
    std::int64_t cycles;
};

// A value must be plain decimal with an optional minus, with no blank or plus, and must lie within
// its range. 4294967295 µWh reads 4294967 mWh, but 4294967296 is refused. POWER_NOW of 2147483648
// is refused. A negative power still gives -6000, because the status sets the sign. A cycle count
// of 0 or below is not known. A key line without '=' is ignored, so the later 10 counts.
TEST(uevent_translation, garbage_values_are_not_known)
{
    // The base text says discharging at 12 V and 6 W, 40 %, 50 Wh, 10 cycles.
    const garbage_case cases[] = {
        {"", 40, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=abc", no, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=-5", no, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=101", 100, 50000, 12000, -6000, 10},   // above 100 with no ratio: a full battery
        {"POWER_SUPPLY_CAPACITY=40 ", no, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=+40", no, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=", no, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_CAPACITY=99999999999999999999999", no, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_ENERGY_FULL_DESIGN=-1", 40, no, 12000, -6000, 10},
        {"POWER_SUPPLY_ENERGY_FULL_DESIGN=4294967296", 40, no, 12000, -6000, 10},
        {"POWER_SUPPLY_ENERGY_FULL_DESIGN=4294967295", 40, 4294967, 12000, -6000, 10},
        {"POWER_SUPPLY_ENERGY_FULL_DESIGN=5e7", 40, no, 12000, -6000, 10},
        {"POWER_SUPPLY_VOLTAGE_NOW=-12000000", 40, 50000, no, -6000, 10},
        {"POWER_SUPPLY_VOLTAGE_NOW=12000000000", 40, 50000, no, -6000, 10},
        {"POWER_SUPPLY_POWER_NOW=-6000000", 40, 50000, 12000, -6000, 10},
        {"POWER_SUPPLY_POWER_NOW=junk", 40, 50000, 12000, no, 10},
        {"POWER_SUPPLY_POWER_NOW=2147483648", 40, 50000, 12000, no, 10},
        {"POWER_SUPPLY_CYCLE_COUNT=0", 40, 50000, 12000, -6000, no},
        {"POWER_SUPPLY_CYCLE_COUNT=-3", 40, 50000, 12000, -6000, no},
        {"POWER_SUPPLY_CYCLE_COUNT=2147483648", 40, 50000, 12000, -6000, no},
        {"POWER_SUPPLY_CYCLE_COUNT", 40, 50000, 12000, -6000, 10},
    };
    for (const garbage_case &c : cases) {
        // The garbage line comes first: the first value of a key counts.
        std::string uevent = std::string(c.line) + "\n" +
                             "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Discharging\n"
                             "POWER_SUPPLY_CAPACITY=40\nPOWER_SUPPLY_ENERGY_FULL_DESIGN=50000000\n"
                             "POWER_SUPPLY_VOLTAGE_NOW=12000000\nPOWER_SUPPLY_POWER_NOW=6000000\n"
                             "POWER_SUPPLY_CYCLE_COUNT=10\n";
        // Off mains by default, so each rate the base text gives is expected negative.
        const battery_entry r = translate(uevent).reading;
        SCOPED_TRACE(c.line);
        EXPECT_EQ(value_or(r.percent, no), c.percent);
        EXPECT_EQ(value_or(r.design_mwh, no), c.design);
        EXPECT_EQ(value_or(r.voltage_mv, no), c.voltage);
        EXPECT_EQ(value_or(r.rate_mw, no), c.rate);
        EXPECT_EQ(value_or(r.cycles, no), c.cycles);
    }
}

// The rate is current in µA times voltage in µV over 1e9. For example, 750000 × 11800000 / 1e9 =
// 8850 mW. Either value alone gives no rate. The status, not the current, sets the sign. The
// extreme pair in the last case is expected to give no known rate.
TEST(uevent_translation, rate_from_current_and_voltage_when_power_is_missing)
{
    const std::pair<const char *, std::int64_t> cases[] = {
        {"POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_CURRENT_NOW=-750000\nPOWER_SUPPLY_VOLTAGE_NOW=11800000\n", -8850},
        {"POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_CURRENT_NOW=750000\nPOWER_SUPPLY_VOLTAGE_NOW=11800000\n", 8850},
        {"POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_CURRENT_NOW=750000\n", no},
        {"POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_VOLTAGE_NOW=11800000\n", no},
        // Off mains a battery that is not charging can only lose charge.
        {"POWER_SUPPLY_STATUS=Full\nPOWER_SUPPLY_CURRENT_NOW=750000\nPOWER_SUPPLY_VOLTAGE_NOW=11800000\n", -8850},
        {"POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_CURRENT_NOW=2147483647\nPOWER_SUPPLY_VOLTAGE_NOW=4294967295\n", no},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(value_or(translate(c.first).reading.rate_mw, no), c.second) << c.first;
    }
}

// Without VOLTAGE_MIN_DESIGN, the charge values cannot become mWh. Two maximal 32-bit values
// multiplied give no design energy either.
TEST(uevent_translation, charge_capacity_needs_the_design_voltage)
{
    translation t = translate("POWER_SUPPLY_CHARGE_FULL_DESIGN=4400000\nPOWER_SUPPLY_CHARGE_FULL=3800000\n");
    EXPECT_FALSE(t.reading.design_mwh.known);
    EXPECT_FALSE(t.reading.full_mwh.known);
    t = translate("POWER_SUPPLY_CHARGE_FULL_DESIGN=4294967295\nPOWER_SUPPLY_VOLTAGE_MIN_DESIGN=4294967295\n");
    EXPECT_FALSE(t.reading.design_mwh.known);
}

// The NUL inside the capacity value makes it no integer. The CR stays in the voltage value and
// makes it unreadable. The last line has no line break and still gives 5 cycles. Lines with no
// key, or with only '=', are ignored.
TEST(uevent_translation, odd_bytes_and_lines)
{
    // A NUL inside a value, a line without '=', no final line break, CR line ends.
    static const char text[] = "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_CAPACITY=4\0" "0\nNONSENSE\n\n=\n"
                               "POWER_SUPPLY_VOLTAGE_NOW=12000000\r\nPOWER_SUPPLY_CYCLE_COUNT=5";
    std::string uevent(text, sizeof text - 1);
    translation t = translate(uevent);
    EXPECT_TRUE(t.battery);
    EXPECT_FALSE(t.reading.percent.known);
    EXPECT_FALSE(t.reading.voltage_mv.known);
    EXPECT_EQ(value_or(t.reading.cycles, no), 5);
}

// --- What real machines say, read as the machine is ---------------------------------

const reading on_mains = known_reading(1);
const reading off_mains = known_reading(0);
// A value-initialised reading, whose known flag is false: the mains state is not known.
const reading mains_unknown{};

struct machine_case {
    const char *name;
    std::string uevent;
    reading ac_online;
    battery_state state;
    // Expected values, `no` where not known: percent, rate in mW, and the two times in seconds.
    std::int64_t percent, rate, time_to_empty, time_to_full;
};

// gtest prints a parameter through PrintTo, so a failure names the case rather than dumping its
// bytes.
void PrintTo(const machine_case &c, std::ostream *os) { *os << c.name; }

class real_machine : public ::testing::TestWithParam<machine_case> {};

TEST_P(real_machine, reads_as_the_machine_is)
{
    const machine_case &c = GetParam();
    const battery_entry r = translate(c.uevent, c.ac_online).reading;
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(value_or(r.percent, no), c.percent);
    EXPECT_EQ(value_or(r.rate_mw, no), c.rate);
    // For quiet_firmware at 253000 µA, 4215000 µAh lasts 16.66 h, which is 59976 s. When charging,
    // the 269000 µAh still missing takes 1.063 h, which is 3828 s.
    EXPECT_EQ(value_or(r.time_to_empty_s, no), c.time_to_empty);
    EXPECT_EQ(value_or(r.time_to_full_s, no), c.time_to_full);
}

// 0.253 A at 17.012 V: 4304 mW; 4215000 µAh of 4484000: 94 %.
const std::string quiet_firmware = "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_VOLTAGE_NOW=17012000\n"
                                   "POWER_SUPPLY_CHARGE_FULL=4484000\nPOWER_SUPPLY_CHARGE_NOW=4215000\n";

// An Unknown status turns to discharging only when the machine is known to be off mains and the
// current is not zero; otherwise the driver's sign stays. CAPACITY 103 alone reads 100, but an
// energy ratio of 49/50 wins and gives 98. Ratios use µWh: 1999/200000 is 0.9995 %, which reads 1,
// while 1000/200000 is exactly 0.5 and reads 0. A gauge charging at 1200000 µA from 1850000 to
// 3000000 µAh needs 3450 s. Discharging 1500000 µAh at 600000 µA lasts 9000 s.
INSTANTIATE_TEST_SUITE_P(
    uevent_translation, real_machine,
    ::testing::Values(
        // A battery that does not say its direction: off mains with current, it discharges.
        machine_case{"unknown_off_mains_with_current_discharges",
                     quiet_firmware + "POWER_SUPPLY_STATUS=Unknown\nPOWER_SUPPLY_CURRENT_NOW=253000\n", off_mains,
                     battery_state::discharging, 94, -4304, 59976, no},
        machine_case{"no_status_off_mains_with_power_discharges",
                     quiet_firmware + "POWER_SUPPLY_POWER_NOW=4304000\n", off_mains, battery_state::discharging, 94,
                     -4304, no, no},   // no energy without a design voltage, no current for the charge
        machine_case{"unknown_on_mains_stays_unknown",
                     quiet_firmware + "POWER_SUPPLY_STATUS=Unknown\nPOWER_SUPPLY_CURRENT_NOW=253000\n", on_mains,
                     battery_state::unknown, 94, 4304, no, no},
        machine_case{"unknown_without_mains_known_stays_unknown",
                     quiet_firmware + "POWER_SUPPLY_STATUS=Unknown\nPOWER_SUPPLY_CURRENT_NOW=253000\n", mains_unknown,
                     battery_state::unknown, 94, 4304, no, no},
        machine_case{"unknown_off_mains_without_current_stays_unknown",
                     quiet_firmware + "POWER_SUPPLY_STATUS=Unknown\nPOWER_SUPPLY_CURRENT_NOW=0\n", off_mains,
                     battery_state::unknown, 94, 0, no, no},
        // The state decides the rate's sign, whatever the driver's.
        machine_case{"discharging_with_a_positive_current",
                     quiet_firmware + "POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_CURRENT_NOW=253000\n", off_mains,
                     battery_state::discharging, 94, -4304, 59976, no},
        machine_case{"charging_with_a_negative_current",
                     quiet_firmware + "POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_CURRENT_NOW=-253000\n", on_mains,
                     battery_state::charging, 94, 4304, no, 3828},
        machine_case{"not_charging_on_mains_keeps_the_drivers_sign",
                     quiet_firmware + "POWER_SUPPLY_STATUS=Not charging\nPOWER_SUPPLY_CURRENT_NOW=-253000\n", on_mains,
                     battery_state::not_charging, 94, -4304, no, no},
        machine_case{"full_off_mains_is_never_positive",
                     quiet_firmware + "POWER_SUPPLY_STATUS=Full\nPOWER_SUPPLY_POWER_NOW=4304000\n", off_mains,
                     battery_state::full, 94, -4304, no, no},
        // The percent: CAPACITY, else the energy ratio, else the charge ratio.
        machine_case{"capacity_above_100_alone_reads_100", "POWER_SUPPLY_STATUS=Full\nPOWER_SUPPLY_CAPACITY=103\n",
                     on_mains, battery_state::full, 100, no, no, no},
        machine_case{"capacity_above_100_gives_way_to_a_ratio",
                     "POWER_SUPPLY_STATUS=Full\nPOWER_SUPPLY_CAPACITY=103\nPOWER_SUPPLY_ENERGY_NOW=49000000\n"
                     "POWER_SUPPLY_ENERGY_FULL=50000000\n",
                     on_mains, battery_state::full, 98, no, no, no},
        machine_case{"energy_ratio_before_charge_ratio",
                     "POWER_SUPPLY_ENERGY_NOW=25000000\nPOWER_SUPPLY_ENERGY_FULL=50000000\n"
                     "POWER_SUPPLY_CHARGE_NOW=1000\nPOWER_SUPPLY_CHARGE_FULL=4000\n",
                     on_mains, battery_state::unknown, 50, no, no, no},
        machine_case{"energy_ratio_in_microwatt_hours", "POWER_SUPPLY_ENERGY_NOW=1999\nPOWER_SUPPLY_ENERGY_FULL=200000\n",
                     on_mains, battery_state::unknown, 1, no, no, no},   // 0.9995 %, not 1 mWh of 200
        machine_case{"energy_ratio_rounds_half_to_even", "POWER_SUPPLY_ENERGY_NOW=1000\nPOWER_SUPPLY_ENERGY_FULL=200000\n",
                     on_mains, battery_state::unknown, 0, no, no, no},
        // Times from charge and current need no voltage.
        machine_case{"charging_gauge_without_a_design_voltage",
                     "POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_CURRENT_NOW=1200000\nPOWER_SUPPLY_CHARGE_FULL=3000000\n"
                     "POWER_SUPPLY_CHARGE_NOW=1850000\n",
                     on_mains, battery_state::charging, 62, no, no, 3450},
        machine_case{"discharging_gauge_with_a_negative_current",
                     "POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_CURRENT_NOW=-600000\nPOWER_SUPPLY_CHARGE_FULL=3000000\n"
                     "POWER_SUPPLY_CHARGE_NOW=1500000\n",
                     off_mains, battery_state::discharging, 50, no, 9000, no},
        machine_case{"a_charge_above_full_has_no_time_to_full",
                     "POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_CURRENT_NOW=1200000\nPOWER_SUPPLY_CHARGE_FULL=3000000\n"
                     "POWER_SUPPLY_CHARGE_NOW=3100000\n",
                     on_mains, battery_state::charging, 100, no, no, no},
        machine_case{"no_current_no_time",
                     "POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_CURRENT_NOW=0\nPOWER_SUPPLY_CHARGE_NOW=1500000\n",
                     off_mains, battery_state::discharging, no, no, no, no}),
    [](const ::testing::TestParamInfo<machine_case> &p) { return std::string(p.param.name); });

// --- The parse against a plain reading ----------------------------------------------------

// Line by line, byte by byte: what parse_uevent must find, and which values
// integer_field must read as integers.
struct plain_fields {
    // Bit k is set once uevent_keys[k] has been found.
    std::uint64_t given;
    // Where each found value starts, counted from the start of the text.
    std::size_t offsets[uevent_key_count];
    std::size_t lengths[uevent_key_count];
    // Bit k is set when the value of key k reads as an integer.
    std::uint64_t integers;
    // The integer read for each key whose integers bit is set.
    std::int64_t numbers[uevent_key_count];
};

// Reads the text the slow way. It splits at newlines and keeps lines that start with the 13 bytes
// "POWER_SUPPLY_" and hold an '='. It records the first line for each key that matches uevent_keys
// exactly. A value is an integer when it is an optional '-' followed by 1 to 18 digits. So "-0"
// counts, while "+4", "-", "4 " and any 19-digit value do not. Eighteen digits fit stoll.
plain_fields plain_parse(const std::string &text)
{
    plain_fields p{};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // The first '=' splits key from value, so any later '=' belongs to the value.
        std::size_t equals = line.find('=');
        if (line.compare(0, 13, "POWER_SUPPLY_") == 0 && equals != std::string::npos) {
            std::string key = line.substr(13, equals - 13);
            for (int k = 0; k < uevent_key_count; ++k) {
                // A key already seen is not taken again, so the first line for a key wins.
                if (key == uevent_keys[k] && (p.given >> k & 1u) == 0) {
                    p.given |= std::uint64_t{1} << k;
                    p.offsets[k] = start + equals + 1;
                    p.lengths[k] = line.size() - equals - 1;
                    std::string value = line.substr(equals + 1);
                    // On an empty value, value[0] is the string's terminating null. digits is then
                    // 0 and the test below rejects it.
                    std::size_t digits = value.size() - (value[0] == '-' ? 1 : 0);
                    if (!value.empty() && digits >= 1 && digits <= 18 &&
                        value.find_first_not_of("0123456789", value[0] == '-' ? 1 : 0) == std::string::npos) {
                        p.integers |= std::uint64_t{1} << k;
                        p.numbers[k] = std::stoll(value);
                    }
                }
            }
        }
        // A last line without a newline ends at text.size(), and start then passes the end. A text
        // ending in a newline adds no empty line.
        start = end + 1;
    }
    return p;
}

// Random texts from the keys and their near misses (the kernel's sibling
// keys among them), with values of every length and odd bytes, compared
// with the plain reading.
TEST(uevent_parse, finds_what_a_plain_reading_finds)
{
    // A fixed seed draws the same 20000 texts on each run, so a failure repeats.
    std::mt19937 random(11);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // Digits fill most of the table, beside signs, a blank, '=', newline, CR, an embedded NUL and
    // 0xff. `sizeof - 1` drops only the literal's own final null.
    const char value_bytes[] = "0123456789012345678901234567890123456789-- +aZ=\n\r\x00\xff_";
    static uevent_text buffer;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // From 0 to 11 lines per text.
        for (std::size_t lines = pick(12); lines > 0; --lines) {
            std::string key(uevent_keys[pick(uevent_key_count)]);
            // In 3 picks of 8 the key is spoiled: one byte changed, cut short, or lengthened. The
            // other 5 picks keep it as it is.
            switch (pick(8)) {
            case 0: key[pick(key.size())] = value_bytes[pick(sizeof value_bytes - 1)]; break;   // one byte off
            case 1: key.resize(pick(key.size())); break;                                        // cut short
            case 2: key += "_AVG"; break;                                                       // a longer key
            default: break;
            }
            std::string value;
            // One value in four is up to 23 bytes long, the others up to 9. Each byte is a digit
            // in two picks of three.
            for (std::size_t n = pick(4) == 0 ? pick(24) : pick(10); n > 0; --n) {
                value += pick(3) == 0 ? value_bytes[pick(sizeof value_bytes - 1)] : static_cast<char>('0' + pick(10));
            }
            // One line in 20 gets a prefix one letter off, and one in 30 has no '='.
            text += (pick(20) == 0 ? "POWER_SUPPLX_" : "POWER_SUPPLY_") + key + (pick(30) == 0 ? "" : "=") + value;
            // Each line but the last ends in a newline; the last gets one half of the time.
            if (lines > 1 || pick(2) == 0) text += '\n';
        }
        std::memset(buffer.bytes, 'Z', sizeof buffer.bytes);
        std::memcpy(buffer.bytes, text.data(), text.size());
        buffer.length = text.size();
        uevent_fields got;
        parse_uevent(buffer, &got);
        plain_fields expected = plain_parse(text);
        SCOPED_TRACE(testing::PrintToString(text));
        ASSERT_EQ(got.given, expected.given);
        for (int k = 0; k < uevent_key_count; ++k) {
            std::string name(uevent_keys[k]);
            if ((expected.given >> k & 1u) != 0) {
                // The value views point into buffer, so their distance from buffer.bytes must
                // equal the plain offset.
                ASSERT_EQ(static_cast<std::size_t>(got.values[k].data() - buffer.bytes), expected.offsets[k]) << name;
                ASSERT_EQ(got.values[k].size(), expected.lengths[k]) << name;
            }
            std::int64_t number = 0;
            // integer_field is checked for every key, found or not, so a key not in the text must
            // read as no integer.
            bool is_integer = integer_field(got, k, &number);
            ASSERT_EQ(is_integer, (expected.integers >> k & 1u) != 0) << name;
            if (is_integer) {
                ASSERT_EQ(number, expected.numbers[k]) << name;
            }
        }
    }
}

}  // namespace
