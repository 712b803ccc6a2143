// Shared set-up of the test program's tests: simulated cards, the program's
// folder on a temporary folder, message boxes answered and recorded, and a
// launcher started the way the program starts it.
//
//   class MyTest : public apptest::AppTest {};
//   TEST_F(MyTest, Something) {
//       loadCards(apptest::card(0) + apptest::card(1));
//       CInfoDlg &launcher = startLauncher();     // OnInitDialog has run
//       CQDX5120_VCDlg *card0 = launcher.m_cardDlgs[0];
//       card0->OnTimer(CQDX5120_VCDlg::kPollTimer); // one polling tick
//       EXPECT_EQ(outputWord(0), 0u);
//   }
#ifndef APP_FIXTURE_H
#define APP_FIXTURE_H

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "CInfoDlg.h"
#include "CQDX5120_VCDlg.h"
#include "dialog/dlglayer.h"
#include "dialog/qt_backend.h"
#include "files.h"
#include "resource.h"

inline std::ostream &operator<<(std::ostream &os, const QString &s) { return os << '"' << s.toStdString() << '"'; }
// The layer's texts are UTF-8 std::string; the tests write theirs as QString.
inline bool operator==(const std::string &a, const QString &b) { return QString::fromStdString(a) == b; }
inline bool operator==(const QString &a, const std::string &b) { return a == QString::fromStdString(b); }
inline bool operator!=(const std::string &a, const QString &b) { return !(a == b); }
inline bool operator!=(const QString &a, const std::string &b) { return !(a == b); }

namespace apptest {

QString u(const char *utf8);

// One [card.N] section: a looped QDX5120 with serial number "SN<N>" and name
// "BOARD<N>", followed by the extra lines given ("wiring = open\n", ...).
std::string card(int index, const std::string &extra = {});

using testsupport::readFile;
using testsupport::writeFile;

class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the simulated cards with those of an INI text.
    void loadCards(const std::string &ini);

    // A launcher created (modeless) and shown as the program shows it; its
    // initialisation has run.  It lives until the end of the test.
    CInfoDlg &startLauncher();
    CInfoDlg &launcher() { return *m_launcher; }
    // The launcher on `ini`, with the window of card `index` opened by the
    // operator ("打开"; card 0's opens by itself).
    CQDX5120_VCDlg &openCard(const std::string &ini, int index = 0);
    // Ends the launcher: destroys it with its card windows.
    void destroyLauncher() { m_launcher.reset(); }

    // The lines of the launcher's log pane.
    QStringList paneLines() const;

    // The user picks item `index` of combo box `id`.
    static void pick(QdxDialog &dlg, int id, int index);

    // The program's folder and its "config.txt".
    std::string folder() const { return m_folder; }
    std::string configPath() const { return m_folder + "/config.txt"; }

    // The card's output word (register 0x04) and its bridge opens outstanding.
    static uint32_t outputWord(uint32_t index);
    static int opens(uint32_t index);

    // Texts of the message boxes and prompts shown so far (answered with OK).
    QStringList m_boxes;

private:
    QTemporaryDir m_dir;
    std::string m_folder;
    std::unique_ptr<ScopedMessageBoxHook> m_hook;
    std::unique_ptr<CInfoDlg> m_launcher;
};

} // namespace apptest

#endif
