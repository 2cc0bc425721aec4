// The power picture from the Linux platform: the fixture trees, and
// power_supply trees written into temporary folders, read through the whole
// call.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agreement.h"
#include "ambrel.h"
#include "json_member.h"
#include "supply_tree.h"

namespace {

// The first line, without its newline; an empty string if the file cannot be opened.
std::string read_line(const std::string &path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// --- The fixtures, as the README shows them ---------------------------------------------

std::string read_file(const std::string &path)
{
    // Binary mode keeps every byte and line end as written.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The same machine on the other generation of kernels: each uevent with its
// TYPE line taken out (before Linux 5.8), or put in after the NAME line from
// the type file (5.8 and later). Every other file is copied as it is.
void write_other_generation(const std::filesystem::path &from, const std::filesystem::path &to)
{
    // Only folders are taken, so top-level files such as expected.txt are not copied.
    for (const auto &entry : std::filesystem::directory_iterator(from)) {
        if (!entry.is_directory()) continue;
        std::filesystem::path supply = to / entry.path().filename();
        // The whole supply folder is copied first, and its uevent is overwritten below.
        std::filesystem::copy(entry.path(), supply, std::filesystem::copy_options::recursive);
        std::istringstream lines(read_file((entry.path() / "uevent").string()));
        std::string type = read_line((entry.path() / "type").string());
        std::string uevent, line;
        bool had_type = false;
        while (std::getline(lines, line)) {
            // rfind with position 0 is a prefix test.
            bool type_line = line.rfind("POWER_SUPPLY_TYPE=", 0) == 0;
            had_type = had_type || type_line;
            if (!type_line) uevent += line + "\n";
        }
        // With no TYPE line found, one is inserted after the NAME line when the text starts with
        // NAME, and at the very start otherwise. "POWER_SUPPLY_NAME=AC\n…" with a type file of
        // Mains gets TYPE as its second line.
        if (!had_type) {
            std::size_t after_name = uevent.rfind("POWER_SUPPLY_NAME=", 0) == 0 ? uevent.find('\n') + 1 : 0;
            uevent.insert(after_name, "POWER_SUPPLY_TYPE=" + type + "\n");
        }
        // trunc replaces the copied uevent with the rewritten one.
        std::ofstream(supply / "uevent", std::ios::binary | std::ios::trunc) << uevent;
    }
}

// Every fixture tree: the folders that hold the answers expected over them.
std::vector<std::string> fixture_names()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(AMBREL_FIXTURES)) {
        // Only folders holding expected.txt count as fixtures.
        if (std::filesystem::exists(entry.path() / "expected.txt")) names.push_back(entry.path().filename().string());
    }
    // Sorting gives the instantiated tests a fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

class fixture_tree : public ::testing::TestWithParam<std::string> {
protected:
    // Points the platform back at the system folder, so later tests do not read this fixture.
    void TearDown() override { linux_platform_set_root("/sys/class/power_supply"); }
};

TEST_P(fixture_tree, answers_both_calls_as_expected)
{
    std::string folder = std::string(AMBREL_FIXTURES) + "/" + GetParam();
    linux_platform_set_root(folder.c_str());
    // Each call's answer is compared with the first line of its expected file.
    EXPECT_EQ(ambrel_power(), read_line(folder + "/expected-power.txt"));
    EXPECT_EQ(ambrel_status(), read_line(folder + "/expected.txt"));
}

TEST_P(fixture_tree, both_answers_read_the_first_battery_alike)
{
    std::string folder = std::string(AMBREL_FIXTURES) + "/" + GetParam();
    linux_platform_set_root(folder.c_str());
    std::string power = ambrel_power();
    // disagreement returns an empty string when the status answer and the picture's first battery
    // agree.
    EXPECT_EQ(disagreement(ambrel_status(), power), "");
}

TEST_P(fixture_tree, answers_alike_on_the_other_generation_of_kernels)
{
    std::string folder = std::string(AMBREL_FIXTURES) + "/" + GetParam();
    // mkdtemp replaces the XXXXXX in place, so pattern then names the folder it made.
    char pattern[] = "/tmp/ambrel-generation-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    write_other_generation(folder, pattern);
    linux_platform_set_root(pattern);
    EXPECT_EQ(ambrel_power(), read_line(folder + "/expected-power.txt"));
    EXPECT_EQ(ambrel_status(), read_line(folder + "/expected.txt"));
    std::filesystem::remove_all(pattern);
}

INSTANTIATE_TEST_SUITE_P(linux_power, fixture_tree, ::testing::ValuesIn(fixture_names()),
                         [](const ::testing::TestParamInfo<std::string> &p) {
                             // Dashes in folder names become underscores, because gtest test names
                             // allow only letters, digits and underscores.
                             std::string name = p.param;
                             for (char &c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// --- Trees written by the tests ---------------------------------------------------------------

// The README's example laptop: 87 %, discharging at 8.5 W, 36540 of 42000 mWh.
const std::string battery_uevent = read_file(std::string(AMBREL_FIXTURES) + "/laptop/BAT0/uevent");

// Only TYPE and ONLINE lines, with no NAME line.
std::string mains(const char *type, const char *online)
{
    return std::string("POWER_SUPPLY_TYPE=") + type + "\nPOWER_SUPPLY_ONLINE=" + online + "\n";
}

struct source_case {
    const char *name;
    // Folder name and uevent of each supply written beside BAT0.
    std::vector<std::pair<const char *, std::string>> supplies;
    // The expected ac_online member, as JSON text.
    const char *ac_online;
};

void PrintTo(const source_case &c, std::ostream *os) { *os << c.name; }

class power_source : public power_supply_tree, public ::testing::WithParamInterface<source_case> {};

TEST_P(power_source, decides_ac_online)
{
    // BAT0 is written in every case, so the picture has a battery beside the supplies under test.
    supply("BAT0", battery_uevent);
    for (const auto &s : GetParam().supplies) {
        supply(s.first, s.second);
    }
    EXPECT_EQ(json_member(ambrel_power(), "/ac_online"), GetParam().ac_online);
}

// Online USB, USB_PD or Wireless counts as mains, and so does ONLINE=2. A device-scoped USB supply
// does not count. A non-numeric ONLINE alone leaves null, but beside a readable 0 it gives false.
// UPS and the type "US" leave null.
INSTANTIATE_TEST_SUITE_P(
    linux_power, power_source,
    ::testing::Values(
        source_case{"mains_off_line", {{"AC", mains("Mains", "0")}}, "false"},
        source_case{"mains_on_line", {{"AC", mains("Mains", "1")}}, "true"},
        source_case{"no_supply_but_the_battery", {}, "null"},
        source_case{"usb_c_on_line_mains_off_line", {{"AC", mains("Mains", "0")}, {"ucsi-source-psy-1", mains("USB", "1")}},
                    "true"},
        source_case{"usb_pd_online_programmable", {{"usb-pd", mains("USB_PD", "2")}}, "true"},
        source_case{"wireless_charger", {{"wireless", mains("Wireless", "1")}}, "true"},
        source_case{"a_device_own_usb_supply",
                    {{"AC", mains("Mains", "0")}, {"hid-dock", mains("USB", "1") + "POWER_SUPPLY_SCOPE=Device\n"}},
                    "false"},
        source_case{"mains_with_garbage_online", {{"AC", mains("Mains", "yes")}}, "null"},
        source_case{"mains_with_garbage_beside_one_off_line",
                    {{"AC", mains("Mains", "0")}, {"AC2", mains("Mains", "3")}}, "false"},
        source_case{"a_ups_is_not_mains", {{"ups", mains("UPS", "1")}}, "null"},
        source_case{"a_type_that_only_looks_like_usb", {{"odd", mains("US", "1")}}, "null"}),
    [](const ::testing::TestParamInfo<source_case> &p) { return std::string(p.param.name); });

struct battery_case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> changes;   // replaced in battery_uevent, in turn
    std::vector<std::pair<const char *, std::string>> members;  // under /batteries/0
};

void PrintTo(const battery_case &c, std::ostream *os) { *os << c.name; }

class battery_value : public power_supply_tree, public ::testing::WithParamInterface<battery_case> {};

TEST_P(battery_value, from_the_uevent)
{
    std::string uevent = battery_uevent;
    // Each change applies to the result of the one before.
    for (const auto &change : GetParam().changes) {
        uevent = replaced(uevent, change.first, change.second);
    }
    supply("BAT0", uevent);
    std::string answer = ambrel_power();
    for (const auto &m : GetParam().members) {
        // json_member returns the member's JSON text, or "<missing>" when the path does not exist.
        EXPECT_EQ(json_member(answer, (std::string("/batteries/0/") + m.first).c_str()), m.second) << m.first;
    }
}

// The capacity line: an anchor after which lines are added, or which is removed.
const std::string end = "POWER_SUPPLY_CAPACITY=87\n";

// 36540 mWh at 8500 mW lasts 4.299 h, which is 15476 s. TEMP is in tenths of a degree: 295 reads
// 29.5, while 1501 or a decimal point gives null. TIME_TO_EMPTY_NOW of 0 falls back to the
// estimate. A threshold of 0 or 101 is null. Blanks are trimmed, and an all-blank serial is null.
// The model is cut to 63 bytes. Each of the two non-UTF-8 bytes becomes the same three-byte
// sequence. 680000 µA × 12500000 µV gives 8500 mW.
INSTANTIATE_TEST_SUITE_P(
    linux_power, battery_value,
    ::testing::Values(
        battery_case{"nothing_extra_given",
                     {},
                     {{"id", R"("BAT0")"}, {"percent", "87"}, {"energy_mwh", "36540"}, {"temperature_c", "null"},
                      {"time_to_empty_s", "15476"}, {"charge_limit_pct", "null"}, {"manufacturer", "null"},
                      {"model", R"("Example")"}, {"serial", "null"}, {"error", "null"}}},
        battery_case{"temperature", {{end, end + "POWER_SUPPLY_TEMP=295\n"}}, {{"temperature_c", "29.5"}}},
        battery_case{"temperature_below_zero", {{end, end + "POWER_SUPPLY_TEMP=-51\n"}}, {{"temperature_c", "-5.1"}}},
        battery_case{"temperature_out_of_range", {{end, end + "POWER_SUPPLY_TEMP=1501\n"}}, {{"temperature_c", "null"}}},
        battery_case{"temperature_garbage", {{end, end + "POWER_SUPPLY_TEMP=29.5\n"}}, {{"temperature_c", "null"}}},
        battery_case{"time_to_empty_given", {{end, end + "POWER_SUPPLY_TIME_TO_EMPTY_NOW=12000\n"}},
                     {{"time_to_empty_s", "12000"}, {"time_to_full_s", "null"}}},
        battery_case{"time_to_empty_of_zero_is_not_given", {{end, end + "POWER_SUPPLY_TIME_TO_EMPTY_NOW=0\n"}},
                     {{"time_to_empty_s", "15476"}}},
        battery_case{"time_to_full_while_charging",
                     {{"=Discharging", "=Charging"}, {end, end + "POWER_SUPPLY_TIME_TO_FULL_NOW=3000\n"
                                                             "POWER_SUPPLY_TIME_TO_EMPTY_NOW=9\n"}},
                     {{"state", R"("charging")"}, {"rate_mw", "8500"}, {"time_to_full_s", "3000"},
                      {"time_to_empty_s", "null"}}},
        battery_case{"time_to_full_estimated", {{"=Discharging", "=Charging"}},
                     {{"time_to_full_s", "2312"}}},   // 5460 mWh at 8500 mW
        battery_case{"charge_limit", {{end, end + "POWER_SUPPLY_CHARGE_CONTROL_END_THRESHOLD=80\n"}},
                     {{"charge_limit_pct", "80"}}},
        battery_case{"charge_limit_of_zero", {{end, end + "POWER_SUPPLY_CHARGE_CONTROL_END_THRESHOLD=0\n"}},
                     {{"charge_limit_pct", "null"}}},
        battery_case{"charge_limit_above_100", {{end, end + "POWER_SUPPLY_CHARGE_CONTROL_END_THRESHOLD=101\n"}},
                     {{"charge_limit_pct", "null"}}},
        battery_case{"texts_with_blanks_and_bytes_that_are_not_utf8",
                     {{end, end + "POWER_SUPPLY_MANUFACTURER=  SMP \t\nPOWER_SUPPLY_MODEL_NAME=\xff\xfeX\n"
                                  "POWER_SUPPLY_SERIAL_NUMBER=   \n"}},
                     {{"manufacturer", R"("SMP")"}, {"model", "\"\xEF\xBF\xBD\xEF\xBF\xBDX\""}, {"serial", "null"}}},
        battery_case{"a_long_model_name", {{end, end + "POWER_SUPPLY_MODEL_NAME=" + std::string(100, 'M') + "\n"}},
                     {{"model", "\"" + std::string(63, 'M') + "\""}}},
        battery_case{"a_control_character_is_escaped", {{end, end + "POWER_SUPPLY_SERIAL_NUMBER=A\x01" "B\n"}},
                     {{"serial", R"("A\u0001B")"}}},
        battery_case{"full", {{"=Discharging", "=Full"}, {"POWER_NOW=8500000", "POWER_NOW=0"}},
                     {{"state", R"("full")"}, {"rate_mw", "0"}, {"time_to_empty_s", "null"}}},
        battery_case{"not_charging", {{"=Discharging", "=Not charging"}}, {{"state", R"("not_charging")"}}},
        battery_case{"unknown_status_with_the_driver_sign",
                     {{"=Discharging", "=Unknown"}, {"POWER_NOW=8500000", "POWER_NOW=-5000000"}},
                     {{"state", R"("unknown")"}, {"rate_mw", "-5000"}}},
        battery_case{"garbage_status", {{"=Discharging", "=discharging"}}, {{"state", R"("unknown")"}}},
        battery_case{"percent_from_energy_without_capacity", {{end, ""}}, {{"percent", "87"}}},
        battery_case{"percent_from_energy_beside_a_bad_capacity", {{"CAPACITY=87", "CAPACITY=101"}},
                     {{"percent", "87"}}},
        battery_case{"no_percent_at_all", {{end, ""}, {"ENERGY_NOW=36540000", "ENERGY_NOW=x"}},
                     {{"percent", "null"}, {"energy_mwh", "null"}, {"time_to_empty_s", "null"}}},
        battery_case{"rate_from_current_and_voltage", {{"POWER_SUPPLY_POWER_NOW=8500000", "POWER_SUPPLY_CURRENT_NOW=680000"}},
                     {{"rate_mw", "-8500"}}},
        battery_case{"no_rate", {{"POWER_SUPPLY_POWER_NOW=8500000\n", ""}}, {{"rate_mw", "null"}, {"time_to_empty_s", "null"}}}),
    [](const ::testing::TestParamInfo<battery_case> &p) { return std::string(p.param.name); });

// --- The supply's type, from the uevent or else from the type file -------------------------

struct typed_supply {
    // Folder name of the supply.
    const char *name;
    const char *type_file;   // its text; nullptr: no type file
    // The uevent text, written as given.
    std::string uevent;
};

struct type_case {
    const char *name;
    std::vector<typed_supply> supplies;
    std::vector<const char *> batteries;   // the ids listed, in order; the first is ambrel_status's
    const char *ac_online;
};

void PrintTo(const type_case &c, std::ostream *os) { *os << c.name; }

class supply_type : public power_supply_tree, public ::testing::WithParamInterface<type_case> {};

TEST_P(supply_type, decides_batteries_and_power_sources_in_both_calls)
{
    for (const typed_supply &t : GetParam().supplies) {
        std::string folder = root_ + "/" + t.name;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::ofstream(folder + "/uevent", std::ios::binary) << t.uevent;
        if (t.type_file != nullptr) std::ofstream(folder + "/type", std::ios::binary) << t.type_file;
    }
    std::string picture = ambrel_power();
    const std::vector<const char *> &ids = GetParam().batteries;
    // The loop runs one index past the list, so the member after the last battery must be missing.
    for (std::size_t i = 0; i <= ids.size(); ++i) {
        std::string member = "/batteries/" + std::to_string(i) + "/id";
        EXPECT_EQ(json_member(picture, member.c_str()), i < ids.size() ? std::string("\"") + ids[i] + "\"" : "<missing>");
    }
    EXPECT_EQ(json_member(picture, "/ac_online"), GetParam().ac_online);
    std::string status = ambrel_status();
    // The status answer is present exactly when the picture lists a battery.
    EXPECT_EQ(json_member(status, "/present"), ids.empty() ? "false" : "true");
    if (!ids.empty()) {
        // Matching percents tie the status answer to the picture's first battery.
        EXPECT_EQ(json_member(status, "/percent"), json_member(picture, "/batteries/0/percent")) << "the first battery answers";
    }
}

// The laptop's battery as a kernel before 5.8 writes it: no TYPE line.
const std::string old_battery = replaced(battery_uevent, "POWER_SUPPLY_TYPE=Battery\n", "");
// A mains uevent with no TYPE line, as an older kernel writes it.
const std::string old_mains = "POWER_SUPPLY_NAME=AC\nPOWER_SUPPLY_ONLINE=1\n";
// A discharging UPS at 40 % whose TYPE line says UPS.
const std::string ups = "POWER_SUPPLY_TYPE=UPS\nPOWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_CAPACITY=40\n";

// A type file without a line break is still read, and BAT0 is listed. With no mains supply,
// ac_online stays null. The uevent TYPE line wins over the type file. A type file saying Unknown
// lists nothing. Byte order puts APC before BAT0 and upper case before the lower-case "ups".
INSTANTIATE_TEST_SUITE_P(
    linux_power, supply_type,
    ::testing::Values(
        type_case{"before_linux_5_8_from_the_type_file",
                  {{"AC", "Mains\n", old_mains}, {"BAT0", "Battery\n", old_battery}}, {"BAT0"}, "true"},
        type_case{"a_type_file_without_a_line_break", {{"BAT0", "Battery", old_battery}}, {"BAT0"}, "null"},
        type_case{"the_uevent_type_line_wins_over_the_type_file",
                  {{"AC", "Battery\n", mains("Mains", "1")}, {"BAT0", "Mains\n", battery_uevent}}, {"BAT0"}, "true"},
        type_case{"no_type_line_and_no_type_file", {{"AC", nullptr, old_mains}, {"BAT0", nullptr, old_battery}}, {},
                  "null"},
        type_case{"a_type_file_of_another_type", {{"BAT0", "Unknown\n", old_battery}}, {}, "null"},
        type_case{"a_device_battery_from_the_type_file",
                  {{"hidpp_battery_0", "Battery\n", "POWER_SUPPLY_SCOPE=Device\nPOWER_SUPPLY_CAPACITY=40\n"}}, {},
                  "null"},
        type_case{"a_ups_is_a_battery_in_name_order",
                  {{"BAT0", nullptr, battery_uevent}, {"APC", nullptr, ups}, {"ups", "UPS\n", "POWER_SUPPLY_CAPACITY=9\n"}},
                  {"APC", "BAT0", "ups"}, "null"},
        type_case{"a_ups_of_a_device_or_absent_is_not",
                  {{"hid-ups", nullptr, ups + "POWER_SUPPLY_SCOPE=Device\n"}, {"ups", nullptr, ups + "POWER_SUPPLY_PRESENT=0\n"}},
                  {}, "null"}),
    [](const ::testing::TestParamInfo<type_case> &p) { return std::string(p.param.name); });

// A folder named type cannot be read, so the type stays unknown and BAT0 is not listed.
TEST_F(power_supply_tree, an_unreadable_type_file_leaves_the_type_unknown)
{
    ASSERT_EQ(mkdir((root_ + "/BAT0").c_str(), 0755), 0);
    std::ofstream(root_ + "/BAT0/uevent") << replaced(battery_uevent, "POWER_SUPPLY_TYPE=Battery\n", "");
    ASSERT_EQ(mkdir((root_ + "/BAT0/type").c_str(), 0755), 0);   // read() fails
    EXPECT_EQ(json_member(ambrel_power(), "/batteries"), "[]");
    EXPECT_STREQ(ambrel_status(), R"({"present": false})");
}

TEST_F(power_supply_tree, at_most_the_first_sixteen_batteries_in_name_order)
{
    // Folders are made from BAT19 down to BAT0, so the listed order cannot come from the order
    // they were made.
    for (int i = 19; i >= 0; --i) {
        supply("BAT" + std::to_string(i), battery_uevent);
    }
    std::string answer = ambrel_power();
    // String order puts BAT10 to BAT19 before BAT2, and only the first sixteen are kept.
    const char *expected[] = {"BAT0",  "BAT1",  "BAT10", "BAT11", "BAT12", "BAT13", "BAT14", "BAT15",
                              "BAT16", "BAT17", "BAT18", "BAT19", "BAT2",  "BAT3",  "BAT4",  "BAT5"};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(json_member(answer, ("/batteries/" + std::to_string(i) + "/id").c_str()),
                  std::string("\"") + expected[i] + "\"");
    }
    EXPECT_EQ(json_member(answer, "/batteries/16"), "<missing>");
    // 16 × 36540 gives 584640 mWh.
    EXPECT_EQ(json_member(answer, "/energy_mwh"), std::to_string(16 * 36540)) << "the totals are over those listed";
    // With sixteen batteries listed, the answer stays shorter than 16383 bytes.
    EXPECT_LT(answer.size(), 16383u);
}

TEST_F(power_supply_tree, device_batteries_and_absent_ones_are_not_listed)
{
    // Only BAT1 qualifies: BAT0 is device-scoped and BAT2 says PRESENT=0.
    supply("BAT0", "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_SCOPE=Device\nPOWER_SUPPLY_CAPACITY=12\n");
    supply("BAT1", battery_uevent);
    supply("BAT2", replaced(battery_uevent, "PRESENT=1", "PRESENT=0"));
    std::string answer = ambrel_power();
    EXPECT_EQ(json_member(answer, "/batteries/0/id"), R"("BAT1")");
    EXPECT_EQ(json_member(answer, "/batteries/1"), "<missing>");
}

TEST_F(power_supply_tree, an_unreadable_uevent_is_passed_over)
{
    ASSERT_EQ(mkdir((root_ + "/BAT0").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/BAT0/uevent").c_str(), 0755), 0);   // read() fails
    supply("BAT1", battery_uevent);
    EXPECT_EQ(json_member(ambrel_power(), "/batteries/0/id"), R"("BAT1")");
}

TEST_F(power_supply_tree, no_folder_is_no_battery_and_nothing_known_of_mains)
{
    // With no folder, every total is null and the list is empty.
    linux_platform_set_root((root_ + "/missing").c_str());
    EXPECT_STREQ(ambrel_power(),
                 R"({"ac_online":null,"state":null,"percent":null,"energy_mwh":null,"full_mwh":null,)"
                 R"("rate_mw":null,"time_to_empty_s":null,"time_to_full_s":null,"batteries":[]})");
}

// Random batteries, written as the kernel writes them: whatever they say,
// the status answer reads the first one as the picture does.
TEST_F(power_supply_tree, both_answers_agree_over_random_batteries)
{
    // A fixed seed makes the 300 rounds the same on each run.
    std::mt19937 random(22);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // A decimal number drawn from low to high, both ends included.
    auto number = [&](long low, long high) {
        return std::to_string(low + static_cast<long>(random() % static_cast<unsigned long>(high - low + 1)));
    };
    // nullptr leaves out the STATUS line, and lower-case "full" is not a known status.
    const char *statuses[] = {"Charging", "Discharging", "Full", "Not charging", "Unknown", "full", nullptr};
    for (int round = 0; round < 300; ++round) {
        // The tree is wiped each round, so no supply remains from the round before.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directory(root_);
        // A mains supply is present in three rounds of four.
        if (pick(4) != 0) supply("AC", "POWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=" + number(0, 1) + "\n");
        // One or two batteries per round.
        for (int b = 0; b < 1 + static_cast<int>(pick(2)); ++b) {
            std::string uevent = "POWER_SUPPLY_TYPE=Battery\n";
            auto maybe = [&](const char *key, const std::string &value) {
                // Each key is written in two picks of three.
                if (pick(3) != 0) uevent += std::string("POWER_SUPPLY_") + key + "=" + value + "\n";
            };
            if (const char *status = statuses[pick(7)]) uevent += std::string("POWER_SUPPLY_STATUS=") + status + "\n";
            maybe("CAPACITY", number(-5, 110));
            maybe("ENERGY_NOW", number(0, 60000000));
            maybe("ENERGY_FULL", number(0, 60000000));
            maybe("CHARGE_NOW", number(0, 5000000));
            maybe("CHARGE_FULL", number(0, 5000000));
            maybe("VOLTAGE_MIN_DESIGN", number(3000000, 15000000));
            maybe("VOLTAGE_NOW", number(3000000, 17000000));
            // Either power or current, and of either sign, so the sign rules of both answers are
            // exercised.
            maybe(pick(2) == 0 ? "POWER_NOW" : "CURRENT_NOW", number(-3000000, 3000000));
            supply("BAT" + std::to_string(b), uevent);
        }
        std::string power = ambrel_power();
        std::string status = ambrel_status();
        ASSERT_EQ(disagreement(status, power), "") << status << "\n" << power;
    }
}

// The first call sees only mains. The second runs after BAT0 is written and must list it.
TEST_F(power_supply_tree, every_call_reads_afresh)
{
    supply("AC", mains("Mains", "1"));
    EXPECT_EQ(json_member(ambrel_power(), "/batteries"), "[]");
    supply("BAT0", battery_uevent);
    EXPECT_EQ(json_member(ambrel_power(), "/batteries/0/id"), R"("BAT0")");
}

}  // namespace
