/*
 * Reads, checks and writes the serial number and the name that a card keeps in its ROM. Both kinds
 * of write go through writeRecord, which calls the library, reads the record back and compares it,
 * since a result of 0 alone does not count as success. The outcome then goes to recordWrite for
 * the record book; a serial number's failure is logged before that, because the record is given
 * the log's outcome. Text is GBK on the card and UTF-8 in messages and records.
 */
#include "station/identity.h"

#include <cstdio>
#include <cstring>

#include "station/bridge_diagnostics.h"
#include "station/gbk.h"

namespace station {

namespace {

using Reader = int(QDX5120_CALL *)(CardHandle, int32_t *, char *);
using Writer = int(QDX5120_CALL *)(CardHandle, uint32_t, const char *);

constexpr int32_t kSerialStart = 0;
constexpr int32_t kNameStart = 20;

IdentityRead readRecord(CardHandle card, Reader read)
{
    IdentityRead r;
    char buffer[QDX5120_IDSTR_BUFSIZE] = {};
    int32_t length = 0;
    r.ret = read(card, &length, buffer);
    if (r.ret != 0) {
        r.lastErr = QDX5120_GetLastErr();
        return r;
    }
    // strnlen keeps a text without a closing zero inside the buffer.
    r.bytes.assign(buffer, strnlen(buffer, sizeof buffer));
    return r;
}

// Keeps the whole record, with zeros and 0xFF bytes, which Written(), Text() and LogName() tell
// apart later.
IdentityRecord readWhole(CardHandle card, int32_t start)
{
    IdentityRecord r;
    uint8_t buffer[QDX5120_IDSTR_BUFSIZE] = {};
    r.ret = QDX5120_RomReadBytes(card, start, sizeof buffer, buffer);
    if (r.ret != 0) {
        r.lastErr = QDX5120_GetLastErr();
        return r;
    }
    r.raw.assign(reinterpret_cast<const char *>(buffer), sizeof buffer);
    return r;
}

IdentityWrite writeRecord(CardHandle card, const std::string &gbk, Writer write, int32_t start, const char *name)
{
    IdentityWrite w;
    w.started = StampNow();
    // Made before the write, so that NewLines() gives what the bridge tells from here on and not
    // older lines.
    TransferWatch watch;
    char message[128];
    w.ret = write(card, static_cast<uint32_t>(gbk.size()), gbk.data());
    const auto bridgeLine = [&watch] {
        const std::vector<std::string> lines = watch.NewLines();
        return lines.empty() ? std::string() : lines.front();
    };
    if (w.ret != 0) {
        w.ended = StampNow();
        w.failedCall = name;
        w.bridge = bridgeLine();
        w.lastErr = QDX5120_GetLastErr();
        // The log line prints the word unsigned.
        std::snprintf(message, sizeof message, "%s error:ret:%d,lastErr:%u", name, w.ret,
                      static_cast<unsigned>(w.lastErr));
        w.message = message;
        return w;
    }
    // The text as the card keeps it, with its zero.
    const std::string stored = gbk.substr(0, kIdentityMaxBytes) + '\0';
    // The comparison below includes the closing zero, which also catches a leftover tail: after
    // writing "AB", a record that still holds "ABC" differs at its third byte. Such a mismatch
    // leaves failedCall empty, and recordWrite therefore does not file it as a station fault.
    w.readBack = readWhole(card, start);
    w.ended = StampNow();
    if (w.readBack.ret != 0) {
        std::snprintf(message, sizeof message, "%s error:read back ret:%d", name, w.readBack.ret);
        w.message = message;
        w.failedCall = "QDX5120_RomReadBytes";
        w.bridge = bridgeLine();
    } else if (w.readBack.raw.compare(0, stored.size(), stored) != 0) {
        w.message = std::string(name) + " error:read back \"" + FromGbk(w.readBack.Written()) + "\"";
    }
    return w;
}

// Records a write of `gbk` (kind `kind`) about `board`: the board as it was
// before, and after a write that went through (`written`), with the new
// value.  A refused write or read back is a station fault (verdict error); a
// record that reads back otherwise, the board's.
LogOutcome recordWrite(RecordBook *records, const RecordBoard &board, const RecordBoard &written, const char *kind,
                       const std::string &gbk, const IdentityWrite &w, const TestLogFile *log)
{
    if (records == nullptr)
        return LogOutcome{true, std::string()};
    Record record;
    record.board = w.ok() ? written : board;
    record.kind = kind;
    record.started = w.started;
    record.ended = w.ended;
    record.details["value"] = FromGbk(gbk);
    if (!w.failedCall.empty()) {
        record.verdict = Verdict::Error;
        // When the read back failed, w.ret is the 0 of the write that went through, so the result
        // comes from the read back.
        const int result = w.failedCall == "QDX5120_RomReadBytes" ? w.readBack.ret : w.ret;
        record.details.update(ErrorDetails(w.failedCall, result, w.bridge));
    } else {
        record.verdict = w.ok() ? Verdict::Pass : Verdict::Fail;
        record.details["result"] = w.ret;
    }
    record.details["last_error"] = static_cast<unsigned>(w.lastErr);
    // Both branches are spelled as JSON values because ?: needs one common type for null and text.
    record.details["message"] = w.ok() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(w.message);
    return AppendRecord(records, std::move(record), log, w.logged);
}

} // namespace

// The first fault found is the answer: an overlong text with a bad byte is reported as TooLong.
IdentityProblem CheckSerialNumber(std::string_view text)
{
    if (text.empty())
        return IdentityProblem::Empty;
    if (text.size() > kIdentityMaxBytes)
        return IdentityProblem::TooLong;
    for (const char c : text)
        if (!IsIdentityByte(c))
            return IdentityProblem::NotGraphic;
    return IdentityProblem::None;
}

IdentityProblem CheckName(std::string_view utf8, std::string *gbk)
{
    // The stored text ends at its first zero, so a zero inside the name would cut it short.
    if (utf8.find('\0') != std::string_view::npos)
        return IdentityProblem::Nul;
    std::string bytes;
    if (!ToGbkExactly(utf8, bytes))
        return IdentityProblem::NotGbk;
    // The limit holds for the GBK bytes, not the UTF-8 ones: a Chinese character that takes 3
    // bytes in UTF-8 mostly takes 2 here.
    if (bytes.size() > kIdentityMaxBytes)
        return IdentityProblem::TooLong;
    // Left untouched on every failure. An empty name passes, unlike an empty serial number.
    if (gbk != nullptr)
        *gbk = bytes;
    return IdentityProblem::None;
}

IdentityRead ReadSerialNumber(CardHandle card) { return readRecord(card, QDX5120_ReadSerialNO); }

IdentityRead ReadName(CardHandle card) { return readRecord(card, QDX5120_ReadName); }

std::string IdentityRecord::Written() const { return raw.substr(0, strnlen(raw.data(), raw.size())); }

std::string IdentityRecord::Text() const
{
    const std::string written = Written();
    // 0xFF is neither a lead nor a trail byte in GBK, so this cut cannot split a character;
    // without one, find gives npos and the whole text stays.
    return written.substr(0, written.find('\xFF'));
}

// Puts back one 0xFF when that byte ended the text: a record "AB" followed by 0xFF bytes gives
// "AB" and one 0xFF, while "AB" closed by a zero gives "AB".
std::string IdentityRecord::LogName() const
{
    const std::string text = Text();
    return text.size() < raw.size() && raw[text.size()] == '\xFF' ? text + '\xFF' : text;
}

IdentityRecord ReadSerialRecord(CardHandle card) { return readWhole(card, kSerialStart); }

IdentityRecord ReadNameRecord(CardHandle card) { return readWhole(card, kNameStart); }

IdentityWrite WriteSerialNumber(CardHandle card, const std::string &gbk, TestLogFile *log, RecordBook *records,
                                RecordBoard board)
{
    IdentityWrite w = writeRecord(card, gbk, QDX5120_WriteSerialNO, kSerialStart, "QDX5120_WriteSerialNO");
    // Has to come before recordWrite, which hands w.logged on to the record. A write that went
    // through adds no line here.
    if (!w.ok())
        w.logged = WriteRecord(log, w.message);
    RecordBoard written = board;
    written.serial = gbk;
    w.recorded = recordWrite(records, board, written, "serial_number", gbk, w, log);
    return w;
}

SerialNumberWrite ProgramSerialNumber(CardHandle card, const std::string &gbk, TestLogFile::ErrorReporter reporter,
                                      const std::string &folder, RecordBook *records, RecordBoard board)
{
    SerialNumberWrite w;
    // Opened under the new number before the write, so that a failing write has a log to go to.
    // The result owns the log, which keeps it usable after the return.
    w.log = OpenBoardLog(gbk, std::move(reporter), folder);
    w.result = WriteSerialNumber(card, gbk, w.log.get(), records, std::move(board));
    return w;
}

IdentityWrite WriteName(CardHandle card, const std::string &gbk, RecordBook *records, RecordBoard board)
{
    IdentityWrite w = writeRecord(card, gbk, QDX5120_WriteName, kNameStart, "QDX5120_WriteName");
    RecordBoard written = board;
    written.name = gbk;
    // There is no log for a name; a failure shows in the result and in the record.
    w.recorded = recordWrite(records, board, written, "name", gbk, w, nullptr);
    return w;
}

} // namespace station
