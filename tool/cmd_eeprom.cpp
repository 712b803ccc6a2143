// qdx5120 eeprom read|write, serial and name: the EEPROM and the board's
// identity records in it.
#include <cstdio>
#include <memory>
#include <optional>

#include "station/bridge_diagnostics.h"
#include "station/gbk.h"
#include "station/identity.h"
#include "args.h"
#include "tool.h"

namespace tool {
namespace {

using nlohmann::json;

// Reads and writes raw EEPROM bytes, and reads or programs the serial number and name stored at
// its start. The parse callbacks in addEepromCommands refuse ranges that leave the address space,
// and writes into the identity records without --force; runRead and runWrite rely on that and do
// not test again. The serial and name commands share addIdentity and runIdentity, told apart by
// the Identity constant handed to them. A new value passes identityProblem during parsing, before
// runIdentity makes a Card.
constexpr uint32_t kAddressSpace = 0x10000; // the library's EEPROM addresses
// One past the last identity address: a write starting at 39 touches the records, one starting at
// 40 does not.
constexpr uint32_t kIdentityEnd = 40;       // the serial number and name records: 0..39

struct ReadArgs {
    uint32_t card = 0;
    uint32_t address = 0;
    uint32_t count = 0;
};

// Lines of 16 bytes: "0010: 53 49 4d 30 30 30 31 00 ff ff ff ff ff ff ff ff  SIM0001........."
void dump(const Context &ctx, uint32_t address, const std::vector<uint8_t> &bytes)
{
    for (size_t at = 0; at < bytes.size(); at += 16) {
        char line[96];
        int n = std::snprintf(line, sizeof line, "%04X:", unsigned(address + at));
        std::string text;
        for (size_t i = at; i < at + 16; ++i) {
            if (i < bytes.size()) {
                n += std::snprintf(line + n, sizeof line - size_t(n), " %02x", bytes[i]);
                text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? char(bytes[i]) : '.';
            } else {
                n += std::snprintf(line + n, sizeof line - size_t(n), "   ");
            }
        }
        ctx.say(std::string(line) + "  " + text);
    }
}

// By now count is 1..65536 and address at most 65535, so the int32_t cast keeps the value and the
// buffer stays within 64 KiB. The dump comes after the transfer check, so unchecked bytes are not
// printed.
int runRead(Context &ctx, const ReadArgs &args)
{
    std::vector<uint8_t> bytes(args.count);
    Card card(args.card);
    check("QDX5120_RomReadBytes",
          QDX5120_RomReadBytes(card.handle(), int32_t(args.address), uint32_t(bytes.size()), bytes.data()));
    card.checkTransfers("QDX5120_RomReadBytes");
    dump(ctx, args.address, bytes);
    ctx.doc["card"] = args.card;
    ctx.doc["address"] = args.address;
    ctx.doc["bytes"] = bytes;
    return kOk;
}

struct WriteArgs {
    uint32_t card = 0;
    uint32_t address = 0;
    std::vector<std::string> hex;
    bool force = false;
};

// The first address of `count` bytes from `address` that lands on the
// identity records of an EEPROM of `size` bytes, whose addresses wrap there
// (0x800 is address 0 of a 2 KiB EEPROM); none when size is 0 (not known).
std::optional<uint32_t> identityReached(uint32_t address, size_t count, uint32_t size)
{
    if (size == 0)
        return std::nullopt;
    for (size_t i = 0; i < count && i < size + kIdentityEnd; ++i)
        if ((address + i) % size < kIdentityEnd)
            return uint32_t(address + i);
    return std::nullopt;
}

int runWrite(Context &ctx, const WriteArgs &args)
{
    const std::vector<uint8_t> bytes = parseHexBytes(args.hex);
    Card card(args.card);
    // Addresses past the EEPROM's size are the ones below it again: where the
    // bridge tells the size, a write that wraps onto the records is refused
    // as one at 0..39 is.
    const uint32_t size = station::CardEepromSize(args.card);
    if (const std::optional<uint32_t> at = identityReached(args.address, bytes.size(), size); at && !args.force) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the bytes reach the identity records at 0..39 (serial number and name): card %u's EEPROM "
                      "holds %u bytes, so address 0x%X is address 0x%X",
                      unsigned(args.card), unsigned(size), unsigned(*at), unsigned(*at % size));
        throw Failure(kUsage, std::string(text) + "; 'serial' and 'name' program them, --force writes them here");
    }
    check("QDX5120_RomWriteBytes",
          QDX5120_RomWriteBytes(card.handle(), int32_t(args.address), uint32_t(bytes.size()), bytes.data()));
    ctx.doc["card"] = args.card;
    ctx.doc["address"] = args.address;
    ctx.doc["written"] = bytes.size();
    return kOk;
}

// serial and name share everything but the record, its rule and the library
// calls.
struct Identity {
    const char *command;
    // The member of ctx.doc that receives the text.
    const char *key;
    ShownIdentity (*read)(CardHandle);
    // Selects the rule in identityProblem and the write call in runIdentity, as well as the help
    // text.
    bool serial;
};

// These live at namespace scope because the lambdas made in addIdentity hold a reference to the
// Identity and use it after that function has returned.
const Identity kSerial{"serial", "serial", readShownSerial, true};
const Identity kName{"name", "name", readShownName, false};

struct IdentityArgs {
    uint32_t card = 0;
    std::string value;
    CLI::Option *given = nullptr; // NEW: its count() tells a write from a read
    std::string logDir;
};

// Why NEW breaks the identity rule, or "" when it holds.
std::string identityProblem(const Identity &id, const std::string &text)
{
    using P = station::IdentityProblem;
    std::string gbk;
    switch (id.serial ? station::CheckSerialNumber(text) : station::CheckName(text, &gbk)) {
    case P::None:
        return {};
    case P::Empty:
        return "a serial number cannot be empty";
    case P::TooLong:
        return "'" + text + "' has " + std::to_string(id.serial ? text.size() : station::ToGbk(text).size()) +
               (id.serial ? " bytes" : " bytes in GBK") + "; the card holds at most " +
               std::to_string(station::kIdentityMaxBytes);
    case P::NotGraphic:
        return "'" + text + "' holds a byte the card cannot give back; use printable ASCII 0x21..0x7E, no spaces";
    case P::NotGbk:
        return "'" + text + "' holds a character that GBK cannot encode (or is not UTF-8)";
    case P::Nul:
        return "a name cannot hold a NUL character";
    }
    return {};
}

// What a failed write's line means: "(the card did not take it: an EEPROM
// byte did not complete in time)".
std::string writeMeaning(const station::IdentityWrite &w)
{
    if (w.ret < 0)
        return std::string(" (the card did not take it: ") + resultText(w.ret) + ")";
    if (w.readBack.ret < 0)
        return std::string(" (the record cannot be read back: ") + resultText(w.readBack.ret) + ")";
    return " (the card does not hold the new value: its record reads back otherwise)";
}

int runIdentity(Context &ctx, const Identity &id, const IdentityArgs &args)
{
    Card card(args.card);
    ctx.doc["card"] = args.card;
    const bool write = args.given->count() > 0;
    station::LogOutcome recorded{true, std::string()};
    if (write) {
        // The record names the board by what it holds besides the new value.
        const station::RecordBoard board = recordBoard(card);
        const std::string folder = logFolder(args.logDir);
        const std::unique_ptr<station::RecordBook> records = openRecords(ctx, folder);
        // A serial number is printable ASCII, its GBK bytes are its own; it
        // gets its board log before the write, as the test program does, and
        // a failed write leaves its line there.  A name is written as GBK.
        station::IdentityWrite w;
        std::string where; // the file that got the failure's line
        if (id.serial) {
            station::SerialNumberWrite programmed =
                station::ProgramSerialNumber(card.handle(), args.value, {}, folder, records.get(), board);
            const std::unique_ptr<station::TestLogFile> log = std::move(programmed.log);
            reportLogErrors(ctx, log.get());
            w = programmed.result;
            if (!w.ok() && log != nullptr && !log->Path().empty()) {
                ctx.doc["log"] = shownPath(log->Path());
                where = ", logged in " + shownPath(log->Path());
            }
        } else {
            // A name's failure goes into no board log: its record is its line.
            w = station::WriteName(card.handle(), station::ToGbk(args.value), records.get(), board);
            if (!w.ok() && w.recorded.kept && !records->Path().empty())
                where = ", recorded in " + shownPath(records->Path());
        }
        recorded = w.recorded;
        if (!w.ok()) {
            ctx.doc["log_line"] = w.message;
            if (w.ret == 0 && w.readBack.ret == 0) {
                // Read back otherwise: what the card holds now.
                const ShownIdentity held = id.read(card.handle());
                if (held.ret == 0)
                    ctx.doc[id.key] = held.text;
            }
            const std::string told = w.message + writeMeaning(w);
            const int ret = w.ret < 0 ? w.ret : w.readBack.ret;
            const std::optional<int> code = ret < 0 ? std::optional<int>(ret) : std::nullopt;
            if (id.serial && !w.logged.kept) {
                ctx.doc["log_error"] = w.logged.error;
                throw Failure(kRecordLost, told + "; not logged: " + w.logged.error, {}, code);
            }
            if (recordExit(recorded, ctx.doc, kLibrary) == kRecordLost)
                throw Failure(kRecordLost, told + where + "; not recorded: " + recorded.error, {}, code);
            throw Failure(kLibrary, told + where, {}, code);
        }
    }
    const ShownIdentity record = id.read(card.handle());
    check(record.call, record.ret);
    card.checkTransfers(record.call);
    ctx.doc[id.key] = record.text;
    if (!write)
        ctx.say(record.text);
    return recordExit(recorded, ctx.doc, kOk);
}

void addIdentity(CLI::App &app, Context &ctx, Commands &out, const Identity &id, const char *help)
{
    auto args = std::make_shared<IdentityArgs>();
    CLI::App *sub = app.add_subcommand(id.command, help);
    addCardOption(*sub, args->card);
    args->given =
        sub->add_option("NEW", args->value,
                        id.serial ? "the new serial number: 1.." + std::to_string(station::kIdentityMaxBytes) +
                                        " printable ASCII characters (0x21..0x7E, no spaces), which the card "
                                        "gives back whole"
                                  : "the new name: text of at most " + std::to_string(station::kIdentityMaxBytes) +
                                        " bytes in GBK (e.g. 9 Chinese characters); \"\" clears it")
            ->check(CLI::Validator([&id](std::string &text) { return identityProblem(id, text); }, "", "Identity"))
            ->type_name("");
    addLogDirOption(*sub, args->logDir);
    out.push_back({sub, [&ctx, &id, args] { return runIdentity(ctx, id, *args); }});
}

} // namespace

void addEepromCommands(CLI::App &app, Context &ctx, Commands &out)
{
    CLI::App *eeprom = app.add_subcommand("eeprom", "read or write EEPROM bytes");
    eeprom->require_subcommand(1);

    auto read = std::make_shared<ReadArgs>();
    CLI::App *readCmd = eeprom->add_subcommand("read", "hex dump of COUNT bytes from ADDR");
    addCardOption(*readCmd, read->card);
    addNumber(*readCmd, "ADDR", read->address, 0, kAddressSpace - 1, "first address 0..65535 (0xFFFF)")
        ->required()
        ->type_name("");
    addNumber(*readCmd, "COUNT", read->count, 1, kAddressSpace, "number of bytes 1..65536")->required()->type_name("");
    // ADDR and COUNT can each be in range while their sum is not: 65535 with 1 ends exactly at
    // 0x10000 and passes, 65535 with 2 is refused.
    readCmd->callback([read] {
        if (uint64_t(read->address) + read->count > kAddressSpace)
            throw CLI::ValidationError("COUNT", "ADDR + COUNT runs past the last address 0xFFFF");
    });
    out.push_back({readCmd, [&ctx, read] { return runRead(ctx, *read); }});

    auto write = std::make_shared<WriteArgs>();
    CLI::App *writeCmd = eeprom->add_subcommand("write", "write bytes from ADDR on");
    addCardOption(*writeCmd, write->card);
    addNumber(*writeCmd, "ADDR", write->address, 0, kAddressSpace - 1, "first address 0..65535 (0xFFFF)")
        ->required()
        ->type_name("");
    writeCmd->add_option("HEXBYTES", write->hex, "the bytes in hex, pairs of digits (53494d or 53 49 4d)")
        ->required()
        ->check(HexBytes)
        ->type_name("");
    writeCmd->add_flag("--force", write->force,
                       "write into the identity records too (addresses 0..39: serial number and name)");
    // Parses the bytes only to learn how many there are; runWrite parses them again to write them.
    writeCmd->callback([write] {
        const size_t count = parseHexBytes(write->hex).size();
        if (write->address + count > kAddressSpace)
            throw CLI::ValidationError("HEXBYTES", "the bytes run past the last address 0xFFFF");
        // Comparing the start address is enough, since the bytes run upward from it: a write that
        // starts at 40 or later cannot reach back into 0..39.
        if (write->address < kIdentityEnd && count > 0 && !write->force)
            throw CLI::ValidationError("ADDR", "the bytes reach the identity records at 0..39 (serial number and "
                                               "name); 'serial' and 'name' program them, --force writes them here");
    });
    out.push_back({writeCmd, [&ctx, write] { return runWrite(ctx, *write); }});

    addIdentity(app, ctx, out, kSerial, "read the serial number, or program a new one");
    addIdentity(app, ctx, out, kName, "read the board name, or program a new one");
}

} // namespace tool
