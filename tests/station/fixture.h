// Shared helpers of the core's tests: a temporary program folder and
// simulated cards.
#ifndef STATION_TEST_FIXTURE_H
#define STATION_TEST_FIXTURE_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "card_holder.h"
#include "ch365sim.h"
#include "qdx5120.h"
#include "station/folder.h"

namespace stationtest {

// A temporary folder that stands in for the program's folder.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qdx-station-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_program = pattern;
        station::SetProgramFolderOverride(m_program);
    }
    void TearDown() override
    {
        station::SetProgramFolderOverride(std::string());
        std::error_code ec;
        std::filesystem::remove_all(m_program, ec);
    }

    // Bytes of a file below the program folder.
    std::string contents(const std::string &relative) const
    {
        std::ifstream in(m_program + '/' + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void put(const std::string &relative, const std::string &bytes) const
    {
        std::ofstream(m_program + '/' + relative, std::ios::binary) << bytes;
    }
    // Names in a folder below the program folder ("" for the folder itself).
    std::set<std::string> entries(const std::string &relative = std::string()) const
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(m_program + '/' + relative, ec))
            names.insert(e.path().filename().string());
        return names;
    }

    std::string m_program;
};

// Simulated cards from an INI text, the EEPROM answering at once; card 0
// open in m_card.
class CardTest : public FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        ch365sim_reset();
    }
    void TearDown() override
    {
        if (m_card != nullptr)
            QDX5120_CloseDevice(m_card);
        m_card = nullptr;
        ch365sim_reset();
        FolderTest::TearDown();
    }
    void load(const std::string &extra = std::string())
    {
        const std::string ini = "[card.0]\nserial = SN0\nname = BOARD0\neeprom_read_us = 0\n"
                                "eeprom_write_us = 0\n" +
                                extra;
        ASSERT_EQ(ch365sim_load_config_string(ini.c_str(), m_program.c_str()), 0) << ch365sim_last_error();
        m_card = QDX5120_OpenDevice(0);
        ASSERT_NE(m_card, nullptr);
    }
    static uint32_t outputs()
    {
        uint32_t word = 0;
        ch365sim_reg_peek(0, QDX5120_REG_DO, 4, &word);
        return word;
    }

    CardHandle m_card = nullptr;
};

using testsupport::CardHolder;

} // namespace stationtest

#endif
