#pragma once
// Signed CAdES attributes: content hints, content reference, commitment type
// indication, signer location, signing certificate (v1/v2) and signer
// attributes (v1/v2); the DirectoryString of the signer location; and the
// per-algorithm content digest cache of a signed message.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pki/cms/cades/cms_attribute_base.h"
#include "names/pkcs7_attributes.h"

namespace ovik {

class TElCMSContentHints : public TElCMSProperty {
public:
  ByteArray GetOID() const override;
  ByteArray GetValue() override { return EncodedValue(); }
  void SetValue(ByteSpan Value) override;

  const std::string& GetContentDescription() const noexcept { return FContentDescription; }
  void SetContentDescription(const std::string& Value);
  const ByteArray& GetContentType() const noexcept { return FContentType; }
  void SetContentType(ByteSpan OID);

protected:
  ByteArray Encode() override;
  void Parse(ByteSpan Value) override;

private:
  std::string FContentDescription;
  ByteArray FContentType;
};

class TElCMSContentReference : public TElCMSProperty {
public:
  ByteArray GetOID() const override;
  ByteArray GetValue() override { return EncodedValue(); }
  // The fields are replaced only by a successful read.
  void SetValue(ByteSpan Value) override { ReadValue(Value); }

  const ByteArray& GetContentType() const noexcept { return FContentType; }
  void SetContentType(ByteSpan Value);
  const ByteArray& GetSignedContentIdentifier() const noexcept { return FSignedContentIdentifier; }
  void SetSignedContentIdentifier(ByteSpan Value);
  const ByteArray& GetOriginatorSignatureValue() const noexcept { return FOriginatorSignatureValue; }
  void SetOriginatorSignatureValue(ByteSpan Value);

protected:
  ByteArray Encode() override;
  void Parse(ByteSpan Value) override;

private:
  ByteArray FContentType;
  ByteArray FSignedContentIdentifier;
  ByteArray FOriginatorSignatureValue;
};

// One AttributeValue per commitment: use GetValues/SetValues.
class TElCMSCommitmentTypeIndication : public TElCMSProperty {
public:
  ByteArray GetOID() const override;
  ByteArray GetValue() override;            // raises
  void SetValue(ByteSpan Value) override;   // raises

  void Clear();
  // Appends one value per selected commitment, standard ones first.
  void GetValues(std::vector<ByteArray>& Values) const;
  void SetValues(const std::vector<ByteArray>& Values);

  // The setters change content only; the caller marks the attribute included.
  bool GetProofOfOrigin() const noexcept { return FFlags[0]; }
  void SetProofOfOrigin(bool Value) { SetFlag(0, Value); }
  bool GetProofOfReceipt() const noexcept { return FFlags[1]; }
  void SetProofOfReceipt(bool Value) { SetFlag(1, Value); }
  bool GetProofOfDelivery() const noexcept { return FFlags[2]; }
  void SetProofOfDelivery(bool Value) { SetFlag(2, Value); }
  bool GetProofOfSender() const noexcept { return FFlags[3]; }
  void SetProofOfSender(bool Value) { SetFlag(3, Value); }
  bool GetProofOfApproval() const noexcept { return FFlags[4]; }
  void SetProofOfApproval(bool Value) { SetFlag(4, Value); }
  bool GetProofOfCreation() const noexcept { return FFlags[5]; }
  void SetProofOfCreation(bool Value) { SetFlag(5, Value); }
  std::vector<ByteArray>& GetCustomCommitmentTypes() noexcept { return FCustomCommitmentTypes; }
  const std::vector<ByteArray>& GetCustomCommitmentTypes() const noexcept { return FCustomCommitmentTypes; }

private:
  void SetFlag(int Index, bool Value);
  bool FFlags[6] = {};
  std::vector<ByteArray> FCustomCommitmentTypes;
};

enum TSBASN1DirectoryStringKind : uint8_t { dskTeletex, dskPrintable, dskUniversal, dskUTF8, dskBMP };

// One DirectoryString.
class TElASN1DirectoryString {
public:
  // Teletex and Printable take ASCII text within their character sets; text
  // outside them is written as UTF8String, never cut to single octets.
  // UniversalString is written with four octets per character.
  ByteArray SaveToBuffer() const;
  // One primitive element of any string type; false (and empty) otherwise.
  bool LoadFromBuffer(ByteSpan Value);
  bool LoadFromTag(const keyfile::DERElement& Tag);

  const std::string& GetValue() const noexcept { return FValue; }
  void SetValue(const std::string& Value) { FValue = Value; }
  TSBASN1DirectoryStringKind GetKind() const noexcept { return FKind; }
  void SetKind(TSBASN1DirectoryStringKind Value) noexcept { FKind = Value; }

private:
  std::string FValue;
  TSBASN1DirectoryStringKind FKind = dskPrintable;
};

class TElCMSSignerLocation : public TElCMSProperty {
public:
  TElCMSSignerLocation();
  ByteArray GetOID() const override;
  ByteArray GetValue() override { return EncodedValue(); }
  void SetValue(ByteSpan Value) override;

  void Clear();
  int32_t AddPostalAddressLine();
  void ClearPostalAddress();
  TElASN1DirectoryString* GetPostalAddressLine(int32_t Index) const;
  int32_t GetPostalAddressLineCount() const noexcept { return int32_t(FPostalAddress.size()); }
  TElASN1DirectoryString& GetCountryName() noexcept { return *FCountryName; }
  TElASN1DirectoryString& GetLocalityName() noexcept { return *FLocalityName; }

protected:
  ByteArray Encode() override;
  void Parse(ByteSpan Value) override;

private:
  std::unique_ptr<TElASN1DirectoryString> FCountryName;
  std::unique_ptr<TElASN1DirectoryString> FLocalityName;
  std::vector<std::unique_ptr<TElASN1DirectoryString>> FPostalAddress;
};

// signing-certificate (Version 0, ESSCertID) and signing-certificate-v2
// (Version 2, ESSCertIDv2; any other version OtherCertID under the v2 OID).
class TElCMSSigningCertificate : public TElCMSProperty {
public:
  ByteArray GetOID() const override;
  ByteArray GetValue() override { return EncodedValue(); }
  void SetValue(ByteSpan Value) override;

  int32_t AddCertID();
  void RemoveCertID(int32_t Index);
  void ClearCertIDs();
  TElCMSSignerIdentifier* GetCertID(int32_t Index) const;
  int32_t GetCertIDCount() const noexcept { return int32_t(FCertIDs.size()); }
  // The first identifier designates the certificate.
  bool MatchesCertificate(const TElX509Certificate& Certificate) const;
  uint8_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(uint8_t Value) noexcept { FVersion = Value; }

protected:
  ByteArray Encode() override;
  void Parse(ByteSpan Value) override;

private:
  TSBCMSCertIDKind KindOfVersion() const noexcept;
  std::vector<std::unique_ptr<TElCMSSignerIdentifier>> FCertIDs;
  uint8_t FVersion = 0;
};

// signer-attributes (SignerAttribute) and, with Version 1,
// signer-attributes-v2 (SignerAttributeV2).
class TElCMSSignerAttributes : public TElCMSProperty {
public:
  TElCMSSignerAttributes();
  ByteArray GetOID() const override;
  ByteArray GetValue() override { return EncodedValue(); }
  void SetValue(ByteSpan Value) override;

  // Empties the content; Version and Modified stay.
  void Clear();
  uint8_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(uint8_t Value) noexcept { FVersion = Value; }
  TElPKCS7Attributes& GetClaimedAttributes() noexcept { return *FClaimedAttributes; }
  TElPKCS7Attributes& GetSignedAssertions() noexcept { return *FSignedAssertions; }
  const ByteArray& GetCertifiedAttributes() const noexcept { return FCertifiedAttributes; }
  void SetCertifiedAttributes(ByteSpan Value) { FCertifiedAttributes.assign(Value.begin(), Value.end()); }
  const ByteArray& GetOtherAttrCertType() const noexcept { return FOtherAttrCertType; }
  void SetOtherAttrCertType(ByteSpan Value) { FOtherAttrCertType.assign(Value.begin(), Value.end()); }

protected:
  ByteArray Encode() override;
  void Parse(ByteSpan Value) override;

private:
  uint8_t FVersion = 0;
  std::unique_ptr<TElPKCS7Attributes> FClaimedAttributes;
  ByteArray FCertifiedAttributes;
  ByteArray FOtherAttrCertType;
  std::unique_ptr<TElPKCS7Attributes> FSignedAssertions;
};

// Content digests of a signed message, at most one per algorithm, so that
// each algorithm hashes the content once.
class TElCMSContentHash {
public:
  ByteArray GetHash(int32_t Algorithm) const;
  void SetHash(int32_t Algorithm, ByteSpan Digest);
  void Clear();

private:
  std::vector<int32_t> FAlgorithms;
  std::vector<ByteArray> FDigests;
};

}  // namespace ovik
