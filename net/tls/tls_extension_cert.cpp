#include "net/tls/tls_extension_cert.h"

#include <algorithm>

#include "net/tls/tls_constants.h"

namespace ovik {

// --- status_request --------------------------------------------------------

int32_t TElCertificateStatusSSLExtension::GetExtensionType() const {
  if (GetServerSide()) return (FOCSPResponses.size() < 2 || FStatusType == cstTLS13Response) ? 5 : 17;
  return FRequests.size() < 2 ? 5 : 17;
}

void TElCertificateStatusSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  size_t n = Data.size();
  if (GetServerSide()) {
    if (FStatusType != cstTLS13Response || n <= 3 || Data[0] != 1) return;
    size_t L = ReadBE24(Data, 1);
    if (L + 4 <= n) FOCSPResponses[0].assign(Data.begin() + 4, Data.begin() + 4 + L);
    return;
  }
  if (FStatusType == cstOCSP)
    ReadSingleRequest(Data);
  else if (FStatusType == cstMultiOCSP)
    ReadRequestList(Data);
}

bool TElCertificateStatusSSLExtension::ReadRequestBody(ByteSpan Data, size_t& Pos, size_t End,
                                                       TElSSLOCSPStatusRequest& Request) {
  if (End - Pos < 2) return false;
  size_t L = ReadBE16(Data, Pos);
  Pos += 2;
  if (L > End - Pos) return false;
  size_t listEnd = Pos + L;
  while (Pos < listEnd) {
    if (listEnd - Pos < 2) return false;
    size_t i = ReadBE16(Data, Pos);
    if (i > listEnd - Pos - 2) return false;
    Request.AddResponderID(Data.subspan(Pos + 2, i));
    Pos += 2 + i;
  }
  if (End - Pos < 2) return false;
  size_t E = ReadBE16(Data, Pos);
  if (E > End - Pos - 2) return false;
  Request.RequestExtensions.assign(Data.begin() + Pos + 2, Data.begin() + Pos + 2 + E);
  Pos += 2 + E;
  return true;
}

void TElCertificateStatusSSLExtension::ReadSingleRequest(ByteSpan Data) {
  if (Data.empty()) return;
  if (Data[0] != 1) {
    FStatusType = cstUnknown;
    return;
  }
  size_t pos = 1;
  ReadRequestBody(Data, pos, Data.size(), *FRequests[0]);
}

void TElCertificateStatusSSLExtension::ReadRequestList(ByteSpan Data) {
  size_t n = Data.size();
  if (n <= 2) return;
  size_t T = ReadBE16(Data, 0);
  if (T > n - 2) return;
  size_t pos = 2, end = 2 + T;
  for (bool first = true; pos < end; first = false) {
    if (Data[pos] != 1 && Data[pos] != 2) {
      FStatusType = cstUnknown;
      return;
    }
    TElSSLOCSPStatusRequest* request = first ? FRequests[0].get() : FRequests[size_t(AddRequest())].get();
    if (end - pos < 3) return;
    size_t itemLength = ReadBE16(Data, pos + 1);
    if (itemLength > end - pos - 3) return;
    size_t itemEnd = pos + 3 + itemLength;
    size_t inner = pos + 3;
    if (!ReadRequestBody(Data, inner, itemEnd, *request)) return;
    pos = itemEnd;
  }
}

void TElCertificateStatusSSLExtension::WriteRequestBody(ByteArray& Out, const TElSSLOCSPStatusRequest& Request) {
  ByteArray ids;
  for (int32_t i = 0; i < Request.GetResponderIDCount(); ++i) {
    const ByteArray& id = Request.GetResponderIDs(i);
    CheckSSLFieldLength(id.size(), 0xFFFF);
    AppendBE16(ids, uint32_t(id.size()));
    AppendBytes(ids, id);
  }
  CheckSSLFieldLength(ids.size(), 0xFFFF);
  CheckSSLFieldLength(Request.RequestExtensions.size(), 0xFFFF);
  AppendBE16(Out, uint32_t(ids.size()));
  AppendBytes(Out, ids);
  AppendBE16(Out, uint32_t(Request.RequestExtensions.size()));
  AppendBytes(Out, Request.RequestExtensions);
}

ByteArray TElCertificateStatusSSLExtension::GetExtensionData() {
  ByteArray out;
  if (GetServerSide()) {
    if (FStatusType == cstTLS13Response && !FOCSPResponses.empty()) {
      CheckSSLFieldLength(FOCSPResponses[0].size(), 0xFFFFFF);
      out.push_back(1);
      AppendBE24(out, uint32_t(FOCSPResponses[0].size()));
      AppendBytes(out, FOCSPResponses[0]);
    }
    return out;
  }
  bool known = FStatusType == cstOCSP || FStatusType == cstMultiOCSP;
  if (FRequests.size() < 2) {
    if (!known) return out;
    out.push_back(1);
    if (FRequests.empty()) {
      AppendBE16(out, 0);
      AppendBE16(out, 0);
    } else {
      WriteRequestBody(out, *FRequests[0]);
    }
    return out;
  }
  ByteArray list;
  if (known) {
    for (auto& r : FRequests) {
      ByteArray item;
      WriteRequestBody(item, *r);
      CheckSSLFieldLength(item.size(), 0xFFFF);
      list.push_back(2);
      AppendBE16(list, uint32_t(item.size()));
      AppendBytes(list, item);
    }
  }
  CheckSSLFieldLength(list.size(), 0xFFFF);
  AppendBE16(out, uint32_t(list.size()));
  AppendBytes(out, list);
  return out;
}

void TElCertificateStatusSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElCertificateStatusSSLExtension>(Source);
  if (&s == this) return;
  AssignBase(Source);
  FRequests.clear();
  FStatusType = s.FStatusType;
  FOCSPResponses = s.FOCSPResponses;
  for (auto& r : s.FRequests) {
    auto copy = std::make_unique<TElSSLOCSPStatusRequest>(*r);
    FRequests.push_back(std::move(copy));
  }
}

void TElCertificateStatusSSLExtension::Clear() {
  if (FStatusType == cstUnknown) FStatusType = cstOCSP;
  FRequests.clear();
  FOCSPResponses.clear();
  AddRequest();
  FOCSPResponses.emplace_back();
}

int32_t TElCertificateStatusSSLExtension::AddRequest() {
  FRequests.push_back(std::make_unique<TElSSLOCSPStatusRequest>());
  return int32_t(FRequests.size() - 1);
}

void TElCertificateStatusSSLExtension::ClearRequests() {
  FRequests.clear();
  FOCSPResponses.clear();
}

void TElCertificateStatusSSLExtension::SetOCSPResponse(ByteSpan Value) {
  if (FOCSPResponses.empty()) FOCSPResponses.emplace_back();
  FOCSPResponses[0].assign(Value.begin(), Value.end());
}

// --- client_certificate_url ------------------------------------------------

void TElClientCertURLsSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElClientCertURLsSSLExtension>(Source);
  if (&s == this) return;
  AssignBase(Source);
  ChainType = s.ChainType;
  for (auto& u : s.FURLs) FURLs.push_back(std::make_unique<TElSSLCertURL>(*u));
}

void TElClientCertURLsSSLExtension::Clear() {
  ClearBase();
  FURLs.clear();
}

int32_t TElClientCertURLsSSLExtension::AddURL() {
  FURLs.push_back(std::make_unique<TElSSLCertURL>());
  return int32_t(FURLs.size() - 1);
}

// --- trusted_ca_keys -------------------------------------------------------

void TElTrustedCAsSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  if (GetServerSide()) return;
  size_t n = Data.size();
  if (n < 2) return;
  size_t L = ReadBE16(Data, 0);
  if (L > n - 2) return;
  size_t pos = 2;
  while (L > 0) {
    int32_t index = AddTrustedCA();
    TElSSLTrustedCA& ca = *FTrustedCAs[size_t(index)];
    uint8_t type = Data[pos];
    ca.IdentifierType = type;
    if (type == 0) {
      pos += 1;
      L -= 1;
    } else if (type == 1 || type == 3) {
      if (L < 21) {
        DeleteTrustedCA(index);
        return;
      }
      ca.SetHash(Data.subspan(pos + 1, 20));
      pos += 21;
      L -= 21;
    } else if (type == 2) {
      if (L < 3) {
        DeleteTrustedCA(index);
        return;
      }
      size_t d = ReadBE16(Data, pos + 1);
      if (d > L - 3) {
        DeleteTrustedCA(index);
        return;
      }
      bool loaded = false;
      try {
        loaded = ca.DistinguishedName().LoadFromBuffer(Data.subspan(pos + 3, d));
      } catch (const Exception&) {
        loaded = false;
      }
      if (!loaded) DeleteTrustedCA(index);
      pos += d + 3;
      L -= d + 3;
    } else {
      DeleteTrustedCA(index);
      return;
    }
  }
}

ByteArray TElTrustedCAsSSLExtension::GetExtensionData() {
  ByteArray out;
  if (GetServerSide()) return out;
  ByteArray list;
  for (auto& ca : FTrustedCAs) {
    uint8_t type = ca->IdentifierType;
    if (type > 3) continue;
    list.push_back(type);
    if (type == 1 || type == 3) {
      AppendBytes(list, ca->GetHash());
    } else if (type == 2) {
      ByteArray der = ca->DistinguishedName().SaveToBuffer();
      CheckSSLFieldLength(der.size(), 0xFFFF);
      AppendBE16(list, uint32_t(der.size()));
      AppendBytes(list, der);
    }
  }
  CheckSSLFieldLength(list.size(), 0xFFFF);
  AppendBE16(out, uint32_t(list.size()));
  AppendBytes(out, list);
  return out;
}

void TElTrustedCAsSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElTrustedCAsSSLExtension>(Source);
  if (&s == this) return;
  AssignBase(Source);
  for (auto& ca : s.FTrustedCAs) {
    TElSSLTrustedCA& copy = *FTrustedCAs[size_t(AddTrustedCA())];
    copy.IdentifierType = ca->IdentifierType;
    copy.SetHash(ca->GetHash());
    copy.DistinguishedName().Assign(&ca->DistinguishedName());
  }
}

void TElTrustedCAsSSLExtension::Clear() {
  FTrustedCAs.clear();
  ClearBase();
}

int32_t TElTrustedCAsSSLExtension::AddTrustedCA() {
  FTrustedCAs.push_back(std::make_unique<TElSSLTrustedCA>());
  return int32_t(FTrustedCAs.size() - 1);
}

void TElTrustedCAsSSLExtension::DeleteTrustedCA(int32_t Index) {
  if (Index < 0 || Index >= GetTrustedCACount()) return;
  FTrustedCAs.erase(FTrustedCAs.begin() + Index);
}

// --- certificate types -----------------------------------------------------

int32_t TElCertificateTypeSSLExtension::GetExtensionType() const {
  int32_t t = TElCustomSSLExtension::GetExtensionType();
  return (t == 9 || t == 19 || t == 20) ? t : 9;
}

void TElCertificateTypeRequest::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  // CertificateType types<1..2^8-1>: a one-byte length, then the list.
  FCertificateTypes.clear();
  if (Data.size() >= 2 && Data[0] == Data.size() - 1) FCertificateTypes.assign(Data.begin() + 1, Data.end());
}

ByteArray TElCertificateTypeRequest::GetExtensionData() {
  if (FCertificateTypes.empty() || FCertificateTypes.size() > 255) return {};
  ByteArray out{uint8_t(FCertificateTypes.size())};
  out.insert(out.end(), FCertificateTypes.begin(), FCertificateTypes.end());
  return out;
}

void TElCertificateTypeRequest::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElCertificateTypeRequest>(Source);
  ByteArray types = s.FCertificateTypes;
  AssignBase(Source);
  FCertificateTypes = std::move(types);
}

bool TElCertificateTypeRequest::HasCertificateType(uint8_t Type) const {
  return std::find(FCertificateTypes.begin(), FCertificateTypes.end(), Type) != FCertificateTypes.end();
}

uint8_t TElCertificateTypeRequest::GetCertificateTypes(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EElSSLError("Certificate type number out of index!");
  return FCertificateTypes[size_t(Index)];
}

void TElCertificateTypeRequest::SetCertificateTypes(int32_t Index, uint8_t Type) {
  if (Index < 0 || Index >= GetCount()) throw EElSSLError("Certificate type number out of index!");
  FCertificateTypes[size_t(Index)] = Type;
}

void TElCertificateTypeResponse::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  if (!Data.empty()) FCertificateType = Data[0];
}

void TElCertificateTypeResponse::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElCertificateTypeResponse>(Source);
  if (&s == this) return;
  AssignBase(Source);
  SetCertificateType(s.FCertificateType);
  SetExtensionType(s.TElCustomSSLExtension::GetExtensionType());
}

void TElCertificateTypeResponse::SetCertificateType(uint8_t Type) {
  uint8_t body[1] = {Type};
  SetExtensionData(body);
}

}  // namespace ovik
