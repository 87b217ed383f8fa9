#pragma once
// Strict DER reading and the string writers shared by the attribute classes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keyfile/der_reader.h"
#include "rtl/bytes.h"

namespace ovik::cmsder {

using keyfile::DERElement;

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kOID = 0x06;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kNull = 0x05;
constexpr uint8_t kUTF8String = 0x0C;
constexpr uint8_t kPrintableString = 0x13;
constexpr uint8_t kTeletexString = 0x14;
constexpr uint8_t kIA5String = 0x16;
constexpr uint8_t kUTCTime = 0x17;
constexpr uint8_t kGeneralizedTime = 0x18;
constexpr uint8_t kVisibleString = 0x1A;
constexpr uint8_t kUniversalString = 0x1C;
constexpr uint8_t kBMPString = 0x1E;

inline bool IsConstructed(const DERElement& E) noexcept { return (E.Tag & 0x20) != 0; }

// Value is exactly one DER element and every constructed element inside it
// is DER too (definite minimal lengths, nothing left over).
bool ParseSingle(ByteSpan Value, DERElement& Out);
// The elements inside a constructed element; false when it is primitive or
// its content is not a run of DER elements.
bool Children(const DERElement& Element, std::vector<DERElement>& Out);
// The children of a constructed element with identifier Tag; false otherwise.
bool ChildrenOf(const DERElement& Element, uint8_t Tag, std::vector<DERElement>& Out);
// An AlgorithmIdentifier: the OID content and the parameters element (empty
// when absent).
bool ReadAlgorithmIdentifier(const DERElement& Element, ByteArray& OID, ByteArray& Params);
ByteArray WriteAlgorithmIdentifier(ByteSpan OID, ByteSpan Params);

ByteArray HashOf(int32_t Algorithm, ByteSpan Data);
// A minimal INTEGER content that fits a signed 32-bit value.
bool ReadInt32(ByteSpan Content, int32_t& Value) noexcept;

// Whether the UTF-8 text fits the character set of a restricted string type:
// PrintableString, IA5String, VisibleString, TeletexString (ASCII only; the
// T.61 repertoire above it is not the text's own encoding).
bool FitsStringType(std::string_view Text, uint8_t Tag) noexcept;
// The element of a restricted string type holding Text one octet per
// character; EElCMSError with Code and Message when the text does not fit.
ByteArray WriteRestrictedString(uint8_t Tag, std::string_view Text, int32_t Code, const char* Message);
// Text of a string element by its type (UTF8String, BMPString,
// UniversalString, else one character per octet).
std::string ReadText(const DERElement& Element);

}  // namespace ovik::cmsder
