#pragma once
// How the message verifier reads signature time-stamp tokens. The token
// reader lives in a library above this one; it derives its token model from
// TElMessageTimestampInfo and registers a factory at start-up (or a caller
// sets one on a verifier), so that calls keep going downward.
#include <cstdint>
#include <functional>
#include <memory>

#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace ovik {

// The parse outcome of a token reader that has no verification result yet.
constexpr int32_t SB_MESSAGE_TIMESTAMP_NOT_PARSED = 0x14001;

// One time-stamp token as the verifier needs it.
class TElMessageTimestampInfo {
public:
  virtual ~TElMessageTimestampInfo() = default;
  // Verifies Token as a CMS SignedData ContentInfo and reads its TSTInfo:
  // 0 when it verified and was read, an error code otherwise. Never raises
  // on malformed input.
  virtual int32_t ParseCMS(ByteSpan Token) = 0;
  // Outcome of the last parse: the token verifier's code when it stopped the
  // parse, SB_MESSAGE_TIMESTAMP_NOT_PARSED when none was recorded, 0 after a
  // complete parse.
  virtual int32_t GetParseResult() const = 0;
  // The DER encoding of the token's messageImprint element.
  virtual ByteArray GetMessageImprint() const = 0;
  // The token's generation time (UTC, with its milliseconds); 0 when none
  // was read.
  virtual TDateTime GetGenerationTime() const { return 0; }
};

// Makes an empty token reader.
using TElMessageTimestampFactory = std::function<std::unique_ptr<TElMessageTimestampInfo>()>;

// The process-wide reader factory; an empty function unregisters. Thread
// safe; meant to be set once at start-up.
void SetMessageTimestampFactory(TElMessageTimestampFactory Factory);
TElMessageTimestampFactory GetMessageTimestampFactory();

}  // namespace ovik
