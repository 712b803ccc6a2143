// The GBK boundary of the core.
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gbk_texts.h"
#include "station/gbk.h"

namespace {

using station::FromGbk;
using station::ToGbk;

using gbktexts::TextCase;

// Bytes the core meets beside the program's texts.
const TextCase kToGbk[] = {
    {std::string("a\0b", 3), std::string("a\0b", 3)},
    // Damaged UTF-8: one '?' per damaged sequence, the rest goes on.
    {"x\xFFy", "x?y"},
    {"x\xE4\xB8z", "x?z"}, // a three-byte sequence cut short
    {"x\x80y", "x?y"},
    {"end\xE4", "end?"},
};

TEST(Gbk, ConvertsTextsBothWays)
{
    std::vector<TextCase> cases(std::begin(gbktexts::kProgramTexts), std::end(gbktexts::kProgramTexts));
    cases.insert(cases.end(), std::begin(kToGbk), std::end(kToGbk));
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(ToGbk(c.utf8), c.gbk);
        if (c.gbk.find('?') == std::string::npos) {
            EXPECT_EQ(FromGbk(c.gbk), c.utf8);
        }
    }
}

// Every two-byte GBK code that decodes to one character encodes back to the
// same two bytes: the EEPROM text read and written back stays the same.
TEST(Gbk, EveryDoubleByteCodeRoundTrips)
{
    int decoded = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
            ASSERT_EQ(station::GbkCharLength(bytes, 0), 2u);
            const std::string text = FromGbk(bytes);
            if (text.find("\xEF\xBF\xBD") != std::string::npos)
                continue;
            ++decoded;
            ASSERT_EQ(ToGbk(text), bytes) << std::hex << lead << ' ' << trail;
        }
    }
    EXPECT_GT(decoded, 21000); // GBK holds 21886 characters
}

TEST(Gbk, DamagedBytesDecodeToReplacementAndDecodingGoesOn)
{
    const std::string bad = "\xEF\xBF\xBD";
    const struct {
        std::string gbk;
        std::string text;
    } cases[] = {
        {"\xFF", bad},
        {"A\x81", "A" + bad}, // lead byte cut off
        {"\x81\x30"
         "B",
         bad + "0B"}, // trail byte out of range
        {"x\xFF\xD7\xD4y", "x" + bad + "自y"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gbk);
        EXPECT_EQ(FromGbk(c.gbk), c.text);
    }
}

// How bytes split into characters: a lead byte takes the next byte only when
// that is a trail byte.
TEST(Gbk, CharacterLength)
{
    const struct {
        std::string gbk;
        std::size_t at;
        std::size_t length;
    } cases[] = {
        {"A", 0, 1},
        {"\xD7\xD4", 0, 2},
        {"\xD7\xD4", 1, 1},
        {"\x81\x40", 0, 2},
        {"\xFE\xFE", 0, 2},
        {"\x81\x5C", 0, 2},
        {"\x81\x7F", 0, 1},
        {"\x81\x3F", 0, 1},
        {"\x81\xFF", 0, 1},
        {"\x80\x40", 0, 1},
        {"\xFF\x40", 0, 1},
        {"\x81", 0, 1},
        {std::string("\x81\0", 2), 0, 1},
        {"\x81/", 0, 1},
        {"ab", 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gbk);
        EXPECT_EQ(station::GbkCharLength(c.gbk, c.at), c.length);
    }
}

} // namespace
