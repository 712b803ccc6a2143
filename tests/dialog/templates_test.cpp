// The four dialog templates as data, and the widgets built from them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextEdit>

#include "dialog/dlglayer.h"
#include "dialog/qt_backend.h"
#include "qt_printers.h"
#include "resource.h"

namespace {

using K = ControlKind;

// One control as the program's documentation gives it.  A null rect is not
// checked (column headers whose place is not prescribed).
struct Expected {
    // With kNoControlId, find() identifies the control by kind and text instead, so two such rows
    // of one dialog must differ in at least one of them.
    int id;
    K kind;
    QString text;
    // In dialog units, as left, top, width and height; they become pixels only through a dialog's
    // mapDialogRect().
    QRect du;
    unsigned styles; // bits that must be set; VISIBLE/DISABLED/READONLY must match exactly
    // Compared as a whole list, so a row without items also asserts that the template gives the
    // control none.
    QStringList items = {};
};

constexpr unsigned V = StVisible;
constexpr unsigned D = StDisabled;
constexpr unsigned R = StReadOnly;

// Decodes the bytes as UTF-8, which is right only while the compiler keeps string literals in
// UTF-8.
QString u(const char *s) { return QString::fromUtf8(s); }

// Keeps the order, so comparing two of these lists checks the sequence of the entries as well as
// their texts.
QStringList qtList(const std::vector<std::string> &items)
{
    QStringList out;
    for (const std::string &item : items)
        out << QString::fromStdString(item);
    return out;
}

// Neither the icon nor the text line has an id, so find() tells them apart by kind.
std::vector<Expected> expected100()
{
    return {
        {kNoControlId, K::Icon, "128", {14, 14, 21, 20}, V},
        {kNoControlId, K::LText, u("QDX5120_VC，1.0 版"), {42, 14, 114, 8}, V | StNoPrefix},
        {IDOK, K::DefPushButton, u("确定"), {113, 41, 50, 14}, V},
    };
}

// The rows may stand in any order, because they are looked up by id or text; the tab order has a
// test of its own. The number of rows does count: 22 here plus 64 bit boxes must equal the
// template's 86 controls.
std::vector<Expected> expected102()
{
    std::vector<Expected> e = {
        {IDC_BASE_ADDR, K::Edit, "", {49, 21, 38, 13}, V | R},
        {kNoControlId, K::LText, u("板卡基地址"), {50, 7, 35, 8}, V},
        {IDC_CARD_NO, K::Edit, "", {7, 21, 38, 13}, V | R},
        {kNoControlId, K::LText, u("板卡序号"), {7, 7, 28, 8}, V},
        {kNoControlId, K::GroupBox, u("开关量输入"), {23, 47, 307, 101}, V},
        {kNoControlId, K::GroupBox, u("开关量输出"), {23, 153, 306, 101}, V},
        {IDC_SET_ALL, K::DropDown, "", {341, 171, 56, 48}, V, {"55555555", "AAAAAAAA", "00000000", "FFFFFFFF"}},
        {kNoControlId, K::LText, u("设置全部（16进制）"), {341, 158, 64, 8}, V},
        {IDC_READ_ALL, K::PushButton, u("读取全部（16进制)"), {333, 52, 74, 16}, V},
        {IDC_INPUT_WORD, K::Edit, "", {335, 77, 55, 13}, V | R},
        {IDC_TIMED_READ, K::CheckBox, u("定时读取"), {335, 98, 43, 10}, V},
        {IDC_TIMED_WALK, K::CheckBox, u("定时下一通道输出1"), {342, 193, 75, 10}, V},
        {IDC_NEXT_CHANNEL, K::PushButton, u("下一通道输出1"), {338, 209, 74, 16}, V},
        {IDC_COUNTER_TEST, K::PushButton, u("计数器测试"), {311, 17, 48, 14}, V},
        {IDC_CLEAR_ERROR, K::PushButton, u("清除错误号"), {365, 17, 48, 14}, V},
        {IDC_SERIAL_NO, K::Edit, "", {95, 21, 65, 13}, V},
        {kNoControlId, K::LText, u("板卡序列号"), {96, 7, 35, 8}, V},
        {IDC_CARD_NAME, K::Edit, "", {171, 21, 46, 13}, V},
        {kNoControlId, K::LText, u("板卡名称"), {172, 7, 28, 8}, V},
        {IDC_AUTO_TEST, K::CheckBox, u("自动测试"), {335, 121, 43, 10}, V},
        {IDC_AUTO_COUNT, K::Edit, "", {375, 121, 38, 13}, V},
        {kNoControlId, K::LText, u("次数"), {376, 111, 15, 8}, V},
    };
    // The input rows are unevenly spaced (steps of 19, 21 and 19 units), so they cannot be
    // computed like the columns.
    const int inRows[] = {67, 86, 107, 126};
    const int outRows[] = {173, 193, 213, 233};
    for (int k = 0; k < 32; ++k) {
        // Eight boxes per row, 36 units apart. Bit 13 is column 5 of row 1: x = 36 + 36 * 5 = 216,
        // with y = 86 for the input box and 193 for the output box.
        const int x = 36 + 36 * (k % 8);
        // Because DISABLED is matched exactly, the input boxes must start disabled and the output
        // boxes of the next line must start enabled.
        e.push_back({IDC_DI_FIRST + k, K::CheckBox, "DI", {x, inRows[k / 8], 31, 13}, V | D});
        e.push_back({IDC_DO_FIRST + k, K::CheckBox, "DO", {x, outRows[k / 8], 31, 13}, V});
    }
    return e;
}

// Adds up to 105 controls: 7 headers, 16 rows of 5, 8 cascade boxes and 10 single controls.
std::vector<Expected> expected130()
{
    const QStringList sources = {u("内部"), u("外部")};
    std::vector<Expected> e;
    // The headers carry an empty QRect, which is null, so their place goes unchecked while their
    // text still has to be found.
    for (const char *header : {"计数使能", "计数值", "输入源", "计数终值", "输出使能", "级联控制", "滤波系数"})
        e.push_back({kNoControlId, K::LText, u(header), QRect(), V});
    for (int i = 0; i < 16; ++i) {
        // Rows are 13 units apart, from y = 20 for counter 0 to y = 215 for counter 15.
        const int y = 20 + 13 * i;
        e.push_back({IDC_ENABLE_FIRST + i, K::CheckBox, QString("CT%1").arg(i), {19, y + 2, 29, 10}, V});
        e.push_back({IDC_COUNT_FIRST + i, K::Edit, "", {55, y, 48, 12}, V | R});
        // A height of 48 would cover the rows below it if it were the closed box; it counts the
        // dropped list, so the widget test takes it only as an upper limit.
        e.push_back({IDC_SOURCE_FIRST + i, K::DropDownList, "", {108, y, 39, 48}, V, sources});
        e.push_back({IDC_TERMINAL_FIRST + i, K::Edit, "", {151, y, 48, 12}, V});
        e.push_back({IDC_OUTEN_FIRST + i, K::CheckBox, "", {215, y + 2, 16, 10}, V});
    }
    for (int k = 0; k < 8; ++k) {
        // One box per pair of counters, level with the enable box of the even one: 22 + 26 * k
        // equals y + 2 of row 2 * k. For k = 5 this gives "CT10-11" at y = 152. From k = 5 on both
        // numbers have two digits, hence the width of 43 instead of 35.
        e.push_back({IDC_CASCADE_FIRST + k,
                     K::CheckBox,
                     QString("CT%1-%2").arg(2 * k).arg(2 * k + 1),
                     {252, 22 + 26 * k, k <= 4 ? 35 : 43, 10},
                     V});
    }
    e.push_back({IDC_FILTER, K::Edit, "", {305, 20, 30, 12}, V});
    e.push_back({IDC_ALL_SOURCE, K::DropDownList, "", {108, 228, 39, 48}, V, sources});
    // WANTRETURN has to be set here. The edits of the 16 rows do not list it, but one that had it
    // would still pass, since surplus bits outside VISIBLE, DISABLED and READONLY are not
    // reported.
    e.push_back({IDC_ALL_TERMINAL, K::Edit, "", {151, 228, 48, 12}, V | StWantReturn});
    e.push_back({IDC_ALL_ENABLE, K::CheckBox, u("全部"), {19, 231, 29, 10}, V});
    e.push_back({IDC_ALL_OUTEN, K::CheckBox, "", {215, 231, 16, 10}, V});
    e.push_back({IDC_ALL_CASCADE, K::CheckBox, u("全部"), {252, 230, 32, 10}, V});
    e.push_back({IDC_LATCH, K::CheckBox, u("锁存后读取"), {215, 244, 56, 10}, V});
    e.push_back({IDC_START, K::PushButton, u("启动"), {39, 247, 50, 14}, V});
    // The default button is stop, not start; WidgetsFollowTheTemplate compares isDefault() of both
    // with their kinds.
    e.push_back({IDC_STOP, K::DefPushButton, u("停止"), {137, 247, 50, 14}, V});
    e.push_back({IDC_PRESET_2S, K::PushButton, u("设置2秒脉冲"), {281, 246, 71, 14}, V});
    return e;
}

// The open button is the one control here that must start disabled. TABSTOP is listed for the
// pane, the card list and the button, and is checked as a bit that must be present.
std::vector<Expected> expected132()
{
    return {
        {IDC_LOG_PANE,
         K::RichEdit,
         "",
         {7, 32, 354, 167},
         V | StBorder | StHScroll | StTabStop | StMultiLine | StAutoVScroll | StAutoHScroll},
        {kNoControlId, K::RText, u("板卡序号"), {7, 14, 41, 8}, V | StGroup},
        {IDC_CARD_LIST, K::DropDownList, "", {56, 12, 43, 70}, V | StVScroll | StTabStop},
        {IDC_OPEN, K::PushButton, u("打开"), {111, 11, 41, 15}, V | StTabStop | D},
    };
}

struct DialogCase {
    int id;
    QString caption;
    QSize size;
    int points;
    // Compared for equality, unlike the styles of a control: a surplus bit fails too, so leaving
    // out V asserts that the dialog starts hidden.
    unsigned style;
    // Builds the rows when a test calls it, not during static initialisation with the rest of
    // kDialogs.
    std::vector<Expected> (*controls)();
};

// The tests that loop over this table cover a new dialog as soon as it has a row. Only the card
// window has V; the other three templates stay hidden until they are shown.
const DialogCase kDialogs[] = {
    {IDD_ABOUTBOX, u("关于 QDX5120Test"), {170, 62}, 9, StPopup | StCaption | StSysMenu | StModalFrame, expected100},
    {IDD_CARD_TEST,
     u("QDX5120生产测试程序"),
     {427, 277},
     9,
     StPopup | StCaption | StSysMenu | StModalFrame | V,
     expected102},
    {IDD_COUNTER_TEST, u("计数器测试"), {370, 271}, 8, StPopup | StCaption | StSysMenu | StModalFrame, expected130},
    {IDD_LAUNCHER,
     u("QDX5120生产测试程序"),
     {368, 206},
     8,
     StPopup | StCaption | StSysMenu | StModalFrame,
     expected132},
};

// Finds the template's control for an expected row, or returns null. A numbered control is found
// by id alone, so a wrong kind or text shows up later as its own mismatch; for a control without
// id, a wrong kind or text means that nothing is found. The result points into `tpl` and must not
// outlive it.
const ControlTemplate *find(const DialogTemplate &tpl, const Expected &e)
{
    if (e.id != kNoControlId)
        return tpl.control(e.id);
    for (const ControlTemplate &c : tpl.controls) {
        // The first match wins, so a second control without id but with the same kind and text
        // would never be reached.
        if (c.id == kNoControlId && c.kind == e.kind && c.text == e.text)
            return &c;
    }
    return nullptr;
}

} // namespace

TEST(Templates, MatchTheDocumentedDialogs)
{
    for (const DialogCase &dc : kDialogs) {
        SCOPED_TRACE(dc.id);
        const DialogTemplate *tpl = findDialogTemplate(dc.id);
        // ASSERT leaves the whole test, because the pointer is used from here on; the dialogs
        // after this one are then not checked.
        ASSERT_NE(tpl, nullptr);
        EXPECT_EQ(tpl->caption, dc.caption);
        EXPECT_EQ(qtRect(tpl->rect), QRect(QPoint(0, 0), dc.size));
        EXPECT_EQ(tpl->pointSize, dc.points);
        EXPECT_EQ(tpl->fontFamily, "MS Shell Dlg");
        EXPECT_EQ(tpl->style, dc.style);

        const std::vector<Expected> expected = dc.controls();
        // The lookups below notice a control that is missing; this count notices one too many. It
        // is an EXPECT, so the loop still runs and names the controls that differ.
        EXPECT_EQ(tpl->controls.size(), expected.size()) << "controls that are not documented";
        for (const Expected &e : expected) {
            SCOPED_TRACE(e.id == kNoControlId ? e.text : QString::number(e.id));
            const ControlTemplate *c = find(*tpl, e);
            ASSERT_NE(c, nullptr);
            // The casts make a failure print the two kinds as numbers.
            EXPECT_EQ(int(c->kind), int(e.kind));
            EXPECT_EQ(c->text, e.text);
            if (!e.du.isNull()) {
                EXPECT_EQ(qtRect(c->rect), e.du);
            }
            // Reports only bits that are missing from the template; further bits pass.
            EXPECT_EQ(c->style & e.styles, e.styles);
            // Catches the surplus bits that matter. If V | R is expected and the template has V |
            // D | R, the line above passes and this one fails on D.
            EXPECT_EQ(c->style & (V | D | R), e.styles & (V | D | R));
            EXPECT_EQ(qtList(c->items), e.items);
        }
    }
}

// A control's position in the template decides its place in the tab order, so moving a line of the
// resource text breaks this test even when nothing on the screen moves.
TEST(Templates, TabOrderOfTheCardWindowFollowsItsTable)
{
    const DialogTemplate *tpl = findDialogTemplate(IDD_CARD_TEST);
    ASSERT_NE(tpl, nullptr);
    std::vector<int> numbered;
    for (const ControlTemplate &c : tpl->controls) {
        // Labels and group boxes have no id and are left out, so they may move freely between the
        // numbered controls.
        if (c.id != kNoControlId)
            numbered.push_back(c.id);
    }
    std::vector<int> want = {IDC_BASE_ADDR, IDC_CARD_NO};
    // Relies on the DO ids following the DI ids without a gap. An unused number in between would
    // enter `want` and fail the comparison.
    for (int id = IDC_DI_FIRST; id <= IDC_DO_LAST; ++id) // the DI boxes, then the DO boxes
        want.push_back(id);
    for (int id : {IDC_SET_ALL, IDC_READ_ALL, IDC_INPUT_WORD, IDC_TIMED_READ, IDC_TIMED_WALK, IDC_NEXT_CHANNEL,
                   IDC_COUNTER_TEST, IDC_CLEAR_ERROR, IDC_SERIAL_NO, IDC_CARD_NAME, IDC_AUTO_TEST, IDC_AUTO_COUNT})
        want.push_back(id);
    EXPECT_EQ(numbered, want);
}

TEST(Templates, StringsAndIcon)
{
    EXPECT_EQ(loadString(IDS_ABOUTBOX), u("关于 QDX5120_VC(&A)..."));
    EXPECT_EQ(loadString(IDS_PROMPT_INT), u("请输入一个整数。"));
    EXPECT_EQ(loadString(IDS_APP_TITLE), "QDX5120_VC");
    // The placeholder must stay in the text.
    EXPECT_NE(loadString(IDS_PROMPT_RANGE).find("%1"), std::string::npos);
    // An unknown id gives an empty string, and further down an unknown icon number gives a null
    // icon; neither is an exception.
    EXPECT_TRUE(loadString(12345).empty());
    const QIcon icon = loadIcon(IDI_APP);
    ASSERT_FALSE(icon.isNull());
    // QIcon does not scale a pixmap up, so this also demands that the icon holds a picture of at
    // least 32 pixels.
    EXPECT_EQ(icon.pixmap(32, 32).size(), QSize(32, 32));
    EXPECT_TRUE(loadIcon(129).isNull());
}

TEST(Templates, ParserRejectsBrokenText)
{
    const struct {
        const char *text;
        // Only a part of the message: the check searches for it, so the wording around it may
        // change.
        const char *error;
    } cases[] = {
        {"DIALOG 1 0 0 10 10 BEGIN EDIT 5 \"\" 1 2 3 END", "line 1: expected a number"},
        {"DIALOG 1 0 0 10 10 BEGIN\nEDIT 5 \"\" 1 2 3 4 SHINY\nEND", "line 2: unknown style SHINY"},
        {"DIALOG 1 0 0 10 10 BEGIN EDIT 5 \"\" 1 2 3 4 EDIT 5 \"\" 1 2 3 4 END", "control 5 twice"},
        {"DIALOG 1 0 0 10 10 BEGIN EDIT 5 \"\" 1 2 3 4 ITEMS \"a\" END", "ITEMS on a control"},
        {"STRINGTABLE BEGIN 1 \"a\" 1 \"b\" END", "string 1 twice"},
        {"STRINGTABLE BEGIN 1 \"open", "closing quote"},
        {"DIALOG 1 0 0 10 10 CAPTION \"x\"", "without BEGIN"},
        {"DIALOG 1 0 0 0 10 BEGIN END", "bad size"},
        {"WINDOW 3", "unknown word WINDOW"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh set for each case, so that a "twice" error can come only from the case's own
        // text and not from an earlier one.
        ResourceSet set;
        std::string error;
        EXPECT_FALSE(parseResources(c.text, &set, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    ResourceSet set;
    std::string error;
    ASSERT_TRUE(parseResources("# comment\nSTRINGTABLE BEGIN 0x10 \"a\\\"b\\\\c\\td\" END", &set, &error)) << error;
    EXPECT_EQ(set.strings.at(16), "a\"b\\c\td");
}

namespace {

// These are the exact names that metaObject()->className() returns. A subclass declared with
// Q_OBJECT reports its own name, so using one for a control means changing this table.
const char *widgetClassFor(K kind)
{
    // There is no default case, which lets the compiler warn when a new kind is not handled here.
    switch (kind) {
    case K::Edit:
        return "QLineEdit";
    case K::RichEdit:
        return "QTextEdit";
    case K::LText:
    case K::RText:
    case K::Icon:
        return "QLabel";
    case K::GroupBox:
        return "QGroupBox";
    case K::CheckBox:
        return "QCheckBox";
    case K::PushButton:
    case K::DefPushButton:
        return "QPushButton";
    case K::DropDownList:
    case K::DropDown:
        return "QComboBox";
    }
    return "";
}

// The widgets of `dlg` in its focus chain, which Qt keeps in creation order:
// the template's order, which is also the tab order.
std::vector<QWidget *> childWidgets(QdxDialog &dialog)
{
    std::vector<QWidget *> out;
    QDialog *dlg = qtDialog(dialog);
    // The focus chain is a ring that contains the dialog itself, so coming back to it ends the
    // walk.
    for (QWidget *w = dlg->nextInFocusChain(); w != dlg; w = w->nextInFocusChain()) {
        // The chain also holds inner widgets, such as the line edit of an editable combo box;
        // their parent is not the dialog. isWindow() drops children that are windows of their own,
        // such as owned dialogs.
        if (w->parentWidget() == dlg && !w->isWindow())
            out.push_back(w);
    }
    return out;
}

} // namespace

TEST(Templates, WidgetsFollowTheTemplate)
{
    for (const DialogCase &dc : kDialogs) {
        SCOPED_TRACE(dc.id);
        // Create() is not called: the widgets must exist as soon as the constructor has run.
        QdxDialog dlg(dc.id);
        const DialogTemplate *tpl = findDialogTemplate(dc.id);
        ASSERT_NE(tpl, nullptr);
        EXPECT_EQ(dlg.windowTitle(), dc.caption);
        const std::vector<QWidget *> widgets = childWidgets(dlg);
        // The loop indexes both lists with the same i, so unequal sizes must stop the test here.
        ASSERT_EQ(widgets.size(), tpl->controls.size());
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            const ControlTemplate &c = tpl->controls[i];
            QWidget *w = widgets[i];
            SCOPED_TRACE(c.id == kNoControlId ? qtString(c.text) : QString::number(c.id));
            EXPECT_STREQ(w->metaObject()->className(), widgetClassFor(c.kind));
            if (c.id != kNoControlId) {
                // The lookup by id must give the same widget as the position in the template.
                EXPECT_EQ(qtControl(dlg, c.id), w);
                if (c.kind != K::Icon) {
                    EXPECT_EQ(dlg.controlText(c.id), c.text);
                }
            }
            EXPECT_EQ(w->isEnabled(), !(c.style & StDisabled));
            // The dialog has not been shown, so isVisible() would be false for each child;
            // isHidden() tells whether the child itself was hidden.
            EXPECT_EQ(w->isHidden(), !(c.style & StVisible));
            const QRect px = qtRect(dlg.mapDialogRect(c.rect));
            if (c.kind == K::DropDown || c.kind == K::DropDownList) {
                auto *combo = static_cast<QComboBox *>(w);
                EXPECT_EQ(combo->isEditable(), c.kind == K::DropDown);
                QStringList items;
                for (int j = 0; j < combo->count(); ++j)
                    items << combo->itemText(j);
                EXPECT_EQ(items, qtList(c.items));
                // Qt selects the first entry when items are added to an empty box, so the
                // selection has to be cleared after filling.
                EXPECT_EQ(combo->currentIndex(), -1);
                // The template's height includes the dropped list.
                EXPECT_EQ(w->geometry().topLeft(), px.topLeft());
                EXPECT_EQ(w->width(), px.width());
                EXPECT_LE(w->height(), px.height());
            } else if (c.kind != K::Icon) {
                EXPECT_EQ(w->geometry(), px);
            }
            if (auto *edit = qobject_cast<QLineEdit *>(w)) {
                EXPECT_EQ(edit->isReadOnly(), bool(c.style & StReadOnly));
            }
            if (auto *button = qobject_cast<QPushButton *>(w)) {
                EXPECT_EQ(button->isDefault(), c.kind == K::DefPushButton);
            }
            if (c.kind == K::GroupBox) { // drawn behind the boxes, not holding them
                EXPECT_TRUE(w->findChildren<QWidget *>().isEmpty());
            }
            // Widgets with NoFocus, such as plain labels, are left out: TABSTOP in the template
            // has no effect to compare there. For the rest, the tab bit of the policy has to
            // follow the template in both directions.
            const bool tabStop = (w->focusPolicy() & Qt::TabFocus) != 0;
            if (w->focusPolicy() != Qt::NoFocus) {
                EXPECT_EQ(tabStop, bool(c.style & StTabStop));
            }
        }
    }
}

TEST(Templates, DialogUnitsFollowTheFont)
{
    QdxDialog card(IDD_CARD_TEST);    // 9 pt
    QdxDialog launcher(IDD_LAUNCHER); // 8 pt
    // QFontInfo describes the font that is really used, while QFont only tells what was asked for.
    // The template's "MS Shell Dlg" must end up as this family, so the test needs it installed.
    EXPECT_EQ(QFontInfo(qtDialog(card)->font()).family(), "WenQuanYi Micro Hei");
    EXPECT_EQ(QFontInfo(qtDialog(card)->font()).pointSize(), 9);
    EXPECT_EQ(QFontInfo(qtDialog(launcher)->font()).pointSize(), 8);

    for (QdxDialog *dlg : {&card, &launcher}) {
        const QFontMetrics fm(qtDialog(*dlg)->font());
        // The horizontal base unit is the mean width of the 52 letters, rounded to whole pixels: a
        // total of 338 pixels gives 6.5 and so 7.
        const int avg = qRound(fm.horizontalAdvance("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") / 52.0);
        EXPECT_EQ(qtSize(dlg->baseUnits()), QSize(avg, fm.height()));
        // 8 vertical units are one line of the dialog's text.
        EXPECT_EQ(qtRect(dlg->mapDialogRect(DlgRect{0, 0, 4, 8})).size(), QSize(avg, fm.height()));
    }
    // Strictly greater: after rounding to pixels, the 9 point font must still give larger units
    // than the 8 point font.
    EXPECT_GT(card.baseUnits().width, launcher.baseUnits().width);
    EXPECT_GT(card.baseUnits().height, launcher.baseUnits().height);

    const QSize b = qtSize(card.baseUnits());
    // Adding half the divisor rounds the integer division to the nearest pixel. With base units of
    // 7 by 15, the width is (2989 + 2) / 4 = 747 and the height (4155 + 4) / 8 = 519. size()
    // leaves out the window frame, so the template's size is that of the client area.
    EXPECT_EQ(qtDialog(card)->size(), QSize((427 * b.width() + 2) / 4, (277 * b.height() + 4) / 8));
    EXPECT_EQ(qtDialog(card)->minimumSize(), qtDialog(card)->maximumSize()) << "a dialog frame has a fixed size";
}

// Every text fits the place that the template gives it, also with the
// texts that the card window puts into its bit boxes ("DI31", "DO31").
TEST(Templates, TextsFitTheirControls)
{
    for (const DialogCase &dc : kDialogs) {
        SCOPED_TRACE(dc.id);
        QdxDialog dlg(dc.id);
        for (QWidget *w : childWidgets(dlg)) {
            SCOPED_TRACE(w->objectName().toStdString());
            const QFontMetrics fm(w->font());
            // Labels without text, such as one that shows a picture, have nothing to measure.
            if (auto *label = qobject_cast<QLabel *>(w); label != nullptr && !label->text().isEmpty()) {
                EXPECT_LE(fm.horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
                EXPECT_LE(fm.height(), label->height());
            } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
                // Puts in the longest bit name before measuring, since "DI" alone would fit a box
                // that is too narrow for "DI31".
                if (box->text() == "DI" || box->text() == "DO")
                    box->setText(box->text() + "31");
                QStyleOptionButton opt;
                opt.initFrom(box);
                // The x of the contents rect lies behind the indicator and its gap. With a start
                // of 20 pixels and a text of 25, the box must be at least 45 pixels wide.
                const int textX = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box).x();
                EXPECT_LE(textX + fm.horizontalAdvance(box->text()), box->width()) << box->text().toStdString();
            } else if (auto *button = qobject_cast<QPushButton *>(w)) {
                // Leaves room for the button's frame: on a button 80 pixels wide the text may take
                // at most 75.
                EXPECT_LT(fm.horizontalAdvance(button->text()), button->width() - 4) << button->text().toStdString();
            }
        }
    }
}
