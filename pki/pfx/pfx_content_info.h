#pragma once
// The ContentInfos a PFX is made of, read through the CMS codec: the content
// octets of data, the algorithm and ciphertext of encrypted data.
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

struct TElPFXContentInfo {
  enum TKind : uint8_t { ckData, ckEncryptedData, ckOther };
  TKind Kind = ckOther;
  ByteArray Data;               // data: the content octets
  ByteArray AlgorithmOID;       // encrypted data: content-encryption algorithm
  ByteArray AlgorithmParams;    // its parameters' DER, empty when absent
  ByteArray EncryptedContent;   // all parts joined
};

// False when the encoding is not a ContentInfo the CMS reader accepts.
bool LoadPFXContentInfo(ByteSpan Encoding, TElPFXContentInfo& Info);

}  // namespace ovik
