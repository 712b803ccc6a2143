/*
 * station/records_report.h - the figures of a supervisor's report over a
 * period of test records.
 *
 * Fed one record at a time, as the streaming reader hands them on, it keeps
 * the summaries (records_read.h) per day, per station and over the whole
 * period, the failures over the period, the board tests per hour of the day
 * and the newest failed records; its memory grows with the boards and days,
 * never with the records.
 */
#ifndef STATION_RECORDS_REPORT_H
#define STATION_RECORDS_REPORT_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "station/records_read.h"

namespace station {

/* first / tested in percent to one decimal, rounded half up (as the
 * summary and the database's view round it); 0 when nothing was tested. */
double FirstPassYield(int64_t first, int64_t tested);

/* A failed record as the report's table shows it. */
struct ReportFailure {
    std::string id;
    std::string time;
    std::string station;
    std::string operatorName;
    std::string kind;
    std::string board;   // ShownBoard()
    std::string failure; // FailureText()
    std::string log;     // the record's log, as written (the path escape)
    bool blank = false;  // a board without a serial number
};

struct ReportFigures {
    std::vector<SummaryRow> byDay;     // SummaryBy::Day
    std::vector<SummaryRow> byStation; // SummaryBy::Station
    SummaryRow period;                 // every record read, one group
    /* Every failure of the period's failed tests, most frequent first (the
     * summary's texts: "loopback: input 5", "walk: input 3 stuck low"). */
    std::vector<FailureCount> pareto;
    /* Board tests (passed or failed) by the hour of the day their time was
     * written with, 0..23. */
    std::array<int64_t, 24> testsByHour{};
    /* The newest failed records (verdict "fail", any kind), newest first,
     * and how many older ones the table leaves out. */
    std::vector<ReportFailure> failures;
    int64_t olderFailures = 0;
    int64_t records = 0; // records fed in
};

inline constexpr size_t kReportFailures = 200;

class Report {
public:
    /* `newestFailures`: the failed records kept for the table.  As Summary,
     * a report of records in time order counts as it reads; with `anyOrder`
     * it keeps each board's tests, for records in any order. */
    explicit Report(size_t newestFailures = kReportFailures, bool anyOrder = false);
    ~Report();
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;
    void Add(const RecordFields &record);
    /* Whether Figures() holds every record added (Summary::InOrder); always
     * true with anyOrder.  When false, add the records again to a report
     * made with anyOrder. */
    bool InOrder() const;
    ReportFigures Figures() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace station

#endif
