/*
 * Chooses between a stored to-be-signed encoding and the base class's own.
 */
#include "online/retrieval/crl_ex.h"

namespace ovik {

ByteArray TElCertificateRevocationListEx::GetTBSBinary() const {
  if (!FTBS.empty()) return FTBS;
  return TElCertificateRevocationList::GetTBSBinary();
}

}  // namespace ovik
