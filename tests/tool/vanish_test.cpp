// The tool on a simulated card that is no longer there (vanish_after), as a
// script rehearses a pulled card: a non-zero exit naming the card and why.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

TEST(ToolVanish, ACardThatIsGoneIsNamedWithTheBridgesReason)
{
    std::string folder = (fs::temp_directory_path() / "qdx5120-vanish-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(folder.data()));
    const std::string ini = folder + "/cards.ini";
    tooltest::writeFile(ini, "[card.0]\nvanish_after = 0\n");

    const tooltest::Result r = tooltest::runTool({"di"}, ini, folder);
    EXPECT_EQ(3, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("ch365sim: card 0: the card is no longer there")) << r.err;
    ASSERT_TRUE(r.counted);
    EXPECT_EQ(0u, r.accesses);

    std::error_code ec;
    fs::remove_all(folder, ec);
}

} // namespace

// Whenever the card goes - while it is being opened, during the read, just
// after - `di` either gives the word the card really drove or fails naming
// the bridge's reason: never the all-ones word of a read that got no data.
TEST(ToolVanish, AReadNeverGivesTheWordOfACardThatIsGone)
{
    std::string folder = (fs::temp_directory_path() / "qdx5120-vanish-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(folder.data()));
    const std::string ini = folder + "/cards.ini";
    bool failedSeen = false;
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE("vanish_after = " + std::to_string(k));
        tooltest::writeFile(ini,
                            "[card.0]\nwiring = open\nstuck_high = 0x1\nvanish_after = " + std::to_string(k) + "\n");
        const tooltest::Result r = tooltest::runTool({"di"}, ini, folder);
        if (r.exitCode == 0) {
            EXPECT_EQ("00000001\n", r.out);
        } else {
            EXPECT_NE(std::string::npos, r.err.find("no longer there")) << r.err;
            EXPECT_EQ("", r.out);
            failedSeen = failedSeen || r.exitCode == 4;
        }
    }
    EXPECT_TRUE(failedSeen) << "no vanish_after value made the read itself fail";

    std::error_code ec;
    fs::remove_all(folder, ec);
}
