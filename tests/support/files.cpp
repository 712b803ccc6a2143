#include "files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

std::string readFile(const std::string &path)
{
    // UTF-8 paths on every system (on Windows opened by their wide name).
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace testsupport
