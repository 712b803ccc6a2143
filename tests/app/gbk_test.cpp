// The program's GBK boundary: UTF-8 text on the core's converters.
#include <string>

#include <gtest/gtest.h>

#include "gbk.h"
#include "gbk_texts.h"
#include "qstring_print.h"

namespace {

TEST(Gbk, ConvertsTextsBothWays)
{
    for (const gbktexts::TextCase &c : gbktexts::kProgramTexts) {
        SCOPED_TRACE(c.utf8);
        const QString text = QString::fromStdString(c.utf8);
        EXPECT_EQ(qdx::toGbk(text.toStdString()), c.gbk);
        if (c.gbk.find('?') == std::string::npos) {
            EXPECT_EQ(qdx::fromGbk(c.gbk), text);
        }
    }
}

TEST(Gbk, UnpairedSurrogateAndNulConvert)
{
    EXPECT_EQ(qdx::toGbk((QString(QChar(0xD800)) + QLatin1Char('x')).toStdString()), "?x");
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    EXPECT_EQ(qdx::toGbk(withNul.toStdString()), std::string("a\0b", 3));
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
            const QString text = QString::fromStdString(qdx::fromGbk(bytes));
            if (text.contains(QChar(0xFFFD)))
                continue;
            ++decoded;
            ASSERT_EQ(qdx::toGbk(text.toStdString()), bytes) << std::hex << lead << ' ' << trail;
        }
    }
    EXPECT_GT(decoded, 21000); // GBK holds 21886 characters
}

TEST(Gbk, DamagedBytesDecodeToReplacementAndDecodingGoesOn)
{
    const QChar bad(0xFFFD);
    const struct {
        std::string gbk;
        QString text;
    } cases[] = {
        {"\xFF", QString(bad)},
        {"A\x81", QStringLiteral("A") + bad}, // lead byte cut off
        {"\x81\x30"
         "B",
         QString(bad) + QStringLiteral("0B")}, // trail byte out of range
        {"x\xFF\xD7\xD4y", QStringLiteral("x") + bad + QString::fromUtf8("自y")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gbk);
        EXPECT_EQ(qdx::fromGbk(c.gbk), c.text);
    }
}

TEST(Gbk, ZeroTerminatedBufferStopsAtFirstZero)
{
    char buffer[20] = "\xB0\xE5\xBF\xA8"
                      "01"; // "板卡01"
    EXPECT_EQ(qdx::fromGbk(buffer), QString::fromUtf8("板卡01"));
    EXPECT_EQ(qdx::fromGbk(static_cast<const char *>(nullptr)), QString());
}

} // namespace
