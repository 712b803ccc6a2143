// Data exchange between members and controls: conversions, refused fields,
// their prompts and the focus.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "dialog/dlglayer.h"
#include "dialog/qt_backend.h"
#include "qt_printers.h"
#include "resource.h"

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// Records the prompts instead of showing them.
struct Prompts {
    QStringList texts;
    QStringList captions;
    // Declared last, so the lists exist before the hook can write to them and outlive it. The
    // lambda holds this, so a Prompts object has to stay where it was built.
    ScopedMessageBoxHook hook{qtMessageBoxHook([this](const QString &text, const QString &caption) {
        texts << text;
        captions << caption;
        return IDOK;
    })};
};

// The card window's fields: unsigned, a check box, texts, then a signed count.
class CardFields : public QdxDialog {
public:
    CardFields() : QdxDialog(IDD_CARD_TEST) {}
    // The exchange runs in this order and stops at a refusal. With the signed count last, a bad
    // count still lets SignedDecimal see the new card and serial numbers arrive.
    void DoDataExchange(DataExchange &dx) override
    {
        dx.number(IDC_CARD_NO, cardNo);
        dx.check(IDC_TIMED_READ, timedRead);
        dx.text(IDC_SERIAL_NO, serial);
        dx.text(IDC_CARD_NAME, name);
        // The member's type sets the rule: int32_t takes a minus sign, while the uint32_t cardNo
        // refuses -1.
        dx.number(IDC_AUTO_COUNT, count);
    }
    uint32_t cardNo = 7;
    bool timedRead = true;
    std::string serial = "S0";
    std::string name = "N0";
    int32_t count = 500;
};

// The counter window's fields, in its documented order.
class CounterFields : public QdxDialog {
public:
    CounterFields() : QdxDialog(IDD_COUNTER_TEST) {}
    // StopsAtTheFirstRefusedField depends on this order within a counter: the enable box is taken
    // before the terminal count, the output box and the source after it.
    void DoDataExchange(DataExchange &dx) override
    {
        for (int i = 0; i < 16; ++i) {
            dx.check(IDC_ENABLE_FIRST + i, enable[i]);
            dx.number(IDC_TERMINAL_FIRST + i, terminal[i], 0, 65535);
            dx.check(IDC_OUTEN_FIRST + i, outEnable[i]);
            dx.comboIndex(IDC_SOURCE_FIRST + i, source[i]);
        }
        dx.check(IDC_LATCH, latch);
        dx.number(IDC_ALL_TERMINAL, allTerminal, 0, 65535);
        dx.number(IDC_FILTER, filter, 0, 255);
    }
    // The four arrays have no initial values; call defaults() before UpdateData(false) sends them
    // to the controls.
    bool enable[16];
    uint32_t terminal[16];
    bool outEnable[16];
    int source[16];
    bool latch = true;
    uint32_t allTerminal = 65535;
    uint8_t filter = 0;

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
    dlg.enable[2] = false;
    dlg.terminal[5] = 1234;
    dlg.source[7] = 1;
    dlg.filter = 200;
    // Create is not needed first: the controls can be written and read as soon as the dialog is
    // constructed.
    ASSERT_TRUE(dlg.UpdateData(false));
    EXPECT_TRUE(dlg.isChecked(IDC_ENABLE_FIRST));
    EXPECT_FALSE(dlg.isChecked(IDC_ENABLE_FIRST + 2));
    EXPECT_EQ(dlg.controlText(IDC_TERMINAL_FIRST + 5), "1234");
    EXPECT_EQ(qtControl<QComboBox>(dlg, IDC_SOURCE_FIRST + 7)->currentIndex(), 1);
    EXPECT_EQ(dlg.controlText(IDC_SOURCE_FIRST + 7), u("外部"));
    EXPECT_EQ(dlg.controlText(IDC_FILTER), "200");

    dlg.setChecked(IDC_ENABLE_FIRST + 2, true);
    // The blanks around the number are skipped, so terminal[0] becomes 42.
    dlg.setControlText(IDC_TERMINAL_FIRST, " 42 ");
    qtControl<QComboBox>(dlg, IDC_SOURCE_FIRST)->setCurrentIndex(1);
    dlg.setChecked(IDC_LATCH, false);
    ASSERT_TRUE(dlg.UpdateData(true));
    EXPECT_TRUE(dlg.enable[2]);
    EXPECT_EQ(dlg.terminal[0], 42u);
    EXPECT_EQ(dlg.source[0], 1);
    EXPECT_FALSE(dlg.latch);
    EXPECT_EQ(dlg.filter, 200);

    CardFields card;
    card.cardNo = 3;
    card.count = -12;
    ASSERT_TRUE(card.UpdateData(false));
    EXPECT_TRUE(qtControl<QCheckBox>(card, IDC_TIMED_READ)->isChecked());
    EXPECT_EQ(card.controlText(IDC_CARD_NO), "3");
    EXPECT_EQ(card.controlText(IDC_SERIAL_NO), "S0");
    EXPECT_EQ(card.controlText(IDC_AUTO_COUNT), "-12");
}

TEST(DataExchange, SignedDecimal)
{
    // The rows sit on both sides of the int32_t limits: 2147483647 passes and 2147483648 does not.
    // The twenty-digit row overflows 64 bits too, so widening the parse would not be enough to
    // refuse it. In refused rows the value is a filler that is not compared.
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
        dlg.setControlText(IDC_SERIAL_NO, "SN-NEW");
        dlg.setControlText(IDC_CARD_NO, "9");
        dlg.setControlText(IDC_AUTO_COUNT, u(c.text).toStdString());
        dlg.setControlText(IDC_INPUT_WORD, "unchanged");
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
            EXPECT_EQ(dlg.focusedControlId(), IDC_AUTO_COUNT);
            // The whole refused text is left selected, so the user's next typing replaces it.
            EXPECT_EQ(qtControl<QLineEdit>(dlg, IDC_AUTO_COUNT)->selectedText(), u(c.text));
        }
    }
}

TEST(DataExchange, UnsignedWithRange)
{
    const QString range16 = u("请输入一个介于 0 和 65535 之间的整数。");
    const QString range8 = u("请输入一个介于 0 和 255 之间的整数。");
    const QString notUnsigned = u("请输入一个非负整数。");
    // The upper limit of each range is tried with the number just past it. 4294967295 fits
    // uint32_t but exceeds 65535, and 4294967296 does not even fit; both bring the range prompt,
    // as do letters and an empty edit. "-0" is refused although its value is zero, because these
    // fields take no minus sign.
    const struct {
        int id;
        const char *text;
        uint32_t value; // when accepted
        QString prompt; // empty when accepted
    } cases[] = {
        {IDC_TERMINAL_FIRST, "0", 0, {}},
        {IDC_TERMINAL_FIRST, "65535", 65535, {}},
        {IDC_TERMINAL_FIRST, " \t7 ", 7, {}},
        {IDC_TERMINAL_FIRST, "+8", 8, {}},
        {IDC_TERMINAL_FIRST, "65536", 0, range16},
        {IDC_TERMINAL_FIRST, "4294967295", 0, range16},
        {IDC_TERMINAL_FIRST, "4294967296", 0, range16},
        {IDC_TERMINAL_FIRST, "-1", 0, range16},
        {IDC_TERMINAL_FIRST, "abc", 0, range16},
        {IDC_TERMINAL_FIRST, "", 0, range16},
        {IDC_FILTER, "255", 255, {}},
        {IDC_FILTER, "256", 0, range8},
        {IDC_FILTER, "-0", 0, range8},
        {IDC_FILTER, "x", 0, range8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString("%1 \"%2\"").arg(c.id).arg(c.text).toStdString());
        Prompts prompts;
        CounterFields dlg;
        // Valid text goes into the controls first; otherwise another edit earlier in the exchange
        // could be refused before the one under test.
        dlg.defaults().UpdateData(false);
        dlg.setControlText(c.id, u(c.text).toStdString());
        const bool accepted = c.prompt.isEmpty();
        EXPECT_EQ(dlg.UpdateData(true), accepted);
        const uint32_t member = c.id == IDC_TERMINAL_FIRST ? dlg.terminal[0] : dlg.filter;
        if (accepted) {
            EXPECT_EQ(member, c.value);
            EXPECT_TRUE(prompts.texts.isEmpty());
        } else {
            // A refused field leaves what defaults() and the initialiser gave: 65535 for the
            // terminal count, 0 for the filter.
            EXPECT_EQ(member, c.id == IDC_TERMINAL_FIRST ? 65535u : 0u);
            EXPECT_EQ(prompts.texts, QStringList{c.prompt});
            EXPECT_EQ(dlg.focusedControlId(), c.id);
        }
    }
    // A plain unsigned field, with no range, asks for a non-negative number.
    for (const char *text : {"abc", "-1", "4294967296"}) {
        SCOPED_TRACE(text);
        Prompts prompts;
        CardFields dlg;
        // The card number is exchanged first, so no other field can cause the refusal. 4294967296
        // is one past the uint32_t maximum and gets the same prompt as a sign or letters.
        dlg.setControlText(IDC_CARD_NO, u(text).toStdString());
        EXPECT_FALSE(dlg.UpdateData(true));
        EXPECT_EQ(prompts.texts, QStringList{notUnsigned});
    }
}

TEST(DataExchange, StopsAtTheFirstRefusedField)
{
    Prompts prompts;
    CounterFields dlg;
    dlg.defaults().UpdateData(false);
    for (int i = 0; i < 16; ++i) {
        // Each control is given something its member does not hold (100 to 115 against 65535,
        // unchecked against true), so the checks below can tell taken fields from untouched ones.
        dlg.setControlText(IDC_TERMINAL_FIRST + i, std::to_string(100 + i));
        dlg.setChecked(IDC_ENABLE_FIRST + i, false);
        dlg.setChecked(IDC_OUTEN_FIRST + i, false);
    }
    dlg.setControlText(IDC_TERMINAL_FIRST + 3, "70000"); // counter 3
    // 9 is a valid filter; it stays out of the member only because the exchange never gets that
    // far.
    dlg.setControlText(IDC_FILTER, "9");
    dlg.setChecked(IDC_LATCH, false);

    EXPECT_FALSE(dlg.UpdateData(true));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dlg.terminal[i], uint32_t(100 + i));
        EXPECT_FALSE(dlg.enable[i]);
        EXPECT_FALSE(dlg.outEnable[i]);
    }
    EXPECT_FALSE(dlg.enable[3]) << "the check box before the refused edit is taken";
    EXPECT_EQ(dlg.terminal[3], 65535u);
    EXPECT_TRUE(dlg.outEnable[3]) << "nothing after the refused edit is taken";
    // The edit holds a valid 104, yet the member keeps its default.
    EXPECT_EQ(dlg.terminal[4], 65535u);
    EXPECT_TRUE(dlg.latch);
    EXPECT_EQ(dlg.filter, 0);
    // One prompt only, since fields after the refused one are not examined.
    EXPECT_EQ(prompts.texts.size(), 1);
    EXPECT_EQ(dlg.focusedControlId(), IDC_TERMINAL_FIRST + 3);
}
