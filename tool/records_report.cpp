// The report page: one HTML file that carries everything it shows (its
// style, its charts as inline SVG, no script, nothing fetched), so that it
// opens from a USB stick on any machine.  Every text that comes from a
// record is escaped: anyone in the station's group can write records.
#include "records_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "station/records.h"
#include "station/records_report.h"

namespace tool {

namespace {

using station::FailureCount;
using station::ReportFigures;
using station::SummaryRow;

// A text from a record as HTML text or attribute value: the five characters
// HTML gives a meaning escaped, control characters shown as \xHH (the path
// escape's form), and a text past kMaxText bytes cut at a character's start.
constexpr size_t kMaxText = 400;

// The cut is made on the input, before escaping, so no escape is ever split; the result can be
// longer than kMaxText bytes (400 ampersands come out as 2000 bytes).
std::string html(const std::string &text)
{
    std::string out;
    size_t end = text.size();
    if (end > kMaxText) {
        end = kMaxText;
        // text[end] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx)
        // the cut would split a character, so end steps back to the byte that starts it: with a
        // three-byte character at bytes 399 to 401, the cut moves from 400 to 399.
        while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
            --end;
    }
    for (size_t i = 0; i < end; ++i) {
        // Unsigned, since a plain char may be signed: bytes from 0x80 up would then be negative
        // and be taken for control characters below.
        const unsigned char c = uint8_t(text[i]);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // Both kinds of quotes are escaped because the callers also put these texts into quoted
        // attributes such as data-station and data-failure.
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Tab and newline fall in here too and come out as \x09 and \x0A, so a text from a
            // record stays on one line. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text
            // as it was.
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    // end is below the size only when the text was cut above. The mark comes on top of the
    // kMaxText bytes.
    if (end < text.size())
        out += "\xE2\x80\xA6"; // U+2026, the text goes on
    return out;
}

// One decimal and no percent sign: the callers add the sign for the reader and leave it out of
// data-yield. The value is rounded, so 2999 of 3000 boards (99.97) reads "100.0".
std::string percentText(double percent)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", percent);
    return text;
}

// Lengths and coordinates for the SVG, to a tenth of a pixel. SVG needs a point before the
// decimals, and printf takes that character from the C locale, so the locale in force must be one
// that uses a point.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// %g drops needless zeros: 50 prints as "50", 2.5 as "2.5". It keeps six significant digits, so a
// scale value of 1000000 would print as "1e+06".
std::string scaleText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// One bar of a chart.
struct Bar {
    std::string label; // under the bar
    double value = 0;  // its height, 0..top
    std::string tip;   // its tooltip
    // Left empty, it draws nothing, as for an hour without tests.
    std::string shown; // over the bar, when the bars are few
};

// The characters of a UTF-8 text.
size_t characters(const std::string &text)
{
    // Counts the bytes that are not UTF-8 continuation bytes, one for each character. The result
    // is held to kMaxText because html() cuts the drawn label there: a very long name must not
    // widen the chart without limit.
    size_t count = 0;
    for (char c : text)
        count += (uint8_t(c) & 0xC0) != 0x80;
    return std::min(count, kMaxText);
}

// A chart of vertical bars on a scale from 0 to `top`, labelled every so
// many bars so that the labels do not overlap, slanted, with room for the
// longest.  `line` (when not empty) gives a point per bar, 0..1 of the
// height, joined, with its own scale in percent on the right (a Pareto's
// cumulative share).  Wide charts scroll sideways in their box.
std::string barChart(const std::string &id, const std::vector<Bar> &bars, double top, const std::string &unit,
                     const std::vector<double> &line = {})
{
    // Up to 24 bars are 32 pixels wide, 25 to 60 bars 18, and more than that 10, so a year of 365
    // days still takes 3650 pixels of bars.
    const double barWidth = bars.size() > 60 ? 10 : bars.size() > 24 ? 18 : 32;
    size_t longest = 0;
    for (const Bar &bar : bars)
        longest = std::max(longest, characters(bar.label));
    // 10-pixel text, about 6 pixels a character, slanted by 50 degrees.
    const double labelRun = 6.0 * double(longest);
    // A slanted label ends under its bar and runs back to the left by its length times cos 50
    // (0.64); the first label must not leave the picture. With 20 characters and 32-pixel bars:
    // 120 * 0.64 - 16 + 8 = 68.8. The minimum of 44 leaves room for the numbers of the left scale.
    const double left = std::max(44.0, labelRun * 0.64 - barWidth / 2 + 8);
    // The same label reaches down by its length times sin 50 (0.77): 20 characters need 20 + 92.4
    // pixels below the plot. The 20 includes the 10 pixels between the plot and the label's end.
    const double plotHeight = 180, topMargin = 16, bottom = 20 + labelRun * 0.77;
    const double right = line.empty() ? 12 : 40;
    // With few bars the minimum of 320 applies; the grid lines then run on to the right of the
    // last bar.
    const double width = std::max(320.0, left + barWidth * double(bars.size()) + right);
    const double height = topMargin + plotHeight + bottom;
    // One label for every 40 bars or part of them: up to 40 bars all are labelled, from 41 every
    // second one, and for 365 days (9.1, rounded up) every tenth. The minimum of 1 covers a chart
    // without bars, since the step is a divisor below.
    const size_t labelEvery = std::max<size_t>(1, size_t(std::ceil(double(bars.size()) * 10.0 / 400.0)));
    const bool fewBars = bars.size() <= 31;
    // The viewBox equals the size, so every coordinate below is in pixels. The id goes in
    // unescaped and must be a fixed name from the code; kStyle picks the bar colours of two charts
    // by it.
    std::string svg = "<div class=\"chart\"><svg id=\"" + id + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      number(width) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(width) + " " +
                      number(height) + "\" role=\"img\">\n";
    // The scale: 0, half and top.
    for (double f : {0.0, 0.5, 1.0}) {
        // SVG's y grows downwards: 0 lies at 196, half at 106 and top at 16.
        const double y = topMargin + plotHeight * (1 - f);
        // Without a unit the scale counts things, so a fraction gets a line but no number: a top
        // of 5 leaves the middle line bare instead of writing 2.5, a top of 4 writes 2.
        svg += "<line class=\"grid\" x1=\"" + number(left) + "\" x2=\"" + number(width - right + 4) + "\" y1=\"" +
               number(y) + "\" y2=\"" + number(y) + "\"/><text class=\"scale\" x=\"" + number(left - 4) + "\" y=\"" +
               number(y + 4) + "\">" +
               (unit.empty() && top * f != std::floor(top * f) ? "" : scaleText(top * f) + unit) + "</text>\n";
        if (!line.empty())
            svg += "<text class=\"scale right\" x=\"" + number(width - right + 8) + "\" y=\"" + number(y + 4) + "\">" +
                   scaleText(100 * f) + "%</text>\n";
    }
    for (size_t i = 0; i < bars.size(); ++i) {
        const double x = left + barWidth * double(i);
        // A top of 0 gives flat bars instead of a division by zero, and the clamp keeps a value
        // beyond the scale inside the plot. For 75 on a scale of 100 the bar is 135 high and
        // starts at y = 61.
        const double h = top > 0 ? plotHeight * std::clamp(bars[i].value / top, 0.0, 1.0) : 0;
        const double y = topMargin + plotHeight - h;
        // The title element is the tooltip: browsers show it without a script, and it is there for
        // the bars that get no label too. One pixel is left free on each side of the bar.
        svg += "<rect class=\"bar\" x=\"" + number(x + 1) + "\" y=\"" + number(y) + "\" width=\"" +
               number(barWidth - 2) + "\" height=\"" + number(h) + "\"><title>" + html(bars[i].tip) +
               "</title></rect>\n";
        // The text stands 3 pixels over the bar; for a bar of full height that is within
        // topMargin.
        if (fewBars && !bars[i].shown.empty())
            svg += "<text class=\"value\" x=\"" + number(x + barWidth / 2) + "\" y=\"" + number(y - 3) + "\">" +
                   html(bars[i].shown) + "</text>\n";
        if (i % labelEvery == 0) {
            // kStyle anchors labels at their end, so the text ends at this point. The rotation
            // must turn about the same point, or the label would swing away from its bar.
            const double lx = x + barWidth / 2 + 3, ly = topMargin + plotHeight + 10;
            svg += "<text class=\"label\" x=\"" + number(lx) + "\" y=\"" + number(ly) + "\" transform=\"rotate(-50 " +
                   number(lx) + " " + number(ly) + ")\">" + html(bars[i].label) + "</text>\n";
        }
    }
    // The points sit at the middle of the bars by index, so `line` must have one value for each
    // bar, in the same order.
    if (!line.empty()) {
        std::string points;
        for (size_t i = 0; i < line.size(); ++i)
            points += (i == 0 ? "" : " ") + number(left + barWidth * (double(i) + 0.5)) + "," +
                      number(topMargin + plotHeight * (1 - std::clamp(line[i], 0.0, 1.0)));
        svg += "<polyline class=\"cumulative\" points=\"" + points + "\"/>\n";
    }
    return svg + "</svg></div>\n";
}

// A row of figures, its numbers also as data- attributes for a reader.
std::string figuresRow(const std::string &group, const SummaryRow &row)
{
    const std::string yield = percentText(station::FirstPassYield(row.firstPass, row.tested));
    const std::string g = html(group);
    // The cells follow the order of the header cells in figuresTable and in the period table of
    // runReport; a column added or moved here must be changed in both.
    return "<tr class=\"figures\" data-group=\"" + g + "\" data-tested=\"" + std::to_string(row.tested) +
           "\" data-passed=\"" + std::to_string(row.passed) + "\" data-failed=\"" + std::to_string(row.failed) +
           "\" data-first-pass=\"" + std::to_string(row.firstPass) + "\" data-yield=\"" + yield + "\" data-blank=\"" +
           std::to_string(row.blankTests) + "\" data-faults=\"" + std::to_string(row.stationFaults) + "\"><td>" + g +
           "</td><td>" + std::to_string(row.tested) + "</td><td>" + std::to_string(row.passed) + "</td><td>" +
           std::to_string(row.failed) + "</td><td>" + std::to_string(row.firstPass) + "</td><td>" + yield +
           "%</td><td>" + std::to_string(row.blankTests) + "</td><td>" + std::to_string(row.stationFaults) +
           "</td></tr>\n";
}

// The figures behind a chart, folded away when they are many (a year of
// days).
std::string figuresTable(const char *groupName, const std::vector<SummaryRow> &rows)
{
    // Up to 14 rows the table starts unfolded. The details element folds without a script.
    // groupName is written unescaped, also into the id, so it must be a fixed word such as "day".
    std::string table = std::string("<details") + (rows.size() <= 14 ? " open" : "") + "><summary>the figures per " +
                        groupName + " (" + std::to_string(rows.size()) +
                        ")</summary>\n<table class=\"numbers\" id=\"figures-" + groupName + "\"><thead><tr><th>" +
                        groupName +
                        "</th><th>tested</th><th>passed</th><th>failed</th><th>first pass</th><th>first-pass "
                        "yield</th><th>boards without serial number</th><th>station faults</th></tr></thead><tbody>\n";
    // Each row must have at least one group value, since front() of an empty group is undefined.
    // The row for the whole period goes to figuresRow directly, with a name of its own.
    for (const SummaryRow &row : rows)
        table += figuresRow(row.group.front(), row);
    return table + "</tbody></table></details>\n";
}

std::vector<Bar> yieldBars(const std::vector<SummaryRow> &rows)
{
    std::vector<Bar> bars;
    for (const SummaryRow &row : rows) {
        // Without a tested board there is no yield, and a bar of height 0 would read as if every
        // board had failed. The row still appears in figuresTable, which leaves none out.
        if (row.tested == 0)
            continue;
        const double yield = station::FirstPassYield(row.firstPass, row.tested);
        bars.push_back({row.group.front(), yield,
                        row.group.front() + ": " + percentText(yield) + "% first pass (" +
                            std::to_string(row.firstPass) + " of " + std::to_string(row.tested) + " boards)",
                        percentText(yield) + "%"});
    }
    return bars;
}

// The failures a Pareto chart shows by name; the rest are one bar.
constexpr size_t kParetoBars = 40;

// The bars keep the order of `pareto`, so the largest counts must come first: the bar of other
// failures takes whatever stands after the first kParetoBars entries.
std::string paretoSection(const std::vector<FailureCount> &pareto)
{
    // An empty list would also leave total at 0, and the shares below divide by it.
    if (pareto.empty())
        return "<p class=\"none\">No failed tests in the period.</p>\n";
    int64_t total = 0, highest = 0;
    for (const FailureCount &f : pareto)
        total += f.count;
    std::vector<Bar> bars;
    std::vector<double> cumulative;
    int64_t sum = 0;
    std::string table = std::string("<details") + (pareto.size() <= 14 ? " open" : "") + "><summary>the failures (" +
                        std::to_string(pareto.size()) +
                        ")</summary>\n<table class=\"numbers\"><thead><tr><th>failure</th><th>count</th><th>cumulative "
                        "share</th></tr></thead><tbody>\n";
    for (size_t i = 0; i < pareto.size(); ++i) {
        std::string text = pareto[i].text;
        int64_t count = pareto[i].count;
        // The rest is gathered only when it is at least two failures: with exactly 41 the last is
        // still shown by name, since a bar for the others would save nothing. So there are never
        // more than 41 bars; 50 failures give 40 names and "other failures (10)".
        if (i == kParetoBars && pareto.size() > kParetoBars + 1) {
            count = 0;
            for (size_t j = i; j < pareto.size(); ++j)
                count += pareto[j].count;
            text = "other failures (" + std::to_string(pareto.size() - i) + ")";
            // Makes this the last pass of the loop. It must stay after the count and the text
            // above, which need i as the start of the rest.
            i = pareto.size() - 1;
        }
        sum += count;
        // Taken here and not from the first entry, because the bar of other failures can be higher
        // than any bar with a name.
        highest = std::max(highest, count);
        // Under the bar the input alone: "input 5", "walk: input 3 stuck low".
        const std::string label = text.compare(0, 10, "loopback: ") == 0 ? text.substr(10) : text;
        // Only the label loses the "loopback: " prefix (10 characters); the tooltip and the table
        // keep the full text.
        bars.push_back({label, double(count), text + ": " + std::to_string(count), std::to_string(count)});
        // Counts of 6, 3 and 1 give 0.6, 0.9 and 1.0. The gathered rest is in the sum, so the line
        // ends at 100 % even when not every failure has a bar of its own.
        cumulative.push_back(double(sum) / double(total));
        table += "<tr class=\"pareto\" data-failure=\"" + html(text) + "\" data-count=\"" + std::to_string(count) +
                 "\"><td>" + html(text) + "</td><td>" + std::to_string(count) + "</td><td>" +
                 percentText(100.0 * double(sum) / double(total)) + "%</td></tr>\n";
    }
    return barChart("pareto", bars, double(highest), "", cumulative) +
           "<p class=\"note\">Loopback failures by the input that did not follow its output, walk faults by input "
           "and fault; the line is their cumulative share (right scale).</p>\n" +
           table + "</tbody></table></details>\n";
}

std::string hoursSection(const std::array<int64_t, 24> &hours)
{
    // At least 1, so that a period without tests still gets a scale from 0 to 1; a top of 0 would
    // write 0 at all three lines.
    const int64_t highest = std::max<int64_t>(1, *std::max_element(hours.begin(), hours.end()));
    std::vector<Bar> bars;
    // Hours without tests keep their place, so the axis is always the whole day. 24 bars are also
    // the most that barChart draws at its full width of 32 pixels.
    for (int h = 0; h < 24; ++h) {
        char label[8];
        std::snprintf(label, sizeof label, "%02d:00", h);
        bars.push_back({label, double(hours[size_t(h)]),
                        std::string(label) + ": " + std::to_string(hours[size_t(h)]) + " board tests",
                        hours[size_t(h)] > 0 ? std::to_string(hours[size_t(h)]) : std::string()});
    }
    return barChart("tests-by-hour", bars, double(highest), "");
}

std::string faultsSection(const std::vector<SummaryRow> &byStation)
{
    std::vector<Bar> bars;
    int64_t highest = 0;
    std::string table = "<table class=\"numbers\"><thead><tr><th>station</th><th>station "
                        "faults</th></tr></thead><tbody>\n";
    for (const SummaryRow &row : byStation) {
        // Stations without faults are left out of both the chart and the table, so once there is a
        // bar, highest is above 0.
        if (row.stationFaults == 0)
            continue;
        highest = std::max(highest, row.stationFaults);
        bars.push_back({row.group.front(), double(row.stationFaults),
                        row.group.front() + ": " + std::to_string(row.stationFaults) + " station faults",
                        std::to_string(row.stationFaults)});
        table += "<tr class=\"faults\" data-station=\"" + html(row.group.front()) + "\" data-faults=\"" +
                 std::to_string(row.stationFaults) + "\"><td>" + html(row.group.front()) + "</td><td>" +
                 std::to_string(row.stationFaults) + "</td></tr>\n";
    }
    // The table begun above is dropped here, header and all; no bar means it has no row either.
    if (bars.empty())
        return "<p class=\"none\">No run was ended by a station fault.</p>\n";
    return barChart("faults-by-station", bars, double(highest), "") + table + "</tbody></table>\n";
}

std::string blankSection(const ReportFigures &figures)
{
    // The whole period's count decides and heads the section; the rows below split it by station
    // and leave out the stations without such tests.
    if (figures.period.blankTests == 0)
        return "<p class=\"none\">Every board tested had a serial number.</p>\n";
    std::string text = "<p>" + std::to_string(figures.period.blankTests) +
                       " tests of boards without a serial number (each counted as a board of its own, since "
                       "nothing tells them apart).</p>\n<table class=\"numbers\"><thead><tr><th>station</th><th>tests "
                       "of boards without serial number</th></tr></thead><tbody>\n";
    for (const SummaryRow &row : figures.byStation)
        if (row.blankTests > 0)
            text += "<tr class=\"blank\" data-station=\"" + html(row.group.front()) + "\" data-blank=\"" +
                    std::to_string(row.blankTests) + "\"><td>" + html(row.group.front()) + "</td><td>" +
                    std::to_string(row.blankTests) + "</td></tr>\n";
    return text + "</tbody></table>\n";
}

std::string failuresSection(const ReportFigures &figures)
{
    if (figures.failures.empty())
        return "<p class=\"none\">No failed records in the period.</p>\n";
    std::string text = "<table class=\"records\"><thead><tr><th>time</th><th>station</th><th>operator</th><th>kind</"
                       "th><th>board</th><th>failure</th><th>log</th></tr></thead><tbody>\n";
    // The blank class gives the row the tint that kStyle sets for boards without a serial number.
    // The time and id are escaped like the names, since they come from the record as well.
    for (const station::ReportFailure &f : figures.failures)
        text += std::string("<tr class=\"failure") + (f.blank ? " blank" : "") + "\" data-id=\"" + html(f.id) +
                "\"><td>" + html(f.time) + "</td><td>" + html(f.station) + "</td><td>" + html(f.operatorName) +
                "</td><td>" + html(f.kind) + "</td><td>" + html(f.board) + "</td><td>" + html(f.failure) +
                "</td><td class=\"path\">" + html(f.log) + "</td></tr>\n";
    text += "</tbody></table>\n";
    if (figures.olderFailures > 0)
        text += "<p class=\"older\" data-older=\"" + std::to_string(figures.olderFailures) + "\">The newest " +
                std::to_string(figures.failures.size()) + " failed records are shown; " +
                std::to_string(figures.olderFailures) +
                " older ones are not (<code>qdx5120 records --verdict fail</code> lists them all).</p>\n";
    return text;
}

// The names here must match the classes and ids written by the functions above; barChart sets
// positions only and leaves colours, font sizes and text anchors to this sheet. Order counts: the
// rule for .right must follow the one for .scale, whose anchor it overrides for the percent scale.
// The page's content policy refuses anything fetched, so the sheet can't import or link to other
// files.
const char kStyle[] = R"(body{font-family:sans-serif;margin:1.5em;color:#222;max-width:90em}
h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.8em;border-bottom:1px solid #ccc}
table{border-collapse:collapse;margin:.6em 0;font-size:.9em}
th,td{border:1px solid #ccc;padding:.2em .5em;text-align:left;vertical-align:top}
table.numbers td+td{text-align:right}
td.path{font-family:monospace;word-break:break-all;min-width:16em}
table.records td:first-child{white-space:nowrap}
tr.blank td{background:#fff6e0}
.chart{overflow-x:auto;border:1px solid #eee;margin:.6em 0;display:inline-block;max-width:100%}
svg .bar{fill:#3a7bd5}svg#pareto .bar{fill:#d5573a}svg#faults-by-station .bar{fill:#a33}
svg .grid{stroke:#ddd;stroke-width:1}svg .scale{font-size:10px;text-anchor:end;fill:#555}
svg .label{font-size:10px;text-anchor:end;fill:#333}svg .right{text-anchor:start}
svg .value{font-size:9px;text-anchor:middle;fill:#333}
svg .cumulative{fill:none;stroke:#222;stroke-width:1.5}
.none,.note,.older{color:#555}summary{cursor:pointer;color:#345}dl{display:grid;grid-template-columns:max-content auto;gap:.2em 1em}
dt{font-weight:bold}dd{margin:0}
.warnings{border:1px solid #c90;background:#fff8e0;padding:0 .8em}
)";

// Gives the limits as they stand in the filter, unescaped; the caller passes the result through
// html() for the title and the heading.
std::string periodText(const station::RecordFilter &f)
{
    if (f.since.empty() && f.until.empty())
        return "every record";
    if (f.until.empty())
        return "from " + f.since;
    if (f.since.empty())
        return "up to " + f.until;
    return f.since + " to " + f.until;
}

} // namespace

// `read` may be called twice, so it must give all the records from the start each time, and it
// must let an exception thrown by the callback pass through.
int runReport(Context &ctx, const std::vector<std::string> &folders, const station::RecordFilter &filters,
              const RecordSource &read)
{
    if (ctx.json)
        throw Failure(kUsage, "records report writes an HTML page, not JSON; records summary --json gives the "
                              "figures");
    // As the summary: records in time order are counted as they come; at the
    // first record out of that order they are read again into a report that
    // keeps each board's tests.
    struct OutOfOrder {};
    ReportFigures figures;
    try {
        station::Report report;
        // The callback returns nothing, so throwing is its way to stop the reading early. The
        // half-filled report goes with the try block, and figures is set only by a pass that
        // reached the end.
        read([&](const station::RecordFields &record) {
            report.Add(record);
            if (!report.InOrder())
                throw OutOfOrder();
        });
        figures = report.Figures();
    } catch (const OutOfOrder &) {
        // A new report counts from zero, so the records already seen in the first pass are not
        // counted twice. This pass no longer asks about the order.
        station::Report report(station::kReportFailures, true);
        read([&](const station::RecordFields &record) { report.Add(record); });
        figures = report.Figures();
    }

    // "2026-12-16 08:00:00 +0100", from the records' own clock: the C
    // runtime's %z is a zone's name on some systems.
    const std::string time = station::RecordTime(); // 2026-12-16T08:00:00.000+01:00
    // Cut by position: the date at 0, the time at 11, the sign and hours of the zone at 23, its
    // minutes at 27; the milliseconds and the zone's colon are skipped. It relies on three digits
    // of milliseconds and a numeric zone: a shorter text would make substr throw.
    const std::string now =
        time.substr(0, 10) + ' ' + time.substr(11, 8) + ' ' + time.substr(23, 3) + time.substr(27, 2);
    // Joined first and escaped as one text further down, so kMaxText holds for the whole list:
    // many long folder names end in an ellipsis.
    std::string shownFolders;
    for (const std::string &folder : folders)
        shownFolders += (shownFolders.empty() ? "" : ", ") + shownPath(folder);
    std::string selected;
    // The limits of the period are not in this list because the title and heading already give
    // them.
    for (const auto &[name, value] : {std::pair{"serial", filters.serial},
                                      {"verdict", filters.verdict},
                                      {"kind", filters.kind},
                                      {"station", filters.station}})
        if (!value.empty())
            selected += std::string(selected.empty() ? "" : ", ") + name + " " + value;

    const SummaryRow &p = figures.period;
    // The content policy has the browser enforce that nothing is fetched and no script runs;
    // 'unsafe-inline' is given for styles alone, as the sheet is inside the page. It stands before
    // the style because a policy in a meta element governs only what follows it.
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
                       "'unsafe-inline'\">\n<meta name=\"viewport\" content=\"width=device-width\">\n"
                       "<title>QDX5120 test records: " +
                       html(periodText(filters)) + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n";
    page += "<h1>QDX5120 test records: " + html(periodText(filters)) + "</h1>\n<dl>\n<dt>data folders</dt><dd>" +
            html(shownFolders) + "</dd>\n";
    if (!selected.empty())
        page += "<dt>selected</dt><dd>" + html(selected) + "</dd>\n";
    page += "<dt>written</dt><dd>" + html(now) + "</dd>\n<dt>records read</dt><dd>" + std::to_string(figures.records) +
            "</dd>\n</dl>\n";
    // Lines of the records files that are no record (said on standard error
    // as well): the page does not hide that it lacks them.
    const auto warnings = ctx.doc.find("warnings");
    // A missing list and an empty one both leave the box out.
    if (warnings != ctx.doc.end() && !warnings->empty()) {
        page += "<div class=\"warnings\"><p>Lines of the records read past (no record, not counted):</p><ul>\n";
        for (const auto &warning : *warnings)
            page += "<li>" + html(warning.get<std::string>()) + "</li>\n";
        page += "</ul></div>\n";
    }
    page += "<table class=\"numbers\" id=\"period\"><thead><tr><th>period</th><th>tested</th><th>passed</th><th>"
            "failed</th><th>first pass</th><th>first-pass yield</th><th>boards without serial number</th><th>station "
            "faults</th></tr></thead><tbody>\n" +
            figuresRow("all", p) + "</tbody></table>\n";
    page += "<p class=\"note\">A board counts once in each day or station it was tested at: passed or failed by "
            "its last test there; first pass when its very first test passed. Runs that a station fault ended "
            "are no board tests and count apart.</p>\n";

    page += "<h2>First-pass yield per day</h2>\n";
    // The scale is fixed at 100 and not at the highest yield, so bar heights mean the same in
    // every report and in both yield charts.
    page += figures.byDay.empty()
                ? "<p class=\"none\">No board tests in the period.</p>\n"
                : barChart("yield-by-day", yieldBars(figures.byDay), 100, "%") + figuresTable("day", figures.byDay);
    page += "<h2>First-pass yield per station</h2>\n";
    page += figures.byStation.empty() ? "<p class=\"none\">No board tests in the period.</p>\n"
                                      : barChart("yield-by-station", yieldBars(figures.byStation), 100, "%") +
                                            figuresTable("station", figures.byStation);
    page += "<h2>Failures by input and walk fault</h2>\n" + paretoSection(figures.pareto);
    page += "<h2>Board tests by hour of the day</h2>\n" + hoursSection(figures.testsByHour);
    page += "<h2>Boards without a serial number</h2>\n" + blankSection(figures);
    page += "<h2>Station faults per station</h2>\n" + faultsSection(figures.byStation);
    page += "<h2>Failed records</h2>\n" + failuresSection(figures);
    page += "</body></html>\n";
    // The page is written in one piece once it is complete: an exception while reading or building
    // leaves no half page on standard output.
    std::cout.write(page.data(), std::streamsize(page.size()));
    return kOk;
}

} // namespace tool
