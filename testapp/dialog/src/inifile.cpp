#include "dialog/inifile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <unistd.h>
#endif

namespace qdx {

namespace {

struct Line {
    std::string text; // without its line end
    std::string end;  // "\r\n", "\n" or "" (last line without one)
};

// A carriage return counts as blank so that one left at the end of a line, without a line feed
// after it, does not become part of a value.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trim(const std::string &s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Folds the letters A to Z alone, without regard to the locale; other bytes must match exactly.
bool sameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Opens the file at `path`.  On Windows the path is UTF-8, as the core's
// folders are, and is opened by its UTF-16 name: the narrow fopen() would
// read it in the ANSI code page.
std::FILE *openFile(const std::string &path, const wchar_t *wideMode, const char *mode)
{
#ifdef _WIN32
    (void)mode;
    return _wfopen(std::filesystem::u8path(path).wstring().c_str(), wideMode);
#else
    (void)wideMode;
    return std::fopen(path.c_str(), mode);
#endif
}

// Moves `from` over `to`, replacing it.
bool moveOver(const std::string &from, const std::string &to)
{
#ifdef _WIN32
    return MoveFileExW(std::filesystem::u8path(from).wstring().c_str(), std::filesystem::u8path(to).wstring().c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

void removeFile(const std::string &path)
{
#ifdef _WIN32
    _wremove(std::filesystem::u8path(path).wstring().c_str());
#else
    std::remove(path.c_str());
#endif
}

long processId()
{
#ifdef _WIN32
    return long(GetCurrentProcessId());
#else
    return long(getpid());
#endif
}

// Replaces the file at `path` by `content`: written whole into a new file
// beside it first, which then takes the old one's place, so that a write
// that fails (a full disk, a size limit) leaves the old file as it was.
bool replaceFile(const std::string &path, const std::string &content)
{
    // One new file per process: two programs that save at once each replace
    // the file with a whole text of their own.
    const std::string fresh = path + "." + std::to_string(processId()) + ".new";
    std::FILE *f = openFile(fresh, L"wb", "wb");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    const bool closed = std::fclose(f) == 0;
    if (written && closed && moveOver(fresh, path))
        return true;
    removeFile(fresh);
    return false;
}

// The whole file; false on a read error.  A missing file reads as empty.
bool readFile(const std::string &path, std::string *content, bool *exists)
{
    content->clear();
    *exists = false;
    std::FILE *f = openFile(path, L"rb", "rb");
    if (f == nullptr)
        return errno == ENOENT;
    *exists = true;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        content->append(buf, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

std::vector<Line> splitLines(const std::string &content)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t nl = content.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.text = content.substr(pos);
            pos = content.size();
        } else {
            std::size_t textEnd = nl;
            if (textEnd > pos && content[textEnd - 1] == '\r')
                --textEnd;
            line.text = content.substr(pos, textEnd - pos);
            line.end = content.substr(textEnd, nl + 1 - textEnd);
            pos = nl + 1;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// "[name]" gives true and the name.
bool sectionName(const std::string &text, std::string *name)
{
    const std::string t = trim(text);
    if (t.size() < 2 || t.front() != '[')
        return false;
    const std::size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    *name = trim(t.substr(1, close - 1));
    return true;
}

// "key=value" gives true, the key and the value.
bool keyValue(const std::string &text, std::string *key, std::string *value)
{
    const std::string t = trim(text);
    if (t.empty() || t.front() == ';')
        return false;
    // Splits at the first equals sign: a=b=c gives the key a and the value b=c.
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    *key = trim(t.substr(0, eq));
    *value = trim(t.substr(eq + 1));
    return true;
}

// Where a section and a key sit in the lines.
struct Place {
    long section = -1;  // index of the section line
    long lastLine = -1; // last non-blank line of the section
    long key = -1;      // index of the key's line
};

// A section ends at the next section line, and of repeated keys the first counts. lastLine starts
// at the section line itself, so an empty section takes its first key right below; comment lines
// count as non-blank.
Place find(const std::vector<Line> &lines, const std::string &section, const std::string &key)
{
    Place p;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        if (sectionName(lines[i].text, &name)) {
            if (inSection)
                break; // only the first section of the name counts
            if (sameName(name, section)) {
                inSection = true;
                p.section = long(i);
                p.lastLine = long(i);
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!trim(lines[i].text).empty())
            p.lastLine = long(i);
        std::string k;
        std::string v;
        if (p.key < 0 && keyValue(lines[i].text, &k, &v) && sameName(k, key))
            p.key = long(i);
    }
    return p;
}

// Reads leading digits and ignores the rest: "12 ; note" gives 12, and text without digits gives
// 0. The cap at 2^31 stops overflow yet still allows INT_MIN, so 99999999999 gives 2147483647 and
// its negative gives -2147483648.
int parseInt(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 1LL + INT_MAX)
            value = 1LL + INT_MAX;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    return int(value);
}

} // namespace

// The default stands for an unreadable file or a missing key. A key whose value is no number gives
// 0, not the default.
int iniReadInt(const std::string &path, const std::string &section, const std::string &key, int defaultValue)
{
    std::string content;
    bool exists = false;
    if (!readFile(path, &content, &exists) || !exists)
        return defaultValue;
    const std::vector<Line> lines = splitLines(content);
    const Place p = find(lines, section, key);
    if (p.key < 0)
        return defaultValue;
    std::string k;
    std::string v;
    keyValue(lines[std::size_t(p.key)].text, &k, &v);
    return parseInt(v);
}

bool iniWriteString(const std::string &path, const std::string &section, const std::string &key,
                    const std::string &value)
{
    std::string content;
    bool exists = false;
    if (!readFile(path, &content, &exists))
        return false;
    std::vector<Line> lines = splitLines(content);

    // New lines follow the file's own line end; CR LF for a new file.
    std::string eol = "\r\n";
    for (const Line &l : lines) {
        if (!l.end.empty()) {
            eol = l.end;
            break;
        }
    }
    const Place p = find(lines, section, key);
    const Line keyLine{key + "=" + value, eol};
    if (p.key >= 0) {
        lines[std::size_t(p.key)].text = keyLine.text;
    } else if (p.section >= 0) {
        Line &last = lines[std::size_t(p.lastLine)];
        if (last.end.empty())
            last.end = eol;
        lines.insert(lines.begin() + p.lastLine + 1, keyLine);
    } else {
        if (!lines.empty() && lines.back().end.empty())
            lines.back().end = eol;
        lines.push_back(Line{"[" + section + "]", eol});
        lines.push_back(keyLine);
    }

    std::string out;
    for (const Line &l : lines)
        out += l.text + l.end;
    return replaceFile(path, out);
}

} // namespace qdx
