// Runs the qdx5120 binary as a subprocess on a simulated-card configuration
// and collects what it said, its exit code and the register accesses that
// it made through the bridge.
#ifndef TOOL_RUN_H
#define TOOL_RUN_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "files.h"

namespace tooltest {

// card 0: looped board; 1: open inputs, blank EEPROM; 2: another model;
// 3: looped, input 5 stuck high.  The EEPROMs answer at once, so a busy
// machine cannot make the library's EEPROM time limits run out.
inline constexpr char kStation[] = R"([sim]
state_dir = state
[card.0]
serial = TOOL0001
name = BOARD0
eeprom_write_us = 0
eeprom_read_us = 0
[card.1]
wiring = open
eeprom_write_us = 0
eeprom_read_us = 0
[card.2]
device_id = 0x5130E6B1
sub_device_id = 3
[card.3]
serial = STUCK01
stuck_high = 0x20
eeprom_write_us = 0
eeprom_read_us = 0
)";

struct Result {
    int exitCode = -1;     // the exit code; -1 when the process did not exit normally
    std::string out;       // standard output
    std::string err;       // standard error
    bool counted = false;  // the access counts were reported
    uint64_t accesses = 0; // register reads and writes on all cards
};

/* Runs `qdx5120 args...` with CH365_SIM_CONFIG=ini and the extra environment
 * `env` (name -> value); `workDir` is its current folder and holds the
 * access-count file. */
Result runTool(const std::vector<std::string> &args, const std::string &ini, const std::string &workDir,
               const std::map<std::string, std::string> &env = {});

/* A folder's path as the tool names it in its messages (on Windows the
 * system's own form, each backslash escaped). */
std::string shownFolder(const std::string &path);

/* Whether this system's tool pushes records (on Windows it says where the
 * push runs). */
bool toolPushes();

using testsupport::readFile;
using testsupport::writeFile;

/* A test in a fresh temporary folder dir_ ("<prefix>-XXXXXX" in the system's
 * temporary folder), removed with all it holds afterwards. */
class FolderTest : public ::testing::Test {
protected:
    explicit FolderTest(std::string prefix = "qdx5120-tool") : prefix_(std::move(prefix)) {}
    void SetUp() override;
    void TearDown() override;

    std::string dir_;

private:
    std::string prefix_;
};

} // namespace tooltest

#endif
