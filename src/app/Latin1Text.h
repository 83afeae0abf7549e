#pragma once
// The app builds without Qt's implicit casts from char strings: a Latin-1 literal (a
// setting's key, an icon or view name) is made a QString by saying so.
#include <QString>

namespace corvane {

inline QString Text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

} // namespace corvane
