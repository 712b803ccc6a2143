// Duration of the automatic loopback test of the card test window, on a
// simulated card on the loopback fixture, offscreen:
//
//  1. The run as the operator sees it: 500 rounds from the click on 1078 to
//     the completion box "自动测试完成！", through the real 1 ms timer and
//     the event loop.  The message box is answered by the hook at once.
//     Goal: at most 0.6 s (the floor is 500 x 1 ms of settling wait).
//  2. Where the time goes: the same run with the window hidden (nothing to
//     repaint), the rounds alone (timer 1's handler called 500 times in a
//     row, no event loop), and 500 sleeps of 1 ms with the thread's default
//     timer slack and with the 1 us slack that a round's wait asks for.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>

#include "CInfoDlg.h"
#include "CQDX5120_VCDlg.h"
#include "ch365sim.h"
#include "dialog/dlglayer.h"
#include "dialog/qt_backend.h"
#include "resource.h"
#include "station/folder.h"

namespace {

constexpr int kRounds = 500;

struct Stats {
    double median;
    double min;
    double max;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// One run from the click to the completion box; seconds, or -1 when the run
// ended otherwise (a failed round) or took longer than 30 s.
double timedRun(CQDX5120_VCDlg &w)
{
    QEventLoop loop;
    QElapsedTimer clock;
    double seconds = -1;
    ScopedMessageBoxHook hook(qtMessageBoxHook([&](const QString &text, const QString &) {
        if (text == QString::fromUtf8("自动测试完成！"))
            seconds = double(clock.nsecsElapsed()) / 1e9;
        else
            std::fprintf(stderr, "box: %s\n", qPrintable(text));
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        return IDOK;
    }));
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    clock.start();
    qtControl<QCheckBox>(w, IDC_AUTO_TEST)->click();
    loop.exec();
    return seconds;
}

// The rounds alone: timer 1's handler called back to back.
double roundsAlone(CQDX5120_VCDlg &w)
{
    ScopedMessageBoxHook hook(qtMessageBoxHook([](const QString &, const QString &) { return IDOK; }));
    qtControl<QCheckBox>(w, IDC_AUTO_TEST)->click();
    w.KillTimer(CQDX5120_VCDlg::kAutoTestTimer);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kRounds; ++i)
        w.OnTimer(CQDX5120_VCDlg::kAutoTestTimer);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    return seconds;
}

// 500 sleeps of 1 ms with a timer slack of `slackNs` (0: the default).
double sleepsAlone(unsigned long slackNs)
{
    const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (slackNs != 0)
        prctl(PR_SET_TIMERSLACK, slackNs, 0, 0, 0);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kRounds; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (previous > 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous), 0, 0, 0);
    return seconds;
}

void printRow(const char *what, const std::vector<double> &seconds)
{
    const Stats s = stats(seconds);
    std::printf("  %-44s %7.3fs %7.3fs %7.3fs %10.1fus\n", what, s.median, s.min, s.max, s.median / kRounds * 1e6);
}

// The offscreen platform cannot restack windows; its notice about that is
// noise here.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.contains(QLatin1String("does not support lower()")))
        qt_message_output(type, context, message);
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);

    QTemporaryDir dir;
    station::SetProgramFolderOverride(QFile::encodeName(dir.path()).toStdString());
    if (ch365sim_load_config_string("[card.0]\nserial = BENCH\nname = BENCH\nwiring = loopback\n", nullptr) != 0) {
        std::fprintf(stderr, "%s\n", ch365sim_last_error());
        return 1;
    }
    CInfoDlg launcher;
    launcher.Create();
    launcher.show();
    CQDX5120_VCDlg *w = launcher.m_cardDlgs.empty() ? nullptr : launcher.m_cardDlgs[0];
    if (w == nullptr || w->m_hCard == nullptr) {
        std::fprintf(stderr, "card 0 did not open\n");
        return 1;
    }
    w->setControlText(IDC_AUTO_COUNT, std::to_string(kRounds));

    std::vector<double> full;
    std::vector<double> hidden;
    for (int run = 0; run < 2 * runs; ++run) {
        const bool visible = run < runs;
        qtDialog(*w)->setVisible(visible);
        const double s = timedRun(*w);
        if (s < 0) {
            std::fprintf(stderr, "run %d did not complete\n", run);
            return 1;
        }
        (visible ? full : hidden).push_back(s);
    }
    w->show();
    std::vector<double> alone;
    std::vector<double> sleeps;
    std::vector<double> preciseSleeps;
    for (int run = 0; run < runs; ++run) {
        alone.push_back(roundsAlone(*w));
        sleeps.push_back(sleepsAlone(0));
        preciseSleeps.push_back(sleepsAlone(1000));
    }

    std::printf("Automatic test, %d rounds on a looped simulated card (%d runs each, offscreen)\n", kRounds, runs);
    std::printf("  %-44s %8s %8s %8s %12s\n", "", "median", "min", "max", "per round");
    printRow("click to completion box (goal <= 0.6 s)", full);
    printRow("the same, window hidden (no repaints)", hidden);
    printRow("rounds alone, no timer or event loop", alone);
    printRow("1 ms sleeps, default timer slack", sleeps);
    printRow("1 ms sleeps, 1 us timer slack (as a round)", preciseSleeps);
    std::printf("  %s\n", stats(full).median <= 0.6 ? "goal met" : "GOAL MISSED");
    return 0;
}
