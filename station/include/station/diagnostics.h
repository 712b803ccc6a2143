/*
 * station/diagnostics.h - why the bridge library finds no card.
 *
 * libCH365DLL explains missing or unusable cards (no card with the ID, no
 * permission, kernel lockdown, a card in use, ...) through
 * ch365hw_diagnostics(), looked up at run time so that any build of the
 * bridge library, with or without it, can be used.
 */
#ifndef STATION_DIAGNOSTICS_H
#define STATION_DIAGNOSTICS_H

#include <string>
#include <vector>

namespace station {

/* The bridge's diagnostic lines, without their line ends; empty when the
 * bridge library has none or does not offer them. */
std::vector<std::string> BridgeDiagnostics();

} // namespace station

#endif
