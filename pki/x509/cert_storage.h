#pragma once
// Certificate storages: the container every set of certificates travels in,
// with issuer search, chain building and a local validity check. Storages are
// shared between threads, so certificates are handed out as shared pointers
// (a removal never frees one a reader still holds) and every accessor takes
// the storage's reader/writer lock.
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pki/x509/certificate.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/free_notification.h"
#include "rtl/threads.h"

namespace ovik {

class TElAbstractCRL;
class TElX509CertificateChain;

OVIK_DECLARE_EXCEPTION(EElCertStorageError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElDuplicateCertError, EElCertStorageError);

enum TSBCertStorageOption : uint8_t { csoStrictChainBuilding, csoIgnoreInvalidCertificates };
using TSBCertStorageOptions = uint32_t;  // bit n for TSBCertStorageOption n

enum TSBCertificateValidity : uint8_t { cvOk, cvSelfSigned, cvInvalid, cvStorageError, cvChainUnvalidated };
enum TSBCertificateValidityReasonElement : uint8_t {
  vrBadData,
  vrRevoked,
  vrNotYetValid,
  vrExpired,
  vrInvalidSignature,
  vrUnknownCA,
  vrCAUnauthorized,
  vrCRLNotVerified,
  vrOCSPNotVerified,
  vrIdentityMismatch,
  vrNoKeyUsage,
  vrBlocked,
  vrFailure,
  vrChainLoop,
  vrWeakAlgorithm,
  vrUnused1,
  vrUnused2,
  vrUnused3,
  vrUnused4,
  vrUserEnforced
};
using TSBCertificateValidityReason = uint32_t;  // bit n for element n

using TElCertificateRef = std::shared_ptr<TElX509Certificate>;

// The component base of the storages: holders that refer to a storage
// without owning it learn here when it is freed.
class TElBaseCertStorage : public TElFreeNotifier {
public:
  ~TElBaseCertStorage() override = default;
};

class TElCustomCertStorage : public TElBaseCertStorage {
public:
  TElCustomCertStorage();
  ~TElCustomCertStorage() override;
  TElCustomCertStorage(const TElCustomCertStorage&) = delete;
  TElCustomCertStorage& operator=(const TElCustomCertStorage&) = delete;

  virtual int32_t GetCount();
  // The stored certificate, shared: it stays valid for the holder after a
  // removal. Null outside 0 .. count-1.
  virtual TElCertificateRef GetCertificate(int32_t Index);
  virtual void Add(const TElX509Certificate* Certificate, bool CopyPrivateKey = true) = 0;
  virtual void Remove(int32_t Index) = 0;
  virtual void Clear();

  TSBCertificateValidity Validate(TElX509Certificate* Certificate, TSBCertificateValidityReason& Reason,
                                  TDateTime ValidityMoment = 0);
  virtual TSBCertificateValidity ValidateEx(TElX509Certificate* Certificate, TSBCertificateValidityReason& Reason,
                                            bool CheckCACertDates, TDateTime ValidityMoment = 0);
  void ExportTo(TElCustomCertStorage* Storage);
  // Adds every certificate, private keys included, to Dest, which must be a
  // certificate storage (EConvertError otherwise); Dest is not cleared.
  void AssignTo(TElBaseCertStorage* Dest);
  void RemoveDuplicates();
  virtual int32_t IndexOf(const TElX509Certificate* Certificate);
  bool IsPresent(const TElX509Certificate* Certificate) { return IndexOf(Certificate) >= 0; }
  int32_t IndexOfHashSHA1(ByteSpan Hash);
  bool IsPresentByHash(const TElX509Certificate* Certificate);
  // Index of the first certificate whose serial number (INTEGER content
  // octets) equals Serial, scanning from Start; -1 when none.
  int32_t IndexOfSerial(ByteSpan Serial, int32_t Start = 0);
  static bool IssuerMatchesSubject(const TElX509Certificate* Certificate, const TElX509Certificate* Candidate,
                                   bool Strict);
  virtual int32_t GetIssuerCertificate(const TElX509Certificate* Certificate);
  virtual void GetIssuerCertificates(const TElX509Certificate* Certificate, std::vector<TElCertificateRef>* List,
                                     bool SkipListed);
  // The certificates whose subject matches Certificate's issuer (any order
  // of entries), with the key-identifier test only when Strict, appended
  // in storage order; a self-signed certificate has none.
  void FindIssuerCandidates(const TElX509Certificate* Certificate, bool Strict, std::vector<TElCertificateRef>& List);
  // First index from Start whose subject IsEqual Name; -1 when none.
  int32_t IndexOfSubject(const TElRelativeDistinguishedName& Name, int32_t Start = 0);

  int32_t GetChainCount();
  int32_t GetChainEndIndex(int32_t Index);
  std::unique_ptr<TElX509CertificateChain> BuildChain(const TElX509Certificate* Certificate);
  std::unique_ptr<TElX509CertificateChain> GetCertificateChain(int32_t Index);
  void ImportChain(const TElX509CertificateChain* Chain) { ImportChainEx(Chain, true); }
  virtual void ImportChainEx(const TElX509CertificateChain* Chain, bool IncludeEndEntity);

  void BeginRead() { FLock.WaitToRead(); }
  void EndRead() { FLock.Done(); }
  // Brackets a series of changes that readers must see as one.
  void BeginWrite() { FLock.WaitToWrite(); }
  void EndWrite() { FLock.Done(); }

  TSBCertStorageOptions GetOptions() const noexcept { return FOptions; }
  void SetOptions(TSBCertStorageOptions Value) noexcept { FOptions = Value; }
  // The attached CRL is not owned: once its last owner frees it, the storage
  // reads it as none.
  std::shared_ptr<TElAbstractCRL> GetCRL() const;
  void SetCRL(const std::shared_ptr<TElAbstractCRL>& Value);
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* Value) noexcept { FCryptoProviderManager = Value; }

protected:
  bool Strict() const noexcept { return (FOptions & (1u << csoStrictChainBuilding)) != 0; }
  // Candidate positions, ascending, for certificates whose subject may match
  // Issuer; a storage without indexes returns every position.
  virtual std::vector<int32_t> SubjectCandidates(const TElRelativeDistinguishedName& Issuer);
  virtual std::vector<int32_t> HashCandidates(ByteSpan Sha1);
  virtual std::vector<int32_t> SerialCandidates(ByteSpan Serial);
  void MarkChainsStale() noexcept { FChainsStale = true; }
  std::vector<int32_t> AllPositions();
  // The certificates as they stand now, taken under the read lock.
  std::vector<TElCertificateRef> Snapshot();

  TElSharedResource FLock;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;

private:
  void RebuildChains();

  TSBCertStorageOptions FOptions = (1u << csoStrictChainBuilding) | (1u << csoIgnoreInvalidCertificates);
  mutable std::mutex FCRLLock;
  std::weak_ptr<TElAbstractCRL> FCRL;
  // Readers share the storage lock, so the cached chain list has its own.
  std::mutex FChainsLock;
  std::vector<int32_t> FChains;
  std::atomic<bool> FChainsStale{true};
};

// The in-memory storage, indexed by subject entry, SHA-1 fingerprint and
// serial number so that searches over thousands of certificates do not scan
// and hash each certificate per call.
class TElMemoryCertStorage : public TElCustomCertStorage {
public:
  TElMemoryCertStorage();
  ~TElMemoryCertStorage() override;

  int32_t GetCount() override;
  TElCertificateRef GetCertificate(int32_t Index) override;
  void Add(const TElX509Certificate* Certificate, bool CopyPrivateKey = true) override;
  void Remove(int32_t Index) override;

protected:
  std::vector<int32_t> SubjectCandidates(const TElRelativeDistinguishedName& Issuer) override;
  std::vector<int32_t> HashCandidates(ByteSpan Sha1) override;
  std::vector<int32_t> SerialCandidates(ByteSpan Serial) override;
  // Add, taking the certificate itself rather than a copy: for a loader that
  // made it and holds it nowhere else (a copy would decode it again).
  void AddOwned(std::shared_ptr<TElX509Certificate> Certificate);

private:
  struct Entry {
    TElCertificateRef Cert;
    std::string Sha1;
  };
  void IndexEntry(int32_t Index);
  void Reindex();
  static std::string SubjectKey(const TElRelativeDistinguishedName& Name, int32_t Entry);
  std::vector<int32_t> Lookup(const std::unordered_map<std::string, std::vector<int32_t>>& Map,
                              const std::string& Key);

  std::vector<Entry> FList;
  std::unordered_map<std::string, std::vector<int32_t>> FBySubject;  // every (OID, value) of the subject
  std::unordered_map<std::string, std::vector<int32_t>> FBySha1;
  std::unordered_map<std::string, std::vector<int32_t>> FBySerial;
};

// Every certificate of Storage (none for nullptr) that Id names
// (CertificateIdentifiedBy), in storage order, each once: the candidates
// among which a signature chooses. Naming costs the attacker nothing, so
// their number is not bounded here; the work of trying them is
// (TElSignerCandidateBudget).
std::vector<TElCertificateRef> CertificatesIdentifiedBy(TElCustomCertStorage* Storage, const TElPKCS7Issuer& Id);

// What verifying one signature under Certificate's key costs, in units of
// one verification under a 2,048-bit RSA key with exponent 65537: an RSA
// verification grows with the square of the modulus width and with the
// width of the exponent; a DSA one with the square of the modulus width and
// the width of the subgroup; one on a curve with the cube of its width. 0
// for a certificate without a key (nothing is tried).
int64_t SignatureCheckCost(const TElX509Certificate& Certificate);

// How much work, in SignatureCheckCost units, one signer lookup (the
// certificates that answer one signer identifier, or one responder name or
// key) may spend verifying the signature under its candidates; 0 or less
// for no limit. A genuine set holds the signer once or twice; any number of
// look-alikes costs the attacker nothing but their bytes, and each is a
// verification here. 8192 by default: 2,000 look-alikes under P-256 keys
// or 8,000 under 2,048-bit RSA keys, about a second of work.
int64_t GetSignerCandidateBudget() noexcept;
void SetSignerCandidateBudget(int64_t Value) noexcept;

// The spending of one signer lookup: Spend before each verification under a
// candidate. A candidate whose cost passes what is left is refused, and
// Reached() tells the caller, who says so in its verdict rather than that no
// signer exists; a cheaper one after it is still tried, so that one costly
// look-alike, wherever it stands, hides nobody.
class TElSignerCandidateBudget {
 public:
  TElSignerCandidateBudget() : FLimit(GetSignerCandidateBudget()) {}
  bool Spend(const TElX509Certificate& Candidate);
  bool Reached() const noexcept { return FReached; }
  int64_t Spent() const noexcept { return FSpent; }
  int32_t Tried() const noexcept { return FTried; }

 private:
  int64_t FLimit;
  int64_t FSpent = 0;
  int32_t FTried = 0;
  bool FReached = false;
};

}  // namespace ovik
