/*
 * Wraps one core certificate object behind properties of plain text, numbers and byte arrays, and
 * searches lists of such wrappers by encoding or by signer identifier. The loading constructors
 * hand an empty core object to the loader, while the default constructor and the setters prepare a
 * certificate for generation. Extension properties such as the CRL and OCSP locations share a
 * presence mask in the core object: the getter looks at the mask before the fields, and the setter
 * fills the fields and sets the bit, or clears just the bit to drop the extension. Lists travel as
 * text joined with "|". The key algorithm and curve names are kept beside the core object and
 * survive its replacement, so a full copy has to carry them over itself.
 */
#include "components/pki/records/certificate_record.h"

#include <vector>

#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/certificate_loader.h"
#include "components/pki/records/pki_utils.h"
#include "crypto/pubkey/ec_key_material.h"
#include "components/pki/records/record_lists.h"
#include "names/general_names.h"
#include "names/rdn.h"
#include "rtl/datetime.h"

namespace ovik {

namespace {

// id-ad-ocsp content octets (1.3.6.1.5.5.7.48.1).
const ByteArray kAdOcsp = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01};

// The mask holds one bit per extension kind, at the position given by the enum value: a kind of
// value 3 tests 0x8. A clear bit means the extension is absent, even when its fields still hold
// data.
bool Has(const TElCertificateExtensions& e, TSBExtensionKind k) { return (e.Included >> k) & 1u; }
// Changes the bit and nothing else. Fields of a dropped extension keep their old contents, which
// is why the list setters clear them before filling them again.
void Include(TElCertificateExtensions& e, TSBExtensionKind k, bool on) {
  if (on) e.Included |= 1u << k;
  else e.Included &= ~(1u << k);
}

// "|"-separated items, empty ones dropped.
std::vector<std::string> SplitItems(const std::string& text) {
  // "a||b|" gives "a" and "b": the gap between the two bars and the end after the last bar have no
  // length and are skipped.
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t bar = text.find('|', start);
    // With no further bar the rest of the text is the last item; start then becomes size + 1,
    // which ends the loop.
    if (bar == std::string::npos) bar = text.size();
    if (bar > start) out.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  return out;
}

// An empty item adds neither text nor a bar, so names that LocationText passes over leave no gap
// in the list.
void Append(std::string& list, const std::string& item) {
  if (item.empty()) return;
  if (!list.empty()) list += '|';
  list += item;
}

// DNS name, URI or IP address text; other kinds give nothing.
std::string LocationText(const TElGeneralName* n) {
  // A missing name is treated like an unsupported kind, so callers may pass the pointer on without
  // testing it.
  if (!n || (n->NameType != gnDNSName && n->NameType != gnUniformResourceIdentifier && n->NameType != gnIPAddress))
    return std::string();
  return CPKIUtils::GetGeneralName(*n);
}

// The extension set of a certificate under construction, copied through its
// encoding: the set's own copy takes stored values only, not fields written
// since.
void CopyExtensionSet(const TElCertificateExtensions& from, TElCertificateExtensions& to) {
  // The writer takes a pointer to a set that is not const, hence the cast.
  TElExtensionWriter writer(const_cast<TElCertificateExtensions*>(&from), false);
  ByteArray seq = writer.WriteExtensions();
  to.Clear();
  // The target starts with no extension marked present, so nothing from its earlier contents can
  // show through beside what the reader adds.
  to.Included = 0;
  auto tree = TElASN1ConstrainedTag::CreateInstance();
  // The encoding has to be exactly one element with tag 0x30, the SEQUENCE of extensions.
  // Otherwise the function returns quietly and the target stays empty.
  if (!tree->LoadFromBuffer(seq) || tree->GetCount() != 1 || !tree->GetField(0)->CheckType(0x30, true)) return;
  auto* list = static_cast<TElASN1ConstrainedTag*>(tree->GetField(0));
  TElExtensionReader reader(&to, false);
  for (int32_t j = 0; j < list->GetCount(); ++j) reader.ReadExtensionTag(list->GetField(j));
}

}  // namespace

TDateTime OneYearLater(TDateTime From) {
  int y, mo, d;
  DecodeDate(From, y, mo, d);
  // For 29 February 2024 at 18:00, 29 February 2025 cannot be encoded, so the day becomes 28
  // February 2025. No other day of the year can vanish in the next one, so 28 is the right
  // fallback.
  TDateTime day = 0;
  if (!TryEncodeDate(y + 1, mo, d, day)) day = EncodeDate(y + 1, mo, 28);
  // Subtracting the start of the original day leaves the time of day, which is put back on the new
  // date: 18:00 stays 18:00.
  return day + (From - EncodeDate(y, mo, d));
}

CCertificate::CCertificate() : FCertificate(std::make_unique<TElX509CertificateEx>()) {
  // The clock is read once, so that both ends of the validity period derive from the same moment.
  TDateTime from = NowUTC();
  FCertificate->SetValidFrom(from);
  FCertificate->SetValidTo(OneYearLater(from));
}

// The loading constructors start from an empty certificate, not from the
// generation defaults.
CCertificate::CCertificate(const std::string& Path) : CCertificate(Path, std::string()) {}

// Builds the core object directly instead of delegating to the default constructor, which would
// set a validity period before the load.
CCertificate::CCertificate(const std::string& Path, const std::string& Password)
    : FCertificate(std::make_unique<TElX509CertificateEx>()) {
  CCertificateLoader::LoadCertificate(*FCertificate, Path, Password);
}

CCertificate::CCertificate(TElStream& Stream) : CCertificate(Stream, std::string()) {}

CCertificate::CCertificate(TElStream& Stream, const std::string& Password)
    : FCertificate(std::make_unique<TElX509CertificateEx>()) {
  CCertificateLoader::LoadCertificate(*FCertificate, Stream, Password);
}

CCertificate::CCertificate(ByteSpan Bytes, int32_t StartIndex, int32_t Count)
    : CCertificate(Bytes, StartIndex, Count, std::string()) {}

CCertificate::CCertificate(ByteSpan Bytes, int32_t StartIndex, int32_t Count, const std::string& Password)
    : FCertificate(std::make_unique<TElX509CertificateEx>()) {
  CCertificateLoader::LoadCertificate(*FCertificate, Bytes, StartIndex, Count, Password);
}

CCertificate::CCertificate(ByteSpan CertBytes, int32_t CertStartIndex, int32_t CertCount, ByteSpan KeyBytes,
                           int32_t KeyStartIndex, int32_t KeyCount, const std::string& Password)
    : FCertificate(std::make_unique<TElX509CertificateEx>()) {
  CCertificateLoader::LoadCertificate(*FCertificate, CertBytes, CertStartIndex, CertCount, KeyBytes, KeyStartIndex,
                                      KeyCount, Password);
}

CCertificate::CCertificate(const std::string& CertPath, const std::string& KeyPath, const std::string& Password)
    : FCertificate(std::make_unique<TElX509CertificateEx>()) {
  CCertificateLoader::LoadCertificate(*FCertificate, CertPath, KeyPath, Password);
}

CCertificate::CCertificate(TElStream& CertStream, TElStream* KeyStream, const std::string& Password)
    : FCertificate(std::make_unique<TElX509CertificateEx>()) {
  CCertificateLoader::LoadCertificate(*FCertificate, CertStream, KeyStream, Password);
}

CCertificate::~CCertificate() = default;

// An empty string marks the name as not read yet. A value given through SetKeyAlgorithm is
// therefore returned in place of the certificate's own, and setting an empty one makes the next
// call read the certificate again.
std::string CCertificate::GetKeyAlgorithm() {
  if (FKeyAlg.empty()) FKeyAlg = CPKIUtils::GetCertPublicKeyAlgorithmStr(FCertificate->GetPublicKeyAlgorithm());
  return FKeyAlg;
}

std::string CCertificate::GetCurve() {
  if (!FECCurve.empty()) return FECCurve;
  // The cast gives null both for a missing key and for a key of another kind; the result is then
  // empty and the next call looks again.
  if (auto* ec = dynamic_cast<TElECKeyMaterial*>(FCertificate->GetKeyMaterial())) {
    FECCurve = CPKIUtils::GetECCurveStr(ec->GetCurve());
    // A curve without a name in the table is reported by its dotted object identifier.
    if (FECCurve.empty()) FECCurve = OIDToStr(ec->GetCurveOID());
  }
  return FECCurve;
}

std::string CCertificate::GetHashAlgorithm() const {
  return CPKIUtils::GetHashAlgorithmStr(FCertificate->GetHashAlgorithm());
}

void CCertificate::SetHashAlgorithm(const std::string& Value) {
  FCertificate->SetHashAlgorithm(CPKIUtils::GetHashAlgorithm(Value));
}

// Signature algorithms are named through the same function as the public key algorithms in
// GetKeyAlgorithm.
std::string CCertificate::GetSigAlgorithm() const {
  return CPKIUtils::GetCertPublicKeyAlgorithmStr(FCertificate->GetSignatureAlgorithm());
}

int32_t CCertificate::GetKeyUsage() const { return CPKIUtils::ConvertKeyUsage(FCertificate->GetExtensions()); }
void CCertificate::SetKeyUsage(int32_t Value) { CPKIUtils::ConvertKeyUsageBack(Value, FCertificate->GetExtensions()); }

// Gives the key in DER form. No key material, no private key and a failed export all return the
// same empty array, so a caller cannot tell them apart by the result.
ByteArray CCertificate::GetPrivateKeyBytes() const {
  if (!FCertificate->GetKeyMaterial() || !FCertificate->GetPrivateKeyExists()) return ByteArray();
  try {
    return FCertificate->SaveKeyToBytes(kffDER, std::string());
  } catch (const std::exception&) {
    return ByteArray();  // a key that cannot be exported
  }
}

void CCertificate::Assign(CDavContainerComponentBase* Source) {
  auto* src = dynamic_cast<CCertificate*>(Source);
  // A null source fails the cast just as a record of another type does, and raises before this
  // record has changed.
  if (!src) CDavUtils::RaiseInvalidObjectTypeException();
  AssignCert(src->FCertificate.get(), true);
  // These come after AssignCert because that call leaves both cached names alone; without the two
  // lines the record would describe the new certificate with the old one's names.
  FECCurve = src->FECCurve;
  FKeyAlg = src->FKeyAlg;
}

// Makes a new record with the generation defaults, not a copy of this one.
std::unique_ptr<CDavContainerComponentBase> CCertificate::CreateInstance() { return std::make_unique<CCertificate>(); }

// Builds the copy aside and swaps it in at the end. A failure on the way keeps the old
// certificate, and Cert may even be the object this record holds now. A null Cert leaves an empty
// certificate without the default validity dates. Pointers taken earlier from GetNativeCertificate
// are no longer valid afterwards.
void CCertificate::AssignCert(const TElX509Certificate* Cert, bool CopyPrivateKey) {
  auto fresh = std::make_unique<TElX509CertificateEx>();
  if (Cert) {
    // A size of 1 or more means the certificate already has an encoding and can be cloned whole;
    // size 0 means it has not been generated or loaded yet.
    if (Cert->GetCertificateSize() >= 1) {
      Cert->Clone(fresh.get(), CopyPrivateKey);
    } else {
      // A certificate under construction: copy what generation reads.
      CopyExtensionSet(Cert->GetExtensions(), fresh->GetExtensions());
      // The hash algorithm is taken over when the source is of the extended class; for another
      // source the new object keeps its own setting.
      if (auto* ex = dynamic_cast<const TElX509CertificateEx*>(Cert)) fresh->SetHashAlgorithm(ex->GetHashAlgorithm());
      fresh->SetSerialNumber(Cert->GetSerialNumber());
      fresh->SetValidFrom(Cert->GetValidFrom());
      fresh->SetValidTo(Cert->GetValidTo());
      fresh->GetIssuerRDN().Assign(&Cert->GetIssuerRDN());
      fresh->GetSubjectRDN().Assign(&Cert->GetSubjectRDN());
    }
  }
  FCertificate = std::move(fresh);
}

ByteArray CCertificate::GetBytes() const { return ToByteArray(FCertificate->GetCertificateBytes()); }

bool CCertificate::GetCA() const {
  const auto& e = FCertificate->GetExtensions();
  // Both the bit and the flag are needed: an end-entity certificate may carry basic constraints
  // with the CA flag off.
  return Has(e, xkBasicConstraints) && e.BasicConstraints.CA;
}

// Passing false removes the whole basic constraints extension, not just the flag. The flag may
// stay true in the fields, which does no harm to GetCA because it tests the bit first.
void CCertificate::SetCA(bool Value) {
  auto& e = FCertificate->GetExtensions();
  Include(e, xkBasicConstraints, Value);
  if (Value) e.BasicConstraints.CA = true;
}

ByteArray CCertificate::GetCAKeyID() const {
  const auto& e = FCertificate->GetExtensions();
  return Has(e, xkAuthorityKeyIdentifier) ? e.AuthorityKeyIdentifier.KeyIdentifier : ByteArray();
}

// Flattens the names of the distribution points into one list, so the text no longer shows which
// names belonged to the same point.
std::string CCertificate::GetCRLDistributionPoints() const {
  const auto& e = FCertificate->GetExtensions();
  std::string out;
  if (!Has(e, xkCRLDistributionPoints)) return out;
  const auto& cdp = e.CRLDistributionPoints;
  for (int32_t i = 0; i < cdp.GetCount(); ++i) {
    const TElDistributionPoint* p = cdp.GetDistributionPoint(i);
    // A distribution point may come without a name of its own, for instance with just a CRL
    // issuer; it adds nothing to the list.
    if (!p || !p->DistributionPoint) continue;
    for (int32_t j = 0; j < p->DistributionPoint->GetCount(); ++j) Append(out, LocationText(p->DistributionPoint->GetName(j)));
  }
  return out;
}

// Each item becomes a distribution point of its own with a single URI name, so "x|y" makes two
// points. DNS names and addresses that the getter returned are stored as URIs when the text is set
// back.
void CCertificate::SetCRLDistributionPoints(const std::string& Value) {
  auto& e = FCertificate->GetExtensions();
  std::vector<std::string> items = SplitItems(Value);
  // A text made of bars alone, such as "||", counts as empty too and drops the extension.
  if (items.empty()) {
    Include(e, xkCRLDistributionPoints, false);
    return;
  }
  auto& cdp = e.CRLDistributionPoints;
  cdp.Clear();
  cdp.SetCount(int32_t(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    TElDistributionPoint* p = cdp.GetDistributionPoint(int32_t(i));
    // The mask names the parts in use. Setting the name bit alone leaves out reasons and CRL
    // issuer.
    p->IncludedParts = TSBDistributionPointParts(1u << partName);
    p->DistributionPoint->Clear();
    if (p->CRLIssuer) p->CRLIssuer->Clear();
    // Add returns the index of the new name, which is used at once to fetch it for filling.
    TElGeneralName* n = p->DistributionPoint->GetName(p->DistributionPoint->Add());
    n->NameType = gnUniformResourceIdentifier;
    n->UniformResourceIdentifier = items[i];
  }
  Include(e, xkCRLDistributionPoints, true);
}

ByteArray CCertificate::GetFingerprint() const { return FCertificate->GetHashSHA1(); }
std::string CCertificate::GetFriendlyName() const { return FCertificate->GetFriendlyName(); }

// Without key material the size is reported as 0 and the core is not asked for it.
int32_t CCertificate::GetKeyBits() const { return FCertificate->GetKeyMaterial() ? FCertificate->GetPublicKeySize() : 0; }

ByteArray CCertificate::GetKeyFingerprint() const { return FCertificate->GetKeyFingerprint(); }

// The validity question is put to the core once a private key is known to exist; a certificate
// with just its public key gives false.
bool CCertificate::GetKeyValid() const { return FCertificate->GetPrivateKeyExists() && FCertificate->GetKeyValid(); }

std::string CCertificate::GetOCSPLocations() const {
  const auto& e = FCertificate->GetExtensions();
  std::string out;
  if (!Has(e, xkAuthorityInformationAccess)) return out;
  const auto& aia = e.AuthorityInformationAccess;
  for (int32_t i = 0; i < aia.GetCount(); ++i) {
    const TElAccessDescription* d = aia.GetAccessDescription(i);
    // This extension also lists other access methods, such as where to fetch the issuer's
    // certificate; those entries are passed over.
    if (d && d->AccessMethod == kAdOcsp) Append(out, LocationText(d->AccessLocation.get()));
  }
  return out;
}

// Rewrites the whole authority information access extension. After the call it holds OCSP entries
// alone, and an empty list removes it together with entries for other methods.
void CCertificate::SetOCSPLocations(const std::string& Value) {
  auto& e = FCertificate->GetExtensions();
  std::vector<std::string> items = SplitItems(Value);
  if (items.empty()) {
    Include(e, xkAuthorityInformationAccess, false);
    return;
  }
  auto& aia = e.AuthorityInformationAccess;
  aia.Clear();
  aia.SetCount(int32_t(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    TElAccessDescription* d = aia.GetAccessDescription(int32_t(i));
    d->SetAccessMethod(kAdOcsp);
    // The location object is reused when the description already has one and created otherwise, so
    // the two writes below have a target.
    if (!d->AccessLocation) d->AccessLocation = std::make_unique<TElGeneralName>();
    d->AccessLocation->NameType = gnUniformResourceIdentifier;
    d->AccessLocation->UniformResourceIdentifier = items[i];
  }
  Include(e, xkAuthorityInformationAccess, true);
}

bool CCertificate::GetOCSPNoCheck() const { return Has(FCertificate->GetExtensions(), xkOCSPNoCheck); }
void CCertificate::SetOCSPNoCheck(bool Value) { Include(FCertificate->GetExtensions(), xkOCSPNoCheck, Value); }

std::string CCertificate::GetPolicyIDs() const {
  const auto& e = FCertificate->GetExtensions();
  std::string out;
  if (!Has(e, xkCertificatePolicies)) return out;
  for (int32_t i = 0; i < e.CertificatePolicies.GetCount(); ++i) {
    const TElSinglePolicyInformation* p = e.CertificatePolicies.GetPolicyInformation(i);
    if (p) Append(out, OIDToStr(p->PolicyIdentifier));
  }
  return out;
}

void CCertificate::SetPolicyIDs(const std::string& Value) {
  auto& e = FCertificate->GetExtensions();
  std::vector<std::string> items = SplitItems(Value);
  // Every item is parsed before anything changes, so a bad one leaves the
  // policies as they were.
  std::vector<ByteArray> oids;
  for (const std::string& item : items) {
    ByteArray oid;
    // With "1.2.3|x" the first item is already in the local list when "x" raises, but the
    // certificate's own policies have not been touched.
    if (!TryStrToOID(item, oid) || oid.empty()) CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Invalid policy identifier");
    oids.push_back(std::move(oid));
  }
  if (oids.empty()) {
    Include(e, xkCertificatePolicies, false);
    return;
  }
  auto& cp = e.CertificatePolicies;
  cp.Clear();
  cp.SetCount(int32_t(oids.size()));
  for (size_t i = 0; i < oids.size(); ++i) cp.GetPolicyInformation(int32_t(i))->SetPolicyIdentifier(oids[i]);
  Include(e, xkCertificatePolicies, true);
}

bool CCertificate::GetPrivateKeyExists() const { return FCertificate->GetPrivateKeyExists(); }
bool CCertificate::GetPrivateKeyExtractable() const {
  return FCertificate->GetPrivateKeyExists() && FCertificate->GetPrivateKeyExtractable();
}
ByteArray CCertificate::GetPublicKeyBytes() const { return FCertificate->GetPublicKeyBytes(); }

// Folds two flags into one number: 1 is compliance with SSCD, 2 is compliance without it, and 0
// covers a missing extension as well as one that does not state compliance.
int32_t CCertificate::GetQualifiedStatements() const {
  const auto& e = FCertificate->GetExtensions();
  if (!Has(e, xkQualifiedStatements) || !e.QualifiedStatements.Compliance) return 0;
  return e.QualifiedStatements.SSCD ? 1 : 2;
}

// The reverse of the mapping in the getter. A number other than 0, 1 or 2 raises and leaves the
// extension as it was.
void CCertificate::SetQualifiedStatements(int32_t Value) {
  auto& e = FCertificate->GetExtensions();
  switch (Value) {
    case 0: Include(e, xkQualifiedStatements, false); return;
    case 1:
    case 2:
      e.QualifiedStatements.Compliance = true;
      e.QualifiedStatements.SSCD = Value == 1;
      Include(e, xkQualifiedStatements, true);
      return;
    default: CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Unsupported qualified statements");
  }
}

namespace {

// Modulus (0) or public exponent (1) of an RSA key; empty for other keys.
ByteArray RSAPart(const TElX509Certificate& c, int part) {
  // The core is asked twice: first without buffers, just to learn the two sizes, then with buffers
  // of those sizes. The first call's result is not looked at, because sizes left at 0 already say
  // there is no RSA key.
  int32_t ms = 0, es = 0;
  c.GetRSAParams(nullptr, ms, nullptr, es);
  if (ms <= 0 || es <= 0) return ByteArray();
  ByteArray m(static_cast<size_t>(ms)), x(static_cast<size_t>(es));
  if (!c.GetRSAParams(m.data(), ms, x.data(), es)) return ByteArray();
  // The second call may report shorter lengths than the first, so both arrays are cut to what was
  // really written.
  m.resize(static_cast<size_t>(ms));
  x.resize(static_cast<size_t>(es));
  return part == 0 ? m : x;
}

}  // namespace

ByteArray CCertificate::GetRSAModulus() const { return RSAPart(*FCertificate, 0); }
ByteArray CCertificate::GetRSAExponent() const { return RSAPart(*FCertificate, 1); }

bool CCertificate::GetSelfSigned() const { return FCertificate->GetSelfSigned(); }
ByteArray CCertificate::GetSerialNumber() const { return FCertificate->GetSerialNumber(); }
void CCertificate::SetSerialNumber(ByteSpan Value) { FCertificate->SetSerialNumber(Value); }

ByteArray CCertificate::GetSubjectKeyID() const {
  const auto& e = FCertificate->GetExtensions();
  return Has(e, xkSubjectKeyIdentifier) ? e.SubjectKeyIdentifier.KeyIdentifier : ByteArray();
}

void CCertificate::SetSubjectKeyID(ByteSpan Value) {
  auto& e = FCertificate->GetExtensions();
  // An empty identifier means no extension, rather than an extension with an empty value.
  if (Value.empty()) {
    Include(e, xkSubjectKeyIdentifier, false);
    return;
  }
  e.SubjectKeyIdentifier.SetKeyIdentifier(Value);
  Include(e, xkSubjectKeyIdentifier, true);
}

std::string CCertificate::GetValidFrom() const { return CDavUtils::DateTimeToString(FCertificate->GetValidFrom()); }
std::string CCertificate::GetValidTo() const { return CDavUtils::DateTimeToString(FCertificate->GetValidTo()); }

// A text that is not a date-time fails in the reader before anything changes.
void CCertificate::SetValidFrom(const std::string& Value) { FCertificate->SetValidFrom(CDavUtils::StringToDateTime(Value)); }
void CCertificate::SetValidTo(const std::string& Value) { FCertificate->SetValidTo(CDavUtils::StringToDateTime(Value)); }

std::string CCertificate::GetIssuerRDN() const { return RDNToString(FCertificate->GetIssuerRDN()); }
std::string CCertificate::GetSubjectRDN() const { return RDNToString(FCertificate->GetSubjectRDN()); }
// A text that does not parse is not reported.
void CCertificate::SetIssuerRDN(const std::string& Value) { StringToRDN(FCertificate->GetIssuerRDN(), Value); }
void CCertificate::SetSubjectRDN(const std::string& Value) { StringToRDN(FCertificate->GetSubjectRDN(), Value); }

// Gives a short display name picked from the distinguished name, where GetIssuerRDN writes out the
// name itself.
std::string CCertificate::GetIssuer() const { return CPKIUtils::GetFriendlyNameFromRDN(FCertificate->GetIssuerRDN()); }
std::string CCertificate::GetSubject() const { return CPKIUtils::GetFriendlyNameFromRDN(FCertificate->GetSubjectRDN()); }

std::string CCertificate::GetSubjectAlternativeName() const {
  const auto& e = FCertificate->GetExtensions();
  const TElGeneralNames* names = e.SubjectAlternativeName.Content.get();
  std::string out;
  if (!Has(e, xkSubjectAlternativeName) || !names) return out;
  // A name with an empty text still takes its place between separators.
  for (int32_t i = 0; i < names->GetCount(); ++i) {
    // Names with the texts "a", "" and "c" give "a||c", so positions match the certificate.
    // Setting that text back loses the empty place, because SplitItems drops it.
    if (i > 0) out += '|';
    out += CPKIUtils::GetGeneralName(*names->GetName(i));
  }
  return out;
}

void CCertificate::SetSubjectAlternativeName(const std::string& Value) {
  auto& e = FCertificate->GetExtensions();
  std::vector<std::string> items = SplitItems(Value);
  if (items.empty()) {
    Include(e, xkSubjectAlternativeName, false);
    return;
  }
  // Built aside, so that a part that does not parse leaves the old names.
  auto names = std::make_unique<TElGeneralNames>();
  for (const std::string& item : items) {
    TElGeneralName* n = names->GetName(names->Add());
    if (!CPKIUtils::SetGeneralName(*n, item))
      CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Invalid extension value");
  }
  // Replaces the old names in one move, after the last item has parsed.
  e.SubjectAlternativeName.Content = std::move(names);
  Include(e, xkSubjectAlternativeName, true);
}

std::unique_ptr<CDavCollectionComponentBase> CCertificateCollection::CreateInstance() {
  return std::make_unique<CCertificateCollection>();
}

std::unique_ptr<CDavContainerComponentBase> CCertificateCollection::CreateElementInstance() {
  return std::make_unique<CCertificate>();
}

void CCertificateCollection::Assign(CDavCollectionComponentBase* Source) { AssignSameList(*this, Source); }

CCertificate* CCertificateCollection::GetCertificate(int32_t Index) { return TypedRecord<CCertificate>(*this, Index); }

// Compares whole encodings, so two certificates for the same key or subject still count as
// different. The wanted bytes are fetched once, before the loop.
int32_t CCertificateCollection::FindIndex(const CCertificate* ACertificate) {
  if (!ACertificate) return -1;
  ByteArray want = ACertificate->GetBytes();
  for (int32_t i = 0; i < GetCount(); ++i) {
    auto* c = dynamic_cast<CCertificate*>(GetItem(i));
    if (c && c->GetBytes() == want) return i;
  }
  return -1;
}

// Takes a core certificate that has no record around it and leaves the comparison to the core's
// SameBinary.
int32_t CCertificateCollection::FindIndex(const TElX509Certificate* ACertificate) {
  if (!ACertificate) return -1;
  for (int32_t i = 0; i < GetCount(); ++i) {
    auto* c = dynamic_cast<CCertificate*>(GetItem(i));
    if (c && c->GetNativeCertificate()->SameBinary(ACertificate)) return i;
  }
  return -1;
}

// Identifiers name certificates as CertificateIdentifiedBy has it; two
// different certificates answering one identifier leave no choice here
// (only the signature could make it), so neither is taken.
int32_t CCertificateCollection::GetCertificateIndex(const TElPKCS7Issuer* Signer) {
  if (!Signer) return -1;
  int32_t found = -1;
  // If records 2 and 5 both match, 2 is returned when they are the same certificate stored twice,
  // and -1 when they differ. A result of -1 thus stands for no match as well as for an ambiguous
  // one.
  for (int32_t i = 0; i < GetCount(); ++i) {
    auto* c = dynamic_cast<CCertificate*>(GetItem(i));
    if (!c || !CertificateIdentifiedBy(*c->GetNativeCertificate(), *Signer)) continue;
    if (found < 0)
      found = i;
    else if (!c->GetNativeCertificate()->SameBinary(GetCertificate(found)->GetNativeCertificate()))
      return -1;
  }
  return found;
}

}  // namespace ovik
