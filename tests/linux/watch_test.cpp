// The real library's watch hearing the kernel's device events: run in a
// network namespace of its own (unshare -n), where this test, as root, may
// send on the kernel's uevent group and nothing else is heard. Listening
// refused by a sandbox (a seccomp filter, as systemd's
// RestrictAddressFamilies makes one) gives NULL, and opening and closing
// leaks nothing (ctest runs it without the C library's per-thread cache, so
// that a block left allocated shows in mallinfo2).
#include <dirent.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <poll.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "ambrel.h"
#include "kernel_event.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

class kernel_events : public ::testing::Test {
protected:
    void SetUp() override
    {
        sender_ = open_kernel_event_socket();
        if (sender_ < 0) GTEST_SKIP() << "cannot send on the kernel's uevent group: run as root under unshare -n";
        watch_ = ambrel_watch_open();
        ASSERT_NE(watch_, nullptr);
    }
    void TearDown() override
    {
        ambrel_watch_close(watch_);
        if (sender_ >= 0) close(sender_);
    }
    void send(const char *subsystem, int count)
    {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(send_kernel_event(sender_, subsystem, "BAT0", static_cast<unsigned>(sequence_++)), 0);
        }
    }
    int sender_ = -1;
    unsigned sequence_ = 0;
    ambrel_watch *watch_ = nullptr;
};

TEST_F(kernel_events, a_power_supply_event_is_told_within_a_second)
{
    clock_type::time_point start = clock_type::now();
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send("power_supply", 1);
    });
    int told = ambrel_watch_wait(watch_, 5000);
    later.join();
    EXPECT_EQ(told, 1);
    double elapsed = ms_since(start);
    EXPECT_GE(elapsed, 50 + 25) << "told only once the burst has been quiet";
    EXPECT_LT(elapsed, 1000);
}

TEST_F(kernel_events, other_classes_are_taken_in_and_ignored)
{
    send("usb", 5);
    send("net", 5);
    clock_type::time_point start = clock_type::now();
    EXPECT_EQ(ambrel_watch_wait(watch_, 300), 0);
    EXPECT_GE(ms_since(start), 290);
}

TEST_F(kernel_events, a_burst_of_ten_is_one_change)
{
    send("power_supply", 10);
    EXPECT_EQ(ambrel_watch_wait(watch_, 1000), 1);
    EXPECT_EQ(ambrel_watch_wait(watch_, 300), 0);
}

TEST_F(kernel_events, the_handle_polls_readable_while_an_event_is_pending)
{
    pollfd handle{static_cast<int>(ambrel_watch_handle(watch_)), POLLIN, 0};
    EXPECT_EQ(poll(&handle, 1, 0), 0) << "nothing pending yet";
    send("power_supply", 1);
    EXPECT_EQ(poll(&handle, 1, 1000), 1);
    EXPECT_EQ(ambrel_watch_wait(watch_, 0), 0) << "taken in, the burst still settling";
    // The handle is ready again when the burst has settled.
    clock_type::time_point start = clock_type::now();
    handle.revents = 0;
    EXPECT_EQ(poll(&handle, 1, 1000), 1);
    EXPECT_GE(ms_since(start), 20);
    EXPECT_EQ(ambrel_watch_wait(watch_, 0), 1);
    EXPECT_EQ(poll(&handle, 1, 100), 0) << "nothing left pending";
}

TEST_F(kernel_events, a_flood_that_overruns_the_socket_is_survived)
{
    send("power_supply", 20000);   // more than the socket's buffer holds: some are lost
    EXPECT_EQ(ambrel_watch_wait(watch_, 1000), 1);
    EXPECT_EQ(ambrel_watch_wait(watch_, 300), 0);
    send("power_supply", 1);
    EXPECT_EQ(ambrel_watch_wait(watch_, 1000), 1);
}

// --- Listening refused, and nothing leaked -------------------------------------------

int open_descriptors()
{
    int count = 0;
    DIR *folder = opendir("/proc/self/fd");
    while (readdir(folder) != nullptr) ++count;
    closedir(folder);
    return count;
}

// In a child: the system call refused with EACCES, as a sandbox does; then
// the watch must not open, and must leave no descriptor and no memory.
// Exits 0 when all holds.
[[noreturn]] void refuse_and_open(long refused)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(refused), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    ambrel_watch_close(ambrel_watch_open());   // the C library's first-use memory aside
    open_descriptors();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        _exit(3);
    }
    int descriptors = open_descriptors();
    std::size_t held = mallinfo2().uordblks;
    ambrel_watch *watch = ambrel_watch_open();
    if (watch != nullptr) _exit(1);
    if (open_descriptors() != descriptors) _exit(2);
    _exit(mallinfo2().uordblks == held ? 0 : 4);
}

TEST(watch_refused, opening_gives_null_and_leaks_nothing_whichever_call_is_refused)
{
    for (long refused : {long{SYS_socket}, long{SYS_bind}, long{SYS_timerfd_create}, long{SYS_epoll_create1},
                         long{SYS_epoll_ctl}}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) refuse_and_open(refused);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "system call " << refused << " refused (1: opened, 2: a descriptor left, 4: memory left, 3: no filter)";
    }
}

TEST(watch_opened, ten_thousand_times_leaves_no_descriptor_and_no_memory)
{
    ambrel_watch_close(ambrel_watch_open());   // the C library's first-use memory aside
    int descriptors = open_descriptors();
    std::size_t held = mallinfo2().uordblks;
    for (int i = 0; i < 10000; ++i) {
        ambrel_watch *watch = ambrel_watch_open();
        ASSERT_NE(watch, nullptr);
        ambrel_watch_close(watch);
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(mallinfo2().uordblks, held);
}

}  // namespace
