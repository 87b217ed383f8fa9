#pragma once
// The text forms of the two-step signing state that remote signing
// services exchange: JSON and XML, one tree either way. A request may carry
// pre-shared-key credentials (the key id and an HMAC of the request under
// the key) and the caller's custom parameters. A reply holds one state or a
// list of them; each is found by the document id of its request.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pki/dc/dc_async_state.h"

namespace ovik {

struct TDCRequestCredentials {
  std::string KeyID;
  std::string KeySecret;
  std::string CustomParams;
};

class CDCAuthUtils {
public:
  CDCAuthUtils() = delete;

  // Credentials may be null: no authentication block, no parameters.
  static std::string EncodeState(const TElDCAsyncState& State, bool JSON,
                                 const TDCRequestCredentials* Credentials = nullptr);
  // Every state of a reply, in order. EElDCProcessingError on anything that
  // is not a well-formed state or list of states; XML with a document type
  // declaration, text that is not UTF-8 and replies over the state size
  // limit are refused before parsing.
  static std::vector<std::unique_ptr<TElDCAsyncState>> DecodeStates(std::string_view Reply, bool JSON);
  // The state whose request names DocumentID; with an empty DocumentID the
  // reply's only state. EElDCProcessingError when there is none.
  static std::unique_ptr<TElDCAsyncState> FindStateByDocumentID(std::string_view Reply, const std::string& DocumentID,
                                                                bool JSON);
  // HMAC-SHA256 under the secret of the request id, a zero byte and the source.
  static ByteArray ComputeRequestMAC(const std::string& KeySecret, const TElDCOperationRequestMessage& Request);
};

}  // namespace ovik
