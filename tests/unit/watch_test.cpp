// A watch over the scripted platform's announcements, on its clock: a burst
// is told once, when it has settled; a flood at most ten times a second;
// what is pending is taken in without blocking; failures are told.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "ambrel.h"
#include "scripted_platform.h"

namespace {

void script_announcements(std::initializer_list<std::int64_t> times)
{
    g_script = scripted_platform{};
    for (std::int64_t t : times) g_script.announcements_ms[g_script.announcement_count++] = t;
}

class watch : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(g_script.watches_open, 0) << "a watch was left open"; }
};

TEST_F(watch, a_burst_is_one_change_told_when_it_has_been_quiet_for_30_ms)
{
    script_announcements({100, 102, 104, 106, 108, 110, 112, 114, 116, 118});
    ambrel_watch *w = ambrel_watch_open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ambrel_watch_wait(w, -1), 1);
    EXPECT_EQ(g_script.clock_ms, 148);
    EXPECT_EQ(g_script.announcements_taken, 10);
    EXPECT_EQ(ambrel_watch_wait(w, 200), 0) << "the burst was told once";
    EXPECT_EQ(g_script.clock_ms, 348);
    ambrel_watch_close(w);
}

TEST_F(watch, a_flood_is_told_at_most_ten_times_a_second)
{
    g_script = scripted_platform{};
    for (int t = 0; t < 2000; ++t) g_script.announcements_ms[g_script.announcement_count++] = t;
    ambrel_watch *w = ambrel_watch_open();
    std::vector<std::int64_t> told;
    while (g_script.clock_ms < 1999) {
        ASSERT_EQ(ambrel_watch_wait(w, -1), 1);
        told.push_back(g_script.clock_ms);
    }
    EXPECT_EQ(told.front(), 100) << "a burst that never quiets is told 100 ms after it began";
    for (std::size_t i = 1; i < told.size(); ++i) EXPECT_GE(told[i] - told[i - 1], 100);
    EXPECT_GE(told.size(), 19u);
    ambrel_watch_close(w);
}

TEST_F(watch, a_timeout_passes_with_nothing_announced)
{
    script_announcements({5000});
    ambrel_watch *w = ambrel_watch_open();
    EXPECT_EQ(ambrel_watch_wait(w, 1000), 0);
    EXPECT_EQ(g_script.clock_ms, 1000);
    EXPECT_EQ(ambrel_watch_wait(w, 0), 0);
    EXPECT_EQ(g_script.clock_ms, 1000) << "0 does not block";
    EXPECT_EQ(ambrel_watch_wait(w, -7), 1) << "any negative timeout is no limit";
    EXPECT_EQ(g_script.clock_ms, 5030);
    ambrel_watch_close(w);
}

TEST_F(watch, a_timeout_within_a_burst_leaves_it_to_the_next_wait)
{
    script_announcements({10, 20});
    ambrel_watch *w = ambrel_watch_open();
    EXPECT_EQ(ambrel_watch_wait(w, 15), 0);
    EXPECT_EQ(ambrel_watch_wait(w, 1000), 1);
    EXPECT_EQ(g_script.clock_ms, 50);
    ambrel_watch_close(w);
}

// An event loop: the handle fires, the host takes in what is pending without
// blocking; the handle is then made ready for the moment the burst settles.
TEST_F(watch, an_event_loop_is_woken_when_the_burst_has_settled)
{
    script_announcements({0, 4});
    g_script.clock_ms = 10;   // both are pending when the host looks
    ambrel_watch *w = ambrel_watch_open();
    EXPECT_NE(ambrel_watch_handle(w), -1);
    EXPECT_EQ(ambrel_watch_wait(w, 0), 0);
    EXPECT_EQ(g_script.clock_ms, 10);
    EXPECT_EQ(g_script.wake_ms, 40) << "the handle is to be ready when the burst has been quiet for 30 ms";
    g_script.clock_ms = 40;   // the host's loop wakes on the handle
    EXPECT_EQ(ambrel_watch_wait(w, 0), 1);
    EXPECT_EQ(g_script.wake_ms, -1) << "nothing more to wake for";
    EXPECT_EQ(ambrel_watch_wait(w, 0), 0);
    ambrel_watch_close(w);
}

TEST_F(watch, failures_are_told)
{
    script_announcements({10});
    g_script.watch_open_fails = true;
    EXPECT_EQ(ambrel_watch_open(), nullptr);

    script_announcements({10});
    g_script.watch_fails_at_take = 1;
    ambrel_watch *w = ambrel_watch_open();
    EXPECT_EQ(ambrel_watch_wait(w, 1000), -1);
    ambrel_watch_close(w);

    EXPECT_EQ(ambrel_watch_wait(nullptr, 0), -1);
    EXPECT_EQ(ambrel_watch_handle(nullptr), -1);
    ambrel_watch_close(nullptr);
}

TEST_F(watch, several_watches_are_each_their_own)
{
    script_announcements({10});
    ambrel_watch *first = ambrel_watch_open();
    ambrel_watch *second = ambrel_watch_open();
    ASSERT_NE(first, second);
    EXPECT_EQ(g_script.watches_open, 2);
    ambrel_watch_close(first);
    ambrel_watch_close(second);
}

}  // namespace
