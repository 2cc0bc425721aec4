// Both answers' texts against the oracle, yyjson's writer: random pictures
// (every member known or not, texts full of characters to escape, enough
// batteries to overflow the buffer) and status readings, random platforms
// read through the whole calls, and sweeps of every real the answers hold
// and of reals of any size.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yyjson.h>

#include "ambrel.h"
#include "answer.h"
#include "gather.h"
#include "json_writer.h"
#include "picture.h"
#include "power_report.h"
#include "readings.h"
#include "rules.h"
#include "scripted_platform.h"
#include "status.h"
#include "yyjson_oracle.h"

namespace {

using random_bits = std::mt19937_64;

std::int64_t between(random_bits &bits, std::int64_t low, std::int64_t high)
{
    return std::uniform_int_distribution<std::int64_t>(low, high)(bits);
}

bool one_in(random_bits &bits, int n)
{
    return between(bits, 1, n) == 1;
}

// Known three times in four: mostly within [low, high], now and then at an
// end of the 64-bit range.
reading random_reading(random_bits &bits, std::int64_t low, std::int64_t high)
{
    if (one_in(bits, 4)) return reading{};
    if (one_in(bits, 50)) return known_reading(one_in(bits, 2) ? INT64_MIN : INT64_MAX);
    return known_reading(between(bits, low, high));
}

// A text of any bytes (control characters, '"', '\', '/', DEL, bytes beyond
// ASCII) made valid UTF-8 the way the library makes device texts; a flood is
// long and all control characters, six bytes each once escaped.
void random_text(random_bits &bits, char *out, std::size_t capacity, bool flood = false)
{
    static const char alphabet[] = "abcXYZ019 _-/\"\\\x7f\x01\x08\x09\x0a\x0c\x0d\x1f\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x8b\xff";
    char raw[1024];
    std::size_t length = static_cast<std::size_t>(between(bits, 0, flood || one_in(bits, 8) ? 1000 : 40));
    for (std::size_t i = 0; i < length; ++i) {
        raw[i] = flood ? '\x02' : alphabet[between(bits, 0, sizeof alphabet - 2)];
    }
    copy_as_utf8(raw, length, out, capacity);
}

battery_state random_state(random_bits &bits)
{
    return static_cast<battery_state>(between(bits, 0, 4));
}

battery_facts g_given[max_listed_batteries];   // what the random batteries' systems said

void random_picture(random_bits &bits, power_readings *p)
{
    p->ac_online = one_in(bits, 3) ? reading{} : known_reading(between(bits, 0, 1));
    p->state = random_state(bits);
    p->percent = random_reading(bits, 0, 100);
    p->energy_mwh = random_reading(bits, 0, 2000000000);
    p->full_mwh = random_reading(bits, 0, 2000000000);
    p->rate_mw = random_reading(bits, -4000000000, 4000000000);
    p->time_to_empty_s = random_reading(bits, 0, 10000000);
    p->time_to_full_s = random_reading(bits, 0, 10000000);
    p->battery_count = static_cast<int>(one_in(bits, 10) ? max_listed_batteries : between(bits, 0, 3));
    bool flood = p->battery_count == max_listed_batteries && one_in(bits, 2);   // near or beyond the buffer's end
    for (int i = 0; i < p->battery_count; ++i) {
        battery_entry &b = p->batteries[i];
        battery_facts &given = g_given[i];
        clear_entry(&b, &given);
        random_text(bits, given.id, sizeof given.id, flood);
        b.state = random_state(bits);
        b.percent = random_reading(bits, 0, 100);
        b.energy_mwh = random_reading(bits, 0, 99999999);
        b.full_mwh = one_in(bits, 4) ? reading{} : known_reading(between(bits, 0, 99999999));
        b.design_mwh = one_in(bits, 4) ? reading{} : known_reading(between(bits, 0, 99999999));
        b.rate_mw = random_reading(bits, INT32_MIN, INT32_MAX);
        b.voltage_mv = random_reading(bits, 1, INT32_MAX);
        b.cycles = random_reading(bits, 1, INT32_MAX);
        b.temperature_dc = one_in(bits, 4) ? reading{} : known_reading(between(bits, -500, 1500));
        b.time_to_empty_s = random_reading(bits, 0, 100000000);
        b.time_to_full_s = random_reading(bits, 0, 100000000);
        b.charge_limit_pct = random_reading(bits, 1, 100);
        b.chemistry = one_in(bits, 3) ? nullptr : ambrel_technology_names[between(bits, 0, technology_name_count - 1)];
        random_text(bits, given.manufacturer, sizeof given.manufacturer);
        random_text(bits, given.model, sizeof given.model);
        random_text(bits, given.serial, sizeof given.serial);
        if (one_in(bits, 5)) random_text(bits, given.error, sizeof given.error);
    }
}

std::string written(const power_readings &p)
{
    write_power_report(p);
    return g_power_buf;
}

power_readings g_picture;

// Status readings of every kind, the rare values at the ends of each range
// among them.
battery_readings random_status(random_bits &bits)
{
    auto number = [&bits](std::int64_t low, std::int64_t high) {
        if (one_in(bits, 4)) return static_cast<std::int32_t>(-1);
        if (one_in(bits, 30)) return one_in(bits, 2) ? INT32_MIN : INT32_MAX;
        return static_cast<std::int32_t>(between(bits, low, high));
    };
    battery_readings r;
    std::memset(&r, 0, sizeof r);
    r.percent_known = !one_in(bits, 4);
    r.percent = r.percent_known ? static_cast<std::int32_t>(between(bits, 0, 100)) : -1;
    if (!one_in(bits, 3)) {
        std::strcpy(r.technology_name, ambrel_technology_names[between(bits, 0, technology_name_count - 1)]);
    }
    r.design_mwh = number(0, 99999999);
    r.full_mwh = number(0, 99999999);
    r.current_mwh = number(0, 99999999);
    r.cycles = number(-5, INT32_MAX);
    r.voltage_mv = number(-5, INT32_MAX);
    r.rate_mw = one_in(bits, 4) ? 0 : number(INT32_MIN, INT32_MAX);
    r.charging_known = !one_in(bits, 3);
    r.charging = r.charging_known && one_in(bits, 2);
    r.device_answered = !one_in(bits, 5);
    return r;
}

std::string status_written(const battery_readings &r)
{
    g_result_buf[0] = '\0';
    write_status_report(r);
    return g_result_buf;
}

TEST(power_writer, writes_random_pictures_and_status_answers_as_yyjson_did)
{
    random_bits bits(20261212);
    int too_long = 0;
    for (int i = 0; i < 20000; ++i) {
        random_picture(bits, &g_picture);
        std::string expected = yyjson_power_text(g_picture);
        too_long += expected == "{}";
        ASSERT_EQ(written(g_picture), expected) << "picture " << i;
        battery_readings r = random_status(bits);
        ASSERT_EQ(status_written(r), yyjson_status_text(r)) << "status " << i;
    }
    EXPECT_GT(too_long, 0) << "no picture was too long for the buffer";
}

// Every battery device class answer drawn at random, read through the
// whole call: its text is the oracle's for the readings the call gathered.
void random_battery_class(random_bits &bits)
{
    g_script = scripted_platform{};
    scripted_platform &s = g_script;
    s.power_succeeds = !one_in(bits, 10);
    s.power_writes = true;
    s.ac_line_status = static_cast<std::uint8_t>(between(bits, 0, 255));
    s.battery_flag = static_cast<std::uint8_t>(one_in(bits, 20) ? 128 : between(bits, 0, 15));
    s.battery_life_percent = static_cast<std::uint8_t>(between(bits, 0, 255));
    s.battery_life_time = one_in(bits, 2) ? 0xFFFFFFFFu : static_cast<std::uint32_t>(between(bits, 0, 100000));
    s.message = "Access is denied.\r\n";
    s.battery_count = static_cast<int>(between(bits, 0, 3));
    for (int i = 0; i < s.battery_count; ++i) {
        scripted_battery &b = s.batteries[i];
        const char16_t path[] = u"\\\\?\\acpi#pnp0c0a#";
        std::memcpy(b.path, path, sizeof path);
        b.path[17] = static_cast<char16_t>(u'1' + i);
        b.open_error = one_in(bits, 10) ? 5 : 0;
        b.tag_succeeds = !one_in(bits, 20);
        b.tag = static_cast<std::uint32_t>(between(bits, 1, 100));
        b.information_succeeds = !one_in(bits, 10);
        b.information_bytes = sizeof b.information;
        b.information.capabilities = one_in(bits, 10) ? battery_capacity_relative : 0;
        std::memcpy(b.information.chemistry, one_in(bits, 2) ? "LION" : "LiP ", 4);
        b.information.designed_capacity = static_cast<std::uint32_t>(between(bits, 0, 120000000));
        b.information.full_charged_capacity = static_cast<std::uint32_t>(between(bits, 0, 120000000));
        b.information.cycle_count = static_cast<std::uint32_t>(between(bits, 0, 0xFFFFFFFF));
        b.status_succeeds = !one_in(bits, 10);
        b.status_bytes = sizeof b.status;
        b.status.power_state = static_cast<std::uint32_t>(between(bits, 0, 7));
        b.status.capacity = static_cast<std::uint32_t>(between(bits, 0, 120000000));
        b.status.voltage = static_cast<std::uint32_t>(between(bits, 0, 0xFFFFFFFF));
        b.status.rate = static_cast<std::int32_t>(between(bits, INT32_MIN, INT32_MAX));
        script_level_word(b, battery_temperature_level, static_cast<std::uint32_t>(between(bits, 0, 5000)));
        script_level_word(b, battery_estimated_time_level, static_cast<std::uint32_t>(between(bits, 0, 0xFFFFFFFF)));
        for (std::uint32_t level : {battery_device_name_level, battery_manufacture_name_level, battery_serial_number_level}) {
            char16_t text[100];
            std::size_t units = static_cast<std::size_t>(between(bits, 0, 99));
            for (std::size_t u = 0; u < units; ++u) {
                static const char16_t alphabet[] = u"aZ9 \"\\/\x01\x1f\x7f\u00e9\u20ac\xd83d\xdd0b";
                text[u] = alphabet[between(bits, 0, sizeof alphabet / sizeof alphabet[0] - 2)];
            }
            text[units] = 0;
            script_level_text(b, level, text);
        }
    }
}

machine_record g_machine;

TEST(power_writer, writes_random_platforms_read_through_the_call_as_yyjson_did)
{
    random_bits bits(42);
    for (int i = 0; i < 5000; ++i) {
        random_battery_class(bits);
        gather_machine(&g_machine);
        read_machine(g_machine, &g_picture);
        std::string expected = yyjson_power_text(g_picture);
        ASSERT_EQ(std::string(ambrel_power()), expected) << "platform " << i;
    }
}

// The status call over the same random platforms, its one battery the
// first of each: the answer is the oracle's for the readings it gathered.
TEST(status_writer, writes_random_platforms_read_through_the_call_as_yyjson_did)
{
    random_bits bits(43);
    for (int i = 0; i < 5000; ++i) {
        random_battery_class(bits);
        scripted_platform &s = g_script;
        const scripted_battery &first = s.batteries[0];
        s.open_handle = s.battery_count > 0 && first.open_error == 0 ? 0x1234 : platform_invalid_handle;
        s.open_error = s.battery_count > 0 ? first.open_error : 2;
        s.tag_succeeds = first.tag_succeeds;
        s.tag = first.tag;
        s.information_succeeds = first.information_succeeds;
        s.information_bytes = first.information_bytes;
        s.information = first.information;
        s.status_succeeds = first.status_succeeds;
        s.status_bytes = first.status_bytes;
        s.status = first.status;
        g_result_buf[0] = '\0';
        battery_readings r;
        std::string expected = gather_battery_readings(&r) ? yyjson_status_text(r) : std::string(g_result_buf);
        ASSERT_EQ(std::string(ambrel_status()), expected) << "platform " << i;
    }
}

// Integers of every length, each side of every power of ten, and of random
// lengths: a battery's rate (any sign) and the picture's energy.
TEST(power_writer, writes_integers_of_every_length_as_yyjson_did)
{
    std::vector<std::int64_t> values = {0, INT64_MIN, INT64_MAX, INT64_MIN + 1};
    for (std::int64_t power = 1; power <= INT64_MAX / 10; power *= 10) {
        for (std::int64_t value : {power - 1, power, power + 1, 10 * power - 1}) {
            values.push_back(value);
            values.push_back(-value);
        }
    }
    random_bits bits(1);
    for (int i = 0; i < 20000; ++i) {
        std::int64_t high = 1;
        for (std::int64_t digits = between(bits, 1, 18); digits > 0; --digits) high *= 10;
        values.push_back(between(bits, -high, high));
    }
    for (std::int64_t value : values) {
        g_picture = power_readings{};
        g_picture.battery_count = 1;
        battery_entry &b = g_picture.batteries[0];
        clear_entry(&b, &g_given[0]);
        std::strcpy(g_given[0].id, "BAT0");
        b.rate_mw = known_reading(value);
        g_picture.energy_mwh = known_reading(value);
        ASSERT_EQ(written(g_picture), yyjson_power_text(g_picture)) << value;
    }
}

// One battery whose health and temperature are given, every other member
// not known: the text of those two members, from the library and the oracle.
void expect_reals_as_yyjson(reading full, reading design, reading temperature_dc)
{
    g_picture = power_readings{};
    g_picture.battery_count = 1;
    battery_entry &b = g_picture.batteries[0];
    clear_entry(&b, &g_given[0]);
    std::strcpy(g_given[0].id, "BAT0");
    b.full_mwh = full;
    b.design_mwh = design;
    b.temperature_dc = temperature_dc;
    ASSERT_EQ(written(g_picture), yyjson_power_text(g_picture))
        << full.value << " of " << design.value << " mWh, " << temperature_dc.value << " dC";
}

TEST(power_writer, writes_every_real_as_yyjson_did)
{
    for (std::int64_t tenths = -500; tenths <= 1500; ++tenths) {
        expect_reals_as_yyjson(reading{}, reading{}, known_reading(tenths));
    }
    const std::int64_t edges[] = {0, 1, 2, 3, 7, 10, 99, 100, 1000, 33333, 50000, 99999998, 99999999};
    for (std::int64_t full : edges) {
        for (std::int64_t design : edges) {
            expect_reals_as_yyjson(known_reading(full), known_reading(design), reading{});
        }
    }
    // Every ratio up to tenfold of small and power-of-two designs: the whole
    // numbers, the short decimals and the powers of two among them.
    for (std::int64_t design : {1, 2, 8, 200, 1000, 1024, 24000}) {
        for (std::int64_t full = 0; full <= 10 * design + 10; full += design / 1000 + 1) {
            expect_reals_as_yyjson(known_reading(full), known_reading(design), reading{});
        }
    }
    random_bits bits(7);
    for (int i = 0; i < 200000; ++i) {
        std::int64_t high = one_in(bits, 2) ? 99999999 : 100000;
        expect_reals_as_yyjson(known_reading(between(bits, 0, high)), known_reading(between(bits, 1, high)), reading{});
    }
}

// Reals of every size and sign, as yyjson writes them alone: the plain
// decimals an answer holds and the exponent form beyond them.
TEST(json_writer, writes_any_real_as_yyjson_does)
{
    random_bits bits(3);
    std::vector<double> values = {0.0, -0.0, 1e-6, 9.99999e-7, 1e21, 9.99999999e20, 1e22, 5e-324, 1.7976931348623157e308,
                                  0.1, 100.0, 123456789012345680000.0};
    for (int i = 0; i < 100000; ++i) {
        double value;
        std::uint64_t word = bits();
        std::memcpy(&value, &word, sizeof value);
        if (std::isfinite(value)) values.push_back(value);
        values.push_back(static_cast<double>(between(bits, -100000000, 100000000)) / static_cast<double>(between(bits, 1, 100000)));
    }
    for (double value : values) {
        char text[64];
        json_writer w = json_start(text, sizeof text);
        json_real(w, value);
        ASSERT_TRUE(json_finish(w));
        yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
        yyjson_mut_doc_set_root(doc, yyjson_mut_real(doc, value));
        char *expected = yyjson_mut_write(doc, 0, nullptr);
        ASSERT_STREQ(text, expected) << value;
        std::free(expected);
        yyjson_mut_doc_free(doc);
    }
}

}  // namespace
