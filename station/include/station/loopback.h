/*
 * station/loopback.h - the automatic output-to-input loopback test.
 *
 * On a card wired for the test every input k is driven by the complement of
 * output k.  A run is a number of rounds; each round writes one of the two
 * output words 0x55555555 and 0xAAAAAAAA (they alternate), lets the outputs
 * settle for 1 ms, reads the input word back and requires it to be the
 * bitwise complement of the output word, over all 32 bits.  The first failing
 * round ends the run with the failure line in the board's test log; a run
 * whose rounds all pass ends with the pass line.
 *
 * A LoopbackRun holds the rules: the count, the verdict and the line that
 * ends the run.  A program drives it one round at a time (Step(), e.g. once
 * per timer tick of an event loop, or RunLoopbackTest() for all rounds); one
 * that judges rounds with Step(previous) writes the verdict's log line and
 * record with LogVerdict(), and tells its operator after that, so that a
 * verdict shown is a verdict kept.
 *
 * Texts are UTF-8; the log holds them in GBK.
 */
#ifndef STATION_LOOPBACK_H
#define STATION_LOOPBACK_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qdx5120.h"
#include "station/bridge_diagnostics.h"
#include "station/records.h"
#include "station/testlog.h"

namespace station {

/* The two output words as texts (as a program shows the output word), and
 * their values. */
inline constexpr char kPattern55[] = "55555555";
inline constexpr char kPatternAA[] = "AAAAAAAA";
inline constexpr uint32_t kWord55 = 0x55555555u;
inline constexpr uint32_t kWordAA = 0xAAAAAAAAu;

/* Rounds of a run unless the operator or the caller asks for another number. */
inline constexpr int32_t kDefaultRounds = 500;

/* The log line of a run whose rounds all passed, and the completion notice. */
inline constexpr char kPassText[] = "IO自动测试通过";
inline constexpr char kDoneText[] = "自动测试完成！";

/* The pattern of the next round after the output word text `previous`:
 * "AAAAAAAA" when it is exactly "55555555" (byte for byte), else "55555555".
 * So the first round after anything else (e.g. "00000000") writes 0x55555555. */
const char *NextPattern(std::string_view previous);

/* "IO自动测试剩余次数:%d" - rounds left after a round. */
std::string CountdownText(int32_t remain);

/* "IO自动测试剩余次数:%d,输出%s，输入%08X" - a failed round: the rounds left
 * with this one included, the pattern text, the input word read. */
std::string FailureText(int32_t remain, std::string_view pattern, uint32_t input);

/* The settling wait between writing the outputs and reading the inputs. */
using Settle = std::function<void()>;

/* A blocking 1 ms sleep of the calling thread, run over by at most a few
 * microseconds (the thread's timer slack is narrowed for it). */
void SettleOneMs();

/* What one round did and found. */
struct Round {
    std::string pattern; // the output word's text, "55555555" or "AAAAAAAA"
    uint32_t output = 0; // the output word written
    int writeResult = 0; // QDX5120_DOAll's result; the round goes on after a refusal
    uint32_t input = 0;  // the input word read (0 when the library delivered none)
    int32_t remain = 0;  // rounds left, this one included
    bool passed = false; // input == ~output

    /* FailureText() of this round. */
    std::string FailureText() const;
};

/* The inputs (0..31, ascending) of `round` that did not read the complement
 * of their output. */
std::vector<int> FailedInputs(const Round &round);

/* A library call of a round that failed: a fault of the station (a refused
 * output write, a card pulled in the middle of the run), not of the board. */
struct CallFailure {
    std::string call;   // "QDX5120_DOAll", or "QDX5120_DIAll" for a read whose
                        // transfer failed
    int ret = 0;        // the call's result; 0 for the read, whose result
                        // cannot tell
    std::string bridge; // the bridge's line about it, when it gave one

    /* The line that the board's log gets instead of a verdict:
     * "QDX5120_DOAll error:ret:-3,lastErr:0", or for the read
     * "QDX5120_DIAll error:" and the bridge's line. */
    std::string LogText() const;
};

class LoopbackRun;

/* Called after every round of RunLoopbackTests with the positions (in
 * `runs`, ascending) of the runs that the round ended, their lines and
 * records kept or lost (Logged(), Recorded()). */
using BatchProgress = std::function<void(const std::vector<size_t> &ended)>;

/* Runs several boards' runs side by side, one round of every unfinished run
 * at a time: each round writes every run's outputs, waits `settle` once, then
 * reads every run's inputs and judges each as its own run does, so a board
 * gets the rounds, verdict and line it would get alone.  A run that a round
 * ends (its board failed, a call failed, its last round) writes its line and
 * record as LogVerdict() does before `progress` hears of it, and drops out;
 * the others go on.  The lines of the runs that one round ends are written
 * side by side (each log's flush waits for the disk), on helper threads, so
 * a log's error reporter may be called there; their records then go to their
 * book together (RecordBook::AppendAll()).  Runs that end on a failed call
 * should share one watch (EndOnCallFailure(TransferWatch &)). */
void RunLoopbackTests(const std::vector<LoopbackRun *> &runs, const Settle &settle = SettleOneMs,
                      const BatchProgress &progress = BatchProgress());

/* A run of the test on one card.  Each round writes the pattern after the
 * previous one, settles, reads the inputs and compares; the first failing
 * round ends the run with its failure line, and the last round of a run
 * whose rounds all passed ends it with the pass line.
 *
 * A round goes on after a refused output write and the board is judged by
 * what the inputs read.  A run that is told otherwise with
 * EndOnCallFailure() takes a failed call as a station fault instead: the
 * round's output write refused, or its input read lost in a transfer that the
 * bridge reports (TransferWatch), ends the run without a verdict, and the log
 * gets the line naming the failed call in place of a failure line. */
class LoopbackRun {
public:
    /* A run of `rounds` rounds on `card`, logging into `log` (may be null);
     * `previous` is the output word text before the first round.  A run of 0
     * or fewer rounds is finished at once without a verdict (Passed() false,
     * Failure() null). */
    LoopbackRun(CardHandle card, int32_t rounds, TestLogFile *log, Settle settle = SettleOneMs,
                std::string previous = std::string());

    /* From the next round on: a failed call ends the run as a station fault
     * (see above). */
    void EndOnCallFailure();
    /* The same, told by `shared`, a watch that runs driven side by side
     * share (it must outlive the run): each run asks it right after its own
     * calls, so a line is taken as the card's whose call came just before. */
    void EndOnCallFailure(TransferWatch &shared);

    /* Runs the next round after the output word text `previous` (a program
     * passes the word it shows, which its operator may have changed) and
     * judges it, without logging: the line that ends the run waits for
     * LogVerdict().  Only while !Finished(); afterwards the last round. */
    const Round &Step(std::string_view previous);
    /* Runs the next round after the last one's pattern (the first after the
     * constructor's `previous`) and, when it ends the run, logs the line
     * that ends it (LogVerdict()). */
    const Round &Step();
    /* Step(previous) in two halves, for runs driven side by side:
     * BeginRound() writes the pattern after `previous`, the caller lets the
     * outputs settle (the run's own wait is not used), EndRound() reads the
     * inputs and judges the round, without logging.  Only while !Finished(),
     * one EndRound() after each BeginRound(). */
    void BeginRound(std::string_view previous);
    const Round &EndRound();
    /* The output word text that the next round follows: the last round's
     * pattern, or the constructor's `previous` before the first. */
    const std::string &Previous() const;
    /* Writes the line that ended the run into the log: the failure line, the
     * pass line, or the failed call's line; once, and nothing while the run
     * goes on or when it ended without a verdict (no rounds).  What became
     * of the line, as Logged(). */
    const LogOutcome &LogVerdict();
    /* The log that LogVerdict() writes into from now on (null: none), e.g.
     * when a new serial number gives the board another log during the run. */
    void SetLog(TestLogFile *log);
    /* The records that LogVerdict() appends the run to from now on (null:
     * none), as a record of kind "loopback" about `board`: its verdict, with
     * the rounds, the failed round, the last round's output and input words
     * (numbers) and the inputs that failed in it; or, for a run that a
     * failed call ended, verdict "error" with the round and the call
     * (ErrorDetails()).  A run without rounds is not recorded. */
    void SetRecords(RecordBook *book, RecordBoard board);

    bool Finished() const;        // the last round done, a round failed, or a call
    bool Passed() const;          // finished, rounds > 0, no round failed
    int32_t Rounds() const;       // rounds asked for
    int32_t Remaining() const;    // rounds left (a failed round counts as done)
    const Round *Failure() const; // the failed round, or null
    const Round *Last() const;    // the last round run, or null
    /* The failed call that ended the run, or null. */
    const CallFailure *FailedCall() const;
    /* What became of the line that ended the run in the log: the pass or
     * failure line, or the failed call's.  Not kept before LogVerdict(). */
    const LogOutcome &Logged() const;
    /* What became of the verdict's record: kept (also when there are no
     * records to keep it in, or no verdict), or lost and why. */
    const LogOutcome &Recorded() const;

private:
    friend void RunLoopbackTests(const std::vector<LoopbackRun *> &runs, const Settle &settle,
                                 const BatchProgress &progress);

    TransferWatch *Watch(); // the watch asked after each call, or null
    /* LogVerdict() in two: the line (false when there is none to write, or
     * it was written), and the run's record. */
    bool LogLine();
    Record VerdictRecord() const;

    CardHandle m_card;
    int32_t m_rounds;
    int32_t m_remain;
    TestLogFile *m_log;
    Settle m_settle;
    std::string m_previous;
    Round m_last;
    bool m_started = false;
    bool m_failed = false;
    bool m_logDone = false;                  // LogVerdict() wrote (or lost) the line
    std::optional<TransferWatch> m_ownWatch; // set by EndOnCallFailure()
    TransferWatch *m_sharedWatch = nullptr;  // set by EndOnCallFailure(shared)
    std::vector<std::string> m_writeLines;   // its news after the round's write
    CallFailure m_callFailure;               // call empty: none
    LogOutcome m_logged;
    RecordBook *m_records = nullptr;
    RecordBoard m_board;
    LogOutcome m_recorded{true, std::string()};
    RecordStamp m_startedAt; // the first round's start
    RecordStamp m_endedAt;   // the end of the round that finished the run
};

/* Called after every round of RunLoopbackTest, e.g. for a progress bar. */
using Progress = std::function<void(const LoopbackRun &run)>;

/* Runs all rounds of a LoopbackRun; true when the board passed. */
bool RunLoopbackTest(LoopbackRun &run, const Progress &progress = Progress());

} // namespace station

#endif
