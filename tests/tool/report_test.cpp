// qdx5120 records report as a subprocess: its figures against records
// summary's, what it does with hostile record text, the bound on its table of
// failures, and the page as headless Chromium renders it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "records_fixture.h"
#include "tool_run.h"

namespace {

using nlohmann::json;
using tooltest::Result;

namespace fs = std::filesystem;

class ReportTest : public tooltest::FolderTest {
protected:
    ReportTest() : FolderTest("qdx5120-report") {}
    void SetUp() override
    {
        FolderTest::SetUp();
        fs::create_directory(dir_ + "/data");
        tooltest::writeFile(dir_ + "/cards.ini", "[sim]\n");
    }
    // qdx5120 records SUBCOMMAND --data-dir data ARGS...
    Result records(const std::string &sub, std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {"records", sub, "--data-dir", "data"});
        return tooltest::runTool(args, dir_ + "/cards.ini", dir_);
    }
    std::string report(const std::vector<std::string> &args = {})
    {
        const Result r = records("report", args);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("", r.err);
        return r.out;
    }
    void writeRecords(const std::string &lines) { tooltest::writeFile(dir_ + "/data/records.jsonl", lines); }
};

// The text between `start` (included) and the next `end` after it.
std::string between(const std::string &text, const std::string &start, const std::string &end)
{
    const size_t at = text.find(start);
    if (at == std::string::npos)
        return {};
    return text.substr(at, text.find(end, at) - at);
}

// The rows of a figures table on the page, as records summary --json gives
// its groups.
std::map<std::string, json> pageFigures(const std::string &page, const std::string &table)
{
    const std::string rows = between(page, "id=\"figures-" + table + "\"", "</table>");
    EXPECT_FALSE(rows.empty()) << "no table " << table;
    const std::regex row(R"re(<tr class="figures" data-group="([^"]*)" data-tested="(\d+)" data-passed="(\d+)" )re"
                         R"re(data-failed="(\d+)" data-first-pass="(\d+)" data-yield="([0-9.]+)" data-blank="(\d+)" )re"
                         R"re(data-faults="(\d+)">)re");
    std::map<std::string, json> figures;
    for (std::sregex_iterator it(rows.begin(), rows.end(), row), end; it != end; ++it) {
        const std::smatch &m = *it;
        figures[m[1]] = {{"tested", std::stoll(m[2])},        {"passed", std::stoll(m[3])},
                         {"failed", std::stoll(m[4])},        {"first_pass", std::stoll(m[5])},
                         {"first_pass_yield", m[6].str()},    {"blank_tests", std::stoll(m[7])},
                         {"station_faults", std::stoll(m[8])}};
    }
    return figures;
}

// The failures of the page's Pareto table, most frequent first.
std::vector<std::pair<std::string, int64_t>> pagePareto(const std::string &page)
{
    const std::regex row(R"re(<tr class="pareto" data-failure="([^"]*)" data-count="(\d+)">)re");
    std::vector<std::pair<std::string, int64_t>> failures;
    for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it)
        failures.emplace_back((*it)[1], std::stoll((*it)[2]));
    return failures;
}

TEST_F(ReportTest, FiguresAreThoseOfRecordsSummary)
{
    // Two stations' days of the older form and a third station's of the
    // later one: blank boards, a station fault, a repaired board, a walk
    // with two faults, a record twice.
    writeRecords(tooltest::recordLines(tooltest::kLineRecords) + tooltest::figureLines());
    const std::string page = report();
    for (const char *by : {"day", "station"}) {
        SCOPED_TRACE(by);
        const Result r = records("summary", {"--by", by, "--json"});
        ASSERT_EQ(0, r.exitCode) << r.err;
        std::map<std::string, json> expected;
        const json doc = json::parse(r.out);
        for (const json &group : doc["groups"]) {
            char yield[16];
            std::snprintf(yield, sizeof yield, "%.1f", group["first_pass_yield"].get<double>());
            expected[group[by].get<std::string>()] = {{"tested", group["tested"]},
                                                      {"passed", group["passed"]},
                                                      {"failed", group["failed"]},
                                                      {"first_pass", group["first_pass"]},
                                                      {"first_pass_yield", yield},
                                                      {"blank_tests", group["blank_tests"]},
                                                      {"station_faults", group["station_faults"]}};
        }
        EXPECT_GE(expected.size(), 3u) << r.out;
        EXPECT_EQ(expected, pageFigures(page, by));
    }
    // Records out of time order (folders merged, copies) give the same
    // figures as in order.
    {
        std::vector<std::string> lines;
        std::istringstream in(tooltest::recordLines(tooltest::kLineRecords) + tooltest::figureLines());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line + "\n");
        writeRecords(std::accumulate(lines.rbegin(), lines.rend(), std::string()));
        const std::string reversed = report();
        for (const char *by : {"day", "station"})
            EXPECT_EQ(pageFigures(page, by), pageFigures(reversed, by)) << by;
        writeRecords(tooltest::recordLines(tooltest::kLineRecords) + tooltest::figureLines());
    }
    // Over one day the Pareto's head is the summary's most frequent failures.
    for (const char *day : {"2026-12-15", "2026-12-16", "2026-12-17", "2026-12-18"}) {
        SCOPED_TRACE(day);
        const Result r = records("summary", {"--since", day, "--until", day, "--json"});
        ASSERT_EQ(0, r.exitCode) << r.err;
        std::vector<std::pair<std::string, int64_t>> expected;
        const json doc = json::parse(r.out);
        for (const json &f : doc["groups"][0]["failures"])
            expected.emplace_back(f["failure"].get<std::string>(), f["count"].get<int64_t>());
        ASSERT_FALSE(expected.empty());
        auto pareto = pagePareto(report({"--since", day, "--until", day}));
        ASSERT_GE(pareto.size(), expected.size());
        pareto.resize(expected.size());
        EXPECT_EQ(expected, pareto);
    }
    // The period's own row tells the blank boards' tests and the station
    // faults apart.
    const std::map<std::string, json> period =
        pageFigures("id=\"figures-all\"" + between(page, "id=\"period\"", "</table>"), "all");
    ASSERT_EQ(1u, period.count("all"));
    EXPECT_EQ(4, period.at("all")["blank_tests"]);
    EXPECT_EQ(1, period.at("all")["station_faults"]);
    // The walks' faults each count, input by input.
    const std::vector<std::pair<std::string, int64_t>> walks = {
        {"walk: input 3 stuck low", 1}, {"walk: input 4 stuck low", 1}, {"walk: input 5 stuck high", 1}};
    EXPECT_EQ(walks, pagePareto(report({"--kind", "walk"})));
}

TEST_F(ReportTest, RecordTextIsEscaped)
{
    // Anyone in the station group can write a record: its texts must stay
    // text on the page.
    nlohmann::ordered_json r = tooltest::makeRecord({1, "2026-12-15T08:00:00.000+01:00", "B1", "loopback", "fail"});
    r["station"] = "<script>alert(1)</script>";
    r["operator"] = "a&b\"c'd\x01";
    r["serial"] = "<b>x</b>";
    r["log"] = "\"><img src=x onerror=alert(2)>.txt";
    r["details"]["output"] = "</td></tr></table><style>body{display:none}</style>";
    writeRecords(r.dump() + '\n');
    const std::string page = report();
    for (const char *raw : {"<script", "<img", "<b>", "onerror=alert(2)>", "\x01", "<style>body{display:none}"})
        EXPECT_EQ(std::string::npos, page.find(raw)) << raw;
    for (const char *escaped : {"&lt;script&gt;alert(1)&lt;/script&gt;", "a&amp;b&quot;c&#39;d\\x01",
                                "&quot;&gt;&lt;img src=x onerror=alert(2)&gt;.txt", "&lt;b&gt;x&lt;/b&gt;"})
        EXPECT_NE(std::string::npos, page.find(escaped)) << escaped;
}

TEST_F(ReportTest, LinesReadPastAreNamedOnThePage)
{
    // A damaged line is said on standard error and on the page: the figures
    // do not silently lack a record.
    writeRecords(tooltest::recordLines({{1, "2026-12-15T08:00:00.000+01:00", "B1", "loopback", "pass"}}) +
                 "{\"schema\":1,<b>damaged\n");
    const Result r = records("report");
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("records.jsonl: byte ")) << r.err;
    const std::string warnings = between(r.out, "<div class=\"warnings\">", "</div>");
    EXPECT_NE(std::string::npos, warnings.find("records.jsonl: byte ")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("<b>"));
    EXPECT_EQ(1, pageFigures(r.out, "day").at("2026-12-15")["tested"]);
}

TEST_F(ReportTest, FailureTableKeepsTheNewestAndCountsTheRest)
{
    // More failed records than the table shows, written newest first: the
    // table keeps the newest by time, not by place in the file.
    std::vector<tooltest::TestRecord> fails;
    std::vector<std::string> times;
    for (int i = 0; i < 230; ++i) {
        char time[40];
        std::snprintf(time, sizeof time, "2026-12-%02d T%02d:%02d:00.000+01:00", 1 + i / 60, 8 + i / 60 % 8, i % 60);
        times.push_back(time);
        times.back().erase(10, 1);
    }
    for (int i = 229; i >= 0; --i)
        fails.push_back({i + 1, times[size_t(i)].c_str(), "B1", "loopback", "fail"});
    writeRecords(tooltest::recordLines(fails));
    const std::string page = report();
    const std::regex row("<tr class=\"failure\" data-id=\"([0-9a-f]+)\">");
    std::vector<int> shown;
    for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it)
        shown.push_back(std::stoi((*it)[1], nullptr, 16));
    ASSERT_EQ(200u, shown.size());
    EXPECT_EQ(230, shown.front());
    EXPECT_EQ(31, shown.back());
    EXPECT_NE(std::string::npos, page.find("data-older=\"30\"")) << page.substr(page.size() - 400);
}

TEST_F(ReportTest, EmptyPeriodAndRefusals)
{
    // No records: a page that says so.
    std::string page = report();
    EXPECT_NE(std::string::npos, page.find("No board tests in the period.")) << page;
    EXPECT_NE(std::string::npos, page.find("</html>"));
    // A folder that is not there, and --json: refused, no page.
    const struct {
        std::vector<std::string> args;
        int code;
    } refused[] = {{{"records", "report", "--data-dir", "nowhere"}, 6},
                   {{"records", "report", "--data-dir", "data", "--json"}, 2},
                   {{"records", "report", "--since", "yesterday"}, 2}};
    for (const auto &c : refused) {
        const Result r = tooltest::runTool(c.args, dir_ + "/cards.ini", dir_);
        EXPECT_EQ(c.code, r.exitCode) << c.args.back() << ": " << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("<html")) << c.args.back();
    }
}

// ---- In a browser ----------------------------------------------------------

// Runs headless Chromium on `page` with `what` (--dump-dom, --screenshot=...)
// and a fresh profile; its standard output and error go to files in `dir`.
struct Browsed {
    int status = -1;
    std::string out, err;
};

Browsed browse(const std::string &dir, const std::string &page, const std::string &what)
{
    static int runs = 0;
    const std::string profile = dir + "/profile" + std::to_string(++runs);
    fs::create_directory(profile);
    std::string command = "timeout --kill-after=5 120 chromium";
    if (geteuid() == 0)
        command += " --no-sandbox"; // Chromium refuses to run as root with its sandbox
    command += " --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update "
               "--disable-sync --enable-logging=stderr --v=0 --window-size=1280,2000 --user-data-dir='" +
               profile + "' " + what + " 'file://" + page + "' >'" + dir + "/chromium.out' 2>'" + dir +
               "/chromium.err'";
    Browsed b;
    b.status = std::system(command.c_str());
    b.out = tooltest::readFile(dir + "/chromium.out");
    b.err = tooltest::readFile(dir + "/chromium.err");
    fs::remove_all(profile);
    return b;
}

// The number of elements "<rect class=\"bar\"" in the SVG element `id`.
size_t bars(const std::string &dom, const std::string &id)
{
    const std::string svg = between(dom, "<svg id=\"" + id + "\"", "</svg>");
    size_t count = 0;
    for (size_t at = 0; (at = svg.find("<rect class=\"bar\"", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

TEST_F(ReportTest, RendersInHeadlessChromium)
{
    ASSERT_EQ(0, std::system("command -v chromium >/dev/null")) << "chromium is missing (scripts/deps.sh installs it)";
    // Console messages are seen: a page whose script logs an error shows it.
    tooltest::writeFile(dir_ + "/control.html", "<!DOCTYPE html><script>console.error('control fault')</script>");
    const Browsed control = browse(dir_, dir_ + "/control.html", "--dump-dom");
    ASSERT_EQ(0, control.status) << control.err;
    ASSERT_NE(std::string::npos, control.err.find("control fault")) << control.err;

    writeRecords(tooltest::recordLines(tooltest::kLineRecords) + tooltest::figureLines());
    tooltest::writeFile(dir_ + "/report.html", report());
    const Browsed dom = browse(dir_, dir_ + "/report.html", "--dump-dom");
    ASSERT_EQ(0, dom.status) << dom.err;
    EXPECT_EQ(std::string::npos, dom.err.find("CONSOLE")) << dom.err;
    EXPECT_EQ(4u, bars(dom.out, "yield-by-day")) << dom.out;
    EXPECT_EQ(3u, bars(dom.out, "yield-by-station"));
    EXPECT_EQ(24u, bars(dom.out, "tests-by-hour"));
    EXPECT_EQ(1u, bars(dom.out, "faults-by-station"));
    EXPECT_GE(bars(dom.out, "pareto"), 5u);
    EXPECT_NE(std::string::npos, dom.out.find("<polyline class=\"cumulative\""));

    // The screenshot is a picture, not a blank page: many colours.
    const Browsed shot = browse(dir_, dir_ + "/report.html", "--screenshot='" + dir_ + "/report.png'");
    ASSERT_EQ(0, shot.status) << shot.err;
    EXPECT_EQ(std::string::npos, shot.err.find("CONSOLE")) << shot.err;
    const std::string colours = dir_ + "/colours.txt";
    ASSERT_EQ(0, std::system(("python3 '" QDX_SOURCE_DIR "/tests/tool/png_colours.py' '" + dir_ + "/report.png' >'" +
                              colours + "'")
                                 .c_str()));
    EXPECT_GE(std::stoi(tooltest::readFile(colours)), 8) << "the screenshot is blank";
}

} // namespace
