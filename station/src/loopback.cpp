/*
 * Tests a card's 32 inputs against its outputs by driving two alternating patterns and expecting
 * each input to read the complement of its output. A LoopbackRun counts its rounds down:
 * BeginRound writes, a settle time passes, EndRound reads and judges. A run ends when the rounds
 * are used up, at the first mismatch or, if a watch was set, at a failed card call. Its verdict
 * then goes to the log and after that to the record book. RunLoopbackTests interleaves several
 * runs, so that they share one settle time per round.
 */
#include "station/loopback.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <map>
#include <system_error>
#include <thread>

#include "platform.h"

namespace station {

// Anything but the 55 pattern, an empty text included, is followed by the 55 pattern.
const char *NextPattern(std::string_view previous) { return previous == kPattern55 ? kPatternAA : kPattern55; }

std::string CountdownText(int32_t remain)
{
    char text[64];
    std::snprintf(text, sizeof text, "IO自动测试剩余次数:%d", static_cast<int>(remain));
    return text;
}

std::string FailureText(int32_t remain, std::string_view pattern, uint32_t input)
{
    char count[16];
    char word[16];
    std::snprintf(count, sizeof count, "%d", static_cast<int>(remain));
    // Padded to eight digits: an input of 0x1F shows as 0000001F.
    std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(input));
    return std::string("IO自动测试剩余次数:") + count + ",输出" + std::string(pattern) + "，输入" + word;
}

void SettleOneMs() { platform::sleepOneMs(); }

std::string Round::FailureText() const { return station::FailureText(remain, pattern, input); }

std::vector<int> FailedInputs(const Round &round)
{
    // Input k passes when it reads the complement of output k.
    const uint32_t wrong = round.input ^ ~round.output;
    // With output 0x55555555 the inputs should read 0xAAAAAAAA; reading 0xAAAAAAAB leaves bit 0
    // set in `wrong`, so the list is {0}.
    std::vector<int> inputs;
    for (int k = 0; k < 32; ++k)
        if ((wrong >> k) & 1u)
            inputs.push_back(k);
    return inputs;
}

std::string CallFailure::LogText() const
{
    // A result of 0 means that the failure is known from the bridge's line alone, as for a read.
    if (ret == 0)
        return call + " error:" + bridge;
    return call + " error:ret:" + std::to_string(ret) + ",lastErr:0";
}

LoopbackRun::LoopbackRun(CardHandle card, int32_t rounds, TestLogFile *log, Settle settle, std::string previous)
    : m_card(card), m_rounds(rounds), m_remain(rounds), m_log(log), m_settle(std::move(settle)),
      m_previous(std::move(previous))
{}

void LoopbackRun::EndOnCallFailure()
{
    m_sharedWatch = nullptr;
    // The watch starts from the lines told so far, so earlier trouble does not end this run.
    m_ownWatch.emplace();
}

void LoopbackRun::EndOnCallFailure(TransferWatch &shared)
{
    m_ownWatch.reset();
    // Only the address is kept: the caller's watch has to outlive the rounds of this run.
    m_sharedWatch = &shared;
}

// Null when no watch was set; call failures then do not end the run.
TransferWatch *LoopbackRun::Watch() { return m_ownWatch ? &*m_ownWatch : m_sharedWatch; }

// Runs one round without logging; the caller of this form has to ask for LogVerdict() itself.
const Round &LoopbackRun::Step(std::string_view previous)
{
    if (Finished())
        return m_last;
    BeginRound(previous);
    if (m_settle)
        m_settle();
    return EndRound();
}

void LoopbackRun::BeginRound(std::string_view previous)
{
    if (Finished())
        return;
    Round &round = m_last;
    // m_started is set in EndRound, so the start time is taken in the first round and then stays.
    if (!m_started)
        m_startedAt = StampNow();
    round.pattern = NextPattern(previous);
    round.output = round.pattern == kPattern55 ? kWord55 : kWordAA;
    round.remain = m_remain;
    round.writeResult = QDX5120_DOAll(m_card, round.output);
    m_writeLines.clear();
    // Taken right after the write: in a batch other runs write before this one reads, and on a
    // shared watch their lines would otherwise mix with these.
    if (TransferWatch *watch = Watch())
        m_writeLines = watch->NewLines();
}

const Round &LoopbackRun::EndRound()
{
    if (Finished())
        return m_last;
    // Read (QDX5120_DIAll's result is not examined), compare.
    Round &round = m_last;
    round.input = 0; // without a card the library delivers no word
    QDX5120_DIAll(m_card, &round.input);
    round.passed = round.output == ~round.input;

    m_started = true;
    m_previous = round.pattern;
    // round.remain still holds the count from before this step, so a failure in the first of 100
    // rounds reports 100 remaining.
    --m_remain;
    if (TransferWatch *watch = Watch()) {
        std::vector<std::string> lines = std::move(m_writeLines);
        m_writeLines.clear();
        for (std::string &line : watch->NewLines())
            lines.push_back(std::move(line));
        // The write's lines stand first, so the earliest one is quoted.
        const std::string bridge = lines.empty() ? std::string() : lines.front();
        // A refused write is blamed first. With a write result of 0, any new line counts against
        // the read.
        if (round.writeResult != 0)
            m_callFailure = {"QDX5120_DOAll", round.writeResult, bridge};
        else if (!lines.empty())
            m_callFailure = {"QDX5120_DIAll", 0, bridge};
        // Leaves before the comparison can set m_failed: a failed call says nothing about the
        // board, even if the words differ.
        if (!m_callFailure.call.empty()) {
            m_endedAt = StampNow();
            return round;
        }
    }
    if (!round.passed)
        m_failed = true;
    if (Finished())
        m_endedAt = StampNow();
    return round;
}

const std::string &LoopbackRun::Previous() const { return m_previous; }

const Round &LoopbackRun::Step()
{
    if (Finished())
        return m_last;
    // A copy, because Step() takes a view and EndRound assigns m_previous while that view is still
    // held.
    const std::string previous = m_previous;
    Step(previous);
    if (Finished())
        LogVerdict();
    return m_last;
}

const LogOutcome &LoopbackRun::LogVerdict()
{
    // The line comes first because the record takes m_logged. LogLine() is true once at most, so a
    // repeated call adds no second record.
    if (LogLine())
        m_recorded = AppendRecord(m_records, VerdictRecord(), m_log, m_logged);
    return m_logged;
}

bool LoopbackRun::LogLine()
{
    // A run of 0 rounds is finished without having started, and gets neither line nor record.
    if (m_logDone || !Finished() || !m_started)
        return false;
    // Set before writing, so a line that could not be written is not tried again.
    m_logDone = true;
    if (!m_callFailure.call.empty())
        m_logged = WriteRecord(m_log, m_callFailure.LogText());
    else if (m_failed)
        m_logged = WriteRecord(m_log, m_last.FailureText());
    else
        m_logged = WriteRecord(m_log, kPassText);
    return true;
}

Record LoopbackRun::VerdictRecord() const
{
    Record record;
    record.board = m_board;
    record.kind = "loopback";
    record.started = m_startedAt;
    record.ended = m_endedAt;
    // Of 100 rounds, a last round with 98 remaining is round 100 - 98 + 1 = 3.
    const int32_t round = m_rounds - m_last.remain + 1; // the last round run, from 1
    record.details["rounds"] = m_rounds;
    if (!m_callFailure.call.empty()) {
        // A station fault: no verdict about the board.  A read gives no
        // result that tells.
        record.verdict = Verdict::Error;
        record.details["round"] = round;
        const std::optional<int> result = m_callFailure.ret != 0 ? std::optional<int>(m_callFailure.ret) : std::nullopt;
        record.details.update(ErrorDetails(m_callFailure.call, result, m_callFailure.bridge));
    } else {
        record.verdict = m_failed ? Verdict::Fail : Verdict::Pass;
        record.details["failed_round"] = m_failed ? nlohmann::ordered_json(round) : nullptr;
        record.details["output"] = m_last.output;
        record.details["input"] = m_last.input;
        record.details["failed_inputs"] = m_failed ? FailedInputs(m_last) : std::vector<int>();
    }
    return record;
}

void LoopbackRun::SetLog(TestLogFile *log) { m_log = log; }

void LoopbackRun::SetRecords(RecordBook *book, RecordBoard board)
{
    m_records = book;
    m_board = std::move(board);
}

bool LoopbackRun::Finished() const { return m_remain <= 0 || m_failed || !m_callFailure.call.empty(); }
// Asking for m_rounds > 0 keeps a run of no rounds from passing, although it is finished.
bool LoopbackRun::Passed() const { return m_rounds > 0 && m_remain <= 0 && !m_failed && m_callFailure.call.empty(); }
int32_t LoopbackRun::Rounds() const { return m_rounds; }
int32_t LoopbackRun::Remaining() const { return m_remain; }
const Round *LoopbackRun::Failure() const { return m_failed ? &m_last : nullptr; }
// Points into the run: the next round overwrites what it shows.
const Round *LoopbackRun::Last() const { return m_started ? &m_last : nullptr; }
const CallFailure *LoopbackRun::FailedCall() const { return m_callFailure.call.empty() ? nullptr : &m_callFailure; }
const LogOutcome &LoopbackRun::Logged() const { return m_logged; }
const LogOutcome &LoopbackRun::Recorded() const { return m_recorded; }

bool RunLoopbackTest(LoopbackRun &run, const Progress &progress)
{
    while (!run.Finished()) {
        // Logs the verdict within the last step, so progress sees a finished run with its log
        // outcome already set.
        run.Step();
        if (progress)
            progress(run);
    }
    return run.Passed();
}

namespace {

// Calls write(0) .. write(count - 1), side by side on up to 16 threads: the
// log lines of several boards, each in a file of its own and each waiting
// for its flush to the disk, which the file system then takes together.
void SideBySide(size_t count, const std::function<void(size_t)> &write)
{
    if (count < 2) {
        for (size_t k = 0; k < count; ++k)
            write(k);
        return;
    }
    std::atomic<size_t> next{0};
    // Each fetch_add hands out a different index, so no write is done twice. `write` must not
    // throw, since an exception that leaves a thread ends the program.
    const auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < count;)
            write(k);
    };
    std::vector<std::thread> workers;
    // The calling thread works too: 3 writes need 2 helpers, and 15 helpers make 16 threads.
    const size_t helpers = std::min<size_t>(count - 1, 15);
    for (size_t w = 0; w < helpers; ++w) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error &) {
            break; // no more threads: the ones there (and this one) do it all
        }
    }
    work();
    // The threads use `next` and `write` by reference, so they have to end before this function
    // does.
    for (std::thread &worker : workers)
        worker.join();
}

} // namespace

void RunLoopbackTests(const std::vector<LoopbackRun *> &runs, const Settle &settle, const BatchProgress &progress)
{
    std::vector<size_t> going;
    for (size_t i = 0; i < runs.size(); ++i)
        if (!runs[i]->Finished())
            going.push_back(i);
    std::vector<size_t> ended;
    while (!going.empty()) {
        // All outputs are written before the one wait, so a round costs a single settle time
        // however many cards take part.
        for (size_t i : going)
            runs[i]->BeginRound(runs[i]->Previous());
        if (settle)
            settle();
        ended.clear();
        // Packs the unfinished runs to the front in place: {0, 1, 2} with run 1 ended becomes {0,
        // 2}. `kept` does not overtake the reading position, and the resize waits until the loop
        // is over.
        size_t kept = 0;
        for (size_t i : going) {
            runs[i]->EndRound();
            if (runs[i]->Finished())
                ended.push_back(i);
            else
                going[kept++] = i;
        }
        going.resize(kept);
        // The lines of the runs that the round ended, then their records,
        // appended to each book at once (one flush for all), before any
        // verdict is told.
        std::vector<char> lined(ended.size(), 0);
        // Threads write neighbouring elements of `lined` at once, which is sound for char but not
        // for the packed bits of vector<bool>.
        SideBySide(ended.size(), [&](size_t k) { lined[k] = runs[ended[k]]->LogLine() ? 1 : 0; });
        std::map<RecordBook *, std::vector<LoopbackRun *>> byBook;
        // Runs without a book, or whose line was already done, get no record here.
        for (size_t k = 0; k < ended.size(); ++k)
            if (lined[k] && runs[ended[k]]->m_records != nullptr)
                byBook[runs[ended[k]]->m_records].push_back(runs[ended[k]]);
        for (const auto &[book, members] : byBook) {
            std::vector<Record> records;
            for (LoopbackRun *run : members) {
                records.push_back(run->VerdictRecord());
                if (run->m_log != nullptr && run->m_logged.kept)
                    records.back().log = run->m_log->Path(); // as AppendRecord() names it
            }
            const std::vector<LogOutcome> outcomes = book->AppendAll(records);
            // Relies on one outcome per record, in the order of `records`.
            for (size_t k = 0; k < members.size(); ++k)
                members[k]->m_recorded = outcomes[k];
        }
        // Called after every round, with an empty list when no run ended in it.
        if (progress)
            progress(ended);
    }
}

} // namespace station
