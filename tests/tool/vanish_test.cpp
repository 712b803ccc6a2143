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
