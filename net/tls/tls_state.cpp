/*
 * Keeps what a TLS connection carries beyond single handshake steps. A connection record is reset,
 * given its version, suite and certificates by Initialize, and completed from the suite catalogue
 * by FillSuiteAlgorithms; its certificates wait in pending lists under a mutex until a chain
 * getter copies them. Key shares are taken from a pool inside the environment object or generated
 * on a miss, and go back only while unsent. Session tickets are stamped with a 32-bit millisecond
 * tick when stored, and expiry and age are worked out from that stamp.
 */
#include "net/tls/tls_state.h"

#include <chrono>

#include "crypto/pubkey/curve25519.h"
#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ed448.h"
#include "crypto/random/random.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/datetime.h"
#include "rtl/globals.h"
#include "rtl/trace.h"

namespace ovik {

// --- connection info ---------------------------------------------------------------

TElSSLConnectionInfo::TElSSLConnectionInfo(TElSSLClass* Owner)
    : FOwner(Owner),
      FClientChain(std::make_unique<TElMemoryCertStorage>()),
      FServerChain(std::make_unique<TElMemoryCertStorage>()) {
  // Both chain stores must exist by now, since Reset clears them. Called from a constructor, this
  // runs this class's Reset and not a derived override.
  Reset();
}

TElSSLConnectionInfo::~TElSSLConnectionInfo() = default;

void TElSSLConnectionInfo::Reset() {
  FCiphersuite = -1;
  EncryptionAlgorithm = eaNULL;
  KeyExchangeAlgorithm = kaNULL;
  SignatureAlgorithm = saNull;
  DigestAlgorithm = daNULL;
  FVersion = sbSSL2;
  Exportable = false;
  SymmetricKeyBits = PublicKeyBits = KeyExchangeKeyBits = SymmetricBlockSize = 0;
  AEADCipher = false;
  {
    std::lock_guard<std::mutex> lock(FChainsLock);
    FPendingClient.clear();
    FPendingServer.clear();
  }
  FClientChain->Clear();
  FServerChain->Clear();
  FConnectionID.clear();
  FResumedSession = FConnectionEstablished = PFSCipher = false;
  FSecureConnection = false;
  NamedGroup = 0;
  ClientFlag = false;
}

void TElSSLConnectionInfo::Clear() {
  Reset();
  FSecureConnection = false;
}

namespace {
// Adds to whatever To already holds, so callers empty it first; a null From adds nothing.
void CopyChain(TElCustomCertStorage* From, TElMemoryCertStorage& To) {
  if (!From) return;
  for (int32_t i = 0; i < From->GetCount(); ++i) To.Add(From->GetCertificate(i).get());
}

// Shares ownership of the certificates instead of copying them, so they outlive the storage they
// came from. Null entries are skipped, which lets users of the pending lists dereference without a
// check.
void TakeChain(TElCustomCertStorage* From, std::vector<std::shared_ptr<TElX509Certificate>>& To) {
  if (!From) return;
  for (int32_t i = 0; i < From->GetCount(); ++i)
    if (auto cert = From->GetCertificate(i)) To.push_back(std::move(cert));
}
}  // namespace

// Const because it only moves certificates from the mutable pending lists to the stores. The lists
// are emptied under the same lock, so a second call adds nothing twice.
void TElSSLConnectionInfo::CopyPendingChains() const {
  std::lock_guard<std::mutex> lock(FChainsLock);
  for (const auto& cert : FPendingClient) FClientChain->Add(cert.get(), FCopyPrivateKeys);
  for (const auto& cert : FPendingServer) FServerChain->Add(cert.get(), FCopyPrivateKeys);
  FPendingClient.clear();
  FPendingServer.clear();
}

// A certificate waits in the pending list or already sits in the store, so both places are
// checked.
bool TElSSLConnectionInfo::HasServerChain() const {
  std::lock_guard<std::mutex> lock(FChainsLock);
  return !FPendingServer.empty() || FServerChain->GetCount() > 0;
}

TElMemoryCertStorage* TElSSLConnectionInfo::GetClientChain() const {
  CopyPendingChains();
  return FClientChain.get();
}

TElMemoryCertStorage* TElSSLConnectionInfo::GetServerChain() const {
  CopyPendingChains();
  return FServerChain.get();
}

// Works from FCiphersuite, so it has to follow Initialize, whose Reset would wipe the result.
// PublicKeyBits, KeyExchangeKeyBits, PFSCipher and NamedGroup are not touched here.
void TElSSLConnectionInfo::FillSuiteAlgorithms() {
  const TSSLCipherSuiteRow* row = FindCipherSuiteByIndex(FCiphersuite);
  if (!row) return;
  EncryptionAlgorithm = row->Cipher;
  KeyExchangeAlgorithm = row->KeyExchange;
  SignatureAlgorithm = row->Signature;
  DigestAlgorithm = row->Digest;
  Exportable = row->Exportable;
  // Needs Exportable from the row first: eaDES gives 40 bits for an exportable suite and 64
  // otherwise.
  SymmetricKeyBits = GetCipherKeyBits(EncryptionAlgorithm, Exportable);
  SymmetricBlockSize = GetCipherBlockSize(EncryptionAlgorithm);
  AEADCipher = IsAEADCipher(EncryptionAlgorithm);
}

void TElSSLConnectionInfo::Initialize(TSBVersion Version, int32_t Ciphersuite, TElCustomCertStorage* ServerChain,
                                      TElCustomCertStorage* ClientChain, ByteSpan ConnectionID, bool Resumed) {
  // Has to come first: it drops the previous connection's chains and would erase the values stored
  // below.
  Reset();
  FCiphersuite = Ciphersuite;
  FVersion = Version;
  {
    std::lock_guard<std::mutex> lock(FChainsLock);
    TakeChain(ClientChain, FPendingClient);
    TakeChain(ServerChain, FPendingServer);
  }
  FConnectionID.assign(ConnectionID.begin(), ConnectionID.end());
  FResumedSession = Resumed;
  FClientAuthenticated = !FPendingClient.empty();
  // Reset has just left SignatureAlgorithm at saNull, so below TLS 1.3 this yields false even with
  // a server certificate. For those versions the flag depends on a later SetServerAuthenticated
  // call, once the suite's algorithms are known.
  FServerAuthenticated = !FPendingServer.empty() &&
                         (FVersion == sbTLS13 || (SignatureAlgorithm != saAnonymous && SignatureAlgorithm != saNull));
  FConnectionEstablished = true;
  FSecureConnection = true;
}

// Copies the negotiated values and both chains, but leaves FOwner and FCopyPrivateKeys as they are
// in the target.
void TElSSLConnectionInfo::Assign(const TElSSLConnectionInfo& Source) {
  if (&Source == this) return;
  FCiphersuite = Source.FCiphersuite;
  EncryptionAlgorithm = Source.EncryptionAlgorithm;
  KeyExchangeAlgorithm = Source.KeyExchangeAlgorithm;
  SignatureAlgorithm = Source.SignatureAlgorithm;
  DigestAlgorithm = Source.DigestAlgorithm;
  FVersion = Source.FVersion;
  Exportable = Source.Exportable;
  SymmetricKeyBits = Source.SymmetricKeyBits;
  PublicKeyBits = Source.PublicKeyBits;
  KeyExchangeKeyBits = Source.KeyExchangeKeyBits;
  SymmetricBlockSize = Source.SymmetricBlockSize;
  AEADCipher = Source.AEADCipher;
  {
    std::lock_guard<std::mutex> lock(FChainsLock);
    // Certificates still pending here would otherwise be added to the copied chains by the next
    // getter call.
    FPendingClient.clear();
    FPendingServer.clear();
  }
  FClientChain->Clear();
  FServerChain->Clear();
  // The getter first completes the source's own pending copy, so a const Source still has its
  // lists and stores changed.
  CopyChain(Source.GetClientChain(), *FClientChain);
  CopyChain(Source.GetServerChain(), *FServerChain);
  FConnectionID = Source.FConnectionID;
  FResumedSession = Source.FResumedSession;
  FConnectionEstablished = Source.FConnectionEstablished;
  PFSCipher = Source.PFSCipher;
  FClientAuthenticated = Source.FClientAuthenticated;
  FServerAuthenticated = Source.FServerAuthenticated;
  FSecureConnection = Source.FSecureConnection;
  NamedGroup = Source.NamedGroup;
  ClientText = Source.ClientText;
  ClientFlag = Source.ClientFlag;
}

// Measures the first server certificate, straight from the pending list if it is still there, so
// asking for the size does not force the chain to be copied. Without a server certificate the
// result is 0.
int32_t TElSSLConnectionInfo::GetPublicKeyBits() const {
  {
    std::lock_guard<std::mutex> lock(FChainsLock);
    if (!FPendingServer.empty()) return FPendingServer[0]->GetPublicKeySize();
  }
  if (FServerChain->GetCount() == 0) return 0;
  return FServerChain->GetCertificate(0)->GetPublicKeySize();
}

// Nominal key lengths: DES and 3DES count their parity bits, hence 64 and 192 rather than 56 and
// 168. An algorithm not listed gives 0, the same as eaNULL.
int32_t TElSSLConnectionInfo::GetCipherKeyBits(TSBEncryptAlgorithm Algorithm, bool Exportable) {
  switch (Algorithm) {
    case eaNULL: return 0;
    case eaRC4:
    case eaRC2: return Exportable ? 40 : 128;
    case eaDES: return Exportable ? 40 : 64;
    case ea3DES: return 192;
    case eaAES256:
    case eaCamellia256:
    case eaAES256GCM:
    case eaCamellia256GCM:
    case eaChaCha20Poly1305: return 256;
    case eaIDEA:
    case eaAES128:
    case eaCamellia128:
    case eaSeed:
    case eaAES128GCM:
    case eaCamellia128GCM:
    case eaAES128CCM:
    case eaAES128CCM8: return 128;
    default: return 0;
  }
}

int32_t TElSSLConnectionInfo::GetCipherBlockSize(TSBEncryptAlgorithm Algorithm) {
  if (Algorithm == eaRC2 || Algorithm == eaDES || Algorithm == ea3DES || Algorithm == eaIDEA) return 8;
  // A range test on enumerator order: any value placed between eaAES128 and eaAES128CCM8 is
  // reported with 16-byte blocks.
  if (Algorithm >= eaAES128 && Algorithm <= eaAES128CCM8) return 16;
  return 0;
}

// --- key shares ----------------------------------------------------------------------

void TElSSLKeyShareInfo::Assign(const TElSSLKeyShareInfo& Source) {
  Group = Source.Group;
  PrivateKey = Source.PrivateKey;
  PublicKey = Source.PublicKey;
  // The sent mark travels with the keys, so ReturnKeyShare refuses a copy of a sent share as well.
  FSent = Source.FSent;
}

void TElSSLKeyShareInfo::Clear() {
  Group = -1;
  // Must precede clear(), after which the size is 0 and nothing would be overwritten.
  SecureZero(PrivateKey.data(), PrivateKey.size());
  PrivateKey.clear();
  PublicKey.clear();
}

TElSSLKeyShareProvider::TElSSLKeyShareProvider() { ResetGroups(); }

TElSSLKeyShareProvider::~TElSSLKeyShareProvider() { Clear(); }

// Checks the built-in default list, whatever SetGroups has enabled; IsGroupEnabled answers for the
// current list.
bool TElSSLKeyShareProvider::IsKnownGroup(int32_t Group) {
  for (int32_t g : SB_DEFAULT_KEY_SHARE_GROUPS)
    if (g == Group) return true;
  return false;
}

bool TElSSLKeyShareProvider::IsGroupEnabled(int32_t Group) {
  TReadLock lock(FLock);
  for (int32_t g : FGroups)
    if (g == Group) return true;
  return false;
}

void TElSSLKeyShareProvider::ResetGroups() {
  SetGroups(std::vector<int32_t>(SB_DEFAULT_KEY_SHARE_GROUPS.begin(), SB_DEFAULT_KEY_SHARE_GROUPS.end()));
}

// Leaves the pool alone. Shares of a group no longer listed stay there, but Take refuses the group
// before it looks, until the group is enabled again.
void TElSSLKeyShareProvider::SetGroups(const std::vector<int32_t>& Groups) {
  TWriteLock lock(FLock);
  FGroups = Groups;
}

void TElSSLKeyShareProvider::Clear() {
  TWriteLock lock(FLock);
  for (auto& s : FPool) s->Clear();
  FPool.clear();
}

int32_t TElSSLKeyShareProvider::GetPoolCount() {
  TReadLock lock(FLock);
  return int32_t(FPool.size());
}

std::unique_ptr<TElSSLKeyShareInfo> TElSSLKeyShareProvider::TakeKeyShare(int32_t Group) {
  return IsFFDHEGroup(Group) ? TakeDHKeyShare(Group) : TakeECKeyShare(Group);
}

std::unique_ptr<TElSSLKeyShareInfo> TElSSLKeyShareProvider::TakeECKeyShare(int32_t Group) { return Take(Group); }

std::unique_ptr<TElSSLKeyShareInfo> TElSSLKeyShareProvider::TakeDHKeyShare(int32_t Group) { return Take(Group); }

// Hands out the oldest pooled share of the group, or a new one. Throws for a disabled group and
// returns null for an enabled one that Generate cannot map to a curve.
std::unique_ptr<TElSSLKeyShareInfo> TElSSLKeyShareProvider::Take(int32_t Group) {
  // Runs before the write lock is taken, because IsGroupEnabled acquires FLock itself.
  if (!IsGroupEnabled(Group)) throw EElSSLError(SB_SSL_ERROR_GROUP_DISABLED, "The specified group is disabled");
  {
    TWriteLock lock(FLock);
    for (auto it = FPool.begin(); it != FPool.end(); ++it) {
      if ((*it)->Group == Group) {
        auto share = std::move(*it);
        // Removing the share under the write lock ensures that two callers cannot receive the same
        // key pair.
        FPool.erase(it);
        return share;
      }
    }
  }
  // Outside the lock, so that slow key generation does not hold up other users of the pool.
  return Generate(Group);
}

void TElSSLKeyShareProvider::ReturnKeyShare(std::unique_ptr<TElSSLKeyShareInfo> Share) {
  if (!Share) return;
  if (Share->GetSent() || Share->IsEmpty()) {
    Share->Clear();
    return;
  }
  TWriteLock lock(FLock);
  FPool.push_back(std::move(Share));
}

std::unique_ptr<TElSSLKeyShareInfo> TElSSLKeyShareProvider::Generate(int32_t Group) {
  auto share = std::make_unique<TElSSLKeyShareInfo>();
  if (Group == SB_GROUP_X25519 || Group == SB_GROUP_X448) {
    const size_t n = Group == SB_GROUP_X25519 ? 32 : 56;
    ByteArray priv(n);
    RandomGenerate(priv.data(), n);
    if (Group == SB_GROUP_X25519) {
      // Clamping from RFC 7748: the low three bits are cleared, making the scalar a multiple of 8,
      // then bit 255 is cleared and bit 254 set. A last byte of 0x80 becomes 0x40, and 0xFF
      // becomes 0x7F.
      priv[0] &= 0xF8;
      priv[31] = uint8_t((priv[31] & 0x7F) | 0x40);
    }
    ByteArray base(n, 0), pub(n);
    // The base point's u-coordinate, 9 for X25519 and 5 for X448, in little-endian order, so it
    // goes into the first byte.
    base[0] = Group == SB_GROUP_X25519 ? 9 : 5;
    if (Group == SB_GROUP_X25519) X25519(priv, base, pub);
    else X448(priv, base, pub);
    share->PrivateKey.assign(priv.begin(), priv.end());
    // Wipes the working copy as soon as the share holds the scalar.
    SecureZero(priv.data(), priv.size());
    share->PublicKey = std::move(pub);
  } else if (IsFFDHEGroup(Group)) {
    ByteArray p = GetFFDHEPrime(Group);
    TElDHKeyMaterial key;
    key.SetP(p);
    key.SetG(ByteArray{2});
    key.SetPreserveGroup(true);
    key.GenerateKey(GetFFDHEBits(Group));
    share->PrivateKey = key.GetX();
    ByteArray y = key.GetY();
    // Y as long as the prime: strip any sign byte, then pad.
    size_t first = 0;
    while (y.size() - first > p.size() && y[first] == 0) ++first;
    // TLS 1.3 wants the public value at the full length of the prime. With a 256-byte prime, a
    // 255-byte Y gets one leading zero, while a 257-byte Y starting with zero has lost that byte
    // above and gets none.
    share->PublicKey.assign(p.size() - (y.size() - first), 0);
    share->PublicKey.insert(share->PublicKey.end(), y.begin() + long(first), y.end());
  } else {
    int32_t curve = NamedGroupToCurve(Group);
    if (curve == SB_CURVE_NONE) return nullptr;
    TElECKeyMaterial key;
    key.SetCurve(curve);
    key.GenerateKey(0);
    share->PrivateKey = key.GetD();
    share->PublicKey = key.GetQ();
  }
  share->Group = Group;
  return share;
}

// --- tickets -------------------------------------------------------------------------------

namespace {
// The cut to 32 bits wraps about every 49.7 days, which the unsigned subtractions below allow for.
uint32_t TickNow() { return uint32_t(GetTickCount64()); }
}  // namespace

void TElSSLSessionTicketInfo::Assign(const TElSSLSessionTicketInfo& Source) { *this = Source; }

// The subtraction stays right across a tick wrap: stored at 0xFFFFFF00 and checked at 0x00000100,
// the age is 512 ms. The limit is computed in 64 bits because a large Lifetime times 1000 exceeds
// 32. An age of exactly Lifetime seconds is still valid; a zero Lifetime is expired at once.
bool TElSSLSessionTicketInfo::IsExpiredAt(uint32_t Now) const {
  return Lifetime == 0 || uint64_t(uint32_t(Now - StoredAt)) > uint64_t(Lifetime) * 1000;
}

uint32_t TElSSLSessionTicketInfo::GetAgeAt(uint32_t Now) const {
  return Lifetime == 0 ? 0x7FFFFFFFu : uint32_t(Now - StoredAt);
}

// Wraps modulo 2^32 as TLS 1.3 requires: an age of 5000 with AgeAdd 0xFFFFFFFF gives 4999.
uint32_t TElSSLSessionTicketInfo::GetObfuscatedAgeAt(uint32_t Now) const { return uint32_t(Now - StoredAt) + AgeAdd; }

bool TElSSLSessionTicketInfo::IsExpired() const { return IsExpiredAt(TickNow()); }
uint32_t TElSSLSessionTicketInfo::GetAge() const { return GetAgeAt(TickNow()); }
uint32_t TElSSLSessionTicketInfo::GetObfuscatedAge() const { return GetObfuscatedAgeAt(TickNow()); }

int32_t TElSSLSessionTicketManager::Add(uint32_t Lifetime, uint32_t AgeAdd, ByteSpan Nonce, ByteSpan Ticket,
                                        ByteSpan PSK, int32_t HashAlgorithm, uint8_t CipherSuite,
                                        const std::string& ServerName) {
  return AddEx(Lifetime, AgeAdd, Nonce, Ticket, PSK, HashAlgorithm, CipherSuite, ServerName, 0, 0);
}

// Copies the buffers, so the caller may release its own afterwards. The returned index holds only
// until an earlier ticket is deleted, which moves later ones down.
int32_t TElSSLSessionTicketManager::AddEx(uint32_t Lifetime, uint32_t AgeAdd, ByteSpan Nonce, ByteSpan Ticket,
                                          ByteSpan PSK, int32_t HashAlgorithm, uint8_t CipherSuite,
                                          const std::string& ServerName, int64_t ExtraValue, int32_t ExtraFlag) {
  auto t = std::make_unique<TElSSLSessionTicketInfo>();
  t->StoredAt = TickNow();
  t->Lifetime = Lifetime;
  t->AgeAdd = AgeAdd;
  t->Nonce.assign(Nonce.begin(), Nonce.end());
  t->Ticket.assign(Ticket.begin(), Ticket.end());
  t->PSK.assign(PSK.begin(), PSK.end());
  t->HashAlgorithm = HashAlgorithm;
  t->CipherSuite = CipherSuite;
  t->ServerName = ServerName;
  t->ExtraValue = ExtraValue;
  t->ExtraFlag = ExtraFlag;
  FTickets.push_back(std::move(t));
  return int32_t(FTickets.size()) - 1;
}

void TElSSLSessionTicketManager::Delete(int32_t Index) {
  if (Index < 0 || Index >= GetCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  FTickets.erase(FTickets.begin() + Index);
}

// The manager keeps ownership. The pointer survives additions, since each ticket is a separate
// heap object, but not the ticket's deletion, Clear or Assign.
TElSSLSessionTicketInfo* TElSSLSessionTicketManager::GetTickets(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FTickets[size_t(Index)].get();
}

void TElSSLSessionTicketManager::Assign(const TElSSLSessionTicketManager& Source) {
  // Without this test, Clear would destroy the tickets about to be copied.
  if (&Source == this) return;
  Clear();
  for (const auto& s : Source.FTickets) {
    try {
      auto t = std::make_unique<TElSSLSessionTicketInfo>();
      t->Assign(*s);
      FTickets.push_back(std::move(t));
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      // A ticket that fails to copy is traced and left out, so the target may end up with fewer
      // tickets than Source.
      GlobalTrace().WriteException("SSLCommon", "SBSSLCommon", "TElSSLSessionTicketManager", "Assign", e);
    }
  }
}

// --- environment -------------------------------------------------------------------------------

namespace {
std::atomic<TElSSLEnvironment*> gEnvironment{nullptr};
}  // namespace

TElSSLEnvironment& GetSSLEnvironment() {
  return GetGlobalObject(gEnvironment, 0, [] { return new TElSSLEnvironment(); });
}

void ReleaseSSLByteArray(ByteArray& Array) {
  // Wipes while the size still covers the data; clear() alone would leave the bytes in memory.
  SecureZero(Array.data(), Array.size());
  Array.clear();
  Array.shrink_to_fit();
}

int64_t CurrentUnixTime() {
  using namespace std::chrono;
  // system_clock counts from the Unix epoch in UTC whatever the time zone.
  int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Adding half a second before the division rounds: 1499 ms gives 1, 1500 ms gives 2.
  return (ms + 500) / 1000;
}

}  // namespace ovik
