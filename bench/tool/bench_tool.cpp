// Wall time of the command-line tool's loopback test, from starting the
// process to its exit, on a simulated card on the loopback fixture:
//
//   qdx5120 selftest --rounds 500   (the default run)
//   qdx5120 selftest --rounds 1     (what a run costs besides its rounds)
//
// against the floor of 500 rounds x 1 ms of settling wait.  Each run is a
// new process with its test log in a temporary folder, as on a station.
//
// And the tool's start-up, what every script that runs it per board pays:
// `qdx5120 di` and `qdx5120 list` against a minimal C client of the library
// that opens card 0 and reads its inputs once (bench_tool_client), and
// `qdx5120 selftest --rounds 1` against the same client doing the same board
// work (bench_tool_client --round): the outputs written, the 1 ms settling
// wait, the inputs read, one log line and one record line appended in a
// folder on the same disk, each flushed there (fdatasync) before the verdict
// is printed.  So each figure is the tool's own cost: its start-up, the
// identity reads, the records' numbering, the text conversion.  All run in
// turns.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

// Seconds from spawning `argv` to its exit; -1 when it did not exit 0.
double timedRun(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed.count() : -1;
}

double timedRun(const std::string &dir, int rounds)
{
    return timedRun({QDX_TOOL_PATH, "selftest", "--rounds", std::to_string(rounds), "--log-dir", dir + "/logs"});
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char *what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%-32s median %.3f s  min %.3f s  max %.3f s\n", what, times[times.size() / 2], times.front(),
                times.back());
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string dir = (fs::temp_directory_path() / "bench-tool-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::ofstream(dir + "/cards.ini") << "[card.0]\nwiring = loopback\nserial = BENCH01\neeprom_read_us = 0\n";
    setenv("CH365_SIM_CONFIG", (dir + "/cards.ini").c_str(), 1);

    std::vector<double> full;
    std::vector<double> single;
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
        full.push_back(timedRun(dir, 500));
        single.push_back(timedRun(dir, 1));
        ok = full.back() >= 0 && single.back() >= 0;
    }

    // Start-up: each command and its client in turns, many short runs.
    fs::create_directory(dir + "/client");
    struct Start {
        const char *what;
        std::vector<std::string> args;
        size_t against; // the position of the client it is measured against
    };
    const std::vector<Start> starts = {
        {"C client (open card 0, read)", {QDX_CLIENT_PATH}, 0},
        {"C client, one round kept", {QDX_CLIENT_PATH, "--round", dir + "/client"}, 1},
        {"qdx5120 di", {QDX_TOOL_PATH, "di"}, 0},
        {"qdx5120 list", {QDX_TOOL_PATH, "list"}, 0},
        {"qdx5120 selftest --rounds 1", {QDX_TOOL_PATH, "selftest", "--rounds", "1", "--log-dir", dir + "/logs"}, 1},
    };
    std::vector<std::vector<double>> startTimes(starts.size());
    for (int i = 0; i < runs * 20 && ok; ++i)
        for (size_t c = 0; c < starts.size() && ok; ++c) {
            startTimes[c].push_back(timedRun(starts[c].args));
            ok = startTimes[c].back() >= 0;
        }
    fs::remove_all(dir);
    if (!ok) {
        std::fprintf(stderr, "bench_tool: a run did not pass\n");
        return 1;
    }
    std::printf("%d runs of %s\n", runs, QDX_TOOL_PATH);
    report("selftest --rounds 500", full);
    report("selftest --rounds 1", single);
    std::sort(full.begin(), full.end());
    const double floor = 500 * 0.001;
    std::printf("floor: 500 x 1 ms settling = %.3f s; median / floor = %.3f\n", floor, full[full.size() / 2] / floor);
    std::printf("start-up, %d runs each, in turns\n", runs * 20);
    for (size_t c = 0; c < starts.size(); ++c) {
        const double client = median(startTimes[starts[c].against]);
        std::printf("%-32s median %.2f ms  = %.2f x %s\n", starts[c].what, median(startTimes[c]) * 1000,
                    median(startTimes[c]) / client, starts[starts[c].against].what);
    }
    return 0;
}
