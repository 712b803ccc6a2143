// The dialog layer on its Win32 backend, under wine: the program's templates
// made into system dialogs, their controls reached by number, and the
// messages a user's actions send (clicks, keys, picks) reaching the
// handlers, timers, the modal run and the message boxes.
#include "dialog/dlglayer.h"
#include "dialog/inifile.h"
#include "dialog/win32_backend.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <richedit.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using qdx::win32::controlHandle;
using qdx::win32::pumpMessages;
using qdx::win32::pumpUntil;

namespace {

// The casts give plain HWNDs, so a test can send real Win32 messages to a window and compare what
// the system holds with what the layer reports.
HWND windowOf(const QdxDialog &dlg) { return static_cast<HWND>(qdx::win32::windowHandle(dlg)); }
HWND controlOf(const QdxDialog &dlg, int id) { return static_cast<HWND>(controlHandle(dlg, id)); }

// A dialog of the program's templates that records what reaches its hooks.
class Probe : public QdxDialog {
public:
    explicit Probe(int templateId, QdxDialog *owner = nullptr) : QdxDialog(templateId, owner) {}

    // The base runs first because it carries the members into the controls through
    // DoDataExchange(); `init` therefore sees filled fields. Returning true lets the layer put the
    // focus on the first tab stop.
    bool OnInitDialog() override
    {
        QdxDialog::OnInitDialog();
        return init ? init() : true;
    }
    // Counts before passing on, and still calls the base: its default ending is what hides a
    // modeless window and makes DoModal() return IDOK.
    void OnOK() override
    {
        ++oks;
        QdxDialog::OnOK();
    }
    void OnCancel() override
    {
        ++cancels;
        QdxDialog::OnCancel();
    }
    void OnClose() override
    {
        ++closes;
        QdxDialog::OnClose();
    }
    // The tick is recorded before the callback runs, so a callback that kills its own timer still
    // leaves that tick in `ticks`.
    void OnTimer(int id) override
    {
        ticks.push_back(id);
        if (timer)
            timer(id);
    }
    // Keys are recorded whether or not they are then consumed. Returning true keeps the key from
    // the default handling, such as Enter running OnOK().
    bool PreTranslateMessage(const KeyMessage &key) override
    {
        keys.push_back(key);
        return consume ? consume(key) : false;
    }
    // The command still goes to the base after being recorded, so watching the menu does not
    // replace the default handling.
    void OnSysCommand(int command) override
    {
        commands.push_back(command);
        QdxDialog::OnSysCommand(command);
    }
    void OnShowWindow(bool shown) override { shows.push_back(shown); }
    // Runs in both directions: members to controls at initialisation, and either way through
    // UpdateData(). A Probe without `exchange` moves no data, so its controls keep the template's
    // texts.
    void DoDataExchange(DataExchange &dx) override
    {
        if (exchange)
            exchange(dx);
    }

    int oks = 0;
    int cancels = 0;
    int closes = 0;
    std::vector<int> ticks;
    std::vector<KeyMessage> keys;
    std::vector<int> commands;
    std::vector<bool> shows;
    // These callbacks may stay empty. The hooks test them before calling, since calling an empty
    // std::function throws.
    std::function<bool()> init;
    std::function<void(int)> timer;
    std::function<bool(const KeyMessage &)> consume;
    std::function<void(DataExchange &)> exchange;
};

// A control's place in its dialog's client area, in pixels.
DlgRect clientRectOf(HWND dialog, HWND control)
{
    RECT r{};
    GetWindowRect(control, &r);
    // A null source window means screen coordinates, and a RECT is laid out as two POINTs, hence
    // the count of 2. With the client origin at screen (100, 50), a control spanning (130, 70) to
    // (190, 85) becomes (30, 20) to (90, 35), which is returned as x 30, y 20, width 60, height
    // 15.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&r), 2);
    return DlgRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Posts a key-down (and its key-up) to the window that has the focus, as the
// keyboard would, and handles the messages.
void pressKey(int vkey)
{
    HWND focus = GetFocus();
    // A fatal assertion leaves this helper but not the test that called it; the test runs on
    // without the key having been pressed.
    ASSERT_NE(focus, nullptr) << "no window has the keyboard focus";
    // Posted, not sent: the key has to pass through the message loop, where PreTranslateMessage
    // and the Enter and Esc handling see it. A sent message would go straight to the control's
    // window procedure.
    PostMessageW(focus, WM_KEYDOWN, WPARAM(vkey), 1);
    // Bits 30 and 31 mark a key that was down and is now being released; the low word is a repeat
    // count of 1.
    PostMessageW(focus, WM_KEYUP, WPARAM(vkey), LPARAM(0xC0000001));
    pumpMessages();
}

std::string wideToUtf8(const std::wstring &w)
{
    // The first call measures and the second fills. The length is given explicitly, so no
    // terminator is counted: "板卡" is two UTF-16 units and gives n = 6. For an empty text the call
    // returns 0 and the result is an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string windowTextOf(HWND h)
{
    // Texts longer than 511 characters are cut here, which is ample for the captions and button
    // texts it is used on.
    wchar_t buffer[512] = {};
    GetWindowTextW(h, buffer, 512);
    return wideToUtf8(buffer);
}

BOOL CALLBACK findBox(HWND w, LPARAM found)
{
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    // "#32770" is the system's class for dialogs, message boxes included, so the class alone does
    // not tell a box from the program's own windows. Asking the layer for its dialog does: a box
    // has none.
    if (std::wstring(cls) == L"#32770" && IsWindowVisible(w) && qdx::win32::dialogOfWindow(w) == nullptr)
        *reinterpret_cast<HWND *>(found) = w;
    // TRUE continues the enumeration, so if several windows matched, the last one would be kept.
    return TRUE;
}

// The message box of this thread that is up, or nullptr.
HWND findMessageBox()
{
    HWND box = nullptr;
    // Searching this thread's windows is enough, because qdxMessageBox() is called on the test's
    // own thread and the timer handler that searches runs there too.
    EnumThreadWindows(GetCurrentThreadId(), findBox, LPARAM(&box));
    return box;
}

} // namespace

// --- Templates made into windows ----------------------------------------------

TEST(Win32Templates, ControlsByNumberWithTheirTextsStylesAndPlaces)
{
    Probe card(IDD_CARD_TEST);
    HWND hwnd = windowOf(card);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_FALSE(card.isVisible()) << "a window appears only through Create() or DoModal()";
    EXPECT_EQ(card.windowTitle(), "QDX5120生产测试程序");

    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU), WS_POPUP | WS_CAPTION | WS_SYSMENU);

    // Every numbered control of the template is there, with its text.
    const DialogTemplate *tpl = findDialogTemplate(IDD_CARD_TEST);
    ASSERT_NE(tpl, nullptr);
    for (const ControlTemplate &c : tpl->controls) {
        // A control without a number cannot be looked up through the layer, so it is left out of
        // the comparison.
        if (c.id == kNoControlId)
            continue;
        ASSERT_TRUE(card.hasControl(c.id)) << c.id;
        // A drop-down's text is its picked item, not a caption, so it cannot be compared with the
        // template's text.
        if (c.kind != ControlKind::DropDown && c.kind != ControlKind::Icon) {
            EXPECT_EQ(card.controlText(c.id), c.text) << c.id;
        }
    }
    EXPECT_EQ(card.controlText(IDC_READ_ALL), "读取全部（16进制)");
    // A number the template does not have is no error: the query answers false and the text reads
    // as empty.
    EXPECT_FALSE(card.hasControl(4242));
    EXPECT_EQ(card.controlText(4242), "");

    // Styles: the input boxes are disabled, the outputs enabled, the base
    // address read-only.
    EXPECT_FALSE(card.isControlEnabled(IDC_DI_FIRST));
    EXPECT_TRUE(card.isControlEnabled(IDC_DO_FIRST));
    EXPECT_NE(GetWindowLongW(controlOf(card, IDC_BASE_ADDR), GWL_STYLE) & ES_READONLY, 0);
    EXPECT_EQ(GetWindowLongW(controlOf(card, IDC_SERIAL_NO), GWL_STYLE) & ES_READONLY, 0);

    // The system converted the dialog units with the template's font: the
    // client area and each control are the template's rectangles in the
    // dialog's base units.
    RECT client{};
    GetClientRect(hwnd, &client);
    // Dialog units scale with the font: 4 horizontal units make one base width and 8 vertical
    // units one base height. The client rectangle starts at 0, 0, so its right and bottom are its
    // width and height.
    const DlgRect size = card.mapDialogRect(DlgRect{0, 0, tpl->rect.width, tpl->rect.height});
    EXPECT_EQ(client.right, size.width);
    EXPECT_EQ(client.bottom, size.height);
    const ControlTemplate *readAll = tpl->control(IDC_READ_ALL);
    EXPECT_EQ(clientRectOf(hwnd, controlOf(card, IDC_READ_ALL)), card.mapDialogRect(readAll->rect));

    // The counter window's 8-point font gives smaller units than the card
    // window's 9 points.
    Probe counter(IDD_COUNTER_TEST);
    EXPECT_LT(counter.baseUnits().height, card.baseUnits().height);
    EXPECT_GT(card.baseUnits().width, 0);
}

TEST(Win32Templates, ChineseTextsSurviveTheRoundTrip)
{
    Probe card(IDD_CARD_TEST);
    // The empty text comes last on purpose in this order: it has to erase the text set just before
    // it, not merely be found in an untouched field.
    const std::vector<std::string> texts = {"板卡序列号 QDX-0001", "名称：测试台①", "ÄÖÜ €", ""};
    for (const std::string &text : texts) {
        card.setControlText(IDC_CARD_NAME, text);
        EXPECT_EQ(card.controlText(IDC_CARD_NAME), text);
        card.setWindowTitle(text);
        EXPECT_EQ(card.windowTitle(), text);
    }
    // What the system holds is the text, not its bytes.
    card.setControlText(IDC_CARD_NAME, "板卡");
    // The length is in UTF-16 units, 2 for these two characters. Had the UTF-8 bytes been stored
    // as characters, it would be 6.
    EXPECT_EQ(GetWindowTextLengthW(controlOf(card, IDC_CARD_NAME)), 2);
}

TEST(Win32Templates, MissingTemplateGivesAnEmptyDialog)
{
    // No template has this number. Writing to such a dialog must do nothing, and reads fall back
    // to an empty text and a selection of -1.
    Probe none(4711);
    EXPECT_FALSE(none.hasControl(IDOK));
    none.setControlText(1, "x");
    EXPECT_EQ(none.controlText(1), "");
    EXPECT_EQ(none.comboSelection(1), -1);
}

// --- Check boxes and combo boxes ------------------------------------------------

TEST(Win32Controls, CheckBoxClickedByTheUserReachesItsHandlerSetCheckedDoesNot)
{
    Probe card(IDD_CARD_TEST);
    std::vector<int> clicked;
    card.onClickedRange(IDC_DO_FIRST, IDC_DO_LAST, [&](int id) { clicked.push_back(id); });
    int timedRead = 0;
    card.onClicked(IDC_TIMED_READ, [&] { ++timedRead; });

    // Setting the state from the program changes the box without a click notification, so a
    // handler that drives the outputs is not run by a mere refresh.
    card.setChecked(IDC_DO_FIRST + 3, true);
    EXPECT_TRUE(card.isChecked(IDC_DO_FIRST + 3));
    EXPECT_TRUE(clicked.empty());

    // BM_CLICK acts as a user's click: the box toggles itself and notifies the dialog. Being sent,
    // it returns after the handler has run, so no messages need pumping before the checks.
    SendMessageW(controlOf(card, IDC_DO_FIRST + 5), BM_CLICK, 0, 0);
    EXPECT_TRUE(card.isChecked(IDC_DO_FIRST + 5)) << "an automatic check box toggles itself";
    SendMessageW(controlOf(card, IDC_DO_FIRST + 5), BM_CLICK, 0, 0);
    EXPECT_FALSE(card.isChecked(IDC_DO_FIRST + 5));
    SendMessageW(controlOf(card, IDC_TIMED_READ), BM_CLICK, 0, 0);
    // Both clicks on the same box are reported, the one that checks it and the one that clears it.
    // The timed-read box lies outside the range and reaches its own handler instead.
    EXPECT_EQ(clicked, (std::vector<int>{IDC_DO_FIRST + 5, IDC_DO_FIRST + 5}));
    EXPECT_EQ(timedRead, 1);
    EXPECT_FALSE(card.isChecked(IDC_READ_ALL)) << "a push button has no check state";
}

TEST(Win32Controls, ComboListsAndSelection)
{
    Probe launcher(IDD_LAUNCHER);
    EXPECT_EQ(launcher.comboItemCount(IDC_CARD_LIST), 0);
    for (const char *item : {"0", "1", "2"})
        launcher.comboAddItem(IDC_CARD_LIST, item);
    EXPECT_EQ(launcher.comboItemCount(IDC_CARD_LIST), 3);
    EXPECT_EQ(launcher.comboSelection(IDC_CARD_LIST), -1) << "adding to an empty list selects nothing";
    EXPECT_EQ(launcher.comboItemText(IDC_CARD_LIST, 2), "2");
    // Index 3 is one past the last of three items and reads as an empty text.
    EXPECT_EQ(launcher.comboItemText(IDC_CARD_LIST, 3), "");

    launcher.setComboSelection(IDC_CARD_LIST, 1);
    EXPECT_EQ(launcher.comboSelection(IDC_CARD_LIST), 1);
    EXPECT_EQ(launcher.controlText(IDC_CARD_LIST), "1");
    launcher.setControlText(IDC_CARD_LIST, "2"); // a list: the item of that text
    EXPECT_EQ(launcher.comboSelection(IDC_CARD_LIST), 2);
    // Neither a text that no item has nor an index past the end selects anything: both leave the
    // selection at -1.
    launcher.setControlText(IDC_CARD_LIST, "7");
    EXPECT_EQ(launcher.comboSelection(IDC_CARD_LIST), -1);
    launcher.setComboSelection(IDC_CARD_LIST, 9);
    EXPECT_EQ(launcher.comboSelection(IDC_CARD_LIST), -1);

    // The counter window's source lists come with the template's items.
    Probe counter(IDD_COUNTER_TEST);
    EXPECT_EQ(counter.comboItemCount(IDC_SOURCE_FIRST), 2);
    EXPECT_EQ(counter.comboItemText(IDC_SOURCE_FIRST, 1), "外部");
    // With false the exchange writes members to controls; UpdateData(true) goes the other way.
    // Index 1 therefore picks the second item, "外部".
    DataExchange out(&counter, false);
    int index = 1;
    out.comboIndex(IDC_SOURCE_FIRST, index);
    EXPECT_EQ(counter.controlText(IDC_SOURCE_FIRST), "外部");
}

TEST(Win32Controls, UserPicksAndTypingReachTheComboHandlersProgramChangesDoNot)
{
    Probe card(IDD_CARD_TEST);
    int selChanges = 0;
    int editChanges = 0;
    std::string shownAtPick;
    card.onSelChange(IDC_SET_ALL, [&] {
        ++selChanges;
        // The text has to be read inside the handler. Win32 sends the selection change before the
        // combo's edit field takes the new item, so a check made after the key would not show
        // whether the layer had already brought the field up to date.
        shownAtPick = card.controlText(IDC_SET_ALL);
    });
    card.onEditChange(IDC_SET_ALL, [&] { ++editChanges; });
    ASSERT_TRUE(card.Create());

    card.setControlText(IDC_SET_ALL, "12345678");
    // Picking item 0 replaces the text written one line earlier, and neither change calls a
    // handler. It also fixes the starting point for the Down key below, which moves from item 0 to
    // item 1.
    card.setComboSelection(IDC_SET_ALL, 0);
    EXPECT_EQ(selChanges, 0);
    EXPECT_EQ(editChanges, 0);
    EXPECT_EQ(card.controlText(IDC_SET_ALL), "55555555");

    // The arrow key picks the next item, as the operator's keyboard does.
    card.focusControl(IDC_SET_ALL);
    pressKey(VK_DOWN);
    EXPECT_EQ(selChanges, 1);
    EXPECT_EQ(card.comboSelection(IDC_SET_ALL), 1);
    EXPECT_EQ(shownAtPick, "AAAAAAAA") << "the handler sees the picked item in the edit field";
    EXPECT_EQ(card.controlText(IDC_SET_ALL), "AAAAAAAA");

    // Typing into the edit field: each character is an edit change.
    HWND edit = GetWindow(controlOf(card, IDC_SET_ALL), GW_CHILD);
    ASSERT_NE(edit, nullptr);
    // Selecting the whole text makes 'F' replace "AAAAAAAA"; '0' then follows it. That gives "F0"
    // and two edit changes.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, WM_CHAR, WPARAM('F'), 1);
    SendMessageW(edit, WM_CHAR, WPARAM('0'), 1);
    pumpMessages();
    EXPECT_EQ(editChanges, 2);
    EXPECT_EQ(card.controlText(IDC_SET_ALL), "F0");
}

// --- The rich edit log pane -------------------------------------------------------

TEST(Win32RichEdit, AppendedLinesGoToTheEndWhateverTheSelectionAndAreNotCut)
{
    Probe launcher(IDD_LAUNCHER);
    wchar_t cls[32] = {};
    GetClassNameW(controlOf(launcher, IDC_LOG_PANE), cls, 32);
    EXPECT_EQ(lstrcmpiW(cls, L"RICHEDIT50W"), 0) << "the class names compare without regard to case";

    launcher.appendText(IDC_LOG_PANE, "Card NO:0,Device ID:5120, Sub DeviceID:1\r\n");
    launcher.appendText(IDC_LOG_PANE, "板卡 1 无法打开\r\n");
    EXPECT_EQ(launcher.controlText(IDC_LOG_PANE), "Card NO:0,Device ID:5120, Sub DeviceID:1\r\n板卡 1 无法打开\r\n");

    // The operator's selection at the start does not move the next line.
    SendMessageW(controlOf(launcher, IDC_LOG_PANE), EM_SETSEL, 0, 4);
    launcher.appendText(IDC_LOG_PANE, "end\r\n");
    const std::string text = launcher.controlText(IDC_LOG_PANE);
    EXPECT_EQ(text.substr(0, 8), "Card NO:");
    EXPECT_EQ(text.substr(text.size() - 5), "end\r\n");

    // Given the focus (it is the launcher's first tab stop), the pane keeps
    // its caret at the end rather than selecting the whole log.
    ASSERT_TRUE(launcher.Create());
    launcher.show();
    launcher.focusControl(IDC_LOG_PANE);
    ASSERT_EQ(launcher.focusedControlId(), IDC_LOG_PANE);
    CHARRANGE selection{};
    SendMessageW(controlOf(launcher, IDC_LOG_PANE), EM_EXGETSEL, 0, LPARAM(&selection));
    // Equal ends mean a bare caret with nothing selected; a position above 0 means it is not at
    // the start of the log.
    EXPECT_EQ(selection.cpMin, selection.cpMax);
    EXPECT_GT(selection.cpMin, 0);

    // A long session's log is kept whole (a rich edit's default limit is
    // 32767 characters).
    const std::string line(78, 'x');
    // 600 lines of 78 characters plus CR LF make 48000, well past the default limit. The lines
    // appended earlier push the total above that, so the strict comparison below holds.
    for (int i = 0; i < 600; ++i)
        launcher.appendText(IDC_LOG_PANE, line + "\r\n");
    EXPECT_GT(launcher.controlText(IDC_LOG_PANE).size(), 600u * 80u);
}

// --- Data exchange ------------------------------------------------------------------

TEST(Win32Exchange, RefusedFieldIsPromptedAndGetsTheFocusWithItsTextSelected)
{
    Probe card(IDD_CARD_TEST);
    std::string serial = "old";
    int32_t count = 500;
    // The order of the two calls matters to this test: the serial number is exchanged before the
    // count, so a refused count leaves the new serial number already taken.
    card.exchange = [&](DataExchange &dx) {
        dx.text(IDC_SERIAL_NO, serial);
        dx.number(IDC_AUTO_COUNT, count);
    };
    ASSERT_TRUE(card.Create());
    EXPECT_EQ(card.controlText(IDC_AUTO_COUNT), "500") << "OnInitDialog wrote the members";

    card.setControlText(IDC_SERIAL_NO, "SN-新-1");
    card.setControlText(IDC_AUTO_COUNT, "12x");
    std::vector<std::string> prompts;
    std::vector<std::string> captions;
    // The hook answers in place of a real box, which would otherwise wait for a user inside
    // UpdateData(). It stays in force until the end of the test.
    ScopedMessageBoxHook hook([&](const std::string &text, const std::string &caption) {
        prompts.push_back(text);
        captions.push_back(caption);
        return IDOK;
    });
    // "12x" is not a whole number, so the exchange stops there: the prompt is given, `count` keeps
    // its 500 and the result is false.
    EXPECT_FALSE(card.UpdateData(true));
    EXPECT_EQ(serial, "SN-新-1") << "the fields before the refused one are taken";
    EXPECT_EQ(count, 500);
    EXPECT_EQ(prompts, std::vector<std::string>{"请输入一个整数。"});
    EXPECT_EQ(captions, std::vector<std::string>{"QDX5120_VC"});
    EXPECT_EQ(card.focusedControlId(), IDC_AUTO_COUNT);
    DWORD from = 0;
    DWORD to = 0;
    SendMessageW(controlOf(card, IDC_AUTO_COUNT), EM_GETSEL, WPARAM(&from), LPARAM(&to));
    EXPECT_EQ(from, 0u);
    // 0 to 3 covers all of "12x", so that the operator's next typing replaces the refused text.
    EXPECT_EQ(to, 3u);

    // Spaces around a number are accepted, and so is a minus sign. The prompt count staying at 1
    // shows that this second exchange asked nothing.
    card.setControlText(IDC_AUTO_COUNT, " -7 ");
    EXPECT_TRUE(card.UpdateData(true));
    EXPECT_EQ(count, -7);
    EXPECT_EQ(prompts.size(), 1u);
}

// --- Buttons and the default IDOK / IDCANCEL ---------------------------------------

TEST(Win32Buttons, PushButtonClickReachesItsHandlerAndIdOkWithoutOneEndsTheDialog)
{
    Probe card(IDD_CARD_TEST);
    int readAll = 0;
    card.onClicked(IDC_READ_ALL, [&] { ++readAll; });
    SendMessageW(controlOf(card, IDC_READ_ALL), BM_CLICK, 0, 0);
    EXPECT_EQ(readAll, 1);

    Probe about(IDD_ABOUTBOX);
    // The click is made during initialisation because DoModal() does not return until the dialog
    // ends, so the test cannot click after calling it.
    about.init = [&] {
        SendMessageW(controlOf(about, IDOK), BM_CLICK, 0, 0); // "确定": no handler of its own
        return true;
    };
    EXPECT_EQ(about.DoModal(), IDOK);
    EXPECT_EQ(about.oks, 1);
    EXPECT_FALSE(about.isVisible());
}

// --- Timers -------------------------------------------------------------------------------

TEST(Win32Timers, TimersTickUntilKilledAndRestartWhenSetAgain)
{
    Probe card(IDD_CARD_TEST);
    card.SetTimer(0, 10);
    card.SetTimer(3, 1);
    EXPECT_TRUE(card.isTimerActive(0));
    EXPECT_TRUE(card.isTimerActive(3));
    EXPECT_FALSE(card.isTimerActive(1));
    // Waits for at least three ticks of each timer instead of an exact number: timer messages have
    // low priority and may be merged, so counts depend on the machine's load.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return std::count(card.ticks.begin(), card.ticks.end(), 0) >= 3 &&
                   std::count(card.ticks.begin(), card.ticks.end(), 3) >= 3;
        },
        5000));
    card.KillTimer(0);
    card.KillTimer(3);
    EXPECT_FALSE(card.isTimerActive(0));
    // Cleared after the timers are killed, so whatever appears from here on would be a late tick.
    card.ticks.clear();
    // The condition never holds, so messages are pumped for the whole time limit and a stray tick
    // gets its chance to arrive.
    pumpUntil([] { return false; }, 100);
    EXPECT_TRUE(card.ticks.empty()) << "a killed timer does not tick";

    // A timer that ends the window's ticking from its own handler.
    card.timer = [&](int id) { card.KillTimer(id); };
    card.SetTimer(1, 5);
    // The wait is many times the timer's period of 5; a timer that outlived its KillTimer() call
    // would tick repeatedly and leave more than one entry.
    pumpUntil([] { return false; }, 150);
    EXPECT_EQ(card.ticks, std::vector<int>{1});
}

// --- Keys: PreTranslateMessage, Enter and Esc -------------------------------------------

TEST(Win32Keys, EnterClicksTheDefaultButtonEscCancels)
{
    Probe counter(IDD_COUNTER_TEST);
    int stops = 0;
    counter.onClicked(IDC_STOP, [&] { ++stops; });
    ASSERT_TRUE(counter.Create());
    counter.show();
    counter.focusControl(IDC_FILTER);
    ASSERT_EQ(counter.focusedControlId(), IDC_FILTER);

    pressKey(VK_RETURN);
    EXPECT_EQ(stops, 1) << "Enter in an edit clicks the default button \"停止\"";
    EXPECT_EQ(counter.oks, 0);
    ASSERT_FALSE(counter.keys.empty());
    EXPECT_EQ(counter.keys.back().vkey, VK_RETURN);
    EXPECT_EQ(counter.keys.back().controlId, IDC_FILTER);

    // With the default button disabled, Enter must do nothing at all; the count of OnOK() calls is
    // checked too, so that the key does not fall through to ending the dialog.
    counter.enableControl(IDC_STOP, false);
    pressKey(VK_RETURN);
    EXPECT_EQ(stops, 1) << "a disabled default button is not clicked";
    EXPECT_EQ(counter.oks, 0);
    counter.enableControl(IDC_STOP, true);

    int starts = 0;
    counter.onClicked(IDC_START, [&] { ++starts; });
    // The focus decides which button Enter clicks: a focused push button takes the place of the
    // template's default, so `stops` stays at 1.
    counter.focusControl(IDC_START);
    pressKey(VK_RETURN);
    EXPECT_EQ(starts, 1) << "Enter on a push button clicks that button";
    EXPECT_EQ(stops, 1);

    pressKey(VK_ESCAPE);
    EXPECT_EQ(counter.cancels, 1);
    EXPECT_FALSE(counter.isVisible());
}

TEST(Win32Keys, EnterWithoutDefaultButtonRunsOnOkUnlessPreTranslateTakesIt)
{
    Probe card(IDD_CARD_TEST);
    // Takes Enter in the serial number field alone, so the same key in the name field below still
    // reaches OnOK().
    card.consume = [](const KeyMessage &key) { return key.vkey == VK_RETURN && key.controlId == IDC_SERIAL_NO; };
    ASSERT_TRUE(card.Create());
    ASSERT_TRUE(card.isVisible()) << "a VISIBLE template is shown by Create()";

    card.focusControl(IDC_SERIAL_NO);
    pressKey(VK_RETURN);
    EXPECT_EQ(card.oks, 0) << "PreTranslateMessage consumed Enter in the serial number";
    EXPECT_TRUE(card.isVisible());

    card.focusControl(IDC_CARD_NAME);
    pressKey(VK_RETURN);
    EXPECT_EQ(card.oks, 1);
    EXPECT_FALSE(card.isVisible()) << "OnOK() ended (hid) the modeless window";

    // Alt+F4 closes the window as its close box does.
    card.show();
    card.focusControl(IDC_CARD_NAME);
    // The Enter keys from above are already in `keys`; remembering the size shows that a new entry
    // was added before back() is examined.
    const std::size_t seen = card.keys.size();
    // KF_ALTDOWN shifted into the high word sets bit 29, the message's own mark that Alt is held.
    // The shift binds before the `|`, leaving 1 as the repeat count.
    PostMessageW(GetFocus(), WM_SYSKEYDOWN, VK_F4, LPARAM(1 | KF_ALTDOWN << 16));
    pumpMessages();
    ASSERT_GT(card.keys.size(), seen);
    EXPECT_EQ(card.keys.back().vkey, VK_F4);
    EXPECT_EQ(card.keys.back().modifiers & KeyAlt, unsigned(KeyAlt));
    EXPECT_EQ(card.closes, 1);
    EXPECT_FALSE(card.isVisible());
}

// --- Creation, showing, the modal run ------------------------------------------------------

TEST(Win32Window, ShowBeforeCreateDoesNothingAndShowHideAreTold)
{
    Probe counter(IDD_COUNTER_TEST);
    counter.show();
    EXPECT_FALSE(counter.isVisible());
    EXPECT_TRUE(counter.shows.empty());

    Probe card(IDD_CARD_TEST);
    ASSERT_TRUE(counter.Create(&card));
    EXPECT_FALSE(counter.Create(&card)) << "created once";
    EXPECT_EQ(counter.owner(), &card);
    EXPECT_EQ(GetWindow(windowOf(counter), GW_OWNER), windowOf(card));
    EXPECT_FALSE(counter.isVisible()) << "the counter template is not VISIBLE";
    // OnInitDialog() returned true: the first tab stop gets the focus, also
    // when the window is shown only later.
    EXPECT_EQ(counter.focusedControlId(), IDC_FILTER);
    counter.show();
    EXPECT_EQ(counter.focusedControlId(), IDC_FILTER);
    EXPECT_EQ(GetFocus(), controlOf(counter, IDC_FILTER));
    // The window is already visible, so this second call is not told: the record below holds one
    // true and one false.
    counter.show();
    counter.hide();
    EXPECT_EQ(counter.shows, (std::vector<bool>{true, false}));

    // The counter window sits at the template's place in its owner's client
    // area: the template's 0, 0 is the owner's client origin.
    card.moveWindow(200, 150);
    counter.show();
    POINT origin{0, 0};
    ClientToScreen(windowOf(card), &origin);
    // A new window is needed here, as `counter` was created before its owner moved.
    Probe placed(IDD_COUNTER_TEST);
    ASSERT_TRUE(placed.Create(&card));
    EXPECT_EQ(placed.windowRect().x, origin.x);
    EXPECT_EQ(placed.windowRect().y, origin.y);

    counter.moveWindow(123, 45);
    const DlgRect r = counter.windowRect();
    EXPECT_EQ(r.x, 123);
    EXPECT_EQ(r.y, 45);
    // "Greater than the width minus 1" means at least the width: the window rectangle includes the
    // frame around the 370-unit client area.
    EXPECT_GT(r.width, counter.mapDialogRect(DlgRect{0, 0, 370, 271}).width - 1);
}

TEST(Win32Window, ModalRunEndsWithEndDialogAndHoldsBackOnlyItsOwner)
{
    Probe launcher(IDD_LAUNCHER);
    Probe card(IDD_CARD_TEST, &launcher);
    Probe other(IDD_COUNTER_TEST);
    ASSERT_TRUE(card.Create());
    ASSERT_TRUE(other.Create());
    other.show();

    Probe about(IDD_ABOUTBOX, &card);
    bool ownerHeld = false;
    bool otherFree = false;
    about.init = [&] {
        // DoModal() blocks the test, so the checks are made from a timer started before the loop
        // runs. Its tick arrives during the modal run, while the owner is held back.
        about.SetTimer(7, 10);
        return true;
    };
    about.timer = [&](int) {
        ownerHeld = !IsWindowEnabled(windowOf(card));
        otherFree = IsWindowEnabled(windowOf(other)) != FALSE;
        about.KillTimer(7);
        // 42 is no button's number; DoModal() must hand back whatever value EndDialog() was given.
        about.EndDialog(42);
    };
    EXPECT_EQ(about.DoModal(), 42);
    EXPECT_TRUE(ownerHeld);
    EXPECT_TRUE(otherFree);
    EXPECT_TRUE(IsWindowEnabled(windowOf(card))) << "the owner takes input again";
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.shows, (std::vector<bool>{true, false}));

    // Ended before its loop: never shown.
    Probe early(IDD_ABOUTBOX, &card);
    early.init = [&] {
        // Ending the dialog during initialisation makes DoModal() return the result without
        // showing the window, so no show or hide is recorded.
        early.EndDialog(IDCANCEL);
        return true;
    };
    EXPECT_EQ(early.DoModal(), IDCANCEL);
    EXPECT_TRUE(early.shows.empty());

    // Esc in a modal run.
    Probe escaped(IDD_ABOUTBOX);
    escaped.init = [&] {
        // Posted so that it waits in the queue until the modal loop picks it up; it is addressed
        // to the OK button directly and needs no focus yet.
        PostMessageW(controlOf(escaped, IDOK), WM_KEYDOWN, VK_ESCAPE, 1);
        return true;
    };
    EXPECT_EQ(escaped.DoModal(), IDCANCEL);
    EXPECT_EQ(escaped.cancels, 1);
}

TEST(Win32Window, SystemMenuCommandsAndTheCloseBox)
{
    Probe card(IDD_CARD_TEST);
    card.addSystemMenuSeparator();
    card.addSystemMenuItem(IDM_ABOUTBOX, "关于 QDX5120_VC(&A)...");
    // FALSE asks for the window's own menu with its added items; TRUE would reset it to the
    // standard one.
    HMENU menu = GetSystemMenu(windowOf(card), FALSE);
    ASSERT_NE(menu, nullptr);
    wchar_t text[64] = {};
    ASSERT_GT(GetMenuStringW(menu, IDM_ABOUTBOX, text, 64, MF_BYCOMMAND), 0);
    EXPECT_EQ(wideToUtf8(text), "关于 QDX5120_VC(&A)...");

    ASSERT_TRUE(card.Create());
    // The program's own item reaches OnSysCommand() and leaves the window open, whereas SC_CLOSE
    // below ends in OnClose().
    SendMessageW(windowOf(card), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    EXPECT_EQ(card.commands, std::vector<int>{IDM_ABOUTBOX});
    EXPECT_TRUE(card.isVisible());
    SendMessageW(windowOf(card), WM_SYSCOMMAND, SC_CLOSE, 0); // the close box
    EXPECT_EQ(card.closes, 1);
    EXPECT_FALSE(card.isVisible());
    card.show();
    // The direct close message takes the same way as the system menu's command, which is why the
    // count goes on to 2.
    SendMessageW(windowOf(card), WM_CLOSE, 0, 0);
    EXPECT_EQ(card.closes, 2);
}

TEST(Win32Window, TheApplicationIconFromTheResources)
{
    // The About box's ICON control shows icon 128.
    Probe about(IDD_ABOUTBOX);
    HWND picture = nullptr;
    for (HWND c = GetWindow(windowOf(about), GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        // The picture is recognised by its style instead of its number: the mask keeps the static
        // control's type bits, which are compared with SS_ICON.
        if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            picture = c;
    }
    ASSERT_NE(picture, nullptr);
    EXPECT_NE(SendMessageW(picture, STM_GETICON, 0, 0), 0);

    // The window's own icon, big and small.
    Probe card(IDD_CARD_TEST);
    // Checked before setIcon(), so the icons found below are known to come from that call.
    EXPECT_EQ(SendMessageW(windowOf(card), WM_GETICON, ICON_BIG, 0), 0);
    card.setIcon(IDI_APP);
    EXPECT_NE(SendMessageW(windowOf(card), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(windowOf(card), WM_GETICON, ICON_SMALL, 0), 0);
}

// --- Message boxes ------------------------------------------------------------------------

TEST(Win32MessageBox, HookAnswersWithoutABox)
{
    std::vector<std::string> seen;
    ScopedMessageBoxHook hook([&](const std::string &text, const std::string &caption) {
        seen.push_back(caption + "|" + text);
        return IDCANCEL;
    });
    // An empty caption is replaced by the program's name, as the first entry of `seen` shows; a
    // given caption is kept. Both calls return what the hook answered.
    EXPECT_EQ(qdxMessageBox(nullptr, "写入失败", {}, MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(qdxMessageBox(nullptr, "b", "标题"), IDCANCEL);
    EXPECT_EQ(seen, (std::vector<std::string>{"QDX5120_VC|写入失败", "标题|b"}));
}

TEST(Win32MessageBox, RealBoxHoldsItsOwnerAndHasTheStringTableButtons)
{
    Probe card(IDD_CARD_TEST);
    Probe other(IDD_COUNTER_TEST);
    ASSERT_TRUE(card.Create());
    ASSERT_TRUE(other.Create());
    other.show();

    // The other window's timer finds the box, looks at it and answers it.
    std::string caption;
    std::string text;
    std::string okText;
    bool ownerHeld = false;
    bool otherFree = false;
    // qdxMessageBox() does not return until the box is answered, so the answer must come from
    // inside its message loop. A timer on a window the box does not hold back does this, storing
    // what it sees in locals that are checked after the box has closed.
    other.timer = [&](int) {
        HWND box = findMessageBox();
        // The box may not be up at the first tick; the timer is left running and the next tick
        // looks again.
        if (box == nullptr)
            return;
        // Stopped as soon as the box is found, so that it is examined and answered once.
        other.KillTimer(0);
        caption = windowTextOf(box);
        okText = windowTextOf(GetDlgItem(box, IDOK));
        // The box's text sits in a child control, found here by its content. If no child had it,
        // `text` would stay empty and the check below would fail.
        for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
            if (windowTextOf(c) == "序列号写入失败")
                text = windowTextOf(c);
        }
        ownerHeld = GetWindow(box, GW_OWNER) == windowOf(card) && !IsWindowEnabled(windowOf(card));
        otherFree = IsWindowEnabled(windowOf(other)) != FALSE;
        // This is the notification a click on OK sends. It is posted, so the handler finishes with
        // the box still there and the box's own loop closes it.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(box, IDOK)));
    };
    other.SetTimer(0, 20);
    EXPECT_EQ(qdxMessageBox(&card, "序列号写入失败", {}, MB_OK), IDOK);
    EXPECT_EQ(caption, "QDX5120_VC");
    EXPECT_EQ(okText, "确定");
    EXPECT_EQ(text, "序列号写入失败");
    EXPECT_TRUE(ownerHeld);
    EXPECT_TRUE(otherFree);
    EXPECT_TRUE(IsWindowEnabled(windowOf(card)));
}

// --- The INI file of window positions ----------------------------------------------------

TEST(Win32IniFile, PositionsKeptInAFolderWithAChineseName)
{
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // The process number keeps runs that share the temporary folder apart. The spaces and Chinese
    // characters in the name are the point of the test.
    const std::wstring folder = std::wstring(temp) + L"qdx 配置 " + std::to_wstring(GetCurrentProcessId());
    // A folder left behind under the same name is accepted, as an earlier run may have had this
    // process number.
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::wstring file = folder + L"\\config.txt";
    const std::string path = wideToUtf8(file);

    EXPECT_TRUE(qdx::iniWriteString(path, "infoDlg", "left", "-40"));
    EXPECT_TRUE(qdx::iniWriteString(path, "infoDlg", "top", "12"));
    EXPECT_EQ(qdx::iniReadInt(path, "infoDlg", "left", 0), -40);
    // Section names are matched without regard to case: "INFODLG" finds what was written under
    // "infoDlg".
    EXPECT_EQ(qdx::iniReadInt(path, "INFODLG", "top", 0), 12);
    // The file was written through its UTF-8 path and is looked up here by its wide name. Had the
    // path's bytes been taken for another encoding, no file would be found under this name.
    EXPECT_EQ(GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES, true) << "the file has the folder's name";

    // The file goes first, since RemoveDirectoryW() removes only an empty folder.
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}
