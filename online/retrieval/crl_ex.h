#pragma once
// The CRL class of the component layer's CRL objects: it may carry a
// replacement of its to-be-signed encoding.
#include <cstdint>

#include "pki/x509/crl.h"

namespace ovik {

class TElCertificateRevocationListEx : public TElCertificateRevocationList {
public:
  // The stored replacement when there is one, else the CRL's own tbsCertList.
  ByteArray GetTBSBinary() const override;

  int32_t GetAlgorithmID() const noexcept { return FAlgorithmID; }
  void SetAlgorithmID(int32_t Value) noexcept { FAlgorithmID = Value; }
  const ByteArray& GetTBS() const noexcept { return FTBS; }
  void SetTBS(ByteSpan Value) { FTBS = ToByteArray(Value); }

private:
  int32_t FAlgorithmID = 0x7FFF;
  ByteArray FTBS;
};

}  // namespace ovik
