#pragma once
// Small DER helpers shared by the extension kinds of this folder.
#include <cstdint>
#include <initializer_list>

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"
#include "rtl/bytes.h"

namespace ovik {

class TElGeneralName;
class TElGeneralNames;

namespace x509der {

// The one element Value parses into, or nullptr (no parse, several elements).
TElASN1CustomTag* ParseOne(TElASN1ConstrainedTag& Tree, ByteSpan Value);
// The element as a constructed tag of identifier TagId, or nullptr.
TElASN1ConstrainedTag* AsConstructed(TElASN1CustomTag* Tag, uint8_t TagId);
// Content of a primitive element of identifier TagId; false when it is not one.
bool PrimitiveContent(const TElASN1CustomTag* Tag, uint8_t TagId, ByteArray& Content);
ByteArray Content(const TElASN1CustomTag* Tag);  // of a primitive element

ByteArray Join(std::initializer_list<ByteSpan> Parts);
void Append(ByteArray& Out, ByteSpan Part);
// Replaces the identifier octet of an encoding.
ByteArray Retag(ByteArray Encoding, uint8_t TagId);

// Named bit lists (bit 0 is the top bit of the first octet): the DER
// content octets with trailing zero bits removed, unused-bits octet first.
ByteArray NamedBitsContent(uint32_t Bits, int32_t BitCount);
// Bits 0..BitCount-1 of a BIT STRING content (unused-bits octet first).
uint32_t ReadNamedBits(ByteSpan Content, int32_t BitCount);

// One name's DER, or empty when the name has no encoding.
ByteArray EncodeGeneralName(TElGeneralName& Name);
// SEQUENCE of the names that have an encoding, identifier TagId.
ByteArray EncodeGeneralNames(const TElGeneralNames& Names, uint8_t TagId = 0x30);

}  // namespace x509der
}  // namespace ovik
