/*
 * Lists a supply folder and reads each entry's uevent once, and its type file when the uevent has
 * no type line, summing the bytes read and parsing nothing, as the least cost any reader must pay.
 */
#define _GNU_SOURCE
#include "floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

long read_every_supply(const char *root)
{
    DIR *folder = opendir(root);
    if (folder == NULL) return -1;
    long total = 0;
    char text[4096];
    struct dirent *entry;
    while ((entry = readdir(folder)) != NULL) {
        /* Skips "." and ".." along with any hidden entry. */
        if (entry->d_name[0] == '.') continue;
        char path[512];
        snprintf(path, sizeof path, "%s/uevent", entry->d_name);
        int fd = openat(dirfd(folder), path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        /* A single read of at most 4096 bytes; a longer uevent is counted only up to that. */
        ssize_t n = read(fd, text, sizeof text);
        close(fd);
        if (n <= 0) continue;
        total += n;
        /* Before Linux 5.8 the type is not in the uevent: its file must be read too. */
        if (memmem(text, (size_t)n, "POWER_SUPPLY_TYPE=", 18) == NULL) {
            snprintf(path, sizeof path, "%s/type", entry->d_name);
            fd = openat(dirfd(folder), path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            n = read(fd, text, sizeof text);
            if (n > 0) total += n;
            close(fd);
        }
    }
    closedir(folder);
    return total;
}
