// Wall time of the command-line tool's loopback test, from starting the
// process to its exit, on a simulated card on the loopback fixture:
//
//   qdx5120 selftest --rounds 500   (the default run)
//   qdx5120 selftest --rounds 1     (what a run costs besides its rounds)
//
// against the floor of 500 rounds x 1 ms of settling wait.  Each run is a
// new process with its test log in a temporary folder, as on a station.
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

// Seconds from spawning `qdx5120 selftest --rounds <rounds>` to its exit;
// -1 when it did not pass.
double timedRun(const std::string &dir, int rounds)
{
    const std::string roundsText = std::to_string(rounds);
    const std::string logDir = dir + "/logs";
    const char *argv[] = {QDX_TOOL_PATH, "selftest",     "--rounds", roundsText.c_str(),
                          "--log-dir",   logDir.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ) != 0)
        return -1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed.count() : -1;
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
    std::ofstream(dir + "/cards.ini") << "[card.0]\nwiring = loopback\nserial = BENCH01\n";
    setenv("CH365_SIM_CONFIG", (dir + "/cards.ini").c_str(), 1);

    std::vector<double> full;
    std::vector<double> single;
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
        full.push_back(timedRun(dir, 500));
        single.push_back(timedRun(dir, 1));
        ok = full.back() >= 0 && single.back() >= 0;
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
    return 0;
}
