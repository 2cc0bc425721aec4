// The platform operations over the kernel's power_supply class: list the
// folder, read each supply's uevent file, and its type file where asked.
// What a text means is the logic's. Errors are errno values.
#include "platform.h"
#include "platform_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char g_root[PATH_MAX] = "/sys/class/power_supply";

// One listing of the folder under way.
struct supply_listing {
    int folder_fd;    // -1: nothing (more) to list
    int open_error;   // why the folder could not be opened, told at the first next
    ssize_t filled;
    ssize_t at;
    alignas(dirent64) char entries[8192];
};
supply_listing g_listing = {-1, 0, 0, 0, {}};

// One read of a supply's file ("uevent", "type"): sysfs and regular files
// hand over everything up to the count at once. A file that fills the buffer
// may have been cut inside its last line, which is then dropped rather than
// taken as a shorter value.
bool read_supply_file(int root_fd, const char *name, const char *file, char *bytes, std::size_t capacity,
                      std::size_t *length)
{
    // name/file, built by hand: formatting it costs more than the read.
    char path[supply_name_capacity + sizeof "/uevent"];
    std::size_t name_length = std::strlen(name);   // below supply_name_capacity (is_supply_name)
    std::size_t file_size = std::strlen(file) + 1;
    if (name_length + 1 + file_size > sizeof path) {
        return false;
    }
    std::memcpy(path, name, name_length);
    path[name_length] = '/';
    std::memcpy(path + name_length + 1, file, file_size);
    int fd = openat(root_fd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    ssize_t n = read(fd, bytes, capacity);
    close(fd);
    if (n < 0) {
        return false;
    }
    *length = static_cast<std::size_t>(n);
    if (*length == capacity) {
        const void *last_newline = memrchr(bytes, '\n', *length);
        *length = last_newline ? static_cast<std::size_t>(static_cast<const char *>(last_newline) - bytes + 1) : 0;
    }
    return true;
}

// The folder entries worth reading: not "." or "..", and a name that fits.
bool is_supply_name(const char *name)
{
    return name[0] != '.' && std::strlen(name) < supply_name_capacity;
}

}  // namespace

void linux_platform_set_root(const char *path)
{
    std::snprintf(g_root, sizeof g_root, "%s", path);
}

// --- The power_supply class ----------------------------------------------------------

bool platform_open_supply_list()
{
    platform_close_supply_list();   // a listing the caller never closed
    g_listing.folder_fd = open(g_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // No folder is no supply (a kernel without the class, a container
    // without sysfs), not an error.
    g_listing.open_error = g_listing.folder_fd < 0 && errno != ENOENT && errno != ENOTDIR ? errno : 0;
    g_listing.filled = 0;
    g_listing.at = 0;
    return true;
}

supply_answer platform_next_supply(supply_record *supply, std::uint32_t *error)
{
    if (g_listing.open_error != 0) {
        *error = static_cast<std::uint32_t>(g_listing.open_error);
        g_listing.open_error = 0;
        return supply_answer::failed;
    }
    while (g_listing.folder_fd >= 0) {
        if (g_listing.at >= g_listing.filled) {
            g_listing.filled = getdents64(g_listing.folder_fd, g_listing.entries, sizeof g_listing.entries);
            g_listing.at = 0;
            if (g_listing.filled < 0) {
                *error = static_cast<std::uint32_t>(errno);
                return supply_answer::failed;
            }
            if (g_listing.filled == 0) {
                return supply_answer::none_left;
            }
        }
        const auto *entry = reinterpret_cast<const dirent64 *>(g_listing.entries + g_listing.at);
        g_listing.at += entry->d_reclen;
        if (is_supply_name(entry->d_name) &&
            read_supply_file(g_listing.folder_fd, entry->d_name, "uevent", supply->uevent.bytes,
                             uevent_text_capacity, &supply->uevent.length)) {
            std::strcpy(supply->name, entry->d_name);
            return supply_answer::listed;
        }
    }
    return supply_answer::none_left;
}

bool platform_read_supply_type(const supply_record &supply, char *text, std::size_t capacity, std::size_t *length)
{
    return g_listing.folder_fd >= 0 && read_supply_file(g_listing.folder_fd, supply.name, "type", text, capacity, length);
}

void platform_close_supply_list()
{
    if (g_listing.folder_fd >= 0) {
        close(g_listing.folder_fd);
        g_listing.folder_fd = -1;
    }
    g_listing.open_error = 0;
}

std::uint32_t platform_format_message(std::uint32_t code, char *buffer, std::uint32_t size)
{
    if (size == 0) {
        return 0;
    }
    char scratch[256];
    const char *text = strerror_r(static_cast<int>(code), scratch, sizeof scratch);
    std::size_t length = strnlen(text, size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<std::uint32_t>(length);
}

// --- The kernel's device events ------------------------------------------------------

// The kernel announces every change of a device on its own netlink group,
// which anyone may hear: "ACTION@DEVPATH", then KEY=VALUE fields, each ended
// by a NUL. A watch listens there, with a timer beside it for the moment a
// burst settles, both behind one epoll descriptor a host can poll.
struct platform_watch {
    int events;   // NETLINK_KOBJECT_UEVENT, bound to the kernel's group
    int timer;    // timerfd on CLOCK_MONOTONIC
    int ready;    // epoll: readable while either is
};

namespace {

// Whether a device event is one of the power_supply class.
bool is_power_supply_event(const char *message, std::size_t length)
{
    static const char wanted[] = "SUBSYSTEM=power_supply";
    for (std::size_t at = 0; at < length;) {
        const char *field = message + at;
        std::size_t field_length = strnlen(field, length - at);
        if (field_length == sizeof wanted - 1 && std::memcmp(field, wanted, field_length) == 0) {
            return true;
        }
        at += field_length + 1;
    }
    return false;
}

void close_if_open(int fd)
{
    if (fd >= 0) close(fd);
}

}  // namespace

platform_watch *platform_watch_open()
{
    auto *w = static_cast<platform_watch *>(std::malloc(sizeof(platform_watch)));
    if (w == nullptr) {
        return nullptr;
    }
    w->events = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    w->timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    w->ready = epoll_create1(EPOLL_CLOEXEC);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    kernel.nl_groups = 1;   // the kernel's own group of device events
    epoll_event events_ready{}, timer_ready{};
    events_ready.events = timer_ready.events = EPOLLIN;
    bool ok = w->events >= 0 && w->timer >= 0 && w->ready >= 0 &&
              bind(w->events, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) == 0 &&
              epoll_ctl(w->ready, EPOLL_CTL_ADD, w->events, &events_ready) == 0 &&
              epoll_ctl(w->ready, EPOLL_CTL_ADD, w->timer, &timer_ready) == 0;
    if (!ok) {
        platform_watch_close(w);
        return nullptr;
    }
    return w;
}

watch_answer platform_watch_take(platform_watch *w, int timeout_ms)
{
    epoll_event ready[2];
    if (epoll_wait(w->ready, ready, 2, timeout_ms) < 0 && errno != EINTR) {
        return watch_answer::failed;
    }
    std::uint64_t expirations;
    if (read(w->timer, &expirations, sizeof expirations) < 0 && errno != EAGAIN) {
        return watch_answer::failed;
    }
    // Every event pending is taken in, so that a burst is heard as one.
    bool power = false;
    char message[8192];   // the kernel's events are at most 2048 bytes
    for (;;) {
        ssize_t n = recv(w->events, message, sizeof message, MSG_DONTWAIT);
        if (n >= 0) {
            power = power || is_power_supply_event(message, static_cast<std::size_t>(n));
        } else if (errno == ENOBUFS) {
            power = true;   // events were lost, a power_supply one perhaps
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno != EINTR) {
            return watch_answer::failed;
        }
    }
    return power ? watch_answer::announced : watch_answer::quiet;
}

void platform_watch_wake_at(platform_watch *w, std::int64_t due_ms)
{
    itimerspec when{};   // all zero: disarmed
    if (due_ms >= 0) {
        when.it_value.tv_sec = static_cast<time_t>(due_ms / 1000);
        when.it_value.tv_nsec = static_cast<long>(due_ms % 1000) * 1000000;
        if (due_ms == 0) when.it_value.tv_nsec = 1;   // zero would disarm it
    }
    timerfd_settime(w->timer, TFD_TIMER_ABSTIME, &when, nullptr);
}

std::intptr_t platform_watch_handle(const platform_watch *w)
{
    return w->ready;
}

void platform_watch_close(platform_watch *w)
{
    if (w != nullptr) {
        close_if_open(w->ready);
        close_if_open(w->timer);
        close_if_open(w->events);
        std::free(w);
    }
}

std::int64_t platform_clock_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// --- The battery device class: not on Linux ------------------------------------------

bool platform_get_power_status(power_status_record *)
{
    return false;
}

platform_handle platform_open_device(const char16_t *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)
{
    return platform_invalid_handle;
}

std::uint32_t platform_last_error()
{
    return ENODEV;
}

bool platform_device_io_control(platform_handle, std::uint32_t, const void *, std::uint32_t, void *, std::uint32_t,
                                std::uint32_t *returned)
{
    *returned = 0;
    return false;
}

void platform_close_device(platform_handle) {}

platform_device_list platform_open_battery_list()
{
    return platform_invalid_device_list;
}

interface_answer platform_battery_interface(platform_device_list, std::uint32_t, char16_t *, std::uint32_t,
                                            std::uint32_t *)
{
    return interface_none_left;
}

void platform_close_battery_list(platform_device_list) {}

platform_handle platform_open_interface(const char16_t *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)
{
    return platform_invalid_handle;
}
