// Power_supply trees written into a temporary folder, which the Linux
// platform reads instead of /sys/class/power_supply for the test's length.
// Each supply is laid out as the kernel lays it out: its uevent, an attribute
// file per property beside it, and its type file.
#ifndef AMBREL_TESTS_SUPPLY_TREE_H
#define AMBREL_TESTS_SUPPLY_TREE_H

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform_linux.h"

// Writes a supply's attribute files from its uevent text: one per
// POWER_SUPPLY_KEY=value line, named key in lower case and holding the value
// and a line break, as sysfs shows them; NAME has none. Lines that are no
// property (garbage a test feeds on purpose) get no file.
inline void write_attribute_files(const std::string &folder, const std::string &uevent)
{
    static const std::string prefix = "POWER_SUPPLY_";
    std::size_t at = 0;
    while (at < uevent.size()) {
        std::size_t end = uevent.find('\n', at);
        if (end == std::string::npos) end = uevent.size();
        std::string line = uevent.substr(at, end - at);
        at = end + 1;
        std::size_t equal = line.find('=');
        if (line.compare(0, prefix.size(), prefix) != 0 || equal == std::string::npos) continue;
        std::string key = line.substr(prefix.size(), equal - prefix.size());
        if (key.empty() || key == "NAME" || key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos) {
            continue;
        }
        for (char &c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        struct stat existing;
        if (stat((folder + "/" + key).c_str(), &existing) == 0) continue;   // the first of a repeated key
        std::ofstream(folder + "/" + key, std::ios::binary) << line.substr(equal + 1) << "\n";
    }
}

class power_supply_tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ambrel-supplies-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        linux_platform_set_root(root_.c_str());
    }
    void TearDown() override
    {
        linux_platform_set_root("/sys/class/power_supply");
        std::string command = "rm -rf '" + root_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // A supply as Linux 5.8 and later write it: the type in the uevent's
    // TYPE line and in the type file (none when the uevent has no TYPE line).
    void supply(const std::string &name, const std::string &uevent)
    {
        std::string folder = root_ + "/" + name;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::ofstream(folder + "/uevent", std::ios::binary) << uevent;
        write_attribute_files(folder, uevent);
    }
    // A supply as kernels before 5.8 write it: the uevent has no TYPE line,
    // and the type is only in the type file.
    void old_kernel_supply(const std::string &name, const std::string &type, const std::string &uevent)
    {
        supply(name, uevent);
        std::ofstream(root_ + "/" + name + "/type", std::ios::binary) << type << "\n";
    }
    std::string root_;
};

// text with its first occurrence of from replaced by to.
inline std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

#endif
