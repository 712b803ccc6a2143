#include "station/gbk.h"

#include <algorithm>
#include <cerrno>

#include "platform.h"
#include "utf8.h"

namespace station {

namespace {

using platform::Converter;

// Bytes of the damaged UTF-8 sequence at `in` to replace by one '?': the
// lead byte and the continuation bytes that follow it, up to its length.
std::size_t damagedLength(const char *in, std::size_t inLeft)
{
    const std::size_t want = std::min(detail::Utf8Length(static_cast<unsigned char>(*in)), inLeft);
    std::size_t n = 1;
    while (n < want && (static_cast<unsigned char>(in[n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

// UTF-8 to GBK; a character GBK cannot hold (or a damaged sequence) becomes
// one '?' when `replace` is set, else ends the conversion with false.
bool toGbk(std::string_view utf8, std::string &out, bool replace)
{
    std::string bytes(utf8);
    out.clear();
    out.reserve(bytes.size());
    char *in = bytes.data();
    std::size_t inLeft = bytes.size();

    Converter cv("GBK", "UTF-8");
    if (!cv.ok()) {
        // No GBK module: ASCII is the same in both, the rest cannot be told.
        while (inLeft > 0) {
            const bool ascii = static_cast<unsigned char>(*in) < 0x80;
            if (!ascii && !replace)
                return false;
            const std::size_t n = ascii ? 1 : damagedLength(in, inLeft);
            out += ascii ? *in : '?';
            in += n;
            inLeft -= n;
        }
        return true;
    }
    while (inLeft > 0) {
        if (cv.run(in, inLeft, out) == 0)
            break;
        if (!replace)
            return false;
        // A character GBK has no code for (or a damaged sequence): one '?'.
        const std::size_t n = damagedLength(in, inLeft);
        out += '?';
        in += n;
        inLeft -= n;
        cv.reset();
    }
    return true;
}

} // namespace

std::string ToGbk(std::string_view utf8)
{
    std::string out;
    toGbk(utf8, out, true);
    return out;
}

bool ToGbkExactly(std::string_view utf8, std::string &gbk) { return toGbk(utf8, gbk, false); }

std::string FromGbk(std::string_view gbk)
{
    if (gbk.empty())
        return std::string();
    std::string bytes(gbk);
    char *in = bytes.data();
    std::size_t inLeft = bytes.size();
    std::string utf8;
    utf8.reserve(bytes.size() * 3 / 2 + 4);

    static const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD
    Converter cv("UTF-8", "GBK");
    if (!cv.ok()) {
        for (; inLeft > 0; ++in, --inLeft) {
            if (static_cast<unsigned char>(*in) < 0x80)
                utf8 += *in;
            else
                utf8 += kReplacement;
        }
        return utf8;
    }
    while (inLeft > 0) {
        if (cv.run(in, inLeft, utf8) == 0)
            break;
        utf8 += kReplacement;
        ++in;
        --inLeft;
        cv.reset();
    }
    return utf8;
}

std::size_t GbkCharLength(std::string_view gbk, std::size_t at)
{
    if (at >= gbk.size())
        return 0;
    const auto lead = static_cast<unsigned char>(gbk[at]);
    if (lead < 0x81 || lead > 0xFE || at + 1 >= gbk.size())
        return 1;
    const auto trail = static_cast<unsigned char>(gbk[at + 1]);
    const bool isTrail = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE);
    return isTrail ? 2 : 1;
}

} // namespace station
