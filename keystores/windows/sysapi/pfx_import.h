#pragma once
// Places the contents of a PFX file in a system store the way Windows'
// import does: every certificate into the store; an RSA private key into a
// new container (a GUID name) of the RSA and AES CSP, a DSA key into one of
// the enhanced DSS CSP, bound to its certificate through the key-provider
// property. With a PIN the key is
// protected by it. EC keys go to the key storage provider under a GUID
// name (key spec CERT_NCRYPT_KEY_SPEC in the property).
#include <string>
#include <vector>

#include "keystores/windows/sysapi/win_types.h"
#include "rtl/bytes.h"

namespace ovik::sysapi {

struct TPfxImported {
  std::string Sha1;       // of the certificate, upper-case hex
  std::string Container;  // empty for a certificate without a key
};

// ERROR_SUCCESS, or the error of the step that failed (the PFX's own load
// code is given as ERROR_INVALID_PARAMETER; a wrong password as
// ERROR_INVALID_PASSWORD 86).
DWORD ImportPfxToSystemStore(const std::string& StoreName, ByteSpan Pfx, const std::string& Password, bool Machine,
                             const std::string* Pin, std::vector<TPfxImported>& Imported);

}  // namespace ovik::sysapi
