#pragma once
// Time-stamp properties in their three shapes: 1.1.1 (HashDataInfo
// children), 1.2.2 (Include children and a canonicalization method) and
// 1.3.2 on (several tokens in one element), with the covered-data items and
// the lists that pick the shape for a version.
#include <memory>
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "xml/dsig/xml_transform.h"
#include "xml/xades/xades_identifiers.h"
#include "xml/xades/xades_tsp.h"

namespace ovik {

class TElXMLReference;
class TElHashFunction;
class TElCustomCryptoProvider;
class TElCustomCryptoProviderManager;

class TElXMLHashDataInfo : public TElXMLAdESElement {
public:
  explicit TElXMLHashDataInfo(TSBXAdESVersion version, const std::string& elementName = "HashDataInfo");
  ~TElXMLHashDataInfo() override;

  // Data and TargetNode stay: they are set by the code that hashes.
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override { RaiseXAdESNotImplemented(); }
  bool IsEmpty() const override { return FURI.empty() && FTransforms->GetCount() == 0; }
  // The octets a 1.1.1 time-stamp hashes for this entry: the transforms over
  // Data when set, else over TargetNode (725505 without either).
  ByteArray GetTransformedData();

  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) { FURI = v; }
  TElXMLTransformChain* GetTransforms() const noexcept { return FTransforms.get(); }
  const ByteArray& GetData() const noexcept { return FData; }
  void SetData(ByteSpan v) { FData.assign(v.begin(), v.end()); }
  TElXMLDOMNode* GetTargetNode() const noexcept { return FTargetNode; }
  void SetTargetNode(TElXMLDOMNode* v) noexcept { FTargetNode = v; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::string FURI;
  std::unique_ptr<TElXMLTransformChain> FTransforms;
  ByteArray FData;
  TElXMLDOMNode* FTargetNode = nullptr;
};

class TElXMLInclude : public TElXMLAdESElement {
public:
  explicit TElXMLInclude(TSBXAdESVersion version, const std::string& elementName = "Include");

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override { RaiseXAdESNotImplemented(); }
  bool IsEmpty() const override { return FURI.empty(); }
  // Feeds the covered data into Hash; Method canonicalizes covered nodes.
  void UpdateHash(TElHashFunction& Hash, TElXMLCanonicalizationMethod Method);

  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) { FURI = v; }
  bool GetReferencedData() const noexcept { return FReferencedData; }
  void SetReferencedData(bool v) noexcept { FReferencedData = v; }
  const ByteArray& GetData() const noexcept { return FData; }
  void SetData(ByteSpan v) { FData.assign(v.begin(), v.end()); }
  TElXMLDOMNode* GetTargetNode() const noexcept { return FTargetNode; }
  void SetTargetNode(TElXMLDOMNode* v) noexcept { FTargetNode = v; }
  TElXMLReference* GetReference() const noexcept { return FReference; }
  void SetReference(TElXMLReference* v) noexcept { FReference = v; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::string FURI;
  bool FReferencedData = false;
  ByteArray FData;
  TElXMLDOMNode* FTargetNode = nullptr;
  TElXMLReference* FReference = nullptr;
};

using TElXMLHashDataInfoList = TElXMLAdESList<TElXMLHashDataInfo>;
using TElXMLIncludeList = TElXMLAdESList<TElXMLInclude>;

class TElXMLCustomTimestamp : public TElXMLAdESElement {
public:
  using TElXMLAdESElement::TElXMLAdESElement;
  void Assign(const TElXMLAdESElement& source) override { RaiseXAdESNotImplemented(); }

  // The TSTInfo of the (first) stored token; nil when none reads.
  virtual std::unique_ptr<TElClientTSPInfo> GetTSPInfo() = 0;
  // Whether the covered data digests to the token's imprint.
  virtual bool CheckMessageImprint(const TElClientTSPInfo* Info, TElCustomCryptoProviderManager* Manager,
                                   TElCustomCryptoProvider* Provider) = 0;
  // Asks Client for a token over the covered data and stores it; the
  // client's result code (0 for a nil client, which does nothing).
  virtual int32_t CreateTimestamp(TElCustomTSPClient* Client, TElCustomCryptoProviderManager* Manager,
                                  TElCustomCryptoProvider* Provider) = 0;
};

// Version 1.1.1.
class TElXMLTimestamp : public TElXMLCustomTimestamp {
public:
  explicit TElXMLTimestamp(TSBXAdESVersion version, const std::string& elementName = "TimeStamp",
                           bool useV141Namespace = false);
  ~TElXMLTimestamp() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override;

  TElXMLHashDataInfoList& GetHashDataInfos() noexcept { return FHashDataInfos; }
  // Made on first use.
  TElXMLEncapsulatedPKIData* GetEncapsulatedTimeStamp();
  TElXMLAnyType* GetXMLTimeStamp();
  bool HasEncapsulatedTimeStamp() const noexcept { return bool(FEncapsulatedTimeStamp); }
  bool HasXMLTimeStamp() const noexcept { return bool(FXMLTimeStamp); }

  std::unique_ptr<TElClientTSPInfo> GetTSPInfo() override;
  bool CheckMessageImprint(const TElClientTSPInfo* Info, TElCustomCryptoProviderManager* Manager,
                           TElCustomCryptoProvider* Provider) override;
  int32_t CreateTimestamp(TElCustomTSPClient* Client, TElCustomCryptoProviderManager* Manager,
                          TElCustomCryptoProvider* Provider) override;

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  void HashCoveredData(TElHashFunction& Hash);

  TElXMLHashDataInfoList FHashDataInfos;
  std::unique_ptr<TElXMLEncapsulatedPKIData> FEncapsulatedTimeStamp;
  std::unique_ptr<TElXMLAnyType> FXMLTimeStamp;
};

// What the 1.2.2 shape and later ones share: an Id, the covered data named
// by Include children, and the canonicalization of covered nodes.
class TElXMLIncludeTimestamp : public TElXMLCustomTimestamp {
public:
  using TElXMLCustomTimestamp::TElXMLCustomTimestamp;

  void Clear() override;
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  TElXMLCanonicalizationMethod GetCanonicalizationMethod() const noexcept { return FCanonicalizationMethod; }
  void SetCanonicalizationMethod(TElXMLCanonicalizationMethod v) noexcept { FCanonicalizationMethod = v; }
  TElXMLIncludeList& GetIncludes() noexcept { return FIncludes; }

protected:
  // Id, the canonicalization method and the Include children.
  void LoadIncludePart(TElXMLDOMElement* element);
  // Id, the Include children and the canonicalization method, in this order.
  void SaveIncludePart(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f);
  bool IsIncludePartEmpty() const { return FId.empty() && FIncludes.GetCount() == 0; }
  // Every Include, in order, into Hash.
  void HashIncludes(TElHashFunction& Hash);
  bool CheckIncludesImprint(const TElClientTSPInfo* Info, TElCustomCryptoProviderManager* Manager,
                            TElCustomCryptoProvider* Provider);

private:
  std::string FId;
  TElXMLCanonicalizationMethod FCanonicalizationMethod = xcmCanon;
  TElXMLIncludeList FIncludes;
};

// Version 1.2.2.
class TElXMLTimestamp_v1_2_2 : public TElXMLIncludeTimestamp {
public:
  explicit TElXMLTimestamp_v1_2_2(TSBXAdESVersion version, const std::string& elementName = "GenericTimeStamp",
                                  bool useV141Namespace = false);
  ~TElXMLTimestamp_v1_2_2() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override;

  TElXMLEncapsulatedPKIData* GetEncapsulatedTimeStamp();
  TElXMLAnyType* GetXMLTimeStamp();
  bool HasEncapsulatedTimeStamp() const noexcept { return bool(FEncapsulatedTimeStamp); }
  bool HasXMLTimeStamp() const noexcept { return bool(FXMLTimeStamp); }

  std::unique_ptr<TElClientTSPInfo> GetTSPInfo() override;
  bool CheckMessageImprint(const TElClientTSPInfo* Info, TElCustomCryptoProviderManager* Manager,
                           TElCustomCryptoProvider* Provider) override;
  int32_t CreateTimestamp(TElCustomTSPClient* Client, TElCustomCryptoProviderManager* Manager,
                          TElCustomCryptoProvider* Provider) override;

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::unique_ptr<TElXMLEncapsulatedPKIData> FEncapsulatedTimeStamp;
  std::unique_ptr<TElXMLAnyType> FXMLTimeStamp;
};

// Versions 1.3.2 and 1.4.1.
class TElXMLGenericTimestamp : public TElXMLIncludeTimestamp {
public:
  explicit TElXMLGenericTimestamp(TSBXAdESVersion version, const std::string& elementName = "GenericTimeStamp",
                                  bool useV141Namespace = false);
  ~TElXMLGenericTimestamp() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override;

  TElXMLEncapsulatedPKIDataList& GetEncapsulatedTimeStamps() noexcept { return FEncapsulatedTimeStamps; }
  TElXMLAnyTypeList& GetXMLTimeStamps() noexcept { return FXMLTimeStamps; }

  std::unique_ptr<TElClientTSPInfo> GetTSPInfo() override;
  bool CheckMessageImprint(const TElClientTSPInfo* Info, TElCustomCryptoProviderManager* Manager,
                           TElCustomCryptoProvider* Provider) override;
  // Only without TSPClients and with includes (724993 otherwise); a new
  // token is appended to the earlier ones.
  int32_t CreateTimestamp(TElCustomTSPClient* Client, TElCustomCryptoProviderManager* Manager,
                          TElCustomCryptoProvider* Provider) override;

  int32_t GetTimestampCount() const noexcept { return FEncapsulatedTimeStamps.GetCount(); }
  std::unique_ptr<TElClientTSPInfo> GetTSPInfoByIndex(int32_t Index);

  // The implicit way: the caller feeds covered nodes and references into one
  // running digest per distinct algorithm of TSPClients, then asks every
  // client with the digest of its algorithm.
  void UpdateWithNode(TElXMLDOMNode* Node);
  void UpdateWithReference(TElXMLReference* Reference);
  // Without fed digests the includes are hashed. The first failing client's
  // code stops the loop; tokens obtained before it stay.
  int32_t TimestampWithClients();
  // Checking in the implicit way: set the token, feed the covered data, then
  // CheckExpectedHash.
  void SetExpectedImprint(const TElClientTSPInfo* Info);
  bool CheckExpectedHash();

  TElCustomTSPClientList& GetTSPClients() noexcept { return FTSPClients; }
  const ByteArray& GetExpectedHash() const noexcept { return FExpectedHash; }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* v) noexcept { FCryptoProviderManager = v; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  void CreateHashFunctions();
  void FreeHashFunctions();
  void AppendToken(ByteSpan Token);

  TElXMLEncapsulatedPKIDataList FEncapsulatedTimeStamps;
  TElXMLAnyTypeList FXMLTimeStamps;
  TElCustomTSPClientList FTSPClients{false};
  std::vector<std::unique_ptr<TElHashFunction>> FHashFunctions;
  ByteArray FExpectedHash;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
};

class TElXMLCustomTimestampList : public TElXMLAdESList<TElXMLCustomTimestamp> {
public:
  // Loads the element into the time-stamp class of the version and appends
  // it; the object is freed when loading raises.
  int32_t AddFromElement(TElXMLDOMElement* element, TSBXAdESVersion version, const std::string& elementName);
};

class TElXMLTimestampList : public TElXMLCustomTimestampList {};
class TElXMLTimestampList_v1_2_2 : public TElXMLCustomTimestampList {};
class TElXMLGenericTimestampList : public TElXMLCustomTimestampList {
public:
  TElXMLGenericTimestamp* GetItem(int32_t index) const {
    return dynamic_cast<TElXMLGenericTimestamp*>(TElXMLCustomTimestampList::GetItem(index));
  }
};

}  // namespace ovik
