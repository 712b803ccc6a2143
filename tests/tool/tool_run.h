// Runs the qdx5120 binary as a subprocess on a simulated-card configuration
// and collects what it said, its exit code and the register accesses that
// it made through the bridge.
#ifndef TOOL_RUN_H
#define TOOL_RUN_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tooltest {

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

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);

} // namespace tooltest

#endif
