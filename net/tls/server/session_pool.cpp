/*
 * Keeps resumable sessions and tickets in memory until they grow too old or too many. Lookups take
 * FLock for reading and work out age from tick differences, so an expired entry is refused even
 * while it is still stored. Adding an entry first tells OnSessionCreated, which may replace the
 * session info, then takes the write lock, purges and stores. A ticket is split between FTickets
 * and FTicketExtras under one index, so the two must change together. Entries leave through
 * Release, which tells OnSessionReleased and frees the info if the pool owns it.
 */
#include "net/tls/server/session_pool.h"

#include "crypto/random/random.h"
#include "rtl/datetime.h"

namespace ovik {

namespace {
// The size test must come first, because std::equal reads as many bytes from b as a has.
bool SameID(ByteSpan a, ByteSpan b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
}  // namespace

// The key buffers get their size here because the body fills exactly size() bytes. No method
// replaces the keys later, so they last as long as the pool.
TElSessionPool::TElSessionPool(TComponent* Owner) : TComponent(Owner), FTicketKey(16), FTicketMACKey(16) {
  RandomGenerate(FTicketKey.data(), FTicketKey.size());
  RandomGenerate(FTicketMACKey.data(), FTicketMACKey.size());
}

TElSessionPool::~TElSessionPool() {
  // Handlers see every entry leave; exceptions cannot leave a destructor.
  while (!FSessions.empty()) {
    // The entry is out of the list before its handler runs, so a handler that throws cannot make
    // this loop repeat.
    try {
      ReleaseSession(FSessions.size() - 1);
    } catch (...) {
    }
  }
  while (FTickets.GetCount() > 0) {
    try {
      ReleaseTicket(FTickets.GetCount() - 1);
    } catch (...) {
    }
  }
}

// The 32-bit count wraps after about 49.7 days, so ages are taken as unsigned differences: stored
// at 4294967000 and read at 200 gives 496 ms.
uint32_t TElSessionPool::Now() const { return TickSource ? TickSource() : uint32_t(GetTickCount64()); }

// Counts expired sessions too, until a purge removes them.
int32_t TElSessionPool::GetSessionCount() {
  TReadLock lock(FLock);
  return int32_t(FSessions.size());
}

int32_t TElSessionPool::GetTicketCount() {
  TReadLock lock(FLock);
  return FTickets.GetCount();
}

void TElSessionPool::Release(ByteSpan ID, TObject* SessionInfo, bool FreeOnRelease) {
  // Holds the object through the handler and deletes it afterwards, even when the handler throws.
  std::unique_ptr<TObject> owned(FreeOnRelease ? SessionInfo : nullptr);
  if (OnSessionReleased) OnSessionReleased(this, ID, SessionInfo);
}

void TElSessionPool::ReleaseSession(size_t Index) {
  // Moved out first, so the ID and info stay valid for the handler after the slot is erased.
  std::unique_ptr<TElSessionPoolEntry> e = std::move(FSessions[Index]);
  FSessions.erase(FSessions.begin() + std::ptrdiff_t(Index));
  Release(e->SessionID, e->SessionInfo, e->FreeOnRelease);
}

void TElSessionPool::ReleaseTicket(int32_t Index) {
  // Copied because Delete drops the ticket that holds these bytes.
  ByteArray id = FTickets.GetTickets(Index)->Ticket;
  TicketExtra x = FTicketExtras[size_t(Index)];
  FTickets.Delete(Index);
  FTicketExtras.erase(FTicketExtras.begin() + Index);
  Release(id, x.SessionInfo, x.FreeOnRelease);
}

void TElSessionPool::AddSession(TElSSLServer* Server, int32_t Kind, ByteSpan MasterSecret, ByteSpan SessionID,
                                bool ClientAuthenticated, TObject* SessionInfo, bool FreeOnRelease,
                                bool ExtendedMasterSecret, const std::string& ServerName) {
  uint32_t now = Now();
  // An ID that is already stored and live keeps its first entry, and no handler is called.
  if (FindSessionAt(SessionID, now)) return;
  if (OnSessionCreated) OnSessionCreated(this, Server, SessionID, SessionInfo, FreeOnRelease);
  TWriteLock lock(FLock);
  // Purge takes the write lock again, so this relies on FLock letting its holder re-enter.
  Purge();
  auto e = std::make_unique<TElSessionPoolEntry>();
  e->SessionID.assign(SessionID.begin(), SessionID.end());
  e->MasterSecret.assign(MasterSecret.begin(), MasterSecret.end());
  e->Kind = Kind;
  e->Created = now;
  e->ClientAuthenticated = ClientAuthenticated;
  e->ExtendedMasterSecret = ExtendedMasterSecret;
  e->ServerName = ServerName;
  e->SessionInfo = SessionInfo;
  e->FreeOnRelease = FreeOnRelease;
  FSessions.push_back(std::move(e));
}

std::unique_ptr<TElSessionPoolEntry> TElSessionPool::FindSession(ByteSpan SessionID) {
  return FindSessionAt(SessionID, Now());
}

std::unique_ptr<TElSessionPoolEntry> TElSessionPool::FindSessionAt(ByteSpan SessionID, uint32_t Tick) {
  TReadLock lock(FLock);
  for (const auto& e : FSessions) {
    if (!SameID(e->SessionID, SessionID)) continue;
    // With the default 600000, a session aged 599999 ms is found and one aged 600000 is not. A
    // lifetime of 0 finds nothing.
    if (uint32_t(Tick - e->Created) >= uint32_t(FLifetime)) return nullptr;  // left for the next purge
    auto copy = std::make_unique<TElSessionPoolEntry>(*e);
    copy->FreeOnRelease = false;
    return copy;
  }
  return nullptr;
}

void TElSessionPool::AddTicket(TElSSLServer* Server, uint32_t Lifetime, uint32_t AgeAdd, ByteSpan Nonce,
                               ByteSpan Identity, ByteSpan Key, int32_t HashAlgorithm, uint8_t CipherSuite,
                               const std::string& ServerName, bool EarlyDataAllowed, TObject* SessionInfo,
                               bool FreeOnRelease) {
  if (OnSessionCreated) OnSessionCreated(this, Server, Identity, SessionInfo, FreeOnRelease);
  TWriteLock lock(FLock);
  Purge();
  int32_t i = FTickets.Add(Lifetime, AgeAdd, Nonce, Identity, Key, HashAlgorithm, CipherSuite, ServerName);
  // FindTicket, ClaimEarlyData and Purge all measure the ticket's age from this tick.
  FTickets.GetTickets(i)->StoredAt = Now();
  // Inserted at the index Add returned, not appended, so the extras stay in step with the tickets.
  FTicketExtras.insert(FTicketExtras.begin() + i, TicketExtra{EarlyDataAllowed, SessionInfo, FreeOnRelease});
}

SecureBytes TElSessionPool::FindTicket(ByteSpan Identity, uint32_t ObfuscatedAge, int32_t& HashAlgorithm,
                                       bool& EarlyDataAllowed, TObject*& SessionInfo, uint8_t* CipherSuite) {
  (void)ObfuscatedAge;  // the age the client reports is not trusted
  uint32_t now = Now();
  TReadLock lock(FLock);
  for (int32_t i = 0; i < FTickets.GetCount(); ++i) {
    TElSSLSessionTicketInfo* t = FTickets.GetTickets(i);
    if (!SameID(t->Ticket, Identity)) continue;
    // Lifetime is in seconds and ticks are in milliseconds. The product is 64-bit because 5000000
    // s would already overflow 32 bits. On this path the output arguments are left untouched.
    if (uint64_t(uint32_t(now - t->StoredAt)) >= uint64_t(t->Lifetime) * 1000) return {};
    HashAlgorithm = t->HashAlgorithm;
    // Only reports the permission; ClaimEarlyData is what uses it up.
    EarlyDataAllowed = FTicketExtras[size_t(i)].EarlyDataAllowed;
    SessionInfo = FTicketExtras[size_t(i)].SessionInfo;
    if (CipherSuite) *CipherSuite = t->CipherSuite;
    return t->PSK;
  }
  return {};
}

bool TElSessionPool::ClaimEarlyData(ByteSpan Identity) {
  const uint32_t now = Now();
  // Reading and clearing the flag need the write lock as one step, or two connections with the
  // same ticket could both get true.
  TWriteLock lock(FLock);
  for (int32_t i = 0; i < FTickets.GetCount(); ++i) {
    TElSSLSessionTicketInfo* t = FTickets.GetTickets(i);
    if (!SameID(t->Ticket, Identity)) continue;
    if (uint64_t(uint32_t(now - t->StoredAt)) >= uint64_t(t->Lifetime) * 1000) return false;
    const bool allowed = FTicketExtras[size_t(i)].EarlyDataAllowed;
    FTicketExtras[size_t(i)].EarlyDataAllowed = false;
    return allowed;
  }
  return false;
}

void TElSessionPool::Purge() {
  uint32_t now = Now();
  TWriteLock lock(FLock);
  // The size cap is applied only past this point, so between sweeps the pool can hold more than
  // FMaxSessions.
  if (uint32_t(now - FLastPurge) < uint32_t(FPurgeInterval)) return;
  FLastPurge = now;
  // The index stays put after a release, because the next entry moves into the freed slot.
  for (size_t i = 0; i < FSessions.size();) {
    if (uint32_t(now - FSessions[i]->Created) > uint32_t(FLifetime))
      ReleaseSession(i);
    else
      ++i;
  }
  while (FSessions.size() > size_t(FMaxSessions > 0 ? FMaxSessions : 0)) ReleaseSession(0);
  // The newest ticket is never examined here; FindTicket refuses it once expired.
  for (int32_t i = 0; i < FTickets.GetCount() - 1;) {
    TElSSLSessionTicketInfo* t = FTickets.GetTickets(i);
    uint32_t age = uint32_t(now - t->StoredAt);
    // A ticket also obeys the pool's lifetime: with the default 600000, one issued for 7200 s is
    // dropped here once older than 600 s, unless it is the newest.
    if (uint64_t(age) >= uint64_t(t->Lifetime) * 1000 || age > uint32_t(FLifetime))
      ReleaseTicket(i);
    else
      ++i;
  }
  while (FTickets.GetCount() > (FMaxSessions > 0 ? FMaxSessions : 0)) ReleaseTicket(0);
}

}  // namespace ovik
