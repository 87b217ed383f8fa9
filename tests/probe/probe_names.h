#pragma once
// Names as OpenSSL prints them by default: "C = SK, O = Org, CN = Name",
// its short attribute names and its escapes.
#include <string>

#include "names/rdn.h"

namespace ovik::probe {

std::string OpenSSLNameLine(const TElRelativeDistinguishedName& Name);

}  // namespace ovik::probe
