// The tool on Windows as a real subprocess on simulated cards: its exit
// codes, the board's GBK log line, its record, --json, a card another
// program holds, all under a folder with a Chinese name (the program
// copied there, so that its "data" folder is found beside it).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "qdx5120.h"
#include "utf16.h"

namespace {

using nlohmann::json;

using wintest::utf8;
using wintest::wide;

std::wstring g_folder;  // the run's own folder, Chinese-named
std::wstring g_program; // the tool copied into it

const char *kIni = "[sim]\n"
                   "state_dir = state\n"
                   "[card.0]\n"
                   "device_id = 0x5120E6B1\n"
                   "wiring = loopback\n"
                   "serial = WIN0001\n"
                   "name = QDX5120\n"
                   "[card.1]\n"
                   "device_id = 0x5120E6B1\n"
                   "wiring = loopback\n"
                   "serial = WIN0002\n"
                   "stuck_low = 0x4\n";

// The bytes of a file, "" when it cannot be read.
std::string bytesOf(const std::wstring &path)
{
    HANDLE f =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return std::string();
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0)
        out.append(buf, n);
    CloseHandle(f);
    return out;
}

struct Result {
    DWORD code = 99;
    std::string out;
};

// Runs the tool with `args` (UTF-8), its standard output caught.
Result tool(const std::string &args)
{
    std::wstring line = L"\"" + g_program + L"\" " + wide(args);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    Result run;
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (started) {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0)
            run.out.append(buf, n);
        WaitForSingleObject(pi.hProcess, 60000);
        GetExitCodeProcess(pi.hProcess, &run.code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(readEnd);
    return run;
}

// The records.jsonl lines of the data folder beside the program, or of
// `folder`.
std::vector<json> records(const std::wstring &folder = g_folder + L"\\data")
{
    std::istringstream in(bytesOf(folder + L"\\records.jsonl"));
    std::vector<json> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(json::parse(line));
    return out;
}

TEST(WindowsTool, ListsTheCards)
{
    const Result run = tool("list");
    EXPECT_EQ(0u, run.code);
    EXPECT_NE(std::string::npos, run.out.find("WIN0001")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("WIN0002")) << run.out;
}

TEST(WindowsTool, PassingSelftestWritesItsGbkLineAndRecord)
{
    const size_t before = records().size();
    const Result run = tool("selftest -c 0");
    ASSERT_EQ(0u, run.code) << run.out;

    // One line per verdict: the stamp, then the verdict in GBK, CR LF.
    const std::string log = bytesOf(g_folder + L"\\data\\WIN0001.txt");
    const std::string passed = "IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCD\xA8\xB9\xFD\r\n"; // IO自动测试通过
    ASSERT_GE(log.size(), passed.size() + 24);
    EXPECT_EQ(passed, log.substr(log.size() - passed.size()));
    EXPECT_EQ(',', log[log.size() - passed.size() - 1]);
    EXPECT_EQ(std::string::npos, log.find("\n\n"));

    const std::vector<json> all = records();
    ASSERT_EQ(before + 1, all.size());
    const json &r = all.back();
    EXPECT_EQ("loopback", r["kind"]);
    EXPECT_EQ("pass", r["verdict"]);
    EXPECT_EQ("WIN0001", r["serial"]);
    EXPECT_EQ(u8"测试台", r["station"].get<std::string>());
    EXPECT_EQ(static_cast<uint64_t>(all.size()), r["seq"].get<uint64_t>());
    EXPECT_EQ(32u, r["id"].get<std::string>().size());
    EXPECT_FALSE(r["operator"].get<std::string>().empty());
    // RFC 3339 local time with its offset from UTC.
    const std::string time = r["time"];
    ASSERT_EQ(29u, time.size()) << time;
    EXPECT_EQ('T', time[10]);
    EXPECT_TRUE(time[23] == '+' || time[23] == '-') << time;
    EXPECT_NE(std::string::npos, r["log"].get<std::string>().find(u8"程序")) << r["log"];
}

TEST(WindowsTool, FailingSelftestInJsonIntoAChineseLogFolder)
{
    // The folder's name reaches the tool as a command-line word.
    const std::wstring logs = g_folder + L"\\\u65e5\u5fd7"; // 日志
    const Result run = tool("--json selftest -c 1 --log-dir \"" + utf8(logs) + "\"");
    EXPECT_EQ(1u, run.code) << run.out;
    const json doc = json::parse(run.out);
    EXPECT_EQ(false, doc["passed"]);
    ASSERT_EQ(1u, doc["boards"].size());
    EXPECT_EQ("failed", doc["boards"][0]["verdict"]);
    EXPECT_EQ("WIN0002", doc["boards"][0]["serial"]);

    const std::vector<json> all = records(logs);
    ASSERT_EQ(1u, all.size());
    const json &r = all.back();
    EXPECT_EQ("fail", r["verdict"]);
    EXPECT_EQ("WIN0002", r["serial"]);
    EXPECT_EQ(json::array({2}), r["details"]["failed_inputs"]);
    const std::string log = bytesOf(logs + L"\\WIN0002.txt");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ("\r\n", log.substr(log.size() - 2));
}

TEST(WindowsTool, CardHeldByAnotherProgramIsRefused)
{
    // This program holds card 0 while the tool tries to test it.
    CardHandle held = QDX5120_OpenDevice(0);
    ASSERT_NE(nullptr, held);
    const size_t before = records().size();
    const Result run = tool("selftest -c 0");
    QDX5120_CloseDevice(held);
    EXPECT_EQ(3u, run.code) << run.out;
    EXPECT_EQ(before, records().size());
    // Given back, the card is the tool's again.
    EXPECT_EQ(0u, tool("selftest -c 0").code);
}

// The records that the selftests wrote into a Chinese-named folder, read
// back by every reader as on Linux: listed, summed up, checked (until a
// line goes missing) and reported.  Only the push is Linux's.
TEST(WindowsTool, RecordsAreReadBack)
{
    const std::wstring data = g_folder + L"\\\u8bb0\u5f55"; // 记录
    const std::string folder = " --data-dir \"" + utf8(data) + "\"";
    // One log folder given with a trailing backslash ("\\" before the
    // closing quote): that record names its log as C:\...\WIN0002.txt.
    for (const auto &[card, code, end] : {std::tuple{"0", 0u, ""}, {"1", 1u, "\\\\"}, {"0", 0u, ""}})
        ASSERT_EQ(code, tool(std::string("selftest -c ") + card + " --log-dir \"" + utf8(data) + end + "\"").code)
            << card;
    const std::vector<json> written = records(data);
    ASSERT_EQ(3u, written.size());
    EXPECT_NE(std::string::npos, written[1]["log"].get<std::string>().find("\\\\WIN0002.txt")) << written[1];

    // Each record as written.
    const Result list = tool("--json records" + folder);
    ASSERT_EQ(0u, list.code) << list.out;
    const json listed = json::parse(list.out);
    EXPECT_EQ(3, listed["count"]);
    EXPECT_EQ(json(written), listed["records"]);

    // Two boards: WIN0001 passed (first pass), WIN0002 failed, input 2.
    const Result summary = tool("--json records summary --by station" + folder);
    ASSERT_EQ(0u, summary.code) << summary.out;
    const json groups = json::parse(summary.out)["groups"];
    ASSERT_EQ(1u, groups.size()) << groups;
    EXPECT_EQ(u8"测试台", groups[0]["station"].get<std::string>());
    EXPECT_EQ(2, groups[0]["tested"]);
    EXPECT_EQ(1, groups[0]["passed"]);
    EXPECT_EQ(1, groups[0]["failed"]);
    EXPECT_EQ(1, groups[0]["first_pass"]);
    EXPECT_EQ(json::array({{{"failure", "loopback: input 2"}, {"count", 1}}}), groups[0]["failures"]);

    // The same bytes as on Linux: LF after a table's line, CR LF after a
    // CSV line (never CR CR LF).
    const Result table = tool("records summary" + folder);
    EXPECT_EQ(std::string::npos, table.out.find('\r')) << table.out;
    EXPECT_EQ(0u, table.out.find("DAY ")) << table.out;
    const Result csv = tool("records --csv" + folder);
    EXPECT_EQ(0u, csv.code);
    EXPECT_EQ(std::string::npos, csv.out.find("\r\r")) << csv.out;
    size_t lines = 0;
    for (size_t at = csv.out.find('\n'); at != std::string::npos; at = csv.out.find('\n', at + 1), ++lines)
        EXPECT_EQ('\r', csv.out[at - 1]) << at;
    EXPECT_EQ(4u, lines) << csv.out;

    const Result clean = tool("records verify" + folder);
    EXPECT_EQ(0u, clean.code) << clean.out;
    EXPECT_NE(std::string::npos, clean.out.find("3 records, 3 verdict lines in the board logs: nothing wrong"))
        << clean.out;

    const Result report = tool("records report" + folder);
    EXPECT_EQ(0u, report.code);
    EXPECT_EQ(0u, report.out.find("<!DOCTYPE html>")) << report.out.substr(0, 200);
    EXPECT_NE(std::string::npos, report.out.find("<dt>records read</dt><dd>3</dd>")) << report.out;
    EXPECT_NE(std::string::npos, report.out.find("WIN0002")) << report.out;
    // The time it was written, with its offset from UTC in numbers.
    const size_t at = report.out.find("<dt>written</dt><dd>");
    ASSERT_NE(std::string::npos, at);
    const std::string when = report.out.substr(at + 20, report.out.find("</dd>", at) - at - 20);
    ASSERT_EQ(25u, when.size()) << when;
    EXPECT_TRUE(when[20] == '+' || when[20] == '-') << when;
    EXPECT_EQ(std::string::npos, when.substr(21).find_first_not_of("0123456789")) << when;

    // The failed test's record goes missing: its seq is missed, and its
    // log line has no record.
    const std::string raw = bytesOf(data + L"\\records.jsonl");
    const size_t second = raw.find('\n') + 1;
    const std::string kept = raw.substr(0, second) + raw.substr(raw.find('\n', second) + 1);
    HANDLE f = CreateFileW((data + L"\\records.jsonl").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    DWORD n = 0;
    WriteFile(f, kept.data(), static_cast<DWORD>(kept.size()), &n, nullptr);
    CloseHandle(f);
    const Result spoilt = tool("records verify" + folder);
    EXPECT_EQ(6u, spoilt.code) << spoilt.out;
    EXPECT_NE(std::string::npos, spoilt.out.find("seq 2 is missing")) << spoilt.out;
    EXPECT_NE(std::string::npos, spoilt.out.find("WIN0002.txt: byte ")) << spoilt.out;
    const json check = json::parse(tool("--json records verify" + folder).out);
    EXPECT_EQ(false, check["ok"]);

    // Whatever the Linux command line holds.
    for (const std::string &args :
         {"--json records push --db \"host=db\"" + folder, std::string("--json records push")}) {
        const Result push = tool(args);
        EXPECT_EQ(6u, push.code) << args;
        EXPECT_NE(std::string::npos, push.out.find("records push runs on Linux")) << push.out;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A fresh folder for the run, the tool and its DLLs copied into
    // "<temp>\测试-PID\程序", the cards' configuration beside them.
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const std::wstring top = std::wstring(tmp) + L"\u6d4b\u8bd5-" + std::to_wstring(GetCurrentProcessId());
    g_folder = top + L"\\\u7a0b\u5e8f";
    CreateDirectoryW(top.c_str(), nullptr);
    CreateDirectoryW(g_folder.c_str(), nullptr);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring bin = self;
    bin.resize(bin.find_last_of(L"\\/") + 1);
    for (const wchar_t *file : {L"qdx5120.exe", L"qdx5120.dll", L"CH365DLL.dll"})
        CopyFileW((bin + file).c_str(), (g_folder + L"\\" + file).c_str(), FALSE);
    g_program = g_folder + L"\\qdx5120.exe";

    const std::wstring ini = top + L"\\cards.ini";
    HANDLE f = CreateFileW(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, kIni, static_cast<DWORD>(std::strlen(kIni)), &n, nullptr);
    CloseHandle(f);
    _wputenv((L"CH365_SIM_CONFIG=" + ini).c_str());
    _wputenv(L"QDX5120_STATION=\u6d4b\u8bd5\u53f0");
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const std::wstring rm = L"cmd /c rd /s /q \"" + top + L"\"";
    _wsystem(rm.c_str());
    return result;
}
