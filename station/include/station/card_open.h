/*
 * station/card_open.h - opening a card for this program, and why one does
 * not open.
 *
 * A card that another program drives counts and identifies, and the bridge
 * refuses this program every other access to it: such a card is not taken.
 * OpenCard says what kept a card from opening as data; OpenProblemText words
 * it once for every program that shows it.
 */
#ifndef STATION_CARD_OPEN_H
#define STATION_CARD_OPEN_H

#include <cstdint>
#include <string>
#include <vector>

#include "qdx5120.h"

namespace station {

enum class OpenProblem {
    None,          // open for this program
    NoCard,        // no card at the index
    NotAnswering,  // a card the library counts, whose IDs cannot be read
    OtherModel,    // another model (deviceId)
    HeldElsewhere, // another program drives it (holder)
    NotOpened,     // a QDX5120 that the library does not open
};

/* What became of opening a card. */
struct CardOpening {
    CardHandle handle = nullptr; // the open card, the caller's to close; or null
    OpenProblem problem = OpenProblem::None;
    std::string holder;                   // HeldElsewhere: "process 4242 (QDX5120_VC)" or "another program"
    std::string inUseLine;                // HeldElsewhere: the bridge's line that says so; empty when it gave none
    uint32_t deviceId = 0;                // OtherModel: what its Device ID register reads
    int count = 0;                        // NoCard: the cards the library counts
    std::vector<std::string> diagnostics; // NoCard: the bridge's lines on why
};

/* What a card another program holds is opened for. */
enum class OpenFor {
    Use,      // not at all: its handle is closed again
    Identity, // its IDs and base address: the handle stays open (HeldElsewhere with a handle)
};

/* Opens card `index` for this program.  Reads the IDs of a card that does not
 * open to tell why. */
CardOpening OpenCard(uint32_t index, OpenFor purpose = OpenFor::Use);

/* Why the card at `index` did not open, for people: "no card at index 7 (the
 * library counts 3 cards)", "card 2 does not answer", "card 2 is not a
 * QDX5120 (Device ID 0x5130E6B1)", "card 2 cannot be used: <the bridge's
 * line>", "card 2 cannot be opened"; empty when it opened. */
std::string OpenProblemText(uint32_t index, const CardOpening &opening);

/* The last index a program looking at every card looks at.  The library
 * counts the indexes that open one after the other from 0 (count); past an
 * index that does not open a later one may (CH365_PCI_SLOTS keeps each board
 * at the index of its slot, also when a slot before it is empty).  count - 1
 * when no index past the count opens. */
int LastCardIndex(int count);

} // namespace station

#endif
