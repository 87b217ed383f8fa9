#pragma once
// The typed CAdES attribute values: the base every attribute object shares,
// the OtherHash and certificate-identifier building blocks, and the
// certificate-references and revocation-values attributes.
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "crypto/keyfile/der_reader.h"
#include "pki/cms/cades/cms_oids.h"
#include "names/general_names.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

class TElX509Certificate;
class TElCertificateRevocationList;
class TElOCSPResponse;

// One attribute value (the AttributeValue DER, without the Attribute
// SEQUENCE and SET). A value that was read is written back as read until
// its typed content changes: signatures and archive time-stamps cover
// those bytes.
class TElCMSProperty {
public:
  TElCMSProperty() = default;
  virtual ~TElCMSProperty() = default;
  TElCMSProperty(const TElCMSProperty&) = delete;
  TElCMSProperty& operator=(const TElCMSProperty&) = delete;

  virtual ByteArray GetOID() const { return {}; }
  virtual ByteArray GetValue() { return {}; }
  virtual void SetValue(ByteSpan Value) { FStoredValue.assign(Value.begin(), Value.end()); }

  // Marks for the signature that owns the attribute; never read here.
  bool GetIncluded() const noexcept { return FIncluded; }
  void SetIncluded(bool Value) noexcept { FIncluded = Value; }
  bool GetSigned() const noexcept { return FSigned; }
  void SetSigned(bool Value) noexcept { FSigned = Value; }
  bool GetModified() const noexcept { return FModified; }
  void SetModified(bool Value) noexcept { FModified = Value; }
  const ByteArray& GetStoredValue() const noexcept { return FStoredValue; }

protected:
  // GetValue of the attribute classes: the stored bytes while unmodified,
  // else a fresh encoding, which becomes the stored value.
  ByteArray EncodedValue();
  virtual ByteArray Encode() { return {}; }
  // SetValue of the attribute classes (after they reset their content): the
  // input is stored even when parsing then fails; success clears Modified.
  void ReadValue(ByteSpan Value);
  virtual void Parse(ByteSpan Value) {}

  bool FIncluded = false;
  bool FSigned = false;
  bool FModified = true;
  ByteArray FStoredValue;
};

// OtherHash: a hash with its algorithm.
class TElCMSHash {
public:
  TElCMSHash() = default;
  TElCMSHash(const TElCMSHash&) = delete;
  TElCMSHash& operator=(const TElCMSHash&) = delete;

  void Clear();
  int32_t GetAlgorithm() const noexcept { return FAlgorithm; }
  void SetAlgorithm(int32_t Value) noexcept { FAlgorithm = Value; }
  // The parameters element of the AlgorithmIdentifier; empty when none.
  const ByteArray& GetAlgorithmParams() const noexcept { return FAlgorithmParams; }
  void SetAlgorithmParams(ByteSpan Value) { FAlgorithmParams.assign(Value.begin(), Value.end()); }
  const ByteArray& GetHashValue() const noexcept { return FHashValue; }
  void SetHashValue(ByteSpan Value) { FHashValue.assign(Value.begin(), Value.end()); }

  // Always the long form: SEQUENCE { AlgorithmIdentifier, OCTET STRING }.
  ByteArray SaveToTag() const;
  // Either form: a bare OCTET STRING (SHA-1) or the long form; anything
  // else raises 9225.
  void LoadFromTag(const keyfile::DERElement& Tag);

private:
  int32_t FAlgorithm = 0;
  ByteArray FAlgorithmParams;
  ByteArray FHashValue;
};

enum TSBCMSCertIDKind : uint8_t { ckESSCertID, ckOtherCertID, ckESSCertIDv2 };

// One certificate identifier: ESSCertID, ESSCertIDv2 or OtherCertID by Kind.
class TElCMSSignerIdentifier {
public:
  TElCMSSignerIdentifier();
  TElCMSSignerIdentifier(const TElCMSSignerIdentifier&) = delete;
  TElCMSSignerIdentifier& operator=(const TElCMSSignerIdentifier&) = delete;

  void Clear();
  void SetFromCertificate(const TElX509Certificate& Certificate, int32_t HashAlgorithm);
  void LoadFromBuffer(ByteSpan Value);
  ByteArray SaveToBuffer() const;
  bool MatchesCertificate(const TElX509Certificate& Certificate) const;

  TElCMSHash& GetHash() noexcept { return FHash; }
  const TElCMSHash& GetHash() const noexcept { return FHash; }
  TElGeneralNames& GetIssuerNames() noexcept { return FIssuerNames; }
  const TElGeneralNames& GetIssuerNames() const noexcept { return FIssuerNames; }
  // Content octets of the IssuerSerial serial INTEGER, as they are.
  const ByteArray& GetSerialNumber() const noexcept { return FSerialNumber; }
  void SetSerialNumber(ByteSpan Value) { FSerialNumber.assign(Value.begin(), Value.end()); }
  TSBCMSCertIDKind GetKind() const noexcept { return FKind; }
  void SetKind(TSBCMSCertIDKind Value) noexcept { FKind = Value; }

private:
  TElCMSHash FHash;
  TElGeneralNames FIssuerNames;
  ByteArray FSerialNumber;
  TSBCMSCertIDKind FKind = ckESSCertID;
};

// complete-certificate-references: SEQUENCE OF OtherCertID.
class TElCMSCertificateRefs : public TElCMSProperty {
public:
  ByteArray GetOID() const override;
  ByteArray GetValue() override { return EncodedValue(); }
  void SetValue(ByteSpan Value) override;

  int32_t AddCertificateRef();
  void RemoveCertificateRef(int32_t Index);
  void ClearCertificateRefs();
  TElCMSSignerIdentifier* GetCertificateRef(int32_t Index) const;
  int32_t GetCertificateRefCount() const noexcept { return int32_t(FRefs.size()); }

protected:
  ByteArray Encode() override;
  void Parse(ByteSpan Value) override;

private:
  std::vector<std::unique_ptr<TElCMSSignerIdentifier>> FRefs;
};

// revocation-values: CRLs and OCSP responses by value.
class TElCMSRevocationValues : public TElCMSProperty {
public:
  TElCMSRevocationValues();
  ~TElCMSRevocationValues() override;

  ByteArray GetOID() const override;
  ByteArray GetValue() override { return EncodedValue(); }
  void SetValue(ByteSpan Value) override;

  // Frees the CRLs and OCSP responses; the other values stay.
  void Clear();
  int32_t AddCRL();
  int32_t AddOCSPResponse();
  void RemoveCRL(int32_t Index);
  void RemoveOCSPResponse(int32_t Index);
  void ClearCRLs();
  void ClearOCSPResponses();
  TElCertificateRevocationList* GetCRL(int32_t Index) const;
  int32_t GetCRLCount() const noexcept { return int32_t(FCRLs.size()); }
  TElOCSPResponse* GetOCSPResponse(int32_t Index) const;
  int32_t GetOCSPResponseCount() const noexcept { return int32_t(FOCSPResponses.size()); }
  const ByteArray& GetOtherRevValType() const noexcept { return FOtherRevValType; }
  void SetOtherRevValType(ByteSpan Value);
  const ByteArray& GetOtherRevVals() const noexcept { return FOtherRevVals; }
  void SetOtherRevVals(ByteSpan Value);

protected:
  ByteArray Encode() override;
  void Parse(ByteSpan Value) override;

private:
  std::vector<std::unique_ptr<TElCertificateRevocationList>> FCRLs;
  std::vector<std::unique_ptr<TElOCSPResponse>> FOCSPResponses;
  ByteArray FOtherRevValType;
  ByteArray FOtherRevVals;
};

// The owned lists of the attribute objects; an index outside 0 .. Count-1
// raises EListError.
void CheckCMSListIndex(int32_t Index, size_t Count);
template <class T>
int32_t CMSListAdd(std::vector<std::unique_ptr<T>>& List) {
  List.push_back(std::make_unique<T>());
  return int32_t(List.size()) - 1;
}
template <class T>
T* CMSListAt(const std::vector<std::unique_ptr<T>>& List, int32_t Index) {
  CheckCMSListIndex(Index, List.size());
  return List[size_t(Index)].get();
}
template <class T>
void CMSListRemove(std::vector<std::unique_ptr<T>>& List, int32_t Index) {
  CheckCMSListIndex(Index, List.size());
  List.erase(List.begin() + Index);
}
// Runs Read; a failure that is not fatal gives false, a fatal one passes.
template <class F>
bool TryReadEntry(F&& Read) {
  try {
    Read();
    return true;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return false;
  }
}

}  // namespace ovik
