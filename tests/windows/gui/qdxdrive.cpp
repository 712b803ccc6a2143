// qdxdrive: drives a Windows dialog program as its operator would, for the
// scenarios that run the test program under wine.
//
//   qdxdrive [-v] [-t MS] STEP...
//   qdxdrive [-v] [-t MS] -f SCRIPT
//
// -v prints each step done, with the time it took.
// Each argument is one step, or SCRIPT (UTF-8) holds one step a line (blank
// lines and lines starting with # are skipped).  A step is a command and its
// words, separated by blanks; a word in double quotes may hold blanks, and
// \" \\ \n \r \t inside quotes stand for themselves' characters.
//
// Steps work on the current window, chosen with `window`.  Controls are
// named by their control number (0: the window itself).  Every check waits
// until it holds, for at most the timeout (-t, `timeout`; 10000 ms unless
// told), so that the program's own messages and timers can run first.  A
// TEXT matches exactly, or, written ~TEXT, when it occurs in the text.
//
//   timeout MS                       bound of every later wait
//   window [@NAME] CAPTION [ID|ID=TEXT]...
//                                    waits for a visible top-level window with
//                                    that caption holding those controls (with
//                                    that text), makes it the current window
//   use @NAME                        makes a named window current again
//   click ID                         a click on a button or check box (BM_CLICK)
//   type ID TEXT                     focus, select all, then TEXT typed character
//                                    by character (WM_CHAR; into a combo box's edit)
//   key ID KEY                       a key posted to the control (focused first):
//                                    RETURN, ESCAPE, TAB, SPACE or a virtual-key number
//   enter ID                         key ID RETURN
//   focus ID                         the keyboard focus to the control
//   pick ID INDEX                    a combo box item picked from its list
//   move X Y                         the window moved to X,Y on the screen
//   close                            the window's close box (SC_CLOSE)
//   expect-text ID TEXT              the control's text (ID 0: the caption)
//   expect-number ID MIN MAX         the control's text is a decimal number in MIN..MAX
//   expect-checked ID 0|1
//   expect-checks ID COUNT HEX       COUNT check boxes from ID on are the bits of HEX
//   expect-enabled ID 0|1
//   expect-visible ID 0|1
//   expect-items ID TEXT...          a combo box's list
//   expect-selected ID INDEX         a combo box's selection (-1: none)
//   expect-pos X Y                   the window's upper-left corner on the screen
//   expect-box TEXT                  a message box owned by the window shows TEXT
//   answer-box ID                    presses button ID of that box (1 OK, 2 Cancel,
//                                    6 Yes, 7 No) and waits until it has gone
//   expect-exit                      the window's process has ended
//   print ID                         prints the control's text on a line
//   print-rect                       prints the window's left top right bottom
//   sleep MS
//
// Exit codes: 0 every step done; 1 a check did not hold in time; 2 a bad
// command line or script; 3 a window, control or box that is not there.
// A failure prints one line on stderr naming the step and what was found.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../utf16.h"

namespace {

enum Exit { kDone = 0, kCheckFailed = 1, kUsage = 2, kMissing = 3 };

struct Failure {
    int code;
    std::string what;
};

using wintest::utf8;
using wintest::wide;

// A message to a window of the program, waiting at most this long for it
// to be handled: a handler that opens a modal box answers only when the box
// is gone, and the step goes on meanwhile (later messages queue behind it).
// An action's message gets less time: its handler may well open a box.
constexpr UINT kSendBound = 2000;
constexpr UINT kActionBound = 300;

LRESULT sendBounded(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT bound = kSendBound)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(w, msg, wp, lp, SMTO_NORMAL, bound, &result))
        return 0;
    return static_cast<LRESULT>(result);
}

std::wstring textOf(HWND w)
{
    const LRESULT n = sendBounded(w, WM_GETTEXTLENGTH, 0, 0);
    std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
    const LRESULT got = sendBounded(w, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
    buf.resize(static_cast<size_t>(got < 0 ? 0 : got));
    return buf;
}

std::wstring captionOf(HWND w)
{
    wchar_t buf[1024];
    const int n = GetWindowTextW(w, buf, 1024);
    return std::wstring(buf, static_cast<size_t>(n < 0 ? 0 : n));
}

std::wstring classOf(HWND w)
{
    wchar_t buf[256];
    const int n = GetClassNameW(w, buf, 256);
    return std::wstring(buf, static_cast<size_t>(n < 0 ? 0 : n));
}

bool matches(const std::string &pattern, const std::string &text)
{
    if (!pattern.empty() && pattern[0] == '~')
        return text.find(pattern.substr(1)) != std::string::npos;
    return pattern == text;
}

// Shown in a failure line: control characters escaped, so that a line end
// in a text cannot be mistaken for the end of the report.
std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The words of one step.  Throws a usage failure for an open quote.
std::vector<std::string> splitStep(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < line.size()) {
                    const char e = line[i++];
                    c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
                }
                word += c;
            }
            if (!closed)
                throw Failure{kUsage, "a quote is not closed"};
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                word += line[i++];
        }
        words.push_back(word);
    }
    return words;
}

long number(const std::string &word, const char *what)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 0);
    if (word.empty() || *end != '\0' || errno != 0)
        throw Failure{kUsage, std::string(what) + " must be a number, not " + quoted(word)};
    return v;
}

bool flag(const std::string &word)
{
    if (word == "0" || word == "1")
        return word == "1";
    throw Failure{kUsage, "expected 0 or 1, not " + quoted(word)};
}

struct Driver {
    DWORD timeoutMs = 10000;
    bool verbose = false;
    HWND window = nullptr;
    std::string windowCaption; // as asked for, for failure lines
    DWORD windowProcess = 0;   // the chosen window's process, also once the window is gone
    HWND box = nullptr;
    std::map<std::string, HWND> named;

    void run(const std::vector<std::string> &steps)
    {
        for (size_t n = 0; n < steps.size(); ++n) {
            try {
                const std::vector<std::string> words = splitStep(steps[n]);
                if (words.empty())
                    continue;
                const DWORD start = GetTickCount();
                step(words);
                if (verbose)
                    std::printf("ok %zu (%lu ms): %s\n", n + 1, GetTickCount() - start, steps[n].c_str());
                std::fflush(stdout);
            } catch (const Failure &f) {
                std::fflush(stdout);
                std::fprintf(stderr, "qdxdrive: step %zu (%s): %s\n", n + 1, steps[n].c_str(), f.what.c_str());
                std::exit(f.code);
            }
        }
    }

    void need(const std::vector<std::string> &w, size_t least, size_t most, const char *form)
    {
        if (w.size() < least || w.size() > most)
            throw Failure{kUsage, std::string("usage: ") + form};
    }

    // Polls until `holds` says yes, for at most `bound` ms; false when it never did.
    template <class Holds>
    bool waitUntil(Holds holds, DWORD bound)
    {
        const DWORD start = GetTickCount();
        for (;;) {
            if (holds())
                return true;
            if (GetTickCount() - start >= bound)
                return false;
            Sleep(20);
        }
    }
    template <class Holds>
    bool waitUntil(Holds holds)
    {
        return waitUntil(holds, timeoutMs);
    }

    HWND current()
    {
        if (!window)
            throw Failure{kUsage, "no window chosen yet (step window)"};
        if (!IsWindow(window))
            throw Failure{kMissing, "the window " + quoted(windowCaption) + " is gone"};
        return window;
    }

    HWND control(const std::string &word)
    {
        const long id = number(word, "a control number");
        HWND w = current();
        if (id == 0)
            return w;
        HWND c = GetDlgItem(w, static_cast<int>(id));
        if (!c)
            throw Failure{kMissing, "the window " + quoted(windowCaption) + " has no control " + word};
        return c;
    }

    // The edit that typed text goes to: a combo box's own edit field.
    HWND typingTarget(HWND c)
    {
        const std::wstring cls = classOf(c);
        if (_wcsicmp(cls.c_str(), L"ComboBox") == 0) {
            HWND edit = FindWindowExW(c, nullptr, L"Edit", nullptr);
            if (!edit)
                throw Failure{kMissing, "the combo box has no edit field to type into"};
            return edit;
        }
        return c;
    }

    void focus(HWND c)
    {
        HWND w = current();
        if (c != w)
            sendBounded(w, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c), TRUE);
    }

    void postKey(HWND target, UINT vk)
    {
        const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
        const LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16);
        const LPARAM up = down | (static_cast<LPARAM>(3) << 30);
        PostMessageW(target, WM_KEYDOWN, vk, down);
        PostMessageW(target, WM_KEYUP, vk, up);
        // A posted key waits in the program's queue behind what is there,
        // while messages sent by later steps (a focus change) would be
        // handled at once: the key is let through first.
        DWORD pid = 0;
        GetWindowThreadProcessId(target, &pid);
        HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid);
        if (p) {
            WaitForInputIdle(p, timeoutMs);
            CloseHandle(p);
        }
    }

    static bool hasControls(HWND w, const std::vector<std::string> &conds, size_t from)
    {
        for (size_t i = from; i < conds.size(); ++i) {
            const std::string &c = conds[i];
            const size_t eq = c.find('=');
            const int id = std::atoi(c.substr(0, eq).c_str());
            HWND ctl = GetDlgItem(w, id);
            if (!ctl)
                return false;
            if (eq != std::string::npos && !matches(c.substr(eq + 1), utf8(textOf(ctl))))
                return false;
        }
        return true;
    }

    struct Search {
        const std::vector<std::string> *words;
        size_t conditionsFrom;
        std::string caption;
        HWND found;
    };

    static BOOL CALLBACK findTop(HWND w, LPARAM lp)
    {
        Search *s = reinterpret_cast<Search *>(lp);
        if (!IsWindowVisible(w) || !matches(s->caption, utf8(captionOf(w))))
            return TRUE;
        if (!hasControls(w, *s->words, s->conditionsFrom))
            return TRUE;
        s->found = w;
        return FALSE;
    }

    struct BoxSearch {
        HWND owner;
        HWND found;
    };

    // A message box: a dialog of the system's class owned by the window,
    // holding a static text and a button, and none of the program's
    // numbered controls (the program's own dialogs are owned windows too).
    static BOOL CALLBACK findBox(HWND w, LPARAM lp)
    {
        BoxSearch *s = reinterpret_cast<BoxSearch *>(lp);
        if (!IsWindowVisible(w) || GetWindow(w, GW_OWNER) != s->owner || classOf(w) != L"#32770")
            return TRUE;
        if (!GetDlgItem(w, 0xFFFF) || (!GetDlgItem(w, IDOK) && !GetDlgItem(w, IDCANCEL) && !GetDlgItem(w, IDYES)))
            return TRUE;
        s->found = w;
        return FALSE;
    }

    HWND ownedBox()
    {
        BoxSearch s{current(), nullptr};
        EnumWindows(findBox, reinterpret_cast<LPARAM>(&s));
        return s.found;
    }

    std::string boxText(HWND b) { return utf8(textOf(GetDlgItem(b, 0xFFFF))); }

    void step(const std::vector<std::string> &w)
    {
        const std::string &cmd = w[0];
        if (cmd == "timeout") {
            need(w, 2, 2, "timeout MS");
            timeoutMs = static_cast<DWORD>(number(w[1], "the timeout"));
        } else if (cmd == "window") {
            need(w, 2, 64, "window [@NAME] CAPTION [ID|ID=TEXT]...");
            size_t at = 1;
            std::string name;
            if (w[1].size() > 1 && w[1][0] == '@') {
                name = w[1];
                at = 2;
                need(w, 3, 64, "window [@NAME] CAPTION [ID|ID=TEXT]...");
            }
            Search s{&w, at + 1, w[at], nullptr};
            const bool found = waitUntil([&] {
                s.found = nullptr;
                EnumWindows(findTop, reinterpret_cast<LPARAM>(&s));
                return s.found != nullptr;
            });
            if (!found)
                throw Failure{kMissing, "no visible window " + quoted(w[at]) + " with those controls after " +
                                            std::to_string(timeoutMs) + " ms"};
            window = s.found;
            windowCaption = w[at];
            GetWindowThreadProcessId(window, &windowProcess);
            box = nullptr;
            if (!name.empty())
                named[name] = window;
        } else if (cmd == "use") {
            need(w, 2, 2, "use @NAME");
            auto it = named.find(w[1]);
            if (it == named.end())
                throw Failure{kUsage, "no window was named " + w[1]};
            window = it->second;
            windowCaption = w[1];
            GetWindowThreadProcessId(window, &windowProcess);
            box = nullptr;
        } else if (cmd == "click") {
            need(w, 2, 2, "click ID");
            HWND c = control(w[1]);
            if (!IsWindowEnabled(c))
                throw Failure{kCheckFailed, "control " + w[1] + " is disabled; a click would do nothing"};
            sendBounded(c, BM_CLICK, 0, 0, kActionBound);
        } else if (cmd == "type") {
            need(w, 3, 3, "type ID TEXT");
            HWND c = control(w[1]);
            HWND target = typingTarget(c);
            focus(c);
            sendBounded(target, EM_SETSEL, 0, -1);
            const std::wstring text = wide(w[2]);
            if (text.empty())
                sendBounded(target, WM_CHAR, VK_BACK, 1);
            for (wchar_t ch : text)
                sendBounded(target, WM_CHAR, ch, 1, kActionBound);
        } else if (cmd == "key" || cmd == "enter") {
            need(w, cmd == "key" ? 3 : 2, cmd == "key" ? 3 : 2, cmd == "key" ? "key ID KEY" : "enter ID");
            HWND c = control(w[1]);
            const std::string k = cmd == "enter" ? "RETURN" : w[2];
            UINT vk = 0;
            if (k == "RETURN")
                vk = VK_RETURN;
            else if (k == "ESCAPE")
                vk = VK_ESCAPE;
            else if (k == "TAB")
                vk = VK_TAB;
            else if (k == "SPACE")
                vk = VK_SPACE;
            else
                vk = static_cast<UINT>(number(k, "a key"));
            focus(c);
            postKey(c == current() ? c : typingTarget(c), vk);
        } else if (cmd == "focus") {
            need(w, 2, 2, "focus ID");
            focus(control(w[1]));
        } else if (cmd == "pick") {
            need(w, 3, 3, "pick ID INDEX");
            HWND c = control(w[1]);
            const long index = number(w[2], "an item index");
            const LRESULT count = sendBounded(c, CB_GETCOUNT, 0, 0);
            if (index < 0 || index >= count)
                throw Failure{kMissing,
                              "combo box " + w[1] + " has " + std::to_string(count) + " items, no item " + w[2]};
            focus(c);
            sendBounded(c, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            sendBounded(current(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), CBN_SELCHANGE), reinterpret_cast<LPARAM>(c),
                        kActionBound);
        } else if (cmd == "move") {
            need(w, 3, 3, "move X Y");
            SetWindowPos(current(), nullptr, static_cast<int>(number(w[1], "x")), static_cast<int>(number(w[2], "y")),
                         0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        } else if (cmd == "close") {
            need(w, 1, 1, "close");
            PostMessageW(current(), WM_SYSCOMMAND, SC_CLOSE, 0);
        } else if (cmd == "expect-text") {
            need(w, 3, 3, "expect-text ID TEXT");
            HWND c = control(w[1]);
            std::string seen;
            const bool isWindow = c == current();
            if (!waitUntil([&] {
                    seen = utf8(isWindow ? captionOf(c) : textOf(c));
                    return matches(w[2], seen);
                }))
                throw Failure{kCheckFailed, "expected " + quoted(w[2]) + ", the text is " + quoted(seen)};
        } else if (cmd == "expect-number") {
            need(w, 4, 4, "expect-number ID MIN MAX");
            HWND c = control(w[1]);
            const long low = number(w[2], "MIN"), high = number(w[3], "MAX");
            std::string seen;
            if (!waitUntil([&] {
                    seen = utf8(textOf(c));
                    char *end = nullptr;
                    const long v = std::strtol(seen.c_str(), &end, 10);
                    return !seen.empty() && *end == '\0' && v >= low && v <= high;
                }))
                throw Failure{kCheckFailed,
                              "expected a number in " + w[2] + ".." + w[3] + ", the text is " + quoted(seen)};
        } else if (cmd == "expect-checked") {
            need(w, 3, 3, "expect-checked ID 0|1");
            HWND c = control(w[1]);
            const bool want = flag(w[2]);
            if (!waitUntil([&] { return (sendBounded(c, BM_GETCHECK, 0, 0) == BST_CHECKED) == want; }))
                throw Failure{kCheckFailed, std::string("the box is ") + (want ? "unchecked" : "checked")};
        } else if (cmd == "expect-checks") {
            need(w, 4, 4, "expect-checks ID COUNT HEX");
            const long first = number(w[1], "a control number");
            const long count = number(w[2], "a count");
            const unsigned long want = std::strtoul(w[3].c_str(), nullptr, 16);
            std::vector<HWND> boxes;
            for (long i = 0; i < count; ++i)
                boxes.push_back(control(std::to_string(first + i)));
            unsigned long seen = 0;
            if (!waitUntil([&] {
                    seen = 0;
                    for (long i = 0; i < count; ++i)
                        if (sendBounded(boxes[static_cast<size_t>(i)], BM_GETCHECK, 0, 0) == BST_CHECKED)
                            seen |= 1ul << i;
                    return seen == want;
                })) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "the boxes read %08lX", seen);
                throw Failure{kCheckFailed, buf};
            }
        } else if (cmd == "expect-enabled" || cmd == "expect-visible") {
            need(w, 3, 3, "expect-enabled|expect-visible ID 0|1");
            HWND c = control(w[1]);
            const bool want = flag(w[2]);
            const bool enabled = cmd == "expect-enabled";
            if (!waitUntil(
                    [&] { return (enabled ? IsWindowEnabled(c) : IsWindowVisible(c)) == (want ? TRUE : FALSE); }))
                throw Failure{kCheckFailed, std::string(want ? "not " : "still ") + (enabled ? "enabled" : "visible")};
        } else if (cmd == "expect-items") {
            need(w, 2, 256, "expect-items ID TEXT...");
            HWND c = control(w[1]);
            std::string seen;
            if (!waitUntil([&] {
                    const LRESULT n = sendBounded(c, CB_GETCOUNT, 0, 0);
                    bool same = n == static_cast<LRESULT>(w.size() - 2);
                    seen.clear();
                    for (LRESULT i = 0; i < n; ++i) {
                        const LRESULT len = sendBounded(c, CB_GETLBTEXTLEN, i, 0);
                        std::wstring item(static_cast<size_t>(len < 0 ? 0 : len) + 1, L'\0');
                        sendBounded(c, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
                        item.resize(wcslen(item.c_str()));
                        seen += (i ? " " : "") + quoted(utf8(item));
                        if (same && utf8(item) != w[static_cast<size_t>(i) + 2])
                            same = false;
                    }
                    return same;
                }))
                throw Failure{kCheckFailed, "the list holds [" + seen + "]"};
        } else if (cmd == "expect-selected") {
            need(w, 3, 3, "expect-selected ID INDEX");
            HWND c = control(w[1]);
            const long want = number(w[2], "an item index");
            LRESULT seen = 0;
            if (!waitUntil([&] { return (seen = sendBounded(c, CB_GETCURSEL, 0, 0)) == want; }))
                throw Failure{kCheckFailed, "the selection is " + std::to_string(seen)};
        } else if (cmd == "expect-pos") {
            need(w, 3, 3, "expect-pos X Y");
            const long x = number(w[1], "x"), y = number(w[2], "y");
            RECT r{};
            if (!waitUntil([&] { return GetWindowRect(current(), &r) && r.left == x && r.top == y; }))
                throw Failure{kCheckFailed, "the window is at " + std::to_string(r.left) + "," + std::to_string(r.top)};
        } else if (cmd == "expect-box") {
            need(w, 2, 2, "expect-box TEXT");
            std::string seen = "(no message box)";
            if (!waitUntil([&] {
                    box = ownedBox();
                    if (!box)
                        return false;
                    seen = boxText(box);
                    return matches(w[1], seen);
                }))
                throw Failure{box ? kCheckFailed : kMissing, "expected a message box " + quoted(w[1]) +
                                                                 " owned by the window, found " +
                                                                 (box ? quoted(seen) : seen)};
        } else if (cmd == "answer-box") {
            need(w, 2, 2, "answer-box ID");
            if (!box || !IsWindow(box))
                box = waitUntil([&] { return ownedBox() != nullptr; }) ? ownedBox() : nullptr;
            if (!box)
                throw Failure{kMissing, "no message box owned by the window"};
            HWND button = GetDlgItem(box, static_cast<int>(number(w[1], "a button number")));
            if (!button)
                throw Failure{kMissing, "the message box has no button " + w[1]};
            HWND gone = box;
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
            box = nullptr;
            if (!waitUntil([&] { return !IsWindow(gone) || !IsWindowVisible(gone); }))
                throw Failure{kCheckFailed, "the message box is still open"};
        } else if (cmd == "expect-exit") {
            need(w, 1, 1, "expect-exit");
            // The window may be gone already (a close step before): its
            // process is the one chosen with it.
            if (!window)
                throw Failure{kUsage, "no window chosen yet (step window)"};
            HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, windowProcess);
            if (!p)
                return; // already gone
            const DWORD r = WaitForSingleObject(p, timeoutMs);
            CloseHandle(p);
            if (r != WAIT_OBJECT_0)
                throw Failure{kCheckFailed, "the program is still running after " + std::to_string(timeoutMs) + " ms"};
            window = nullptr;
        } else if (cmd == "print") {
            need(w, 2, 2, "print ID");
            HWND c = control(w[1]);
            std::printf("%s\n", utf8(c == current() ? captionOf(c) : textOf(c)).c_str());
        } else if (cmd == "print-rect") {
            need(w, 1, 1, "print-rect");
            RECT r{};
            GetWindowRect(current(), &r);
            std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
        } else if (cmd == "sleep") {
            need(w, 2, 2, "sleep MS");
            Sleep(static_cast<DWORD>(number(w[1], "the time")));
        } else {
            throw Failure{kUsage, "unknown step " + quoted(cmd)};
        }
    }
};

int usage()
{
    std::fprintf(stderr, "usage: qdxdrive [-v] [-t MS] STEP... | qdxdrive [-v] [-t MS] -f SCRIPT\n");
    return kUsage;
}

} // namespace

int main()
{
    _setmode(_fileno(stdout), _O_BINARY);
    int argc = 0;
    LPWSTR *argvW = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(utf8(argvW[i]));
    LocalFree(argvW);

    Driver d;
    std::vector<std::string> steps;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "-v") {
            d.verbose = true;
        } else if (args[i] == "-t" && i + 1 < args.size()) {
            d.timeoutMs = static_cast<DWORD>(std::strtoul(args[++i].c_str(), nullptr, 10));
        } else if (args[i] == "-f" && i + 1 < args.size()) {
            std::ifstream in(wide(args[++i]).c_str(), std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "qdxdrive: cannot read the script %s\n", args[i].c_str());
                return kUsage;
            }
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                const size_t first = line.find_first_not_of(" \t");
                if (first == std::string::npos || line[first] == '#')
                    continue;
                steps.push_back(line);
            }
        } else {
            break;
        }
    }
    for (; i < args.size(); ++i)
        steps.push_back(args[i]);
    if (steps.empty())
        return usage();
    d.run(steps);
    return kDone;
}
