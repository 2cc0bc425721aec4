// The platform operations over the kernel's power_supply class: list the
// folder, read each supply's uevent file, and its type file where asked.
// What a text means is the logic's. Errors are errno values.
#include "platform.h"
#include "platform_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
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
