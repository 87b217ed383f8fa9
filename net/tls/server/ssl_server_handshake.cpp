// The TLS 1.0-1.2 handshake of a server connection: the client's messages
// in a fixed order, the server's flights, session resumption by id and by
// ticket.
#include <algorithm>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/engines/sym_key.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/random/random.h"
#include "net/tls/server/key_exchange_kinds.h"
#include "net/tls/server/session_pool.h"
#include "net/tls/server/ssl_server.h"
#include "net/tls/tls_extension_handlers.h"
#include "net/tls/tls_extension_hello.h"
#include "net/tls/tls_extension_legacy.h"
#include "net/tls/tls_extension_tls13.h"
#include "net/tls/tls_handshake_reader.h"
#include "net/tls/tls_hmac.h"
#include "net/tls/tls_rsa_scheme.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"

namespace ovik {

namespace {
// Handshake message types, the first byte of the four-byte message header;
// DispatchHandshakeMessage compares them with the step in FExpect.
constexpr uint8_t hmClientHello = 1, hmServerHello = 2, hmNewSessionTicket = 4, hmCertificate = 11,
                  hmServerKeyExchange = 12, hmCertificateRequest = 13, hmServerHelloDone = 14,
                  hmCertificateVerify = 15, hmClientKeyExchange = 16, hmFinished = 20, hmCertificateURL = 21;
constexpr uint8_t alUnexpected = 10, alHandshakeFailure = 40, alBadCertificate = 42, alIllegalParameter = 47,
                  alDecodeError = 50, alDecryptError = 51, alProtocolVersion = 70, alInsufficientSecurity = 71,
                  alInternalError = 80, alInappropriateFallback = 86, alNoRenegotiation = 100;
// The limit on the body length that a message header may announce. ParseOnHandshakeLayer tests it
// before it waits for the body, so a peer cannot make the buffer grow to the 16 MB that a 24-bit
// length allows. A ClientHello has its own, larger limit: the sum below comes to 131396 bytes.
constexpr size_t kMaxHandshakeMessage = 65536;
// The longest well-formed ClientHello: 32-byte session id, 32767 suites,
// 255 compression methods and a full extension block.
constexpr size_t kMaxClientHello = 2 + 32 + 1 + 32 + 2 + 65534 + 1 + 255 + 2 + 65535;
// The first byte of the ticket state. TryResumeByTicket refuses any other value, so raise it
// whenever the layout in MakeSessionTicket changes; tickets of the former layout then lead to a
// full handshake instead of being misread.
constexpr uint32_t kTicketVersion = 3;

// Whether a DH key is on one of the RFC 7919 groups (prime and generator 2).
bool OnFFDHEGroup(TElDHKeyMaterial& Key) {
  // Drops leading zero bytes, because the same integer may be stored with or without them: 00 02
  // and 02 must compare equal.
  auto bare = [](ByteArray v) {
    v.erase(v.begin(), std::find_if(v.begin(), v.end(), [](uint8_t b) { return b != 0; }));
    return v;
  };
  if (bare(Key.GetG()) != ByteArray{2}) return false;
  const ByteArray p = bare(Key.GetP());
  // Walks the range of group ids and lets IsFFDHEGroup pass over ids in it that name no group. The
  // prime has to match in full; a prime of the right length is not enough.
  for (int32_t g = SB_GROUP_FFDHE2048; g <= SB_GROUP_FFDHE8192; ++g)
    if (IsFFDHEGroup(g) && bare(GetFFDHEPrime(g)) == p) return true;
  return false;
}

// Random bytes none of which is zero.
void NonZeroRandom(uint8_t* Out, size_t Size) {
  RandomGenerate(Out, Size);
  // Redraws just the bytes that came out zero, which keeps the remaining values equally likely.
  // About one byte in 256 needs another draw.
  for (size_t i = 0; i < Size; ++i)
    while (Out[i] == 0) RandomGenerate(Out + i, 1);
}

// The rank equals the minor version byte on the wire (TLS 1.0 is 3.1, TLS 1.2 is 3.3). The hello
// parser relies on this: it compares ranks with the client's minor byte and stores a rank in
// FRecordMinor. Other versions, TLS 1.3 included, give 0.
int32_t VersionRank(TSBVersion v) {
  switch (v) {
    case sbTLS1: return 1;
    case sbTLS11: return 2;
    case sbTLS12: return 3;
    default: return 0;
  }
}

// Hash algorithm of a TLS 1.2 hash code.
int32_t HashOfCode(uint8_t Code) {
  // Zero means the code is not accepted, and SchemeCrypto turns it into a null result. MD5, code
  // 1, is among the codes refused here.
  switch (Code) {
    case 2: return SB_ALGORITHM_DGST_SHA1;
    case 3: return SB_ALGORITHM_DGST_SHA224;
    case 4: return SB_ALGORITHM_DGST_SHA256;
    case 5: return SB_ALGORITHM_DGST_SHA384;
    case 6: return SB_ALGORITHM_DGST_SHA512;
    default: return 0;
  }
}

// Session ticket: key name (16) || IV (16) || AES-128-CBC(state) || HMAC-SHA-256
// over everything before it. The MAC is checked before anything is decrypted.
constexpr size_t kTicketMAC = 32;

// A ticket names its server name by digest, at a fixed place.
constexpr size_t kNameDigest = 32;
// A digest has the same 32 bytes whatever the length of the name, so the ticket state keeps a
// fixed size and fixed offsets.
ByteArray ServerNameDigest(const std::string& Name) {
  return TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, reinterpret_cast<const uint8_t*>(Name.data()),
                               int32_t(Name.size()));
}

// Used both to seal and to check a ticket. Data must be the key name, IV and ciphertext in that
// order, without the MAC itself.
ByteArray TicketMAC(ByteSpan Key, ByteSpan Data) {
  ByteArray mac(kTicketMAC);
  TElTLSHMAC::Compute(daSHA256, Key, {Data}, mac.data());
  return mac;
}

// Works in place and neither adds nor removes padding, so Size must be a multiple of 16. The
// callers pad or check the length first.
void CBC128(bool Encrypt, ByteSpan Key, const uint8_t* IV, uint8_t* Data, size_t Size) {
  TElKeyedAESEngine aes = MakeKeyedAESEngine(Key.first(16), SYM_MODE_CBC, Encrypt);
  // The engine gets a copy of the IV to chain on. The caller's IV lies inside the ticket, where
  // the MAC covers it, and must stay unchanged.
  uint8_t chain[16];
  std::memcpy(chain, IV, 16);
  aes.Engine->CBCCryptInPlace(Encrypt, chain, Data, Size);
}

// The signer or verifier of a TLS 1.2/1.3 signature scheme for a key;
// nullptr for a scheme that does not fit the key kind.
std::unique_ptr<TElPublicKeyCrypto> SchemeCrypto(TElCustomCryptoProviderManager* Manager, TElPublicKeyMaterial* Key,
                                                 bool RSAKey, uint16_t Scheme) {
  // The three RSA-PSS schemes do not follow the hash-then-signature byte layout: the high byte 8
  // is no hash code, so the hash is chosen from the whole value. For the others the bytes split,
  // as in 0x0403: hash code 4 (SHA-256), signature code 3 (ECDSA).
  const bool pss = Scheme >= 0x0804 && Scheme <= 0x0806;
  const int32_t hash = pss ? (Scheme == 0x0804 ? SB_ALGORITHM_DGST_SHA256
                                               : Scheme == 0x0805 ? SB_ALGORITHM_DGST_SHA384 : SB_ALGORITHM_DGST_SHA512)
                           : HashOfCode(uint8_t(Scheme >> 8));
  const uint8_t sigCode = uint8_t(Scheme);
  // DSA is sorted out first, since RSAKey is false for it too and the code further down would
  // treat the key as an elliptic curve one.
  if (dynamic_cast<TElDSAKeyMaterial*>(Key)) {
    if (hash == 0 || pss || sigCode != 2) return nullptr;
    auto dsa = TElDSAPublicKeyCrypto::CreateFromAlgorithmInManager(SB_CERT_ALGORITHM_ID_DSA, Manager, nullptr);
    dsa->SetKeyMaterial(Key);
    dsa->SetHashAlgorithm(hash);
    dsa->SetInputIsHash(false);
    return dsa;
  }
  // The signature code must suit the key: 1 or a PSS scheme for RSA, 3 for ECDSA. An RSA key with
  // 0x0403 gives nullptr, as does an unknown hash code.
  if (hash == 0 || (RSAKey && !pss && sigCode != 1) || (!RSAKey && (pss || sigCode != 3))) return nullptr;
  std::unique_ptr<TElPublicKeyCrypto> crypto;
  if (RSAKey) {
    auto rsa = TElRSAPublicKeyCrypto::CreateInManager(Manager, nullptr);
    rsa->SetKeyMaterial(Key);
    SetUpTLSSchemeRSA(*rsa, hash, pss);
    crypto = std::move(rsa);
  } else {
    auto ec = TElECDSAPublicKeyCrypto::CreateInManager(Manager, nullptr);
    ec->SetKeyMaterial(Key);
    ec->SetHashAlgorithm(hash);
    crypto = std::move(ec);
  }
  // Callers hand over the whole signed data, and the crypto object hashes it with the algorithm
  // set above. LegacyCrypto does the reverse.
  crypto->SetInputIsHash(false);
  return crypto;
}

// TLS 1.0/1.1 signatures: MD5 || SHA-1 under raw PKCS#1 for RSA, SHA-1 for
// DSA and ECDSA.
std::unique_ptr<TElPublicKeyCrypto> LegacyCrypto(TElCustomCryptoProviderManager* Manager, TElPublicKeyMaterial* Key,
                                                 bool RSAKey, ByteSpan Data, ByteArray& Input) {
  // The caller must sign or verify Input, which is filled here with the finished digest, and not
  // Data.
  const ByteArray sha1 = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, Data.data(), int32_t(Data.size()));
  std::unique_ptr<TElPublicKeyCrypto> crypto;
  if (RSAKey) {
    auto rsa = TElRSAPublicKeyCrypto::CreateInManager(Manager, nullptr);
    rsa->SetKeyMaterial(Key);
    rsa->SetCryptoType(3);
    // MD5 comes first: 16 bytes, then the 20 of SHA-1, 36 in all. These versions sign the two
    // digests joined, with no hash identifier around them.
    Input = TElHashFunction::Hash(SB_ALGORITHM_DGST_MD5, Data.data(), int32_t(Data.size()));
    Input.insert(Input.end(), sha1.begin(), sha1.end());
    crypto = std::move(rsa);
  } else if (dynamic_cast<TElDSAKeyMaterial*>(Key)) {
    auto dsa = TElDSAPublicKeyCrypto::CreateFromAlgorithmInManager(SB_CERT_ALGORITHM_ID_DSA, Manager, nullptr);
    dsa->SetKeyMaterial(Key);
    dsa->SetHashAlgorithm(SB_ALGORITHM_DGST_SHA1);
    Input = sha1;
    crypto = std::move(dsa);
  } else {
    auto ec = TElECDSAPublicKeyCrypto::CreateInManager(Manager, nullptr);
    ec->SetKeyMaterial(Key);
    ec->SetHashAlgorithm(SB_ALGORITHM_DGST_SHA1);
    Input = sha1;
    crypto = std::move(ec);
  }
  // Input already holds the digest; hashing it once more would give signatures that no peer
  // accepts.
  crypto->SetInputIsHash(true);
  return crypto;
}
}  // namespace

// A group is added at most once, so a single erase is enough to switch it off. Repeating a call
// changes nothing.
void TElSSLServer::SetCurveEnabled(int32_t Group, bool Value) {
  auto it = std::find(FCurves.begin(), FCurves.end(), Group);
  if (Value && it == FCurves.end()) FCurves.push_back(Group);
  if (!Value && it != FCurves.end()) FCurves.erase(it);
}

bool TElSSLServer::GetCurveEnabled(int32_t Group) const {
  return std::find(FCurves.begin(), FCurves.end(), Group) != FCurves.end();
}

// Returns the per-handshake state to its start, also in the middle of a connection. The verify
// data of the last handshake stays untouched on purpose, because a renegotiation must still bind
// to it. The renegotiation flags have to be set after this call, as AcceptRenegotiation does.
void TElSSLServer::ResetHandshake() {
  FExpect = ceClientHello;
  FHandshakeBuffer.clear();
  FTranscript.clear();
  FCertIndex = -1;
  FSignScheme = 0;
  FGroup = FDHGroup = 0;
  // Clearing a container does not wipe its memory, so the secret is overwritten first.
  SecureZero(FSRPSecret.data(), FSRPSecret.size());
  FSRPSecret.clear();
  FSRPB.clear();
  // An unused key share goes back to the provider it came from instead of being dropped.
  if (FECDHEShare) GetSSLEnvironment().GetKeyShareProvider().ReturnKeyShare(std::move(FECDHEShare));
  FPendingKeys.Clear();
  FResumed = FIssueTicket = FSecureRenegotiation = FUseEMS = false;
  FRetryGroup = 0;
  FCompatibilityCCS = false;
  FClientCertReceived = false;
  FClientChain.clear();
  FServerCertType = FClientCertType = 0;
  FAnswerServerCertType = FAnswerClientCertType = FCertURLsAgreed = false;
  FRawKey.reset();
  FClientRawKey.reset();
}

// --- receive path -------------------------------------------------------------------------------

void TElSSLServer::ParseOnHandshakeLayer(ByteSpan Body) {
  // After a TLS 1.3 handshake only KeyUpdate; a later ClientHello is unexpected.
  const bool postHandshake = FState == hsEstablished && FVersion == sbTLS13;
  // On an established TLS 1.0-1.2 connection a ClientHello asks to
  // renegotiate; the hello's own checks decide (TLS1ParseClientHello).
  if (FState == hsEstablished && !postHandshake && !FRenegotiating && FExpect == ceNone) {
    // The transcript must start with the new hello, and FExpect must admit it. If the hello is
    // then refused, AcceptRenegotiation sets FExpect back to ceNone.
    FTranscript.clear();
    FExpect = ceClientHello;
  }
  // Records and messages need not line up: a message may span several records and a record may
  // hold several messages. Bytes are collected here and taken out one whole message at a time.
  FHandshakeBuffer.insert(FHandshakeBuffer.end(), Body.begin(), Body.end());
  while (!FErrorFlag && !FClosed && FHandshakeBuffer.size() >= 4) {
    // The length is 24 bits, big-endian, and leaves out the header: 01 00 01 2C announces a
    // ClientHello body of 300 bytes, 304 with its header.
    const size_t length = size_t(FHandshakeBuffer[1]) << 16 | size_t(FHandshakeBuffer[2]) << 8 | FHandshakeBuffer[3];
    if (length > (FHandshakeBuffer[0] == hmClientHello ? kMaxClientHello : kMaxHandshakeMessage)) {
      // Counts the bytes of the refused message that have not arrived yet. With 1000 bytes
      // buffered and an announced length of 70000 that is 70004 - 1000 = 69004. The min keeps the
      // unsigned subtraction from wrapping when more than this message is buffered.
      FRefusedMessageRemainder = 4 + length - std::min(FHandshakeBuffer.size(), 4 + length);
      FatalError(alDecodeError);
      return;
    }
    if (FHandshakeBuffer.size() < 4 + length) return;
    // The message is copied out and removed before it is handled, since a handler may clear
    // FHandshakeBuffer (ResetHandshake does) while still reading its body.
    ByteArray message(FHandshakeBuffer.begin(), FHandshakeBuffer.begin() + ptrdiff_t(4 + length));
    FHandshakeBuffer.erase(FHandshakeBuffer.begin(), FHandshakeBuffer.begin() + ptrdiff_t(4 + length));
    if (postHandshake) TLS13ParsePostHandshake(message[0], ByteSpan(message).subspan(4));
    else DispatchHandshakeMessage(message[0], message);
  }
}

// Message includes the four-byte header, because the transcript covers it; the parsers get the
// body alone. CertificateVerify and Finished parsers also receive Message, so that they can append
// it themselves.
void TElSSLServer::DispatchHandshakeMessage(uint8_t Type, ByteSpan Message) {
  const ByteSpan body = Message.subspan(4);
  // CertificateVerify and Finished enter the transcript after their check.
  if (Type != hmCertificateVerify && Type != hmFinished) HSPutBytes(FTranscript, Message);
  // Each step accepts just the message types listed for it. A known message at the wrong time
  // falls through to the alert at the end, such as a Finished while ChangeCipherSpec is still
  // awaited.
  switch (FExpect) {
    case ceClientHello:
      if (Type == hmClientHello) return TLS1ParseClientHello(body);
      break;
    case ceCertificate:
      if (Type == hmCertificate) return TLS1ParseClientCertificate(body);
      if (Type == hmCertificateURL && FCertURLsAgreed) return TLS1ParseCertificateURL(body);
      break;
    case ceClientKeyExchange:
      if (Type == hmClientKeyExchange) return TLS1ParseClientKeyExchange(body);
      break;
    case ceCertificateVerify:
      if (Type == hmCertificateVerify) return TLS1ParseCertificateVerify(body, Message);
      break;
    case ceFinished:
      if (Type == hmFinished) return TLS1ParseClientFinished(body, Message);
      break;
    case ceCertificate13:
      if (Type == hmCertificate) return TLS13ParseClientCertificate(body);
      break;
    case ceCertificateVerify13:
      if (Type == hmCertificateVerify) return TLS13ParseClientCertificateVerify(body, Message);
      break;
    case ceFinished13:
      if (Type == hmFinished) return TLS13ParseClientFinished(body, Message);
      break;
    case ceEndOfEarlyData:
      if (Type == 5) return TLS13ParseEndOfEarlyData(body);
      break;
    default:
      break;
  }
  FatalError(alUnexpected);
}

// Checks the hello, picks version, suite and certificate, tries to resume, and sends the server's
// whole flight. The order matters: the version decides which suites and signature schemes qualify,
// and the suite must be loaded before resumption, which compares it with the stored session.
void TElSSLServer::TLS1ParseClientHello(ByteSpan Body) {
  THSReader r(Body);
  ByteSpan version, random, sid, suites, compression, extensions;
  // The extension block may be missing altogether, but if anything follows the compression methods
  // it must be one block that ends exactly at the end of the message.
  if (!r.Bytes(2, version) || !r.Bytes(32, random) || !r.Vec8(sid) || !r.Vec16(suites) ||
      !r.Vec8(compression) || (r.Left() > 0 && (!r.Vec16(extensions) || r.Left() != 0)) || sid.size() > 32 ||
      suites.empty() || compression.empty()) {
    FatalError(suites.size() % 2 != 0 ? alIllegalParameter : alDecodeError);
    return;
  }
  if (suites.size() % 2 != 0) {
    FatalError(alIllegalParameter);
    return;
  }
  // FVersion is overwritten below, and a renegotiation has to be compared with the version in use
  // until now.
  const TSBVersion previous = FVersion;
  if (FState == hsEstablished && !AcceptRenegotiation(Body, suites, extensions)) return;
  // What the last hello sent is not this one's.
  FPeerExtensions.DisableAll();
  FPeerExtensions.SetOtherCount(0);
  FReceivedTicket.clear();
  FOfferedTickets.clear();
  // Version: the highest enabled one not above the client's. A version
  // above TLS 1.2, whatever its major number, asks for the highest both
  // speak (RFC 5246 E.1, RFC 8446 4.2.1); below 3.1 nothing is shared.
  const bool higher = version[0] > 3 || (version[0] == 3 && version[1] > 3);
  if (version[0] < 3 || (version[0] == 3 && version[1] == 0) ||
      ((GetOptions() >> ssloIntolerateHigherProtocolVersions & 1) && higher)) {
    FatalError(alProtocolVersion);
    return;
  }
  // For a client version of 3.2 the rank is 2, so the loop passes over TLS 1.2 and tries TLS 1.1,
  // then TLS 1.0.
  const int32_t peerRank = higher ? 3 : version[1];
  // sbSSL2 stands for "nothing chosen yet"; the loop below cannot pick it.
  TSBVersion chosen = sbSSL2;
  for (TSBVersion v : {sbTLS12, sbTLS11, sbTLS1})
    if (VersionRank(v) <= peerRank && IsVersionEnabled(v)) {
      chosen = v;
      break;
    }
  // Reached when TLS 1.3 is enabled but none of 1.0 to 1.2 is. TLS 1.2 is taken for the moment, as
  // the extensions that may name TLS 1.3 are parsed further down; a hello that does not name it
  // goes on at TLS 1.2. The option turns this off, and the hello is then refused.
  if (chosen == sbSSL2 && peerRank == 3 && IsVersionEnabled(sbTLS13) &&
      !(GetOptions() >> ssloNoImplicitTLS12Fallback & 1))
    chosen = sbTLS12;
  // A renegotiation keeps the version.
  if (chosen == sbSSL2 || (FRenegotiating && chosen != previous)) {
    FatalError(alProtocolVersion);
    return;
  }
  FVersion = chosen;
  FRecordMinor = uint8_t(VersionRank(chosen));
  FClientVersion[0] = version[0];
  FClientVersion[1] = version[1];
  FClientRandom.assign(random.begin(), random.end());
  // A client that falls back below what both speak signals it.
  bool scsvRenegotiation = false;
  // Two entries of the suite list are signals and not suites: 00 FF announces secure
  // renegotiation, 56 00 a deliberate fallback.
  for (size_t i = 0; i < suites.size(); i += 2) {
    if (suites[i] == 0x00 && suites[i + 1] == 0xFF) scsvRenegotiation = true;
    if (suites[i] == 0x56 && suites[i + 1] == 0x00 && !FRenegotiating) {
      // With TLS 1.2 enabled here, highest is 3. A fallback hello of version 3.2 has rank 2 and is
      // refused, since the client could have had more; at 3.3 the signal has no effect. The loop
      // runs upwards, so the last enabled version wins.
      int32_t highest = 0;
      for (TSBVersion v : {sbTLS1, sbTLS11, sbTLS12})
        if (IsVersionEnabled(v)) highest = VersionRank(v);
      if (peerRank < highest) {
        FatalError(alInappropriateFallback);
        return;
      }
    }
  }
  // The protocol obliges a client to list the null method, so its absence is an error even when
  // another method would be used.
  if (std::find(compression.begin(), compression.end(), uint8_t(0)) == compression.end()) {
    FatalError(alIllegalParameter);
    return;
  }
  // Method 1 needs both: the null method switched off here and the client listing 1. In other
  // cases the answer is 0, which was just found in the client's list.
  FCompressionMethod =
      !GetCompressionAlgorithmEnabled(0) && std::find(compression.begin(), compression.end(), uint8_t(1)) != compression.end()
          ? 1
          : 0;
  // Checked before they are taken in: the owner hears of the extensions
  // (the server name among them) only once they are acceptable.
  if (!ClientExtensionBodiesWellFormed(extensions)) {
    FatalError(alDecodeError);
    return;
  }
  if (!ClientServerNameAcceptable(extensions)) {
    FatalError(alIllegalParameter);
    return;
  }
  // The fixed parts take 38 bytes (2 + 32, plus length fields of 1, 2 and 1). A position beyond
  // those and the three variable fields means an extension block was present but empty, and it is
  // still handed to the parser.
  if (!extensions.empty() || r.Pos() > 38 + sid.size() + suites.size() + compression.size()) {
    ByteArray block;
    // The reader stripped the length prefix, and the extension parser expects the block with it.
    HSPut16(block, extensions.size());
    HSPutBytes(block, extensions);
    try {
      ParseClientExtensions(block, tedClientHello);
    } catch (const std::exception&) {
      FatalError(alDecodeError);
      return;
    }
  }
  if (!ReadStatusRequests(extensions)) {
    FatalError(alDecodeError);
    return;
  }
  auto* versions = FPeerExtensions.GetSupportedVersions();
  // TLS 1.3 is asked for in supported_versions, not in the version field, which must still say at
  // least 3.3. A renegotiation never switches over, because it has to keep its version.
  if (versions->GetEnabled() && versions->IsVersionSet(sbTLS13) && IsVersionEnabled(sbTLS13) && peerRank == 3 &&
      !FRenegotiating) {
    TLS13ParseClientHello(sid, suites, compression, extensions);
    return;
  }
  // A client that names elliptic curves must take uncompressed points (RFC
  // 8422 5.1.2).
  auto* points = FPeerExtensions.GetECPoints();
  if (points->GetEnabled() && !points->GetPointFormatEnabled(0)) {
    auto* groups = FPeerExtensions.GetECCurves();
    bool curves = false;
    // Ids from SB_GROUP_FFDHE2048 up are not counted as curves, so a client that names just
    // finite-field groups may leave out uncompressed points.
    for (int32_t i = 0; groups->GetEnabled() && i < groups->GetCurveCount(); ++i)
      curves = curves || groups->GetCurves(i) < SB_GROUP_FFDHE2048;
    if (curves) {
      FatalError(alIllegalParameter);
      return;
    }
  }
  auto* peerReneg = FPeerExtensions.GetRenegotiationInfo();
  // The single zero byte is the length of an empty binding, the one valid content in a first
  // handshake.
  if (!FRenegotiating && peerReneg->GetEnabled() && peerReneg->ExtensionData() != ByteArray{0}) {
    FatalError(alHandshakeFailure);  // a first handshake has nothing to bind to
    return;
  }
  // Either the signalling suite or the extension is enough in a first handshake.
  // AcceptRenegotiation will not agree to a later handshake unless this was set.
  FSecureRenegotiation = FRenegotiating || scsvRenegotiation || peerReneg->GetEnabled();
  // Provisional: TLS1SendServerHello settles it after the owner has seen the prepared extensions.
  FUseEMS = FPeerExtensions.GetExtendedMasterSecret()->GetEnabled();
  if (GetOnlyWithExtendedMasterSecret() && !FUseEMS) {
    FatalError(alIllegalParameter);
    return;
  }
  auto* hb = FPeerExtensions.GetHeartbeat();
  // Just modes 1 and 2 exist, and the value matters only if this side has the extension switched
  // on as well.
  if (hb->GetEnabled() && FExtensions.GetHeartbeat()->GetEnabled() && hb->GetMode() != 1 && hb->GetMode() != 2) {
    FatalError(alIllegalParameter);
    return;
  }
  if (!ChooseCertificateTypes(extensions)) return;
  FCertURLsAgreed = GetClientAuthentication() && OnCertificateURLs && FClientCertType == 0 &&
                    FExtensions.GetClientCertURLs()->GetEnabled() && FPeerExtensions.GetClientCertURLs()->GetEnabled();
  if (!ChooseSuite(suites, peerRank)) {
    FatalError(alInsufficientSecurity);
    return;
  }
  // Resumption: a ticket first, then a session id; a stored session of
  // another version or suite runs a full handshake instead.
  const bool tickets = FExtensions.GetUseSessionTicket() && FPeerExtensions.GetUseSessionTicket() && FSessionPool;
  // Holds the client's id so that the ServerHello can echo it when a ticket resumes; the echo
  // tells the client that its session was taken up. Without resumption it is cleared below.
  FSessionID.assign(sid.begin(), sid.end());
  // A ticket that does not fit is no error, and the session id gets its turn. An attempt that
  // raised an alert has set FErrorFlag and rules out the second one.
  if (tickets && !FReceivedTicket.empty() && TryResumeByTicket(FReceivedTicket)) {
    FResumed = true;
  } else if (!FErrorFlag && !sid.empty() && FSessionPool && TryResumeBySessionID(sid)) {
    FResumed = true;
  }
  if (FErrorFlag) return;
  if (!FResumed) {
    // Without tickets a fresh 32-byte id is made, under which the session is stored later. With
    // tickets the id stays empty, and TLS1ParseClientFinished then stores nothing.
    FSessionID.clear();
    if (!tickets) {
      FSessionID.resize(32);
      NonZeroRandom(FSessionID.data(), FSessionID.size());
    }
  }
  FIssueTicket = tickets;
  TLS1SendServerHello();
  if (FErrorFlag) return;
  if (FResumed) {
    // In a resumed handshake the server finishes first: ticket, ChangeCipherSpec, Finished, then
    // it waits for the client's pair. The keys must be calculated before ChangeCipherSpec, which
    // installs them. The client gets a new ticket here too.
    if (FIssueTicket) TLS1SendNewSessionTicket();
    TLS1CalculateKeys();
    if (FErrorFlag) return;
    TLS1SendChangeCipherSpec();
    if (FErrorFlag) return;
    TLS1SendServerFinished();
    FExpect = ceChangeCipherSpec;
    return;
  }
  // Anonymous and PSK suites send no certificate and cannot ask for one.
  const bool certificate = FCertIndex >= 0;
  if (certificate) {
    if (FServerCertType == 2) TLS1SendServerRawKey();
    else TLS1SendServerCertificate();
  }
  if (FErrorFlag) return;
  if (TLS1NeedsServerKeyExchange()) TLS1SendServerKeyExchange();
  if (FErrorFlag) return;
  const bool askClient = certificate && GetClientAuthentication();
  if (askClient) TLS1SendCertificateRequest();
  SendHandshake(hmServerHelloDone, {});
  // When asked, a client must answer with a Certificate message, even an empty one, before its key
  // exchange.
  FExpect = askClient ? ceCertificate : ceClientKeyExchange;
}

// Picks the usable suite with the highest local priority and stores the suite, the certificate or
// raw key, the signature scheme and the group. Returns false when nothing fits. Members set along
// the way, such as FGroup, are meaningful only after a true result.
bool TElSSLServer::ChooseSuite(ByteSpan Codes, int32_t PeerVersionRank) {
  (void)PeerVersionRank;
  // The client's groups in its order; the first the server has decides.
  FGroup = 0;
  auto* groups = FPeerExtensions.GetECCurves();
  if (groups->GetEnabled()) {
    // Finite-field groups share the client's list but must not end up as the curve; ChooseDHGroup
    // deals with DH suites.
    for (int32_t i = 0; i < groups->GetCurveCount() && FGroup == 0; ++i)
      if (GetCurveEnabled(groups->GetCurves(i)) && !IsFFDHEGroup(groups->GetCurves(i))) FGroup = groups->GetCurves(i);
  } else if (GetCurveEnabled(SB_GROUP_SECP384R1)) {
    // A client that sends no group list gets P-384, provided it is enabled here. Otherwise FGroup
    // stays 0 and the elliptic curve suites below are passed over.
    FGroup = SB_GROUP_SECP384R1;
  }
  auto* points = FPeerExtensions.GetECPoints();
  const bool pointsOk = !points->GetEnabled() || points->GetPointFormatEnabled(0);
  int32_t best = -1, bestPriority = -1, bestIndex = -1;
  uint16_t bestScheme = 0;
  // A client naming an SRP user that offers SRP suites gets one of them.
  const bool srpUser = FSRPCredentialStore && FPeerExtensions.GetSRP()->GetEnabled() &&
                       !FPeerExtensions.GetSRP()->GetUserName().empty();
  bool srpOnly = false;
  // Looks ahead through the whole list, because an SRP suite may stand behind others that the main
  // loop must already know to skip.
  for (size_t i = 0; i + 1 < Codes.size() && srpUser && !srpOnly; i += 2) {
    TSSLSuiteParams p;
    srpOnly = FindSuiteParamsByCode(Codes[i], Codes[i + 1], p) && p.KeyExchange == kaSRP;
  }
  for (size_t i = 0; i + 1 < Codes.size(); i += 2) {
    const TSSLCipherSuiteRow* row = FindCipherSuiteByCode(Codes[i], Codes[i + 1]);
    if (!row || !GetCipherSuiteEnabled(row->Index) || IsTLS13CipherSuite(row->Index)) continue;
    // Export-grade keys (40 or 56 bits) are never agreed, even when switched on.
    if (row->Exportable) continue;
    TSSLSuiteParams p;
    if (!FindSuiteParamsByCode(Codes[i], Codes[i + 1], p)) continue;
    if (!IsServedKeyExchangeKind(p.KeyExchange)) continue;
    if (IsECKeyExchangeKind(p.KeyExchange) && (FGroup == 0 || !pointsOk)) continue;
    // A PSK suite needs someone to name the keys, an SRP suite a user
    // name and a store to look it up in.
    if (IsPSKKeyExchangeKind(p.KeyExchange) && !OnKeyNeeded) continue;
    // An SRP suite needs srpUser; another suite is dropped as soon as srpOnly holds.
    if (p.KeyExchange == kaSRP ? !srpUser : srpOnly) continue;
    // AEAD and SHA-2 MAC suites exist from TLS 1.2 on.
    if (FVersion != sbTLS12 && (p.AEAD || p.MACDigest == daSHA256 || p.MACDigest == daSHA384)) continue;
    const int32_t priority = GetCipherSuitePriority(row->Index);
    // On equal priority the earlier suite stays, so the client's order breaks ties: with
    // priorities 5, 7, 7 the second suite wins. A negative priority is never chosen, as
    // bestPriority starts at -1.
    if (priority <= bestPriority) continue;
    int32_t index = -1;
    uint16_t scheme = 0;
    // PSK, anonymous and anonymous SRP suites prove the server with no
    // certificate or key, so they cannot ask the client for one either.
    if (IsCertificatelessKind(p.KeyExchange) || (p.KeyExchange == kaSRP && p.Signature == saAnonymous)) {
      // When client authentication is demanded, such a suite is passed over, so the demand is not
      // silently dropped.
      if (GetClientAuthentication()) continue;
    } else if (FServerCertType == 2 ? !SelectRawKey(p.KeyExchange, p.Signature, index, scheme)
                                    : !SelectCertificate(p.KeyExchange, p.Signature, index, scheme)) {
      continue;
    }
    // The byte offset into Codes, not the number of the suite; both code bytes are read again from
    // there once the loop is done.
    best = int32_t(i);
    bestPriority = priority;
    bestIndex = index;
    bestScheme = scheme;
  }
  if (best < 0) return false;
  LoadCipherSuiteParams(Codes[size_t(best)], Codes[size_t(best) + 1]);
  FCertIndex = bestIndex;
  FSignScheme = bestScheme;
  if (FServerCertType == 2 && FCertIndex >= 0) FRawKey = FKeyStorage->GetKeyMaterial(FCertIndex);
  // With static ECDH the secret is agreed on the curve of the certificate's own key, which
  // replaces the group picked from the client's list.
  if (IsStaticECDHKind(FCipherSuite.KeyExchange)) {
    auto* ec = dynamic_cast<TElECKeyMaterial*>(ServerKey());
    FGroup = ec ? CurveToNamedGroup(ec->GetCurve()) : 0;
  }
  auto* ownPoints = FExtensions.GetECPoints();
  // Point formats are answered only if the client sent the extension and the suite uses curves.
  // The flag is set in both directions so that nothing remains from an earlier handshake.
  ownPoints->SetEnabled(points->GetEnabled() && IsECKeyExchangeKind(FCipherSuite.KeyExchange));
  if (IsFFDHKeyExchangeKind(FCipherSuite.KeyExchange)) ChooseDHGroup();
  if (ownPoints->GetEnabled()) ownPoints->SetPointFormatEnabled(0, true);
  return true;
}

// Takes the first certificate in storage order that can serve the suite, so that order is the
// preference among equals. Index is -1 when none does. Scheme stays 0 where no TLS 1.2 signature
// is needed.
bool TElSSLServer::SelectCertificate(TSBKeyExchangeAlgorithm KeyExchange, TSBSignatureAlgorithm Signature,
                                     int32_t& Index, uint16_t& Scheme) {
  Index = -1;
  Scheme = 0;
  if (!FCertStorage) return false;
  auto curveListed = [&](TElX509Certificate* Cert) { return CurveListed(Cert->GetKeyMaterial()); };
  for (int32_t i = 0; i < FCertStorage->GetCount(); ++i) {
    TElCertificateRef cert = FCertStorage->GetCertificate(i);
    // A key held outside signs and decrypts, but cannot agree a static ECDH secret.
    const bool remote = IsRemoteKey(i);
    // Without a private key here or a remote signer, a certificate cannot prove anything.
    if (!cert || (!cert->GetPrivateKeyExists() && !remote)) continue;
    const int32_t alg = cert->GetPublicKeyAlgorithm();
    Scheme = 0;
    if (alg == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION || alg == SB_CERT_ALGORITHM_ID_DSA ||
        (alg == SB_CERT_ALGORITHM_EC && KeyExchange == kaECDHE_ECDSA)) {
      if (!SigningKeyServes(cert->GetKeyMaterial(), KeyExchange, Signature, Scheme)) continue;
    } else if (alg == SB_CERT_ALGORITHM_DH_PUBLIC && KeyExchange == kaDH) {
      // DH_RSA and DH_DSS: the certificate's own key on an RFC 7919 group
      // (a safe prime: a static key must not meet small subgroups), signed
      // by the kind the suite names (RFC 5246 7.4.2).
      auto* dh = dynamic_cast<TElDHKeyMaterial*>(cert->GetKeyMaterial());
      const int32_t signer = GetPKAlgorithmBySigAlgorithm(cert->GetSignatureAlgorithm());
      // The suite's signature kind refers here to who signed the certificate, not to the key in
      // it: a DH key certificate signed with RSA serves the saRSA suites and not the saDSA ones.
      // The private key has to be present, since it takes part in the agreement itself.
      if (!dh || !cert->GetPrivateKeyExists() || !OnFFDHEGroup(*dh) ||
          signer != (Signature == saRSA ? SB_ALGORITHM_PK_RSA : Signature == saDSA ? SB_ALGORITHM_PK_DSA : 0))
        continue;
    } else if (alg == SB_CERT_ALGORITHM_EC && IsStaticECDHKind(KeyExchange) && cert->GetPrivateKeyExists()) {
      // ECDH_ECDSA needs a certificate signed with ECDSA, ECDH_RSA one
      // signed with RSA (RFC 4492 2.1, 2.3), on a curve the client has.
      const int32_t signer = GetPKAlgorithmBySigAlgorithm(cert->GetSignatureAlgorithm());
      if (!curveListed(cert.get()) ||
          signer != (KeyExchange == kaECDH_ECDSA ? SB_ALGORITHM_PK_EC : SB_ALGORITHM_PK_RSA))
        continue;
    } else {
      continue;
    }
    Index = i;
    return true;
  }
  return false;
}

// Tells whether a key can do what the suite asks of it, and for TLS 1.2 also picks the scheme to
// sign with. Below TLS 1.2 the schemes are not consulted and Scheme remains 0.
bool TElSSLServer::SigningKeyServes(TElPublicKeyMaterial* Key, TSBKeyExchangeAlgorithm KeyExchange,
                                    TSBSignatureAlgorithm Signature, uint16_t& Scheme) const {
  Scheme = 0;
  // Suites in which an RSA key signs the key exchange parameters. Under kaRSA and kaRSAPSK it
  // decrypts instead, so no signature scheme has to be shared with the client.
  const bool rsaSigned =
      KeyExchange == kaECDHE_RSA || ((KeyExchange == kaDHE || KeyExchange == kaSRP) && Signature == saRSA);
  // TLS 1.2 signs with the first of our schemes for the key the client offered.
  const bool tls12 = FVersion == sbTLS12;
  // The assignment inside the condition is intended: a zero result means the client offered no
  // scheme for this key, and the key then does not serve. PSS comes first and SHA-1 last.
  if (dynamic_cast<TElRSAKeyMaterial*>(Key))
    return (KeyExchange == kaRSA || KeyExchange == kaRSAPSK || rsaSigned) &&
           (!rsaSigned || !tls12 ||
            (Scheme = FirstOfferedScheme({0x0804, 0x0805, 0x0806, 0x0401, 0x0501, 0x0601, 0x0201})) != 0);
  if (dynamic_cast<TElDSAKeyMaterial*>(Key))
    return (KeyExchange == kaDHE || KeyExchange == kaSRP) && Signature == saDSA &&
           (!tls12 || (Scheme = FirstOfferedScheme({0x0402, 0x0502, 0x0602, 0x0302, 0x0202})) != 0);
  // The key's curve must be one the client can verify on.
  if (dynamic_cast<TElECKeyMaterial*>(Key))
    return KeyExchange == kaECDHE_ECDSA && CurveListed(Key) &&
           (!tls12 || (Scheme = FirstOfferedScheme({0x0403, 0x0503, 0x0603, 0x0303, 0x0203})) != 0);
  return false;
}

// The order of Ours decides, not the client's. If the client offers 0x0401 before 0x0804 and Ours
// starts with 0x0804, then 0x0804 is returned. Zero means no common scheme.
uint16_t TElSSLServer::FirstOfferedScheme(std::initializer_list<uint16_t> Ours) const {
  if (FVersion != sbTLS12) return 0;
  // Without the extension TLS 1.2 assumes SHA-1.
  std::vector<uint16_t> offered{0x0201, 0x0202, 0x0203};
  auto* sa = FPeerExtensions.GetSignatureAlgorithms();
  if (sa->GetEnabled()) {
    // A list from the client replaces the SHA-1 defaults entirely; SHA-1 is then used only if the
    // client names it.
    offered.clear();
    for (int32_t i = 0; i < sa->GetCount(); ++i) offered.push_back(uint16_t(sa->GetSignatureScheme(i)));
  }
  for (uint16_t s : Ours)
    if (std::find(offered.begin(), offered.end(), s) != offered.end()) return s;
  return 0;
}

// A client that sent no group list has set no limit, so any curve passes. With a list, the key's
// curve must be in it. A key that is not an elliptic curve key gives false.
bool TElSSLServer::CurveListed(TElPublicKeyMaterial* Key) const {
  auto* ec = dynamic_cast<TElECKeyMaterial*>(Key);
  if (!ec) return false;
  auto* groups = FPeerExtensions.GetECCurves();
  bool listed = !groups->GetEnabled();
  for (int32_t g = 0; g < groups->GetCurveCount() && !listed; ++g)
    listed = groups->GetCurves(g) == CurveToNamedGroup(ec->GetCurve());
  return listed;
}

// Accepts a chain, a raw public key or an empty list, and moves FExpect on only when the content
// was acceptable. The list and each certificate in it carry a 24-bit length.
void TElSSLServer::TLS1ParseClientCertificate(ByteSpan Body) {
  THSReader r(Body);
  ByteSpan list;
  if (!r.Vec24(list) || r.Left() != 0) {
    FatalError(alDecodeError);
    return;
  }
  FClientChain.clear();
  FClientRawKey.reset();
  if (FClientCertType == 2 && !list.empty()) {
    // Counts, like a certificate, only once its CertificateVerify has passed.
    if (TLS1ParseClientRawKey(list)) FExpect = ceClientKeyExchange;
    return;
  }
  THSReader l(list);
  while (l.Left() > 0) {
    ByteSpan der;
    // A zero-length entry is malformed; a client without a certificate sends an empty list
    // instead.
    if (!l.Vec24(der) || der.empty()) {
      FatalError(alDecodeError);
      return;
    }
    auto cert = std::make_shared<TElX509Certificate>();
    try {
      cert->LoadFromBuffer(der);
    } catch (const std::exception&) {
      FatalError(alBadCertificate);
      return;
    }
    FClientChain.push_back(std::move(cert));
  }
  // An empty list is the regular way to decline. It ends the handshake only at the level
  // alRequireCert; otherwise FClientCertReceived stays false and the handshake goes on without an
  // authenticated client.
  if (FClientChain.empty()) {
    if (GetAuthenticationLevel() == alRequireCert) {
      SendAlert(2, alHandshakeFailure);
      DoError(75783, true, false);
      DoCloseConnection(crError);
      FErrorFlag = true;
      return;
    }
    FExpect = ceClientKeyExchange;
    return;
  }
  // Starts as invalid, so without a handler, or with one that leaves the value alone, the
  // certificate is refused.
  TSBCertificateValidity validity = cvInvalid;
  TSBCertificateValidityReason reason = 0;
  if (OnCertificateValidate) OnCertificateValidate(*this, FClientChain.front().get(), validity, reason);
  if (validity != cvOk) {
    uint8_t alert = alBadCertificate;
    // The reason is a set of bits and the first match decides: a certificate both revoked and
    // expired is reported as revoked (44), not as expired (45). Alert 48 stands for an unknown CA.
    if (reason >> vrRevoked & 1) alert = 44;
    else if (reason >> vrExpired & 1) alert = 45;
    else if (reason >> vrUnknownCA & 1) alert = 48;
    FatalError(alert);
    return;
  }
  // Matches the two key types that TLS1SendCertificateRequest names, RSA and ECDSA. Another key is
  // refused here, before a signature by it is awaited.
  const int32_t alg = FClientChain.front()->GetPublicKeyAlgorithm();
  if (alg != SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION && alg != SB_CERT_ALGORITHM_EC) {
    FatalError(alBadCertificate);
    return;
  }
  // The certificate counts only once its CertificateVerify has passed.
  FExpect = ceClientKeyExchange;
}

void TElSSLServer::TLS1ParseCertificateVerify(ByteSpan Body, ByteSpan Message) {
  THSReader r(Body);
  uint32_t scheme = 0;
  ByteSpan sig;
  // Only TLS 1.2 puts a scheme in front of the signature; earlier versions fix the digests by key
  // type. U16 must not run for them, or it would swallow the length of the signature.
  if ((FVersion == sbTLS12 && !r.U16(scheme)) || !r.Vec16(sig) || r.Left() != 0) {
    FatalError(alDecodeError);
    return;
  }
  bool ok = false;
  if (FVersion == sbTLS12) {
    // The transcript at this point ends just before this message, which is exactly what the client
    // signed.
    ok = VerifyWithClientCertificate(uint16_t(scheme), FTranscript, sig);
  } else {
    try {
      TElPublicKeyMaterial* key = ClientKey();
      ByteArray input;
      auto crypto = LegacyCrypto(FCryptoProviderManager, key, dynamic_cast<TElRSAKeyMaterial*>(key) != nullptr,
                                 FTranscript, input);
      // Zero is the result for a valid signature. An exception counts as a failed check, so the
      // client sees the same alert in both cases.
      ok = crypto->VerifyDetached(input.data(), int32_t(input.size()), sig.data(), int32_t(sig.size())) == 0;
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok) {
    FatalError(alDecryptError);
    return;
  }
  // Appended only now, since the Finished check covers this message while its own signature does
  // not.
  HSPutBytes(FTranscript, Message);
  // Set after proof of the private key and not on receipt of the certificate.
  // TLS1ParseClientFinished, the session pool and tickets rely on this meaning.
  FClientCertReceived = true;
  FExpect = ceChangeCipherSpec;
}

// A missing key, a scheme that does not fit the key and an exception all come back as false, so
// the caller needs no handling of its own.
bool TElSSLServer::VerifyWithClientCertificate(uint16_t Scheme, ByteSpan Data, ByteSpan Signature) {
  try {
    TElPublicKeyMaterial* key = ClientKey();
    if (!key) return false;
    auto crypto = SchemeCrypto(FCryptoProviderManager, key, dynamic_cast<TElRSAKeyMaterial*>(key) != nullptr, Scheme);
    return crypto && crypto->VerifyDetached(Data.data(), int32_t(Data.size()), Signature.data(),
                                            int32_t(Signature.size())) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

void TElSSLServer::ParseOnChangeCipherSpecLayer(ByteSpan Body) {
  // TLS 1.3 clients may send one for middleboxes while the handshake runs;
  // a second is no middlebox's doing.
  if (FVersion == sbTLS13 && (FState == hsTLS13FlightSent || FState == hsEarlyDataEnded) && Body.size() == 1 &&
      Body[0] == 1 && !FCompatibilityCCS) {
    FCompatibilityCCS = true;
    return;
  }
  // Only between the client's key exchange (or our resumed Finished) and
  // its Finished; a handshake message must not straddle it.
  if (FExpect != ceChangeCipherSpec || !FHandshakeBuffer.empty()) {
    FatalError(alUnexpected);
    return;
  }
  if (Body.size() != 1 || Body[0] != 1) {
    FatalError(alDecodeError);
    return;
  }
  // Switches the reading side to the new keys; the writing side follows in
  // TLS1SendChangeCipherSpec. The next record is therefore already read under the new protection.
  if (!TLS1InstallPendingKeys(true)) return;
  FState = hsClientCCSReceived;
  FExpect = ceFinished;
}

// Checks that both sides saw the same handshake, then either ends a resumed one or sends the
// server's closing messages. If the expected value cannot be calculated it stays empty and the
// handshake fails with a decrypt error.
void TElSSLServer::TLS1ParseClientFinished(ByteSpan Body, ByteSpan Message) {
  ByteArray expected;
  try {
    expected = TLS1CalculateVerifyData(false, FTranscript);
  } catch (const std::exception&) {
  }
  if (!expected.empty() && Body.size() != expected.size()) {
    FatalError(alDecodeError);
    return;
  }
  // Compared in constant time, so that the duration does not tell how many bytes were right.
  if (expected.empty() || !ConstantTimeEqual(Body.data(), expected.data(), expected.size())) {
    FatalError(alDecryptError);
    return;
  }
  // Kept beyond the handshake: a renegotiating client must present it, and the ServerHello then
  // repeats it.
  FClientVerifyData = expected;
  // Has to enter the transcript before the server's Finished is calculated, since that one covers
  // the client's.
  HSPutBytes(FTranscript, Message);
  // After a resumption the server's Finished went out with its first flight, so nothing is left to
  // send.
  if (FResumed) {
    CompleteHandshake();
    return;
  }
  // Catches a client that got this far without a verified CertificateVerify although one is
  // required.
  if (GetClientAuthentication() && GetAuthenticationLevel() == alRequireCert && !FClientCertReceived) {
    FatalError(alHandshakeFailure);
    return;
  }
  // The ticket must precede ChangeCipherSpec, and it enters the transcript, so the server's
  // Finished covers it.
  if (FIssueTicket) TLS1SendNewSessionTicket();
  TLS1SendChangeCipherSpec();
  if (FErrorFlag) return;
  TLS1SendServerFinished();
  if (FErrorFlag) return;
  TObject* info = nullptr;
  bool freeInfo = false;
  // With an empty id the owner is not asked at all. The stored kind packs the version above the
  // two suite bytes: suite C0 2F fills the low 16 bits with 0xC02F. TryResumeBySessionID builds
  // the same value, so the two expressions must change together.
  if (!FSessionID.empty() && AskSessionCreated(FSessionID, info, freeInfo))
    FSessionPool->AddSession(this, int32_t(FVersion) << 16 | FCipherSuite.CodeByte1 << 8 | FCipherSuite.CodeByte2,
                             FMasterSecret, FSessionID, FClientCertReceived, info, freeInfo, FUseEMS,
                             RequestedServerName());
  CompleteHandshake();
}

// The end of both full and resumed handshakes. FRenegotiating is cleared last, so it is still set
// while the connection info is recorded and the connection reported open.
void TElSSLServer::CompleteHandshake() {
  FExpect = ceNone;
  FTranscript.clear();
  FPendingKeys.Clear();
  RecordConnectionInfo();
  DoOpenConnection();
  FRenegotiating = false;
}

// An absent block counts as well-formed and yields no frames. False means malformed, and the
// caller chooses the alert.
bool TElSSLServer::SplitHelloExtensions(ByteSpan Extensions, std::vector<TSSLExtensionFrame>& Frames) {
  Frames.clear();
  if (Extensions.empty()) return true;
  ByteArray block;
  HSPut16(block, Extensions.size());
  HSPutBytes(block, Extensions);
  try {
    Frames = SplitSSLExtensionBlock(block);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Lets the owner attach an object to the session. The result tells whether there is a pool to
// store it in; on false the caller must not touch FSessionPool.
bool TElSSLServer::AskSessionCreated(ByteSpan SessionID, TObject*& SessionInfo, bool& FreeOnRelease) {
  SessionInfo = nullptr;
  FreeOnRelease = false;
  if (OnSessionCreated) OnSessionCreated(*this, SessionID, SessionInfo, FreeOnRelease);
  if (FSessionPool) return true;
  if (FreeOnRelease) {
    // Handed over to a pool that is not there: it would leak.
    delete SessionInfo;
    SessionInfo = nullptr;
    throw EElSecureServerError("Session pool is not available, can't store session information");
  }
  return false;
}

// Returns true only when the new handshake may proceed, with the state already reset for it. False
// means either a fatal alert or a polite refusal after which the connection carries on.
bool TElSSLServer::AcceptRenegotiation(ByteSpan Hello, ByteSpan Suites, ByteSpan Extensions) {
  // Only the secure kind (RFC 5746): the last handshake agreed on it and
  // this hello names that handshake's client Finished; the SCSV has no
  // place in it.
  bool scsv = false;
  for (size_t i = 0; i + 1 < Suites.size(); i += 2) scsv = scsv || (Suites[i] == 0x00 && Suites[i + 1] == 0xFF);
  const TSSLExtensionFrame* info = nullptr;
  std::vector<TSSLExtensionFrame> frames;
  if (!SplitHelloExtensions(Extensions, frames)) {
    FatalError(alDecodeError);
    return false;
  }
  for (const TSSLExtensionFrame& f : frames)
    if (f.Type == 0xFF01) info = &f;
  if (FSecureRenegotiation && info) {
    // The body is one length byte followed by the saved verify data: with 12 bytes saved it must
    // be 13 bytes long and begin with 12. A mismatch is fatal, as the hello may belong to another
    // connection.
    if (scsv || FClientVerifyData.empty() || info->Body.size() != 1 + FClientVerifyData.size() ||
        info->Body[0] != FClientVerifyData.size() ||
        !ConstantTimeEqual(info->Body.data() + 1, FClientVerifyData.data(), FClientVerifyData.size())) {
      FatalError(alHandshakeFailure);
      return false;
    }
    // Left to the owner; nobody asked means no.
    bool allow = true;
    if (OnRenegotiationStart) OnRenegotiationStart(*this, true, allow);
    else allow = false;
    if (allow) {
      // The reset wipes the transcript and both flags, so the flags are set afterwards and the
      // hello, which the dispatcher had already appended, is written again with its header.
      ResetHandshake();
      FSecureRenegotiation = true;
      FRenegotiating = true;
      HSPutBytes(FTranscript, ByteArray{hmClientHello});
      HSPut24(FTranscript, Hello.size());
      HSPutBytes(FTranscript, Hello);
      return true;
    }
  }
  // Refused: the connection goes on under its keys.
  FExpect = ceNone;
  // Drops what the refused hello left behind, and with it any further buffered handshake bytes.
  FTranscript.clear();
  FHandshakeBuffer.clear();
  // Level 1 is a warning, so the connection stays open.
  SendAlert(1, alNoRenegotiation);
  DoError(75799, false, false);
  return false;
}

// --- resumption -----------------------------------------------------------------------------------

bool TElSSLServer::TryResumeBySessionID(ByteSpan SessionID) {
  // Nothing of this connection is changed until all checks have passed, so a false result leaves
  // it ready for a full handshake, or with FErrorFlag set by ResumesWithEMS.
  std::unique_ptr<TElSessionPoolEntry> e = FSessionPool->FindSession(SessionID);
  // The entry's kind records the version and suite it was made with.
  if (!e || e->MasterSecret.size() != 48 ||
      e->Kind != (int32_t(FVersion) << 16 | FCipherSuite.CodeByte1 << 8 | FCipherSuite.CodeByte2))
    return false;
  // A session made without client authentication must not get round a requirement for it.
  if (GetClientAuthentication() && GetAuthenticationLevel() == alRequireCert && !e->ClientAuthenticated) return false;
  if (!ResumesWithEMS(e->ExtendedMasterSecret)) return false;
  // A session made for one server name is not resumed under another.
  if (e->ServerName != RequestedServerName()) return false;
  FMasterSecret = e->MasterSecret;
  FClientCertReceived = e->ClientAuthenticated;
  FSessionID.assign(SessionID.begin(), SessionID.end());
  if (OnSessionReused) OnSessionReused(*this, FSessionID, e->SessionInfo);
  return true;
}

bool TElSSLServer::ResumesWithEMS(bool SessionUsedEMS) {
  // The resumed keys come from the stored master secret, so the session and
  // the hello must agree on the extended master secret (RFC 7627 5.3): a
  // session made without it runs a full handshake for a hello that offers
  // it; a session made with it is refused to a hello that does not.
  if (SessionUsedEMS && !FUseEMS) {
    FatalError(alHandshakeFailure);
    return false;
  }
  // Only the pair "session without, hello with" gives false here, which quietly leads to a full
  // handshake. Callers that get false must look at FErrorFlag to tell this from the fatal case
  // above.
  return SessionUsedEMS == FUseEMS;
}

ByteArray TElSSLServer::MakeSessionTicket() {
  // State: format, version, suite, master secret, client authenticated,
  // extended master secret, creation time (seconds since 1970), digest of
  // the requested server name.
  SecureBytes state;
  // Offsets that TryResumeByTicket depends on: format 0, version 1-2, suite 3-4, master secret
  // 5-52, client authenticated 53, extended master secret 54, time 55-62, name digest 63-94.
  state.push_back(uint8_t(kTicketVersion));
  state.push_back(3);
  state.push_back(FRecordMinor);
  state.push_back(FCipherSuite.CodeByte1);
  state.push_back(FCipherSuite.CodeByte2);
  state.insert(state.end(), FMasterSecret.begin(), FMasterSecret.end());
  state.push_back(FClientCertReceived ? 1 : 0);
  state.push_back(FUseEMS ? 1 : 0);
  const uint64_t now = uint64_t(CurrentUnixTime());
  for (int i = 7; i >= 0; --i) state.push_back(uint8_t(now >> (8 * i)));
  const ByteArray name = ServerNameDigest(RequestedServerName());
  state.insert(state.end(), name.begin(), name.end());
  // Padding is always added, 1 to 16 bytes that each hold the count. The state has 95 bytes, so
  // one byte with the value 1 makes it 96.
  const uint8_t pad = uint8_t(16 - state.size() % 16);
  state.insert(state.end(), pad, pad);
  // The first 32 bytes are random: 16 of key name, then the 16 of the IV that the encryption below
  // starts from.
  ByteArray ticket(32);
  RandomGenerate(ticket.data(), ticket.size());
  const size_t head = ticket.size();
  ticket.insert(ticket.end(), state.begin(), state.end());
  // The state held the master secret in the clear; its copy in the ticket is encrypted next.
  SecureZero(state.data(), state.size());
  CBC128(true, FSessionPool->GetTicketKey(), ticket.data() + 16, ticket.data() + head, ticket.size() - head);
  // Appended last, over the 32 + 96 bytes so far; the finished ticket is 160 bytes long.
  HSPutBytes(ticket, TicketMAC(FSessionPool->GetTicketMACKey(), ticket));
  return ticket;
}

// False means "not resumed" and nothing was taken over. The keys come from the pool, so a ticket
// sealed under other keys fails at the MAC like a damaged one.
bool TElSSLServer::TryResumeByTicket(ByteSpan Ticket) {
  // The shortest ticket is 32 + 16 + 32 = 80 bytes. The check also makes sure the ciphertext is
  // whole blocks and not empty, which CBC128 and state.back() need.
  if (Ticket.size() < 32 + 16 + kTicketMAC || (Ticket.size() - 32 - kTicketMAC) % 16 != 0) return false;
  const ByteSpan sealed = Ticket.first(Ticket.size() - kTicketMAC);
  const ByteArray mac = TicketMAC(FSessionPool->GetTicketMACKey(), sealed);
  if (!ConstantTimeEqual(mac.data(), Ticket.data() + sealed.size(), kTicketMAC)) return false;
  SecureBytes state(sealed.begin() + 32, sealed.end());
  CBC128(false, FSessionPool->GetTicketKey(), Ticket.data() + 16, state.data(), state.size());
  const uint8_t pad = state.back();
  // The sum is 95. With the padding rule above, the state must be exactly 96 bytes with a pad of
  // 1, so the fixed offsets below stay in range.
  const size_t body = 1 + 4 + 48 + 1 + 1 + 8 + kNameDigest;
  bool ok = pad >= 1 && pad <= 16 && state.size() == ((body + 16) / 16) * 16 && state.size() - pad == body;
  // The ticket is bound to the version and suite just negotiated; if either differs, a full
  // handshake runs.
  ok = ok && state[0] == kTicketVersion && state[1] == 3 && state[2] == FRecordMinor &&
       state[3] == FCipherSuite.CodeByte1 && state[4] == FCipherSuite.CodeByte2;
  if (ok) {
    uint64_t created = 0;
    for (int i = 0; i < 8; ++i) created = created << 8 | state[55 + size_t(i)];
    const int64_t lifetime = FSessionPool->GetLifetime();
    // The lifetime is in milliseconds and the times are in seconds: 3600000 keeps a ticket good
    // for 3600 seconds. A lifetime of zero or less means no expiry.
    ok = lifetime <= 0 || int64_t(created) + lifetime / 1000 >= CurrentUnixTime();
    const bool authenticated = state[53] != 0;
    if (ok && GetClientAuthentication() && GetAuthenticationLevel() == alRequireCert && !authenticated) ok = false;
    // Asked only while ok still holds, because this call can end the connection with an alert; an
    // expired ticket should merely lead to a full handshake.
    ok = ok && ResumesWithEMS(state[54] != 0);
    const ByteArray name = ServerNameDigest(RequestedServerName());
    ok = ok && std::equal(name.begin(), name.end(), state.begin() + 63);
    if (ok) {
      FMasterSecret.assign(state.begin() + 5, state.begin() + 53);
      FClientCertReceived = authenticated;
    }
  }
  // Runs for accepted and refused tickets alike, as the decrypted state contains the master
  // secret.
  SecureZero(state.data(), state.size());
  return ok;
}

// --- server flight -----------------------------------------------------------------------------------

void TElSSLServer::SendHandshake(uint8_t Type, ByteSpan Body) {
  // Builds the header and body as one message and adds it to the transcript before sending.
  // Callers must therefore finish any calculation over the earlier transcript before they call
  // this.
  ByteArray m{Type};
  HSPut24(m, Body.size());
  HSPutBytes(m, Body);
  HSPutBytes(FTranscript, m);
  // Under the old keys of a renegotiation a message too long for one record
  // goes out as a record of its header, then the records of its body.
  if (FRenegotiating && FWriteCipher.IsProtected() && m.size() > size_t(ProtectedRecordLimit())) {
    SendRecord(SB_CONTENT_HANDSHAKE, m.data(), 4);
    SendRecord(SB_CONTENT_HANDSHAKE, m.data() + 4, int32_t(m.size() - 4));
    return;
  }
  SendRecord(SB_CONTENT_HANDSHAKE, m.data(), int32_t(m.size()));
}

void TElSSLServer::TLS1SendServerHello() {
  ByteArray b{3, FRecordMinor};
  FServerRandom.assign(32, 0);
  NonZeroRandom(FServerRandom.data(), FServerRandom.size());
  // A server that speaks a newer version marks the downgrade (RFC 8446 4.1.3).
  if ((IsVersionEnabled(sbTLS13) && FVersion == sbTLS12) || (IsVersionEnabled(sbTLS12) && FVersion < sbTLS12)) {
    // The mark fills bytes 24 to 30 of the random and byte 31 tells the case: 1 for TLS 1.2, 0 for
    // anything lower. It must go in after the random fill, which would overwrite it.
    const char* mark = "DOWNGRD";
    std::memcpy(FServerRandom.data() + 24, mark, 7);
    FServerRandom[31] = FVersion == sbTLS12 ? 1 : 0;
  }
  HSPutBytes(b, FServerRandom);
  b.push_back(uint8_t(FSessionID.size()));
  HSPutBytes(b, FSessionID);
  b.push_back(FCipherSuite.CodeByte1);
  b.push_back(FCipherSuite.CodeByte2);
  b.push_back(FCompressionMethod);
  auto* reneg = FExtensions.GetRenegotiationInfo();
  reneg->SetEnabled(FSecureRenegotiation);
  ByteArray binding;
  if (FRenegotiating) {
    // A renegotiation answers with the client's verify data followed by the server's, both from
    // the previous handshake. In a first handshake the binding stays empty.
    binding = FClientVerifyData;
    HSPutBytes(binding, FServerVerifyData);
  }
  reneg->SetRenegotiatedConnection(binding);
  FExtensions.GetExtendedMasterSecret()->SetEnabled(FUseEMS);
  ChooseStapling();
  DoExtensionsPrepared(tedServerHello);
  // The owner may switch the extension off here; the key schedule follows
  // what the ServerHello announces, and nothing the client did not offer is
  // announced.
  FUseEMS = FUseEMS && FExtensions.GetExtendedMasterSecret()->GetEnabled();
  FExtensions.GetExtendedMasterSecret()->SetEnabled(FUseEMS);
  // The setting is saved and put back after the extensions are built, so that one handshake
  // without a ticket does not switch tickets off for later ones.
  const bool ticketsOffered = FExtensions.GetUseSessionTicket();
  // A session_ticket answer promises a NewSessionTicket.
  FExtensions.SetUseSessionTicket(ticketsOffered && FIssueTicket);
  HSPutBytes(b, TLS1BuildServerExtensions());
  FExtensions.SetUseSessionTicket(ticketsOffered);
  SendHandshake(hmServerHello, b);
}

void TElSSLServer::TLS1SendServerCertificate() {
  const std::vector<TElCertificateRef> chain = ServerChain();
  ByteArray list;
  for (const TElCertificateRef& c : chain) {
    // Lengths nest: one certificate of 1000 bytes makes a list of 1003 and a body of 1006.
    HSPut24(list, size_t(c->GetCertificateSize()));
    HSPutBytes(list, c->GetCertificateBytes());
  }
  ByteArray b;
  HSPut24(b, list.size());
  HSPutBytes(b, list);
  SendHandshake(hmCertificate, b);
  // The stapled status is a message of its own and has to follow the Certificate directly.
  if (FStapleType != 0) TLS1SendCertificateStatus();
}

// Signs Data, which is passed unhashed, with the server's key. An empty result stands for any
// failure: no key, a scheme that does not fit, a refused remote signature or an exception.
ByteArray TElSSLServer::SignWithCertificate(uint16_t Scheme, ByteSpan Data) {
  try {
    TElPublicKeyMaterial* key = ServerKey();
    if (!key) return {};
    const bool rsaKey = dynamic_cast<TElRSAKeyMaterial*>(key) != nullptr;
    // For TLS 1.2 and up this stays the full data; LegacyCrypto overwrites it with the digest to
    // be signed.
    ByteArray input(Data.begin(), Data.end());
    std::unique_ptr<TElPublicKeyCrypto> crypto =
        FVersion >= sbTLS12 ? SchemeCrypto(FCryptoProviderManager, key, rsaKey, Scheme)
                            : LegacyCrypto(FCryptoProviderManager, key, rsaKey, Data, input);
    if (!crypto) return {};
    // A key held elsewhere signs through the owner's event; its answer goes
    // out only when it verifies under the certificate.
    if (FServerCertType == 0 && IsRemoteKey(FCertIndex)) {
      ByteArray sig;
      OnRemoteSign(*this, key, crypto.get(), input, sig);
      if (sig.empty() ||
          crypto->VerifyDetached(input.data(), int32_t(input.size()), sig.data(), int32_t(sig.size())) != 0)
        return {};
      return sig;
    }
    return crypto->SignDetachedBytes(input);
  } catch (const std::exception&) {
    return {};
  }
}

void TElSSLServer::TLS1SendCertificateRequest() {
  ByteArray b{2, 1, 64};  // rsa_sign, ecdsa_sign
  if (FVersion == sbTLS12) {
    const uint16_t schemes[] = {0x0804, 0x0805, 0x0806, 0x0401, 0x0501, 0x0601, 0x0403, 0x0503, 0x0603, 0x0201, 0x0203};
    // The length counts bytes, not schemes: eleven entries give 22. Earlier versions have no such
    // field.
    HSPut16(b, sizeof schemes);
    for (uint16_t s : schemes) HSPut16(b, s);
  }
  // Acceptable issuers, in storage order, as many whole names as fit.
  constexpr size_t kAuthoritiesRoom = 16128;
  ByteArray names;
  if (FClientCertStorage && FExtensions.GetCertificateAuthorities()->GetEnabled()) {
    for (int32_t i = 0, n = FClientCertStorage->GetCount(); i < n; ++i) {
      TElCertificateRef cert = FClientCertStorage->GetCertificate(i);
      if (!cert) continue;
      const ByteArray dn = cert->GetSubjectRDN().SaveToBuffer();
      // Each name takes two bytes of length besides its own. The first one that would exceed the
      // room ends the list, so no name is cut and none is skipped in favour of a later one.
      if (names.size() + 2 + dn.size() > kAuthoritiesRoom) break;
      HSPut16(names, dn.size());
      names.insert(names.end(), dn.begin(), dn.end());
    }
  }
  // Written even when there are no names: the field is mandatory, and zero means any issuer.
  HSPut16(b, names.size());
  b.insert(b.end(), names.begin(), names.end());
  SendHandshake(hmCertificateRequest, b);
}

void TElSSLServer::TLS1SendNewSessionTicket() {
  ByteArray ticket = MakeSessionTicket();
  ByteArray b;
  // The hint is in seconds while the pool counts in milliseconds. A negative lifetime is sent as
  // 0, which leaves the duration unspecified for the client.
  const uint32_t hint = uint32_t(std::max(FSessionPool->GetLifetime(), 0) / 1000);
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(hint >> (8 * i)));
  HSPut16(b, ticket.size());
  HSPutBytes(b, ticket);
  SendHandshake(hmNewSessionTicket, b);
}

void TElSSLServer::TLS1SendChangeCipherSpec() {
  const uint8_t one = 1;
  // This record must still go out under the old keys, so the new ones are installed for writing
  // after it and not before.
  SendRecord(SB_CONTENT_CHANGE_CIPHER_SPEC, &one, 1);
  TLS1InstallPendingKeys(false);
}

void TElSSLServer::TLS1SendServerFinished() {
  // Calculated before SendHandshake, which adds the Finished to the transcript; the value must not
  // cover its own message. It is also kept for the binding of a later renegotiation.
  ByteArray verify = TLS1CalculateVerifyData(true, FTranscript);
  FServerVerifyData = verify;
  SendHandshake(hmFinished, verify);
}

}  // namespace ovik
