// The figures of the report: the summaries per day, per station and over the
// period, the failures over the period, board tests per hour of the day and
// a bounded heap of the newest failed records.
#include "station/records_report.h"

#include <algorithm>
#include <climits>
#include <queue>
#include <tuple>

namespace station {

double FirstPassYield(int64_t first, int64_t tested)
{
    return tested == 0 ? 0.0 : double((2000 * first + tested) / (2 * tested)) / 10.0;
}

namespace {

// Where a failed record stands among the others: its time (one that is no
// RFC 3339 time counts as the oldest), then its id.
struct Newest {
    int64_t instant = INT64_MIN;
    ReportFailure failure;
    // The heap's top is the oldest kept.
    bool operator<(const Newest &o) const { return std::tie(instant, failure.id) > std::tie(o.instant, o.failure.id); }
};

// The hour of the day a record's time was written with; -1 when the time is
// not an RFC 3339 time.
int hourOf(const std::string &time)
{
    if (!RecordInstant(time) || time.size() < 13)
        return -1;
    const int hour = (time[11] - '0') * 10 + (time[12] - '0');
    return hour >= 0 && hour < 24 ? hour : -1;
}

} // namespace

struct Report::State {
    explicit State(bool anyOrder)
        : byDay({SummaryBy::Day}, anyOrder), byStation({SummaryBy::Station}, anyOrder), period({}, anyOrder)
    {}
    size_t newestFailures = 0;
    Summary byDay;
    Summary byStation;
    Summary period;
    std::array<int64_t, 24> testsByHour{};
    std::priority_queue<Newest> failures;
    int64_t olderFailures = 0;
    int64_t records = 0;
};

Report::Report(size_t newestFailures, bool anyOrder) : m_state(std::make_unique<State>(anyOrder))
{
    m_state->newestFailures = newestFailures;
}

bool Report::InOrder() const
{
    return m_state->byDay.InOrder() && m_state->byStation.InOrder() && m_state->period.InOrder();
}

Report::~Report() = default;

void Report::Add(const RecordFields &record)
{
    State &s = *m_state;
    ++s.records;
    s.byDay.Add(record);
    s.byStation.Add(record);
    s.period.Add(record);
    if (IsTest(record)) {
        const int hour = hourOf(Field(record, "time"));
        if (hour >= 0)
            ++s.testsByHour[size_t(hour)];
    }
    if (Field(record, "verdict") != "fail")
        return;
    Newest newest;
    newest.instant = RecordInstant(Field(record, "time")).value_or(INT64_MIN);
    newest.failure.id = Field(record, "id");
    if (s.failures.size() >= s.newestFailures) {
        ++s.olderFailures;
        if (s.failures.empty() || !(newest < s.failures.top()))
            return; // older than every one kept
        s.failures.pop();
    }
    ReportFailure &f = newest.failure;
    f.time = Field(record, "time");
    f.station = Field(record, "station");
    f.operatorName = Field(record, "operator");
    f.kind = Field(record, "kind");
    f.board = ShownBoard(record);
    f.failure = FailureText(record);
    f.log = Field(record, "log");
    f.blank = IsBlankBoard(record);
    s.failures.push(std::move(newest));
}

ReportFigures Report::Figures() const
{
    const State &s = *m_state;
    ReportFigures figures;
    figures.byDay = s.byDay.Rows();
    figures.byStation = s.byStation.Rows();
    std::vector<SummaryRow> period = s.period.Rows(SIZE_MAX);
    if (!period.empty()) {
        figures.period = std::move(period.front());
        figures.pareto = std::move(figures.period.failures);
        figures.period.failures.clear();
    }
    figures.testsByHour = s.testsByHour;
    std::priority_queue<Newest> heap = s.failures;
    while (!heap.empty()) {
        figures.failures.push_back(heap.top().failure);
        heap.pop();
    }
    std::reverse(figures.failures.begin(), figures.failures.end());
    figures.olderFailures = s.olderFailures;
    figures.records = s.records;
    return figures;
}

} // namespace station
