#pragma once
// Typed read access to an XML data container held in the record DOM: one
// binding class per element type of the container format, and the loader
// that parses a stream and binds its root.
#include <memory>
#include <string>

#include "rtl/streams.h"
#include "xmldoc/dom/data_binding.h"

namespace ovik {

// The container namespace ("XDCNamespace" of the settings). Empty: child
// elements match by local name in any namespace.
extern std::string GXDCNamespace;

// Child elements by container namespace and local name, attributes by
// local name without namespace.
class TXDCBindingNode : public pdom::TDataBindingNode {
public:
  using TDataBindingNode::TDataBindingNode;

protected:
  // The first such child element; with the create option a missing one is
  // appended first. Nil when there is none.
  template <class T>
  std::shared_ptr<T> Child(const std::string& Name) {
    return TryCreate<T>(FindChildElement(Name, true), *this);
  }
  bool ChildExists(const std::string& Name) const { return FindChildElement(Name, false) != nullptr; }
  std::string Attr(const std::string& Name) const;
  bool AttrExists(const std::string& Name) const;
  void SetAttr(const std::string& Name, const std::string& Value);
  std::string Text() const;
  void SetText(const std::string& Value);

private:
  pdom::PXMLNode FindChildElement(const std::string& Name, bool Create) const;
};

class TXMLXMLDataCType : public TXDCBindingNode {
public:
  using TXDCBindingNode::TXDCBindingNode;
  std::string GetIdentifier() const { return Attr("Identifier"); }
  bool GetIdentifierExists() const { return AttrExists("Identifier"); }
  std::string GetVersion() const { return Attr("Version"); }
  bool GetVersionExists() const { return AttrExists("Version"); }
  std::string GetContentType() const { return Attr("ContentType"); }
  bool GetContentTypeExists() const { return AttrExists("ContentType"); }
  void SetIdentifier(const std::string& v) { SetAttr("Identifier", v); }
  void SetVersion(const std::string& v) { SetAttr("Version", v); }
  void SetContentType(const std::string& v) { SetAttr("ContentType", v); }
};

// The embedded schema is the element's content.
class TXMLUsedXSDEmbeddedCType : public TXDCBindingNode {
public:
  using TXDCBindingNode::TXDCBindingNode;
};

// The attributes that describe a presentation.
template <class TBase>
class TXDCPresentationAttributes : public TBase {
public:
  using TBase::TBase;
  std::string GetContentType() const { return this->Attr("ContentType"); }
  bool GetContentTypeExists() const { return this->AttrExists("ContentType"); }
  std::string GetMediaDestinationTypeDescription() const { return this->Attr("MediaDestinationTypeDescription"); }
  bool GetMediaDestinationTypeDescriptionExists() const {
    return this->AttrExists("MediaDestinationTypeDescription");
  }
  std::string GetLanguage() const { return this->Attr("Language"); }
  bool GetLanguageExists() const { return this->AttrExists("Language"); }
  std::string GetTargetEnvironment() const { return this->Attr("TargetEnvironment"); }
  bool GetTargetEnvironmentExists() const { return this->AttrExists("TargetEnvironment"); }
  void SetContentType(const std::string& v) { this->SetAttr("ContentType", v); }
  void SetMediaDestinationTypeDescription(const std::string& v) {
    this->SetAttr("MediaDestinationTypeDescription", v);
  }
  void SetLanguage(const std::string& v) { this->SetAttr("Language", v); }
  void SetTargetEnvironment(const std::string& v) { this->SetAttr("TargetEnvironment", v); }
};

// The embedded stylesheet is the element's content.
class TXMLUsedPresentationSchemaEmbeddedCType : public TXDCPresentationAttributes<TXDCBindingNode> {
public:
  using TXDCPresentationAttributes::TXDCPresentationAttributes;
};

class TXMLUsedXSDReferenceSCType : public TXDCBindingNode {
public:
  using TXDCBindingNode::TXDCBindingNode;
  std::string GetValue() const { return Text(); }
  std::string GetTransformAlgorithm() const { return Attr("TransformAlgorithm"); }
  bool GetTransformAlgorithmExists() const { return AttrExists("TransformAlgorithm"); }
  std::string GetDigestMethod() const { return Attr("DigestMethod"); }
  bool GetDigestMethodExists() const { return AttrExists("DigestMethod"); }
  std::string GetDigestValue() const { return Attr("DigestValue"); }
  bool GetDigestValueExists() const { return AttrExists("DigestValue"); }
  void SetValue(const std::string& v) { SetText(v); }
  void SetTransformAlgorithm(const std::string& v) { SetAttr("TransformAlgorithm", v); }
  void SetDigestMethod(const std::string& v) { SetAttr("DigestMethod", v); }
  void SetDigestValue(const std::string& v) { SetAttr("DigestValue", v); }
};

class TXMLUsedPresentationSchemaReferenceSCType : public TXDCPresentationAttributes<TXMLUsedXSDReferenceSCType> {
public:
  using TXDCPresentationAttributes::TXDCPresentationAttributes;
};

class TXMLUsedSchemasEmbeddedCType : public TXDCBindingNode {
public:
  using TXDCBindingNode::TXDCBindingNode;
  std::shared_ptr<TXMLUsedXSDEmbeddedCType> GetUsedXSDEmbedded() {
    return Child<TXMLUsedXSDEmbeddedCType>("UsedXSDEmbedded");
  }
  bool GetUsedXSDEmbeddedExists() const { return ChildExists("UsedXSDEmbedded"); }
  std::shared_ptr<TXMLUsedPresentationSchemaEmbeddedCType> GetUsedPresentationSchemaEmbedded() {
    return Child<TXMLUsedPresentationSchemaEmbeddedCType>("UsedPresentationSchemaEmbedded");
  }
  bool GetUsedPresentationSchemaEmbeddedExists() const { return ChildExists("UsedPresentationSchemaEmbedded"); }
};

class TXMLUsedSchemasReferencedCType : public TXDCBindingNode {
public:
  using TXDCBindingNode::TXDCBindingNode;
  std::shared_ptr<TXMLUsedXSDReferenceSCType> GetUsedXSDReference() {
    return Child<TXMLUsedXSDReferenceSCType>("UsedXSDReference");
  }
  bool GetUsedXSDReferenceExists() const { return ChildExists("UsedXSDReference"); }
  std::shared_ptr<TXMLUsedPresentationSchemaReferenceSCType> GetUsedPresentationSchemaReference() {
    return Child<TXMLUsedPresentationSchemaReferenceSCType>("UsedPresentationSchemaReference");
  }
  bool GetUsedPresentationSchemaReferenceExists() const { return ChildExists("UsedPresentationSchemaReference"); }
};

class TXMLXMLDataContainerCType : public TXDCBindingNode {
public:
  using TXDCBindingNode::TXDCBindingNode;
  std::shared_ptr<TXMLXMLDataCType> GetXMLData() { return Child<TXMLXMLDataCType>("XMLData"); }
  bool GetXMLDataExists() const { return ChildExists("XMLData"); }
  std::shared_ptr<TXMLUsedSchemasEmbeddedCType> GetUsedSchemasEmbedded() {
    return Child<TXMLUsedSchemasEmbeddedCType>("UsedSchemasEmbedded");
  }
  bool GetUsedSchemasEmbeddedExists() const { return ChildExists("UsedSchemasEmbedded"); }
  std::shared_ptr<TXMLUsedSchemasReferencedCType> GetUsedSchemasReferenced() {
    return Child<TXMLUsedSchemasReferencedCType>("UsedSchemasReferenced");
  }
  bool GetUsedSchemasReferencedExists() const { return ChildExists("UsedSchemasReferenced"); }

protected:
  void RegisterNameSpaces(pdom::PXMLNode documentElement) override;
};

using IXMLXMLDataContainerCType = std::shared_ptr<TXMLXMLDataContainerCType>;

// Parses the whole stream into a new record-DOM document and binds its
// root, whatever its name. A malformed document raises the reader's error.
IXMLXMLDataContainerCType LoadXMLDataContainer(TElStream& Stream, pdom::TDataBindingOptions Options);

}  // namespace ovik
