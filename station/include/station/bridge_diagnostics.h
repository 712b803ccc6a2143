/*
 * station/bridge_diagnostics.h - what the bridge library says about the cards.
 *
 * libCH365DLL explains missing or unusable cards (no card with the ID, no
 * permission, kernel lockdown, a card in use, ...) and transfers that failed
 * (a card removed while it was in use, ...) through ch365hw_diagnostics(),
 * and tells where a card sits, who holds it and where its EEPROM wraps
 * through ch365hw_card_address(), ch365hw_card_holder() and
 * ch365hw_card_eeprom_size(); each is looked up at run time so that any build
 * of the bridge library, with or without it, can be used.
 *
 * This is the core's one reach beneath the card library: the library's
 * functions are fixed and none of them passes these lines on, so the core
 * asks the bridge library that the card library has loaded.
 */
#ifndef STATION_BRIDGE_DIAGNOSTICS_H
#define STATION_BRIDGE_DIAGNOSTICS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace station {

/* The bridge's diagnostic lines, without their line ends; empty when the
 * bridge library has none or does not offer them. */
std::vector<std::string> BridgeDiagnostics();

/* Where card `index` sits, from the bridge's ch365hw_card_address: its PCI
 * address "DDDD:BB:DD.F", or "simulated"; empty when there is no card at the
 * index or the bridge library does not tell. */
std::string CardAddress(uint32_t index);

/* Who holds card `index`, which this program has open, so that it reaches
 * only the card's identity: "process 4242 (QDX5120_VC)", or "another
 * program" when the bridge cannot see the holder; from the bridge's
 * ch365hw_card_holder.  Empty when this program may use the card (asking
 * takes a card its holder has let go), when it has not opened it, or when the
 * bridge library does not tell. */
std::string CardHolder(uint32_t index);

/* The capacity in bytes of card `index`'s EEPROM, at which its addresses
 * wrap, from the bridge's ch365hw_card_eeprom_size; 0 when it is not known
 * (a real card, no card at the index, a bridge library that does not
 * tell). */
uint32_t CardEepromSize(uint32_t index);

/* Tells the transfers that failed while it watched.  A read the bridge could
 * not make gives all ones through the card library, which cannot tell it from
 * data; the bridge says so in a diagnostic line that names the card, e.g.
 * "ch365hw: 0000:03:00.0: read of .../resource0 failed: No such device: the
 * card is no longer there (removed or powered off)".  The bridge gives one
 * line per card and cause, so a watch sees the first failure of each (and
 * the "in use" line of each opening that meets another program's card).
 * Lines are new by count, not by place: the simulator keeps a removed
 * card's line ahead of the others while the card is gone. */
class TransferWatch {
public:
    /* Starts watching: the lines there are now are not news. */
    TransferWatch();

    /* The lines added since the watch started or was last asked; empty when
     * every transfer went through. */
    std::vector<std::string> NewLines();

private:
    std::size_t m_size;                        // length of the text last seen
    std::map<std::string, std::size_t> m_seen; // how often each line was there
};

} // namespace station

#endif
