// One dispatch from a signature identifier to the operation object that
// signs or verifies under it.
#include "pki/x509/cert_request_signing.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/public_key_crypto.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "rtl/exceptions.h"

namespace ovik {
namespace {

// The operation object for Signature when Key is of the matching kind. DSA
// hashes with the digest its key names, so a DSA key is replaced by a copy
// carrying the signature's digest; Holder keeps that copy alive.
std::unique_ptr<TElPublicKeyCrypto> CreateCrypto(const TElAlgorithmIdentifier& Signature, TElPublicKeyMaterial*& Key,
                                                 std::unique_ptr<TElKeyMaterial>& Holder) {
  // The dynamic_casts below name non-const types, which a const pointer would not convert to,
  // hence the const_cast.
  auto* sig = const_cast<TElAlgorithmIdentifier*>(&Signature);
  const int32_t alg = Signature.GetAlgorithm();
  std::unique_ptr<TElPublicKeyCrypto> crypto;
  // Both the identifier's class and the key's class must fit. An RSA identifier with an EC key,
  // say, matches no branch and ends as a null result, which SignWithIdentifier turns into an empty
  // array and VerifyWithIdentifier into false.
  if ((dynamic_cast<TElRSAAlgorithmIdentifier*>(sig) || dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(sig)) &&
      dynamic_cast<TElRSAKeyMaterial*>(Key)) {
    auto rsa = TElRSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, nullptr, nullptr);
    rsa->SetUseAlgorithmPrefix(true);
    crypto = std::move(rsa);
  } else if (dynamic_cast<TElDSAAlgorithmIdentifier*>(sig) && Signature.GetIsSignatureAlgorithm() &&
             dynamic_cast<TElDSAKeyMaterial*>(Key)) {
    crypto = TElDSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, nullptr, nullptr);
    // Setting the digest on the caller's own key would change it for its other users. Key is a
    // reference to the caller's local pointer, so after this branch that pointer leads to the
    // copy.
    Holder = Key->Clone();
    auto* dsa = static_cast<TElDSAKeyMaterial*>(Holder.get());
    dsa->SetHashAlgorithm(Signature.GetSignatureHashAlgorithm());
    Key = dsa;
  } else if (dynamic_cast<TElECDSAAlgorithmIdentifier*>(sig) && dynamic_cast<TElECKeyMaterial*>(Key)) {
    crypto = TElECDSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, nullptr, nullptr);
  } else if (dynamic_cast<TElEdDSAAlgorithmIdentifier*>(sig) && dynamic_cast<TElEdDSAKeyMaterial*>(Key)) {
    crypto = TElEdDSAPublicKeyCrypto::CreateFromAlgorithmInManager(alg, nullptr, nullptr);
  }
  if (!crypto) return nullptr;
  crypto->SetKeyMaterial(Key);
  crypto->LoadParameters(sig);
  // Data arrives as the whole message, so the operation has to hash it itself.
  crypto->SetInputIsHash(false);
  return crypto;
}

}  // namespace

// The mask keeps the last octet within 0x70 to 0x73: Variant 1 gives 0x71, and so does Variant 5.
ByteArray EdDSAIdentifierRFC8410(uint8_t Variant) {
  return {0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, uint8_t(0x70 + (Variant & 3))};
}

// Bits is rounded up to the next size in the table: 233 selects the 256-bit entry, anything above
// 384 the last one, and zero or a negative number the first.
ByteArray CurveForBits(int32_t Bits) {
  const char* oid = Bits <= 192   ? "1.2.840.10045.3.1.1"
                    : Bits <= 224 ? "1.3.132.0.33"
                    : Bits <= 256 ? "1.2.840.10045.3.1.7"
                    : Bits <= 384 ? "1.3.132.0.34"
                                  : "1.3.132.0.35";
  return StrToOID(oid);
}

ByteArray SignWithIdentifier(const TElAlgorithmIdentifier& Signature, TElPublicKeyMaterial& Key, ByteSpan Data) {
  TElPublicKeyMaterial* key = &Key;
  // Declared before crypto so that it is destroyed after it; crypto may be working with the key
  // copy held here.
  std::unique_ptr<TElKeyMaterial> holder;
  auto crypto = CreateCrypto(Signature, key, holder);
  if (!crypto) return {};
  // The first call passes no buffer and only brings back the room needed; the second writes the
  // signature and sets size again, so the final resize cuts off unused room. A negative size
  // counts as zero.
  int32_t size = 0;
  crypto->SignDetached(Data.data(), int32_t(Data.size()), nullptr, size);
  ByteArray out(size_t(std::max(size, 0)));
  crypto->SignDetached(Data.data(), int32_t(Data.size()), out.data(), size);
  out.resize(size_t(std::max(size, 0)));
  return out;
}

bool VerifyWithIdentifier(const TElAlgorithmIdentifier& Signature, TElPublicKeyMaterial& Key, ByteSpan Data,
                          ByteSpan Value) {
  TElPublicKeyMaterial* key = &Key;
  std::unique_ptr<TElKeyMaterial> holder;
  try {
    // Parameters the verifier cannot honour refuse the signature.
    auto crypto = CreateCrypto(Signature, key, holder);
    if (!crypto) return false;
    // Zero is the only result that means a valid signature.
    return crypto->VerifyDetached(Data.data(), int32_t(Data.size()), Value.data(), int32_t(Value.size())) == 0;
  } catch (...) {
    // Exceptions from choosing and setting up the operation end here too. SignWithIdentifier has
    // no such handler, so its callers see them.
    DefaultExceptionHandler();
    return false;
  }
}

ByteArray SignRemotely(const TElAlgorithmIdentifier& Signature, const TElRemoteSigningParams& Params,
                       const std::function<void(const ByteArray&, ByteArray&)>& Signer, ByteSpan Data) {
  if (!Signer) return {};
  ByteArray handed;
  if (Params.ExternalHashCalculation)
    handed.assign(Data.begin(), Data.end());
  else
    handed = TElHashFunction::Hash(Signature.GetSignatureHashAlgorithm(), Data.data(), int32_t(Data.size()));
  // Stays empty when Signer writes nothing, which the caller sees just as it sees a missing
  // signer.
  ByteArray out;
  Signer(handed, out);
  return out;
}

}  // namespace ovik
