#pragma once
// Time-stamp tokens as XAdES elements store them: reading a token (or a
// whole time-stamp response) back into its TSTInfo, its message imprint,
// and the list of clients a generic time-stamp asks at once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pki/tsp/tsp_client.h"
#include "rtl/bytes.h"

namespace ovik {

constexpr int32_t SXAdESInternalErrorCode = 724993;
constexpr int32_t SXAdESNoXMLNodeCode = 725004;
constexpr int32_t SXAdESIncludeNoContextCode = 726281;
constexpr int32_t SXAdESIncludeWrongContextCode = 726282;
constexpr int32_t SXAdESNoTSPClientCode = 726283;

// Reaches the reply processing of a client for stored responses.
class TElFileTSPClientExt : public TElFileTSPClient {
public:
  using TElFileTSPClient::TElFileTSPClient;
};

// A token, or a whole granted time-stamp response; nil when neither reads
// and verifies.
std::unique_ptr<TElClientTSPInfo> CreateTSPInfoFromToken(ByteSpan Token);
// Why the bytes an EncapsulatedTimeStamp holds are no time-stamp token,
// taken as CreateTSPInfoFromToken takes them (a token, or a whole granted
// time-stamp response); empty when they are one, whether or not it verifies.
std::string EncapsulatedTokenDamage(ByteSpan Token);
// The hash algorithm of the token's message imprint (0x7FFF for an unknown
// digest OID) and its digest; 0, Digest untouched, when the imprint does not
// read.
int32_t GetMessageImprint(const TElClientTSPInfo* Info, ByteArray& Digest);

class TElCustomTSPClientList {
public:
  explicit TElCustomTSPClientList(bool OwnsClients) : FOwnsClients(OwnsClients) {}
  ~TElCustomTSPClientList() { Clear(); }
  TElCustomTSPClientList(const TElCustomTSPClientList&) = delete;
  TElCustomTSPClientList& operator=(const TElCustomTSPClientList&) = delete;

  // -1 for nil.
  int32_t Add(TElCustomTSPClient* Client);
  void Clear();
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  TElCustomTSPClient* GetItem(int32_t Index) const;
  bool GetOwnsClients() const noexcept { return FOwnsClients; }

private:
  bool FOwnsClients;
  std::vector<TElCustomTSPClient*> FItems;
};

}  // namespace ovik
