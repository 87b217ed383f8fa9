#include "pki/x509/crl_factory.h"

namespace ovik {

std::unique_ptr<TElAbstractCRL> TElCRLObjectFactory::CreateCRL() const {
  switch (GetMode()) {
    case 0:
    case 2:
      return std::make_unique<TElCertificateRevocationList>();
    case 1:
      return std::make_unique<TElRawCRL>();
    default:
      throw EElCRLError(SB_CRL_ERROR_INTERNAL_ERROR, "Inconsistent CRL factory mode");
  }
}

TElCRLObjectFactory* GetCRLObjectFactory() {
  // A function-local static: its first-use creation is serialised.
  static TElCRLObjectFactory factory;
  return &factory;
}

}  // namespace ovik
