/*
 * Copies the settings between objects and turns algorithm names into ids and back through
 * CPKIUtils; only the ids are stored, so a name is rebuilt on each read.
 */
#include "components/pki/records/external_crypto.h"

#include "components/core/dav_utils.h"
#include "components/pki/records/pki_utils.h"

namespace ovik {

// The fields that are not copied keep whatever values the target had before.
void CExternalCrypto::Assign(CDavContainerComponentBase* Source) {
  auto* src = dynamic_cast<CExternalCrypto*>(Source);
  // This also catches a null Source, since dynamic_cast of null gives null.
  if (!src) CDavUtils::RaiseInvalidObjectTypeException();
  FKeyID = src->FKeyID;
  FKeySecret = src->FKeySecret;
  FHashAlgorithm = src->FHashAlgorithm;
  FMethod = src->FMethod;
}

std::unique_ptr<CDavContainerComponentBase> CExternalCrypto::CreateInstance() {
  return std::make_unique<CExternalCrypto>();
}

std::string CExternalCrypto::GetHashAlgorithm() const { return CPKIUtils::GetHashAlgorithmStr(FHashAlgorithm); }

void CExternalCrypto::SetHashAlgorithm(const std::string& Value) {
  FHashAlgorithm = Value.empty() ? 0x7104 : CPKIUtils::GetHashAlgorithm(Value);
}

std::string CExternalCrypto::GetPublicKeyAlgorithm() const {
  // A fresh object holds 0, which reads back as "rsaEncryption".
  return CPKIUtils::GetCertPublicKeyAlgorithmStr(FPublicKeyAlgorithm);
}

void CExternalCrypto::SetPublicKeyAlgorithm(const std::string& Value) {
  FPublicKeyAlgorithm = CPKIUtils::GetCertPublicKeyAlgorithm(Value);
}

}  // namespace ovik
