#pragma once
// Certificate lookup: a set of criteria and a search position over a
// certificate storage.
#include <cstdint>

#include "names/rdn.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/string_list.h"

namespace ovik {

class TElX509Certificate;
class TElCustomCertStorage;

enum TSBLookupCriterion : uint8_t {
  lcIssuer,
  lcSubject,
  lcValidity,
  lcPublicKeyAlgorithm,
  lcSignatureAlgorithm,
  lcPublicKeySize,
  lcAuthorityKeyIdentifier,
  lcSubjectKeyIdentifier,
  lcKeyUsage,
  lcEmail,
  lcSerialNumber,
  lcPublicKeyHash,
  lcCertificateHash
};
using TSBLookupCriteria = uint32_t;  // bit n for TSBLookupCriterion n

enum TSBLookupOption : uint8_t { loExactMatch, loMatchAll, loCompareRDNAsStrings };
using TSBLookupOptions = uint32_t;

enum TSBDateLookupOption : uint8_t { dloBefore, dloAfter, dloBetween };
using TSBDateLookupOptions = uint32_t;

enum TSBKeySizeLookupOption : uint8_t { ksloSmaller, ksloGreater, ksloBetween };

enum TSBKeyUsageLookupOption : uint8_t { kuloMatchAll };
using TSBKeyUsageLookupOptions = uint32_t;

using TSBKeyUsage = uint32_t;  // bit n for TSBKeyUsageType n

class TElCertificateLookup {
public:
  TElCertificateLookup() = default;
  virtual ~TElCertificateLookup() = default;
  TElCertificateLookup(const TElCertificateLookup&) = delete;
  TElCertificateLookup& operator=(const TElCertificateLookup&) = delete;

  bool Matches(const TElX509Certificate& Certificate) const;
  // Index of the next matching certificate after the search position, -1 at
  // the end (where the position stays).
  virtual int32_t FindNext(TElCustomCertStorage& Storage);
  int32_t FindFirst(TElCustomCertStorage& Storage) {
    FPosition = -1;
    return FindNext(Storage);
  }

  TSBLookupCriteria GetCriteria() const noexcept { return FCriteria; }
  void SetCriteria(TSBLookupCriteria Value) noexcept {
    FCriteria = Value;
    FPosition = -1;
  }
  TSBLookupOptions GetOptions() const noexcept { return FOptions; }
  void SetOptions(TSBLookupOptions Value) noexcept { FOptions = Value; }
  TElRelativeDistinguishedName& GetIssuerRDN() noexcept { return FIssuerRDN; }
  TElRelativeDistinguishedName& GetSubjectRDN() noexcept { return FSubjectRDN; }
  TDateTime GetValidFrom() const noexcept { return FValidFrom; }
  void SetValidFrom(TDateTime Value) noexcept { FValidFrom = Value; }
  TDateTime GetValidTo() const noexcept { return FValidTo; }
  void SetValidTo(TDateTime Value) noexcept { FValidTo = Value; }
  int32_t GetPublicKeyAlgorithm() const noexcept { return FPublicKeyAlgorithm; }
  void SetPublicKeyAlgorithm(int32_t Value) noexcept { FPublicKeyAlgorithm = Value; }
  int32_t GetSignatureAlgorithm() const noexcept { return FSignatureAlgorithm; }
  void SetSignatureAlgorithm(int32_t Value) noexcept { FSignatureAlgorithm = Value; }
  int32_t GetPublicKeySizeMin() const noexcept { return FPublicKeySizeMin; }
  void SetPublicKeySizeMin(int32_t Value) noexcept { FPublicKeySizeMin = Value; }
  int32_t GetPublicKeySizeMax() const noexcept { return FPublicKeySizeMax; }
  void SetPublicKeySizeMax(int32_t Value) noexcept { FPublicKeySizeMax = Value; }
  TSBKeyUsage GetKeyUsage() const noexcept { return FKeyUsage; }
  void SetKeyUsage(TSBKeyUsage Value) noexcept { FKeyUsage = Value; }
  TStringList& GetEmailAddresses() noexcept { return FEmailAddresses; }
  const ByteArray& GetAuthorityKeyIdentifier() const noexcept { return FAuthorityKeyIdentifier; }
  void SetAuthorityKeyIdentifier(ByteSpan Value) { FAuthorityKeyIdentifier = ToByteArray(Value); }
  const ByteArray& GetSubjectKeyIdentifier() const noexcept { return FSubjectKeyIdentifier; }
  void SetSubjectKeyIdentifier(ByteSpan Value) { FSubjectKeyIdentifier = ToByteArray(Value); }
  const ByteArray& GetSerialNumber() const noexcept { return FSerialNumber; }
  void SetSerialNumber(ByteSpan Value) { FSerialNumber = ToByteArray(Value); }
  const ByteArray& GetPublicKeyHash() const noexcept { return FPublicKeyHash; }
  void SetPublicKeyHash(ByteSpan Value) { FPublicKeyHash = ToByteArray(Value); }
  int32_t GetPublicKeyHashAlgorithm() const noexcept { return FPublicKeyHashAlgorithm; }
  void SetPublicKeyHashAlgorithm(int32_t Value) noexcept { FPublicKeyHashAlgorithm = Value; }
  const ByteArray& GetCertificateHash() const noexcept { return FCertificateHash; }
  void SetCertificateHash(ByteSpan Value) { FCertificateHash = ToByteArray(Value); }
  int32_t GetCertificateHashAlgorithm() const noexcept { return FCertificateHashAlgorithm; }
  void SetCertificateHashAlgorithm(int32_t Value) noexcept { FCertificateHashAlgorithm = Value; }
  TSBDateLookupOptions GetDateLookupOptions() const noexcept { return FDateLookupOptions; }
  void SetDateLookupOptions(TSBDateLookupOptions Value) noexcept { FDateLookupOptions = Value; }
  TSBKeySizeLookupOption GetKeySizeLookupOption() const noexcept { return FKeySizeLookupOption; }
  void SetKeySizeLookupOption(TSBKeySizeLookupOption Value) noexcept { FKeySizeLookupOption = Value; }
  // kuloMatchAll: the certificate must grant every usage asked for (without
  // it, any one of them is enough).
  TSBKeyUsageLookupOptions GetKeyUsageLookupOptions() const noexcept { return FKeyUsageLookupOptions; }
  void SetKeyUsageLookupOptions(TSBKeyUsageLookupOptions Value) noexcept { FKeyUsageLookupOptions = Value; }

private:
  bool MatchesCriterion(TSBLookupCriterion Criterion, const TElX509Certificate& Certificate) const;
  bool NameMatches(const TElRelativeDistinguishedName& Wanted, const TElRelativeDistinguishedName& Name) const;
  bool ValidityMatches(const TElX509Certificate& Certificate) const;

  TSBLookupCriteria FCriteria = 0;
  TSBLookupOptions FOptions = 0;
  TElRelativeDistinguishedName FIssuerRDN;
  TElRelativeDistinguishedName FSubjectRDN;
  TDateTime FValidFrom = 0;
  TDateTime FValidTo = 0;
  int32_t FPublicKeyAlgorithm = 0;
  int32_t FSignatureAlgorithm = 0;
  int32_t FPublicKeySizeMin = 0;
  int32_t FPublicKeySizeMax = 0;
  TSBKeyUsage FKeyUsage = 0;
  TStringList FEmailAddresses;
  ByteArray FAuthorityKeyIdentifier;
  ByteArray FSubjectKeyIdentifier;
  ByteArray FSerialNumber;
  ByteArray FPublicKeyHash;
  int32_t FPublicKeyHashAlgorithm = 0x7101;  // SHA-1
  ByteArray FCertificateHash;
  int32_t FCertificateHashAlgorithm = 0;
  TSBDateLookupOptions FDateLookupOptions = 0;
  TSBKeySizeLookupOption FKeySizeLookupOption = ksloSmaller;
  TSBKeyUsageLookupOptions FKeyUsageLookupOptions = 0;
  int32_t FPosition = -1;
};

}  // namespace ovik
