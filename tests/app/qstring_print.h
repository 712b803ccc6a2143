// Lets GoogleTest show a QString in a failure message.
#ifndef QDX_TESTS_QSTRING_PRINT_H
#define QDX_TESTS_QSTRING_PRINT_H

#include <ostream>
#include <string>

#include <QString>

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

// The layer's texts are UTF-8 std::string; the tests write theirs as QString.
inline bool operator==(const std::string &a, const QString &b) { return QString::fromStdString(a) == b; }
inline bool operator==(const QString &a, const std::string &b) { return a == QString::fromStdString(b); }
inline bool operator!=(const std::string &a, const QString &b) { return !(a == b); }
inline bool operator!=(const QString &a, const std::string &b) { return !(a == b); }

#endif
