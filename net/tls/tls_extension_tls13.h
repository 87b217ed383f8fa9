/*
 * Holds the values of each TLS 1.3 extension between the wire and the handshake code. Every
 * extension class derives from TElFixedSSLExtension, whose template arguments carry its type code
 * and the messages it goes with; code 51 has two classes because a client sends a list of shares
 * and a server a single entry. SetExtensionData turns received bytes into fields and
 * GetExtensionData turns fields into bytes, while setters and Add methods fill the fields locally.
 * List entries are held through unique_ptr, so a pointer from an index getter survives later
 * additions but not a clearing of the list.
 */
#pragma once
// The TLS 1.3 extensions: supported_versions, cookie, key_share (client list
// and server entry), pre_shared_key, psk_key_exchange_modes,
// certificate_authorities and oid_filters.
#include <memory>
#include <vector>

#include "net/tls/tls_constants.h"
#include "net/tls/tls_extension.h"
#include "names/rdn.h"

namespace ovik {

// Serves both directions: GetServerSide() decides whether the body is the client's list or the
// server's single version.
class TElSupportedVersionsSSLExtension : public TElFixedSSLExtension<43, false, true, kInClientHello, tedClientHello> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;

  TSBVersions GetVersions() const noexcept { return FVersions; }
  void SetVersions(TSBVersions Value);
  // The chosen (or first offered) version; 0 for none.
  uint8_t GetVersion() const noexcept { return FVersion; }
  // The bound keeps the shift within bits 0 to 7, so a larger code is simply not set. The shift
  // binds tighter than &: for code 3 and mask 0x18 the result is (0x18 >> 3) & 1 = 1.
  bool IsVersionSet(uint8_t Version) const { return Version <= 7 && (FVersions >> Version & 1); }

private:
  // A new object already has versions to offer, while FVersion stays 0 until SetVersions or
  // SetExtensionData runs.
  TSBVersions FVersions = SB_VERSIONS_TLS12_13;
  uint8_t FVersion = 0;
};

class TElCookieSSLExtension
    : public TElFixedSSLExtension<44, false, true, kInClientHello | DispositionBit(tedHelloRetryRequest),
                                  tedClientHello, true> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;

  const ByteArray& GetCookie() const noexcept { return FCookie; }
  // Accepts any length; the limit is checked only when GetExtensionData builds the body.
  void SetCookie(ByteSpan Value) { FCookie.assign(Value.begin(), Value.end()); }

private:
  ByteArray FCookie;
};

class TElSSLKeyShare {
public:
  // Takes 16 bits on the wire; 0 stands for no group, as after Clear.
  int32_t Group = 0;

  const ByteArray& GetKeyExchange() const noexcept { return FKeyExchange; }
  void SetKeyExchange(ByteSpan Value) { FKeyExchange.assign(Value.begin(), Value.end()); }
  // The KeyShareEntry: group, 2-byte length, key exchange bytes.
  ByteArray GetEntry() const;
  void Assign(const TElSSLKeyShare& Other);
  void Clear();

private:
  ByteArray FKeyExchange;
};

class TElClientKeyShareSSLExtension
    : public TElFixedSSLExtension<51, false, true, kInClientHello | DispositionBit(tedHelloRetryRequest),
                                  tedClientHello> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;

  // An index outside the list, negative ones included, throws std::out_of_range. The identity and
  // authority getters below behave the same way.
  TElSSLKeyShare* GetKeyShares(int32_t Index) const { return FKeyShares.at(size_t(Index)).get(); }
  int32_t GetCount() const noexcept { return int32_t(FKeyShares.size()); }
  // Returns the index of a share with group 0 and no key, for the caller to fill through
  // GetKeyShares.
  int32_t AddEmptyKeyShare();
  int32_t AddKeyShare(int32_t Group, ByteSpan KeyExchange);
  void ClearKeyShares() { FKeyShares.clear(); }

private:
  std::vector<std::unique_ptr<TElSSLKeyShare>> FKeyShares;
};

class TElServerKeyShareSSLExtension
    : public TElFixedSSLExtension<51, false, true, DispositionBit(tedServerHello), tedServerHello, true> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;

  // Gives direct access to the single entry, so it is filled in place before the body is built.
  TElSSLKeyShare& KeyShare() noexcept { return FKeyShare; }
  const TElSSLKeyShare& KeyShare() const noexcept { return FKeyShare; }

private:
  TElSSLKeyShare FKeyShare;
};

class TElSSLPSKIdentity {
public:
  // Kept exactly as it appears on the wire; the code here neither applies nor removes the masking.
  uint32_t ObfuscatedTicketAge = 0;
  // Must name a supported hash before the client form is built, since GetExtensionData takes the
  // binder size from it. Identities read from a ClientHello keep this default until a caller sets
  // the hash.
  int32_t HashAlgorithm = 0x7FFF;
  uint8_t CipherSuite = 0;
  bool Resumption = false;
  // Has no wire form, and AddIdentity leaves it at 0.
  int64_t ServerData = 0;

  // Wipes the key before the vector releases its memory, so the bytes do not linger in freed heap.
  ~TElSSLPSKIdentity() { SecureZero(FKey.data(), FKey.size()); }
  const ByteArray& GetIdentity() const noexcept { return FIdentity; }
  void SetIdentity(ByteSpan Value) { FIdentity.assign(Value.begin(), Value.end()); }
  const SecureBytes& GetKey() const noexcept { return FKey; }
  void SetKey(ByteSpan Value) { FKey.assign(Value.begin(), Value.end()); }
  const ByteArray& GetBinder() const noexcept { return FBinder; }
  void SetBinder(ByteSpan Value) { FBinder.assign(Value.begin(), Value.end()); }

private:
  ByteArray FIdentity;
  SecureBytes FKey;
  ByteArray FBinder;
};

class TElPreSharedKeySSLExtension
    : public TElFixedSSLExtension<41, false, true, kInClientHello | DispositionBit(tedServerHello), tedClientHello> {
public:
  void SetExtensionData(ByteSpan Data) override;
  // Client form: fills every Binder with random bytes of the hash size to
  // reserve room; an identity without a usable hash raises EElSSLError 0x1280D.
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;
  void Clear() override;

  int32_t AddIdentity(ByteSpan Identity, ByteSpan Key, ByteSpan Binder, uint32_t ObfuscatedTicketAge,
                      int32_t HashAlgorithm, uint8_t CipherSuite, bool Resumption);
  TElSSLPSKIdentity* GetIdentities(int32_t Index) const { return FIdentities.at(size_t(Index)).get(); }
  int32_t GetIdentityCount() const noexcept { return int32_t(FIdentities.size()); }
  // Drops the identities only; Clear also resets the selected index, the data length and the
  // binders offset.
  void ClearIdentities() { FIdentities.clear(); }

  int32_t GetSelectedIdentity() const noexcept { return FSelectedIdentity; }
  void SetSelectedIdentity(int32_t Value) noexcept { FSelectedIdentity = Value; }
  int32_t GetDataLength() const noexcept { return FDataLength; }
  int32_t GetExtensionOffset() const noexcept { return FExtensionOffset; }
  void SetExtensionOffset(int32_t Value) noexcept { FExtensionOffset = Value; }
  int32_t GetBindersOffset() const noexcept { return FBindersOffset; }

private:
  std::vector<std::unique_ptr<TElSSLPSKIdentity>> FIdentities;
  int32_t FSelectedIdentity = -1;
  // Size of the last client body decoded. Building a body with GetExtensionData updates neither
  // this nor FBindersOffset.
  int32_t FDataLength = 0;
  int32_t FExtensionOffset = 0;
  // Counted from the start of the extension body, not of the message. FExtensionOffset, by
  // contrast, is never derived here and comes from SetExtensionOffset.
  int32_t FBindersOffset = 0;
};

class TElPSKExchangeModesSSLExtension : public TElFixedSSLExtension<45, false, true, kInClientHello, tedClientHello> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;

  bool GetPSKOnly() const noexcept { return FPSKOnly; }
  void SetPSKOnly(bool Value) noexcept { FPSKOnly = Value; }
  bool GetPSKWithDHE() const noexcept { return FPSKWithDHE; }
  void SetPSKWithDHE(bool Value) noexcept { FPSKWithDHE = Value; }

private:
  // Both modes start on, so an untouched object offers both and writes 2, 0, 1.
  bool FPSKOnly = true;
  bool FPSKWithDHE = true;
};

class TElCertificateAuthoritiesSSLExtension
    : public TElFixedSSLExtension<47, false, true, kInCertificateRequest, tedCertificateRequest> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;
  void Clear() override;

  TElRelativeDistinguishedName* GetAuthorities(int32_t Index) const { return FAuthorities.at(size_t(Index)).get(); }
  int32_t GetAuthorityCount() const noexcept { return int32_t(FAuthorities.size()); }
  // Returns the index of a new, empty name, which the caller fills through GetAuthorities.
  int32_t AddAuthority();
  void ClearAuthorities() { FAuthorities.clear(); }

private:
  std::vector<std::unique_ptr<TElRelativeDistinguishedName>> FAuthorities;
};

class TElOIDFiltersSSLExtension
    : public TElFixedSSLExtension<48, false, true, kInCertificateRequest, tedCertificateRequest> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;
  void Clear() override;

  // Entries are (OID bytes, value bytes).
  TElRelativeDistinguishedName& Filters() noexcept { return FFilters; }
  const TElRelativeDistinguishedName& Filters() const noexcept { return FFilters; }

private:
  // A name object doubles as the filter list, because both are sequences of OID and value pairs.
  TElRelativeDistinguishedName FFilters;
};

}  // namespace ovik
