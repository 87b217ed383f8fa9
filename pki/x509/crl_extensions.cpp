// CRL and CRL entry extensions.
#include "pki/x509/crl_extensions.h"

#include <algorithm>

#include "asn1/time_texts.h"
#include "crypto/keyfile/der_reader.h"
#include "pki/x509/extension_der.h"

namespace ovik {

using keyfile::DERElement;
using keyfile::DERReader;

namespace {

const ByteArray kOidAKI{0x55, 0x1D, 0x23}, kOidIAN{0x55, 0x1D, 0x12}, kOidNumber{0x55, 0x1D, 0x14},
    kOidDelta{0x55, 0x1D, 0x1B}, kOidIDP{0x55, 0x1D, 0x1C}, kOidReason{0x55, 0x1D, 0x15},
    kOidHold{0x55, 0x1D, 0x17}, kOidInvalidity{0x55, 0x1D, 0x18}, kOidCertIssuer{0x55, 0x1D, 0x1D};
const ByteArray kHoldNone{0x2A, 0x86, 0x48, 0xCE, 0x38, 0x02, 0x01};
const ByteArray kHoldCallIssuer{0x2A, 0x86, 0x48, 0xCE, 0x38, 0x02, 0x02};
const ByteArray kHoldReject{0x2A, 0x86, 0x48, 0xCE, 0x38, 0x02, 0x03};

bool Same(ByteSpan a, ByteSpan b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

ByteArray Element(uint8_t Tag, ByteSpan Content) {
  ByteArray out = ASN1EncodeTagHeader(Tag, int64_t(Content.size()));
  x509der::Append(out, Content);
  return out;
}

// The INTEGER content of a DER INTEGER value, or empty.
ByteArray ReadIntegerValue(ByteSpan Value) {
  DERElement e;
  if (!keyfile::DERReadSingle(Value, 0x02, e) || !keyfile::DERIsMinimalInteger(e.Content)) return {};
  return ToByteArray(e.Content);
}

}  // namespace

// --- CRL number ---------------------------------------------------------------

void TElCRLNumberCRLExtension::Clear() {
  TElCustomExtension::Clear();
  Number.clear();
}
ByteArray TElCRLNumberCRLExtension::GetOID() const { return kOidNumber; }
ByteArray TElDeltaCRLIndicatorCRLExtension::GetOID() const { return kOidDelta; }

void TElCRLNumberCRLExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  Number = ReadIntegerValue(Value);
}

ByteArray TElCRLNumberCRLExtension::GetValue() const {
  if (Number.empty()) return {0x02, 0x01, 0x00};
  return Element(0x02, Number);
}

int32_t TElCRLNumberCRLExtension::GetNumberAsInteger() const {
  if (Number.empty()) return 0;
  // Sign-extend, then drop octets that only repeat the sign.
  ByteSpan n = Number;
  const uint8_t sign = (n[0] & 0x80) ? 0xFF : 0x00;
  while (n.size() > 4 && n[0] == sign && ((n[1] & 0x80) == (sign & 0x80))) n = n.subspan(1);
  if (n.size() > 4) throw EElCRLError(0, "Number is too long to fit into 32 bit integer");
  uint32_t v = sign ? 0xFFFFFFFFu : 0;
  for (uint8_t b : n) v = (v << 8) | b;
  return int32_t(v);
}

// --- reason code --------------------------------------------------------------

void TElReasonCodeCRLExtension::Clear() {
  TElCustomExtension::Clear();
  Reason = rfUnspecified;
  RemoveFromCRL = false;
}
ByteArray TElReasonCodeCRLExtension::GetOID() const { return kOidReason; }

void TElReasonCodeCRLExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  DERElement e;
  if (!keyfile::DERReadSingle(Value, 0x0A, e) || e.Content.size() != 1) return;
  uint8_t code = e.Content[0];
  if (code > 10) return;
  Reason = TSBCRLReasonFlag(code);
  RemoveFromCRL = code == rfRemoveFromCRL;
}

ByteArray TElReasonCodeCRLExtension::GetValue() const {
  uint8_t c = RemoveFromCRL ? 8 : (Reason == rfObsolete1 ? 0 : uint8_t(Reason));
  return {0x0A, 0x01, c};
}

// --- hold instruction ---------------------------------------------------------

void TElHoldInstructionCodeCRLExtension::Clear() {
  TElCustomExtension::Clear();
  HoldInstruction = 0;
}
ByteArray TElHoldInstructionCodeCRLExtension::GetOID() const { return kOidHold; }

void TElHoldInstructionCodeCRLExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  DERElement e;
  if (!keyfile::DERReadSingle(Value, 0x06, e)) return;
  HoldInstruction = Same(e.Content, kHoldCallIssuer) ? 1 : Same(e.Content, kHoldReject) ? 2 : 0;
}

ByteArray TElHoldInstructionCodeCRLExtension::GetValue() const {
  return Element(0x06, HoldInstruction == 0 ? kHoldNone : HoldInstruction == 1 ? kHoldCallIssuer : kHoldReject);
}

// --- invalidity date ----------------------------------------------------------

void TElInvalidityDateCRLExtension::Clear() {
  TElCustomExtension::Clear();
  InvalidityDate = 0;
}
ByteArray TElInvalidityDateCRLExtension::GetOID() const { return kOidInvalidity; }

void TElInvalidityDateCRLExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  DERElement e;
  if (!keyfile::DERReadSingle(Value, 0x18, e)) return;
  try {
    InvalidityDate = GeneralizedTimeToDateTime(std::string(e.Content.begin(), e.Content.end()));
  } catch (...) {
    DefaultExceptionHandler();
    InvalidityDate = 0;
  }
}

ByteArray TElInvalidityDateCRLExtension::GetValue() const {
  std::string text = DateTimeToGeneralizedTime(InvalidityDate);
  return Element(0x18, ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// --- certificate issuer -------------------------------------------------------

void TElCertificateIssuerCRLExtension::Clear() {
  TElCustomExtension::Clear();
  IssuerNames.Clear();
}
ByteArray TElCertificateIssuerCRLExtension::GetOID() const { return kOidCertIssuer; }

void TElCertificateIssuerCRLExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  if (auto* names = x509der::AsConstructed(x509der::ParseOne(tree, Value), 0x30))
    if (!IssuerNames.LoadFromTag(names, false)) IssuerNames.Clear();
}

ByteArray TElCertificateIssuerCRLExtension::GetValue() const { return x509der::EncodeGeneralNames(IssuerNames); }

// --- issuing distribution point -----------------------------------------------

void TElIssuingDistributionPointCRLExtension::Clear() {
  TElCustomExtension::Clear();
  DistributionPoint.Clear();
  OnlySomeReasons = 0;
  OnlyContainsUserCerts = OnlyContainsCACerts = OnlyContainsAttributeCerts = IndirectCRL = ReasonsIncluded = Unread =
      false;
}
ByteArray TElIssuingDistributionPointCRLExtension::GetOID() const { return kOidIDP; }

void TElIssuingDistributionPointCRLExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  DERElement seq;
  if (!keyfile::DERReadSingle(Value, 0x30, seq)) {
    Unread = true;
    return;
  }
  // A flag is FF, or 00 as if it were left out.
  auto flag = [this](const DERElement& e) {
    if (e.Content.size() != 1 || (e.Content[0] != 0x00 && e.Content[0] != 0xFF)) Unread = true;
    return !Unread && e.Content[0] == 0xFF;
  };
  DERReader r(seq.Content);
  DERElement e;
  while (!r.AtEnd()) {
    if (!r.Next(e)) {
      Unread = true;
      return;
    }
    switch (e.Tag) {
      case 0xA0: {
        DERElement full;
        TElASN1ConstrainedTag tree;
        auto* names = keyfile::DERReadSingle(e.Content, 0xA0, full)
                          ? x509der::AsConstructed(x509der::ParseOne(tree, full.Encoding), 0xA0)
                          : nullptr;
        if (!names || !DistributionPoint.LoadFromTag(names, false) || DistributionPoint.GetCount() == 0) {
          DistributionPoint.Clear();
          Unread = true;
        }
        break;
      }
      case 0x81: OnlyContainsUserCerts = flag(e); break;
      case 0x82: OnlyContainsCACerts = flag(e); break;
      case 0x83: {
        ReasonsIncluded = true;
        OnlySomeReasons = ReasonFlagsFromBits(x509der::ReadNamedBits(e.Content, 9));
        break;
      }
      case 0x84: IndirectCRL = flag(e); break;
      case 0x85: OnlyContainsAttributeCerts = flag(e); break;
      default: Unread = true; break;
    }
  }
}

ByteArray TElIssuingDistributionPointCRLExtension::GetValue() const {
  // What was not read is written back as it came.
  if (Unread) return TElCustomExtension::GetValue();
  static const uint8_t kTrue[] = {0xFF};
  ByteArray body;
  if (DistributionPoint.GetCount() > 0)
    x509der::Append(body, Element(0xA0, x509der::EncodeGeneralNames(DistributionPoint, 0xA0)));
  if (OnlyContainsUserCerts) x509der::Append(body, Element(0x81, kTrue));
  if (OnlyContainsCACerts) x509der::Append(body, Element(0x82, kTrue));
  if (ReasonsIncluded) {
    x509der::Append(body, Element(0x83, x509der::NamedBitsContent(ReasonFlagsToBits(OnlySomeReasons), 9)));
  }
  if (IndirectCRL) x509der::Append(body, Element(0x84, kTrue));
  if (OnlyContainsAttributeCerts) x509der::Append(body, Element(0x85, kTrue));
  return Element(0x30, body);
}

bool TElIssuingDistributionPointCRLExtension::IsEqual(const TElIssuingDistributionPointCRLExtension& o) const {
  return OnlySomeReasons == o.OnlySomeReasons && OnlyContainsUserCerts == o.OnlyContainsUserCerts &&
         OnlyContainsCACerts == o.OnlyContainsCACerts && OnlyContainsAttributeCerts == o.OnlyContainsAttributeCerts &&
         IndirectCRL == o.IndirectCRL && DistributionPoint.IsEqual(o.DistributionPoint) && Unread == o.Unread &&
         (!Unread || GetValue() == o.GetValue());
}

// --- what both sets share -----------------------------------------------------

TElCustomExtension* TElCRLExtensionSet::GetOtherExtension(int32_t Index) const {
  return Index >= 0 && Index < GetOtherCount() ? FOtherExtensions[size_t(Index)].get() : nullptr;
}

// Malformed elements end the reading with 8705; what was read before stays.
namespace {

// Calls Fn for each Extension of a SEQUENCE OF Extension element; stops with
// an error at the first malformed element or a second one of a kind.
template <typename Fn>
int32_t WalkExtensionList(ByteSpan Element, Fn&& Each) {
  DERElement list;
  if (!keyfile::DERReadSingle(Element, 0x30, list)) return SB_CRL_ERROR_INVALID_FORMAT;
  std::vector<ByteSpan> seen;
  DERReader items(list.Content);
  while (!items.AtEnd()) {
    DERElement ext, oid, flag, value;
    if (!items.Expect(0x30, ext)) return SB_CRL_ERROR_INVALID_FORMAT;
    DERReader parts(ext.Content);
    if (!parts.Expect(0x06, oid) || oid.Content.empty()) return SB_CRL_ERROR_INVALID_FORMAT;
    bool critical = false;
    uint8_t tag = 0;
    if (parts.PeekTag(tag) && tag == 0x01) {
      parts.Next(flag);
      if (flag.Content.size() != 1 || (flag.Content[0] != 0x00 && flag.Content[0] != 0xFF))
        return SB_CRL_ERROR_INVALID_FORMAT;
      critical = flag.Content[0] == 0xFF;
    }
    if (!parts.Expect(0x04, value) || !parts.AtEnd()) return SB_CRL_ERROR_INVALID_FORMAT;
    // One instance per kind: two differing copies leave a reader free to pick either.
    for (ByteSpan s : seen)
      if (Same(s, oid.Content)) return SB_CRL_ERROR_INVALID_FORMAT;
    seen.push_back(oid.Content);
    if (!Each(oid.Content, critical, value.Content)) return SB_CRL_ERROR_INVALID_FORMAT;
  }
  return 0;
}

}  // namespace

int32_t TElCRLExtensionSet::LoadList(ByteSpan Element) {
  return WalkExtensionList(Element, [this](ByteSpan OID, bool Critical, ByteSpan Value) {
    AddExtension(OID, Critical, Value);
    return true;
  });
}

void TElCRLExtensionSet::AddOther(ByteSpan OID, bool Critical, ByteSpan Value) {
  auto ext = std::make_unique<TElCustomExtension>();
  ext->SetCritical(Critical);
  ext->SetValue(Value);
  ext->SetOID(OID);
  FOtherExtensions.push_back(std::move(ext));
}

ByteArray TElCRLExtensionSet::SaveKinds(std::initializer_list<TElCustomExtension*> Kinds) const {
  ByteArray body;
  auto write = [&](TElCustomExtension& e) {
    e.SetAlwaysWriteCritical(FWriteCriticalFlag);
    x509der::Append(body, EncodeExtension(e.GetOID(), e.GetCritical(), e.GetValue(), FWriteCriticalFlag));
  };
  uint32_t bit = 1;
  for (TElCustomExtension* k : Kinds) {
    if (FPresent & bit) write(*k);
    bit <<= 1;
  }
  for (const auto& e : FOtherExtensions) write(*e);
  return Element(0x30, body);
}

// --- the CRL set ----------------------------------------------------------------

TElCRLExtensions::TElCRLExtensions()
    : FAuthorityKeyIdentifier(std::make_unique<TElAuthorityKeyIdentifierCRLExtension>()),
      FIssuerAlternativeName(std::make_unique<TElAlternativeNameExtension>(true)),
      FCRLNumber(std::make_unique<TElCRLNumberCRLExtension>()),
      FDeltaCRLIndicator(std::make_unique<TElDeltaCRLIndicatorCRLExtension>()),
      FIssuingDistributionPoint(std::make_unique<TElIssuingDistributionPointCRLExtension>()) {}

namespace {

template <typename T>
void Replace(std::unique_ptr<T>& Slot, std::unique_ptr<T> Fresh, bool Critical, ByteSpan Value) {
  Fresh->SetCritical(Critical);
  Fresh->SetValue(Value);
  Slot = std::move(Fresh);
}

}  // namespace

int32_t TElCRLExtensions::AddExtension(ByteSpan OID, bool Critical, ByteSpan Value) {
  if (Same(OID, kOidAKI)) {
    Replace(FAuthorityKeyIdentifier, std::make_unique<TElAuthorityKeyIdentifierCRLExtension>(), Critical, Value);
    FPresent |= crlAuthorityKeyIdentifier;
  } else if (Same(OID, kOidIAN)) {
    Replace(FIssuerAlternativeName, std::make_unique<TElAlternativeNameExtension>(true), Critical, Value);
    FPresent |= crlIssuerAlternativeName;
  } else if (Same(OID, kOidNumber)) {
    Replace(FCRLNumber, std::make_unique<TElCRLNumberCRLExtension>(), Critical, Value);
    FPresent |= crlCRLNumber;
  } else if (Same(OID, kOidDelta)) {
    Replace(FDeltaCRLIndicator, std::make_unique<TElDeltaCRLIndicatorCRLExtension>(), Critical, Value);
    FPresent |= crlDeltaCRLIndicator;
  } else if (Same(OID, kOidIDP)) {
    Replace(FIssuingDistributionPoint, std::make_unique<TElIssuingDistributionPointCRLExtension>(), Critical, Value);
    FPresent |= crlIssuingDistributionPoint;
  } else {
    AddOther(OID, Critical, Value);
  }
  return 0;
}

ByteArray TElCRLExtensions::SaveToBuffer() const {
  return SaveKinds({FAuthorityKeyIdentifier.get(), FIssuerAlternativeName.get(), FCRLNumber.get(),
                    FDeltaCRLIndicator.get(), FIssuingDistributionPoint.get()});
}

// --- the entry set --------------------------------------------------------------

TElCRLEntryExtensions::TElCRLEntryExtensions()
    : FReasonCode(std::make_unique<TElReasonCodeCRLExtension>()),
      FHoldInstructionCode(std::make_unique<TElHoldInstructionCodeCRLExtension>()),
      FInvalidityDate(std::make_unique<TElInvalidityDateCRLExtension>()),
      FCertificateIssuer(std::make_unique<TElCertificateIssuerCRLExtension>()) {}

int32_t TElCRLEntryExtensions::AddExtension(ByteSpan OID, bool Critical, ByteSpan Value) {
  if (Same(OID, kOidReason)) {
    Replace(FReasonCode, std::make_unique<TElReasonCodeCRLExtension>(), Critical, Value);
    FPresent |= crlReasonCode;
  } else if (Same(OID, kOidHold)) {
    Replace(FHoldInstructionCode, std::make_unique<TElHoldInstructionCodeCRLExtension>(), Critical, Value);
    FPresent |= crlHoldInstructionCode;
  } else if (Same(OID, kOidInvalidity)) {
    Replace(FInvalidityDate, std::make_unique<TElInvalidityDateCRLExtension>(), Critical, Value);
    FPresent |= crlInvalidityDate;
  } else if (Same(OID, kOidCertIssuer)) {
    Replace(FCertificateIssuer, std::make_unique<TElCertificateIssuerCRLExtension>(), Critical, Value);
    FPresent |= crlCertificateIssuer;
  } else {
    AddOther(OID, Critical, Value);
  }
  return 0;
}

bool TElCRLEntryExtensions::IsValidList(ByteSpan Element) {
  bool unknownCritical = false, hasIssuer = false;
  ByteSpan issuer;
  return IsValidList(Element, unknownCritical, hasIssuer, issuer);
}

bool TElCRLEntryExtensions::IsValidList(ByteSpan Element, bool& UnknownCritical, bool& HasIssuer, ByteSpan& Issuer) {
  UnknownCritical = HasIssuer = false;
  Issuer = ByteSpan();
  return WalkExtensionList(Element, [&](ByteSpan OID, bool Critical, ByteSpan Value) {
    if (Same(OID, kOidCertIssuer)) {
      HasIssuer = true;
      Issuer = Value;
      return true;
    }
    if (!Same(OID, kOidReason) && !Same(OID, kOidHold) && !Same(OID, kOidInvalidity)) {
      UnknownCritical = UnknownCritical || Critical;
      return true;
    }
    if (Same(OID, kOidReason)) {
      DERElement e;
      return keyfile::DERReadSingle(Value, 0x0A, e) && e.Content.size() == 1 && e.Content[0] <= 10;
    }
    if (Same(OID, kOidHold)) {
      DERElement e;
      return keyfile::DERReadSingle(Value, 0x06, e) && !e.Content.empty();
    }
    return true;
  }) == 0;
}

ByteArray TElCRLEntryExtensions::SaveToBuffer() const {
  return SaveKinds({FReasonCode.get(), FHoldInstructionCode.get(), FInvalidityDate.get(), FCertificateIssuer.get()});
}

void TElCRLEntryExtensions::Assign(const TElCRLEntryExtensions* Source) {
  if (!Source) return;
  LoadFromBuffer(Source->SaveToBuffer());
}

}  // namespace ovik
