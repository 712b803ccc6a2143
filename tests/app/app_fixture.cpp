/*
 * Runs the launcher and card windows against simulated cards, with a temporary directory as the
 * program folder. openCard chains the usual steps: the card text is loaded into the simulator, the
 * launcher is started, and a card is picked and opened through the launcher's own controls.
 * Message boxes are answered by a hook that records their text, so a test need not wait for a
 * click.
 */
#include "app_fixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QTextEdit>

#include "ch365sim.h"
#include "station/folder.h"

namespace apptest {

QString u(const char *utf8) { return QString::fromUtf8(utf8); }

std::string card(int index, const std::string &extra)
{
    const std::string n = std::to_string(index);
    return "[card." + n + "]\nserial = SN" + n + "\nname = BOARD" + n + "\n" + extra;
}

void AppTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_folder = QFile::encodeName(m_dir.path()).toStdString();
    station::SetProgramFolderOverride(m_folder);
    ch365sim_reset();
    m_hook = std::make_unique<ScopedMessageBoxHook>(qtMessageBoxHook([this](const QString &text, const QString &) {
        m_boxes << text;
        return IDOK;
    }));
}

void AppTest::TearDown()
{
    // The launcher goes first, while the hook, the simulator state and the folder override are
    // still in place.
    m_launcher.reset();
    m_hook.reset();
    ch365sim_reset();
    station::SetProgramFolderOverride({});
}

// The cards' EEPROM answers at once unless a test sets its timing: the
// library times EEPROM bytes on the real clock, and a test process stalled
// by a busy machine must not turn into a time-out.
static std::string instantEeprom(const std::string &ini)
{
    // One timing key anywhere leaves the whole text as it is, for all its cards.
    if (ini.find("eeprom_read_us") != std::string::npos || ini.find("eeprom_write_us") != std::string::npos)
        return ini;
    std::string out;
    size_t pos = 0;
    while (pos < ini.size()) {
        size_t end = ini.find('\n', pos);
        end = end == std::string::npos ? ini.size() : end + 1;
        std::string line = ini.substr(pos, end - pos);
        out += line;
        if (line.rfind("[card.", 0) == 0) {
            // A header that ends the text without a newline would otherwise run into the first
            // key.
            if (out.back() != '\n')
                out += '\n';
            out += "eeprom_read_us = 0\neeprom_write_us = 0\n";
        }
        pos = end;
    }
    return out;
}

CQDX5120_VCDlg &AppTest::openCard(const std::string &ini, int index)
{
    loadCards(ini);
    CInfoDlg &l = startLauncher();
    // Index 0 takes no click: its window must exist once the launcher has started.
    if (index != 0) {
        pick(l, IDC_CARD_LIST, index);
        qtControl<QPushButton>(l, IDC_OPEN)->click();
    }
    return *l.m_cardDlgs.at(size_t(index));
}

void AppTest::loadCards(const std::string &ini)
{
    const std::string config = instantEeprom(ini);
    ASSERT_EQ(ch365sim_load_config_string(config.c_str(), m_folder.c_str()), 0) << ch365sim_last_error();
}

CInfoDlg &AppTest::startLauncher()
{
    m_launcher = std::make_unique<CInfoDlg>();
    m_launcher->Create();
    m_launcher->show();
    return *m_launcher;
}

QStringList AppTest::paneLines() const
{
    const auto *pane = qtControl<QTextEdit>(*m_launcher, IDC_LOG_PANE);
    return pane->toPlainText().split('\n', Qt::SkipEmptyParts);
}

void AppTest::pick(QdxDialog &dlg, int id, int index)
{
    auto *combo = qtControl<QComboBox>(dlg, id);
    combo->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so it is
    // emitted by hand.
    emit combo->activated(index);
}

uint32_t AppTest::outputWord(uint32_t index)
{
    uint32_t word = 0;
    ch365sim_reg_peek(index, 0x04, 4, &word);
    return word;
}

int AppTest::opens(uint32_t index) { return ch365sim_open_count(index); }

} // namespace apptest
