/*
 * Gives each simulator test a freshly reset simulator and a temporary folder, and reaches cards
 * two ways: rd and wr go through the bridge at the card's default I/O base, while peek and eeprom
 * ask the simulator directly.
 */
#include "sim_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace simtest {

void SimTest::SetUp()
{
    ch365sim_reset();
    ch365sim_use_virtual_clock(1);
    std::string templ = (std::filesystem::temp_directory_path() / "ch365sim-test-XXXXXX").string();
    // mkdtemp replaces the X's in templ itself, so dir_ can only be taken afterwards.
    ASSERT_NE(nullptr, ::mkdtemp(templ.data()));
    dir_ = templ;
}

void SimTest::TearDown()
{
    ch365sim_reset();
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void SimTest::load(const std::string &ini)
{
    // A fatal failure here returns from load only; the calling test runs on.
    ASSERT_EQ(0, ch365sim_load_config_string(ini.c_str(), dir_.c_str())) << ch365sim_last_error();
}

uint32_t SimTest::rd(uint32_t index, uint32_t off, uint32_t width, bool *ok)
{
    // Card 1, offset 0x30: 0xDF00 + 0x30 = 0xDF30.
    const uint32_t addr = baseOf(index) + off;
    int32_t r = 0;
    uint32_t v = 0;
    if (width == 1) {
        uint8_t b = 0;
        r = CH365mReadIoByte(index, addr, &b);
        v = b;
    } else if (width == 2) {
        uint16_t w = 0;
        r = CH365mReadIoWord(index, addr, &w);
        v = w;
    } else {
        r = CH365mReadIoDword(index, addr, &v);
    }
    // The bridge returns 0 on failure, which the value alone cannot show.
    if (ok != nullptr)
        *ok = r != 0;
    return v;
}

bool SimTest::wr(uint32_t index, uint32_t off, uint32_t width, uint32_t value)
{
    const uint32_t addr = baseOf(index) + off;
    if (width == 1)
        return CH365mWriteIoByte(index, addr, value) != 0;
    if (width == 2)
        return CH365mWriteIoWord(index, addr, value) != 0;
    return CH365mWriteIoDword(index, addr, value) != 0;
}

uint32_t SimTest::peek(uint32_t index, uint32_t off, uint32_t width)
{
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(0, ch365sim_reg_peek(index, off, width, &v));
    return v;
}

std::vector<uint8_t> SimTest::eeprom(uint32_t index, uint32_t address, size_t count)
{
    std::vector<uint8_t> bytes(count);
    EXPECT_EQ(0, ch365sim_eeprom_peek(index, address, bytes.data(), count));
    return bytes;
}

} // namespace simtest
