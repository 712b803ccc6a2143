// EEPROM images in the state folder: saved after every completed write,
// read back on the next load, and a damaged or torn image never read back.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "sim_fixture.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;

// Neither card sets a size or timing, so both have the default 2048 bytes and 5 ms write cycle.
// Card 0's serial number gives a fresh EEPROM content of its own, while card 3's starts as 0xFF
// throughout. The relative state_dir resolves against the folder passed to the load, which is
// where image() looks.
const char *const kIni = "[sim]\nstate_dir = state\n[card.0]\nserial = CONF1\n[card.3]\n";

class PersistenceTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        load(kIni);
    }
    std::string image(uint32_t index) const { return dir() + "/state/card" + std::to_string(index) + ".eeprom"; }

    // Writes one byte through the bridge and lets the write cycle end.
    static void writeByte(uint32_t index, uint32_t address, uint8_t value)
    {
        // A failed ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_GT(CH365mOpenDevice(index, 0, 0), 0);
        ASSERT_TRUE(wr(index, 0x14, 2, address));
        ASSERT_TRUE(wr(index, 0x16, 1, value));
        // The command takes the address and byte set before it, so it has to come last.
        ASSERT_TRUE(wr(index, 0x17, 1, 0x00));
        advanceMs(5);
        // Status 0 means the busy bit 0x02 has cleared, so the byte is stored before the card is
        // closed.
        ASSERT_EQ(0u, rd(index, 0x17, 1));
        CH365mCloseDevice(index);
    }

    // Loads the same configuration again, so what survives must come from the state folder. The
    // check on the result is an EXPECT because ASSERT can't be used in a function that returns a
    // value.
    std::string reloadCapturingStderr()
    {
        testing::internal::CaptureStderr();
        const int r = ch365sim_load_config_string(kIni, dir().c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0, r) << ch365sim_last_error();
        return err;
    }
};

TEST_F(PersistenceTest, ACompletedWriteSurvivesAReload)
{
    EXPECT_FALSE(fs::exists(image(3)));
    writeByte(3, 100, 0x5A);
    EXPECT_TRUE(fs::exists(image(3)));
    EXPECT_FALSE(fs::exists(image(3) + ".tmp"));
    // A 20-byte header precedes the 2048 data bytes.
    EXPECT_EQ(20u + 2048u, fs::file_size(image(3)));

    reloadCapturingStderr();
    EXPECT_EQ(0x5Au, eeprom(3, 100, 1)[0]);
    EXPECT_EQ(0xFFu, eeprom(3, 101, 1)[0]);
}

TEST_F(PersistenceTest, ASavedImageWinsOverTheConfiguredSerialNumber)
{
    EXPECT_EQ((std::vector<uint8_t>{'C', 'O', 'N', 'F', '1', 0}), eeprom(0, 0, 6));
    // 'X' differs from the configured 'C', so the reload shows which source was used.
    writeByte(0, 0, 'X');
    const std::string err = reloadCapturingStderr();
    EXPECT_EQ((std::vector<uint8_t>{'X', 'O', 'N', 'F', '1', 0}), eeprom(0, 0, 6));
    EXPECT_EQ(std::string::npos, err.find("card 0")) << err;
}

// A missing image is no problem (the first run, a card never written): it is
// told only with CH365_DEBUG=1.
TEST_F(PersistenceTest, AMissingImageStartsFromTheConfigurationAndIsToldOnlyForDebugging)
{
    // If the variable were already set in the environment, the reload below would report the
    // missing images and the empty-output check would fail.
    ASSERT_EQ(nullptr, std::getenv("CH365_DEBUG"));
    std::string err = reloadCapturingStderr();
    EXPECT_EQ("", err);
    EXPECT_EQ('C', eeprom(0, 0, 1)[0]);

    setenv("CH365_DEBUG", "1", 1);
    err = reloadCapturingStderr();
    unsetenv("CH365_DEBUG");
    EXPECT_NE(std::string::npos, err.find("card 0: no EEPROM image at " + image(0))) << err;
    EXPECT_NE(std::string::npos, err.find("card 3: no EEPROM image")) << err;
}

TEST_F(PersistenceTest, ADamagedImageStartsABlankEepromAndSaysWhy)
{
    writeByte(0, 0, 'X');
    const std::string good = readFile(image(0));
    ASSERT_EQ(20u + 2048u, good.size());
    struct Case {
        const char *what;
        std::string content;
        const char *reason;
    };
    std::string flipped = good;
    // Data byte 1000 lies behind the 20-byte header, so the size still fits and only the checksum
    // can tell.
    flipped[20 + 1000] ^= 0x01;
    std::string wrongSize = good;
    // The capacity is stored low byte first: 0x00, 0x07 reads as 0x0700 = 1792, the number the
    // last case expects.
    wrongSize[12] = 0x00; // header says 2048 - 8
    wrongSize[13] = 0x08 - 1;
    // The size limit in the fifth case is 65536 data bytes plus the 20-byte header, 65556. The
    // file there has 2068 + 65536 = 67604 bytes.
    const Case cases[] = {
        {"one data bit flipped", flipped, "checksum mismatch"},
        {"cut short", good.substr(0, 1000), "truncated"},
        {"empty", "", "not an EEPROM image"},
        {"another file", std::string(3000, 'a'), "not an EEPROM image"},
        {"larger than any image", good + std::string(65536, 'a'), "larger than any EEPROM image (65556 bytes)"},
        {"another capacity", wrongSize, "holds 1792 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(image(0), c.content);
        const std::string err = reloadCapturingStderr();
        EXPECT_NE(std::string::npos, err.find("card 0: EEPROM image " + image(0) + " is damaged")) << err;
        EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
        // Blank, and the configured serial number is not put in its place.
        EXPECT_EQ(std::vector<uint8_t>(2048, 0xFF), eeprom(0, 0, 2048));
    }
    // The next completed write replaces the damaged file.
    writeByte(0, 7, 0x07);
    // Address 0 must then read 0xFF, neither the old image's 'X' nor the configured 'C': the save
    // took the blank EEPROM plus the one new byte.
    reloadCapturingStderr();
    EXPECT_EQ(0x07u, eeprom(0, 7, 1)[0]);
    EXPECT_EQ(0xFFu, eeprom(0, 0, 1)[0]);
}

// Only as much as the largest image is read, whatever the file's size.
TEST_F(PersistenceTest, AHugeSparseImageIsRefusedWithoutReadingIt)
{
    writeFile(image(0), "QDXSIMEE");
    // Extends the file to 64 GiB; where the file system supports sparse files, this takes up
    // almost no disk space.
    fs::resize_file(image(0), uint64_t{1} << 36);
    const std::string err = reloadCapturingStderr();
    EXPECT_NE(std::string::npos, err.find("is damaged (larger than any EEPROM image")) << err;
    EXPECT_EQ(std::vector<uint8_t>(8, 0xFF), eeprom(0, 0, 8));
}

TEST_F(PersistenceTest, ALeftoverTemporaryFileIsNeverRead)
{
    writeByte(0, 0, 'Y');
    writeFile(image(0) + ".tmp", "torn");
    reloadCapturingStderr();
    EXPECT_EQ('Y', eeprom(0, 0, 1)[0]);
    writeByte(0, 1, 'Z'); // and a later save goes through
    reloadCapturingStderr();
    EXPECT_EQ((std::vector<uint8_t>{'Y', 'Z'}), eeprom(0, 0, 2));
}

// A link planted in the state folder in place of an image is not read, and
// the next save replaces the link by an image of its own: the link's target
// is neither read nor written.
TEST_F(PersistenceTest, APlantedLinkIsNeitherReadNorWrittenThrough)
{
    writeByte(0, 0, 'Y');
    const std::string other = dir() + "/other.eeprom";
    fs::rename(image(0), other);
    const std::string before = readFile(other);
    fs::create_symlink(other, image(0));
    const std::string err = reloadCapturingStderr();
    EXPECT_NE('Y', eeprom(0, 0, 1)[0]) << "the linked image was read";
    EXPECT_NE(std::string::npos, err.find("Too many levels of symbolic links")) << err;
    writeByte(0, 1, 'Z');
    EXPECT_FALSE(fs::is_symlink(image(0)));
    EXPECT_EQ(before, readFile(other));
}

// Anything but a regular file in place of an image is not read (a FIFO is
// not waited on): the EEPROM starts blank.  A byte whose image cannot be
// saved (a folder is in its place) is not kept: the card reads what it held.
TEST_F(PersistenceTest, AnImageThatIsNoRegularFileIsNotRead)
{
    const struct {
        const char *what;
        std::function<void(const std::string &)> plant;
        bool saved; // the next save replaces it
    } cases[] = {
        {"folder", [](const std::string &path) { fs::create_directory(path); }, false},
        {"fifo", [](const std::string &path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644)); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(image(0));
        c.plant(image(0));
        const std::string err = reloadCapturingStderr();
        EXPECT_NE(std::string::npos, err.find(image(0) + " is damaged (not a regular file)")) << err;
        EXPECT_EQ(0xFFu, eeprom(0, 0, 1)[0]);

        testing::internal::CaptureStderr();
        writeByte(0, 1, 'Z');
        const std::string saving = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.saved ? 'Z' : 0xFF, eeprom(0, 1, 1)[0]);
        EXPECT_EQ(c.saved, fs::is_regular_file(image(0)));
        EXPECT_EQ(!c.saved, saving.find("cannot save the EEPROM image " + image(0)) != std::string::npos &&
                                saving.find("the byte written is not kept") != std::string::npos)
            << saving;
    }
}

TEST_F(PersistenceTest, AWriteWhoseCycleEndedIsKeptOverAReloadEvenUnpolled)
{
    // The steps are written out because writeByte() polls the status at the end. Here no register
    // access follows the clock advance, so the reload itself has to account for the finished
    // write.
    ASSERT_GT(CH365mOpenDevice(3, 0, 0), 0);
    ASSERT_TRUE(wr(3, 0x14, 2, 9));
    ASSERT_TRUE(wr(3, 0x16, 1, 0x99));
    ASSERT_TRUE(wr(3, 0x17, 1, 0x00));
    // Changing the address and data registers after the command must not affect the running write:
    // 0x99 still goes to address 9, and address 10 stays 0xFF.
    ASSERT_TRUE(wr(3, 0x14, 2, 10));
    ASSERT_TRUE(wr(3, 0x16, 1, 0xAA));
    advanceMs(5);
    reloadCapturingStderr();
    EXPECT_EQ(0x99u, eeprom(3, 9, 1)[0]);
    EXPECT_EQ(0xFFu, eeprom(3, 10, 1)[0]);
}

TEST_F(PersistenceTest, AWriteCutShortByAReloadIsLost)
{
    ASSERT_GT(CH365mOpenDevice(3, 0, 0), 0);
    ASSERT_TRUE(wr(3, 0x14, 2, 9));
    ASSERT_TRUE(wr(3, 0x16, 1, 0x99));
    ASSERT_TRUE(wr(3, 0x17, 1, 0x00));
    // 4 ms of the 5 ms cycle have passed, so the byte isn't stored yet when the reload comes.
    advanceMs(4);
    reloadCapturingStderr();
    EXPECT_EQ(0xFFu, eeprom(3, 9, 1)[0]);
}

TEST_F(PersistenceTest, PokedBytesAreSavedToo)
{
    const uint8_t bytes[] = {'P', 'K', 0};
    // A poke needs no open card, write command or clock advance. The final 0 differs from the
    // blank 0xFF, so it is checked as stored too.
    ASSERT_EQ(0, ch365sim_eeprom_poke(3, 20, bytes, 3));
    reloadCapturingStderr();
    EXPECT_EQ((std::vector<uint8_t>{'P', 'K', 0}), eeprom(3, 20, 3));
}

TEST_F(PersistenceTest, WithoutAStateFolderNothingIsWritten)
{
    load("[card.0]\n");
    writeByte(0, 0, 1);
    // is_empty() throws if the folder doesn't exist, so this also relies on the folder being there
    // already.
    EXPECT_TRUE(fs::is_empty(dir() + "/state"));
    load("[card.0]\n");
    EXPECT_EQ(0xFFu, eeprom(0, 0, 1)[0]);
}

} // namespace
} // namespace simtest
