// The dialog layer through its toolkit-neutral interface alone: controls by
// number, combo lists, the window's caption, owner, visibility, timers and
// dialog units, focus and prompts.  No toolkit header, so that every backend
// can be held to the same cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog/dlglayer.h"
#include "resource.h"

namespace {

constexpr int kNoSuchControl = 4242;

// Records the boxes instead of showing them.
struct Boxes {
    std::vector<std::string> texts;
    std::vector<std::string> captions;
    ScopedMessageBoxHook hook{[this](const std::string &text, const std::string &caption) {
        texts.push_back(text);
        captions.push_back(caption);
        return IDOK;
    }};
};

class ShowRecorder : public QdxDialog {
public:
    explicit ShowRecorder(int templateId) : QdxDialog(templateId) {}
    void OnShowWindow(bool shown) override { seen.push_back(shown); }
    std::vector<bool> seen;
};

} // namespace

TEST(Neutral, ControlsByNumberBeforeAndAfterCreate)
{
    QdxDialog dlg(IDD_CARD_TEST);
    EXPECT_TRUE(dlg.hasControl(IDC_SERIAL_NO));
    EXPECT_FALSE(dlg.hasControl(kNoSuchControl));

    // UTF-8 in, the same UTF-8 out, before the window is created.
    dlg.setControlText(IDC_SERIAL_NO, "板卡01");
    EXPECT_EQ(dlg.controlText(IDC_SERIAL_NO), "板卡01");
    EXPECT_EQ(dlg.controlText(IDC_READ_ALL), "读取全部（16进制)");

    // The template's states, then the program's.
    EXPECT_FALSE(dlg.isControlEnabled(IDC_DI_FIRST)) << "the inputs are DISABLED";
    EXPECT_TRUE(dlg.isControlEnabled(IDC_DO_FIRST));
    EXPECT_TRUE(dlg.isControlVisible(IDC_DO_FIRST));
    dlg.enableControl(IDC_DO_FIRST, false);
    dlg.showControl(IDC_DO_LAST, false);
    dlg.setChecked(IDC_DO_FIRST + 1, true);
    ASSERT_TRUE(dlg.Create());
    EXPECT_FALSE(dlg.isControlEnabled(IDC_DO_FIRST));
    EXPECT_FALSE(dlg.isControlVisible(IDC_DO_LAST));
    EXPECT_TRUE(dlg.isChecked(IDC_DO_FIRST + 1));
    EXPECT_FALSE(dlg.isChecked(IDC_DO_FIRST + 2));
    EXPECT_EQ(dlg.controlText(IDC_SERIAL_NO), "板卡01");

    // A number without a control: setters do nothing, getters give nothing.
    dlg.setControlText(kNoSuchControl, "x");
    dlg.setChecked(kNoSuchControl, true);
    dlg.appendText(kNoSuchControl, "x");
    EXPECT_EQ(dlg.controlText(kNoSuchControl), "");
    EXPECT_FALSE(dlg.isChecked(kNoSuchControl));
    EXPECT_FALSE(dlg.isControlEnabled(kNoSuchControl));
    EXPECT_FALSE(dlg.isControlVisible(kNoSuchControl));
    EXPECT_EQ(dlg.comboItemCount(kNoSuchControl), 0);
    EXPECT_EQ(dlg.comboSelection(kNoSuchControl), -1);
    EXPECT_EQ(dlg.comboItemText(kNoSuchControl, 0), "");
}

TEST(Neutral, ComboListsAndSelection)
{
    // The output word: an editable combo box with its template's items.
    QdxDialog card(IDD_CARD_TEST);
    ASSERT_EQ(card.comboItemCount(IDC_SET_ALL), 4);
    EXPECT_EQ(card.comboItemText(IDC_SET_ALL, 1), "AAAAAAAA");
    EXPECT_EQ(card.comboItemText(IDC_SET_ALL, 4), "");
    EXPECT_EQ(card.comboSelection(IDC_SET_ALL), -1);
    card.setComboSelection(IDC_SET_ALL, 1);
    EXPECT_EQ(card.comboSelection(IDC_SET_ALL), 1);
    EXPECT_EQ(card.controlText(IDC_SET_ALL), "AAAAAAAA") << "the item's text in the edit field";
    card.setControlText(IDC_SET_ALL, "0000FFFF");
    EXPECT_EQ(card.controlText(IDC_SET_ALL), "0000FFFF");
    card.setComboSelection(IDC_SET_ALL, 9);
    EXPECT_EQ(card.comboSelection(IDC_SET_ALL), -1);

    // The card list: a list without an edit field, filled by the program.
    QdxDialog launcher(IDD_LAUNCHER);
    ASSERT_EQ(launcher.comboItemCount(IDC_CARD_LIST), 0);
    launcher.comboAddItem(IDC_CARD_LIST, "0");
    EXPECT_EQ(launcher.comboSelection(IDC_CARD_LIST), -1) << "adding to an empty list selects nothing";
    launcher.comboAddItem(IDC_CARD_LIST, "1");
    launcher.setComboSelection(IDC_CARD_LIST, 1);
    launcher.comboAddItem(IDC_CARD_LIST, "2");
    EXPECT_EQ(launcher.comboItemCount(IDC_CARD_LIST), 3);
    EXPECT_EQ(launcher.comboSelection(IDC_CARD_LIST), 1) << "adding keeps the selection";
    EXPECT_EQ(launcher.controlText(IDC_CARD_LIST), "1");
    launcher.setControlText(IDC_CARD_LIST, "2");
    EXPECT_EQ(launcher.comboSelection(IDC_CARD_LIST), 2) << "a list's text selects its item";
    launcher.setControlText(IDC_CARD_LIST, "7");
    EXPECT_EQ(launcher.comboSelection(IDC_CARD_LIST), -1);

    // The data exchange reads and writes the selection.
    struct Pick : QdxDialog {
        Pick() : QdxDialog(IDD_LAUNCHER) {}
        void DoDataExchange(DataExchange &dx) override { dx.comboIndex(IDC_CARD_LIST, index); }
        int index = 1;
    } pick;
    pick.comboAddItem(IDC_CARD_LIST, "0");
    pick.comboAddItem(IDC_CARD_LIST, "1");
    ASSERT_TRUE(pick.UpdateData(false));
    EXPECT_EQ(pick.comboSelection(IDC_CARD_LIST), 1);
    pick.setComboSelection(IDC_CARD_LIST, 0);
    ASSERT_TRUE(pick.UpdateData(true));
    EXPECT_EQ(pick.index, 0);
}

TEST(Neutral, WindowCaptionOwnerVisibilityAndUnits)
{
    QdxDialog card(IDD_CARD_TEST);
    QdxDialog counter(IDD_COUNTER_TEST);
    EXPECT_EQ(card.windowTitle(), "QDX5120生产测试程序");
    EXPECT_EQ(counter.owner(), nullptr);
    EXPECT_FALSE(card.isCreated());
    ASSERT_TRUE(card.Create());
    ASSERT_TRUE(counter.Create(&card));
    EXPECT_TRUE(card.isCreated());
    EXPECT_EQ(counter.owner(), &card);
    EXPECT_TRUE(card.isVisible()) << "a VISIBLE template shows itself";
    EXPECT_FALSE(counter.isVisible());
    counter.show();
    EXPECT_TRUE(counter.isVisible());
    counter.hide();
    EXPECT_FALSE(counter.isVisible());

    card.setWindowTitle("QDX5120_DIBit:-4");
    EXPECT_EQ(card.windowTitle(), "QDX5120_DIBit:-4");

    card.moveWindow(30, 40);
    const DlgRect r = card.windowRect();
    EXPECT_EQ(r.x, 30);
    EXPECT_EQ(r.y, 40);
    const DlgSize base = card.baseUnits();
    ASSERT_GT(base.width, 0);
    ASSERT_GT(base.height, 0);
    const DlgRect oneChar = card.mapDialogRect(DlgRect{4, 8, 4, 8});
    EXPECT_EQ(oneChar, (DlgRect{base.width, base.height, base.width, base.height}));
    // The client area is the template's size; the frame can only add to it.
    EXPECT_GE(r.width, card.mapDialogRect(DlgRect{0, 0, 427, 277}).width);
    EXPECT_GE(r.height, card.mapDialogRect(DlgRect{0, 0, 427, 277}).height);

    card.SetTimer(3, 50);
    EXPECT_TRUE(card.isTimerActive(3));
    EXPECT_FALSE(card.isTimerActive(4));
    card.KillTimer(3);
    EXPECT_FALSE(card.isTimerActive(3));
}

TEST(Neutral, ShowsAndHidesAreTold)
{
    ShowRecorder dlg(IDD_COUNTER_TEST);
    dlg.show(); // before Create: no window yet
    ASSERT_TRUE(dlg.Create());
    EXPECT_TRUE(dlg.seen.empty()) << "a template without VISIBLE stays hidden";
    dlg.show();
    dlg.hide();
    dlg.show();
    dlg.EndDialog(IDCANCEL); // a modeless window is hidden
    EXPECT_EQ(dlg.seen, (std::vector<bool>{true, false, true, false}));
}

TEST(Neutral, PromptFieldBoxesThenFocuses)
{
    Boxes boxes;
    QdxDialog dlg(IDD_CARD_TEST);
    ASSERT_TRUE(dlg.Create());
    dlg.focusControl(IDC_SERIAL_NO);
    EXPECT_EQ(dlg.focusedControlId(), IDC_SERIAL_NO);
    dlg.promptField(IDC_AUTO_COUNT, loadString(IDS_PROMPT_INT));
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"请输入一个整数。"});
    EXPECT_EQ(boxes.captions, std::vector<std::string>{"QDX5120_VC"});
    EXPECT_EQ(dlg.focusedControlId(), IDC_AUTO_COUNT);

    // A caption of its own, and the hook's answer.
    EXPECT_EQ(qdxMessageBox(&dlg, "x", "标题", MB_YESNO), IDOK);
    EXPECT_EQ(boxes.captions.back(), "标题");
}
