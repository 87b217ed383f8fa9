#pragma once
// Conversions between the core PKI objects and the record texts.

#include <string>

#include "names/general_names.h"
#include "names/rdn.h"

namespace ovik {

class CPKIUtils {
public:
  CPKIUtils() = delete;

  // The first CN value, else the first E value, else the first N value;
  // the whole name in text form when none of them is present.
  static std::string GetFriendlyNameFromRDN(const TElRelativeDistinguishedName& Name);
  // The text of the name's chosen form.
  static std::string GetGeneralName(const TElGeneralName& Name);
};

}  // namespace ovik
