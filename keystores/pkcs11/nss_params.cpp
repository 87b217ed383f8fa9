#include "keystores/pkcs11/nss_params.h"

#include "keystores/pkcs11/pkcs11_errors.h"

namespace ovik {

namespace {

// A quoted value: a quote or a zero byte would end it early and are refused;
// the backslash, NSS's escape character, is escaped so that it stands for
// itself and cannot take the closing quote away.
std::string QuotedValue(const std::string& v, const char* name) {
  if (v.find_first_of(std::string("'\"\0", 3)) != std::string::npos)
    throw EElPKCS11ModuleError(0, std::string("Invalid NSS parameter value: ") + name);
  std::string out = "'";
  for (char c : v) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

ByteArray TElPKCS11NSSParams::GetParamText() const {
  std::string text;
  if (!ParamText.empty()) {
    if (ParamText.find('\0') != std::string::npos)
      throw EElPKCS11ModuleError(0, "Invalid NSS parameter value: ParamText");
    text = ParamText;
  } else {
    const std::string dir = QuotedValue(ConfigDir, "ConfigDir");
    const std::string cert = QuotedValue(CertPrefix, "CertPrefix");
    const std::string key = QuotedValue(KeyPrefix, "KeyPrefix");
    const std::string secmod = QuotedValue(SecmodName, "SecmodName");
    // Flags stand unquoted: a blank would start another parameter.
    if (Flags.find_first_of(std::string("'\" \t\r\n\\\0", 9)) != std::string::npos)
      throw EElPKCS11ModuleError(0, "Invalid NSS parameter value: Flags");
    text = "configDir=" + dir + " certPrefix=" + cert + " keyPrefix=" + key + " secmod=" + secmod + " flags=" + Flags;
  }
  ByteArray out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

}  // namespace ovik
