// Test records in the layout of records.jsonl, for the tests of
// `qdx5120 records`: a record with every field, and the folder that holds
// them.
#ifndef TOOL_RECORDS_FIXTURE_H
#define TOOL_RECORDS_FIXTURE_H

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace tooltest {

struct TestRecord {
    int number;       // the record id's number
    const char *time; // RFC 3339
    const char *serial;
    const char *kind;    // loopback, walk, serial_number, name
    const char *verdict; // pass, fail
    const char *station = "st-1";
    const char *op = "op1";
    const char *output = "55555555"; // a failed loopback test's words
    const char *input = "00000000";
};

// 32 hex digits of `number`.
inline std::string recordId(int number)
{
    char id[40];
    std::snprintf(id, sizeof id, "%032x", unsigned(number));
    return id;
}

inline nlohmann::ordered_json makeRecord(const TestRecord &r)
{
    const std::string kind = r.kind;
    const bool pass = std::string(r.verdict) == "pass";
    using nlohmann::ordered_json;
    ordered_json details = ordered_json::object();
    if (kind == "loopback")
        details = {{"rounds", 500},
                   {"failed_round", pass ? ordered_json() : ordered_json(3)},
                   {"output", pass ? "AAAAAAAA" : r.output},
                   {"input", pass ? "55555555" : r.input}};
    else if (kind == "walk")
        details = {
            {"faults", pass ? ordered_json::array() : ordered_json::array({{{"input", 5}, {"fault", "stuck high"}}})}};
    else
        details = {{"result", pass ? 0 : -3}, {"last_error", 0}, {"value", r.serial}};
    return ordered_json{{"schema", 1},
                        {"id", recordId(r.number)},
                        {"time", r.time},
                        {"station", r.station},
                        {"operator", r.op},
                        {"program", "qdx5120"},
                        {"version", "1.0.0"},
                        {"card", {{"index", 0}, {"address", "simulated"}}},
                        {"serial", r.serial},
                        {"serial_hex", nullptr},
                        {"name", "QDX5120"},
                        {"kind", r.kind},
                        {"verdict", r.verdict},
                        {"details", details},
                        {"log", std::string("/var/lib/qdx5120/data/") + r.serial + ".txt"}};
}

// records.jsonl lines of the records, each ended by LF.
inline std::string recordLines(const std::vector<TestRecord> &records)
{
    std::string lines;
    for (const TestRecord &r : records)
        lines += makeRecord(r).dump() + '\n';
    return lines;
}

// Two days of one line.  Record 6 is on 16 December by its station's
// calendar, but on the 15th in UTC.
inline const std::vector<TestRecord> kLineRecords = {
    {1, "2026-12-15T08:00:00.000+01:00", "B1", "loopback", "fail"},
    {2, "2026-12-15T08:05:00.000+01:00", "B1", "loopback", "pass"},
    {3, "2026-12-15T09:00:00.000+01:00", "B2", "loopback", "pass"},
    {4, "2026-12-15T09:30:00.000+01:00", "B2", "walk", "fail", "st-2", "op2"},
    {5, "2026-12-15T10:00:00.000+01:00", "B3", "serial_number", "pass"},
    {6, "2026-12-16T00:30:00.000+01:00", "B1", "loopback", "fail", "st-2", "op2", "AAAAAAAA"},
    {7, "2026-12-16T08:00:00.000+01:00", "B3", "loopback", "fail"},
    {8, "2026-12-16T08:10:00.000+01:00", "B3", "loopback", "fail"},
    {9, "2026-12-16T08:20:00.000+01:00", "B4", "loopback", "fail", "st-1", "op1", "AAAAAAAA"},
    {10, "2026-12-16T08:30:00.000+01:00", "B4", "loopback", "pass"},
    {11, "2026-12-16T09:00:00.000+01:00", "B5", "name", "fail"},
};

// A third station's two days in the records' later form (register words as
// numbers, failed_inputs, error records): four tests of blank boards, one
// failed, a run a station fault ended, a board that failed and passed the
// next day, a walk with two faults, and one record twice (a merged copy).
inline std::string figureLines()
{
    using nlohmann::ordered_json;
    const auto record = [](int number, const char *time, const char *serial, const char *kind, const char *verdict,
                           ordered_json details) {
        ordered_json r = makeRecord({number, time, serial, kind, verdict, "st-3", "op3"});
        if (std::string(serial).empty()) {
            r["serial"] = "\xEF\xBF\xBD";
            r["serial_hex"] = "ff";
            r["card"]["index"] = 1;
        }
        r["details"] = std::move(details);
        return r.dump() + '\n';
    };
    const ordered_json passed = {{"rounds", 500},
                                 {"failed_round", nullptr},
                                 {"output", 0xAAAAAAAAu},
                                 {"input", 0x55555555u},
                                 {"failed_inputs", ordered_json::array()}};
    const std::string again = record(21, "2026-12-17T08:01:00.000+01:00", "", "loopback", "pass", passed);
    return record(20, "2026-12-17T08:00:00.000+01:00", "", "loopback", "pass", passed) + again +
           record(22, "2026-12-17T08:02:00.000+01:00", "", "loopback", "fail",
                  {{"rounds", 500},
                   {"failed_round", 2},
                   {"output", 0x55555555u},
                   {"input", 0xAAAAAAB2u},
                   {"failed_inputs", {3, 4}}}) +
           record(23, "2026-12-17T08:03:00.000+01:00", "", "loopback", "pass", passed) +
           record(24, "2026-12-17T08:04:00.000+01:00", "C1", "loopback", "error",
                  {{"call", "QDX5120_DOAll"}, {"result", -3}, {"bridge", nullptr}, {"round", 7}}) +
           record(25, "2026-12-17T09:00:00.000+01:00", "C1", "loopback", "fail",
                  {{"rounds", 500}, {"failed_round", 1}, {"output", 0x55555555u}, {"input", 0xAAAAAAABu}}) +
           record(26, "2026-12-18T09:00:00.000+01:00", "C1", "loopback", "pass", passed) +
           record(27, "2026-12-18T09:10:00.000+01:00", "C2", "walk", "fail",
                  {{"faults", {{{"input", 3}, {"fault", "stuck low"}}, {{"input", 4}, {"fault", "stuck low"}}}}}) +
           again;
}

} // namespace tooltest

#endif
