#include "components/pki/records/pki_utils.h"

#include <cctype>
#include <vector>

#include "asn1/oid_tables.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/dc_auth_utils.h"
#include "components/pki/records/external_crypto.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/rsa/rsa_digest.h"
#include "names/punycode.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/ocsp/ocsp_storage.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_request.h"
#include "pki/x509/crl.h"
#include "pki/x509/crl_storage.h"
#include "rtl/bytes.h"
#include "rtl/text.h"

namespace ovik {

const char* const kMinorChainIssuesTolerated =
    "Minor chain issues tolerated: key usage, basic and name constraints, issuer key IDs, bad OCSP chains, "
    "invalid certificates and weak algorithms are not treated as errors";

std::string CPKIUtils::GetFriendlyNameFromRDN(const TElRelativeDistinguishedName& Name) {
  for (const char* oid : {"2.5.4.3", "1.2.840.113549.1.9.1", "2.5.4.41"}) {
    ByteArray id = StrToOID(oid);
    if (Name.IndexOfOID(id) >= 0) return Name.GetStringByOID(id);
  }
  return RDNToString(Name);
}

std::string CPKIUtils::GetCertSubjectDNString(const TElX509Certificate* Cert) {
  return Cert ? RDNToString(Cert->GetSubjectRDN()) : std::string();
}

int32_t CPKIUtils::ConvertCertificateValidity(TSBCertificateValidity Value) {
  switch (Value) {
    case cvOk: return 0;
    case cvSelfSigned: return 1;
    case cvInvalid:
    case cvStorageError: return 2;
    default: return 3;
  }
}

TSBCertificateValidity CPKIUtils::ConvertCertificateValidity(int32_t Value) {
  switch (Value) {
    case 0: return cvOk;
    case 1: return cvSelfSigned;
    case 3: return cvChainUnvalidated;
    default: return cvInvalid;
  }
}

namespace {
constexpr uint32_t kKeptReasonBits = 0x7FFF;  // vrBadData .. vrWeakAlgorithm
constexpr uint32_t kNativeUserEnforced = 1u << vrUserEnforced;
constexpr uint32_t kUserEnforcedBit = 0x8000;
}  // namespace

int32_t CPKIUtils::ConvertCertificateValidityReason(TSBCertificateValidityReason Value) {
  uint32_t r = Value & kKeptReasonBits;
  if (Value & kNativeUserEnforced) r |= kUserEnforcedBit;
  return int32_t(r);
}

TSBCertificateValidityReason CPKIUtils::ConvertCertificateValidityReasonBack(int32_t Value) {
  uint32_t v = uint32_t(Value);
  uint32_t r = v & kKeptReasonBits;
  if (v & kUserEnforcedBit) r |= kNativeUserEnforced;
  return r;
}

int32_t CPKIUtils::ConvertSignatureValidity(TSBCMSSignatureValidity Value) {
  switch (Value) {
    case csvValid: return 0;
    case csvInvalid: return 2;
    case csvSignerNotFound: return 3;
    case csvGeneralFailure: return 4;
    default: return 1;
  }
}

int32_t CPKIUtils::ConvertCertStatus(TElOCSPCertificateStatus Value) {
  return Value == csGood ? 1 : Value == csRevoked ? 2 : 0;
}

TElOCSPCertificateStatus CPKIUtils::ConvertCertStatusBack(int32_t Value) {
  return Value == 1 ? csGood : Value == 2 ? csRevoked : csUnknown;
}

int32_t CPKIUtils::ConvertRevocationReason(TSBCRLReasonFlag Value) {
  if (Value == rfObsolete1) return 0;
  // The reasons after the obsolete one move down by one bit.
  return 1 << (Value > rfObsolete1 ? Value - 1 : Value);
}

TSBCRLReasonFlag CPKIUtils::ConvertRevocationReasonBack(int32_t Value) {
  for (int f = rfKeyCompromise; f <= rfAACompromise; ++f)
    if (f != rfObsolete1 && ConvertRevocationReason(TSBCRLReasonFlag(f)) == Value) return TSBCRLReasonFlag(f);
  return rfUnspecified;
}

int32_t CPKIUtils::ConvertRevocationReasons(TSBCRLReasonFlags Value) {
  int32_t r = 0;
  for (int f = rfUnspecified; f <= rfAACompromise; ++f)
    if (Value & (1u << f)) r |= ConvertRevocationReason(TSBCRLReasonFlag(f));
  return r;
}

int32_t CPKIUtils::ConvertKeyUsage(const TElCertificateExtensions& Extensions) {
  int32_t r = 0;
  if (Extensions.Included & (1u << xkKeyUsage)) r |= int32_t(Extensions.KeyUsage.GetBits() & 0x1FF);
  if (Extensions.Included & (1u << xkExtendedKeyUsage)) {
    const auto& flags = TElExtendedKeyUsageExtension::Flags();
    for (size_t i = 0; i < flags.size() && i < 9; ++i)
      if (Extensions.ExtendedKeyUsage.*(flags[i].Flag)) r |= 0x200 << i;
  }
  return r;
}

void CPKIUtils::ConvertKeyUsageBack(int32_t Value, TElCertificateExtensions& Extensions) {
  uint32_t v = uint32_t(Value);
  Extensions.KeyUsage.SetBits(v & 0x1FF);
  const auto& flags = TElExtendedKeyUsageExtension::Flags();
  bool anyExtended = false;
  for (size_t i = 0; i < flags.size() && i < 9; ++i) {
    bool on = (v >> (9 + i)) & 1u;
    Extensions.ExtendedKeyUsage.*(flags[i].Flag) = on;
    anyExtended |= on;
  }
  auto mark = [&](TSBExtensionKind k, bool on) {
    if (on) Extensions.Included |= 1u << k;
    else Extensions.Included &= ~(1u << k);
  };
  mark(xkKeyUsage, (v & 0x1FF) != 0);
  mark(xkExtendedKeyUsage, anyExtended);
}

uint32_t CPKIUtils::ConvertKeyUsageBack2(int32_t Value) { return uint32_t(Value) & 0x1FF; }

TSBCertFileFormat CPKIUtils::ConvertCertFileFormat(int32_t Value) {
  if (Value < 1 || Value > 4) CDavUtils::RaiseException("Format not supported by X.509 certificates");
  return TSBCertFileFormat(Value);
}

TSBX509KeyFileFormat CPKIUtils::ConvertKeyFileFormat(int32_t Value) {
  switch (Value) {
    case 1: return kffDER;
    case 2: return kffPEM;
    case 5: return kffPVK;
    case 6: return kffPKCS8;
    case 7: return kffNET;
    default: CDavUtils::RaiseException("Format not supported by X.509 private keys");
  }
}

int32_t CPKIUtils::ConvertCrossCertificationValidationStrategy(TSBX509CrossCertificationValidationStrategy Value) {
  switch (Value) {
    case csvsOptimistic: return 1;
    case csvsPessimistic: return 2;
    case csvsSmart: return 0;
    default: return 3;
  }
}

TSBX509CrossCertificationValidationStrategy CPKIUtils::ConvertCrossCertificationValidationStrategyBack(int32_t Value) {
  switch (Value) {
    case 0: return csvsSmart;
    case 1: return csvsOptimistic;
    case 2: return csvsPessimistic;
    default: return csvsNoCrossCertification;
  }
}

int32_t CPKIUtils::ConvertWeakAlgorithmHandlingMode(TSBWeakAlgorithmHandlingMode Value) {
  return Value == wahWarning ? 1 : Value == wahError ? 2 : 0;
}

TSBWeakAlgorithmHandlingMode CPKIUtils::ConvertWeakAlgorithmHandlingModeBack(int32_t Value) {
  return Value == 1 ? wahWarning : Value == 2 ? wahError : wahIgnore;
}

int32_t CPKIUtils::ConvertTimestampType(TSBCMSTimestampType Value) {
  switch (Value) {
    case cvtGeneric: return 3;
    case cvtESC: return 4;
    case cvtContent: return 5;
    case cvtCertsAndCRLs: return 6;
    case cvtArchive: return 7;
    case cvtArchive2: return 8;
    case cvtArchive3: return 9;
    default: return 0;
  }
}

void CPKIUtils::ApplySettings(TElX509CertificateValidator* CertValidator, int32_t RevocationCheck, bool OfflineMode,
                              bool TolerateMinorChainIssues, int32_t GracePeriod, bool UseSystemCertificates,
                              bool IgnoreSystemTrust, bool UseMsCtl, TElCustomCertStorage* TrustedCerts,
                              TElCustomCertStorage* KnownCerts, TElCustomCRLStorage* KnownCrls,
                              TElOCSPResponseStorage* KnownOcsps, TElCustomCertStorage* BlockedCerts,
                              bool /*UseTLSSessionResumption*/, const std::string& /*TLSSessionGroup*/,
                              int32_t /*TLSSessionLifetime*/) {
  TElX509CertificateValidator& v = *CertValidator;
  if (TrustedCerts) v.AddTrustedCertificates(TrustedCerts);
  if (KnownCerts) v.AddKnownCertificates(KnownCerts);
  if (BlockedCerts) v.AddBlockedCertificates(BlockedCerts);
  if (KnownCrls) v.AddKnownCRLs(KnownCrls);
  if (KnownOcsps)
    for (int32_t i = 0; i < KnownOcsps->GetCount(); ++i) v.AddKnownOCSPResponse(KnownOcsps->GetResponse(i));
  v.SetOfflineMode(OfflineMode);
  v.SetRevocationMomentGracePeriod(GracePeriod);

  // CheckCRL, CheckOCSP, MandatoryCRLCheck, MandatoryOCSPCheck, preference.
  struct TKind {
    bool CRL, OCSP, MandatoryCRL, MandatoryOCSP;
    TSBX509RevocationCheckPreference Preference;
  };
  static const TKind kKinds[] = {
      {false, false, false, false, rcpCheckBoth},  // none: preference unchanged
      {true, true, false, false, rcpPreferOCSP},   {true, false, true, false, rcpPreferCRL},
      {false, true, false, true, rcpPreferOCSP},   {true, true, true, true, rcpCheckBoth},
      {true, false, false, false, rcpPreferCRL},   {false, true, false, false, rcpPreferOCSP},
      {true, true, false, false, rcpPreferCRL},    {true, true, false, false, rcpPreferOCSP},
  };
  int32_t kind = RevocationCheck >= 0 && RevocationCheck <= 8 ? RevocationCheck : 8;
  const TKind& k = kKinds[kind];
  v.SetCheckCRL(k.CRL);
  v.SetCheckOCSP(k.OCSP);
  v.SetMandatoryCRLCheck(k.MandatoryCRL);
  v.SetMandatoryOCSPCheck(k.MandatoryOCSP);
  v.SetMandatoryRevocationCheck(kind != 0);
  if (kind != 0) v.SetRevocationCheckPreference(k.Preference);

  if (TolerateMinorChainIssues) {
    v.SetIgnoreCAKeyUsage(true);
    v.SetIgnoreRevocationKeyUsage(true);
    v.SetIgnoreSSLKeyUsage(true);
    v.SetIgnoreBadOCSPChains(true);
    v.SetIgnoreCRLIssuerKeyID(true);
    v.SetIgnoreCertIssuerKeyID(true);
    v.SetIgnoreCABasicConstraints(true);
    v.SetIgnoreCANameConstraints(true);
    v.SetValidateInvalidCertificates(true);
    v.SetWeakAlgorithmHandlingMode(wahIgnore);
    // The relaxed checks are visible in the log of every run.
    v.GetLogger()->Log(kMinorChainIssuesTolerated);
  }
  v.SetUseSystemStorages(UseSystemCertificates);
  v.SetIgnoreSystemTrust(IgnoreSystemTrust);
  v.SetUseMicrosoftCTL(UseMsCtl);
}

namespace {

struct TSchemeItem {
  std::string Name, Value;
};

// "Name=Value" items separated by ";"; empty items are skipped.
std::vector<TSchemeItem> SplitSchemeParams(const std::string& Text) {
  std::vector<TSchemeItem> items;
  for (const std::string& part : SplitString(Text, ';')) {
    if (Trim(part).empty()) continue;
    size_t eq = part.find('=');
    if (eq == std::string::npos) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "Invalid scheme params value");
    items.push_back({Trim(part.substr(0, eq)), Trim(part.substr(eq + 1))});
  }
  return items;
}

int32_t DecimalOrZero(const std::string& Text) {
  int32_t v = 0;
  return TryStrToInt(Text, v) ? v : 0;
}

std::string PSSItems(int32_t SaltSize, int32_t TrailerField, int32_t MGF) {
  return ";SaltSize=" + std::to_string(SaltSize) + ";TrailerField=" + std::to_string(TrailerField) +
         ";MGFAlgorithm=" + std::to_string(MGF);
}

}  // namespace

std::string CPKIUtils::GetSchemeFromSchemeParams(const std::string& SchemeParams) {
  std::string scheme;
  for (const TSchemeItem& item : SplitSchemeParams(SchemeParams))
    if (SameText(item.Name, "Scheme")) scheme = item.Value;
  return scheme;
}

void CPKIUtils::ApplyPSSSchemeParamsToCert(TElX509Certificate* Cert, const std::string& SchemeParams,
                                           const std::string& HashAlgorithm) {
  if (Cert && dynamic_cast<TElRSAKeyMaterial*>(Cert->GetKeyMaterial()))
    ApplyPSSSchemeParamsToKeyMaterial(Cert->GetKeyMaterial(), SchemeParams, HashAlgorithm);
}

void CPKIUtils::ApplyPSSSchemeParamsToKeyMaterial(TElPublicKeyMaterial* KeyMaterial, const std::string& SchemeParams,
                                                  const std::string& HashAlgorithm) {
  auto* key = dynamic_cast<TElRSAKeyMaterial*>(KeyMaterial);
  if (!key) return;
  // Every item is checked before the key changes.
  std::vector<TSchemeItem> items = SplitSchemeParams(SchemeParams);
  for (const TSchemeItem& item : items)
    if (!SameText(item.Name, "SaltSize") && !SameText(item.Name, "StrLabel") &&
        !SameText(item.Name, "TrailerField") && !SameText(item.Name, "MGFAlgorithm") &&
        !SameText(item.Name, "MGFHashAlgorithm") && !SameText(item.Name, "Scheme") &&
        !SameText(item.Name, "InputIsHash"))
      CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "Invalid scheme params value");
  bool saltGiven = false;
  std::string mgfName, mgfHash;
  for (const TSchemeItem& item : items) {
    if (SameText(item.Name, "SaltSize")) {
      key->SetSaltSize(DecimalOrZero(item.Value));
      saltGiven = true;
    } else if (SameText(item.Name, "StrLabel")) {
      key->SetStrLabel(item.Value);
    } else if (SameText(item.Name, "TrailerField")) {
      key->SetTrailerField(DecimalOrZero(item.Value));
    } else if (SameText(item.Name, "MGFAlgorithm")) {
      mgfName = item.Value;
    } else if (SameText(item.Name, "MGFHashAlgorithm")) {
      mgfHash = item.Value;
    }
  }
  int32_t mgf = GetMGFAlgorithm(mgfName, mgfHash.empty() ? SB_ALGORITHM_UNKNOWN : GetHashAlgorithm(mgfHash));
  if (mgf != SB_ALGORITHM_UNKNOWN) key->SetMGFAlgorithm(mgf);
  if (!saltGiven && !HashAlgorithm.empty() && key->GetMGFAlgorithm() == SB_CERT_MGF1 && key->GetKeyScheme() != 2) {
    int32_t size = RSADigestSize(GetHashAlgorithm(HashAlgorithm));
    if (size > 0) key->SetSaltSize(size);
  }
}

std::string CPKIUtils::GetPSSSchemeParamsFromCert(const TElX509Certificate* Cert) {
  auto* key = Cert ? dynamic_cast<TElRSAKeyMaterial*>(Cert->GetKeyMaterial()) : nullptr;
  if (!key) return std::string();
  bool pss = key->GetKeyScheme() == 2;
  return PSSItems(key->GetSaltSize(), pss ? key->GetTrailerField() : 1, pss ? key->GetMGFAlgorithm() : SB_CERT_MGF1);
}

std::string CPKIUtils::GetPSSSchemeParamsFromSigAlg(const TElAlgorithmIdentifier* SigAlg) {
  auto* pss = dynamic_cast<const TElRSAPSSAlgorithmIdentifier*>(SigAlg);
  return pss ? PSSItems(pss->SaltSize, pss->TrailerField, pss->MGF) : std::string();
}

std::string CPKIUtils::GetPSSSchemeParamsFromCSR(const TElCertificateRequest* Request) {
  return Request ? GetPSSSchemeParamsFromSigAlg(Request->GetSignatureAlgorithmIdentifier()) : std::string();
}

std::string CPKIUtils::GetGeneralName(const TElGeneralName& Name) {
  switch (Name.NameType) {
    case gnRFC822Name: return Name.RFC822Name;
    case gnDNSName: return Name.DNSName;
    case gnUniformResourceIdentifier: return Name.UniformResourceIdentifier;
    case gnIPAddress: return Name.IpAddressBytes.empty() ? Name.IpAddress : IPAddressToString(Name.IpAddressBytes);
    case gnDirectoryName: return Name.DirectoryName ? RDNToString(*Name.DirectoryName) : std::string();
    case gnEdiPartyName:
      return Name.EdiPartyName ? Name.EdiPartyName->NameAssigner + ";" + Name.EdiPartyName->PartyName : std::string();
    case gnRegisteredID: return OIDToStr(Name.RegisteredID);
    case gnOtherName: return Name.OtherName ? BinaryToHex(Name.OtherName->Value) : std::string();
    case gnPermanentIdentifier:
      return Name.PermanentIdentifier ? BinaryToHex(Name.PermanentIdentifier->IdentifierValue) + ";" +
                                            OIDToStr(Name.PermanentIdentifier->Assigner)
                                      : std::string();
    default: return std::string();
  }
}

namespace {

// A host name after its Punycode conversion: labels of letters, digits and
// inner hyphens, 1 to 63 characters each, at most 253 in all.
bool IsDomainName(const std::string& Text) {
  std::string ascii;
  try {
    ascii = HostNameToPunycode(Text);
  } catch (const std::exception&) {
    return false;
  }
  if (ascii.empty() || ascii.size() > 253) return false;
  for (const std::string& label : SplitString(ascii, '.')) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

}  // namespace

bool CPKIUtils::SetGeneralName(TElGeneralName& Name, const std::string& Value) {
  if (Value.find("://") != std::string::npos) {
    Name.NameType = gnUniformResourceIdentifier;
    Name.UniformResourceIdentifier = Value;
    return true;
  }
  if (Value.find('@') != std::string::npos) {
    Name.NameType = gnRFC822Name;
    Name.RFC822Name = Value;
    return true;
  }
  ByteArray ip = StringToIPAddress(Value);
  if (!ip.empty()) {
    Name.NameType = gnIPAddress;
    Name.IpAddressBytes = ip;
    Name.IpAddress = Value;
    return true;
  }
  if (IsDomainName(Value)) {
    Name.NameType = gnDNSName;
    Name.DNSName = Value;
    return true;
  }
  // A name text with at least one known attribute.
  auto dn = std::make_unique<TElRelativeDistinguishedName>();
  if (StringToRDN(*dn, Value, false) && dn->GetCount() > 0) {
    Name.NameType = gnDirectoryName;
    Name.DirectoryName = std::move(dn);
    return true;
  }
  ByteArray value;
  if (Value.empty() || !TryHexToBinary(Value, value)) return false;
  Name.NameType = gnOtherName;
  if (!Name.OtherName) Name.OtherName = std::make_unique<TElOtherName>();
  Name.OtherName->SetValue(value);
  return true;
}

std::string CPKIUtils::EncodeConfigCert(const TElX509Certificate* Cert) {
  return Cert ? BinaryToHex(Cert->GetCertificateBytes()) : std::string();
}

std::string CPKIUtils::EncodeConfigCRL(const TElCertificateRevocationList* Crl) {
  return Crl ? BinaryToHex(Crl->GetCRLBinary()) : std::string();
}

ByteArray EncodedOCSPResponse(const TElOCSPResponse& Response) {
  int32_t size = 0;
  Response.SaveToBuffer(nullptr, size);
  ByteArray out(size_t(size > 0 ? size : 0));
  if (size <= 0 || !Response.SaveToBuffer(out.data(), size)) return ByteArray();
  out.resize(size_t(size));
  return out;
}

std::string CPKIUtils::EncodeConfigOCSP(const TElOCSPResponse* Ocsp) {
  return Ocsp ? BinaryToHex(EncodedOCSPResponse(*Ocsp)) : std::string();
}

}  // namespace ovik

namespace ovik {

namespace {

constexpr int32_t kDCAuthJSONMode = 4;
const char* const kDCMainOperation = "MainOperation";

// The key algorithm of a certificate algorithm code (rows of the
// certificate algorithm table).
int32_t KeyAlgorithmOfCertAlgorithm(int32_t Code) {
  struct TRange {
    int32_t From, To, Key;
  };
  static const TRange kRanges[] = {{0, 3, 0x7401},   {4, 5, 0x7402},   {6, 6, 0x7407},   {7, 13, 0x7401},
                                   {14, 14, 0x7403}, {15, 22, 0x7405}, {23, 23, 0x7404}, {24, 24, 0x740A},
                                   {25, 25, 0x7404}, {26, 26, 0x740A}, {27, 32, 0x7405}, {33, 33, 0x7401},
                                   {34, 35, 0x7402}, {48, 51, 0x7401}, {52, 59, 0x7405}, {60, 61, 0x7402},
                                   {62, 69, 0x7401}, {70, 85, 0x7405}, {86, 87, 0x7402}, {88, 93, 0x740B}};
  for (const TRange& r : kRanges)
    if (Code >= r.From && Code <= r.To) return r.Key;
  return SB_ALGORITHM_UNKNOWN;
}

void CheckAsyncSignMethod(int32_t Method) {
  if (Method != 0 && Method != 1) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "Unsupported async sign method");
}

}  // namespace

std::string CPKIUtils::ExternalDCSignBegin(CExternalCrypto* ExternalCrypto, const std::string&, const std::string&,
                                           const std::string& Pars, const std::string& Data) {
  if (!ExternalCrypto) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "No external crypto settings");
  const int32_t method = ExternalCrypto->GetMethod();
  CheckAsyncSignMethod(method);
  ByteArray hash;
  if (!TryHexToBinary(Data, hash) || hash.empty())
    CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Invalid data to sign (hexadecimal expected)");
  const std::vector<TSchemeItem> items = SplitSchemeParams(Pars);
  bool pss = false;
  for (const TSchemeItem& item : items)
    if (SameText(item.Name, "Scheme")) pss = SameText(item.Value, "PSS");
  const int32_t hashAlgorithm = ExternalCrypto->GetHashAlgorithmID();
  TElDCParameters dc;
  dc.SetSigningMethod(method);
  dc.SetDocumentID(ExternalCrypto->GetAsyncDocumentID());
  TElDCDefaultRequestFactory factory;
  std::unique_ptr<TElDCAsyncState> state;
  if (method == 0) {
    TElDCX509SignParameters x;
    x.PKAlgorithm =
        KeyAlgorithmOfCertAlgorithm(GetCertPublicKeyAlgorithm(ExternalCrypto->GetPublicKeyAlgorithm()));
    x.UsePSS = pss;
    std::string mgfName, mgfHash;
    for (const TSchemeItem& item : items) {
      if (SameText(item.Name, "SaltSize")) x.SaltSize = DecimalOrZero(item.Value);
      else if (SameText(item.Name, "TrailerField")) x.TrailerField = DecimalOrZero(item.Value);
      else if (SameText(item.Name, "MGFAlgorithm")) mgfName = item.Value;
      else if (SameText(item.Name, "MGFHashAlgorithm")) mgfHash = item.Value;
      else continue;
      x.PSSParamsPresent = true;
    }
    if (!mgfName.empty())
      x.MGFAlgorithm = GetMGFAlgorithm(mgfName, mgfHash.empty() ? hashAlgorithm : GetHashAlgorithm(mgfHash));
    state = factory.CreatePKCS1SignRequest(kDCMainOperation, hash, hashAlgorithm, x, false, ByteSpan(), &dc);
  } else {
    TElDCPKCS7SignParameters p;
    p.Set(TElDCPKCS7SignParameters::pfUsePSS, pss);
    state = factory.CreatePKCS7SignRequest(kDCMainOperation, hash, hashAlgorithm, p, ByteSpan(), &dc);
  }
  TDCRequestCredentials credentials{ExternalCrypto->GetKeyID(), ExternalCrypto->GetKeySecret(),
                                    ExternalCrypto->GetCustomParams()};
  return CDCAuthUtils::EncodeState(*state, ExternalCrypto->GetMode() == kDCAuthJSONMode, &credentials);
}

std::string CPKIUtils::ExternalDCSignEnd(CExternalCrypto* ExternalCrypto, const std::string& Data) {
  if (!ExternalCrypto) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "No external crypto settings");
  const int32_t method = ExternalCrypto->GetMethod();
  CheckAsyncSignMethod(method);
  std::unique_ptr<TElDCAsyncState> state = CDCAuthUtils::FindStateByDocumentID(
      Data, ExternalCrypto->GetAsyncDocumentID(), ExternalCrypto->GetMode() == kDCAuthJSONMode);
  const std::string_view subtype = method == 0 ? SB_DC_SUBTYPE_PKCS1 : SB_DC_SUBTYPE_PKCS7;
  const int32_t operation = method == 0 ? SB_DC_OPERATION_PKCS1_SIGN : SB_DC_OPERATION_PKCS7_SIGN;
  if (!state->IsSubtype(subtype))
    throw EElDCProcessingError(SB_DC_ERROR_BAD_STATE_DATA, "The reply is for another signing method");
  for (int32_t i = 0; i < state->GetMessageCount(); ++i) {
    const TElDCMessage* m = state->GetMessage(i);
    if (m->GetKind() == dmkError) {
      const auto* e = static_cast<const TElDCErrorMessage*>(m);
      throw EElDCProcessingError(e->GetCode(), "The signing service reported an error: " + e->GetErrorMessage());
    }
  }
  // Only a signature that answers a request of this state counts.
  for (int32_t i = 0; i < state->GetMessageCount(); ++i) {
    const TElDCMessage* m = state->GetMessage(i);
    if (m->GetKind() != dmkOperationResponse) continue;
    const auto* r = static_cast<const TElDCOperationResponseMessage*>(m);
    if (r->GetOperation() == operation && state->GetOriginalRequest(*r) && !r->GetResult().empty())
      return BinaryToHex(r->GetResult());
  }
  throw EElDCProcessingError(SB_DC_ERROR_BAD_STATE_DATA, "The signing service's reply holds no signature");
}

}  // namespace ovik
