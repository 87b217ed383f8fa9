#include "net/tls/tls_extension_legacy.h"

#include <algorithm>

#include "net/tls/tls_constants.h"

namespace ovik {

// --- renegotiation_info ----------------------------------------------------

void TElRenegotiationInfoSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  if (!Data.empty() && Data[0] == Data.size() - 1) FRenegotiatedConnection.assign(Data.begin() + 1, Data.end());
}

ByteArray TElRenegotiationInfoSSLExtension::GetExtensionData() {
  CheckSSLFieldLength(FRenegotiatedConnection.size(), 255);
  ByteArray out{uint8_t(FRenegotiatedConnection.size())};
  AppendBytes(out, FRenegotiatedConnection);
  return out;
}

void TElRenegotiationInfoSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElRenegotiationInfoSSLExtension>(Source);
  ByteArray data = s.FRenegotiatedConnection;
  bool scsv = s.FUseSCSV;
  AssignBase(Source);
  FRenegotiatedConnection = std::move(data);
  FUseSCSV = scsv;
}

// --- extended_master_secret, truncated_hmac -------------------------------

void TElExtendedMasterSecretSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  CheckExtensionSource<TElExtendedMasterSecretSSLExtension>(Source);
  AssignBase(Source);
}

void TElTruncatedHMACSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  CheckExtensionSource<TElTruncatedHMACSSLExtension>(Source);
  AssignBase(Source);
}

// --- session_ticket --------------------------------------------------------

void TElSessionTicketSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  if (Data.size() >= 2 && ReadBE16(Data, 0) == Data.size() - 2) FTicket.assign(Data.begin() + 2, Data.end());
}

ByteArray TElSessionTicketSSLExtension::GetExtensionData() {
  ByteArray out;
  if (FTicket.empty()) return out;
  CheckSSLFieldLength(FTicket.size(), 0xFFFD);
  AppendBE16(out, uint32_t(FTicket.size()));
  AppendBytes(out, FTicket);
  return out;
}

void TElSessionTicketSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElSessionTicketSSLExtension>(Source);
  ByteArray t = s.FTicket;
  AssignBase(Source);
  FTicket = std::move(t);
}

// --- heartbeat -------------------------------------------------------------

void TElHeartbeatHelloSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  // The body is exactly the mode byte; no mode is no agreement at all.
  if (Data.size() != 1 || (Data[0] != 1 && Data[0] != 2))
    throw EElSSLError(AlertToErrorCode(SB_ALERT_ILLEGAL_PARAMETER), "Invalid heartbeat extension");
  FMode = Data[0];
}

ByteArray TElHeartbeatHelloSSLExtension::GetExtensionData() {
  ByteArray body{FMode};
  SetKeptData(body);
  return body;
}

void TElHeartbeatHelloSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElHeartbeatHelloSSLExtension>(Source);
  uint8_t mode = s.FMode;
  AssignBase(Source);
  FMode = mode;
}

// --- use_srtp --------------------------------------------------------------

void TElUseSRTPSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  FProfiles.clear();
  FMKI.clear();
  size_t n = Data.size();
  if (n < 3) return;
  size_t L = ReadBE16(Data, 0);
  if (L + 2 > n) return;
  for (size_t i = 0; i < L / 2; ++i) FProfiles.push_back(int32_t(ReadBE16(Data, 2 + 2 * i)));
  size_t pos = 2 + L;
  if (pos >= n) return;
  size_t m = Data[pos];
  if (m > n - pos - 1) return;
  FMKI.assign(Data.begin() + pos + 1, Data.begin() + pos + 1 + m);
}

ByteArray TElUseSRTPSSLExtension::GetExtensionData() {
  CheckSSLFieldLength(FProfiles.size() * 2, 0xFFFF);
  ByteArray out;
  if (FProfiles.empty()) {
    AppendBE16(out, 2);
    AppendBE16(out, 0);
  } else {
    AppendBE16(out, uint32_t(FProfiles.size() * 2));
    for (int32_t p : FProfiles) AppendBE16(out, uint32_t(p));
  }
  if (FMKI.size() > 255) FMKI.resize(255);
  out.push_back(uint8_t(FMKI.size()));
  AppendBytes(out, FMKI);
  return out;
}

void TElUseSRTPSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElUseSRTPSSLExtension>(Source);
  std::vector<int32_t> p = s.FProfiles;
  ByteArray mki = s.FMKI;
  AssignBase(Source);
  FProfiles = std::move(p);
  FMKI = std::move(mki);
}

// --- cert_hash_types -------------------------------------------------------

void TElCertHashTypesSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  FHashTypes.assign(5, false);
  if (Data.empty()) return;
  size_t count = std::min<size_t>(Data.size() - 1, Data[0]);
  for (size_t i = 1; i <= count; ++i)
    if (Data[i] <= 4) FHashTypes[Data[i]] = true;
}

ByteArray TElCertHashTypesSSLExtension::GetExtensionData() {
  ByteArray out{0};
  for (uint8_t code = 0; code < 5; ++code)
    if (FHashTypes[code]) out.push_back(code);
  out[0] = uint8_t(out.size() - 1);
  return out;
}

void TElCertHashTypesSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElCertHashTypesSSLExtension>(Source);
  std::vector<bool> v = s.FHashTypes;
  AssignBase(Source);
  FHashTypes = std::move(v);
}

void TElCertHashTypesSSLExtension::Clear() {
  ClearBase();
  FHashTypes.assign(5, true);
}

// --- user_mapping, srp -----------------------------------------------------

void TElCustomUserNameSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  if (!Data.empty() && Data[0] == Data.size() - 1) FUserName.assign(Data.begin() + 1, Data.end());
}

ByteArray TElCustomUserNameSSLExtension::GetExtensionData() {
  size_t n = std::min<size_t>(FUserName.size(), 255);
  ByteArray out{uint8_t(n)};
  out.insert(out.end(), FUserName.begin(), FUserName.begin() + n);
  return out;
}

void TElCustomUserNameSSLExtension::AssignUserName(const TElCustomUserNameSSLExtension& Source) {
  std::string name = Source.FUserName;
  AssignBase(Source);
  FUserName = std::move(name);
}

void TElUserNameSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  AssignUserName(CheckExtensionSource<TElUserNameSSLExtension>(Source));
}

void TElSRPSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  AssignUserName(CheckExtensionSource<TElSRPSSLExtension>(Source));
}

}  // namespace ovik
