// inifile.h - reading and writing single values of an INI file, as the
// program keeps its window positions in "config.txt".
//
// The file is text in the usual INI shape:
//
//     [infoDlg]
//     top=12
//     left=-40
//
// Section lines are "[name]", value lines "key=value"; blanks around names
// and values do not count, section and key names match without regard to
// ASCII case, and lines starting with ';' are comments.  The first section of
// a name and the first key of a name in it are the ones used.
//
// Writing a value changes only the line of that key (or adds one): every
// other byte of the file stays as it was, comments, other sections and
// unknown keys included.  A new key goes after the last line of its section;
// a new section goes at the end of the file.  Added lines end in CR LF, the
// line end of INI files on the card's original platform, unless the file
// already uses LF alone, whose style they then follow.  Both are read.
//
// Paths are file system bytes of any length.  Both functions are shared by
// every backend of the dialog layer (src/inifile.cpp); no toolkit header.
#ifndef QDX_INIFILE_H
#define QDX_INIFILE_H

#include <string>

namespace qdx {

// The integer under section/key: optional blanks, an optional sign and
// decimal digits (anything after them is ignored; no digits read as 0;
// values beyond the int range are clamped to it).  defaultValue when the
// file, the section or the key is missing.
int iniReadInt(const std::string &path, const std::string &section, const std::string &key, int defaultValue);

// Stores `value` as the text of section/key, creating the file, the section
// or the key as needed.  The new text is written whole into "<path>.<pid>.new"
// beside the file, which then takes the file's place.  False when the file
// cannot be read or the new one not written or moved (the file is then left
// as it was).
bool iniWriteString(const std::string &path, const std::string &section, const std::string &key,
                    const std::string &value);

} // namespace qdx

#endif
