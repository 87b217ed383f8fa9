#pragma once
// Shared steps of the built-in signature operations (ECDSA, DSA): the data
// is hashed as it comes, or taken as a ready digest, and the signature is
// handed out under the provider's size rule.
#include <cstdint>
#include <memory>

#include "crypto/provider/builtin_hash.h"
#include "crypto/provider/builtin_key.h"
#include "rtl/bytes.h"

namespace ovik {

class TElBuiltInDigestSigningCrypto : public TElBuiltInPublicKeyCrypto {
public:
  bool GetSupportsEncryption() override { return false; }
  bool GetSupportsSigning() override { return true; }
  void SignUpdate(const void* Buffer, int32_t Size) override { Feed(Buffer, Size); }
  void VerifyUpdate(const void* Buffer, int32_t Size) override { Feed(Buffer, Size); }

protected:
  // Empties the digest input and, unless the input is a digest, starts a
  // digest of Algorithm (88081 when there is none).
  void StartDigest(int32_t Algorithm);
  void Feed(const void* Buffer, int32_t Size);
  // The ready digest or the data's digest; the digest object is dropped.
  ByteArray TakeDigest();
  // Copies the signature made (FOutput) into Buffer: nil asks for the size,
  // too small raises 88080.
  void DeliverSignature(void* Buffer, int32_t& Size);
  ByteArray KeyProp(ByteSpan PropID);
  // DER SEQUENCE { INTEGER r, INTEGER s }; empty when either is empty.
  static ByteArray EncodeRS(ByteSpan R, ByteSpan S);
  [[noreturn]] static void Fail(int32_t Code, const std::string& Message);

  ByteArray FBuffer;
  std::unique_ptr<TElBuiltInHashFunction> FHashFunction;
  ByteArray FSignature;
};

}  // namespace ovik
