#include "net/tls/tls_extension_sets.h"

#include <algorithm>

#include "net/tls/tls_constants.h"

namespace ovik {

TElCustomSSLExtensions::TElCustomSSLExtensions() = default;

void TElCustomSSLExtensions::Assign(const TElCustomSSLExtensions& Source) {
  if (&Source == this) return;
  Clear();
  size_t n = std::min(FMembers.size(), Source.FMembers.size());
  for (size_t i = 0; i < n; ++i) FMembers[i]->Assign(*Source.FMembers[i]);
  SetOtherCount(Source.GetOtherCount());
  for (size_t i = 0; i < FOtherExtensions.size(); ++i) FOtherExtensions[i]->Assign(*Source.FOtherExtensions[i]);
}

void TElCustomSSLExtensions::Clear() {
  for (auto* m : FMembers) m->Clear();
  FUseSessionTicket = FEarlyData = false;
  FOtherExtensions.clear();
}

void TElCustomSSLExtensions::DisableAll() {
  for (auto* m : FMembers) m->SetEnabled(false);
  for (auto& e : FOtherExtensions) e->SetEnabled(false);
  FUseSessionTicket = FEarlyData = false;
}

void TElCustomSSLExtensions::SetOtherCount(int32_t Count) {
  size_t n = size_t(std::max(Count, 0));
  if (n < FOtherExtensions.size()) {
    FOtherExtensions.resize(n);
    return;
  }
  while (FOtherExtensions.size() < n) {
    auto e = std::make_unique<TElCustomSSLExtension>();
    e->SetEnabled(true);
    FOtherExtensions.push_back(std::move(e));
  }
}

TElCustomSSLExtension* TElCustomSSLExtensions::FindExtension(int32_t Type, TSBSSLExtensionDisposition) const {
  switch (Type) {
    case 0: return FServerName.get();
    case 1: return FMaxFragmentLength.get();
    case 2: return FClientCertURLs.get();
    case 3: return FTrustedCAs.get();
    case 4: return FTruncatedHMAC.get();
    case 5:
    case 17: return FCertificateStatus.get();
    case 6: return FUserName.get();
    case 10: return FECCurves.get();
    case 11: return FECPoints.get();
    case 12: return FSRP.get();
    case 13: return FSignatureAlgorithms.get();
    case 14: return FSRTP.get();
    case 15: return FHeartbeat.get();
    case 16: return FALPN.get();
    case 23: return FExtendedMasterSecret.get();
    case 43: return FSupportedVersions.get();
    case 44: return FCookie.get();
    case 48: return FOIDFilters.get();
    case 0xFF01: return FRenegotiationInfo.get();
    case 1000: return FCertHashTypes.get();
    default: return nullptr;
  }
}

void TElCustomSSLExtensions::LoadFromBlock(ByteSpan Block, bool SenderIsServer, TSBSSLExtensionDisposition Message,
                                           std::vector<TElCustomSSLExtension*>* Received) {
  std::vector<TSSLExtensionFrame> frames = SplitSSLExtensionBlock(Block);
  for (auto& f : frames) {
    TElCustomSSLExtension* ext = FindExtension(f.Type, Message);
    if (!ext) {
      SetOtherCount(GetOtherCount() + 1);
      ext = FOtherExtensions.back().get();
    } else if (auto* status = dynamic_cast<TElCertificateStatusSSLExtension*>(ext)) {
      status->SetStatusType(f.Type == 17 ? cstMultiOCSP : Message == tedCertificate ? cstTLS13Response : cstOCSP);
    }
    ext->SetServerSide(SenderIsServer);
    ext->SetExtensionData(f.Body);
    ext->SetExtensionType(f.Type);
    if (Message == tedHelloRetryRequest) ext->SetHelloRetryRequest(true);
    ext->SetEnabled(true);
    if (Received) Received->push_back(ext);
  }
}

// --- client set ------------------------------------------------------------

TElClientSSLExtensions::TElClientSSLExtensions() {
  FServerCertificateTypes->SetExtensionType(20);
  FClientCertificateTypes->SetExtensionType(19);
}

void TElClientSSLExtensions::Assign(const TElCustomSSLExtensions& Source) {
  if (!dynamic_cast<const TElClientSSLExtensions*>(&Source)) throw EConvertError("Invalid object type");
  TElCustomSSLExtensions::Assign(Source);
}

void TElClientSSLExtensions::Clear() {
  TElCustomSSLExtensions::Clear();
  FFallbackSCSV = false;
  FRequestedCAs.clear();
}

void TElClientSSLExtensions::DisableAll() {
  TElCustomSSLExtensions::DisableAll();
  FFallbackSCSV = false;
}

TElCustomSSLExtension* TElClientSSLExtensions::FindExtension(int32_t Type, TSBSSLExtensionDisposition Message) const {
  switch (Type) {
    case 9:
    case 20: return FServerCertificateTypes.get();
    case 19: return FClientCertificateTypes.get();
    case 41: return FPreSharedKey.get();
    case 45: return FPSKExchangeModes.get();
    case 47: return FCertificateAuthorities.get();
    case 51: return FKeyShare.get();
    default: return TElCustomSSLExtensions::FindExtension(Type, Message);
  }
}

TElRelativeDistinguishedName* TElClientSSLExtensions::GetRequestedCAs(int32_t Index) const {
  if (Index < 0 || Index >= GetRequestedCACount()) throw ERozozuRazivuzeError("Index out of bounds");
  return FRequestedCAs[size_t(Index)].get();
}

// --- server set ------------------------------------------------------------

TElServerSSLExtensions::TElServerSSLExtensions() {
  FServerCertificateType->SetExtensionType(20);
  FClientCertificateType->SetExtensionType(19);
}

void TElServerSSLExtensions::Assign(const TElCustomSSLExtensions& Source) {
  const auto* s = dynamic_cast<const TElServerSSLExtensions*>(&Source);
  if (!s) throw EConvertError("Invalid object type");
  if (s == this) return;
  TElCustomSSLExtensions::Assign(Source);
  FStrictCertificate = s->FStrictCertificate;
  FPreSharedIdentityHint = s->FPreSharedIdentityHint;
  FSelectedItem = s->FSelectedItem;
}

void TElServerSSLExtensions::Clear() {
  TElCustomSSLExtensions::Clear();
  FSelectedItem = -1;
}

void TElServerSSLExtensions::DisableAll() {
  TElCustomSSLExtensions::DisableAll();
  FSelectedItem = -1;
}

TElCustomSSLExtension* TElServerSSLExtensions::FindExtension(int32_t Type, TSBSSLExtensionDisposition Message) const {
  switch (Type) {
    case 5:
      if (Message == tedCertificate) return FCertificateEntryStatus.get();
      return TElCustomSSLExtensions::FindExtension(Type, Message);
    case 9:
    case 20: return FServerCertificateType.get();
    case 19: return FClientCertificateType.get();
    case 41: return FPreSharedKey.get();
    case 47: return FCertificateAuthorities.get();
    case 51: return FKeyShare.get();
    default: return TElCustomSSLExtensions::FindExtension(Type, Message);
  }
}

}  // namespace ovik
