// Timing of the test program QDX5120_VC on simulated cards, offscreen:
//
//  1. Start-up: from starting a process (this program again, running the
//     program's application object with CH365_SIM_CONFIG naming 1 or 50
//     cards) to the launcher shown and to its first paint.  Each case runs
//     in 7 fresh processes; the median and the range are reported.
//  2. Polling: the CPU time (getrusage and CLOCK_PROCESS_CPUTIME_ID) used
//     over 10 s of a real event loop by the launcher alone, by one card
//     window polling its inputs every 100 ms (target: under 2% of one core),
//     and by one polling window that also walks its outputs on every tick.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCheckBox>
#include <QTextEdit>

#include "CInfoDlg.h"
#include "CQDX5120_VCApp.h"
#include "CQDX5120_VCDlg.h"
#include "ch365sim.h"
#include "dialog/qt_backend.h"
#include "resource.h"
#include "station/folder.h"

// The program plays two roles, chosen in main by its first argument. As the parent it spawns
// itself, reads one line of three numbers from the child through a pipe and subtracts its own
// start time from the child's times. As the child it runs the application under an event filter
// that notes the times and ends the launcher, after which the line is printed. The polling part
// follows in the parent, whose own QApplication is created only then; its cases share one
// simulator, which is reset before each of them.
extern char **environ;

namespace {

// CLOCK_MONOTONIC counts from the same origin in every process, so the child's times can be
// compared with the parent's. CPU clock values only make sense as differences within one process.
int64_t nowNs(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string cardsIni(int n)
{
    std::string ini;
    for (int i = 0; i < n; ++i)
        ini += "[card." + std::to_string(i) + "]\nserial = SN" + std::to_string(i) + "\nname = BENCH\n";
    return ini;
}

// ---------------------------------------------------------------------------
// Start-up, in a child process

// Notes when the launcher is first shown and first painted, then ends its run.
class LauncherWatch : public QObject {
public:
    // Installed on the application, so it sees the events of other objects too; the widget test
    // must come before the static_cast. It returns false throughout, so events still reach their
    // receivers.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *launcher =
            watched->isWidgetType() ? dynamic_cast<CInfoDlg *>(qdxDialogOf(static_cast<QWidget *>(watched))) : nullptr;
        if (launcher == nullptr)
            return false;
        // Zero means "not seen yet", so a later show does not overwrite the first.
        if (event->type() == QEvent::Show && shownNs == 0)
            shownNs = nowNs();
        // The filter runs before the widget handles the event, so this is the moment the first
        // paint begins, not when it ends.
        if (event->type() == QEvent::Paint && paintedNs == 0) {
            paintedNs = nowNs();
            // Counts newlines: a text "a\nb" gives 1, not 2.
            lines = int(qtControl<QTextEdit>(*launcher, IDC_LOG_PANE)->toPlainText().count('\n'));
            // Ending the dialog is put off to the event loop so that the current paint event is
            // finished first. With the dialog as context, the call is dropped if the dialog is
            // destroyed before it.
            QTimer::singleShot(0, qtDialog(*launcher), [launcher] { launcher->EndDialog(IDCANCEL); });
        }
        return false;
    }
    int64_t shownNs = 0;
    int64_t paintedNs = 0;
    int lines = 0;
};

int startupChild(int argc, char **argv, const char *folder)
{
    QApplication app(argc, argv);
    station::SetProgramFolderOverride(folder);
    LauncherWatch watch;
    app.installEventFilter(&watch);
    CQDX5120_VCApp theApp;
    // Fallback for a launcher that is never painted: the run still ends, and the zero left in
    // paintedNs makes the parent reject it.
    QTimer::singleShot(20000, [&theApp] {
        if (theApp.m_pMainWnd != nullptr)
            theApp.m_pMainWnd->EndDialog(IDCANCEL);
    });
    theApp.InitInstance();
    std::printf("%lld %lld %d\n", static_cast<long long>(watch.shownNs), static_cast<long long>(watch.paintedNs),
                watch.lines);
    return 0;
}

struct Startup {
    double shownMs;
    double paintedMs;
    int lines;
};

// Starts this program as a child on `ini`; false when it failed.
bool runStartupChild(const std::string &exe, const std::string &ini, const std::string &folder, Startup *out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The child receives the environment as it is at the spawn, so both variables must be set
    // before it.
    setenv("CH365_SIM_CONFIG", ini.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char *> args = {const_cast<char *>(exe.c_str()), const_cast<char *>("--startup-child"),
                                const_cast<char *>(folder.c_str()), nullptr};
    pid_t pid = 0;
    // Taken directly before the spawn, so process creation and library loading count but the
    // preparation above does not.
    const int64_t startNs = nowNs();
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this write end open, the read loop below would never reach end of
    // file.
    close(fds[1]);
    unsetenv("CH365_SIM_CONFIG");
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::string text;
    char buf[256];
    ssize_t n = 0;
    // Reads until the child's end is closed, and only then waits for its exit; the other order
    // could block both on a full pipe.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long long shown = 0;
    long long painted = 0;
    int lines = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lld %lld %d", &shown, &painted, &lines) != 3 || shown == 0 || painted == 0)
        return false;
    *out = {double(shown - startNs) / 1e6, double(painted - startNs) / 1e6, lines};
    return true;
}

void benchStartup(const std::string &exe, const QTemporaryDir &dir)
{
    std::printf("Start-up, process start to launcher (7 runs each, offscreen)\n");
    std::printf("  %-6s %-8s %26s %26s\n", "cards", "lines", "shown ms: median [min-max]",
                "painted ms: median [min-max]");
    const std::string folder = dir.path().toStdString();
    for (int cards : {1, 50}) {
        const std::string ini = folder + "/cards" + std::to_string(cards) + ".ini";
        // The temporary stream is destroyed at the end of this statement, so the file is written
        // and closed before a child opens it.
        std::ofstream(ini) << cardsIni(cards);
        std::vector<double> shown;
        std::vector<double> painted;
        int lines = 0;
        for (int run = 0; run < 7; ++run) {
            Startup s{};
            if (!runStartupChild(exe, ini, folder, &s)) {
                std::printf("  %d cards: the child process failed\n", cards);
                return;
            }
            shown.push_back(s.shownMs);
            painted.push_back(s.paintedMs);
            lines = s.lines;
        }
        std::sort(shown.begin(), shown.end());
        std::sort(painted.begin(), painted.end());
        // Index 3 is the median of the 7 sorted runs; it must change along with the run count.
        std::printf("  %-6d %-8d %11.1f [%5.1f-%5.1f] %14.1f [%5.1f-%5.1f]\n", cards, lines, shown[3], shown.front(),
                    shown.back(), painted[3], painted.front(), painted.back());
    }
}

// ---------------------------------------------------------------------------
// Polling, in this process

struct Usage {
    double wallS;
    double cpuS;  // CLOCK_PROCESS_CPUTIME_ID
    double userS; // getrusage
    double sysS;
};

double seconds(const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }

// The percentage uses the measured wall time, not ms. The precise timer matters because Qt's
// default coarse timer may be off by 5%, or 500 ms in 10 s.
Usage runEventLoop(int ms)
{
    rusage r0{};
    getrusage(RUSAGE_SELF, &r0);
    const int64_t cpu0 = nowNs(CLOCK_PROCESS_CPUTIME_ID);
    const int64_t wall0 = nowNs();
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    const int64_t wall1 = nowNs();
    const int64_t cpu1 = nowNs(CLOCK_PROCESS_CPUTIME_ID);
    rusage r1{};
    getrusage(RUSAGE_SELF, &r1);
    return {double(wall1 - wall0) / 1e9, double(cpu1 - cpu0) / 1e9, seconds(r1.ru_utime) - seconds(r0.ru_utime),
            seconds(r1.ru_stime) - seconds(r0.ru_stime)};
}

void benchPolling(const QTemporaryDir &dir)
{
    station::SetProgramFolderOverride(dir.path().toStdString());
    std::printf("\nCPU over 10 s of a real event loop (offscreen; target for one polling window: < 2%% of one core)\n");
    std::printf("  %-38s %8s %8s %8s %8s %8s\n", "case", "wall s", "cpu s", "user s", "sys s", "ticks");
    enum class Case { LauncherOnly, Polling, PollingAndWalking };
    for (Case c : {Case::LauncherOnly, Case::Polling, Case::PollingAndWalking}) {
        // The previous launcher has already been destroyed at the end of its loop pass, so no
        // window is still using the cards dropped here.
        ch365sim_reset();
        if (ch365sim_load_config_string(c == Case::LauncherOnly ? "" : cardsIni(1).c_str(), nullptr) != 0) {
            std::printf("  simulator: %s\n", ch365sim_last_error());
            return;
        }
        CInfoDlg launcher;
        launcher.Create();
        launcher.show();
        if (c == Case::PollingAndWalking)
            launcher.m_cardDlgs.at(0)->setChecked(IDC_TIMED_WALK, true);
        runEventLoop(500); // settle: first paints
        // Start-up and settling accesses are discarded, so the tick count covers only the 10 s
        // below.
        ch365sim_clear_access_counts(0);
        const Usage u = runEventLoop(10000);
        // One tick is taken as 33 reads at offset 0x00: 3300 reads give 100 ticks, as expected
        // from 100 ms polling over 10 s. A change in the reads per tick must be followed here.
        const uint64_t ticks = c == Case::LauncherOnly ? 0 : ch365sim_access_count(0, CH365SIM_READS, 0x00) / 33;
        const char *name = c == Case::LauncherOnly ? "launcher, no card"
                           : c == Case::Polling    ? "one card window polling"
                                                   : "one card window polling and walking";
        std::printf("  %-38s %8.2f %8.3f %8.3f %8.3f %8llu   = %.2f%% of one core\n", name, u.wallS, u.cpuS, u.userS,
                    u.sysS, static_cast<unsigned long long>(ticks), 100.0 * u.cpuS / u.wallS);
        launcher.EndDialog(IDCANCEL);
    }
    ch365sim_reset();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--startup-child") == 0)
        return startupChild(argc, argv, argv[2]);

    char exe[4096] = {};
    // readlink adds no terminator, so the length n is what bounds the path.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        std::perror("bench_app: /proc/self/exe");
        return 1;
    }
    QTemporaryDir dir;
    benchStartup(std::string(exe, size_t(n)), dir);

    // Qt picks its platform when the QApplication is constructed, so this must come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchPolling(dir);
    return 0;
}
