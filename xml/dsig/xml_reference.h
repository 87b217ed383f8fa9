#pragma once
// ds:Reference: what is signed, how it becomes octets, and its digest.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/streams.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/dsig_params.h"
#include "xml/dsig/xml_transform.h"

namespace ovik {

class TElHashFunction;
class TElXMLReference;

constexpr int32_t SXMLReferenceNoContextCode = 725505;

// Asked for content when none is set; Handled true means the handler fed
// the hash function itself.
using TElXMLReferenceContentEvent = std::function<void(TElXMLReference& sender, TElHashFunction& hash,
                                                       TElXMLCanonicalizationMethod method, bool& handled)>;

class TElXMLReference : public TElXMLCustomElement {
public:
  TElXMLReference();
  ~TElXMLReference() override;

  std::unique_ptr<TElXMLReference> Clone() const;
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;

  bool HasContent() const noexcept;
  void ProcessData(TElHashFunction& hash, TElXMLCanonicalizationMethod method = xcmCanon);
  // The octets ProcessData feeds to the hash (the handler aside).
  ByteArray GetTransformedData(TElXMLCanonicalizationMethod method = xcmCanon);
  void CalculateDigestValue(TElCustomCryptoProviderManager* manager = nullptr,
                            TElCustomCryptoProvider* provider = nullptr);
  void RecalculateDigestValue(int32_t mode, TElCustomCryptoProviderManager* manager = nullptr,
                              TElCustomCryptoProvider* provider = nullptr);

  TElXMLDigestMethod GetDigestMethod() const noexcept { return FDigestMethod; }
  void SetDigestMethod(TElXMLDigestMethod method);
  const ByteArray& GetDigestValue() const noexcept { return FDigestValue; }
  void SetDigestValue(ByteSpan v) { FDigestValue.assign(v.begin(), v.end()); }
  TElXMLAlgorithmParameters* GetDigestMethodParameters() const noexcept { return FDigestMethodParameters.get(); }
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  const std::string& GetType() const noexcept { return FType; }
  void SetType(const std::string& v) { FType = v; }
  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) {
    FURI = v;
    FURIPresent = true;
  }
  bool GetURIPresent() const noexcept { return FURIPresent; }
  void SetURIPresent(bool v) {
    FURIPresent = v;
    if (!v) FURI.clear();
  }
  const ByteArray& GetData() const noexcept { return FData; }
  void SetData(ByteSpan v) {
    FData.assign(v.begin(), v.end());
    FEmptyData = FData.empty();
  }
  bool GetEmptyData() const noexcept { return FEmptyData; }
  TElXMLDOMNode* GetDataNode() const noexcept { return FDataNode; }
  void SetDataNode(TElXMLDOMNode* v) noexcept { FDataNode = v; }
  TElXMLNodeSet* GetDataNodeSet() const noexcept { return FDataNodeSet; }
  void SetDataNodeSet(TElXMLNodeSet* v) noexcept { FDataNodeSet = v; }
  TElStream* GetDataStream() const noexcept { return FDataStream; }
  void SetDataStream(TElStream* v) noexcept { FDataStream = v; }
  int64_t GetDataStreamOffset() const noexcept { return FDataStreamOffset; }
  void SetDataStreamOffset(int64_t v) noexcept { FDataStreamOffset = v; }
  int64_t GetDataStreamCount() const noexcept { return FDataStreamCount; }
  void SetDataStreamCount(int64_t v) noexcept { FDataStreamCount = v; }
  TElXMLTransformChain* GetTransformChain() const noexcept { return FTransformChain.get(); }

  TElXMLReferenceContentEvent OnContentNeeded;

private:
  // Feeds the transformed content to sink; false when the handler did.
  bool Produce(TElHashFunction* hash, TElXMLCanonicalizationMethod method,
               const std::function<void(ByteSpan)>& sink);

  TElXMLDigestMethod FDigestMethod = xdmSHA1;
  ByteArray FDigestValue;
  std::unique_ptr<TElXMLAlgorithmParameters> FDigestMethodParameters;
  std::string FId, FType, FURI;
  ByteArray FData;
  TElXMLDOMNode* FDataNode = nullptr;
  TElXMLNodeSet* FDataNodeSet = nullptr;
  TElStream* FDataStream = nullptr;
  int64_t FDataStreamOffset = 0;
  int64_t FDataStreamCount = 0;
  std::unique_ptr<TElXMLTransformChain> FTransformChain;
  bool FURIPresent = true;
  bool FEmptyData = false;
};

class TElXMLReferenceList {
public:
  virtual ~TElXMLReferenceList();
  virtual void Clear();
  int32_t Add(std::unique_ptr<TElXMLReference> reference);
  void Insert(int32_t index, std::unique_ptr<TElXMLReference> reference);
  void Delete(int32_t index);
  int32_t GetCount() const noexcept { return int32_t(FList.size()); }
  TElXMLReference* GetReference(int32_t index) const;

private:
  std::vector<std::unique_ptr<TElXMLReference>> FList;
};

}  // namespace ovik
