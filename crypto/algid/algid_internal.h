#pragma once
// Tag-tree helpers shared by the identifier classes.
#include "asn1/tag_tree.h"
#include "crypto/algid/algorithm_identifier.h"

namespace ovik::algid {

[[noreturn]] void Fail(const char* Message);
const TElASN1SimpleTag* SimpleAt(const TElASN1ConstrainedTag* T, int32_t I, uint8_t Id);
const TElASN1ConstrainedTag* ConsAt(const TElASN1ConstrainedTag* T, int32_t I, uint8_t Id);
const TElASN1ConstrainedTag* ConsAny(const TElASN1ConstrainedTag* T, int32_t I);
bool IsSimple(const TElASN1ConstrainedTag* T, int32_t I, uint8_t Id);
TElASN1SimpleTag* AddSimple(TElASN1ConstrainedTag* T, uint8_t Id, ByteSpan Content);
TElASN1ConstrainedTag* AddCons(TElASN1ConstrainedTag* T, uint8_t Id);
void AddNull(TElASN1ConstrainedTag* T);
void AddIntValue(TElASN1ConstrainedTag* T, int32_t Value);
// Dotted text to content octets (cached by the callers).
ByteArray O(const char* Dotted);
bool OIDIn(ByteSpan OID, std::initializer_list<const ByteArray*> Set);

// The classes of the selection table; CheckAlgorithmOID of each class
// accepts its rows.
enum TAlgIdKind : int { kRSA, kPSS, kOAEP, kDSA, kDH, kEC, kECDSA, kEdDSA, kGOST3410, kGOST3411 };
bool InKind(TAlgIdKind Kind, ByteSpan OID);

}  // namespace ovik::algid
