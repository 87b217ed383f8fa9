#pragma once
// Text handed to the toolkit: the program's strings are UTF-8.
#include <QString>

#include <string>

namespace ovik {

inline QString QText(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace ovik
