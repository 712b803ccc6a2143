// Lets GoogleTest show a QString in a failure message.
#ifndef QDX_TESTS_QSTRING_PRINT_H
#define QDX_TESTS_QSTRING_PRINT_H

#include <ostream>

#include <QString>

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

#endif
