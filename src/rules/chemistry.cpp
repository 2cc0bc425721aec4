// Which chemistry a battery has, from the words it says it in.
#include <cstring>

#include "rules.h"

namespace {

struct chemistry_word {
    const char *said;
    int name;   // in ambrel_technology_names
};

// The codes Windows documents, and those real batteries answer beside them
// (LiP, LIP, LIon). Technology only tells rechargeable from not.
constexpr chemistry_word windows_codes[] = {
    {"PBAC", 0}, {"LION", 3}, {"LI-I", 3}, {"LIP", 2}, {"LIPO", 2},
    {"NICD", 4}, {"NIMH", 1}, {"NIZN", 5}, {"RAM", 8},
};

// What the kernel's power_supply class writes (POWER_SUPPLY_TECHNOLOGY_*).
constexpr chemistry_word kernel_technologies[] = {
    {"NiMH", 1}, {"Li-poly", 2}, {"Li-ion", 3}, {"LiFe", 3}, {"LiMn", 3}, {"NiCd", 4},
};

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

const char *chemistry_name(const char *said, std::size_t length, chemistry_words words)
{
    if (words == chemistry_words::kernel_technology) {
        for (const chemistry_word &w : kernel_technologies) {
            if (std::strlen(w.said) == length && std::memcmp(w.said, said, length) == 0) {
                return ambrel_technology_names[w.name];
            }
        }
        return nullptr;
    }
    // A four-byte code: up to its first NUL, trailing blanks dropped, in
    // ASCII upper case.
    char code[5] = {};
    std::size_t n = 0;
    while (n < length && n < 4 && said[n] != '\0') {
        code[n] = upper(said[n]);
        ++n;
    }
    while (n > 0 && code[n - 1] == ' ') code[--n] = '\0';
    for (const chemistry_word &w : windows_codes) {
        if (std::strcmp(w.said, code) == 0) {
            return ambrel_technology_names[w.name];
        }
    }
    return nullptr;
}
