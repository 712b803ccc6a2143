// How GoogleTest prints the Qt values of these tests.
#ifndef DLGLAYER_QT_PRINTERS_H
#define DLGLAYER_QT_PRINTERS_H

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <ostream>
#include <string>

inline std::ostream &operator<<(std::ostream &os, const QString &s) { return os << '"' << s.toStdString() << '"'; }
inline std::ostream &operator<<(std::ostream &os, const QPoint &p) { return os << '(' << p.x() << ',' << p.y() << ')'; }
inline std::ostream &operator<<(std::ostream &os, const QSize &s) { return os << s.width() << 'x' << s.height(); }
inline std::ostream &operator<<(std::ostream &os, const QRect &r) { return os << r.topLeft() << ' ' << r.size(); }

// The layer's texts are UTF-8 std::string; the tests write theirs as QString.
inline bool operator==(const std::string &a, const QString &b) { return QString::fromStdString(a) == b; }
inline bool operator==(const QString &a, const std::string &b) { return a == QString::fromStdString(b); }
inline bool operator!=(const std::string &a, const QString &b) { return !(a == b); }
inline bool operator!=(const QString &a, const std::string &b) { return !(a == b); }

#endif
