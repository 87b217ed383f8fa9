/*
 * Declares the nodes of a trusted list that hold addresses, policies or legal notices, and content
 * of no fixed schema. They share the TElTSLNode interface of clear, load, save, assign and
 * emptiness test, so a parent can treat its children alike. Lists are thin subclasses that fix the
 * element names of the list and its items. Extensions build on the open-content node and add a
 * criticality flag.
 */
#pragma once
// Trusted-list addresses, policy and legal notices, open content and
// extensions.
#include "online/tsl/tsl_node.h"

namespace ovik {

// One postal address in one language. The fields are public and plain, with no checks on
// assignment.
class TElTSLPostalAddress : public TElTSLNode {
public:
  explicit TElTSLPostalAddress(std::string elementName = "PostalAddress") : TElTSLNode(std::move(elementName)) {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override;

  // Language is kept in the xml:lang attribute; the others are child elements of the same names.
  std::string Language, StreetAddress, Locality, StateOrProvince, PostalCode, CountryName;
};

// Fixes the name of the list element and of the items inside it.
class TElTSLPostalAddressList : public TElTSLNodeList<TElTSLPostalAddress> {
public:
  TElTSLPostalAddressList() : TElTSLNodeList("PostalAddresses", "PostalAddress") {}
};

// URIs with languages from version 4 on, plain URIs before.
class TElTSLElectronicAddress : public TElTSLMultiLangURIList {
public:
  TElTSLElectronicAddress() : TElTSLMultiLangURIList("ElectronicAddress") {}
  // Saving is the one step overridden here; loading is inherited from the multi-language list.
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
};

// Postal and electronic addresses under an element name that the owner supplies.
class TElTSLAddress : public TElTSLNode {
public:
  explicit TElTSLAddress(std::string elementName) : TElTSLNode(std::move(elementName)) {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  // Empty just when both parts are empty.
  bool IsEmpty() const override { return PostalAddresses.IsEmpty() && ElectronicAddress.IsEmpty(); }

  TElTSLPostalAddressList PostalAddresses;
  TElTSLElectronicAddress ElectronicAddress;
};

// Two independent lists under one element: policies as URIs and legal notices as text, each with a
// language.
class TElTSLPolicyOrLegalNotice : public TElTSLNode {
public:
  TElTSLPolicyOrLegalNotice() : TElTSLNode("PolicyOrLegalNotice") {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override { return Policies.IsEmpty() && LegalNotices.IsEmpty(); }

  TElTSLMultiLangURIList Policies;
  TElTSLMultiLangStringList LegalNotices;
};

// Content the schema leaves open, kept as copies in a private document so
// that it outlives the document it was read from.
class TElTSLAnyType : public TElTSLNode {
public:
  // The name is empty by default, for content whose element name is set by its user.
  explicit TElTSLAnyType(std::string elementName = "");
  ~TElTSLAnyType() override;
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  // True before the first content arrives and again after ClearContent, which leaves an empty
  // holder behind.
  bool IsEmpty() const override { return !FContent || !FContent->HasChildNodes(); }
  // The first node of the content, nil when empty.
  TElXMLDOMNode* GetFirstContentNode() const noexcept { return FContent ? FContent->GetFirstChild() : nullptr; }

private:
  void ClearContent();
  // Most nodes stay empty: the private document is made on first content.
  TElXMLDOMElement* Holder();
  // Owns the copied nodes; null until Holder() is first called.
  std::unique_ptr<TElXMLDOMDocument> FDocument;
  // The root element inside FDocument, not owned separately. It is valid as long as FDocument
  // lives, and both are null or both are set.
  TElXMLDOMElement* FContent = nullptr;
};

// A container for open-content items that has no element name of its own; its load and save raise
// an error.
class TElTSLAnyTypeList : public TElTSLNodeList<TElTSLAnyType> {
public:
  TElTSLAnyTypeList() : TElTSLNodeList("", "") {}
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  // Takes ownership and returns the result of Append, or -1 for null.
  int32_t Add(std::unique_ptr<TElTSLAnyType> item);
};

// Open content plus the Critical attribute. Each override calls the TElTSLAnyType version first
// and then handles the flag.
class TElTSLExtension : public TElTSLAnyType {
public:
  explicit TElTSLExtension(std::string elementName = "Extension") : TElTSLAnyType(std::move(elementName)) {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool GetCritical() const noexcept { return FCritical; }
  void SetCritical(bool v) noexcept { FCritical = v; }

private:
  // False until it is set or loaded; Clear puts it back to false.
  bool FCritical = false;
};

class TElTSLExtensionList : public TElTSLNodeList<TElTSLExtension> {
public:
  // The list element's name varies with its place in the document, while the items are named
  // Extension.
  explicit TElTSLExtensionList(std::string elementName) : TElTSLNodeList(std::move(elementName), "Extension") {}
};

}  // namespace ovik
