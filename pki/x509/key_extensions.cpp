/*
 * Parses and encodes the extensions about keys, their usage and the constraints on a certification
 * path. Each SetValue first calls the base version, which resets the fields through the virtual
 * Clear and stores the octets, and then parses the stored copy into fields. Octets of the wrong
 * structure go to RaiseIfCritical, which throws for a critical extension and otherwise returns, so
 * the critical flag has to be set before the value. The writer methods encode from the fields, not
 * from the stored octets, so changes to the fields reach the output.
 */
#include "pki/x509/key_extensions.h"

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"
#include "asn1/time_texts.h"
#include "pki/x509/extension_der.h"
#include "pki/x509/extensions.h"

namespace ovik {

using namespace x509der;

namespace {

// These OIDs serve both GetOID and the writer methods, which keeps the two in agreement. The
// reader's table in extensions.cpp has its own copies, so a change is needed in both places.
const ByteArray kAKI = {0x55, 0x1D, 0x23};
const ByteArray kSKI = {0x55, 0x1D, 0x0E};
const ByteArray kKeyUsage = {0x55, 0x1D, 0x0F};
const ByteArray kPKUP = {0x55, 0x1D, 0x10};
const ByteArray kBasic = {0x55, 0x1D, 0x13};
const ByteArray kPolicyConstraints = {0x55, 0x1D, 0x24};
const ByteArray kEKU = {0x55, 0x1D, 0x25};

// A skip count of a policy constraint: a non-negative INTEGER of at most 31 bits.
bool ReadSkipCerts(const TElASN1CustomTag* Tag, int32_t& Out) {
  ByteArray c = Content(Tag);
  // Content returns nothing for a missing or constructed element, so the empty test covers those
  // too. A set top bit would mean a negative INTEGER. Four octets with that bit clear reach at
  // most 0x7FFFFFFF, which fits int32_t; 01 00 gives 256. On failure Out keeps its earlier value.
  if (c.empty() || c.size() > 4 || (c[0] & 0x80)) return false;
  uint32_t v = 0;
  for (uint8_t b : c) v = v << 8 | b;
  Out = int32_t(v);
  return true;
}

}  // namespace

// --- authority key identifier ------------------------------------------------

TElAuthorityKeyIdentifierExtension::TElAuthorityKeyIdentifierExtension()
    : AuthorityCertIssuer(std::make_unique<TElGeneralNames>()) {}

// The name list is emptied, not replaced, so the object behind AuthorityCertIssuer stays the same.
void TElAuthorityKeyIdentifierExtension::Clear() {
  KeyIdentifier.clear();
  AuthorityCertIssuer->Clear();
  AuthorityCertSerial.clear();
}

ByteArray TElAuthorityKeyIdentifierExtension::GetOID() const { return kAKI; }

void TElAuthorityKeyIdentifierExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return RaiseIfCritical();
  // p moves on only past a field that was found, because each of the three is optional and the
  // next one may stand in its place.
  int32_t p = 0;
  TElASN1CustomTag* f = seq->GetField(p);
  // The key identifier is accepted in two forms: directly under tag 0x80, or as an OCTET STRING
  // inside a constructed 0xA0. Both 80 02 AA BB and A0 04 04 02 AA BB give AA BB.
  if (f && f->CheckType(0x80, false)) {
    KeyIdentifier = Content(f);
    ++p;
  } else if (auto* wrapped = AsConstructed(f, 0xA0)) {
    if (wrapped->GetCount() >= 1 && wrapped->GetField(0)->CheckType(0x04, false))
      KeyIdentifier = Content(wrapped->GetField(0));
    // Steps over the wrapper even if it held no OCTET STRING, so that the issuer and serial after
    // it are still found.
    ++p;
  }
  if (auto* issuer = AsConstructed(seq->GetField(p), 0xA1)) {
    AuthorityCertIssuer->LoadFromTag(issuer, true);
    ++p;
  }
  // The serial is kept as the raw INTEGER content, including any leading zero octet, and
  // EncodeFields writes it back unchanged under the same tag.
  if (TElASN1CustomTag* serial = seq->GetField(p); serial && serial->CheckType(0x82, false))
    AuthorityCertSerial = Content(serial);
}

// Loaded octets take precedence, so a value that was read comes back byte for byte. The fields are
// encoded only when no octets are stored; the writer calls EncodeFields directly and follows the
// fields in either case.
ByteArray TElAuthorityKeyIdentifierExtension::GetValue() const {
  return FValue.empty() ? EncodeFields() : FValue;
}

ByteArray TElAuthorityKeyIdentifierExtension::EncodeFields() const {
  // Every part is optional: an absent key identifier is left out, not
  // written empty.
  ByteArray keyId = KeyIdentifier.empty() ? ByteArray() : WritePrimitive(0x80, KeyIdentifier);
  ByteArray issuer =
      AuthorityCertIssuer->GetCount() > 0 ? EncodeGeneralNames(*AuthorityCertIssuer, 0xA1) : ByteArray();
  // Two octets are just the tag and a zero length, A1 00.
  if (issuer.size() == 2) issuer.clear();  // no name had an encoding
  ByteArray serial = AuthorityCertSerial.empty() ? ByteArray() : WritePrimitive(0x82, AuthorityCertSerial);
  return WriteListSequence({keyId, issuer, serial});
}

ByteArray TElExtensionWriter::WriteAuthorityKeyIdentifier() {
  const auto& e = FExtensions->AuthorityKeyIdentifier;
  return WriteExtension(kAKI, e.GetCritical(), e.EncodeFields());
}

// --- subject key identifier ------------------------------------------------------

void TElSubjectKeyIdentifierExtension::Clear() { KeyIdentifier.clear(); }

ByteArray TElSubjectKeyIdentifierExtension::GetOID() const { return kSKI; }

void TElSubjectKeyIdentifierExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  // The value is itself an OCTET STRING: 04 02 AA BB gives the identifier AA BB. If it is anything
  // else, KeyIdentifier stays empty from the Clear above.
  if (!PrimitiveContent(ParseOne(tree, FValue), 0x04, KeyIdentifier)) RaiseIfCritical();
}

ByteArray TElExtensionWriter::WriteSubjectKeyIdentifier() {
  const auto& e = FExtensions->SubjectKeyIdentifier;
  // The identifier is wrapped twice, here and again by the envelope. A 20-octet identifier becomes
  // 04 14 ... here, and 04 16 04 14 ... in the extension.
  return WriteExtension(kSKI, e.GetCritical(), WriteOctetString(e.KeyIdentifier));
}

// --- key usage ----------------------------------------------------------------------

void TElKeyUsageExtension::Clear() { SetBits(0); }

ByteArray TElKeyUsageExtension::GetOID() const { return kKeyUsage; }

// The position in the array is the bit number of the KeyUsage BIT STRING, so SetBits must list the
// flags in the same order. DigitalSignature and KeyEncipherment are bits 0 and 2 and give 5.
uint32_t TElKeyUsageExtension::GetBits() const {
  const bool flags[] = {DigitalSignature, NonRepudiation, KeyEncipherment, DataEncipherment, KeyAgreement,
                        KeyCertSign,      CRLSign,        EncipherOnly,    DecipherOnly};
  uint32_t bits = 0;
  for (int i = 0; i < 9; ++i)
    if (flags[i]) bits |= 1u << i;
  return bits;
}

void TElKeyUsageExtension::SetBits(uint32_t Bits) {
  bool* flags[] = {&DigitalSignature, &NonRepudiation, &KeyEncipherment, &DataEncipherment, &KeyAgreement,
                   &KeyCertSign,      &CRLSign,        &EncipherOnly,    &DecipherOnly};
  // Assigns all nine flags, so those whose bit is clear are switched off; bits above 8 are
  // ignored.
  for (int i = 0; i < 9; ++i) *flags[i] = (Bits >> i) & 1;
}

void TElKeyUsageExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  ByteArray c;
  // Even an empty bit string has its unused-bits octet, so empty content is malformed. Content of
  // a single 00 is accepted and sets no flag.
  if (!PrimitiveContent(ParseOne(tree, FValue), 0x03, c) || c.empty()) return RaiseIfCritical();
  SetBits(ReadNamedBits(c, 9));
}

ByteArray TElExtensionWriter::WriteKeyUsage() {
  const auto& e = FExtensions->KeyUsage;
  // KeyCertSign and CRLSign are bits 5 and 6 and give 01 06. DecipherOnly is bit 8 and needs a
  // second octet: alone it gives 07 00 80.
  return WriteExtension(kKeyUsage, e.GetCritical(), WritePrimitive(0x03, NamedBitsContent(e.GetBits(), 9)));
}

// --- private key usage period --------------------------------------------------------

void TElPrivateKeyUsagePeriodExtension::Clear() { NotBefore = NotAfter = 0; }

ByteArray TElPrivateKeyUsagePeriodExtension::GetOID() const { return kPKUP; }

void TElPrivateKeyUsagePeriodExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return RaiseIfCritical();
  int32_t p = 0;
  // Both dates are optional. An absent one keeps the 0 set by Clear, which the writer also takes
  // as absent.
  if (TElASN1CustomTag* f = seq->GetField(p); f && f->CheckType(0x80, false)) {
    NotBefore = GeneralizedTimeToDateTime(StringOf(Content(f)));
    ++p;
  }
  if (TElASN1CustomTag* f = seq->GetField(p); f && f->CheckType(0x81, false))
    NotAfter = GeneralizedTimeToDateTime(StringOf(Content(f)));
}

ByteArray TElExtensionWriter::WritePrivateKeyUsagePeriod() {
  const auto& e = FExtensions->PrivateKeyUsagePeriod;
  // An empty date is absent, not the date-time value 0 stands for.
  ByteArray nb = e.NotBefore != 0 ? Retag(WriteGeneralizedTime(e.NotBefore), 0x80) : ByteArray();
  // The tags are implicit, so the GeneralizedTime identifier 0x18 is replaced rather than wrapped:
  // 18 0F ... goes out as 81 0F ....
  ByteArray na = e.NotAfter != 0 ? Retag(WriteGeneralizedTime(e.NotAfter), 0x81) : ByteArray();
  return WriteExtension(kPKUP, e.GetCritical(), WriteListSequence({nb, na}));
}

// --- basic constraints --------------------------------------------------------------

void TElBasicConstraintsExtension::Clear() {
  CA = false;
  PathLenConstraint = 0;
}

ByteArray TElBasicConstraintsExtension::GetOID() const { return kBasic; }

void TElBasicConstraintsExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return RaiseIfCritical();
  int32_t p = 0;
  // DER omits a BOOLEAN that equals its default, so a missing one leaves CA false and p stays put
  // for the path length.
  if (TElASN1CustomTag* f = seq->GetField(p); f && f->CheckType(0x01, false)) {
    ByteArray c = Content(f);
    CA = !c.empty() && c[0] == 0xFF;
    ++p;
  }
  if (TElASN1CustomTag* f = seq->GetField(p); f && f->CheckType(0x02, false)) {
    ByteArray c = Content(f);
    uint32_t v = 0;
    for (size_t i = c.size() > 4 ? c.size() - 4 : 0; i < c.size(); ++i) v = v << 8 | c[i];
    PathLenConstraint = int32_t(v);
  } else {
    // -1 stands for no limit. It has to differ from 0, which is a real limit that allows no
    // further CA certificate below this one.
    PathLenConstraint = -1;
  }
}

ByteArray TElExtensionWriter::WriteBasicConstraints() {
  const auto& e = FExtensions->BasicConstraints;
  ByteArray content;
  // False is the default of the CA field, so a non-CA certificate normally gets an empty SEQUENCE,
  // 30 00, and its path length is not written. With CA set and a limit of 0 the value is 30 06 01
  // 01 FF 02 01 00.
  if (e.CA || FExplicitDefaults) {
    content = WriteBoolean(e.CA);
    if (e.PathLenConstraint >= 0) Append(content, WriteIntegerValue(e.PathLenConstraint));
  }
  return WriteExtension(kBasic, e.GetCritical(), WritePrimitive(0x30, content));
}

// --- policy constraints ------------------------------------------------------------

void TElPolicyConstraintsExtension::Clear() { RequireExplicitPolicy = InhibitPolicyMapping = -1; }

ByteArray TElPolicyConstraintsExtension::GetOID() const { return kPolicyConstraints; }

void TElPolicyConstraintsExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return RaiseIfCritical();
  int32_t p = 0;
  if (TElASN1CustomTag* f = seq->GetField(p); f && f->CheckType(0x80, false)) {
    // For a non-critical extension a bad first count ends the parsing here, and both counts remain
    // -1.
    if (!ReadSkipCerts(f, RequireExplicitPolicy)) return RaiseIfCritical();
    ++p;
  }
  if (TElASN1CustomTag* f = seq->GetField(p); f && f->CheckType(0x81, false))
    if (!ReadSkipCerts(f, InhibitPolicyMapping)) return RaiseIfCritical();
}

ByteArray TElExtensionWriter::WritePolicyConstraints() {
  const auto& e = FExtensions->PolicyConstraints;
  // Zero must be written, hence the test for >= 0: it becomes 80 01 00, while -1 adds nothing to
  // the SEQUENCE.
  ByteArray req = e.RequireExplicitPolicy >= 0 ? WriteIntegerValue(e.RequireExplicitPolicy, 0x80) : ByteArray();
  ByteArray inh = e.InhibitPolicyMapping >= 0 ? WriteIntegerValue(e.InhibitPolicyMapping, 0x81) : ByteArray();
  return WriteExtension(kPolicyConstraints, e.GetCritical(), WriteListSequence({req, inh}));
}

// --- extended key usage ------------------------------------------------------------

const std::vector<TElExtendedKeyUsageExtension::FlagInfo>& TElExtendedKeyUsageExtension::Flags() {
  using E = TElExtendedKeyUsageExtension;
  // Pairs each flag member with its OID. Clearing, reading, counting and writing all loop over
  // this table, so a new usage needs only its member and a row here. The row order is also the
  // order of output.
  static const std::vector<FlagInfo> flags = {
      {&E::ServerAuth, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01}},
      {&E::ClientAuth, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02}},
      {&E::CodeSigning, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03}},
      {&E::EmailProtection, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x04}},
      {&E::TimeStamping, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08}},
      {&E::OCSPSigning, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x09}},
      {&E::AnyExtendedKeyUsage, {0x55, 0x1D, 0x25, 0x00}},
      {&E::SmartCardLogon, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x02}},
      {&E::DocumentSigning, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x24}},
  };
  return flags;
}

void TElExtendedKeyUsageExtension::Clear() {
  // Resets just the flags listed in the table, through the member pointers.
  for (const auto& f : Flags()) this->*f.Flag = false;
  CustomUsages.clear();
}

ByteArray TElExtendedKeyUsageExtension::GetOID() const { return kEKU; }

void TElExtendedKeyUsageExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return RaiseIfCritical();
  for (int32_t i = 0; i < seq->GetCount(); ++i) {
    ByteArray oid;
    // A bad entry in a critical extension throws. In a non-critical one it is skipped and the
    // remaining usages are still read.
    if (!PrimitiveContent(seq->GetField(i), 0x06, oid) || oid.empty()) {
      RaiseIfCritical();
      continue;
    }
    bool known = false;
    for (const auto& f : Flags())
      if (f.OID == oid) {
        this->*f.Flag = true;
        known = true;
        break;
      }
    // An unlisted OID is kept as it came, and a repeated one is stored twice, whereas a repeated
    // listed OID merely sets its flag again.
    if (!known) CustomUsages.push_back(std::move(oid));
  }
}

ByteArray TElExtendedKeyUsageExtension::GetCustomUsage(int32_t Index) const {
  if (Index < 0 || Index >= GetCustomUsageCount()) throw EElCertificateError("List index out of bounds");
  return CustomUsages[size_t(Index)];
}

// Counts set flags and custom OIDs together: ServerAuth, ClientAuth and one custom usage give 3.
// GetCustomUsage, however, indexes the custom ones alone.
int32_t TElExtendedKeyUsageExtension::GetTotalUsageCount() const {
  int32_t n = GetCustomUsageCount();
  for (const auto& f : Flags()) n += this->*f.Flag ? 1 : 0;
  return n;
}

ByteArray TElExtensionWriter::WriteExtendedKeyUsage() {
  const auto& e = FExtensions->ExtendedKeyUsage;
  ByteArrayList items;
  // Listed usages come first, in table order, then the custom ones, so the order can differ from
  // that of the value that was read.
  for (const auto& f : TElExtendedKeyUsageExtension::Flags())
    if (e.*f.Flag) items.push_back(WriteOID(f.OID));
  for (const auto& oid : e.CustomUsages)
    if (!oid.empty()) items.push_back(WriteOID(oid));
  return WriteExtension(kEKU, e.GetCritical(), WriteListSequence(items));
}

}  // namespace ovik
