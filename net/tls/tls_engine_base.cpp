/*
 * Holds the shared base of the TLS engines: it picks and stores cipher suite and datagram
 * settings, and supplies the static arithmetic that the handshake builds on. Suite sets and
 * priorities come from tables built once and copied into the engine, where the setters then change
 * them after an index check. The secret calculation runs upward through extract, expand, labelled
 * expand and derive, all resting on one HMAC helper, so a change low down alters the secrets built
 * on it. Key-share and signature-scheme helpers are static and keep no state between calls. The
 * retransmission timer calls back into the engine, so construction, teardown and locking have to
 * respect it.
 */
#include "net/tls/tls_engine_base.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "asn1/der_writers.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/curve25519.h"
#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/ed448.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/random/random.h"
#include "rtl/text.h"

namespace ovik {
namespace {

using Ranges = std::initializer_list<std::pair<int, int>>;

// Both ends of a range are included, so {49, 49} touches one suite and {0, 3} touches four.
void SetRanges(TElSSLClass::TSuiteSet& set, Ranges ranges, bool value) {
  for (auto [lo, hi] : ranges)
    for (int i = lo; i <= hi; ++i) set.set(size_t(i), value);
}

// RC4 is broken, 3DES has a 64-bit block (Sweet32), and static (EC)DH has
// no forward secrecy: none of them is enabled unless a caller asks.
bool IsWeakSuite(const TSSLCipherSuiteRow& r) {
  return r.Cipher == eaRC4 || r.Cipher == ea3DES || r.KeyExchange == kaDH || r.KeyExchange == kaECDH_ECDSA ||
         r.KeyExchange == kaECDH_RSA;
}

// Works from the row table rather than from fixed numbers, so a newly added weak row is filtered
// without editing the ranges. It has to run after the ranges are applied, or a range could switch
// such a suite on again.
void ClearWeakSuites(TElSSLClass::TSuiteSet& set) {
  for (const auto& r : CipherSuiteRows())
    if (IsWeakSuite(r)) set.reset(r.Index);
}

// The table starts at zero, and an index in no range keeps that value. For example index 113 gets
// 5, index 30 gets 1 and index 0 stays 0. The calls run in sequence, so if ranges ever overlapped
// the later call would win.
std::array<int32_t, SB_SUITE_COUNT> PriorityTable() {
  std::array<int32_t, SB_SUITE_COUNT> t{};
  auto put = [&](int32_t p, Ranges ranges) {
    for (auto [lo, hi] : ranges)
      for (int i = lo; i <= hi; ++i) t[size_t(i)] = p;
  };
  put(5, {{113, 114}, {117, 118}, {123, 124}, {127, 128}, {133, 134}, {137, 138}, {141, 142}, {145, 146},
          {151, 152}, {159, 160}, {170, 171}, {176, 177}, {179, 180}, {183, 184}, {189, 190}, {193, 194},
          {199, 200}, {203, 204}, {209, 210}, {215, 216}, {219, 220}, {225, 226}, {237, 239}});
  put(4, {{109, 112}, {115, 116}, {121, 122}, {125, 126}, {129, 130}, {135, 136}, {139, 140}, {143, 144},
          {147, 150}, {153, 156}, {163, 164}, {167, 169}, {173, 175}, {181, 182}, {185, 188}, {191, 192},
          {195, 196}, {201, 202}, {205, 208}, {211, 214}, {217, 218}, {221, 224}});
  put(3, {{12, 13}, {16, 17}, {20, 21}, {24, 25}, {28, 29}, {44, 48}, {50, 54}, {58, 59}, {62, 63}, {66, 72},
          {77, 82}, {85, 87}, {90, 92}, {95, 97}, {100, 102}});
  put(2, {{3, 11}, {14, 15}, {18, 19}, {22, 23}, {26, 27}, {56, 57}, {60, 61}, {64, 65}, {74, 76}, {84, 84},
          {89, 89}, {94, 94}, {99, 99}});
  put(1, {{30, 43}, {49, 49}, {55, 55}, {73, 73}, {104, 107}, {119, 120}, {131, 132}, {172, 172}, {178, 178},
          {197, 198}});
  return t;
}

// A function-local static is initialised once, on first use, even with several threads. Callers
// copy the array, so changing one engine's priorities leaves the table alone.
const std::array<int32_t, SB_SUITE_COUNT>& Priorities() {
  static const auto table = PriorityTable();
  return table;
}

// Guards the bitset and array accesses in the suite getters and setters; 0 and SB_SUITE_LAST are
// both accepted.
void CheckSuiteIndex(int32_t Index) {
  if (Index < 0 || Index > SB_SUITE_LAST)
    throw EElSSLError(SB_SSL_ERROR_BASE, Format("Invalid cipher suite index [%d]", Index));
}

// Turns a plain digest identifier into the matching keyed one. An identifier without an entry is
// passed through unchanged, and CreateHMAC then has to deal with it.
int32_t HMACAlgorithmOf(int32_t Hash) {
  switch (Hash) {
    case 0x7101: return 0x7301;
    case 0x7107: return 0x7302;
    case 0x7104: return 0x7303;
    case 0x7105: return 0x7304;
    case 0x7106: return 0x7305;
    case 0x7102: return 0x7306;
    default: return Hash;
  }
}

// Never returns, so callers can use it as a bare statement and rely on the checked condition
// afterwards.
[[noreturn]] void InvalidParameter() {
  throw EElSSLError(AlertToErrorCode(SB_ALERT_INTERNAL_ERROR), "Invalid parameter");
}

// Digest sizes are reported in bits, so 256 becomes 32 bytes. A size of zero or less throws here,
// before it can be used as a buffer length or block size.
int32_t HashLength(int32_t Hash) {
  int32_t bits = TElHashFunction::GetDigestSize(Hash);
  if (bits <= 0) InvalidParameter();
  return bits / 8;
}

// The parts are hashed one after another, as if concatenated, without building a joined buffer. An
// empty part adds nothing. The key object is declared before the HMAC object that takes its
// address, so it is destroyed after it.
ByteArray HMAC(int32_t Hash, ByteSpan Key, std::initializer_list<ByteSpan> Parts) {
  TElHMACKeyMaterial key;
  key.SetKey(Key);
  auto h = TElHashFunction::CreateHMAC(HMACAlgorithmOf(Hash), &key);
  for (ByteSpan p : Parts) h->UpdateBytes(p);
  return h->Finish();
}

SecureBytes RandomSecret() {
  SecureBytes r(32);
  RandomGenerate(r.data(), r.size());
  return r;
}

}  // namespace

// Both sets are fixed: made once, copied into each engine.
TElSSLClass::TSuiteSet SSLConstructorSuites() {
  static const TElSSLClass::TSuiteSet kSet = [] {
    TElSSLClass::TSuiteSet set;
    // Starts with everything on and removes ranges, so a suite index added to the table later is
    // enabled in new engines unless it is listed here or counts as weak.
    set.set();
    SetRanges(set,
              {{0, 3},     {5, 10},    {14, 14},   {16, 18},   {22, 22},   {26, 26},   {30, 43},
               {45, 46},   {49, 49},   {51, 52},   {55, 83},   {88, 88},   {93, 93},   {98, 98},
               {103, 108}, {119, 120}, {131, 132}, {149, 166}, {172, 172}, {178, 178}, {197, 198},
               {207, 229}},
              false);
    ClearWeakSuites(set);
    return set;
  }();
  return kSet;
}

TElSSLClass::TSuiteSet SSLDefaultSuites() {
  static const TElSSLClass::TSuiteSet kSet = [] {
    // Starts empty, the reverse of SSLConstructorSuites: a suite added to the table later stays
    // off here until a range names it.
    TElSSLClass::TSuiteSet set;
    SetRanges(set,
              {{4, 4},     {11, 13},   {20, 20},   {24, 24},   {27, 29},   {44, 44},   {48, 48},   {50, 50},
               {54, 54},   {89, 92},   {99, 102},  {109, 110}, {113, 114}, {117, 118}, {121, 124}, {127, 128},
               {133, 134}, {137, 138}, {141, 146}, {167, 167}, {170, 171}, {173, 173}, {176, 177}, {179, 180},
               {183, 184}, {187, 190}, {193, 194}, {199, 200}, {203, 204}, {230, 232}, {237, 238}},
              true);
    ClearWeakSuites(set);
    return set;
  }();
  return kSet;
}

TElSSLClass::TElSSLClass() {
  FCipherSuites = SSLConstructorSuites();
  FCipherSuitePriorities = Priorities();
  FReplayWindow.Reset();
  FNextReplayWindow.Reset();
  // Built directly and not through CreateConnectionInfo, because a virtual call in a constructor
  // does not reach a derived override.
  FConnectionInfo = std::make_unique<TElSSLConnectionInfo>(this);
  FRemoteSigningParams.SigningCertIndex = -1;
}

TElSSLClass::~TElSSLClass() {
  // The timer's callback uses this object, so the timer is stopped before the flight it may resend
  // is cleared. The pointer is null for an engine that never made a timer, or whose derived
  // destructor has already freed it.
  if (FRetransmissionTimer) FRetransmissionTimer->Stop();
  ClearFlight();
  ClearReceivedFragments();
  FRetransmissionTimer.reset();
  ClearKeyShares();
}

void TElSSLClass::CreateRetransmissionTimer() {
  FRetransmissionTimer = std::make_unique<TElSSLRetransmissionTimer>();
  // The field and the timer's Interval are kept equal; SetRetransmissionTimeout later changes both
  // together.
  FRetransmissionTimeout = 1000;
  FRetransmissionTimer->Interval = FRetransmissionTimeout;
  // Captures a bare pointer to the engine, so the timer must not outlive it.
  FRetransmissionTimer->OnTimeout = [this] { OnRetransmissionTimer(); };
}

std::unique_ptr<TElSSLConnectionInfo> TElSSLClass::CreateConnectionInfo() {
  return std::make_unique<TElSSLConnectionInfo>(this);
}

// Returns connection state and message numbering to their starting values. Settings such as suites
// and versions survive, and so do key shares, the stored flight and the replay windows, which have
// clearing methods of their own.
void TElSSLClass::Reset() {
  FActive = false;
  FConnected = false;
  FHandshakeFlags = {false, false, false, true};
  ReleaseSSLByteArray(FConnectionBytes1);
  ReleaseSSLByteArray(FConnectionBytes2);
  FConnectionFlag1 = FConnectionFlag2 = false;
  FMessageSeq = 0;
  FNextReceiveSeq = 0;
}

// Replaces suites, priorities and versions as a whole, so individual choices made earlier are
// lost; apply a configuration first and adjust it afterwards. Options and compression settings are
// not touched.
void TElSSLClass::ApplyPredefinedConfiguration(TSBSSLPredefinedConfiguration Configuration) {
  FRapm = rapmCompatible;
  FConfigFlag1 = FConfigFlag2 = false;
  FHeartbeatPayload.clear();
  FCipherSuitePriorities = Priorities();
  switch (Configuration) {
    // These two share one suite set and differ only in the versions they allow.
    case spcDefault:
    case spcCompatible:
      FCipherSuites = SSLDefaultSuites();
      FVersions = Configuration == spcDefault ? SB_VERSIONS_TLS12_13 : SB_VERSIONS_TLS1_12;
      break;
    case spcComprehensiveInsecure:
      // Bypasses the weak-suite filter on purpose of this mode: every suite is turned on except
      // the six indices reset next.
      FCipherSuites.set();
      for (int i : {0, 1, 2, 227, 228, 229}) FCipherSuites.reset(size_t(i));
      FVersions = SB_VERSIONS_ALL;
      break;
    case spcHighlySecure:
      // Overrides the rapmCompatible value assigned before the switch.
      FRapm = rapmStrict;
      FCipherSuites = SSLDefaultSuites();
      // Narrows the default set. Index 3 was never in that set, so resetting it changes nothing,
      // while 89 and 99 fall within its ranges.
      for (int i : {3, 4, 36, 42, 83, 84, 88, 89, 93, 94, 98, 99, 103, 104}) FCipherSuites.reset(size_t(i));
      // TLS 1.0 and 1.1 are deprecated (RFC 8996).
      FVersions = SB_VERSIONS_TLS12_13;
      break;
  }
}

// Copies settings only: event handlers, certificate-type handlers, the crypto provider manager and
// connection state stay as they are in this engine.
void TElSSLClass::AssignSettings(TElSSLClass& Source) {
  for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) {
    SetCipherSuiteEnabled(i, Source.GetCipherSuiteEnabled(i));
    SetCipherSuitePriority(i, Source.GetCipherSuitePriority(i));
  }
  FDTLSMode = Source.FDTLSMode;
  SetMTU(Source.FMTU);
  FFirstDatagramFlag = Source.FFirstDatagramFlag;
  FUseRetransmissionTimer = Source.FUseRetransmissionTimer;
  // Has an effect only if this engine owns a timer and the source value is positive. A source that
  // never made a timer holds 0, which leaves the present timeout in place.
  SetRetransmissionTimeout(Source.FRetransmissionTimeout);
  FSecondDatagramFlag = Source.FSecondDatagramFlag;
  SetCompressionAlgorithmEnabled(0, Source.GetCompressionAlgorithmEnabled(0));
  SetCompressionAlgorithmEnabled(1, Source.GetCompressionAlgorithmEnabled(1));
  FVersions = Source.FVersions;
  FOptions = Source.FOptions;
  FRapm = Source.FRapm;
}

bool TElSSLClass::GetCipherSuiteEnabled(int32_t Index) const {
  CheckSuiteIndex(Index);
  return FCipherSuites.test(size_t(Index));
}

void TElSSLClass::SetCipherSuiteEnabled(int32_t Index, bool Value) {
  // The index is checked before the datagram rule, so a bad index throws in either mode. A suite
  // barred in datagram mode is skipped silently, so read the setting back if the result matters.
  CheckSuiteIndex(Index);
  // Stream ciphers and null suites have no place in datagram mode.
  if (FDTLSMode && Index < 72)
    for (int i : {0, 1, 2, 3, 4, 30, 36, 42, 56, 60, 64})
      if (i == Index) return;
  FCipherSuites.set(size_t(Index), Value);
}

int32_t TElSSLClass::GetCipherSuitePriority(int32_t Index) const {
  CheckSuiteIndex(Index);
  return FCipherSuitePriorities[size_t(Index)];
}

void TElSSLClass::SetCipherSuitePriority(int32_t Index, int32_t Value) {
  CheckSuiteIndex(Index);
  FCipherSuitePriorities[size_t(Index)] = Value;
}

bool TElSSLClass::GetCompressionAlgorithmEnabled(int32_t Index) const {
  if (Index < 0 || Index > 1)
    throw EElSSLError(SB_SSL_ERROR_BASE, Format("Invalid compression algorithm index [%d]", Index));
  return FCompressionAlgorithms[size_t(Index)];
}

void TElSSLClass::SetCompressionAlgorithmEnabled(int32_t Index, bool Value) {
  if (Index < 0 || Index > 1)
    throw EElSSLError(SB_SSL_ERROR_BASE, Format("Invalid compression algorithm index [%d]", Index));
  FCompressionAlgorithms[size_t(Index)] = Value;
}

void TElSSLClass::SetMTU(int32_t Value) {
  // The smallest accepted size is 90; 89 throws and leaves the old value in place.
  if (Value < 90) throw EElSSLError(SB_SSL_ERROR_BASE, "Invalid datagram size");
  FMTU = Value;
}

void TElSSLClass::SetRetransmissionTimeout(int32_t Value) {
  // Unlike SetMTU, this ignores an unusable value without an error. Without a timer nothing is
  // stored either, so the getter keeps returning the old timeout.
  if (Value <= 0 || !FRetransmissionTimer) return;
  FRetransmissionTimeout = Value;
  FRetransmissionTimer->Interval = Value;
}

void TElSSLClass::DoExtensionsPrepared(uint8_t Disposition) {
  if (OnExtensionsPrepared) OnExtensionsPrepared(*this, Disposition);
}

// Adding the same handler twice does not duplicate it; the second call returns its existing
// position. Only the pointer is stored, so the caller must keep the handler alive until it is
// removed.
int32_t TElSSLClass::AddCertificateTypeHandler(TElSSLCertificateTypeHandler* Handler) {
  auto it = std::find(FCertificateTypeHandlers.begin(), FCertificateTypeHandlers.end(), Handler);
  if (it != FCertificateTypeHandlers.end()) return int32_t(it - FCertificateTypeHandlers.begin());
  FCertificateTypeHandlers.push_back(Handler);
  return int32_t(FCertificateTypeHandlers.size()) - 1;
}

void TElSSLClass::RemoveCertificateTypeHandler(TElSSLCertificateTypeHandler* Handler) {
  // Later handlers move down, so positions returned earlier may no longer match: with A, B and C
  // registered, removing A moves B from 1 to 0. Removing an unknown handler does nothing.
  std::erase(FCertificateTypeHandlers, Handler);
}

// If two handlers report the same type, the one registered first is returned.
TElSSLCertificateTypeHandler* TElSSLClass::FindCertificateTypeHandler(uint8_t CertificateType) {
  for (auto* h : FCertificateTypeHandlers)
    if (h->GetCertificateType() == CertificateType) return h;
  return nullptr;
}

void TElSSLClass::ClearKeyShares() {
  // Each share is cleared before its memory is released. The loop dereferences every entry, so the
  // list must not hold null pointers.
  for (auto& s : FKeyShares) s->Clear();
  FKeyShares.clear();
}

void TElSSLClass::Lock() {
  // Does nothing outside datagram mode. Lock and Unlock each read FDTLSMode afresh, so the mode
  // must not change between the two calls or they would no longer pair up.
  if (FDTLSMode) FStateLock.WaitToWrite();
}

void TElSSLClass::Unlock() {
  if (FDTLSMode) FStateLock.Done();
}

ByteArray TElSSLClass::BuildHeartbeatRequest() {
  // The header is the request type followed by a two-byte payload length of 16.
  ByteArray r{1, 0, 16};
  // One draw covers both parts: the first 16 bytes are the payload and the last 16 are padding,
  // which makes a message of 35 bytes with the header.
  ByteArray rnd = RandomGenerate(32);
  r.insert(r.end(), rnd.begin(), rnd.end());
  // Only the payload half is remembered, since a response echoes the payload but brings its own
  // padding. A new request overwrites the previous payload.
  FHeartbeatPayload.assign(rnd.begin(), rnd.begin() + 16);
  return r;
}

ByteArray TElSSLClass::BuildHeartbeatResponse(ByteSpan Payload) {
  // The payload length goes out high byte first: 300 bytes give 1 and 44. The field has two bytes,
  // so the caller must keep the payload within 65535.
  ByteArray r{2, uint8_t(Payload.size() >> 8), uint8_t(Payload.size())};
  r.insert(r.end(), Payload.begin(), Payload.end());
  // The padding is freshly drawn and not taken from the request; the whole response is 19 bytes
  // longer than the payload.
  ByteArray pad = RandomGenerate(16);
  r.insert(r.end(), pad.begin(), pad.end());
  return r;
}

ByteArray TElSSLClass::EncodeRawPublicKey(TElPublicKeyMaterial* Key) {
  auto alg = TElAlgorithmIdentifier::CreateByAlgorithm(Key->GetAlgorithm());
  // An RSA key goes out as the bare RSAPublicKey inside the BIT STRING.
  if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(Key)) rsa->SetRawKey(true);
  Key->SaveParameters(alg.get());
  int32_t size = 0;
  // The first call passes no buffer and only asks for the size; the second fills a buffer of that
  // size. The final resize trims it to the length the second call reports.
  Key->SavePublic(nullptr, size);
  ByteArray pub(size_t(std::max(size, 0)));
  Key->SavePublic(pub.data(), size);
  pub.resize(size_t(size));
  return WriteArraySequence({alg->SaveToBytes(), WriteBitString(pub)});
}

// --- key schedule ---------------------------------------------------------------------------

ByteArray TElSSLClass::HKDFExtract(int32_t Hash, ByteSpan Salt, ByteSpan IKM) {
  // RFC 5869 replaces a missing salt with as many zero bytes as the digest is long, for example 32
  // for a 256-bit hash.
  if (Salt.empty()) {
    ByteArray zeros(size_t(HashLength(Hash)), 0);
    return HMAC(Hash, zeros, {IKM});
  }
  return HMAC(Hash, Salt, {IKM});
}

ByteArray TElSSLClass::HKDFExpand(int32_t Hash, ByteSpan PRK, ByteSpan Info, int32_t Length) {
  const int32_t hashLen = HashLength(Hash);
  // The block counter is a single byte starting at 1, which limits the output to 255 digests. The
  // key must be at least one digest long, as a secret from HKDFExtract is.
  if (Length < 0 || Length > 255 * hashLen || PRK.size() < size_t(hashLen)) InvalidParameter();
  ByteArray out, t;
  // With a 32-byte digest and Length 42, two rounds produce 64 bytes, which are then cut to 42. A
  // Length of 0 skips the loop and returns an empty array.
  for (uint8_t i = 1; out.size() < size_t(Length); ++i) {
    uint8_t counter[1] = {i};
    // Each block is chained to the one before it. In the first round t is still empty, so only
    // Info and the counter are hashed.
    t = HMAC(Hash, PRK, {t, Info, counter});
    out.insert(out.end(), t.begin(), t.end());
  }
  out.resize(size_t(Length));
  return out;
}

ByteArray TElSSLClass::HKDFExpandLabel(int32_t Hash, ByteSpan Secret, const std::string& Label, ByteSpan Context,
                                       int32_t Length) {
  const std::string full = "tls13 " + Label;
  // The label and context lengths are each written in one byte and Length in two, hence these
  // limits. The prefix takes 6 characters, leaving at most 249 for Label.
  if (full.size() > 255 || Context.size() > 255 || Length < 0 || Length > 0xFFFF) InvalidParameter();
  // Builds the HkdfLabel structure, whose byte order is fixed by the protocol. For "derived" with
  // Length 32 and a 32-byte context it is 0, 32, 13, the 13 characters of "tls13 derived", 32 and
  // the context: 49 bytes in all.
  ByteArray info{uint8_t(Length >> 8), uint8_t(Length), uint8_t(full.size())};
  info.insert(info.end(), full.begin(), full.end());
  info.push_back(uint8_t(Context.size()));
  info.insert(info.end(), Context.begin(), Context.end());
  return HKDFExpand(Hash, Secret, info, Length);
}

ByteArray TElSSLClass::DeriveSecret(int32_t Hash, ByteSpan Secret, const std::string& Label, ByteSpan Messages) {
  // Messages are the raw transcript bytes, not a digest; passing a digest would hash it twice.
  // Empty Messages still yield the digest of an empty string as context, which is not the same as
  // an empty context.
  ByteArray digest = TElHashFunction::Hash(Hash, Messages.data(), int32_t(Messages.size()));
  return HKDFExpandLabel(Hash, Secret, Label, digest, HashLength(Hash));
}

// Every call walks the chain from the early secret, so PSK must be the same at each stage for the
// results to belong together. Stage 2 takes three extracts with two "derived" steps between them;
// SharedSecret first matters at stage 1.
ByteArray TElSSLClass::TLS13CalculateSecret(int32_t Stage, int32_t Hash, ByteSpan PSK, ByteSpan SharedSecret) {
  if (Stage < 0 || Stage > 2) return {};
  const ByteArray zeros(size_t(HashLength(Hash)), 0);
  // Without a PSK the input is a digest's length of zeros, so the chain has the same shape with
  // and without one.
  ByteArray secret = HKDFExtract(Hash, zeros, PSK.empty() ? ByteSpan(zeros) : PSK);
  if (Stage == 0) return secret;
  // The previous secret is never used directly as the next salt; it first goes through a
  // derivation over an empty transcript.
  ByteArray salt = DeriveSecret(Hash, secret, "derived", {});
  secret = HKDFExtract(Hash, salt, SharedSecret.empty() ? ByteSpan(zeros) : SharedSecret);
  if (Stage == 1) return secret;
  salt = DeriveSecret(Hash, secret, "derived", {});
  // The last step brings in no new key material, so its input is zeros.
  return HKDFExtract(Hash, salt, zeros);
}

// --- key-share secrets ---------------------------------------------------------------------------

SecureBytes TElSSLClass::CalculateECKeyShareSecret(const TElSSLKeyShareInfo& Own, ByteSpan PeerKeyExchange) {
  // These two groups work on raw byte strings and bypass the key-material classes, which serve the
  // remaining curves below.
  if (Own.Group == SB_GROUP_X25519 || Own.Group == SB_GROUP_X448) {
    ByteArray k(Own.PrivateKey.begin(), Own.PrivateKey.end()), u(PeerKeyExchange.begin(), PeerKeyExchange.end()),
        out(k.size());
    if (Own.Group == SB_GROUP_X25519) X25519(k, u, out);
    else X448(k, u, out);
    // The private key copy and the raw result sit in ordinary arrays, so both are wiped by hand
    // once used. The result is first copied into SecureBytes.
    SecureZero(k.data(), k.size());
    SecureBytes secret(out.begin(), out.end());
    SecureZero(out.data(), out.size());
    return secret;
  }
  TElECKeyMaterial key;
  key.SetCurve(NamedGroupToCurve(Own.Group));
  key.SetD(Own.PrivateKey);
  TElECDHPublicKeyCrypto ecdh;
  ecdh.SetKeyMaterial(&key);
  return ecdh.DecryptBytes(PeerKeyExchange);
}

bool TElSSLClass::IsValidDHPublicValue(ByteSpan Y, ByteSpan P) {
  // Both numbers are big-endian and must have equal length, so a peer value without its leading
  // zeros is refused. Ruling out an empty P here also makes the access to the last byte of Y
  // valid.
  if (P.empty() || Y.size() != P.size()) return false;
  // Y > 1: some byte but the last is non-zero, or the last is above 1.
  bool aboveOne = Y.back() > 1;
  // For P = 23 held in one byte, Y = 1 stops here, 21 passes the whole test, and 22, which is P -
  // 1, is refused further down.
  for (size_t i = 0; i + 1 < Y.size() && !aboveOne; ++i) aboveOne = Y[i] != 0;
  if (!aboveOne) return false;
  // Y < P - 1, that is Y + 1 < P; P is odd, so P - 1 only differs in the
  // last byte.
  for (size_t i = 0; i < Y.size(); ++i) {
    uint8_t pm1 = i + 1 == P.size() ? uint8_t(P[i] - 1) : P[i];
    // The first differing byte from the left decides the comparison.
    if (Y[i] != pm1) return Y[i] < pm1;
  }
  // Reached only when every byte matched, so Y equals P - 1 and is out of range.
  return false;
}

SecureBytes TElSSLClass::CalculateDHKeyShareSecret(const TElSSLKeyShareInfo& Own, ByteSpan PeerKeyExchange) {
  // An unknown group gives a random 32-byte secret and not an error, so the caller cannot tell
  // from the return value that no agreement took place.
  if (!IsFFDHEGroup(Own.Group)) return RandomSecret();
  ByteArray p = GetFFDHEPrime(Own.Group);
  // An unusable value makes the handshake fail at the Finished check.
  if (!IsValidDHPublicValue(PeerKeyExchange, p)) return RandomSecret();
  TElDHKeyMaterial key;
  key.SetP(p);
  key.SetG(ByteArray{2});
  key.LoadSecret(Own.PrivateKey.data(), int32_t(Own.PrivateKey.size()));
  key.SetPeerY(PeerKeyExchange);
  TElDHPublicKeyCrypto dh;
  dh.SetKeyMaterial(&key);
  SecureBytes s = dh.DecryptBytes({});
  // The result must be exactly as long as the prime, because its length and leading zeros feed
  // into the key schedule. With a 256-byte prime, a 257-byte result loses one leading zero, and a
  // 254-byte result gets two zeros in front.
  size_t first = 0;
  while (s.size() - first > p.size() && s[first] == 0) ++first;
  // The subtraction cannot go below zero for a result smaller than the prime, since its surplus
  // leading bytes are zeros and were skipped above.
  SecureBytes out(p.size() - (s.size() - first), 0);
  out.insert(out.end(), s.begin() + long(first), s.end());
  return out;
}

// --- signature schemes -------------------------------------------------------------------------

bool TElSSLClass::DecodeSignatureScheme(uint16_t Scheme, int32_t& HashAlgorithm, int32_t& PublicKeyAlgorithm,
                                        bool& PSS, int32_t& Curve) {
  // The outputs get neutral values first, so they are defined even when the scheme is unknown and
  // the method returns false.
  PSS = false;
  Curve = 0;
  HashAlgorithm = PublicKeyAlgorithm = 0x7FFF;
  const int32_t rsa = 0x7401, ecdsa = 0x7406, eddsa = 0x740B;
  // Fills all four outputs and returns true, so each case below is a single statement. RSA entries
  // leave Curve at 0 because they are not tied to a curve.
  auto set = [&](int32_t h, int32_t pk, bool pss = false, int32_t curve = 0) {
    HashAlgorithm = h;
    PublicKeyAlgorithm = pk;
    PSS = pss;
    Curve = curve;
    return true;
  };
  switch (Scheme) {
    case 0x0201: return set(0x7101, rsa);
    case 0x0401: return set(0x7104, rsa);
    case 0x0501: return set(0x7105, rsa);
    case 0x0601: return set(0x7106, rsa);
    case 0x0403: return set(0x7104, ecdsa, false, 0x620D);
    case 0x0503: return set(0x7105, ecdsa, false, 0x620E);
    case 0x0603: return set(0x7106, ecdsa, false, 0x620F);
    // Two scheme codes share one result, so the outputs do not reveal which of them was given.
    case 0x0804:
    case 0x0809: return set(0x7104, rsa, true);
    // 0x0810/0x0811 are what earlier versions sent for 0x080A/0x080B.
    case 0x0805:
    case 0x080A:
    case 0x0810: return set(0x7105, rsa, true);
    case 0x0806:
    case 0x080B:
    case 0x0811: return set(0x7106, rsa, true);
    case 0x0807: return set(0x7106, eddsa, false, 0x624F);
    case 0x0808: return set(0x7106, eddsa, false, 0x6250);
    default: return false;
  }
}

bool TElSSLClass::IsSignatureSchemeSuitable(uint16_t Scheme, TElPublicKeyMaterial* Key, bool TLS13) {
  int32_t hash = 0, pk = 0, curve = 0;
  bool pss = false;
  // A missing key and an unknown scheme are both simply unsuitable, not errors.
  if (!Key || !DecodeSignatureScheme(Scheme, hash, pk, pss, curve)) return false;
  if (dynamic_cast<TElRSAKeyMaterial*>(Key)) {
    if (pk != 0x7401) return false;
    // TLS 1.3 handshake signatures with RSA must use PSS; earlier versions accept either form. So
    // 0x0401 suits an RSA key when TLS13 is false and not when it is true.
    return TLS13 ? pss : true;
  }
  // The key's curve has to be the one the scheme names, whatever TLS13 says: 0x0403 is refused for
  // a key on curve 0x620E.
  if (auto* ec = dynamic_cast<TElECKeyMaterial*>(Key)) return pk == 0x7406 && ec->GetCurve() == curve;
  if (auto* ed = dynamic_cast<TElEdDSAKeyMaterial*>(Key)) {
    // Only the bit size tells the two Edwards curves apart here; any size other than 256 is
    // treated as the second one.
    int32_t keyCurve = ed->GetBits() == 256 ? 0x624F : 0x6250;
    return pk == 0x740B && keyCurve == curve;
  }
  return false;
}

}  // namespace ovik
