#pragma once
// ds:KeyInfo: the container of key-information items, the items only it
// makes (unmodelled nodes, RetrievalMethod, AgreementMethod), and the base
// of the XML security processors that carry a key name and key data.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/object.h"
#include "xml/dsig/xml_keyinfo_data.h"

namespace ovik {

class TElX509Certificate;
class TElCustomCertStorage;

class TElXMLKeyInfo : public TElXMLCustomElement {
public:
  TElXMLKeyInfo();
  ~TElXMLKeyInfo() override;
  TElXMLKeyInfo(const TElXMLKeyInfo&) = delete;
  TElXMLKeyInfo& operator=(const TElXMLKeyInfo&) = delete;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;

  void ClearItems();
  // Takes the item over (except when it is the key data); nil gives -1.
  int32_t Add(TElXMLKeyInfoItem* item);
  int32_t Add(std::unique_ptr<TElXMLKeyInfoItem> item) { return Add(item.release()); }
  void Remove(int32_t index);
  int32_t GetCount() const { return int32_t(FItems.size()); }
  TElXMLKeyInfoItem* GetItem(int32_t index) const;
  bool IsEmpty() const;
  // The item stays the caller's; it is listed last.
  void SetKeyData(TElXMLKeyInfoData* data);
  void ExportCertificates(TElCustomCertStorage* storage);
  bool ContainsCertificate(const TElX509Certificate* certificate) const;

  const std::string& GetElementName() const noexcept { return FElementName; }
  void SetElementName(const std::string& v) { FElementName = v; }
  const std::string& GetNamespaceURI() const noexcept { return FNamespaceURI; }
  void SetNamespaceURI(const std::string& v) { FNamespaceURI = v; }
  const std::string& GetPrefix() const noexcept { return FPrefix; }
  void SetPrefix(const std::string& v) { FPrefix = v; }
  const std::string& GetKeyName() const noexcept { return FKeyName; }
  void SetKeyName(const std::string& v) { FKeyName = v; }
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  TElXMLKeyInfoData* GetKeyData() const noexcept { return FKeyData; }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* v) noexcept { FCryptoProviderManager = v; }

private:
  void FreeItem(TElXMLKeyInfoItem* item);
  TElXMLKeyInfoData* AddKeyValueOfCertificate(TElX509Certificate* certificate);

  std::string FElementName = "KeyInfo";
  std::string FNamespaceURI;
  std::string FPrefix = "ds";
  std::string FKeyName;
  std::string FId;
  TElXMLKeyInfoData* FKeyData = nullptr;
  std::vector<TElXMLKeyInfoItem*> FItems;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
};

// A child of KeyInfo that no class models; the node stays in the loaded
// document, so the item is valid only while that document lives.
class TElXMLKeyInfoNode : public TElXMLKeyInfoItem {
public:
  explicit TElXMLKeyInfoNode(bool ownsNode = false) : FOwnsNode(ownsNode) {}
  ~TElXMLKeyInfoNode() override;
  TElXMLKeyInfoNode(const TElXMLKeyInfoNode&) = delete;
  TElXMLKeyInfoNode& operator=(const TElXMLKeyInfoNode&) = delete;

  void LoadFromXML(TElXMLDOMElement* element) override { LoadFromNode(element); }
  void LoadFromNode(TElXMLDOMNode* node);
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  // The copy of any node kind for the target document; nil without a node.
  TElXMLDOMNode* SaveNode(TElXMLDOMDocument* document);

  TElXMLDOMNode* GetNode() const noexcept { return FNode; }
  void SetNode(TElXMLDOMNode* v);
  bool GetOwnsNode() const noexcept { return FOwnsNode; }
  void SetOwnsNode(bool v) noexcept { FOwnsNode = v; }

private:
  TElXMLDOMNode* FNode = nullptr;
  bool FOwnsNode;
};

class TElXMLKeyInfoRetrievalMethod : public TElXMLKeyInfoItem {
public:
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;

  const std::string& GetType() const noexcept { return FType; }
  void SetType(const std::string& v) { FType = v; }
  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) { FURI = v; }

private:
  std::string FType;
  std::string FURI;
};

class TElXMLKeyInfoAgreementMethod : public TElXMLKeyInfoItem {
public:
  TElXMLKeyInfoAgreementMethod();
  ~TElXMLKeyInfoAgreementMethod() override;

  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  TElXMLKeyInfo* GetOriginatorKeyInfo();
  TElXMLKeyInfo* GetRecipientKeyInfo();

  const std::string& GetAlgorithm() const noexcept { return FAlgorithm; }
  void SetAlgorithm(const std::string& v) { FAlgorithm = v; }
  const std::string& GetDigestMethod() const noexcept { return FDigestMethod; }
  void SetDigestMethod(const std::string& v) { FDigestMethod = v; }
  const ByteArray& GetKANonce() const noexcept { return FKANonce; }
  void SetKANonce(ByteSpan v) { FKANonce.assign(v.begin(), v.end()); }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* v) noexcept { FCryptoProviderManager = v; }

private:
  std::unique_ptr<TElXMLKeyInfo> NewNestedKeyInfo(const char* name);

  std::string FAlgorithm;
  std::string FDigestMethod;
  ByteArray FKANonce;
  std::unique_ptr<TElXMLKeyInfo> FOriginatorKeyInfo;
  std::unique_ptr<TElXMLKeyInfo> FRecipientKeyInfo;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
};

// Base of the XML signer and verifier: key name, key data and provider
// manager, none of them owned.
class TElXMLProcessor : public TComponent {
public:
  explicit TElXMLProcessor(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TElXMLProcessor() override;

  const std::string& GetKeyName() const noexcept { return FKeyName; }
  void SetKeyName(const std::string& v) { FKeyName = v; }
  TElXMLKeyInfoData* GetKeyData() const noexcept { return FKeyData; }
  void SetKeyData(TElXMLKeyInfoData* v) noexcept { FKeyData = v; }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* v) noexcept { FCryptoProviderManager = v; }

private:
  std::string FKeyName;
  TElXMLKeyInfoData* FKeyData = nullptr;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
};

}  // namespace ovik
