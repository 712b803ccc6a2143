// Whole files for the tests of every area.
#ifndef QDX_TEST_SUPPORT_FILES_H
#define QDX_TEST_SUPPORT_FILES_H

#include <string>

namespace testsupport {

// The bytes of the file at path (empty when it is missing).
std::string readFile(const std::string &path);
// Replaces the file at path with bytes.
void writeFile(const std::string &path, const std::string &bytes);

} // namespace testsupport

#endif
