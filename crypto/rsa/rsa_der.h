#pragma once
// Small DER helpers shared by the RSA and DSA key and signature encodings.
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "asn1/tag_tree.h"
#include "rtl/bytes.h"

namespace ovik::rsa_der {

// Tag, DER length and content.
ByteArray Tlv(uint8_t Tag, ByteSpan Content);
ByteArray Seq(std::initializer_list<ByteSpan> Elements);
// INTEGER of unsigned bytes as given (leading zeros kept), with 0x00 put in
// front when the top bit is set; empty bytes give INTEGER 0.
ByteArray UInt(ByteSpan Bytes);
// INTEGER in minimal form (leading zeros dropped first).
ByteArray MinUInt(ByteSpan Bytes);
ByteArray StripZeros(ByteSpan Bytes);

// Parses Blob into a tree; nullptr when it does not parse.
std::unique_ptr<TElASN1ConstrainedTag> Parse(ByteSpan Blob);
// Child I of T as a primitive tag with identifier Tag, or nullptr.
const TElASN1SimpleTag* Simple(const TElASN1ConstrainedTag* T, int32_t I, uint8_t Tag);
const TElASN1ConstrainedTag* Constructed(const TElASN1ConstrainedTag* T, int32_t I, uint8_t Tag);

// The size protocol of the free routines: Buffer nullptr or Size too small
// stores the needed size and gives false.
bool PutBytes(ByteSpan Value, void* Buffer, int32_t& Size);

}  // namespace ovik::rsa_der
