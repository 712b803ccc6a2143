// The texts that leave the programs in GBK (log lines, EEPROM text), with
// characters GBK holds outside the common ones and characters it cannot hold
// ('?'), for the tests of the core's converters and of the program's QString
// boundary over them.
#ifndef QDX_TESTS_GBK_TEXTS_H
#define QDX_TESTS_GBK_TEXTS_H

#include <string>

namespace gbktexts {

struct TextCase {
    std::string utf8; // the program's text
    std::string gbk;  // its bytes in the log file / EEPROM
};

inline const TextCase kProgramTexts[] = {
    {"", ""},
    {"SN0001", "SN0001"},
    {"IO自动测试通过", "IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCD\xA8\xB9\xFD"},
    {"IO自动测试剩余次数:500,输出55555555，输入00000000",
     "IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCA\xA3\xD3\xE0\xB4\xCE\xCA\xFD:500,"
     "\xCA\xE4\xB3\xF6"
     "55555555\xA3\xAC\xCA\xE4\xC8\xEB"
     "00000000"},
    {"自动测试完成！", "\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCD\xEA\xB3\xC9\xA3\xA1"},
    {"é·Ω€", "\xA8\xA6\xA1\xA4\xA6\xB8\x80"},
    {"a한b😀cñd", "a?b?c?d"},
};

} // namespace gbktexts

#endif
