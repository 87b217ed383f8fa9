/*
 * Implements the loading constructors of the two facade classes: the arguments go to LoadInner,
 * and its result reaches TsbxRecord with OwnedTag, so the facade owns the loaded record, unlike
 * one that wraps a plain pointer.
 */
#include "components/pki/records/revocation_facade.h"

namespace ovik {

TsbxCRL::TsbxCRL(ByteSpan Bytes, int32_t StartIndex, int32_t Count)
    : TsbxRecord(OwnedTag{}, LoadInner(Bytes, StartIndex, Count)) {}

TsbxCRL::TsbxCRL(const std::string& Location) : TsbxRecord(OwnedTag{}, LoadInner(Location)) {}

TsbxCRL::TsbxCRL(TElStream& Stream) : TsbxRecord(OwnedTag{}, LoadInner(Stream)) {}

TsbxOCSPResponse::TsbxOCSPResponse(ByteSpan Bytes, int32_t StartIndex, int32_t Count)
    : TsbxRecord(OwnedTag{}, LoadInner(Bytes, StartIndex, Count)) {}

TsbxOCSPResponse::TsbxOCSPResponse(const std::string& Location) : TsbxRecord(OwnedTag{}, LoadInner(Location)) {}

TsbxOCSPResponse::TsbxOCSPResponse(TElStream& Stream) : TsbxRecord(OwnedTag{}, LoadInner(Stream)) {}

}  // namespace ovik
