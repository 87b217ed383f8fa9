#include "net/tls/tls_extension.h"

#include <algorithm>

#include "net/tls/tls_constants.h"

namespace ovik {

void TElCustomSSLExtension::SetExtensionData(ByteSpan Data) { KeepData(Data); }

ByteArray TElCustomSSLExtension::GetExtensionData() { return FExtensionData; }

void TElCustomSSLExtension::Assign(const TElCustomSSLExtension& Source) { AssignBase(Source); }

void TElCustomSSLExtension::Clear() { ClearBase(); }

void TElCustomSSLExtension::AssignBase(const TElCustomSSLExtension& Source) {
  if (&Source == this) return;
  Clear();
  FExtensionType = Source.FExtensionType;
  FExtensionData = Source.FExtensionData;
  FEnabled = Source.FEnabled;
  FServerSide = Source.FServerSide;
  FHelloRetryRequest = Source.FHelloRetryRequest;
}

void TElCustomSSLExtension::ClearBase() {
  FExtensionType = -1;
  FExtensionData.clear();
  FHelloRetryRequest = false;
}

void TElCustomSSLExtension::KeepData(ByteSpan Data) {
  // Data may alias the kept body: copy before Clear empties it.
  ByteArray copy(Data.begin(), Data.end());
  Clear();
  FExtensionData = std::move(copy);
}

void CheckSSLFieldLength(size_t Length, size_t Limit) {
  if (Length > Limit) throw EElSSLError(AlertToErrorCode(SB_ALERT_INTERNAL_ERROR), "Extension field too long");
}

void WriteSSLExtension(ByteArray& Block, TElCustomSSLExtension& Extension, bool ServerSide) {
  Extension.SetServerSide(ServerSide);
  ByteArray body = Extension.GetExtensionData();
  CheckSSLFieldLength(body.size(), 0xFFFF);
  AppendBE16(Block, uint32_t(Extension.GetExtensionType()) & 0xFFFF);
  AppendBE16(Block, uint32_t(body.size()));
  AppendBytes(Block, body);
}

void BeginSSLExtensionBlock(ByteArray& Block) {
  Block.clear();
  Block.resize(2);
}

void FinishSSLExtensionBlock(ByteArray& Block) {
  size_t n = Block.size() < 2 ? 0 : Block.size() - 2;
  if (n == 0) {
    Block.clear();
    return;
  }
  CheckSSLFieldLength(n, 0xFFFF);
  StoreBE16(Block.data(), uint16_t(n));
}

void FilterSSLExtensionByVersion(TElCustomSSLExtension& Extension, bool TLS13) {
  if (!Extension.GetEnabled()) return;
  if (!(TLS13 ? Extension.AllowedInTLS13() : Extension.AllowedBeforeTLS13())) Extension.SetEnabled(false);
}

std::vector<TSSLExtensionFrame> SplitSSLExtensionBlock(ByteSpan Block) {
  auto fail = [](int32_t alert, const char* message) { throw EElSSLError(AlertToErrorCode(alert), message); };
  if (Block.size() < 2 || ReadBE16(Block, 0) != Block.size() - 2)
    fail(SB_ALERT_DECODE_ERROR, "Invalid extension block length");
  std::vector<TSSLExtensionFrame> frames;
  std::vector<uint16_t> seen;
  size_t pos = 2;
  while (pos < Block.size()) {
    if (Block.size() - pos < 4) fail(SB_ALERT_DECODE_ERROR, "Truncated extension");
    uint16_t type = uint16_t(ReadBE16(Block, pos));
    size_t len = ReadBE16(Block, pos + 2);
    pos += 4;
    if (len > Block.size() - pos) fail(SB_ALERT_DECODE_ERROR, "Truncated extension");
    auto at = std::lower_bound(seen.begin(), seen.end(), type);
    if (at != seen.end() && *at == type) fail(SB_ALERT_ILLEGAL_PARAMETER, "Duplicate extension");
    seen.insert(at, type);
    frames.push_back({type, ByteArray(Block.begin() + pos, Block.begin() + pos + len)});
    pos += len;
  }
  return frames;
}

}  // namespace ovik
