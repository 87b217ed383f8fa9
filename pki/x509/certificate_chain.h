#pragma once
// An ordered list of certificate copies from an end certificate upwards.
#include <cstdint>
#include <memory>
#include <vector>

namespace ovik {

class TElX509Certificate;
class TElCustomCertStorage;

class TElX509CertificateChain {
public:
  TElX509CertificateChain();
  ~TElX509CertificateChain();
  TElX509CertificateChain(const TElX509CertificateChain&) = delete;
  TElX509CertificateChain& operator=(const TElX509CertificateChain&) = delete;

  int32_t GetCount() const noexcept { return int32_t(FCertificates.size()); }
  // The chain's own copy; EListError for an index outside the list.
  TElX509Certificate* GetCertificate(int32_t Index) const;
  // Appends a copy when Certificate's subject is the last certificate's issuer.
  bool Add(const TElX509Certificate* Certificate);
  bool AddEx(const TElX509Certificate* Certificate, bool NoCheck);

private:
  friend int32_t AddCertificateToChain(TElCustomCertStorage* Storage, TElX509CertificateChain* Chain,
                                       const TElX509Certificate* Certificate);
  int32_t Append(const TElX509Certificate* Certificate);

  std::vector<std::unique_ptr<TElX509Certificate>> FCertificates;
};

// Appends a copy without any test; the new index.
int32_t AddCertificateToChain(TElCustomCertStorage* Storage, TElX509CertificateChain* Chain,
                              const TElX509Certificate* Certificate);

}  // namespace ovik
