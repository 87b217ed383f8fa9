// Algorithm identifiers and RC2-CBC parameters from arbitrary DER: the
// factory, the parameter readers of every subclass, and writing back what
// was read.
#include <cstddef>
#include <cstdint>

#include "crypto/algid/algorithm_identifier.h"
#include "crypto/cipher/rc2_params.h"

using namespace ovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSpan in(data, size);

  ByteArray iv;
  int32_t bits = 0;
  if (RC2ReadParameters(in, iv, bits)) {
    ByteArray der;
    RC2WriteParameters(iv, bits, der);
    ByteArray iv2;
    int32_t bits2 = 0;
    // What was written must read back to the same values.
    if (!RC2ReadParameters(der, iv2, bits2) || iv2 != iv || bits2 != bits) __builtin_trap();
  }

  std::unique_ptr<TElAlgorithmIdentifier> id;
  try {
    id = TElAlgorithmIdentifier::CreateFromBuffer(data, int32_t(size));
  } catch (const ERozozuRazivuzeError&) {
    return 0;
  }
  if (!id) return 0;
  // Refusals (an OID that is read but not created by OID, parameters that
  // cannot be written back) come as exceptions.
  try {
    id->GetIsSignatureAlgorithm();
    id->GetIsPublicKeyAlgorithm();
    id->GetSignatureHashAlgorithm();
    if (auto* ec = dynamic_cast<TElECAlgorithmIdentifier*>(id.get())) ec->GetEncodedSizeEstimate();
    ByteArray out = id->SaveToBytes();
    auto again = TElAlgorithmIdentifier::CreateFromBuffer(out.data(), int32_t(out.size()));
    if (again) again->SaveToBytes();
    auto copy = id->Clone();
    if (copy) id->IsEqual(copy.get());
  } catch (const ERozozuRazivuzeError&) {
  }
  return 0;
}
