/*
 * Turns a text notation into a set of dialog templates, strings and icons and answers lookups in
 * that set by number. The constructor of the parser cuts the whole text into tokens; run() then
 * walks them with one shared position and hands each top-level block to the method for its kind.
 * The first error is kept with its line number, and a failed parse leaves the caller's set as it
 * was. The application's own set is read once, on first use, and the lookups at the end of the
 * file read from it.
 */
#include "dialog/dlgtemplate.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

// Returns the first control with this number. The pointer leads into the `controls` vector, so
// adding a control may invalidate it. The parser uses this search to find duplicate numbers.
const ControlTemplate *DialogTemplate::control(int controlId) const
{
    for (const ControlTemplate &c : controls) {
        if (c.id == controlId)
            return &c;
    }
    return nullptr;
}

namespace {

// `quoted` keeps the text "END" apart from the word END, and an empty text "" apart from no token
// at all. `line` is where the token starts.
struct Token {
    std::string text;
    bool quoted = false;
    int line = 0;
};

const std::map<std::string, ControlKind> &controlKinds()
{
    // Matched by case and as whole words. The parser also uses this table to decide whether the
    // word after a control starts the next one, so a new kind needs no second entry there.
    static const std::map<std::string, ControlKind> kinds = {
        {"EDIT", ControlKind::Edit},
        {"RICHEDIT", ControlKind::RichEdit},
        {"LTEXT", ControlKind::LText},
        {"RTEXT", ControlKind::RText},
        {"GROUPBOX", ControlKind::GroupBox},
        {"CHECKBOX", ControlKind::CheckBox},
        {"PUSHBUTTON", ControlKind::PushButton},
        {"DEFPUSHBUTTON", ControlKind::DefPushButton},
        {"DROPDOWNLIST", ControlKind::DropDownList},
        {"DROPDOWN", ControlKind::DropDown},
        {"ICON", ControlKind::Icon},
    };
    return kinds;
}

const std::map<std::string, unsigned> &dialogStyles()
{
    // CAPTION is a style here and also a clause of its own in a dialog's header. Style words are
    // read greedily, so a caption clause has to stand before STYLE or after another clause such as
    // FONT.
    static const std::map<std::string, unsigned> words = {
        {"POPUP", StPopup},           {"CAPTION", StCaption}, {"SYSMENU", StSysMenu},
        {"MODALFRAME", StModalFrame}, {"VISIBLE", StVisible},
    };
    return words;
}

const std::map<std::string, unsigned> &controlStyles()
{
    // No word here may equal a control kind, ITEMS or END: styleWords() would take it as a style
    // before the caller could see it.
    static const std::map<std::string, unsigned> words = {
        {"VISIBLE", StVisible},
        {"DISABLED", StDisabled},
        {"READONLY", StReadOnly},
        {"TABSTOP", StTabStop},
        {"GROUP", StGroup},
        {"BORDER", StBorder},
        {"HSCROLL", StHScroll},
        {"VSCROLL", StVScroll},
        {"MULTILINE", StMultiLine},
        {"AUTOHSCROLL", StAutoHScroll},
        {"AUTOVSCROLL", StAutoVScroll},
        {"WANTRETURN", StWantReturn},
        {"NOPREFIX", StNoPrefix},
    };
    return words;
}

// Good for one run per object: the position starts at the first token and is not set back.
class Parser {
public:
    // A constructor cannot return failure, so a tokenizing error waits in m_error until run()
    // looks at it.
    explicit Parser(const std::string &text) { tokenize(text); }

    // On failure `out` may already hold the blocks read before the error; parseResources()
    // therefore passes a set of its own.
    bool run(ResourceSet *out)
    {
        if (!m_error.empty())
            return false;
        while (m_pos < m_tokens.size()) {
            // The reference outlives the ++m_pos below, because m_tokens does not change once the
            // constructor is done.
            const Token &t = m_tokens[m_pos];
            if (t.quoted)
                return fail(t.line, "unexpected text \"" + t.text + "\"");
            if (t.text == "STRINGTABLE") {
                ++m_pos;
                if (!stringTable(out))
                    return false;
            } else if (t.text == "ICON") {
                ++m_pos;
                if (!icon(out))
                    return false;
            } else if (t.text == "DIALOG") {
                ++m_pos;
                if (!dialog(out))
                    return false;
            } else {
                return fail(t.line, "unknown word " + t.text);
            }
        }
        return true;
    }

    std::string error() const { return m_error; }

private:
    // Blanks between tokens: ASCII white space (the notation's words and
    // numbers are ASCII; texts are quoted).
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

    void tokenize(const std::string &text)
    {
        int line = 1;
        const std::size_t n = text.size();
        std::size_t i = 0;
        while (i < n) {
            const char c = text[i];
            // Tested before isSpace(), which also accepts a newline and would skip it without
            // counting the line.
            if (c == '\n') {
                ++line;
                ++i;
            } else if (isSpace(c)) {
                ++i;
            } else if (c == '#') {
                // Stops in front of the newline, so that the branch above counts it. A # inside
                // quotes does not get here, as the quoted branch consumes it.
                while (i < n && text[i] != '\n')
                    ++i;
            } else if (c == '"') {
                Token t{std::string(), true, line};
                ++i;
                bool closed = false;
                while (i < n) {
                    char d = text[i++];
                    if (d == '"') {
                        closed = true;
                        break;
                    }
                    // A text cannot run over a line end; a line break inside it is written as \n.
                    // This confines the error for a forgotten quote to its own line.
                    if (d == '\n') {
                        break;
                    }
                    // The closing quote was tested before this, so the character fetched here, a
                    // quote included, is content. A backslash at the very end of the input is kept
                    // as it is, and the text then fails as unclosed.
                    if (d == '\\' && i < n) {
                        d = text[i++];
                        if (d == 't')
                            d = '\t';
                        else if (d == 'n')
                            d = '\n';
                        else if (d != '"' && d != '\\') {
                            // The index i - 1 is the character after the backslash, as i has
                            // already moved past it.
                            fail(line, std::string("unknown escape \\") + escapedChar(text, i - 1));
                            return;
                        }
                    }
                    t.text += d;
                }
                if (!closed) {
                    fail(line, "text without closing quote");
                    return;
                }
                m_tokens.push_back(std::move(t));
            } else {
                // A word ends at a blank, a quote or a #, so 5"OK" gives two tokens. The branches
                // above have ruled out these characters at the start, so at least one is taken and
                // the outer loop moves on.
                Token t{std::string(), false, line};
                while (i < n && !isSpace(text[i]) && text[i] != '"' && text[i] != '#')
                    t.text += text[i++];
                m_tokens.push_back(std::move(t));
            }
        }
    }

    // The whole UTF-8 character at `at` (for an error message).
    static std::string escapedChar(const std::string &text, std::size_t at)
    {
        // UTF-8 continuation bytes have the form 10xxxxxx. For the bytes C3 A9, A9 & C0 is 80, so
        // the end moves past it and both bytes are returned instead of half a character.
        std::size_t end = at + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        return text.substr(at, end - at);
    }

    // Keeps the first error, since later ones are often its consequences. It returns false so that
    // callers can report and leave in one statement.
    bool fail(int line, const std::string &what)
    {
        if (m_error.empty())
            m_error = "line " + std::to_string(line) + ": " + what;
        return false;
    }

    // The line for errors at the end of the input, where there is no token left to ask; 1 for an
    // input without tokens.
    int lastLine() const { return m_tokens.empty() ? 1 : m_tokens.back().line; }
    bool atEnd() const { return m_pos >= m_tokens.size(); }
    // The pointer stays usable after m_pos moves on, which callers rely on when they report an
    // error at a word already passed.
    const Token *peek() const { return atEnd() ? nullptr : &m_tokens[m_pos]; }

    // Consumes the token only if it is this unquoted word; on a mismatch the position stays.
    bool word(const char *expected)
    {
        if (atEnd())
            return fail(lastLine(), std::string("missing ") + expected);
        const Token &t = m_tokens[m_pos];
        if (t.quoted || t.text != expected)
            return fail(t.line, std::string("expected ") + expected + ", found " + t.text);
        ++m_pos;
        return true;
    }

    // `value` is written on success only, so a default in the caller's field survives a failure.
    bool number(int *value)
    {
        if (atEnd())
            return fail(lastLine(), "missing number");
        const Token &t = m_tokens[m_pos];
        int v = 0;
        if (t.quoted || !toInt(t.text, &v))
            return fail(t.line, "expected a number, found " + t.text);
        *value = v;
        ++m_pos;
        return true;
    }

    // A number as the notation writes it: decimal, 0x hexadecimal (or 0
    // octal), an optional sign, within the int range, nothing else.
    static bool toInt(const std::string &text, int *value)
    {
        // strtol() would skip leading blanks, and for an empty text the end test below would pass
        // with nothing read.
        if (text.empty() || isSpace(text[0]))
            return false;
        // strtol() sets errno on overflow but does not clear it, so an old value would look like a
        // failure.
        errno = 0;
        char *end = nullptr;
        const long v = std::strtol(text.c_str(), &end, 0);
        // The end test refuses 12abc and also 08, where octal reading stops after the 0. 0x1F
        // gives 31 and 010 gives 8. The range test matters where long is wider than int.
        if (errno != 0 || end != text.c_str() + text.size() || v < INT_MIN || v > INT_MAX)
            return false;
        *value = int(v);
        return true;
    }

    bool string(std::string *value)
    {
        if (atEnd())
            return fail(lastLine(), "missing text");
        const Token &t = m_tokens[m_pos];
        if (!t.quoted)
            return fail(t.line, "expected a quoted text, found " + t.text);
        *value = t.text;
        ++m_pos;
        return true;
    }

    bool rect(DlgRect *r, bool sizeMustBePositive)
    {
        int x = 0, y = 0, w = 0, h = 0;
        // Taken before the numbers are consumed, so that a bad size is reported where the
        // rectangle starts.
        const int line = atEnd() ? lastLine() : m_tokens[m_pos].line;
        if (!number(&x) || !number(&y) || !number(&w) || !number(&h))
            return false;
        // x and y may be negative. Dialogs need a real area, while controls may have a width or
        // height of 0.
        if (w < 0 || h < 0 || (sizeMustBePositive && (w == 0 || h == 0)))
            return fail(line, "bad size");
        *r = DlgRect{x, y, w, h};
        return true;
    }

    bool stringTable(ResourceSet *out)
    {
        if (!word("BEGIN"))
            return false;
        for (;;) {
            const Token *t = peek();
            if (t == nullptr)
                return fail(lastLine(), "STRINGTABLE without END");
            if (!t->quoted && t->text == "END") {
                ++m_pos;
                return true;
            }
            const int line = t->line;
            int id = 0;
            std::string text;
            if (!number(&id) || !string(&text))
                return false;
            // emplace() does not replace an existing entry. The map is shared by all string tables
            // of the text, so a number repeated in a later table fails too.
            if (!out->strings.emplace(id, text).second)
                return fail(line, "string " + std::to_string(id) + " twice");
        }
    }

    bool icon(ResourceSet *out)
    {
        const int line = atEnd() ? lastLine() : m_tokens[m_pos].line;
        int id = 0;
        if (!number(&id))
            return false;
        std::vector<std::string> files;
        // The list ends at the first unquoted token, which run() then reads as the next top-level
        // word.
        while (peek() != nullptr && peek()->quoted)
            files.push_back(m_tokens[m_pos++].text);
        if (files.empty())
            return fail(line, "icon without pictures");
        if (!out->icons.emplace(id, files).second)
            return fail(line, "icon " + std::to_string(id) + " twice");
        return true;
    }

    // Adds bits to `style` and stops quietly at the first token that is no style of `table`; the
    // caller judges what may follow. The result is always true, so a caller that needs at least
    // one word compares m_pos before and after.
    bool styleWords(const std::map<std::string, unsigned> &table, unsigned *style)
    {
        while (const Token *t = peek()) {
            if (t->quoted)
                break;
            auto it = table.find(t->text);
            if (it == table.end())
                break;
            *style |= it->second;
            ++m_pos;
        }
        return true;
    }

    bool dialog(ResourceSet *out)
    {
        const int line = atEnd() ? lastLine() : m_tokens[m_pos].line;
        DialogTemplate dlg;
        if (!number(&dlg.id) || !rect(&dlg.rect, true))
            return false;
        // Header clauses may come in any order and repeat: a later CAPTION or FONT replaces the
        // earlier one, while STYLE words add up.
        for (;;) {
            const Token *t = peek();
            if (t == nullptr)
                return fail(lastLine(), "DIALOG without BEGIN");
            if (t->quoted)
                return fail(t->line, "unexpected text \"" + t->text + "\"");
            if (t->text == "BEGIN") {
                ++m_pos;
                break;
            }
            // Moves past the clause word before its operands are read; `t` still points at that
            // word for the error messages.
            ++m_pos;
            if (t->text == "CAPTION") {
                if (!string(&dlg.caption))
                    return false;
            } else if (t->text == "FONT") {
                if (!number(&dlg.pointSize) || !string(&dlg.fontFamily))
                    return false;
                if (dlg.pointSize <= 0)
                    return fail(t->line, "bad font size");
            } else if (t->text == "STYLE") {
                const std::size_t before = m_pos;
                styleWords(dialogStyles(), &dlg.style);
                if (m_pos == before)
                    return fail(t->line, "STYLE without a known word");
            } else {
                return fail(t->line, "unknown word " + t->text);
            }
        }
        for (;;) {
            const Token *t = peek();
            if (t == nullptr)
                return fail(lastLine(), "dialog " + std::to_string(dlg.id) + " without END");
            if (!t->quoted && t->text == "END") {
                ++m_pos;
                break;
            }
            if (!control(&dlg))
                return false;
        }
        // `dlg` must not be used after this call, since emplace() may have moved from it even when
        // the number was taken.
        if (!out->dialogs.emplace(dlg.id, std::move(dlg)).second)
            return fail(line, "dialog twice");
        return true;
    }

    // Needs a token at the current position; dialog() has tested that.
    bool control(DialogTemplate *dlg)
    {
        const Token &t = m_tokens[m_pos];
        auto kind = controlKinds().find(t.text);
        if (t.quoted || kind == controlKinds().end())
            return fail(t.line, "expected a control kind, found " + t.text);
        ++m_pos;
        ControlTemplate c;
        c.kind = kind->second;
        if (!number(&c.id) || !string(&c.text) || !rect(&c.rect, false))
            return false;
        styleWords(controlStyles(), &c.style);
        if (const Token *items = peek(); items != nullptr && !items->quoted && items->text == "ITEMS") {
            ++m_pos;
            if (c.kind != ControlKind::DropDown && c.kind != ControlKind::DropDownList)
                return fail(items->line, "ITEMS on a control that is no combo box");
            // Items are the quoted texts that follow, and further style words may come after them,
            // as in TABSTOP ITEMS "a" "b" VISIBLE.
            while (peek() != nullptr && peek()->quoted)
                c.items.push_back(m_tokens[m_pos++].text);
            styleWords(controlStyles(), &c.style);
        }
        // The next control or the END of the dialog must follow.
        if (const Token *next = peek(); next != nullptr) {
            if (next->quoted)
                return fail(next->line, "unexpected text \"" + next->text + "\"");
            // Without this test a misspelt style would be reported by the next call as a wrong
            // control kind.
            if (next->text != "END" && controlKinds().count(next->text) == 0)
                return fail(next->line, "unknown style " + next->text);
        }
        // Runs before push_back(), or the control would find itself. Controls with kNoControlId
        // may repeat, as nothing looks them up by number.
        if (c.id != kNoControlId && dlg->control(c.id) != nullptr)
            return fail(t.line, "control " + std::to_string(c.id) + " twice in dialog " + std::to_string(dlg->id));
        dlg->controls.push_back(std::move(c));
        return true;
    }

    std::vector<Token> m_tokens;
    std::size_t m_pos = 0;
    std::string m_error;
};

} // namespace

// `out` is replaced on success only. `error` may be null when the caller does not want the
// message.
bool parseResources(const std::string &text, ResourceSet *out, std::string *error)
{
    Parser parser(text);
    ResourceSet set;
    if (!parser.run(&set)) {
        if (error != nullptr)
            *error = parser.error();
        return false;
    }
    *out = std::move(set);
    return true;
}

const ResourceSet &appResources()
{
    // A function-local static is built once, on the first call, even with several threads. If
    // reading or parsing fails, the error is reported that one time and the set stays empty, so
    // later lookups find nothing.
    static const ResourceSet set = [] {
        ResourceSet s;
        std::string text;
        std::string where;
        if (!backendResourceText(&text, &where)) {
            backendReportError("dialog resources: cannot open " + where);
            return s;
        }
        std::string error;
        if (!parseResources(text, &s, &error))
            backendReportError("dialog resources: " + error);
        return s;
    }();
    return set;
}

const DialogTemplate *findDialogTemplate(int id)
{
    // The set does not change after it is built, so the returned pointer stays valid as long as
    // the set lives.
    const auto &dialogs = appResources().dialogs;
    auto it = dialogs.find(id);
    return it == dialogs.end() ? nullptr : &it->second;
}

std::string loadString(int id)
{
    const auto &strings = appResources().strings;
    auto it = strings.find(id);
    // A missing number and an empty string in the table look the same to the caller.
    return it == strings.end() ? std::string() : it->second;
}
