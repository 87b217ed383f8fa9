#pragma once
// Renegotiation, ticket and older hello extensions: renegotiation_info,
// extended_master_secret, session_ticket, truncated_hmac, heartbeat,
// use_srtp, cert_hash_types, user_mapping and srp.
#include <string>
#include <vector>

#include "net/tls/tls_extension.h"

namespace ovik {

class TElRenegotiationInfoSSLExtension : public TElFixedSSLExtension<0xFF01, true, false> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;
  // Empties the connection data only.
  void Clear() override { FRenegotiatedConnection.clear(); }

  const ByteArray& GetRenegotiatedConnection() const noexcept { return FRenegotiatedConnection; }
  // At most 255 bytes can be written; GetExtensionData refuses more.
  void SetRenegotiatedConnection(ByteSpan Value) { FRenegotiatedConnection.assign(Value.begin(), Value.end()); }
  bool GetUseSCSV() const noexcept { return FUseSCSV; }
  void SetUseSCSV(bool Value) noexcept { FUseSCSV = Value; }

private:
  ByteArray FRenegotiatedConnection;
  bool FUseSCSV = false;
};

class TElExtendedMasterSecretSSLExtension : public TElFixedSSLExtension<23, true, true> {
public:
  // Nothing to decode: the body is always empty and is not kept.
  void SetExtensionData(ByteSpan) override {}
  ByteArray GetExtensionData() override { return {}; }
  void Assign(const TElCustomSSLExtension& Source) override;
};

class TElSessionTicketSSLExtension : public TElFixedSSLExtension<35, true, false> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;
  // Empties the ticket only.
  void Clear() override { FTicket.clear(); }

  const ByteArray& GetTicket() const noexcept { return FTicket; }
  void SetTicket(ByteSpan Value) { FTicket.assign(Value.begin(), Value.end()); }

private:
  ByteArray FTicket;
};

class TElTruncatedHMACSSLExtension : public TElFixedSSLExtension<4, true, false> {
public:
  ByteArray GetExtensionData() override { return {}; }
  void Assign(const TElCustomSSLExtension& Source) override;
};

class TElHeartbeatHelloSSLExtension
    : public TElFixedSSLExtension<15, true, true, kInClientHelloAndEncryptedExtensions, tedClientHello> {
public:
  // An empty body, or a mode other than 1 or 2, raises EElSSLError
  // (illegal_parameter).
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;

  // 1 = the peer may send heartbeat requests, 2 = it may not.
  uint8_t GetMode() const noexcept { return FMode; }
  void SetMode(uint8_t Value) noexcept { FMode = Value; }

private:
  uint8_t FMode = 1;
};

class TElUseSRTPSSLExtension
    : public TElFixedSSLExtension<14, true, true, kInClientHelloAndEncryptedExtensions | DispositionBit(tedServerHello),
                                  tedClientHello> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;

  const std::vector<int32_t>& GetProfiles() const noexcept { return FProfiles; }
  void AddProfile(int32_t Code) { FProfiles.push_back(Code); }
  void ClearProfiles() noexcept { FProfiles.clear(); }
  const ByteArray& GetMKI() const noexcept { return FMKI; }
  void SetMKI(ByteSpan Value) { FMKI.assign(Value.begin(), Value.end()); }

private:
  std::vector<int32_t> FProfiles;
  ByteArray FMKI;
};

class TElCertHashTypesSSLExtension : public TElFixedSSLExtension<1000, true, false> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;
  void Clear() override;

  // HashType0 .. HashType4, one flag per hash-type code.
  bool GetHashType(int32_t Code) const { return FHashTypes.at(size_t(Code)); }
  void SetHashType(int32_t Code, bool Value) { FHashTypes.at(size_t(Code)) = Value; }

private:
  std::vector<bool> FHashTypes = std::vector<bool>(5, true);
};

// user_mapping and srp carry the same one-byte-counted UTF-8 user name.
class TElCustomUserNameSSLExtension : public TElCustomSSLExtension {
public:
  bool AllowedBeforeTLS13() const override { return true; }
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;

  const std::string& GetUserName() const noexcept { return FUserName; }
  void SetUserName(std::string Value) { FUserName = std::move(Value); }

protected:
  void AssignUserName(const TElCustomUserNameSSLExtension& Source);

private:
  std::string FUserName;
};

class TElUserNameSSLExtension : public TElCustomUserNameSSLExtension {
public:
  void SetExtensionType(int32_t) override {}
  int32_t GetExtensionType() const override { return 6; }
  void Assign(const TElCustomSSLExtension& Source) override;
};

class TElSRPSSLExtension : public TElCustomUserNameSSLExtension {
public:
  void SetExtensionType(int32_t) override {}
  int32_t GetExtensionType() const override { return 12; }
  void Assign(const TElCustomSSLExtension& Source) override;
};

}  // namespace ovik
