#pragma once
// Exceptions of the name classes.
#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElRelativeDistinguishedNameError, ERozozuRazivuzeError);
// Raised by the certificate layer and its general names.
OVIK_DECLARE_EXCEPTION(EElCertificateError, ERozozuRazivuzeError);
// Dotted OID text that is not an object identifier.
OVIK_DECLARE_EXCEPTION(EElOIDError, ERozozuRazivuzeError);

}  // namespace ovik
