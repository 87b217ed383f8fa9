#pragma once
// The extensions of a CRL (RFC 5280 5.2) and of its entries (5.3): one typed
// object per recognised kind, a presence mask, and the unrecognised ones kept
// as read.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "names/general_names.h"
#include "pki/x509/access_extensions.h"
#include "pki/x509/custom_extension.h"
#include "pki/x509/key_extensions.h"
#include "pki/x509/name_extensions.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElCRLError, ERozozuRazivuzeError);

constexpr int32_t SB_CRL_ERROR_INVALID_FORMAT = 8705;
constexpr int32_t SB_CRL_ERROR_BAD_SIGNATURE_ALGORITHM = 8706;
constexpr int32_t SB_CRL_ERROR_INVALID_ISSUER = 8707;
constexpr int32_t SB_CRL_ERROR_INVALID_SIGNATURE = 8708;
constexpr int32_t SB_CRL_ERROR_UNSUPPORTED_VERSION = 8709;
constexpr int32_t SB_CRL_ERROR_UNSUPPORTED_ALGORITHM = 8710;
constexpr int32_t SB_CRL_ERROR_INVALID_CERTIFICATE = 8711;
constexpr int32_t SB_CRL_ERROR_INTERNAL_ERROR = 8716;
constexpr int32_t SB_CRL_ERROR_BUFFER_TOO_SMALL = 8717;
constexpr int32_t SB_CRL_ERROR_TBS_NOT_FOUND = 8718;
constexpr int32_t SB_CRL_ERROR_NOTHING_TO_SAVE = 8719;
constexpr int32_t SB_CRL_ERROR_CANNOT_CLONE = 8720;


constexpr uint8_t crlAuthorityKeyIdentifier = 0x01;
constexpr uint8_t crlIssuerAlternativeName = 0x02;
constexpr uint8_t crlCRLNumber = 0x04;
constexpr uint8_t crlDeltaCRLIndicator = 0x08;
constexpr uint8_t crlIssuingDistributionPoint = 0x10;
constexpr uint8_t crlReasonCode = 0x01;
constexpr uint8_t crlHoldInstructionCode = 0x02;
constexpr uint8_t crlInvalidityDate = 0x04;
constexpr uint8_t crlCertificateIssuer = 0x08;

class TElAuthorityKeyIdentifierCRLExtension : public TElAuthorityKeyIdentifierExtension {
public:
  bool IssuerIncluded = false;
};

// An INTEGER of any length, kept as its content octets so that a number
// wider than 32 bits survives reading and writing unchanged.
class TElCRLNumberCRLExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;
  ByteArray GetValue() const override;
  // The number as a signed 32-bit value; EElCRLError when it does not fit.
  int32_t GetNumberAsInteger() const;

  ByteArray Number;
};

class TElDeltaCRLIndicatorCRLExtension : public TElCRLNumberCRLExtension {
public:
  ByteArray GetOID() const override;
};

class TElReasonCodeCRLExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;
  ByteArray GetValue() const override;

  TSBCRLReasonFlag Reason = rfUnspecified;
  bool RemoveFromCRL = false;
};

class TElHoldInstructionCodeCRLExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;
  ByteArray GetValue() const override;

  uint8_t HoldInstruction = 0;  // 0 none, 1 call issuer, 2 reject
};

class TElInvalidityDateCRLExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;
  ByteArray GetValue() const override;

  TDateTime InvalidityDate = 0;
};

class TElCertificateIssuerCRLExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;
  ByteArray GetValue() const override;

  TElGeneralNames IssuerNames;
};

class TElIssuingDistributionPointCRLExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;
  ByteArray GetValue() const override;
  bool IsEqual(const TElIssuingDistributionPointCRLExtension& Other) const;

  TElGeneralNames DistributionPoint;  // the fullName
  TSBCRLReasonFlags OnlySomeReasons = 0;
  bool OnlyContainsUserCerts = false;
  bool OnlyContainsCACerts = false;
  bool OnlyContainsAttributeCerts = false;
  bool IndirectCRL = false;
  bool ReasonsIncluded = false;
  // The value is not read whole: not DER, a field of another kind, or a
  // point named otherwise than by a full name (relative to the CRL issuer).
  // Its scope is unknown, so the CRL speaks for no certificate.
  bool Unread = false;
};

// What both sets share: the unrecognised extensions, kept as read, the
// presence mask of the recognised kinds, and the flag that writes a false
// critical flag explicitly.
class TElCRLExtensionSet {
public:
  TElCRLExtensionSet() = default;
  TElCRLExtensionSet(const TElCRLExtensionSet&) = delete;
  TElCRLExtensionSet& operator=(const TElCRLExtensionSet&) = delete;

  int32_t GetOtherCount() const noexcept { return int32_t(FOtherExtensions.size()); }
  TElCustomExtension* GetOtherExtension(int32_t Index) const;
  void ClearOthers() { FOtherExtensions.clear(); }

  uint8_t GetPresent() const noexcept { return FPresent; }
  void SetPresent(uint8_t Value) noexcept { FPresent = Value; }
  bool GetWriteCriticalFlag() const noexcept { return FWriteCriticalFlag; }
  void SetWriteCriticalFlag(bool Value) noexcept { FWriteCriticalFlag = Value; }

protected:
  // The sets are owned and deleted as their own classes, never through this
  // base.
  ~TElCRLExtensionSet() = default;

  // Reads a SEQUENCE OF Extension element into the set through AddExtension.
  int32_t LoadList(ByteSpan Element);
  virtual int32_t AddExtension(ByteSpan OID, bool Critical, ByteSpan Value) = 0;
  void AddOther(ByteSpan OID, bool Critical, ByteSpan Value);
  // The present kinds in mask order, then the others, as a SEQUENCE.
  ByteArray SaveKinds(std::initializer_list<TElCustomExtension*> Kinds) const;

  std::vector<std::unique_ptr<TElCustomExtension>> FOtherExtensions;
  uint8_t FPresent = 0;
  bool FWriteCriticalFlag = false;
};

class TElCRLExtensions final : public TElCRLExtensionSet {
public:
  TElCRLExtensions();

  // Content of the [0] EXPLICIT crlExtensions: a SEQUENCE of Extension.
  int32_t LoadFromBuffer(ByteSpan ExtensionList) { return LoadList(ExtensionList); }
  int32_t AddExtension(ByteSpan OID, bool Critical, ByteSpan Value) override;
  ByteArray SaveToBuffer() const;

  TElAuthorityKeyIdentifierCRLExtension& GetAuthorityKeyIdentifier() { return *FAuthorityKeyIdentifier; }
  const TElAuthorityKeyIdentifierCRLExtension& GetAuthorityKeyIdentifier() const { return *FAuthorityKeyIdentifier; }
  TElAlternativeNameExtension& GetIssuerAlternativeName() { return *FIssuerAlternativeName; }
  TElCRLNumberCRLExtension& GetCRLNumber() const { return *FCRLNumber; }
  TElDeltaCRLIndicatorCRLExtension& GetDeltaCRLIndicator() const { return *FDeltaCRLIndicator; }
  TElIssuingDistributionPointCRLExtension& GetIssuingDistributionPoint() const { return *FIssuingDistributionPoint; }

private:
  std::unique_ptr<TElAuthorityKeyIdentifierCRLExtension> FAuthorityKeyIdentifier;
  std::unique_ptr<TElAlternativeNameExtension> FIssuerAlternativeName;
  std::unique_ptr<TElCRLNumberCRLExtension> FCRLNumber;
  std::unique_ptr<TElDeltaCRLIndicatorCRLExtension> FDeltaCRLIndicator;
  std::unique_ptr<TElIssuingDistributionPointCRLExtension> FIssuingDistributionPoint;
};

class TElCRLEntryExtensions final : public TElCRLExtensionSet {
public:
  TElCRLEntryExtensions();

  // A crlEntryExtensions SEQUENCE element.
  int32_t LoadFromBuffer(ByteSpan Element) { return LoadList(Element); }
  // Every element of a crlEntryExtensions SEQUENCE is a well-formed
  // Extension, none twice, and a reason code or hold instruction readable:
  // a list that fails would lose the entry's reason on reading.
  static bool IsValidList(ByteSpan Element);
  // The same check, telling also whether an extension marked critical is
  // one no reader here knows, and whether a certificateIssuer extension
  // stands (Issuer: its value).
  static bool IsValidList(ByteSpan Element, bool& UnknownCritical, bool& HasIssuer, ByteSpan& Issuer);
  int32_t AddExtension(ByteSpan OID, bool Critical, ByteSpan Value) override;
  ByteArray SaveToBuffer() const;
  void Assign(const TElCRLEntryExtensions* Source);

  TElReasonCodeCRLExtension& GetReasonCode() const { return *FReasonCode; }
  TElHoldInstructionCodeCRLExtension& GetHoldInstructionCode() const { return *FHoldInstructionCode; }
  TElInvalidityDateCRLExtension& GetInvalidityDate() const { return *FInvalidityDate; }
  TElCertificateIssuerCRLExtension& GetCertificateIssuer() const { return *FCertificateIssuer; }

private:
  std::unique_ptr<TElReasonCodeCRLExtension> FReasonCode;
  std::unique_ptr<TElHoldInstructionCodeCRLExtension> FHoldInstructionCode;
  std::unique_ptr<TElInvalidityDateCRLExtension> FInvalidityDate;
  std::unique_ptr<TElCertificateIssuerCRLExtension> FCertificateIssuer;
};

}  // namespace ovik
