#pragma once
// Whether and how a signing component has its signature value computed
// outside: by the application or by a remote signing service.

#include <cstdint>
#include <memory>
#include <string>

#include "components/core/collections.h"
#include "rtl/bytes.h"

namespace ovik {

class CExternalCrypto : public CDavContainerComponentBase {
public:
  CExternalCrypto() = default;

  // Copies KeyID, KeySecret, the hash algorithm and Method only.
  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  const std::string& GetKeyID() const noexcept { return FKeyID; }
  void SetKeyID(const std::string& Value) { FKeyID = Value; }
  std::string GetKeySecret() const { return std::string(FKeySecret.begin(), FKeySecret.end()); }
  void SetKeySecret(const std::string& Value) { FKeySecret.assign(Value.begin(), Value.end()); }
  // Empty text sets SHA-256; an unknown name reads back "Unknown".
  std::string GetHashAlgorithm() const;
  void SetHashAlgorithm(const std::string& Value);
  int32_t GetHashAlgorithmID() const noexcept { return FHashAlgorithm; }
  std::string GetPublicKeyAlgorithm() const;
  void SetPublicKeyAlgorithm(const std::string& Value);
  int32_t GetMethod() const noexcept { return FMethod; }
  void SetMethod(int32_t Value) noexcept { FMethod = Value; }
  const std::string& GetData() const noexcept { return FData; }
  void SetData(const std::string& Value) { FData = Value; }
  const std::string& GetCustomParams() const noexcept { return FCustomParams; }
  void SetCustomParams(const std::string& Value) { FCustomParams = Value; }
  bool GetExternalHashCalculation() const noexcept { return FExternalHashCalculation; }
  void SetExternalHashCalculation(bool Value) noexcept { FExternalHashCalculation = Value; }
  int32_t GetMode() const noexcept { return FMode; }
  void SetMode(int32_t Value) noexcept { FMode = Value; }
  const std::string& GetAsyncDocumentID() const noexcept { return FAsyncDocumentID; }
  void SetAsyncDocumentID(const std::string& Value) { FAsyncDocumentID = Value; }

private:
  std::string FKeyID;
  SecureBytes FKeySecret;  // the pre-shared key: wiped when freed or replaced
  int32_t FHashAlgorithm = 0x7104;
  int32_t FPublicKeyAlgorithm = 0;
  int32_t FMethod = 0;
  std::string FData;
  std::string FCustomParams;
  bool FExternalHashCalculation = false;
  int32_t FMode = 0;
  std::string FAsyncDocumentID;
};

}  // namespace ovik
