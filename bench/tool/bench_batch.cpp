// Wall time of `qdx5120 selftest --all` on a station of 50 simulated cards
// on the loopback fixture against `qdx5120 selftest` on one of them, from
// starting the process to its exit, each with its logs and records in a
// folder of its own (as on a station: the default 500 rounds, the cards'
// default EEPROM timing).  The boards run their rounds side by side, so the
// goal is 50 cards within 1.1 x the time of one.
//
//   build/bin/bench_batch [runs] [cards]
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

// Seconds from spawning the tool with `args` to its exit; -1 when it did not
// exit 0.
double timedRun(const std::string &ini, std::vector<std::string> args)
{
    args.insert(args.begin(), QDX_TOOL_PATH);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string config = "CH365_SIM_CONFIG=" + ini;
    std::vector<char *> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("CH365_SIM_CONFIG=", 0) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char *>(config.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed.count() : -1;
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char *what, const std::vector<double> &times)
{
    std::printf("%-36s median %.3f s  min %.3f s  max %.3f s\n", what, median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int cards = argc > 2 ? std::clamp(std::atoi(argv[2]), 2, 50) : 50;
    std::string dir = (fs::temp_directory_path() / "bench-batch-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    {
        std::ofstream station(dir + "/station.ini");
        for (int i = 0; i < cards; ++i)
            station << "[card." << i << "]\nwiring = loopback\nserial = BENCH" << i << "\n";
        std::ofstream(dir + "/one.ini") << "[card.0]\nwiring = loopback\nserial = BENCH0\n";
    }

    // Turn about, so that a change in the machine's load meets both.
    std::vector<double> one;
    std::vector<double> all;
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
        one.push_back(timedRun(dir + "/one.ini", {"selftest", "--log-dir", dir + "/one-" + std::to_string(i)}));
        all.push_back(
            timedRun(dir + "/station.ini", {"selftest", "--all", "--log-dir", dir + "/all-" + std::to_string(i)}));
        ok = one.back() >= 0 && all.back() >= 0;
    }
    fs::remove_all(dir);
    if (!ok) {
        std::fprintf(stderr, "bench_batch: a run did not pass\n");
        return 1;
    }
    std::printf("%d runs of %s, 500 rounds\n", runs, QDX_TOOL_PATH);
    report("selftest (one card)", one);
    const std::string label = "selftest --all (" + std::to_string(cards) + " cards)";
    report(label.c_str(), all);
    const double ratio = median(all) / median(one);
    std::printf("%d cards / one card = %.3f (goal: at most 1.100)\n", cards, ratio);
    return ratio <= 1.1 ? 0 : 2;
}
