#pragma once
// The provider-context steps the operation classes share: an update or
// final call of the provider asked for its size first, its output appended
// to the run's result.
#include <cstdint>

#include "crypto/pubkey/public_key_crypto.h"
#include "rtl/bytes.h"

namespace ovik {

class TElCustomCryptoContext;

enum TPKStep : int { pksSign, pksEncrypt, pksDecrypt, pksVerify };

// One update (Final false) or final call of Context's provider.
void RunContextStep(TElCustomCryptoContext* Context, bool Final, TPKStep Step, const void* Buffer, int32_t Size,
                    SecureBytes& Result);
// The verification end: the provider's result mapped to 0..3 (anything
// unknown is 3), its output appended to Result.
int32_t RunContextVerifyFinal(TElCustomCryptoContext* Context, SecureBytes& Result);

// Signing classes whose whole run is one provider context: the updates and
// the final step pass through it, the signature is collected on the way.
class TElContextSigningCrypto : public TElPublicKeyCrypto {
public:
  using TElPublicKeyCrypto::TElPublicKeyCrypto;
  void SignUpdate(const void* Buffer, int32_t Size) override;
  void SignFinal() override;
  void VerifyUpdate(const void* Buffer, int32_t Size) override;
  int32_t VerifyFinal() override;
  bool GetSupportsEncryption() override { return false; }
  bool GetSupportsSigning() override { return true; }

protected:
  // Opens the signing or verifying context for Algorithm on a provider
  // that supports it, with the properties of FillContextParams.
  void OpenSigningContext(bool Verifying, int32_t Algorithm, const void* Signature, int32_t SignatureSize,
                          bool Detached);

  SecureBytes FSignatureBuffer;
};

}  // namespace ovik
