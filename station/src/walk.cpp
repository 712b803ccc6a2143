/*
 * Switches on the 32 outputs of a card one at a time, then all off, reads the 32 inputs after each
 * of these 33 steps and works out which inputs do not follow their own output. The inputs are
 * taken as active low: output k should make input k, and no other, read 0. RunWalk puts time
 * stamps around the walk, whose result holds either the call that failed or the faults found.
 * RecordWalk turns that result into an error, pass or fail record.
 */
#include "station/walk.h"

#include <cstdint>

namespace station {

namespace {

// The walk itself, into `walk`; it ends at the first failed call.
void walkOutputs(CardHandle card, const Settle &settle, Walk &walk)
{
    const auto failed = [&walk](const char *call, int ret) {
        if (ret >= 0)
            return false;
        walk.failedCall = {call, ret, std::string()};
        return true;
    };
    // Read before the first step, because the walk overwrites all 32 outputs; a completed walk
    // writes this state back.
    uint32_t before = 0;
    if (failed("QDX5120_GetLastDO", QDX5120_GetLastDO(card, &before)))
        return;

    // seenLow[j]: bit k set when input j read 0 at step k (step 32: all off).
    uint64_t seenLow[32] = {};
    for (int step = 0; step <= 32; ++step) {
        const uint32_t output = step < 32 ? 1u << step : 0u;
        if (failed("QDX5120_DOAll", QDX5120_DOAll(card, output)))
            return;
        if (settle)
            settle();
        uint32_t input = 0;
        if (failed("QDX5120_DIAll", QDX5120_DIAll(card, &input)))
            return;
        for (int j = 0; j < 32; ++j)
            if (((input >> j) & 1u) == 0)
                seenLow[j] |= uint64_t(1) << step;
    }
    if (failed("QDX5120_DOAll", QDX5120_DOAll(card, before)))
        return;

    // Bits 0 to 32, one for each step; the 33rd needs a 64-bit type.
    const uint64_t all = (uint64_t(1) << 33) - 1;
    for (int j = 0; j < 32; ++j) {
        const uint64_t seen = seenLow[j];
        // A good input is low in its own step only: input 3 gives exactly 8.
        if (seen == uint64_t(1) << j)
            continue;
        InputFault fault;
        fault.input = j;
        if (seen == all) {
            fault.kind = InputFault::StuckLow;
        } else if (seen == 0) {
            fault.kind = InputFault::StuckHigh;
        } else {
            fault.kind = InputFault::Crossed;
            // Stops before step 32, which is no output and is told by lowWithAllOff. Input 5 low
            // in steps 5 and 6 gives follows {6} and followsOwn true.
            for (int k = 0; k < 32; ++k)
                if (k != j && ((seen >> k) & 1u))
                    fault.follows.push_back(k);
            fault.followsOwn = ((seen >> j) & 1u) != 0;
            fault.lowWithAllOff = ((seen >> 32) & 1u) != 0;
        }
        walk.faults.push_back(fault);
    }
}

} // namespace

Walk RunWalk(CardHandle card, const Settle &settle)
{
    Walk walk;
    walk.started = StampNow();
    walkOutputs(card, settle, walk);
    walk.ended = StampNow();
    return walk;
}

nlohmann::ordered_json WalkFaultsJson(const Walk &walk)
{
    // Indexed by f.kind, so the order must match the enumerator values.
    static const char *const kKinds[] = {"stuck low", "stuck high", "crossed"};
    nlohmann::ordered_json faults = nlohmann::ordered_json::array();
    for (const InputFault &f : walk.faults) {
        nlohmann::ordered_json fault = {{"input", f.input}, {"fault", kKinds[f.kind]}};
        if (f.kind == InputFault::Crossed) {
            fault["follows_outputs"] = f.follows;
            fault["follows_own_output"] = f.followsOwn;
            fault["reads_low_with_outputs_off"] = f.lowWithAllOff;
        }
        faults.push_back(fault);
    }
    return faults;
}

LogOutcome RecordWalk(RecordBook *book, const RecordBoard &board, const Walk &walk)
{
    Record record;
    record.board = board;
    record.kind = "walk";
    record.started = walk.started;
    record.ended = walk.ended;
    // Tested before the verdict: a walk that broke off has no faults listed either and must not
    // pass for a good card.
    if (!walk.failedCall.call.empty()) {
        const CallFailure &call = walk.failedCall;
        record.verdict = Verdict::Error;
        record.details =
            ErrorDetails(call.call, call.ret != 0 ? std::optional<int>(call.ret) : std::nullopt, call.bridge);
    } else {
        record.verdict = walk.Passed() ? Verdict::Pass : Verdict::Fail;
        record.details = {{"faults", WalkFaultsJson(walk)}};
    }
    return AppendRecord(book, std::move(record), nullptr, LogOutcome{});
}

} // namespace station
