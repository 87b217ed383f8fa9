/*
 * Encodes and decodes the bodies of the TLS 1.3 extensions. Each SetExtensionData first hands the
 * raw bytes to KeepData and then parses them; lengths that do not fit raise no error in the parser
 * but leave fields empty, unchanged or partly filled, so callers must judge by the fields.
 * GetExtensionData rebuilds the body from the fields. GetServerSide() picks between two unlike
 * layouts for supported_versions and pre_shared_key, and GetHelloRetryRequest() does so for the
 * server key_share, so that state has to be right before either call.
 */
#include "net/tls/tls_extension_tls13.h"

#include "crypto/front/hash_function.h"
#include "crypto/random/random.h"
#include "rtl/trace.h"

namespace ovik {

namespace {

// Wire version codes written by a client, most preferred first.
constexpr struct {
  // Only the low byte of the wire code is kept, since the high byte is 3 for all four: sbTLS13
  // goes out as 3, 4.
  uint8_t Minor;
  TSBVersion Version;
} kWireVersions[] = {{4, sbTLS13}, {3, sbTLS12}, {2, sbTLS11}, {1, sbTLS1}};

}  // namespace

// --- supported_versions ----------------------------------------------------

void TElSupportedVersionsSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  FVersions = 0;
  FVersion = 0;
  size_t n = Data.size();
  // The server's form is one chosen version, not a list. Anything but 3, 4 leaves FVersion at 0.
  if (GetServerSide()) {
    if (n == 2 && Data[0] == 3 && Data[1] == 4) FVersion = sbTLS13;
    return;
  }
  // The one-byte length must cover the rest exactly. The body 4, 3, 4, 3, 3 has n = 5 and passes;
  // both versions enter FVersions and FVersion becomes sbTLS13. Testing n == 0 first keeps Data[0]
  // in bounds.
  if (n == 0 || Data[0] != n - 1) return;
  for (size_t pos = 1; pos + 2 <= n; pos += 2) {
    // Unknown codes are passed over, not refused, so a client that also lists unfamiliar versions
    // still has its known ones recorded.
    if (Data[pos] != 3) continue;
    for (auto& v : kWireVersions) {
      if (Data[pos + 1] != v.Minor) continue;
      FVersions |= TSBVersions(1u << v.Version);
      // The first known version in the sender's order wins, not the highest: 3, 3 ahead of 3, 4
      // gives sbTLS12.
      if (FVersion == 0) FVersion = v.Version;
    }
  }
}

ByteArray TElSupportedVersionsSSLExtension::GetExtensionData() {
  // The answer is fixed and does not consult FVersions.
  if (GetServerSide()) return {3, 4};
  // The leading 0 holds the place of the length byte, filled in at the end. Four pairs make at
  // most 8 bytes, so the length fits.
  ByteArray out{0};
  for (auto& v : kWireVersions) {
    if (!IsVersionSet(v.Version)) continue;
    out.push_back(3);
    out.push_back(v.Minor);
  }
  out[0] = uint8_t(out.size() - 1);
  return out;
}

// FVersion becomes the first entry of kWireVersions found in Value, the most preferred one, or 0
// when Value holds none of the four. Decoding differs: there the sender's order decides.
void TElSupportedVersionsSSLExtension::SetVersions(TSBVersions Value) {
  FVersions = Value;
  FVersion = 0;
  for (auto& v : kWireVersions) {
    if (IsVersionSet(v.Version)) {
      FVersion = v.Version;
      break;
    }
  }
}

void TElSupportedVersionsSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElSupportedVersionsSSLExtension>(Source);
  // Copied out before AssignBase works on this object, so the mask survives even when Source is
  // this same object.
  TSBVersions v = s.FVersions;
  AssignBase(Source);
  FVersions = v;
}

// --- cookie ----------------------------------------------------------------

void TElCookieSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  FCookie.clear();
  // The prefix must match the remaining size exactly, or the cookie stays empty. The size test
  // comes first so that neither the read nor the subtraction goes out of range.
  if (Data.size() >= 2 && ReadBE16(Data, 0) == Data.size() - 2) FCookie.assign(Data.begin() + 2, Data.end());
}

ByteArray TElCookieSSLExtension::GetExtensionData() {
  // 0xFFFD leaves room for the 2-byte prefix: 65533 + 2 = 65535, the most a 16-bit extension
  // length can state.
  CheckSSLFieldLength(FCookie.size(), 0xFFFD);
  ByteArray out;
  AppendBE16(out, uint32_t(FCookie.size()));
  AppendBytes(out, FCookie);
  return out;
}

void TElCookieSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElCookieSSLExtension>(Source);
  ByteArray c = s.FCookie;
  AssignBase(Source);
  FCookie = std::move(c);
}

// --- key_share -------------------------------------------------------------

ByteArray TElSSLKeyShare::GetEntry() const {
  CheckSSLFieldLength(FKeyExchange.size(), 0xFFFF);
  ByteArray out;
  AppendBE16(out, uint32_t(Group));
  AppendBE16(out, uint32_t(FKeyExchange.size()));
  AppendBytes(out, FKeyExchange);
  return out;
}

void TElSSLKeyShare::Assign(const TElSSLKeyShare& Other) {
  Group = Other.Group;
  FKeyExchange = Other.FKeyExchange;
}

void TElSSLKeyShare::Clear() {
  Group = 0;
  FKeyExchange.clear();
}

void TElClientKeyShareSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  FKeyShares.clear();
  size_t n = Data.size();
  if (n < 2) return;
  size_t L = ReadBE16(Data, 0);
  // One entry with a 32-byte key has L = 4 + 32 = 36 and n = 38. An empty list ends like a wrong
  // length, with no shares.
  if (L != n - 2 || L == 0) return;
  size_t pos = 2;
  // k is checked against the bytes left after the 4-byte entry header, so pos never passes n and n
  // - pos cannot wrap. A cut-off entry ends the reading but the shares before it stay.
  while (n - pos >= 4) {
    int32_t group = int32_t(ReadBE16(Data, pos));
    size_t k = ReadBE16(Data, pos + 2);
    if (k > n - pos - 4) return;
    AddKeyShare(group, Data.subspan(pos + 4, k));
    pos += 4 + k;
  }
}

ByteArray TElClientKeyShareSSLExtension::GetExtensionData() {
  ByteArray list;
  for (auto& ks : FKeyShares) AppendBytes(list, ks->GetEntry());
  CheckSSLFieldLength(list.size(), 0xFFFF);
  ByteArray out;
  AppendBE16(out, uint32_t(list.size()));
  AppendBytes(out, list);
  return out;
}

void TElClientKeyShareSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElClientKeyShareSSLExtension>(Source);
  // Without this test, self-assignment would clear the very list it is about to copy from.
  if (&s == this) return;
  AssignBase(Source);
  FKeyShares.clear();
  // The index is computed, and the vector grown, before the element is fetched. Each share is
  // copied into a new object, so the two lists share nothing.
  for (auto& ks : s.FKeyShares) FKeyShares[size_t(AddEmptyKeyShare())]->Assign(*ks);
}

int32_t TElClientKeyShareSSLExtension::AddEmptyKeyShare() {
  FKeyShares.push_back(std::make_unique<TElSSLKeyShare>());
  return int32_t(FKeyShares.size() - 1);
}

int32_t TElClientKeyShareSSLExtension::AddKeyShare(int32_t Group, ByteSpan KeyExchange) {
  int32_t i = AddEmptyKeyShare();
  FKeyShares[size_t(i)]->Group = Group;
  FKeyShares[size_t(i)]->SetKeyExchange(KeyExchange);
  return i;
}

void TElServerKeyShareSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  FKeyShare.Clear();
  size_t n = Data.size();
  // A HelloRetryRequest names only the group to retry with, so there is no key exchange to read.
  if (GetHelloRetryRequest()) {
    if (n == 2) FKeyShare.Group = int32_t(ReadBE16(Data, 0));
    return;
  }
  // The group is kept even when the key length after it is wrong, so a set Group does not prove
  // that a key arrived; check the key exchange too. With a 32-byte key, n = 36 and the length
  // field must be 32.
  if (n >= 2) FKeyShare.Group = int32_t(ReadBE16(Data, 0));
  if (n > 3 && ReadBE16(Data, 2) == n - 4) FKeyShare.SetKeyExchange(Data.subspan(4));
}

ByteArray TElServerKeyShareSSLExtension::GetExtensionData() {
  if (!GetHelloRetryRequest()) return FKeyShare.GetEntry();
  ByteArray out;
  AppendBE16(out, uint32_t(FKeyShare.Group));
  return out;
}

void TElServerKeyShareSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElServerKeyShareSSLExtension>(Source);
  if (&s == this) return;
  AssignBase(Source);
  FKeyShare.Assign(s.FKeyShare);
}

// --- pre_shared_key --------------------------------------------------------

void TElPreSharedKeySSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  size_t n = Data.size();
  // The server's form is the 2-byte index of the identity it picked. Any other size leaves
  // FSelectedIdentity unchanged.
  if (GetServerSide()) {
    if (n == 2) FSelectedIdentity = int32_t(ReadBE16(Data, 0));
    return;
  }
  if (n < 2) return;
  FDataLength = int32_t(n);
  size_t L = ReadBE16(Data, 0);
  size_t R = n - 2;
  if (L > R) return;
  R -= L;
  // Where the binders list starts, counted from the start of the body. TLS 1.3 binders cover the
  // ClientHello only up to this point. One 32-byte identity gives L = 2 + 32 + 4 = 38 and an
  // offset of 40.
  FBindersOffset = int32_t(L + 2);
  size_t pos = 2, end = 2 + L;
  while (pos < end) {
    // A malformed identity ends only this loop. The binders are still read, because their position
    // comes from L and not from pos.
    if (end - pos < 2) break;
    size_t i = ReadBE16(Data, pos);
    if (i > end - pos - 2) break;
    ByteSpan identity = Data.subspan(pos + 2, i);
    pos += 2 + i;
    if (end - pos < 4) break;
    uint32_t age = LoadBE32(Data.data() + pos);
    pos += 4;
    // Key, hash and cipher suite are not on the wire, so the identity starts with the defaults of
    // TElSSLPSKIdentity until a caller fills them in.
    AddIdentity(identity, {}, {}, age, 0x7FFF, 0, false);
  }
  if (R < 2) return;
  pos = 2 + L;
  size_t B = ReadBE16(Data, pos);
  // With one 32-byte identity and one 32-byte binder, n = 75, R = 35 and B = 33, which just fits R
  // - 2.
  if (B > R - 2) return;
  pos += 2;
  end = pos + B;
  // Binders pair with identities by position. A surplus binder stops the reading; with too few,
  // the later identities keep an empty binder.
  for (size_t k = 0; pos < end; ++k) {
    size_t b = Data[pos];
    if (b > end - pos - 1) return;
    if (k >= FIdentities.size()) return;
    FIdentities[k]->SetBinder(Data.subspan(pos + 1, b));
    pos += 1 + b;
  }
}

ByteArray TElPreSharedKeySSLExtension::GetExtensionData() {
  ByteArray out;
  if (GetServerSide()) {
    // An index still at -1 would go out as 0xFFFF, so a selection has to be set before the server
    // form is built.
    AppendBE16(out, uint32_t(FSelectedIdentity) & 0xFFFF);
    return out;
  }
  ByteArray identities, binders;
  for (auto& id : FIdentities) {
    CheckSSLFieldLength(id->GetIdentity().size(), 0xFFFF);
    AppendBE16(identities, uint32_t(id->GetIdentity().size()));
    AppendBytes(identities, id->GetIdentity());
    // Two halves, high one first, form the big-endian 32-bit value that SetExtensionData reads
    // back: 0x00012345 goes out as 0x0001, then 0x2345.
    AppendBE16(identities, id->ObfuscatedTicketAge >> 16);
    AppendBE16(identities, id->ObfuscatedTicketAge);
  }
  for (auto& id : FIdentities) {
    // A digest size in bits. An exception from the lookup, a size of zero or less and one above
    // 255 bytes, too long for the one-byte binder length, all end in the same error.
    int32_t bits = -1;
    try {
      bits = TElHashFunction::GetDigestSize(id->HashAlgorithm);
    } catch (const Exception&) {
      bits = -1;
    }
    if (bits <= 0 || bits / 8 > 255)
      throw EElSSLError(AlertToErrorCode(SB_ALERT_ILLEGAL_PARAMETER), "Unsupported PSK hash algorithm");
    // The random bytes fix the length, so the real binder can later replace them without moving
    // anything: a 256-bit hash gives 32 bytes. Each call overwrites the binders held, so building
    // the body again loses those set before.
    id->SetBinder(RandomGenerate(size_t(bits / 8)));
    binders.push_back(uint8_t(bits / 8));
    AppendBytes(binders, id->GetBinder());
  }
  CheckSSLFieldLength(identities.size(), 0xFFFF);
  CheckSSLFieldLength(binders.size(), 0xFFFF);
  AppendBE16(out, uint32_t(identities.size()));
  AppendBytes(out, identities);
  AppendBE16(out, uint32_t(binders.size()));
  AppendBytes(out, binders);
  return out;
}

void TElPreSharedKeySSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElPreSharedKeySSLExtension>(Source);
  if (&s == this) return;
  AssignBase(Source);
  for (auto& id : s.FIdentities)
    AddIdentity(id->GetIdentity(), id->GetKey(), id->GetBinder(), id->ObfuscatedTicketAge, id->HashAlgorithm,
                id->CipherSuite, id->Resumption);
  FSelectedIdentity = s.FSelectedIdentity;
  FDataLength = s.FDataLength;
  FExtensionOffset = s.FExtensionOffset;
  FBindersOffset = s.FBindersOffset;
}

void TElPreSharedKeySSLExtension::Clear() {
  ClearBase();
  FIdentities.clear();
  // -1 means no selection, because 0 is the index of the first identity.
  FSelectedIdentity = -1;
  FDataLength = 0;
  FBindersOffset = 0;
}

// The identity is filled completely before it joins the list, so an exception on the way leaves
// the list as it was. The byte values are copied, so the spans need to last only for the call.
int32_t TElPreSharedKeySSLExtension::AddIdentity(ByteSpan Identity, ByteSpan Key, ByteSpan Binder,
                                                 uint32_t ObfuscatedTicketAge, int32_t HashAlgorithm,
                                                 uint8_t CipherSuite, bool Resumption) {
  auto id = std::make_unique<TElSSLPSKIdentity>();
  id->SetIdentity(Identity);
  id->SetKey(Key);
  id->SetBinder(Binder);
  id->ObfuscatedTicketAge = ObfuscatedTicketAge;
  id->HashAlgorithm = HashAlgorithm;
  id->CipherSuite = CipherSuite;
  id->Resumption = Resumption;
  FIdentities.push_back(std::move(id));
  return int32_t(FIdentities.size() - 1);
}

// --- psk_key_exchange_modes ------------------------------------------------

void TElPSKExchangeModesSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  // Both flags are true in a new object, so they are dropped before the length check; a malformed
  // body then reads as no mode offered.
  FPSKOnly = FPSKWithDHE = false;
  if (Data.empty() || Data.size() < size_t(Data[0]) + 1) return;
  for (size_t i = 1; i < Data.size(); ++i) {
    if (Data[i] == 0)
      FPSKOnly = true;
    else if (Data[i] == 1)
      FPSKWithDHE = true;
  }
}

// Both modes give 2, 0, 1; neither gives a single 0 byte.
ByteArray TElPSKExchangeModesSSLExtension::GetExtensionData() {
  ByteArray out{0};
  if (FPSKOnly) out.push_back(0);
  if (FPSKWithDHE) out.push_back(1);
  out[0] = uint8_t(out.size() - 1);
  return out;
}

void TElPSKExchangeModesSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElPSKExchangeModesSSLExtension>(Source);
  bool only = s.FPSKOnly, dhe = s.FPSKWithDHE;
  AssignBase(Source);
  FPSKOnly = only;
  FPSKWithDHE = dhe;
}

// --- certificate_authorities -----------------------------------------------

void TElCertificateAuthoritiesSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  size_t n = Data.size();
  if (n < 2 || ReadBE16(Data, 0) != n - 2) return;
  size_t pos = 2;
  while (n - pos >= 2) {
    size_t b = ReadBE16(Data, pos);
    if (b > n - pos - 2) return;
    // The entry is added before decoding, so a name that fails still takes its index and later
    // names keep their wire positions.
    auto* name = FAuthorities[size_t(AddAuthority())].get();
    try {
      name->LoadFromBuffer(Data.subspan(pos + 2, b));
    } catch (const Exception& e) {
      // One undecodable name does not spoil the rest of the list.
      if (TraceEnabled())
        GlobalTrace().WriteException("SSLCommon", "SBSSLCommon", "TElCertificateAuthoritiesSSLExtension",
                                     "SetExtensionData", e);
    }
    // Moves on by the length on the wire, whether or not decoding succeeded, so a bad name does
    // not shift the start of the next one.
    pos += 2 + b;
  }
}

ByteArray TElCertificateAuthoritiesSSLExtension::GetExtensionData() {
  ByteArray list;
  for (auto& name : FAuthorities) {
    // The body is rebuilt from the decoded names, not from the bytes passed to KeepData.
    ByteArray der = name->SaveToBuffer();
    CheckSSLFieldLength(der.size(), 0xFFFF);
    AppendBE16(list, uint32_t(der.size()));
    AppendBytes(list, der);
  }
  CheckSSLFieldLength(list.size(), 0xFFFF);
  ByteArray out;
  AppendBE16(out, uint32_t(list.size()));
  AppendBytes(out, list);
  return out;
}

void TElCertificateAuthoritiesSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElCertificateAuthoritiesSSLExtension>(Source);
  if (&s == this) return;
  AssignBase(Source);
  for (auto& name : s.FAuthorities) FAuthorities[size_t(AddAuthority())]->Assign(name.get());
}

void TElCertificateAuthoritiesSSLExtension::Clear() {
  ClearBase();
  FAuthorities.clear();
}

int32_t TElCertificateAuthoritiesSSLExtension::AddAuthority() {
  FAuthorities.push_back(std::make_unique<TElRelativeDistinguishedName>());
  return int32_t(FAuthorities.size() - 1);
}

// --- oid_filters -----------------------------------------------------------

void TElOIDFiltersSSLExtension::SetExtensionData(ByteSpan Data) {
  KeepData(Data);
  size_t n = Data.size();
  if (n < 2 || ReadBE16(Data, 0) != n - 2) return;
  size_t pos = 2;
  while (pos < n) {
    size_t o = Data[pos];
    // Each length is checked before its bytes are used. A 3-byte OID with a 5-byte value takes 1 +
    // 3 + 2 + 5 = 11 bytes, so n = 13. A cut-off entry ends the reading and the filters before it
    // stay.
    if (o > n - pos - 1) return;
    ByteSpan oid = Data.subspan(pos + 1, o);
    pos += 1 + o;
    if (n - pos < 2) return;
    size_t v = ReadBE16(Data, pos);
    if (v > n - pos - 2) return;
    FFilters.Add(oid, Data.subspan(pos + 2, v), 0);
    pos += 2 + v;
  }
}

ByteArray TElOIDFiltersSSLExtension::GetExtensionData() {
  ByteArray list;
  for (int32_t i = 0; i < FFilters.GetCount(); ++i) {
    ByteArray oid = FFilters.GetOID(i), value = FFilters.GetValue(i);
    // The limits differ because the OID length is written in one byte and the value length in two.
    CheckSSLFieldLength(oid.size(), 255);
    CheckSSLFieldLength(value.size(), 0xFFFF);
    list.push_back(uint8_t(oid.size()));
    AppendBytes(list, oid);
    AppendBE16(list, uint32_t(value.size()));
    AppendBytes(list, value);
  }
  CheckSSLFieldLength(list.size(), 0xFFFF);
  ByteArray out;
  AppendBE16(out, uint32_t(list.size()));
  AppendBytes(out, list);
  return out;
}

void TElOIDFiltersSSLExtension::Assign(const TElCustomSSLExtension& Source) {
  const auto& s = CheckExtensionSource<TElOIDFiltersSSLExtension>(Source);
  if (&s == this) return;
  AssignBase(Source);
  FFilters.Assign(&s.FFilters);
}

// ClearBase knows nothing of FFilters, so the filters have to be emptied here.
void TElOIDFiltersSSLExtension::Clear() {
  ClearBase();
  FFilters.Clear();
}

}  // namespace ovik
