#pragma once
// Key identifier, key usage, private key usage period, basic constraints,
// policy constraints and extended key usage extensions.
#include <cstdint>
#include <memory>
#include <vector>

#include "names/general_names.h"
#include "pki/x509/custom_extension.h"
#include "rtl/datetime.h"

namespace ovik {

class TElAuthorityKeyIdentifierExtension : public TElCustomExtension {
public:
  TElAuthorityKeyIdentifierExtension();
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;
  // The stored octets, else the encoding of the fields.
  ByteArray GetValue() const override;
  ByteArray EncodeFields() const;

  void SetKeyIdentifier(ByteSpan Value) { KeyIdentifier = ToByteArray(Value); }
  void SetAuthorityCertSerial(ByteSpan Value) { AuthorityCertSerial = ToByteArray(Value); }

  ByteArray KeyIdentifier;
  std::unique_ptr<TElGeneralNames> AuthorityCertIssuer;
  ByteArray AuthorityCertSerial;  // content octets of the serial INTEGER
};

class TElSubjectKeyIdentifierExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;
  void SetKeyIdentifier(ByteSpan Value) { KeyIdentifier = ToByteArray(Value); }

  ByteArray KeyIdentifier;
};

enum TSBKeyUsageType : uint8_t {
  kuDigitalSignature,
  kuNonRepudiation,
  kuKeyEncipherment,
  kuDataEncipherment,
  kuKeyAgreement,
  kuKeyCertSign,
  kuCRLSign,
  kuEncipherOnly,
  kuDecipherOnly
};

class TElKeyUsageExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;
  // Bit n for TSBKeyUsageType n.
  uint32_t GetBits() const;
  void SetBits(uint32_t Bits);

  bool DigitalSignature = false;
  bool NonRepudiation = false;
  bool KeyEncipherment = false;
  bool DataEncipherment = false;
  bool KeyAgreement = false;
  bool KeyCertSign = false;
  bool CRLSign = false;
  bool EncipherOnly = false;
  bool DecipherOnly = false;
};

class TElPrivateKeyUsagePeriodExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;

  TDateTime NotBefore = 0;  // 0: absent
  TDateTime NotAfter = 0;
};

class TElBasicConstraintsExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;

  bool CA = false;
  int32_t PathLenConstraint = 0;  // -1: no limit
};

class TElPolicyConstraintsExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;

  // -1 when absent: 0 is a real skip count (the constraint applies at once).
  int32_t RequireExplicitPolicy = -1;
  int32_t InhibitPolicyMapping = -1;
};

class TElExtendedKeyUsageExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;

  void ClearCustomUsages() { CustomUsages.clear(); }
  ByteArray GetCustomUsage(int32_t Index) const;
  int32_t GetCustomUsageCount() const noexcept { return int32_t(CustomUsages.size()); }
  int32_t GetTotalUsageCount() const;

  bool ServerAuth = false;
  bool ClientAuth = false;
  bool CodeSigning = false;
  bool EmailProtection = false;
  bool TimeStamping = false;
  bool OCSPSigning = false;
  bool AnyExtendedKeyUsage = false;  // 2.5.29.37.0
  bool SmartCardLogon = false;       // 1.3.6.1.4.1.311.20.2.2
  bool DocumentSigning = false;      // 1.3.6.1.5.5.7.3.36
  std::vector<ByteArray> CustomUsages;

  // The nine flags in order, with their OIDs.
  struct FlagInfo {
    bool TElExtendedKeyUsageExtension::*Flag;
    ByteArray OID;
  };
  static const std::vector<FlagInfo>& Flags();
};

}  // namespace ovik
