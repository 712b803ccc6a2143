// Data exchange between members and controls: conversions, refused fields,
// their prompts and the focus.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "dlglayer.h"
#include "qt_printers.h"

namespace {

// The expected prompts and labels hold Chinese characters, so each literal is decoded as UTF-8
// before it is compared.
QString u(const char *s) { return QString::fromUtf8(s); }

// Records the prompts instead of showing them.
struct Prompts {
    QStringList texts;
    QStringList captions;
    // The lambda captures this, so a Prompts object has to stay where it was built. The hook is
    // declared last: both lists exist before it can write to them, and it is destroyed before they
    // are. Answering IDOK at once lets the exchange go on without a person at the screen.
    ScopedMessageBoxHook hook{[this](const QString &text, const QString &caption) {
        texts << text;
        captions << caption;
        return IDOK;
    }};
};

// The card window's fields: unsigned, binding, texts, then a signed count.
class CardFields : public QdxDialog {
public:
    CardFields() : QdxDialog(102) {}
    void DoDataExchange(DataExchange &dx) override
    {
        // The order of these calls is the order in which fields are taken. The signed count comes
        // last, so a refused 1077 still leaves the number and both texts updated.
        dx.number(1001, cardNo);
        dx.control(1069, timedRead);
        dx.text(1068, serial);
        dx.text(1076, name);
        dx.number(1077, count);
    }
    // The starting values differ from what the tests type, so an untouched member can be told from
    // one that was written.
    uint32_t cardNo = 7;
    QCheckBox *timedRead = nullptr;
    QString serial = "S0";
    QString name = "N0";
    int32_t count = 500;
};

// The counter window's fields, in its documented order.
class CounterFields : public QdxDialog {
public:
    CounterFields() : QdxDialog(130) {}
    void DoDataExchange(DataExchange &dx) override
    {
        // Four fields per counter, interleaved. For i = 3 the order is check box 1126, edit 1110,
        // check box 1142, combo box 1094, so a refused edit falls between the two check boxes of
        // its own counter.
        for (int i = 0; i < 16; ++i) {
            dx.check(1123 + i, enable[i]);
            dx.number(1107 + i, terminal[i], 0, 65535);
            dx.check(1139 + i, outEnable[i]);
            dx.comboIndex(1091 + i, source[i]);
        }
        dx.check(1164, latch);
        dx.number(1167, allTerminal, 0, 65535);
        dx.number(1165, filter, 0, 255);
    }
    // These arrays have no initialiser. Call defaults() before the first UpdateData(false), which
    // reads all of them.
    bool enable[16];
    uint32_t terminal[16];
    bool outEnable[16];
    int source[16];
    bool latch = true;
    uint32_t allTerminal = 65535;
    uint8_t filter = 0;

    // Returns the dialog itself so that UpdateData(false) can be chained to it.
    CounterFields &defaults()
    {
        for (int i = 0; i < 16; ++i) {
            enable[i] = true;
            terminal[i] = 65535;
            outEnable[i] = true;
            source[i] = 0;
        }
        return *this;
    }
};

} // namespace

TEST(DataExchange, MembersIntoControlsAndBack)
{
    CounterFields dlg;
    dlg.defaults();
    // Control ids are a base plus the index: enable[2] is 1125, terminal[5] is 1112 and source[7]
    // is 1098.
    dlg.enable[2] = false;
    dlg.terminal[5] = 1234;
    dlg.source[7] = 1;
    dlg.filter = 200;
    ASSERT_TRUE(dlg.UpdateData(false));
    EXPECT_TRUE(dlg.isChecked(1123));
    EXPECT_FALSE(dlg.isChecked(1125));
    EXPECT_EQ(dlg.controlText(1112), "1234");
    EXPECT_EQ(dlg.control<QComboBox>(1098)->currentIndex(), 1);
    EXPECT_EQ(dlg.controlText(1098), u("外部"));
    EXPECT_EQ(dlg.controlText(1165), "200");

    dlg.setChecked(1125, true);
    // Blanks around the number are dropped, so this edit yields 42.
    dlg.setControlText(1107, " 42 ");
    dlg.control<QComboBox>(1091)->setCurrentIndex(1);
    dlg.setChecked(1164, false);
    ASSERT_TRUE(dlg.UpdateData(true));
    EXPECT_TRUE(dlg.enable[2]);
    EXPECT_EQ(dlg.terminal[0], 42u);
    EXPECT_EQ(dlg.source[0], 1);
    EXPECT_FALSE(dlg.latch);
    // Control 1165 still shows the 200 written by the first exchange, so it comes back unchanged.
    EXPECT_EQ(dlg.filter, 200);

    CardFields card;
    card.cardNo = 3;
    card.count = -12;
    ASSERT_TRUE(card.UpdateData(false));
    // The binding is made by the exchange itself, and the members-to-controls direction is enough
    // to set the pointer.
    EXPECT_EQ(card.timedRead, card.control(1069));
    EXPECT_EQ(card.controlText(1001), "3");
    EXPECT_EQ(card.controlText(1068), "S0");
    EXPECT_EQ(card.controlText(1077), "-12");
}

TEST(DataExchange, SignedDecimal)
{
    // The limits are exact: 2147483647 is taken and 2147483648 is refused, not wrapped or clamped.
    // Blanks may surround the number but not split it, and value is compared for accepted rows
    // alone.
    const struct {
        const char *text;
        bool accepted;
        int32_t value;
    } cases[] = {
        {"12", true, 12},
        {"  -34\t", true, -34},
        {"+5", true, 5},
        {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"1 2", false, 0},
        {"12abc", false, 0},
        {"0x10", false, 0},
        {"--1", false, 0},
        {"1.5", false, 0},
        {"１２", false, 0}, // full-width digits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Prompts prompts;
        CardFields dlg;
        dlg.Create();
        dlg.setControlText(1068, "SN-NEW");
        dlg.setControlText(1001, "9");
        dlg.setControlText(1077, u(c.text));
        // DoDataExchange does not mention 1072, so its text plays no part in the result.
        dlg.setControlText(1072, "unchanged");
        EXPECT_EQ(dlg.UpdateData(true), c.accepted);
        // Fields before 1077 are taken in either case.
        EXPECT_EQ(dlg.serial, "SN-NEW");
        EXPECT_EQ(dlg.cardNo, 9u);
        if (c.accepted) {
            EXPECT_EQ(dlg.count, c.value);
            EXPECT_TRUE(prompts.texts.isEmpty());
        } else {
            EXPECT_EQ(dlg.count, 500) << "a refused field keeps its member";
            EXPECT_EQ(prompts.texts, QStringList{u("请输入一个整数。")});
            EXPECT_EQ(prompts.captions, QStringList{"QDX5120_VC"});
            EXPECT_EQ(dlg.focusedControlId(), 1077);
            // The whole refused text is selected, blanks included, so the next keystroke replaces
            // it.
            EXPECT_EQ(dlg.control<QLineEdit>(1077)->selectedText(), u(c.text));
        }
    }
}

TEST(DataExchange, UnsignedWithRange)
{
    const QString range16 = u("请输入一个介于 0 和 65535 之间的整数。");
    const QString range8 = u("请输入一个介于 0 和 255 之间的整数。");
    const QString notUnsigned = u("请输入一个非负整数。");
    // Two prompts are told apart for 1107. 65536 and 4294967295 fit in 32 bits but exceed 65535,
    // so they get the range prompt; 4294967296 no longer fits and gets the one for a non-negative
    // integer. The 8-bit field 1165 gives its range prompt even for "x".
    const struct {
        int id;
        const char *text;
        uint32_t value;     // when accepted
        QString prompt;     // empty when accepted
    } cases[] = {
        {1107, "0", 0, {}},
        {1107, "65535", 65535, {}},
        {1107, " \t7 ", 7, {}},
        {1107, "+8", 8, {}},
        {1107, "65536", 0, range16},
        {1107, "4294967295", 0, range16},
        {1107, "4294967296", 0, notUnsigned},
        {1107, "-1", 0, notUnsigned},
        {1107, "abc", 0, notUnsigned},
        {1107, "", 0, notUnsigned},
        {1165, "255", 255, {}},
        {1165, "256", 0, range8},
        {1165, "-0", 0, range8},
        {1165, "x", 0, range8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString("%1 \"%2\"").arg(c.id).arg(c.text).toStdString());
        Prompts prompts;
        CounterFields dlg;
        // Filling all controls with valid values first means that only the field under test can be
        // refused.
        dlg.defaults().UpdateData(false);
        dlg.setControlText(c.id, u(c.text));
        const bool accepted = c.prompt.isEmpty();
        EXPECT_EQ(dlg.UpdateData(true), accepted);
        const uint32_t member = c.id == 1107 ? dlg.terminal[0] : dlg.filter;
        if (accepted) {
            EXPECT_EQ(member, c.value);
            EXPECT_TRUE(prompts.texts.isEmpty());
        } else {
            // A refused field leaves the member at its starting value, 65535 for terminal[0] and 0
            // for filter.
            EXPECT_EQ(member, c.id == 1107 ? 65535u : 0u);
            EXPECT_EQ(prompts.texts, QStringList{c.prompt});
            EXPECT_EQ(dlg.focusedControlId(), c.id);
        }
    }
}

TEST(DataExchange, StopsAtTheFirstRefusedField)
{
    Prompts prompts;
    CounterFields dlg;
    dlg.defaults().UpdateData(false);
    for (int i = 0; i < 16; ++i) {
        // Counter i gets 100 + i, a valid number unlike the default 65535, so each terminal shows
        // whether it was taken.
        dlg.setControlText(1107 + i, QString::number(100 + i));
        dlg.setChecked(1123 + i, false);
        dlg.setChecked(1139 + i, false);
    }
    // 1107 + 3 is 1110, and 70000 is above the limit of 65535.
    dlg.setControlText(1110, "70000"); // counter 3
    dlg.setControlText(1165, "9");
    dlg.setChecked(1164, false);

    EXPECT_FALSE(dlg.UpdateData(true));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dlg.terminal[i], uint32_t(100 + i));
        EXPECT_FALSE(dlg.enable[i]);
        EXPECT_FALSE(dlg.outEnable[i]);
    }
    EXPECT_FALSE(dlg.enable[3]) << "the check box before the refused edit is taken";
    EXPECT_EQ(dlg.terminal[3], 65535u);
    EXPECT_TRUE(dlg.outEnable[3]) << "nothing after the refused edit is taken";
    EXPECT_EQ(dlg.terminal[4], 65535u);
    EXPECT_TRUE(dlg.latch);
    EXPECT_EQ(dlg.filter, 0);
    // One prompt only, because the exchange ends at the refused field and later ones are not
    // examined.
    EXPECT_EQ(prompts.texts.size(), 1);
    EXPECT_EQ(dlg.focusedControlId(), 1110);
}
