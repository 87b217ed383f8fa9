/*
 * Turns stored octets into parsed time-stamp tokens and keeps the list of clients that issue them.
 * Parsing and damage reporting both try the octets as a bare token first and, if that fails,
 * unwrap them as a whole response through one shared helper. The client list holds raw pointers
 * and deletes them on clearing only when it was built as their owner.
 */
#include "xml/xades/xades_tsp.h"

#include "xml/xades/xades_element.h"

namespace ovik {

namespace {

// The token a whole time-stamp response grants; empty for any other reply.
// Result: what the reply processing gave.
ByteArray GrantedToken(ByteSpan Reply, int32_t& Result) {
  TElFileTSPClientExt client;
  // Starting from a rejection means that a reply whose processing leaves the status alone yields
  // no token.
  TSBPKIStatus status = psRejection;
  int32_t failureInfo = 0;
  ByteArray token;
  std::string statusText;
  try {
    Result = client.ProcessReply(Reply, status, failureInfo, token, statusText);
  } catch (const std::exception&) {
    DefaultExceptionHandler();
    Result = -1;
    return {};
  }
  if (status != psGranted && status != psGrantedWithMods) return {};
  return token;
}

}  // namespace

std::unique_ptr<TElClientTSPInfo> CreateTSPInfoFromToken(ByteSpan Token) {
  auto info = std::make_unique<TElClientTSPInfo>();
  if (info->ParseCMS(Token) == 0) return info;
  int32_t result = -1;
  const ByteArray token = GrantedToken(Token, result);
  if (result != 0 || token.empty() || info->ParseCMS(token) != 0) return nullptr;
  return info;
}

std::string EncapsulatedTokenDamage(ByteSpan Token) {
  const std::string damage = TimeStampTokenDamage(Token);
  if (damage.empty()) return {};
  // A whole time-stamp response stands for the token it grants, whether or
  // not that token verifies.
  int32_t result = -1;
  const ByteArray token = GrantedToken(Token, result);
  // With no granted token to examine, the damage found in the original octets is reported.
  return token.empty() ? damage : TimeStampTokenDamage(token);
}

int32_t GetMessageImprint(const TElClientTSPInfo* Info, ByteArray& Digest) {
  if (!Info) return 0;
  int32_t algorithm = 0;
  ByteArray digest;
  // Decoding into a local keeps the caller's digest intact when this returns early.
  if (!TElClientTSPInfo::ReadMessageImprint(Info->GetMessageImprint(), algorithm, digest)) return 0;
  Digest = std::move(digest);
  return algorithm;
}

int32_t TElCustomTSPClientList::Add(TElCustomTSPClient* Client) {
  if (!Client) return -1;
  FItems.push_back(Client);
  return int32_t(FItems.size()) - 1;
}

void TElCustomTSPClientList::Clear() {
  if (FOwnsClients)
    for (TElCustomTSPClient* c : FItems) delete c;
  FItems.clear();
}

TElCustomTSPClient* TElCustomTSPClientList::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) RaiseXAdESIndexOutOfBounds(Index);
  return FItems[size_t(Index)];
}

}  // namespace ovik
