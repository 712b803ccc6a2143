#include "image.h"

#include "file.h"
#include "os.h"

#include <cstring>

namespace ch365sim {
namespace {

constexpr char kMagic[8] = {'Q', 'D', 'X', 'S', 'I', 'M', 'E', 'E'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 20;
constexpr size_t kMaxImageSize = kHeaderSize + 65536; // the largest EEPROM

// Shifting out the low byte first fixes the order whatever the host's own: 20 becomes 14 00 00 00
// in hex.
void putU32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The caller must have checked that at + 4 bytes exist; loadImage() does so with the header size.
uint32_t getU32(const std::vector<uint8_t> &in, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    return v;
}

} // namespace

uint32_t crc32(const uint8_t *data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial
        // is applied only when the bit shifted out was 1.
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

ImageLoad loadImage(const std::string &path, std::vector<uint8_t> &bytes, std::string &problem)
{
    std::string text;
    // The state folder may be shared: an image is a file of its own, never
    // another file through a planted link.
    switch (readAtMost(path, kMaxImageSize, text, problem, false)) {
    case FileRead::Ok:
        break;
    case FileRead::Missing:
        problem = "no image saved yet";
        return ImageLoad::Missing;
    case FileRead::TooLarge:
        problem = "larger than any EEPROM image (" + std::to_string(kMaxImageSize) + " bytes)";
        return ImageLoad::Damaged;
    case FileRead::Failed:
        return ImageLoad::Damaged;
    }
    const std::vector<uint8_t> file(text.begin(), text.end());
    if (file.size() < kHeaderSize || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
        problem = "not an EEPROM image";
        return ImageLoad::Damaged;
    }
    if (getU32(file, 8) != kVersion) {
        problem = "unknown format version " + std::to_string(getU32(file, 8));
        return ImageLoad::Damaged;
    }
    const uint32_t size = getU32(file, 12);
    if (size != bytes.size()) {
        problem = "holds " + std::to_string(size) + " bytes, the EEPROM has " + std::to_string(bytes.size());
        return ImageLoad::Damaged;
    }
    if (file.size() != kHeaderSize + size) {
        problem = "truncated or overlong (" + std::to_string(file.size()) + " bytes)";
        return ImageLoad::Damaged;
    }
    if (crc32(file.data() + kHeaderSize, size) != getU32(file, 16)) {
        problem = "checksum mismatch";
        return ImageLoad::Damaged;
    }
    bytes.assign(file.begin() + kHeaderSize, file.end());
    return ImageLoad::Loaded;
}

bool saveImage(const std::string &path, const std::vector<uint8_t> &bytes, std::string &problem)
{
    std::vector<uint8_t> file(kMagic, kMagic + sizeof kMagic);
    file.reserve(kHeaderSize + bytes.size());
    putU32(file, kVersion);
    putU32(file, static_cast<uint32_t>(bytes.size()));
    putU32(file, crc32(bytes.data(), bytes.size()));
    file.insert(file.end(), bytes.begin(), bytes.end());

    return os::replaceFile(path, file, problem);
}

} // namespace ch365sim
