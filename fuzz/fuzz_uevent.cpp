// Arbitrary uevent texts: parsed directly (so that any read past the text and
// the room after it is caught), and as a battery's uevent file (beside a type
// file) read through the whole status call and the whole power picture.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ambrel.h"
#include "answer_check.h"
#include "platform_linux.h"

namespace {

std::string make_tree()
{
    char pattern[] = "/tmp/ambrel-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    std::string root = pattern;
    mkdir((root + "/BAT0").c_str(), 0755);
    // Read where a uevent lacks its TYPE line, as from a kernel before 5.8.
    int fd = open((root + "/BAT0/type").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "Battery\n", 8) != 8) std::abort();
    close(fd);
    linux_platform_set_root(root.c_str());
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string root = make_tree();

    // The text in a buffer of its own with the room the parse writes in
    // after it, and none more: an overread past that room is caught.
    std::size_t read = std::min(size, supply_text_capacity);
    std::vector<char> uevent(read + supply_text_padding);
    std::copy(data, data + read, uevent.begin());
    uevent_fields fields;
    parse_uevent(uevent.data(), size, &fields);
    power_status_record power;
    battery_information_record info;
    battery_status_record status;
    is_system_battery(fields);
    for (int k = 0; k < uevent_key_count; ++k) {
        std::int64_t number;
        integer_field(fields, static_cast<uevent_key>(k), &number);   // every value, read as asked
    }
    power_status_from_uevent(fields, &power);
    information_from_uevent(fields, &info);
    status_from_uevent(fields, &status);
    if (power.battery_life_percent > 100 && power.battery_life_percent != 255) std::abort();

    std::string path = root + "/BAT0/uevent";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);
    const char *text = ambrel_status();
    check_answer(text, ambrel_last_error(), false);
    check_power_answer(ambrel_power());
    return 0;
}
