// Shared helpers of the core's tests: a temporary program folder and
// simulated cards.
#ifndef STATION_TEST_FIXTURE_H
#define STATION_TEST_FIXTURE_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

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

// Another process (a child of this one) that opens a card through the card
// library, as the simulator this process loaded has it, and holds it until
// the holder ends.
class CardHolder {
public:
    explicit CardHolder(uint32_t index)
    {
        if (::pipe(m_held) != 0 || ::pipe(m_done) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            char c = QDX5120_OpenDevice(index) != nullptr ? 'y' : 'n';
            (void)!::write(m_held[1], &c, 1);
            (void)!::read(m_done[0], &c, 1);
            ::_exit(0);
        }
        char answer = 0;
        m_holds = m_pid > 0 && ::read(m_held[0], &answer, 1) == 1 && answer == 'y';
    }
    ~CardHolder()
    {
        if (m_pid > 0) {
            (void)!::write(m_done[1], "x", 1);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        for (int fd : {m_held[0], m_held[1], m_done[0], m_done[1]})
            if (fd >= 0)
                ::close(fd);
    }
    CardHolder(const CardHolder &) = delete;
    CardHolder &operator=(const CardHolder &) = delete;

    // Whether the child opened the card and holds it now.
    bool holds() const { return m_holds; }
    pid_t pid() const { return m_pid; }

private:
    int m_held[2] = {-1, -1};
    int m_done[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_holds = false;
};

} // namespace stationtest

#endif
