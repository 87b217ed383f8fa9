// Algorithm identifiers and RC2-CBC parameters from arbitrary DER: the
// factory, the parameter readers of every subclass, and writing back what
// was read.
#include <cstddef>
#include <cstdint>

#include "crypto/algid/algorithm_identifier.h"
#include "crypto/cipher/rc2_params.h"
#include "crypto/pubkey/ec_domain.h"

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
    if (auto* ec = dynamic_cast<TElECAlgorithmIdentifier*>(id.get())) {
      ec->GetEncodedSizeEstimate();
      if (ec->SpecifiedCurve) {
        // A specified domain as a certificate consumer builds it, and its
        // base point.
        TElECDomainParameters params;
        try {
          params.SetFieldType(uint32_t(ec->FieldType));
          if (ec->FieldType == int32_t(SB_EC_FLD_TYPE_F2MP)) {
            params.SetM(ec->M);
            params.SetK1(ec->K1);
            params.SetK2(ec->K2);
            params.SetK3(ec->K3);
          } else {
            params.SetP(ec->P);
          }
          params.SetA(ec->A);
          params.SetB(ec->B);
          params.SetN(ec->N);
          params.SetH(ec->H);
          size_t xs = params.GetFieldBytes(), ys = xs;
          ByteArray X(xs + 1), Y(ys + 1);
          if (!ec->Base.empty()) DecodePoint(ec->Base.data(), ec->Base.size(), params, X.data(), xs, Y.data(), ys);
        } catch (const EElECError&) {
        }
      }
    }
    ByteArray out = id->SaveToBytes();
    auto again = TElAlgorithmIdentifier::CreateFromBuffer(out.data(), int32_t(out.size()));
    if (again) again->SaveToBytes();
    auto copy = id->Clone();
    if (copy) id->IsEqual(copy.get());
  } catch (const ERozozuRazivuzeError&) {
  }
  return 0;
}
