#include "net/tls/tls_extension_hello.h"

#include <algorithm>

#include "net/tls/tls_constants.h"

namespace ovik {

// --- server_name -----------------------------------------------------------

void TElServerNameSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  if (GetServerSide()) return;  // a server's body is empty
  size_t n = Data.size();
  if (n < 2) return;
  size_t L = ReadBE16(Data, 0);
  if (L > n - 2) return;
  size_t pos = 2;
  while (L > 2) {
    auto& e = *FServerNames[size_t(AddServerName())];
    e.NameType = Data[pos] == 0 ? 0 : 1;
    size_t len = ReadBE16(Data, pos + 1);
    if (len > L - 3) return;
    e.Name.assign(Data.begin() + pos + 3, Data.begin() + pos + 3 + len);
    pos += len + 3;
    L -= len + 3;
  }
}

ByteArray TElServerNameSSLExtension::GetExtensionData() {
  ByteArray out;
  if (GetServerSide()) return out;
  ByteArray list;
  for (auto& e : FServerNames) {
    if (e->NameType != 0) continue;
    CheckSSLFieldLength(e->Name.size(), 0xFFFF);
    list.push_back(0);
    AppendBE16(list, uint32_t(e->Name.size()));
    list.insert(list.end(), e->Name.begin(), e->Name.end());
  }
  CheckSSLFieldLength(list.size(), 0xFFFF);
  AppendBE16(out, uint32_t(list.size()));
  AppendBytes(out, list);
  return out;
}

void TElServerNameSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElServerNameSSLExtension>(Source);
  if (&s == this) return;
  AssignBase(Source);
  for (auto& e : s.FServerNames) FServerNames.push_back(std::make_unique<TElSSLServerName>(*e));
}

void TElServerNameSSLExtension::Clear() {
  ClearBase();
  FServerNames.clear();
}

int32_t TElServerNameSSLExtension::AddServerName() {
  FServerNames.push_back(std::make_unique<TElSSLServerName>());
  return int32_t(FServerNames.size() - 1);
}

void TElServerNameSSLExtension::DeleteServerName(int32_t Index) {
  if (Index < 0 || Index >= GetCount()) return;
  FServerNames.erase(FServerNames.begin() + Index);
}

// --- max_fragment_length ---------------------------------------------------

void TElMaxFragmentLengthSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  if (Data.empty()) return;
  uint8_t b = Data[0];
  FFragmentLength = (b >= 1 && b <= 4) ? uint8_t(b - 1) : 4;
}

ByteArray TElMaxFragmentLengthSSLExtension::GetExtensionData() {
  if (FFragmentLength >= 4) return {};
  return {uint8_t(FFragmentLength + 1)};
}

void TElMaxFragmentLengthSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElMaxFragmentLengthSSLExtension>(Source);
  uint8_t v = s.FFragmentLength;
  AssignBase(Source);
  FFragmentLength = v;
}

void TElMaxFragmentLengthSSLExtension::Clear() {
  ClearBase();
  FFragmentLength = 3;
}

// --- supported_groups ------------------------------------------------------

void TElECCurvesSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  size_t n = Data.size();
  if (n < 2 || ReadBE16(Data, 0) != n - 2) return;
  FCurves.clear();
  for (size_t pos = 2; pos + 2 <= n; pos += 2) FCurves.push_back(int32_t(ReadBE16(Data, pos)));
}

ByteArray TElECCurvesSSLExtension::GetExtensionData() {
  CheckSSLFieldLength(FCurves.size() * 2, 0xFFFF);
  ByteArray out;
  AppendBE16(out, uint32_t(FCurves.size() * 2));
  for (int32_t c : FCurves) AppendBE16(out, uint32_t(c));
  return out;
}

void TElECCurvesSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElECCurvesSSLExtension>(Source);
  std::vector<int32_t> v = s.FCurves;
  AssignBase(Source);
  FCurves = std::move(v);
}

void TElECCurvesSSLExtension::SetCurveEnabled(int32_t Group, bool Enable) {
  auto it = std::find(FCurves.begin(), FCurves.end(), Group);
  if (it != FCurves.end() && !Enable)
    FCurves.erase(it);
  else if (it == FCurves.end() && Enable)
    FCurves.push_back(Group);
}

bool TElECCurvesSSLExtension::GetCurveEnabled(int32_t Group) const {
  return std::find(FCurves.begin(), FCurves.end(), Group) != FCurves.end();
}

// --- ec_point_formats ------------------------------------------------------

void TElECPointsSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  size_t n = Data.size();
  if (n < 2 || Data[0] != n - 1) return;
  FPointFormats.assign(Data.begin() + 1, Data.end());
}

ByteArray TElECPointsSSLExtension::GetExtensionData() {
  ByteArray out{uint8_t(FPointFormats.size())};
  AppendBytes(out, FPointFormats);
  return out;
}

void TElECPointsSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElECPointsSSLExtension>(Source);
  ByteArray v = s.FPointFormats;
  AssignBase(Source);
  FPointFormats = std::move(v);
}

void TElECPointsSSLExtension::SetPointFormatEnabled(uint8_t Format, bool Enable) {
  auto it = std::find(FPointFormats.begin(), FPointFormats.end(), Format);
  if (it != FPointFormats.end() && !Enable)
    FPointFormats.erase(it);
  else if (it == FPointFormats.end() && Enable && FPointFormats.size() < 255)
    FPointFormats.push_back(Format);
}

bool TElECPointsSSLExtension::GetPointFormatEnabled(uint8_t Format) const {
  return std::find(FPointFormats.begin(), FPointFormats.end(), Format) != FPointFormats.end();
}

// --- signature_algorithms --------------------------------------------------

void TElSignatureAlgorithmsSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  size_t n = Data.size();
  if (n < 2) return;
  size_t L = ReadBE16(Data, 0) & ~size_t(1);
  // The pairs are read from the body only: a list that claims more than the
  // body holds is a malformed hello, not a list to read past the end.
  if (L > n - 2)
    throw EElSSLError(AlertToErrorCode(SB_ALERT_ILLEGAL_PARAMETER), "Invalid signature_algorithms extension");
  for (size_t pos = 2; pos < L + 2; pos += 2) {
    FHashAlgorithms.push_back(Data[pos]);
    FSignatureAlgorithms.push_back(Data[pos + 1]);
  }
}

ByteArray TElSignatureAlgorithmsSSLExtension::GetExtensionData() {
  CheckSSLFieldLength(FHashAlgorithms.size() * 2, 0xFFFF);
  ByteArray out;
  AppendBE16(out, uint32_t(FHashAlgorithms.size() * 2));
  for (size_t i = 0; i < FHashAlgorithms.size(); ++i) {
    out.push_back(uint8_t(FHashAlgorithms[i]));
    out.push_back(uint8_t(FSignatureAlgorithms[i]));
  }
  return out;
}

void TElSignatureAlgorithmsSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElSignatureAlgorithmsSSLExtension>(Source);
  std::vector<int32_t> h = s.FHashAlgorithms, g = s.FSignatureAlgorithms;
  AssignBase(Source);
  FHashAlgorithms = std::move(h);
  FSignatureAlgorithms = std::move(g);
}

void TElSignatureAlgorithmsSSLExtension::Clear() {
  FHashAlgorithms.clear();
  FSignatureAlgorithms.clear();
}

void TElSignatureAlgorithmsSSLExtension::SetCount(int32_t Value) {
  size_t n = size_t(std::max(Value, 0));
  FHashAlgorithms.resize(n, 0);
  FSignatureAlgorithms.resize(n, 0);
}

void TElSignatureAlgorithmsSSLExtension::SetSignatureScheme(int32_t Index, int32_t Scheme) {
  SetHashAlgorithm(Index, (Scheme >> 8) & 0xFF);
  SetSignatureAlgorithm(Index, Scheme & 0xFF);
}

void TElSignatureAlgorithmsSSLExtension::SetDefaults(bool TLS13) {
  FHashAlgorithms.clear();
  FSignatureAlgorithms.clear();
  if (TLS13) {
    for (uint16_t scheme : SB_TLS13_SIGNATURE_SCHEMES) {
      FHashAlgorithms.push_back(scheme >> 8);
      FSignatureAlgorithms.push_back(scheme & 0xFF);
    }
  } else {
    for (auto [hash, sig] : SB_TLS12_SIGNATURE_ALGORITHMS) {
      FHashAlgorithms.push_back(hash);
      FSignatureAlgorithms.push_back(sig);
    }
    for (uint16_t scheme : SB_TLS12_PSS_EDDSA_SIGNATURE_SCHEMES) {
      FHashAlgorithms.push_back(scheme >> 8);
      FSignatureAlgorithms.push_back(scheme & 0xFF);
    }
  }
}

// --- ALPN ------------------------------------------------------------------

void TElAppLayerProtocolNegotiationSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  size_t n = Data.size();
  if (n < 2 || ReadBE16(Data, 0) != n - 2) return;
  size_t pos = 2;
  while (pos < n) {
    size_t g = Data[pos];
    if (g > n - pos - 1) return;
    FProtocolNames.emplace_back(Data.begin() + pos + 1, Data.begin() + pos + 1 + g);
    pos += g + 1;
  }
}

ByteArray TElAppLayerProtocolNegotiationSSLExtension::GetExtensionData() {
  ByteArray list;
  for (const ByteArray& name : FProtocolNames) {
    CheckSSLFieldLength(name.size(), 255);
    list.push_back(uint8_t(name.size()));
    AppendBytes(list, name);
  }
  CheckSSLFieldLength(list.size(), 0xFFFF);
  ByteArray out;
  AppendBE16(out, uint32_t(list.size()));
  AppendBytes(out, list);
  return out;
}

void TElAppLayerProtocolNegotiationSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElAppLayerProtocolNegotiationSSLExtension>(Source);
  TElByteArrayList v = s.FProtocolNames;
  AssignBase(Source);
  FProtocolNames = std::move(v);
}

void TElAppLayerProtocolNegotiationSSLExtension::Clear() {
  ClearBase();
  FProtocolNames.clear();
}

}  // namespace ovik
