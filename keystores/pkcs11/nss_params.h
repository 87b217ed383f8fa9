#pragma once
// Settings of an NSS soft-token module, turned into the text NSS reads from
// the LibraryParameters member of its initialize arguments.
#include <string>

#include "rtl/bytes.h"
#include "rtl/object.h"

namespace ovik {

class TElPKCS11NSSParams : public TObject {
public:
  TElPKCS11NSSParams() = default;

  std::string ConfigDir;
  std::string CertPrefix;
  std::string KeyPrefix;
  std::string SecmodName = "secmod.db";
  std::string Flags;
  bool Enabled = false;
  // When not empty, passed as it is instead of the text built from the fields.
  std::string ParamText;

  // The UTF-8 text followed by a zero byte. A field holding a quote (or a
  // zero byte) would end its value early and let the rest be read as further
  // parameters: it is refused with EElPKCS11ModuleError. A backslash in a
  // quoted field is escaped; in Flags, which stand unquoted, it is refused.
  ByteArray GetParamText() const;
};

}  // namespace ovik
