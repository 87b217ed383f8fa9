#pragma once
// Validation data by value: embedded certificates, CRLs and OCSP responses,
// decoded once on request, and the time-stamp validation data that holds
// both for a time-stamp.
#include <memory>
#include <string>
#include <vector>

#include "pki/x509/certificate.h"
#include "xml/xades/xades_identifiers.h"

namespace ovik {

class TElX509Certificate;
class TElAbstractCRL;
class TElOCSPResponse;

class TElXMLEncapsulatedCRLValue : public TElXMLEncapsulatedPKIData {
public:
  explicit TElXMLEncapsulatedCRLValue(TSBXAdESVersion version)
      : TElXMLEncapsulatedPKIData(version, "EncapsulatedCRLValue") {}
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override {
    return std::make_unique<TElXMLEncapsulatedCRLValue>(version);
  }
};

class TElXMLEncapsulatedOCSPValue : public TElXMLEncapsulatedPKIData {
public:
  explicit TElXMLEncapsulatedOCSPValue(TSBXAdESVersion version)
      : TElXMLEncapsulatedPKIData(version, "EncapsulatedOCSPValue") {}
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override {
    return std::make_unique<TElXMLEncapsulatedOCSPValue>(version);
  }
};

// A value list whose items decode to objects: each decoded object is made
// on first request and kept; later changes to the item's bytes do not reach
// it. A load that raises leaves the entry empty.
template <class T>
class TElXMLDecodedPKIDataList : public TElXMLEncapsulatedPKIDataList {
public:
  ~TElXMLDecodedPKIDataList() override;
  void Clear() override;
  // Removes every item that does not decode, from Base64 or, by
  // decode(index), as the object it stands for, and names each by its
  // element name and position before the removal, with the reason.
  template <class Decode>
  void LeaveOutUndecoded(std::vector<std::string>& ignored, Decode decode);

protected:
  // The object of the item at index, loaded by load(object, bytes) once.
  template <class Make, class Load>
  T* Decoded(int32_t index, Make make, Load load) {
    if (index < 0 || index >= GetCount()) RaiseXAdESIndexOutOfBounds(index);
    if (FCache.size() < size_t(GetCount())) FCache.resize(size_t(GetCount()));
    std::unique_ptr<T>& slot = FCache[size_t(index)];
    if (!slot) {
      std::unique_ptr<T> object = make();
      load(*object, GetItem(index)->GetData());
      slot = std::move(object);
    }
    return slot.get();
  }

private:
  std::vector<std::unique_ptr<T>> FCache;
};

class TElXMLEncapsulatedX509Certificates : public TElXMLDecodedPKIDataList<TElX509Certificate> {
public:
  virtual std::unique_ptr<TElXMLEncapsulatedPKIData> CreateItem(TSBXAdESVersion version) const;
  int32_t AddCertificate(const TElX509Certificate* certificate, TSBXAdESVersion version);
  TElX509Certificate* GetCertificate(int32_t index);
};

class TElXMLCRLValues : public TElXMLDecodedPKIDataList<TElAbstractCRL> {
public:
  int32_t AddCRL(const TElAbstractCRL* crl, TSBXAdESVersion version);
  // Bytes that do not load as a CRL raise and leave the entry undecoded.
  TElAbstractCRL* GetCRL(int32_t index);
};

class TElXMLOCSPValues : public TElXMLDecodedPKIDataList<TElOCSPResponse> {
public:
  int32_t AddOCSPResponse(const TElOCSPResponse* response, TSBXAdESVersion version);
  TElOCSPResponse* GetOCSPResponse(int32_t index);
};

class TElXMLCertificateValues : public TElXMLAdESIdElement {
public:
  explicit TElXMLCertificateValues(TSBXAdESVersion version, const std::string& elementName = "CertificateValues");
  ~TElXMLCertificateValues() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override;

  TElXMLEncapsulatedX509Certificates& GetCertificates() noexcept { return FCertificates; }
  TElXMLAnyTypeList& GetOtherCertificates() noexcept { return FOtherCertificates; }
  // Some X.509 certificate is held, whatever the Id says; other
  // certificates are not read and count for nothing.
  bool HasValues() const;
  // Leaves out the certificates that do not decode, and every other
  // certificate; each is named, with its reason, in what is returned.
  std::vector<std::string> LeaveOutUndecoded();

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  TElXMLEncapsulatedX509Certificates FCertificates;
  TElXMLAnyTypeList FOtherCertificates;
  // Left out by LeaveOutUndecoded; written back as read.
  TElXMLAnyTypeList FOtherCertificatesNotRead;
};

class TElXMLRevocationValues : public TElXMLAdESIdElement {
public:
  explicit TElXMLRevocationValues(TSBXAdESVersion version, const std::string& elementName = "RevocationValues");
  ~TElXMLRevocationValues() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override;

  TElXMLCRLValues& GetCRLValues() noexcept { return FCRLValues; }
  TElXMLOCSPValues& GetOCSPValues() noexcept { return FOCSPValues; }
  TElXMLAnyTypeList& GetOtherValues() noexcept { return FOtherValues; }
  // Some CRL or OCSP response is held, whatever the Id says; other values
  // are not read and count for nothing.
  bool HasValues() const;
  // Leaves out the CRLs and OCSP responses that do not decode, and every
  // other value; each is named, with its reason, in what is returned.
  std::vector<std::string> LeaveOutUndecoded();

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  TElXMLCRLValues FCRLValues;
  TElXMLOCSPValues FOCSPValues;
  TElXMLAnyTypeList FOtherValues;
  // Left out by LeaveOutUndecoded; written back as read.
  TElXMLAnyTypeList FOtherValuesNotRead;
};

class TElXMLTimeStampValidationData : public TElXMLAdESIdElement {
public:
  explicit TElXMLTimeStampValidationData(TSBXAdESVersion version);
  ~TElXMLTimeStampValidationData() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override;

  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) { FURI = v; }
  // Made on first use, in the 1.3.2 namespace.
  TElXMLCertificateValues* GetCertificateValues();
  TElXMLRevocationValues* GetRevocationValues();
  bool HasCertificateValues() const noexcept { return bool(FCertificateValues); }
  bool HasRevocationValues() const noexcept { return bool(FRevocationValues); }
  // The values of both children that do not decode left out, as there.
  std::vector<std::string> LeaveOutUndecoded();
  // Whether either child holds a value.
  bool HasValues() const;

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::string FURI;
  std::unique_ptr<TElXMLCertificateValues> FCertificateValues;
  std::unique_ptr<TElXMLRevocationValues> FRevocationValues;
};

using TElXMLTimeStampValidationDataList = TElXMLAdESList<TElXMLTimeStampValidationData>;

}  // namespace ovik
