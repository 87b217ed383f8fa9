#include "xml/xades/xades_tsp.h"

#include "xml/xades/xades_element.h"

namespace ovik {

std::unique_ptr<TElClientTSPInfo> CreateTSPInfoFromToken(ByteSpan Token) {
  auto info = std::make_unique<TElClientTSPInfo>();
  int32_t result = info->ParseCMS(Token);
  if (result == 0) return info;
  TElFileTSPClientExt client;
  TSBPKIStatus status = psRejection;
  int32_t failureInfo = 0;
  ByteArray token;
  std::string statusText;
  try {
    result = client.ProcessReply(Token, status, failureInfo, token, statusText);
  } catch (const std::exception&) {
    DefaultExceptionHandler();
    return nullptr;
  }
  if (result == 0 && (status == psGranted || status == psGrantedWithMods)) result = info->ParseCMS(token);
  if (result != 0) return nullptr;
  return info;
}

int32_t GetMessageImprint(const TElClientTSPInfo* Info, ByteArray& Digest) {
  if (!Info) return 0;
  int32_t algorithm = 0;
  ByteArray digest;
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
