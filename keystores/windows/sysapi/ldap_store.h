#pragma once
// LDAP certificate stores: the certificates an ldap:// URL's search
// returns, read through the directory client. Read-only.
#include <string>
#include <vector>

#include "keystores/windows/sysapi/win_types.h"
#include "rtl/bytes.h"

namespace ovik::sysapi {

// The values of the URL's attributes (userCertificate and cACertificate,
// with any options, when it names none) in every entry found, in the order
// they came; a value that is not one whole DER SEQUENCE is left out.
// ERROR_INVALID_PARAMETER for a URL that does not parse, ERROR_FILE_NOT_FOUND
// when the directory cannot be reached or refuses the search.
DWORD ReadLdapCertificates(const std::string& URL, std::vector<ByteArray>& Certificates);

}  // namespace ovik::sysapi
