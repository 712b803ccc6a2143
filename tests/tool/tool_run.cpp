/*
 * Runs the tool as a child process and hands back its exit code, output, error text and a sum of
 * access counts. runTool builds the child's environment and arguments, spawns it in the caller's
 * work folder, drains both pipes, reaps it and only then reads the count file named in
 * QDX_ACCESS_LOG. FolderTest gives each test a fresh temporary folder and removes it afterwards.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace tooltest {

namespace {

// Reads both pipes to their ends without letting either fill up.
void drain(int outFd, int errFd, std::string &out, std::string &err)
{
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        for (int i = 0; i < 2; ++i) {
            // When the child's end closes, revents may hold POLLHUP without POLLIN; any event
            // therefore leads to a read, which then returns 0 and retires the pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the finished pipe no longer wakes the loop
                // while the other is still open.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

Result runTool(const std::vector<std::string> &args, const std::string &ini, const std::string &workDir,
               const std::map<std::string, std::string> &env)
{
    const std::string accessLog = workDir + "/access-counts.txt";
    // A count file left by an earlier run in the same folder would otherwise be taken for this
    // one's.
    unlink(accessLog.c_str());

    std::map<std::string, std::string> vars;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars["CH365_SIM_CONFIG"] = ini;
    vars["LD_PRELOAD"] = QDX_ACCESS_SHIM;
    vars["QDX_ACCESS_LOG"] = accessLog;
    // Under AddressSanitizer the preloaded shim comes before its runtime.
    vars["ASAN_OPTIONS"] =
        vars["ASAN_OPTIONS"] + (vars["ASAN_OPTIONS"].empty() ? "" : ":") + "verify_asan_link_order=0";
    vars["LC_ALL"] = "C.UTF-8";
    // Applied last, so the caller's values replace inherited ones and those set above.
    for (const auto &[name, value] : env)
        vars[name] = value;
    std::vector<std::string> envStrings;
    for (const auto &[name, value] : vars)
        envStrings.push_back(name + "=" + value);
    // The pointers lead into envStrings, which must neither grow nor go away before the spawn.
    std::vector<char *> envp;
    for (std::string &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{QDX_TOOL_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these descriptors out of a child spawned at the same time by another
    // thread; a write end held there would delay end of file here.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, drain would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
    }

    Result result;
    drain(outPipe[0], errPipe[0], result.out, result.err);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    std::istringstream counts(readFile(accessLog));
    unsigned index = 0;
    uint64_t reads = 0;
    uint64_t writes = 0;
    result.counted = access(accessLog.c_str(), F_OK) == 0;
    // The index is read but not used: lines "0 12 3" and "1 5 0" add 15 and 5, 20 in all.
    while (counts >> index >> reads >> writes)
        result.accesses += reads + writes;
    return result;
}

std::string shownFolder(const std::string &path) { return path; }

bool toolPushes() { return true; }

void FolderTest::SetUp()
{
    // mkdtemp overwrites the six X's in place, so it needs a writable string.
    std::string templ = (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
    ASSERT_NE(nullptr, mkdtemp(templ.data()));
    dir_ = templ;
}

void FolderTest::TearDown()
{
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

} // namespace tooltest
