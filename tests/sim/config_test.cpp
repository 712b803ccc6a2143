// The INI configuration: defaults, syntax, every kind of refused entry, the
// file loader and the lazy load from CH365_SIM_CONFIG.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "sim_fixture.h"

namespace simtest {
namespace {

// These tests feed INI text to the simulator as strings, as files and through the environment,
// then check either the cards that result or the wording of the refusal. The ConfigTest cases run
// in the test process, where each load replaces the configuration before it. The refusal cases
// share one shape: capture stderr, load, expect -1, end the capture, then search the text. The
// ConfigEnvTest cases cannot share that process, because the variable counts only at the first use
// of the library. They run their statements in a child process and report through its exit code
// and stderr.
class ConfigTest : public SimTest {};

TEST_F(ConfigTest, ABareSectionGetsTheDefaults)
{
    // The number in the section header is the card index, not its position in the file, so the
    // only section here creates card 3 and leaves index 0 empty.
    load("[card.3]\n");
    EXPECT_EQ(0, ch365sim_has_card(0));
    ASSERT_EQ(1, ch365sim_has_card(3));
    ASSERT_GT(CH365mOpenDevice(3, 0, 0), 0);
    uint32_t base = 0;
    CH365mGetIoBaseAddr(3, &base);
    // The default base depends on the index: 0xE000 - 3 * 0x100 = 0xDD00. Card 1 gets 0xDF00 by
    // the same rule, which later cases rely on.
    EXPECT_EQ(0xDD00u, base);
    EXPECT_EQ(0x5120E6B1u, rd(3, 0x40, 4));
    EXPECT_EQ(0x00000001u, rd(3, 0x6C, 4));
    EXPECT_EQ(0xFFFFFFFFu, rd(3, 0x00, 4)); // loopback, outputs 0
    EXPECT_EQ(2048u, ch365sim_eeprom_size(3));
    // An EEPROM that was never written reads as 0xFF in each byte.
    EXPECT_EQ(std::vector<uint8_t>(40, 0xFF), eeprom(3, 0, 40));
    ch365sim_counter_info info{};
    ASSERT_EQ(0, ch365sim_counter(3, 15, &info));
    EXPECT_EQ(0u, info.external_hz);
    EXPECT_STREQ("", ch365sim_last_error());
}

TEST_F(ConfigTest, CommentsBlankLinesCrLfAndAByteOrderMarkAreAccepted)
{
    // One text mixes the byte order mark, CR LF line ends, both comment signs, a comment behind a
    // header, spaces around a key and a list with nothing in it.
    load("\xEF\xBB\xBF; demo\r\n\r\n# another comment\r\n[card.1]   ; the second card\r\n"
         "  wiring=open  \r\nexternal_hz = 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\r\nrefuse_write =\r\n");
    ASSERT_GT(CH365mOpenDevice(1, 0, 0), 0);
    // The outputs are 0, so loopback would give 0xFFFFFFFF here. Reading 0 proves that the
    // indented wiring line was taken without its trailing blanks.
    EXPECT_EQ(0u, rd(1, 0x00, 4));
    ch365sim_counter_info info{};
    ASSERT_EQ(0, ch365sim_counter(1, 15, &info));
    // The sixteen rates go to the counters in order, so the last one belongs to counter 15.
    EXPECT_EQ(16u, info.external_hz);
    // An empty refuse_write list refuses nothing, so the write to the output register goes
    // through.
    EXPECT_TRUE(wr(1, 0x04, 4, 1));
}

TEST_F(ConfigTest, ABadEntryNamesTheLineAndLeavesNoCards)
{
    // The message holds what follows the source name, beginning with the line number. It is
    // searched for as a substring, so an entry may stop before the end of the real text.
    struct Case {
        const char *ini;
        const char *message;
    };
    const Case cases[] = {
        {"[card.0]\nwirng = open\n", ":2: unknown key \"wirng\" in [card.0]"},
        {"[card.0]\ndevice_id = 0x5120G6B1\n", ":2: bad value \"0x5120G6B1\" for device_id"},
        {"[card.0]\nstuck_low = 0x100000000\n", ":2: bad value \"0x100000000\" for stuck_low"},
        {"[card.0]\nstuck_low = -1\n", ":2: bad value \"-1\" for stuck_low"},
        {"[card.0]\n\n[card.0]\n", ":3: duplicate section [card.0] (first at line 1)"},
        {"[sim]\n[sim]\n", ":2: duplicate section [sim]"},
        {"[card.50]\n", ":1: card index 50 out of range"},
        {"[card.x]\n", ":1: bad card index in [card.x]"},
        {"[card.0]\nio_base = 0xC000\n[card.1]\nio_base = 0xC000\n",
         ":4: io_base 0xC000 of [card.1] is already used by [card.0]"},
        {"[card.1]\n[card.0]\nio_base = 0xDF00\n", ":3: io_base 0xDF00 of [card.0] is already used by [card.1]"},
        {"[card.0]\nio_base = 0xE010\n", ":2: io_base 0xE010 is not a multiple of 0x100"},
        {"[card.0]\nio_base = 0x0300\n", ":2: io_base 0x0300 is not a multiple of 0x100 in 0x1000..0xFF00"},
        {"[cards.0]\n", ":1: unknown section [cards.0]"},
        {"wiring = open\n", ":1: key \"wiring\" outside a section"},
        {"[card.0]\nwiring = looped\n", ":2: bad value \"looped\" for wiring: expected loopback or open"},
        {"[card.0]\neeprom = slow\n", ":2: bad value \"slow\" for eeprom"},
        {"[card.0]\nstuck_low = 3\nstuck_high = 2\n", ":3: stuck_low and stuck_high share input bits"},
        {"[card.0]\nserial = ABCDEFGHIJKLMNOPQRST\n", ":2: serial \"ABCDEFGHIJKLMNOPQRST\" is longer than 19 bytes"},
        {"[card.0]\nname = QDX 5120\n", ":2: name \"QDX 5120\" holds a byte other than printable ASCII"},
        {"[card.0]\nexternal_hz = 1,2,3\n", ":2: external_hz takes one rate for all counters or sixteen"},
        {"[card.0]\nexternal_hz = 10000001\n", ":2: bad value \"10000001\" for external_hz"},
        {"[card.0]\nrefuse_write = 0x04, 0x100\n", ":2: bad value \"0x100\" for refuse_write"},
        {"[card.0]\neeprom_size = 0\n", ":2: eeprom_size must be 1..65536"},
        {"[card.0]\nvanish_after = -1\n", ":2: bad value \"-1\" for vanish_after: expected a number 0..4294967295"},
        {"[card.0]\nvanish_after = 0x100000000\n", ":2: bad value \"0x100000000\" for vanish_after"},
        {"[card.0]\nwiring = open\nwiring = loopback\n", ":3: duplicate key \"wiring\" in [card.0]"},
        {"[card.0]\nloopback\n", ":2: expected \"key = value\" or \"[section]\""},
        {"[card.0\n", ":1: malformed section header"},
        {"[sim]\nstate = x\n", ":2: unknown key \"state\" in [sim]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        // No entry in the table defines card 5, so finding it gone afterwards shows that a failed
        // load drops the earlier cards instead of keeping them.
        load("[card.5]\n"); // cards from before must go as well
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, ch365sim_load_config_string(c.ini, dir().c_str()));
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string expected = std::string("<config string>") + c.message;
        // The same text must reach the caller in two ways: through ch365sim_last_error and on
        // stderr, where it carries the prefix "ch365sim: ".
        EXPECT_NE(std::string::npos, std::string(ch365sim_last_error()).find(expected)) << ch365sim_last_error();
        EXPECT_NE(std::string::npos, err.find("ch365sim: " + expected)) << err;
        // One newline means one message on one line; a refused entry must not set off further
        // reports.
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
        EXPECT_EQ(0, ch365sim_has_card(5));
        // Many entries start a valid [card.0] before the bad line. That card must not survive the
        // failure half configured.
        EXPECT_EQ(-1, CH365mOpenDevice(0, 0, 0));
    }
}

TEST_F(ConfigTest, AFileIsReadWithItsStateFolderBesideIt)
{
    // The state folder is given relative to the INI file, not to the working directory, and its
    // missing parent folders are created as well.
    const std::string path = dir() + "/cards.ini";
    writeFile(path, "[sim]\nstate_dir = st/deeper\n[card.0]\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, ch365sim_load_config_file(path.c_str())) << ch365sim_last_error();
    testing::internal::GetCapturedStderr();
    const uint8_t b = 1;
    // After one byte is poked, the image of card 0 must exist under the nested folder.
    ASSERT_EQ(0, ch365sim_eeprom_poke(0, 0, &b, 1));
    EXPECT_TRUE(std::filesystem::exists(dir() + "/st/deeper/card0.eeprom"));

    // The blank inside "A B" makes the name invalid. For a file, the message starts with its path
    // where a string load shows "<config string>".
    writeFile(path, "[card.0]\nname = A B\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ch365sim_load_config_file(path.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(path + ":2: name \"A B\"")) << err;
}

TEST_F(ConfigTest, AnUnreadableFileOrStateFolderIsRefused)
{
    const std::string missing = dir() + "/none.ini";
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ch365sim_load_config_file(missing.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(missing + ": cannot read: No such file or directory")) << err;

    // A regular file takes the place of the state folder. For a string load, the second argument
    // is the folder that a relative state_dir starts from.
    writeFile(dir() + "/plain", "x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ch365sim_load_config_string("[sim]\nstate_dir = plain\n[card.0]\n", dir().c_str()));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(":2: state_dir " + dir() + "/plain: exists and is not a folder")) << err;
    EXPECT_EQ(0, ch365sim_has_card(0));
}

TEST_F(ConfigTest, AFolderInPlaceOfTheFileIsRefusedWithAMessage)
{
    // On Linux a folder can be opened for reading and only the read itself fails, so the loader
    // has to report read errors too and not take the folder for an empty file.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ch365sim_load_config_file(dir().c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("ch365sim: " + dir() + ": cannot read: Is a directory")) << err;
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
}

// A file larger than any configuration is refused after reading at most a
// little more than the limit (1 MiB).
TEST_F(ConfigTest, AnOversizedFileIsRefused)
{
    const std::string path = dir() + "/big.ini";
    // The text is 9 + 1048576 + 1 = 1048586 bytes. The filler is one long comment, so the syntax
    // is valid and size is the only ground for refusal.
    writeFile(path, "[card.0]\n" + std::string(1 << 20, ';') + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ch365sim_load_config_file(path.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              err.find(path + ": larger than 1048576 bytes, too large for a configuration; no simulated cards"))
        << err;
    // The valid section at the start of the file must not leave a card behind.
    EXPECT_EQ(0, ch365sim_has_card(0));
}

TEST_F(ConfigTest, AnEndlessFileIsRefused)
{
    testing::internal::CaptureStderr();
    // This device never reports an end of file, so the limit has to apply while reading. A loader
    // that first read to the end would never return.
    EXPECT_EQ(-1, ch365sim_load_config_file("/dev/zero"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("/dev/zero: larger than 1048576 bytes")) << err;
}

// Quoted values are cut to a readable length and show control bytes as
// escapes, so a message stays one short line.
TEST_F(ConfigTest, MessagesQuoteALongValueShortened)
{
    const std::string longText(10000, 'x');
    // A quoted value keeps its first 40 bytes, and three dots mark the cut.
    const std::string shown = std::string(40, 'x') + "...";
    struct Case {
        std::string ini, message;
    };
    // The cut counts from the start of the value: in the device_id case the leading 1 takes one
    // place, which leaves 39 of the x characters. The last case expects the control bytes spelled
    // out as \x01 and \x1B, so they cannot act on a terminal.
    const Case cases[] = {
        {"[card.0]\nwiring = " + longText + "\n", ":2: bad value \"" + shown + "\" for wiring"},
        {"[card.0]\ndevice_id = 1" + longText + "\n",
         ":2: bad value \"1" + std::string(39, 'x') + "...\" for device_id"},
        {"[card.0]\n" + longText + " = 1\n", ":2: unknown key \"" + shown + "\" in [card.0]"},
        {"[card.0]\n" + longText + "\n", ":2: expected \"key = value\" or \"[section]\", found \"" + shown + "\""},
        {"[" + longText + "]\n", ":1: unknown section [" + shown + "]"},
        {"[card.0]\nserial = " + longText + "\n", ":2: serial \"" + shown + "\" is longer than 19 bytes"},
        {"[card.0]\nwiring = \x01\x1b[2J\n", ":2: bad value \"\\x01\\x1B[2J\" for wiring"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, ch365sim_load_config_string(c.ini.c_str(), dir().c_str()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("<config string>" + c.message)) << err;
        // The bound covers the whole output, so it also catches a long value that is printed a
        // second time elsewhere in the message.
        EXPECT_LT(err.size(), 200u);
    }
}

TEST_F(ConfigTest, ANulByteInTheStateFolderIsRefused)
{
    const std::string path = dir() + "/nul.ini";
    // The explicit length of 34 is needed because building the string from a plain literal would
    // stop at the NUL, after 20 bytes. It must be changed along with the text. A file is used
    // since the string loader takes a C string, which ends at the same place.
    writeFile(path, std::string("[sim]\nstate_dir = st\0ate\n[card.0]\n", 34));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ch365sim_load_config_file(path.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(path + ":2: bad value \"st\\x00ate\" for state_dir: holds a NUL byte"))
        << err;
    EXPECT_EQ(0, ch365sim_has_card(0));
    // Passed on as a C string, the path would end at the NUL and name the folder "st", so that
    // folder must not have been created.
    EXPECT_FALSE(std::filesystem::exists(dir() + "/st"));
}

TEST_F(ConfigTest, AnEmptyConfigurationHoldsNoCards)
{
    load("[card.0]\n");
    // Empty text is a valid configuration. It replaces the previous one, which takes card 0 away.
    load("");
    EXPECT_EQ(0, ch365sim_has_card(0));
    EXPECT_EQ(-1, CH365mOpenDevice(0, 0, 0));
}

// The library loads CH365_SIM_CONFIG once, on first use.  Each case runs in
// a fresh process in which nothing has touched the simulator yet.
class ConfigEnvTest : public testing::Test {
protected:
    // In this style the child starts the test program anew and runs only this test. A plain fork
    // would inherit whatever simulator state earlier tests left in the parent.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // Writes the text to a named file in the system's temporary folder and returns its path. The
    // child repeats the test body up to its own statement, so it writes the same file again; the
    // caller removes it.
    static std::string tempIni(const char *name, const char *text)
    {
        const std::string path = (std::filesystem::temp_directory_path() / name).string();
        writeFile(path, text);
        return path;
    }
};

TEST_F(ConfigEnvTest, TheVariableIsLoadedOnFirstUse)
{
    const std::string path = tempIni("ch365sim-env-good.ini", "[card.0]\n[card.1]\ndevice_id = 7\n");
    // The variable is set before the first library call, which triggers the load. Address 0xDF40
    // is the default base 0xDF00 of card 1 plus register 0x40, where the configured device_id 7
    // appears. Changing the variable afterwards must not affect the cards already loaded.
    EXPECT_EXIT(
        {
            setenv("CH365_SIM_CONFIG", path.c_str(), 1);
            const bool cards =
                CH365mOpenDevice(0, 0, 0) > 0 && CH365mOpenDevice(1, 0, 0) > 0 && CH365mOpenDevice(2, 0, 0) == -1;
            uint32_t id = 0;
            CH365mReadIoDword(1, 0xDF40, &id);
            setenv("CH365_SIM_CONFIG", "/nonexistent", 1); // read once only
            std::exit(cards && id == 7 && ch365sim_has_card(1) == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    std::filesystem::remove(path);
}

TEST_F(ConfigEnvTest, ABadFileInTheVariableLeavesNoCardsAndSaysWhere)
{
    const std::string path = tempIni("ch365sim-env-bad.ini", "[card.0]\n\nio_base = 1\n");
    // The child only reports that no card opens; the parent matches its stderr against the last
    // argument. That argument is a regular expression, in which the dots of the path also match
    // themselves.
    EXPECT_EXIT(
        {
            setenv("CH365_SIM_CONFIG", path.c_str(), 1);
            std::exit(CH365mOpenDevice(0, 0, 0) == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), path + ":3: io_base 1 is not a multiple of 0x100");
    std::filesystem::remove(path);
}

TEST_F(ConfigEnvTest, AFolderInTheVariableSaysSo)
{
    const std::string folder = std::filesystem::temp_directory_path().string();
    // The lazy load must give the same reason as a direct load of a folder, and end by saying that
    // no cards exist.
    EXPECT_EXIT(
        {
            setenv("CH365_SIM_CONFIG", folder.c_str(), 1);
            std::exit(CH365mOpenDevice(0, 0, 0) == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), folder + ": cannot read: Is a directory; no simulated cards");
}

TEST_F(ConfigEnvTest, WithoutTheVariableThereAreNoCards)
{
    // Without the variable, having no cards is a normal state and not an error: a null path given
    // to the file loader returns 0 as well.
    EXPECT_EXIT(
        {
            unsetenv("CH365_SIM_CONFIG");
            std::exit(CH365mOpenDevice(0, 0, 0) == -1 && ch365sim_load_config_file(nullptr) == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace simtest
