#include "crypto/pubkey/pk_context_steps.h"

#include <algorithm>

#include "crypto/provider/crypto_provider.h"
#include "crypto/pubkey/public_key_material.h"
#include "names/rdn.h"

namespace ovik {

void RunContextStep(TElCustomCryptoContext* Context, bool Final, TPKStep Step, const void* Buffer, int32_t Size,
                    SecureBytes& Result) {
  if (!Context) RaisePublicKeyCryptoError("Internal error");
  TElCustomCryptoProvider* p = Context->GetCryptoProvider();
  auto call = [&](void* out, int32_t& n) {
    if (Final) {
      if (Step == pksSign) p->SignFinal(Context, out, n);
      else if (Step == pksEncrypt) p->EncryptFinal(Context, out, n);
      else p->DecryptFinal(Context, out, n);
    } else if (Step == pksSign) {
      p->SignUpdate(Context, Buffer, Size, out, n);
    } else if (Step == pksEncrypt) {
      p->EncryptUpdate(Context, Buffer, Size, out, n);
    } else if (Step == pksDecrypt) {
      p->DecryptUpdate(Context, Buffer, Size, out, n);
    } else {
      p->VerifyUpdate(Context, Buffer, Size, out, n);
    }
  };
  int32_t n = 0;
  call(nullptr, n);
  if (n <= 0) n = 0;
  const size_t old = Result.size();
  Result.resize(old + size_t(n));
  call(n ? Result.data() + old : nullptr, n);
  Result.resize(old + size_t(std::max(n, 0)));
}

int32_t RunContextVerifyFinal(TElCustomCryptoContext* Context, SecureBytes& Result) {
  if (!Context) RaisePublicKeyCryptoError("Internal error");
  TElCustomCryptoProvider* p = Context->GetCryptoProvider();
  int32_t n = 0;
  p->VerifyFinal(Context, nullptr, n);
  const size_t old = Result.size();
  Result.resize(old + size_t(std::max(n, 0)));
  int32_t r = p->VerifyFinal(Context, n > 0 ? Result.data() + old : nullptr, n);
  Result.resize(old + size_t(std::max(n, 0)));
  return r < 0 || r > 2 ? SB_VR_FAILURE : r;
}

void TElContextSigningCrypto::OpenSigningContext(bool Verifying, int32_t Algorithm, const void* Signature,
                                                 int32_t SignatureSize, bool Detached) {
  FSignatureBuffer.clear();
  TElRelativeDistinguishedName params;
  FillContextParams(params);
  TElCustomCryptoProvider* provider =
      GetSuitableCryptoProvider(Verifying ? pkoVerifyDetached : pkoSignDetached, Algorithm, &params);
  if (!provider) RaisePublicKeyCryptoError("Unsupported operation");
  ReleaseContext();
  TElCustomCryptoKey* key = FKeyMaterial->GetCryptoKey();
  FContext = Verifying ? provider->VerifyInit(Algorithm, key, Signature, SignatureSize, &params)
                       : provider->SignInit(Algorithm, key, Detached, &params);
}

void TElContextSigningCrypto::SignUpdate(const void* Buffer, int32_t Size) {
  RunContextStep(FContext, false, pksSign, Buffer, Size, FSignatureBuffer);
}

void TElContextSigningCrypto::VerifyUpdate(const void* Buffer, int32_t Size) {
  RunContextStep(FContext, false, pksVerify, Buffer, Size, FSignatureBuffer);
}

void TElContextSigningCrypto::SignFinal() {
  try {
    RunContextStep(FContext, true, pksSign, nullptr, 0, FSignatureBuffer);
    WriteToOutput(FSignatureBuffer.data(), int32_t(FSignatureBuffer.size()));
  } catch (...) {
    ReleaseContext();
    throw;
  }
  ReleaseContext();
}

int32_t TElContextSigningCrypto::VerifyFinal() {
  int32_t r;
  try {
    r = RunContextVerifyFinal(FContext, FSignatureBuffer);
    WriteToOutput(FSignatureBuffer.data(), int32_t(FSignatureBuffer.size()));
  } catch (...) {
    ReleaseContext();
    throw;
  }
  ReleaseContext();
  return r;
}

}  // namespace ovik
