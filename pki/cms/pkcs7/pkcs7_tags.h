#pragma once
// Small helpers of the PKCS#7 readers and writers over the tag tree.
#include <cstdint>

#include "asn1/tag_tree.h"
#include "rtl/bytes.h"

namespace ovik::pkcs7 {

// Child Index of a constructed tag, or nullptr.
const TElASN1CustomTag* Child(const TElASN1CustomTag* Tag, int32_t Index);
int32_t ChildCount(const TElASN1CustomTag* Tag);
// The tag as constructed (with identifier Id when Id != 0), or nullptr.
const TElASN1ConstrainedTag* AsC(const TElASN1CustomTag* Tag, uint8_t Id = 0);
// The tag as primitive with identifier Id, or nullptr.
const TElASN1SimpleTag* AsS(const TElASN1CustomTag* Tag, uint8_t Id);
ByteArray ContentOf(const TElASN1SimpleTag* Tag);
// Whole encoding of a tag as the tree writes it.
ByteArray EncodingOf(const TElASN1CustomTag* Tag);

TElASN1ConstrainedTag* AddC(TElASN1ConstrainedTag* Parent, uint8_t Id, bool Undef = false);
TElASN1SimpleTag* AddS(TElASN1ConstrainedTag* Parent, uint8_t Id, ByteSpan Content);
// A complete pre-encoded element inserted unchanged.
void AddRaw(TElASN1ConstrainedTag* Parent, ByteSpan Encoding);
// Content octets of a loaded INTEGER as read: empty for an empty INTEGER,
// which the tree keeps as one zero octet.
ByteArray IntegerContent(const TElASN1SimpleTag* Tag);
// An INTEGER of the single octet Value.
void AddVersion(TElASN1ConstrainedTag* Parent, uint8_t Value);
// True for an INTEGER whose content is exactly the one octet Value.
bool IsVersion(const TElASN1SimpleTag* Tag, uint8_t Value);
// The value of a version INTEGER read strictly: in DER's minimal form, not
// negative and no more than Max (below 128); -1 for any other INTEGER, so
// that 01 05 or 00 05 is refused, never read by one of its octets.
int32_t VersionUpTo(const TElASN1SimpleTag* Tag, uint8_t Max);

}  // namespace ovik::pkcs7

namespace ovik::pkcs7 {
// Contents of the primitive children of a constructed string joined;
// false when a child is constructed.
bool JoinSegments(const TElASN1CustomTag* Tag, ByteArray& Out);
// True when the tag and everything below it use definite, minimal lengths.
bool IsDER(const TElASN1CustomTag* Tag);
}  // namespace ovik::pkcs7
