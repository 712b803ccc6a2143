/*
 * args.h - the syntax of the qdx5120 tool's arguments, and the validators
 * that check them while the command line is parsed, so that a bad argument
 * never reaches the library.  A numeric argument is converted by the same
 * validator that checks it.
 */
#ifndef QDX_TOOL_ARGS_H
#define QDX_TOOL_ARGS_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tool {

/* A number: decimal, or hexadecimal with 0x ("256", "0x100").  A leading zero
 * is decimal ("010" is ten), never octal; no sign, no blanks.  Values past
 * 64 bits read as UINT64_MAX, so that any range refuses them.  nullopt when
 * the text is not a number. */
std::optional<uint64_t> readNumber(const std::string &text);

/* The transform of a numeric option: refuses what is not a number in lo..hi
 * and hands the option the number in plain decimal, so the value checked is
 * the value stored. */
CLI::Validator numberIn(uint64_t lo, uint64_t hi);

/* A numeric option (or positional) in lo..hi: storage of an integer type, or
 * a vector of one for a repeatable option. */
template <typename T>
CLI::Option *addNumber(CLI::App &sub, const std::string &name, T &target, uint64_t lo, uint64_t hi,
                       const std::string &help)
{
    return sub.add_option(name, target, help)->transform(numberIn(lo, hi));
}

/* -c/--card INDEX on a subcommand, 0..49, default 0. */
void addCardOption(CLI::App &sub, uint32_t &card);

/* A 32-bit word in hexadecimal: 1-8 hex digits, with or without 0x
 * ("55555555", "0xAAAAAAAA", "ff"). */
extern const CLI::Validator HexWord;
uint32_t parseHexWord(const std::string &text);

/* Hex bytes: pairs of hex digits ("53494d", "53 49 4d" as separate words). */
extern const CLI::Validator HexBytes;
std::vector<uint8_t> parseHexBytes(const std::vector<std::string> &words);

} // namespace tool

#endif
