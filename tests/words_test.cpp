// The sixteen-byte forms of words.h against the eight-byte forms that
// machines without SSE2 run: the same answers, and the same bytes written,
// over random texts with the bytes each looks for at every place.
#include <cstdint>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "words.h"

namespace {

TEST(words, both_forms_agree)
{
    std::mt19937 random(3);
    static const char bytes[] = "aZ9 =\n\"\\\x01\x1f\x7f\x80\xc3\xff";
    for (int round = 0; round < 100000; ++round) {
        char text[64];   // searches end by byte 48 and may read 16 past it
        for (char &c : text) {
            c = random() % 4 == 0 ? bytes[random() % (sizeof bytes - 1)] : static_cast<char>('a' + random() % 26);
        }
        text[32 + random() % 8] = '\n';   // each search ends by byte 48
        text[40 + random() % 8] = '=';
        for (char wanted : {'\n', '='}) {
            ASSERT_EQ(find_byte(text, wanted), words_by_eight::find_byte(text, wanted));
        }
        for (char wanted : {'\n', '=', '\0', '\xff'}) {
            ASSERT_EQ(marks_of(text, wanted), words_by_eight::marks_of(text, wanted));
        }
        char pattern[16];   // the text with a few bytes changed, one bit or many
        std::memcpy(pattern, text, sizeof pattern);
        for (int changes = random() % 4; changes > 0; --changes) {
            pattern[random() % 16] ^= static_cast<char>(random() % 2 == 0 ? 1 << random() % 8 : random() % 256);
        }
        ASSERT_EQ(matches_of(text, pattern), words_by_eight::matches_of(text, pattern));
        char sixteen[16], eight[16];
        std::memset(sixteen, 0, sizeof sixteen);
        std::memset(eight, 0, sizeof eight);
        ASSERT_EQ(copy_text_run(text, sixteen), words_by_eight::copy_text_run(text, eight));
        unsigned run = copy_text_run(text, sixteen);
        ASSERT_EQ(std::memcmp(sixteen, eight, run), 0);

        char16_t units[16];
        for (char16_t &u : units) {
            u = random() % 16 == 0 ? static_cast<char16_t>(0x80 + random() % 0xFF80) : static_cast<char16_t>(random() % 0x80);
        }
        std::memset(sixteen, 'X', sizeof sixteen);
        std::memset(eight, 'X', sizeof eight);
        ASSERT_EQ(copy_ascii_units(units, sixteen), words_by_eight::copy_ascii_units(units, eight));
        ASSERT_EQ(std::memcmp(sixteen, eight, sizeof sixteen), 0);
    }
}

}  // namespace
