#include "keystores/pkcs11/nss_params.h"

#include "keystores/pkcs11/pkcs11_errors.h"

namespace ovik {

namespace {
void CheckValue(const std::string& v, const char* name) {
  if (v.find_first_of(std::string("'\"\0", 3)) != std::string::npos)
    throw EElPKCS11ModuleError(0, std::string("Invalid NSS parameter value: ") + name);
}
}  // namespace

ByteArray TElPKCS11NSSParams::GetParamText() const {
  std::string text;
  if (!ParamText.empty()) {
    if (ParamText.find('\0') != std::string::npos)
      throw EElPKCS11ModuleError(0, "Invalid NSS parameter value: ParamText");
    text = ParamText;
  } else {
    CheckValue(ConfigDir, "ConfigDir");
    CheckValue(CertPrefix, "CertPrefix");
    CheckValue(KeyPrefix, "KeyPrefix");
    CheckValue(SecmodName, "SecmodName");
    // Flags stand unquoted: a blank would start another parameter.
    if (Flags.find_first_of(std::string("'\" \t\r\n\0", 8)) != std::string::npos)
      throw EElPKCS11ModuleError(0, "Invalid NSS parameter value: Flags");
    text = "configDir='" + ConfigDir + "' certPrefix='" + CertPrefix + "' keyPrefix='" + KeyPrefix +
           "' secmod='" + SecmodName + "' flags=" + Flags;
  }
  ByteArray out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

}  // namespace ovik
