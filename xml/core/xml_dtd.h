#pragma once
// Document type declarations: internal subset, entities, notations and
// attribute defaults.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xml/core/xml_dom.h"

namespace ovik {

struct tRandomData {
  std::string Name;
  std::string Value;
};

struct tRandomData2 {
  std::string ElementName;
  std::string AttributeName;
  std::string DefaultValue;
};

// Declared type of an attribute; every type but CDATA is tokenized and its
// values are normalised further when read.
enum TElXMLAttributeType : uint8_t {
  xatCDATA,
  xatID,
  xatIDREF,
  xatIDREFS,
  xatENTITY,
  xatENTITIES,
  xatNMTOKEN,
  xatNMTOKENS,
  xatNOTATION,
  xatEnumeration
};

// A value of a tokenized type: leading and trailing spaces dropped, runs of
// spaces made one.
std::string XMLNormaliseTokenizedValue(const std::string& value);

class TElXMLDOMEntity : public TElXMLDOMNode {
public:
  using TElXMLDOMNode::TElXMLDOMNode;
  int32_t GetNodeType() const override { return ENTITY_NODE; }
  std::string GetLocalName() const override { return FName; }
  bool ReadFromParser(uint8_t, bool) override { return false; }
  void WriteToCodec(TElXMLCanonicalizationMethod) override {}
  TElXMLDOMNode* CloneNodeTo(bool deep, TElXMLDOMDocument* document) override;
  const char* ClassName() const noexcept override { return "TElXMLDOMEntity"; }
  std::string FName, FPublicId, FSystemId, FNotationName;
  bool FParameter = false;
};

class TElXMLDOMNotation : public TElXMLDOMNode {
public:
  using TElXMLDOMNode::TElXMLDOMNode;
  int32_t GetNodeType() const override { return NOTATION_NODE; }
  std::string GetLocalName() const override { return FName; }
  bool ReadFromParser(uint8_t, bool) override { return false; }
  void WriteToCodec(TElXMLCanonicalizationMethod) override {}
  TElXMLDOMNode* CloneNodeTo(bool deep, TElXMLDOMDocument* document) override;
  const char* ClassName() const noexcept override { return "TElXMLDOMNotation"; }
  std::string FName, FPublicId, FSystemId;
};

class TElXMLDOMDocumentType : public TElXMLDOMNode {
public:
  explicit TElXMLDOMDocumentType(TElXMLDOMDocument* doc);
  ~TElXMLDOMDocumentType() override;
  int32_t GetNodeType() const override { return DOCUMENT_TYPE_NODE; }
  std::string GetLocalName() const override { return FName; }
  bool ReadFromParser(uint8_t loadMask, bool reload) override;
  void WriteToCodec(TElXMLCanonicalizationMethod mode) override;
  TElXMLDOMNode* CloneNodeTo(bool deep, TElXMLDOMDocument* document) override;
  const char* ClassName() const noexcept override { return "TElXMLDOMDocumentType"; }

  // Replacement text of a general entity with the references to other
  // entities in it replaced; empty when none is declared.
  std::string GetEntityValue(const std::string& name) const;
  // Appends what a reference to the internal general entity stands for in
  // an attribute value: references in its replacement text resolved and
  // blanks made spaces. False (nothing appended) when the entity is not
  // declared internally or its expansion is too large.
  bool AppendAttributeEntityText(const std::string& name, std::string& out) const;
  // Type declared for the attribute (qualified names as written) of the
  // element; false when the internal subset does not declare one.
  bool GetAttributeType(const std::string& element, const std::string& attribute, TElXMLAttributeType& type) const;
  bool HasAttributeTypes() const noexcept { return !FAttributeTypes.empty(); }
  TElXMLDOMNamedNodeMap* GetEntities();
  TElXMLDOMNamedNodeMap* GetNotations();
  const std::string& GetPublicId() const noexcept { return FPublicId; }
  const std::string& GetSystemId() const noexcept { return FSystemId; }
  const std::string& GetInternalSubset() const noexcept { return FInternalSubset; }
  const std::vector<tRandomData>& GetEntityValues() const noexcept { return FEntityValues; }
  const std::vector<tRandomData2>& GetAttributeDefaults() const noexcept { return FAttributeDefaults; }
  // Indexes into GetAttributeDefaults of the defaults for one element
  // (qualified name as written); nil when it has none.
  const std::vector<size_t>* GetElementDefaults(const std::string& element) const;

  // Checks a reference to a general entity met while reading (content or
  // attribute value) and accounts its expansion against the limits.
  void CheckEntityReference(TElXMLParser& parser, const std::string& name, bool inAttribute);
  // Whether references to undeclared entities are errors here.
  bool EntityDeclarationRequired() const;

private:
  friend class TElXMLDTDReader;
  const tRandomData* FindGeneral(const std::string& name) const;
  const tRandomData* FindParameter(const std::string& name) const;
  const TElXMLDOMEntity* FindExternal(const std::string& name, bool parameter) const;
  // Records a declaration unless the name is declared already (the first
  // declaration is binding).
  void AddEntityValue(const std::string& name, const std::string& value, bool parameter);
  void AddExternal(TElXMLDOMEntity* entity);
  bool EntityDeclared(const std::string& name, bool parameter) const;
  void Reindex();
  int64_t ExpandedSize(const std::string& name, int depth, std::vector<std::string>& stack) const;
  std::string Expand(const std::string& text, int depth, int64_t& budget) const;
  bool AppendAttributeText(const std::string& text, std::string& out, std::vector<const tRandomData*>& stack,
                           int64_t& budget) const;

  std::string FName, FPublicId, FSystemId, FInternalSubset;
  std::unique_ptr<TElXMLDOMNamedNodeMap> FEntities, FNotations;
  std::vector<tRandomData> FEntityValues;      // general entities, declaration order
  std::vector<tRandomData> FParameterValues;   // parameter entities
  std::vector<tRandomData2> FAttributeDefaults;
  // Name indexes of the lists and of the external entities ("%" before the
  // name of a parameter entity); element and attribute names are joined by
  // a NUL in the type index.
  std::unordered_map<std::string, size_t> FGeneralIndex, FParameterIndex;
  std::unordered_map<std::string, const TElXMLDOMEntity*> FExternalIndex;
  std::unordered_map<std::string, TElXMLAttributeType> FAttributeTypes;
  std::unordered_map<std::string, std::vector<size_t>> FDefaultsIndex;
  bool FHasPEReferences = false;
  bool FSkippedExternalPE = false;
  mutable std::unordered_map<std::string, int64_t> FSizeCache;
  std::unordered_set<std::string> FCheckedContent, FCheckedAttr;
};

}  // namespace ovik
