#pragma once
// CRL storages: ordered lists of CRLs with the search for the CRLs that may
// cover a certificate, and the cache that keeps the freshest CRL of each
// issuer and scope. Storages are shared between threads (the process-wide
// cache by every validator), so CRLs are handed out as shared pointers to
// const objects, which a removal or purge never frees under a holder, and
// every accessor takes the storage's reader/writer lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pki/x509/crl.h"
#include "rtl/threads.h"

namespace ovik {

class TElDistributionPoint;
class TElX509Certificate;

using TElCRLRef = std::shared_ptr<const TElAbstractCRL>;

class TElCustomCRLStorage {
public:
  TElCustomCRLStorage() = default;
  virtual ~TElCustomCRLStorage() = default;
  TElCustomCRLStorage(const TElCustomCRLStorage&) = delete;
  TElCustomCRLStorage& operator=(const TElCustomCRLStorage&) = delete;

  virtual int32_t GetCount() = 0;
  // EListError outside 0 .. count-1.
  virtual TElCRLRef GetCRL(int32_t Index) = 0;
  virtual void BeginRead() {}
  virtual void EndRead() {}
  virtual void BeginWrite() {}
  virtual void EndWrite() {}
  // Stores a copy; the caller's object stays its own.
  virtual int32_t Add(const TElAbstractCRL* CRL) = 0;
  virtual void Remove(int32_t Index) = 0;
  virtual void Clear() = 0;
  virtual int32_t IndexOf(const TElAbstractCRL* CRL) = 0;

  // Appends, in storage order, the CRLs of the point's CRL issuer (or the
  // certificate's issuer) whose scope includes the certificate. Without a
  // point, the certificate's own distribution points decide the scope.
  void FindMatchingCRLs(const TElX509Certificate* Certificate, const TElDistributionPoint* DistributionPoint,
                        std::vector<TElCRLRef>& List);
  void ExportTo(TElCustomCRLStorage* Target);

  bool GetEnabled() const noexcept { return FEnabled.load(); }
  void SetEnabled(bool Value) noexcept { FEnabled.store(Value); }

protected:
  // Called under the read lock: the stored CRLs, in order, that may have
  // Issuer as their issuer (a superset; the caller compares).
  virtual std::vector<TElCRLRef> CandidatesOfIssuer(const TElRelativeDistinguishedName& Issuer);

private:
  std::atomic<bool> FEnabled{true};
};

// Takes the storage's read lock for a scope.
class TCRLStorageReadLock {
public:
  explicit TCRLStorageReadLock(TElCustomCRLStorage& Storage) : FStorage(Storage) { FStorage.BeginRead(); }
  ~TCRLStorageReadLock() { FStorage.EndRead(); }
  TCRLStorageReadLock(const TCRLStorageReadLock&) = delete;
  TCRLStorageReadLock& operator=(const TCRLStorageReadLock&) = delete;

private:
  TElCustomCRLStorage& FStorage;
};

// The in-memory storage, indexed by issuer so that a search among many CRLs
// looks only at those of one issuer.
class TElMemoryCRLStorage : public TElCustomCRLStorage {
public:
  TElMemoryCRLStorage() = default;

  int32_t GetCount() override;
  TElCRLRef GetCRL(int32_t Index) override;
  void BeginRead() override { FLock.WaitToRead(); }
  void EndRead() override { FLock.Done(); }
  void BeginWrite() override { FLock.WaitToWrite(); }
  void EndWrite() override { FLock.Done(); }
  // The index of the stored copy; 0 and nothing stored for none.
  int32_t Add(const TElAbstractCRL* CRL) override;
  // Stores a CRL handed over whole, without a copy; from then on it is
  // the storage's and is not changed.
  int32_t Adopt(std::unique_ptr<TElAbstractCRL> CRL);
  void Remove(int32_t Index) override;
  void Clear() override;
  // The first CRL of the same issuer, scope and times; -1 when none.
  int32_t IndexOf(const TElAbstractCRL* CRL) override;
  // Keeps the first of each group of byte-equal CRLs.
  void RemoveDuplicates();

protected:
  std::vector<TElCRLRef> CandidatesOfIssuer(const TElRelativeDistinguishedName& Issuer) override;

  // A new object of the CRL's class holding the same CRL.
  static std::shared_ptr<TElAbstractCRL> CloneCRL(const TElAbstractCRL& CRL);
  // Called under the write lock.
  int32_t Append(TElCRLRef CRL);
  // Positions, ascending, of the CRLs whose issuer key equals Issuer's.
  const std::vector<int32_t>* Positions(const TElRelativeDistinguishedName& Issuer) const;
  // Removes under the write lock every CRL the predicate selects.
  void RemoveWhere(const std::function<bool(const TElAbstractCRL&)>& Predicate);
  void Replace(int32_t Index, TElCRLRef CRL) { FCRLs[size_t(Index)] = std::move(CRL); }

  TElSharedResource FLock;

private:
  void Reindex();

  std::vector<TElCRLRef> FCRLs;
  std::unordered_map<std::string, std::vector<int32_t>> FByIssuer;
};

// Keeps one CRL per issuer and issuing distribution point scope: the one
// with the latest nextUpdate.
class TElCRLCacheStorage : public TElMemoryCRLStorage {
public:
  // The position of the stored CRL of the scope; -1 when disabled or for none.
  int32_t Add(const TElAbstractCRL* CRL) override;

private:
  friend class TElCRLManager;
  // Removes every CRL whose nextUpdate is earlier than Now; a CRL without
  // one is always removed.
  void PurgeExpired(TDateTime Now);
};

}  // namespace ovik
