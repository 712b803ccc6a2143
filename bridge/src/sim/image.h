// The file that keeps a card's EEPROM between runs.  Layout, little-endian:
//   0  "QDXSIMEE"   magic
//   8  u32 1        format version
//  12  u32 size     EEPROM capacity in bytes
//  16  u32 crc      CRC-32 (IEEE) of the data
//  20  size bytes   the EEPROM
// It is written to a temporary file of its own ("<file>.XXXXXX"), flushed to
// disk and renamed over the file, so a reader finds the old or the new image,
// never a torn one, also while other processes save.
#ifndef CH365SIM_IMAGE_H
#define CH365SIM_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace ch365sim {

enum class ImageLoad { Loaded, Missing, Damaged };

// Fills bytes (already sized to the capacity) from the file.  On Missing or
// Damaged, bytes are untouched and problem says why.
ImageLoad loadImage(const std::string &path, std::vector<uint8_t> &bytes, std::string &problem);

// false with problem set when the image could not be written.
bool saveImage(const std::string &path, const std::vector<uint8_t> &bytes, std::string &problem);

uint32_t crc32(const uint8_t *data, size_t size);

} // namespace ch365sim

#endif
