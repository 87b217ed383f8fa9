#pragma once
// DER writers that return the encoding of one element, so that structures
// can be assembled by concatenation, and the typed value routines that read
// and write INTEGER, BOOLEAN and string values on simple tags. Contents are
// not checked against their types. Lengths of any size are written in full.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace ovik {

class TElASN1SimpleTag;

using ByteArrayList = std::vector<ByteArray>;

// --- writers ----------------------------------------------------------------
ByteArray WriteSize(int64_t Length);
ByteArray WritePrimitive(uint8_t TagId, ByteSpan Bytes);
ByteArray WriteBytesPrimitive(uint8_t TagId, ByteSpan Bytes);
// Text: the low 8 bits of each UTF-16 code unit.
ByteArray WriteStringPrimitive(uint8_t TagId, std::string_view Text);
ByteArray WriteConstructedFromList(uint8_t TagId, const ByteArrayList& List);
ByteArray WriteConstructedFromArray(uint8_t TagId, const ByteArrayList& Elements);
ByteArray WriteListSequence(const ByteArrayList& List);
ByteArray WriteArraySequence(const ByteArrayList& Elements);
ByteArray WriteArraySet(const ByteArrayList& Elements);  // not sorted
ByteArray WriteArrayExplicit0(const ByteArrayList& Elements);
ByteArray WriteExplicit0(ByteSpan Bytes);
ByteArray WriteInteger(ByteSpan Bytes, uint8_t TagId = 0x02);
ByteArray WriteIntegerValue(int32_t Value, uint8_t TagId = 0x02);
ByteArray WriteOID(ByteSpan Bytes);
ByteArray WriteUTF8String(std::string_view Text);
ByteArray WriteUTF8StringBytes(ByteSpan Bytes);
ByteArray WritePrintableString(ByteSpan Bytes);
ByteArray WritePrintableStringText(std::string_view Text);
ByteArray WriteIA5String(ByteSpan Bytes);
ByteArray WriteIA5StringText(std::string_view Text);
ByteArray WriteUTCTime(std::string_view Text);
ByteArray WriteGeneralizedTime(TDateTime DateTime);
ByteArray WriteVisibleString(std::string_view Text);
ByteArray WriteBitString(ByteSpan Bytes);
ByteArray WriteOctetString(ByteSpan Bytes);
ByteArray WriteNULL();
ByteArray WriteBoolean(bool Value);

// --- typed values on simple tags ------------------------------------------------
void ASN1WriteInteger(TElASN1SimpleTag* Tag, const void* Buffer, int32_t Size);
void ASN1WriteIntegerValue(TElASN1SimpleTag* Tag, int32_t Value);
uint32_t ASN1ReadInteger(const TElASN1SimpleTag* Tag);
void ASN1WriteBoolean(TElASN1SimpleTag* Tag, bool Value);
bool ASN1ReadBoolean(const TElASN1SimpleTag* Tag);
// Text (UTF-8) of a string content by its type: UTF8String, UniversalString,
// BMPString, or one character per octet.
std::string ASN1ReadString(ByteSpan Bytes, uint8_t TagId);
ByteArray ASN1ReadSimpleValue(ByteSpan Bytes, uint8_t& TagId);
ByteArray ASN1EncodeTagHeader(uint8_t TagId, int64_t Length);
ByteArray ASN1EncodePrimitive(uint8_t TagId, ByteSpan Content);
ByteArray ASN1StripTagHeader(ByteSpan Bytes, uint8_t& TagId);

}  // namespace ovik
