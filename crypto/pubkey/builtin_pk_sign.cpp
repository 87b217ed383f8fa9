/*
 * Collects signature input either as a running digest or as ready digest octets, and hands a
 * finished signature to the caller. StartDigest chooses the route from FInputIsHash, Feed follows
 * it, and TakeDigest ends it. The flag must therefore stay unchanged between these calls.
 */
#include "crypto/pubkey/builtin_pk_sign.h"

#include <cstring>

#include "crypto/dsa/dsa.h"
#include "crypto/provider/provider_errors.h"

namespace ovik {

void TElBuiltInDigestSigningCrypto::Fail(int32_t Code, const std::string& Message) {
  throw EElBuiltInCryptoProviderError(Code, Message);
}

ByteArray TElBuiltInDigestSigningCrypto::KeyProp(ByteSpan PropID) {
  return FKeyMaterial ? FKeyMaterial->GetKeyProp(PropID, ByteSpan()) : ByteArray();
}

ByteArray TElBuiltInDigestSigningCrypto::EncodeRS(ByteSpan R, ByteSpan S) {
  int32_t size = 0;
  // The first call, with a null output, asks for the size; the second writes and may lower it,
  // hence the final resize.
  EncodeSignature(R.data(), int32_t(R.size()), S.data(), int32_t(S.size()), nullptr, size);
  if (size <= 0) return {};
  ByteArray out(static_cast<size_t>(size));
  if (!EncodeSignature(R.data(), int32_t(R.size()), S.data(), int32_t(S.size()), out.data(), size)) return {};
  out.resize(size_t(size));
  return out;
}

void TElBuiltInDigestSigningCrypto::StartDigest(int32_t Algorithm) {
  FBuffer.clear();
  FHashFunction.reset();
  if (FInputIsHash) return;
  FHashFunction = std::make_unique<TElBuiltInHashFunction>(Algorithm, FAccelerationMode);
}

void TElBuiltInDigestSigningCrypto::Feed(const void* Buffer, int32_t Size) {
  if (Size <= 0) return;
  if (FInputIsHash) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    FBuffer.insert(FBuffer.end(), p, p + Size);
  } else if (FHashFunction) {
    FHashFunction->Update(Buffer, Size);
  }
}

ByteArray TElBuiltInDigestSigningCrypto::TakeDigest() {
  // Both stores are emptied afterwards, so a second call without StartDigest returns an empty
  // array.
  ByteArray digest = FInputIsHash ? FBuffer : (FHashFunction ? FHashFunction->Finish() : ByteArray());
  FHashFunction.reset();
  FBuffer.clear();
  return digest;
}

void TElBuiltInDigestSigningCrypto::DeliverSignature(void* Buffer, int32_t& Size) {
  // A streamed signature has already left through the output, so Buffer and Size stay untouched.
  if (FOutputIsStream) return;
  if (!Buffer) {
    Size = int32_t(FOutput.size());
    return;
  }
  if (Size < int32_t(FOutput.size())) Fail(88080, "Buffer too small");
  std::memcpy(Buffer, FOutput.data(), FOutput.size());
  Size = int32_t(FOutput.size());
}

}  // namespace ovik
