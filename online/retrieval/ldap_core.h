#pragma once
// The parts of the LDAPv3 message layer that stand alone: framing of
// received messages (their size from the first octets, capped) and the
// translation of a search-filter text into its BER elements.
#include <cstdint>
#include <string>

#include "asn1/tag_tree.h"
#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElLDAPSClientError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElLDAPSFilterError, ERozozuRazivuzeError);

constexpr int32_t SB_LDAP_ERROR_INTERNAL = 81;
constexpr int32_t SB_LDAP_ERROR_WRONG_CONTENT = 82;

// No received message may be larger than this: a server cannot make the
// client reserve gigabytes by announcing them.
constexpr int64_t kMaxLDAPMessageSize = 16 * 1024 * 1024;

// Raises "Wrong message content" (82).
[[noreturn]] void RaiseLDAPWrongContent();

// 1 for a short-form length, 2 to 5 for one to four length octets.
int32_t GetLengthOctetCount(const uint8_t* Bytes, int32_t Count);
// The whole message's size (identifier, length octets and contents); raises
// "Wrong message content" (82) for bad octets and for a size over
// kMaxLDAPMessageSize.
int64_t GetMessageSize(const uint8_t* Bytes, int32_t Count);
// The identifier octet of the protocolOp element.
uint8_t GetProtocolOpTag(const uint8_t* Bytes, int32_t Count);

// Attribute descriptions and mechanism names go out one octet per UTF-16
// code unit (its low 8 bits).
ByteArray LDAPDescriptionOctets(const std::string& Text);
// Appends a primitive or an empty constructed element to Container.
void LDAPAddPrimitive(TElASN1ConstrainedTag& Container, uint8_t Tag, ByteSpan Content);
TElASN1ConstrainedTag& LDAPAddConstructed(TElASN1ConstrainedTag& Container, uint8_t Tag);

// Appends the filters of Text to Container. Assertion values may carry
// \XX escapes (two hexadecimal digits), sent as the octet they name.
// Raises EElLDAPSFilterError.
void ParseFilter(TElASN1ConstrainedTag& Container, const std::string& Text);
void WriteItemFilter(TElASN1ConstrainedTag& Container, const std::string& Item);
void WriteSubstringFilter(TElASN1ConstrainedTag& Container, const std::string& Attribute, const std::string& Value);

}  // namespace ovik
