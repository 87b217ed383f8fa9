#pragma once
// Java key stores (the "JKS" type): trusted-certificate entries and private
// key entries with their chains, each key under Sun's key protector, the
// whole under a SHA-1 integrity digest keyed by the store password. A store
// whose digest does not verify is not read at all.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pki/x509/certificate.h"
#include "rtl/bytes.h"

namespace ovik {

class TElJKS {
public:
  TElJKS();
  ~TElJKS();
  TElJKS(const TElJKS&) = delete;
  TElJKS& operator=(const TElJKS&) = delete;

  // Replaces the entries; false for a malformed store or one whose digest
  // does not verify under Password (a wrong password reads the same).
  bool LoadFromBuffer(ByteSpan Data, const std::string& Password);
  // False when an entry cannot be written.
  bool SaveToBytes(const std::string& Password, ByteArray& Out) const;

  int32_t GetEntriesCount() const noexcept { return int32_t(FEntries.size()); }
  // Entry indexes are 0-based; out of range reads as an empty entry.
  bool GetPrivateKeyPresent(int32_t Index) const;
  const std::string& GetAlias(int32_t Index) const;
  void SetAlias(int32_t Index, const std::string& Alias);
  TElX509Certificate* GetTrustedCertificate(int32_t Index) const;
  int32_t GetChainCount(int32_t Index) const;
  TElX509Certificate* GetChainCertificate(int32_t Index, int32_t ChainIndex) const;
  // The PKCS#8 PrivateKeyInfo of a key entry; false for a wrong password.
  bool GetKeyBytes(int32_t Index, const std::string& Password, SecureBytes& Key) const;

  // Writing: each returns the new entry's 1-based number.
  int32_t AddPrivateKey(ByteSpan PrivateKeyInfo, const std::string& Password);
  void AddKeyCertificate(int32_t Index, const TElX509Certificate& Certificate);
  int32_t AddTrustedCertificate(const TElX509Certificate& Certificate);

private:
  struct Entry;
  std::vector<std::unique_ptr<Entry>> FEntries;
};

// The certificate's private key as a PKCS#8 PrivateKeyInfo under the
// certificate's key algorithm; empty when it has none to give.
SecureBytes SaveJKSKey(TElX509Certificate& Certificate);
// Loads a PrivateKeyInfo into Certificate when it is the certificate's key.
bool LoadJKSKey(TElX509Certificate& Certificate, ByteSpan PrivateKeyInfo);

}  // namespace ovik
