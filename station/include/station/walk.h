/*
 * station/walk.h - the walking-one check of the 32 inputs.
 *
 * On a card wired for the loopback test input k reads the complement of
 * output k.  The check turns all outputs off, then output k alone on for
 * k = 0..31, and reads the inputs at every step: each input must read 0
 * exactly while its own output is lit.  An input that does not is a fault of
 * the board, classed by what it did:
 *
 *  - stuck low: it read 0 at every step;
 *  - stuck high: it read 0 at no step;
 *  - crossed: anything else - it follows other outputs (and maybe its own),
 *    or reads 0 with all outputs off.
 *
 * The check finds and classes; a program words the result.
 */
#ifndef STATION_WALK_H
#define STATION_WALK_H

#include <vector>

#include "qdx5120.h"
#include "station/loopback.h"
#include "station/records.h"

namespace station {

/* An input that does not follow its own output alone. */
struct InputFault {
    enum Kind { StuckLow, StuckHigh, Crossed };

    int input = 0;
    Kind kind = Crossed;
    /* Crossed: the other outputs whose step it read 0 at, ascending. */
    std::vector<int> follows;
    /* Crossed: it read 0 at its own output's step too. */
    bool followsOwn = false;
    /* Crossed: it read 0 with all outputs off. */
    bool lowWithAllOff = false;
};

/* The outcome of a walk. */
struct Walk {
    /* The library call that failed and ended the walk there (the outputs are
     * then left as they are); call empty when every call went through.
     * Inputs lost in a transfer that failed read all ones: a program that
     * watches the bridge (TransferWatch) asks it after the walk. */
    CallFailure failedCall;
    /* The inputs that do not follow, in input order. */
    std::vector<InputFault> faults;
    /* When the walk started and ended. */
    RecordStamp started;
    RecordStamp ended;

    bool Passed() const { return failedCall.call.empty() && faults.empty(); }
};

/* Walks a one over the outputs of `card` with `settle` (none when empty)
 * between each output write and its input read, then writes back the output
 * word it found. */
Walk RunWalk(CardHandle card, const Settle &settle = SettleOneMs);

/* The faults as JSON, in input order, as the tool's document and the records
 * give them: {"input":3,"fault":"stuck low"|"stuck high"|"crossed"}, a
 * crossed input with "follows_outputs":[...], "follows_own_output" and
 * "reads_low_with_outputs_off". */
nlohmann::ordered_json WalkFaultsJson(const Walk &walk);

/* Records a walk (kind "walk") about `board` in `book` (null: nothing to
 * do): the verdict of a walk that every call went through, details
 * {"faults":[...]}; or verdict "error" for one that a failed call ended,
 * details ErrorDetails() of Walk::failedCall (result null for a ret of 0: a
 * read lost in a failed transfer, which a program that watches the bridge
 * puts there with the bridge's line before it records). */
LogOutcome RecordWalk(RecordBook *book, const RecordBoard &board, const Walk &walk);

} // namespace station

#endif
