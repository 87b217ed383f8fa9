/*
 * Adds no fields and no checks of its own: the accessors go straight to FObj, and the conversion
 * between algorithm names and ids happens inside CExternalCrypto. The setters each change one
 * field there, so they can be called in any order.
 */
#pragma once
// The external-crypto settings as the components hand them to the
// application: every property reads and writes the wrapped CExternalCrypto.
#include <cstdint>
#include <string>

#include "components/core/sbx_facade.h"
#include "components/pki/records/external_crypto.h"

namespace ovik {

class TsbxExternalCrypto : public TsbxRecord<TsbxExternalCrypto, CExternalCrypto> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxExternalCrypto"; }

  // The text getters return copies, so a string the caller keeps does not change when the property
  // is set again.
  std::string GetAsyncDocumentID() const { return FObj->GetAsyncDocumentID(); }
  void SetAsyncDocumentID(const std::string& v) { FObj->SetAsyncDocumentID(v); }
  std::string GetCustomParams() const { return FObj->GetCustomParams(); }
  void SetCustomParams(const std::string& v) { FObj->SetCustomParams(v); }
  std::string GetData() const { return FObj->GetData(); }
  void SetData(const std::string& v) { FObj->SetData(v); }
  bool GetExternalHashCalculation() const { return FObj->GetExternalHashCalculation(); }
  void SetExternalHashCalculation(bool v) { FObj->SetExternalHashCalculation(v); }
  std::string GetHashAlgorithm() const { return FObj->GetHashAlgorithm(); }
  // The text read back can differ from the text set, because only an id is kept: "SHA3-256" comes
  // back as "SHA3_256".
  void SetHashAlgorithm(const std::string& v) { FObj->SetHashAlgorithm(v); }
  std::string GetKeyID() const { return FObj->GetKeyID(); }
  void SetKeyID(const std::string& v) { FObj->SetKeyID(v); }
  std::string GetKeySecret() const { return FObj->GetKeySecret(); }
  void SetKeySecret(const std::string& v) { FObj->SetKeySecret(v); }
  int32_t GetMethod() const { return FObj->GetMethod(); }
  void SetMethod(int32_t v) { FObj->SetMethod(v); }
  int32_t GetMode() const { return FObj->GetMode(); }
  void SetMode(int32_t v) { FObj->SetMode(v); }
  std::string GetPublicKeyAlgorithm() const { return FObj->GetPublicKeyAlgorithm(); }
  // Aliases are normalised in the same way: "ec" is stored as 18 and reads back as
  // "ecdsa-with-SHA256".
  void SetPublicKeyAlgorithm(const std::string& v) { FObj->SetPublicKeyAlgorithm(v); }
};

}  // namespace ovik
