#pragma once
// Records that outlive one handshake step: the negotiated parameters of a
// connection, own TLS 1.3 key shares and their process-wide pool, the
// client's resumption tickets, and the process-wide TLS environment.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/tls/tls_constants.h"
#include "rtl/bytes.h"
#include "rtl/threads.h"

namespace ovik {

class TElSSLClass;
class TElMemoryCertStorage;
class TElCustomCertStorage;
class TElX509Certificate;

class TElSSLConnectionInfo {
public:
  explicit TElSSLConnectionInfo(TElSSLClass* Owner);
  virtual ~TElSSLConnectionInfo();
  TElSSLConnectionInfo(const TElSSLConnectionInfo&) = delete;
  TElSSLConnectionInfo& operator=(const TElSSLConnectionInfo&) = delete;

  virtual void Initialize(TSBVersion Version, int32_t Ciphersuite, TElCustomCertStorage* ServerChain,
                          TElCustomCertStorage* ClientChain, ByteSpan ConnectionID, bool Resumed);
  virtual void Assign(const TElSSLConnectionInfo& Source);
  virtual void Reset();
  void Clear();

  std::string GetCipherSuiteName() const { return ovik::GetCipherSuiteName(FCiphersuite); }
  std::string GetNamedECCurveName() const { return GetNamedGroupName(NamedGroup); }
  int32_t GetPublicKeyBits() const;
  static int32_t GetCipherKeyBits(TSBEncryptAlgorithm Algorithm, bool Exportable);
  static int32_t GetCipherBlockSize(TSBEncryptAlgorithm Algorithm);
  static bool IsAEADCipher(TSBEncryptAlgorithm Algorithm) { return IsAEADEncryptAlgorithm(Algorithm); }

  TElSSLClass* GetOwner() const noexcept { return FOwner; }
  // The chains are copied from the certificates Initialize was given when
  // first asked for: most connections never are.
  TElMemoryCertStorage* GetClientChain() const;
  TElMemoryCertStorage* GetServerChain() const;
  // Whether the server chain has a certificate, without copying it.
  bool HasServerChain() const;

  int32_t Ciphersuite() const noexcept { return FCiphersuite; }
  TSBVersion Version() const noexcept { return FVersion; }
  bool ClientAuthenticated() const noexcept { return FClientAuthenticated; }
  bool ServerAuthenticated() const noexcept { return FServerAuthenticated; }
  bool ConnectionEstablished() const noexcept { return FConnectionEstablished; }
  bool SecureConnection() const noexcept { return FSecureConnection; }
  bool ResumedSession() const noexcept { return FResumedSession; }
  const ByteArray& ConnectionID() const noexcept { return FConnectionID; }

  // Filled by the engines after Initialize.
  TSBEncryptAlgorithm EncryptionAlgorithm = eaNULL;
  TSBKeyExchangeAlgorithm KeyExchangeAlgorithm = kaNULL;
  TSBSignatureAlgorithm SignatureAlgorithm = saNull;
  TSBDigestAlgorithm DigestAlgorithm = daNULL;
  bool Exportable = false;
  int32_t SymmetricKeyBits = 0;
  int32_t PublicKeyBits = 0;
  int32_t KeyExchangeKeyBits = 0;
  int32_t SymmetricBlockSize = 0;
  bool AEADCipher = false;
  bool PFSCipher = false;
  int32_t NamedGroup = 0;
  std::string ClientText;  // for the client engine
  bool ClientFlag = false;  // for the client engine

  // Set by the engine once the suite's algorithms are filled in.
  void SetServerAuthenticated(bool Value) noexcept { FServerAuthenticated = Value; }
  // The algorithms, sizes and flags of the suite Initialize was given, from
  // the suite catalogue (nothing for an unknown suite).
  void FillSuiteAlgorithms();

protected:
  // Whether Initialize copies the private keys of the chains with them.
  bool FCopyPrivateKeys = true;

private:
  TElSSLClass* FOwner;
  int32_t FCiphersuite = -1;
  TSBVersion FVersion = sbSSL2;
  std::unique_ptr<TElMemoryCertStorage> FClientChain;
  std::unique_ptr<TElMemoryCertStorage> FServerChain;
  // The certificates Initialize was given, not yet copied into the chains.
  mutable std::mutex FChainsLock;
  mutable std::vector<std::shared_ptr<TElX509Certificate>> FPendingClient, FPendingServer;
  void CopyPendingChains() const;
  ByteArray FConnectionID;
  bool FResumedSession = false;
  bool FConnectionEstablished = false;
  bool FClientAuthenticated = false;
  bool FServerAuthenticated = false;
  bool FSecureConnection = false;
};

// An own key share: the private value never leaves the process and is
// wiped when the share is cleared or freed.
class TElSSLKeyShareInfo {
public:
  int32_t Group = -1;
  SecureBytes PrivateKey;
  ByteArray PublicKey;  // the key_exchange value

  void Assign(const TElSSLKeyShareInfo& Source);
  void Clear();
  bool IsEmpty() const noexcept { return Group == -1; }
  // The engine calls this once the public value has gone out in a hello;
  // such a share is never handed to another handshake.
  void MarkSent() noexcept { FSent = true; }
  bool GetSent() const noexcept { return FSent; }

private:
  bool FSent = false;
};

// The process-wide pool of ready key shares.
class TElSSLKeyShareProvider {
public:
  TElSSLKeyShareProvider();
  ~TElSSLKeyShareProvider();

  std::unique_ptr<TElSSLKeyShareInfo> TakeKeyShare(int32_t Group);
  std::unique_ptr<TElSSLKeyShareInfo> TakeECKeyShare(int32_t Group);
  std::unique_ptr<TElSSLKeyShareInfo> TakeDHKeyShare(int32_t Group);
  // A share whose public value was sent, or an empty one, is wiped and
  // freed instead of pooled: reusing it would link two handshakes.
  void ReturnKeyShare(std::unique_ptr<TElSSLKeyShareInfo> Share);
  bool IsGroupEnabled(int32_t Group);
  static bool IsKnownGroup(int32_t Group);
  void ResetGroups();
  void SetGroups(const std::vector<int32_t>& Groups);
  void Clear();
  int32_t GetPoolCount();

  int32_t Setting1 = 0;
  int32_t Setting2 = 2;

private:
  static std::unique_ptr<TElSSLKeyShareInfo> Generate(int32_t Group);
  std::unique_ptr<TElSSLKeyShareInfo> Take(int32_t Group);

  std::vector<std::unique_ptr<TElSSLKeyShareInfo>> FPool;
  TElSharedResource FLock;
  std::vector<int32_t> FGroups;
};

class TElSSLSessionTicketInfo {
public:
  void Assign(const TElSSLSessionTicketInfo& Source);
  bool IsExpired() const;
  uint32_t GetAge() const;
  uint32_t GetObfuscatedAge() const;
  // The same at a given tick count (ms).
  bool IsExpiredAt(uint32_t Now) const;
  uint32_t GetAgeAt(uint32_t Now) const;
  uint32_t GetObfuscatedAgeAt(uint32_t Now) const;

  uint32_t StoredAt = 0;
  uint32_t Lifetime = 0;
  uint32_t AgeAdd = 0;
  SecureBytes Nonce;
  ByteArray Ticket;
  SecureBytes PSK;
  int32_t HashAlgorithm = 0x7FFF;
  uint8_t CipherSuite = 0;
  std::string ServerName;
  int64_t ExtraValue = 0;
  int32_t ExtraFlag = 0;
};

class TElSSLSessionTicketManager {
public:
  int32_t Add(uint32_t Lifetime, uint32_t AgeAdd, ByteSpan Nonce, ByteSpan Ticket, ByteSpan PSK,
              int32_t HashAlgorithm, uint8_t CipherSuite, const std::string& ServerName);
  int32_t AddEx(uint32_t Lifetime, uint32_t AgeAdd, ByteSpan Nonce, ByteSpan Ticket, ByteSpan PSK,
                int32_t HashAlgorithm, uint8_t CipherSuite, const std::string& ServerName, int64_t ExtraValue,
                int32_t ExtraFlag);
  void Delete(int32_t Index);
  void Clear() { FTickets.clear(); }
  TElSSLSessionTicketInfo* GetTickets(int32_t Index) const;
  int32_t GetCount() const noexcept { return int32_t(FTickets.size()); }
  void Assign(const TElSSLSessionTicketManager& Source);

private:
  std::vector<std::unique_ptr<TElSSLSessionTicketInfo>> FTickets;
};

class TElSSLEnvironment {
public:
  TElSSLKeyShareProvider& GetKeyShareProvider() noexcept { return FKeyShareProvider; }
  bool GetUseFFDHEGroups() const noexcept { return FUseFFDHEGroups; }
  void SetUseFFDHEGroups(bool Value) noexcept { FUseFFDHEGroups = Value; }

  int32_t Value = 0;
  bool SecondFlag = true;

private:
  TElSSLKeyShareProvider FKeyShareProvider;
  bool FUseFFDHEGroups = false;
};

// Created on first use, freed with the program's global objects.
TElSSLEnvironment& GetSSLEnvironment();
// Wipes and empties a buffer that held handshake secrets.
void ReleaseSSLByteArray(ByteArray& Array);
// Seconds since 1970-01-01 00:00 UTC, rounded to the nearest second.
int64_t CurrentUnixTime();

}  // namespace ovik
