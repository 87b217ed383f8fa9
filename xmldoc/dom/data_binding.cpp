#include "xmldoc/dom/data_binding.h"

#include "xmldoc/text/xml_messages.h"

namespace ovik::pdom {

TDataBindingNode::TDataBindingNode(PXMLNode xmlNode, const TDataBindingNode& from)
    : fXMLNode(xmlNode),
      fOptions(from.fOptions),
      fDefaultIntegerValue(from.fDefaultIntegerValue),
      fDefaultFloatValue(from.fDefaultFloatValue),
      fDefaultBooleanValue(from.fDefaultBooleanValue),
      fDefaultStringValue(from.fDefaultStringValue),
      fDefaultGDayValue(from.fDefaultGDayValue),
      fDefaultGMonthValue(from.fDefaultGMonthValue),
      fDefaultGYearValue(from.fDefaultGYearValue) {}

void TDataBindingNode::BindRoot(const IXMLDocumentPtr& xmlDoc, const std::string& prefix, const std::string&,
                                const std::string& name, TDataBindingOptions options) {
  fXMLDoc = xmlDoc;
  PXMLNode root = xmlDoc->GetDocumentElement();
  if (root == nullptr) {
    if ((options & DataBindingOptionBit(dboAutoCreateNodes)) == 0)
      throw EXMLDataBindingException(XmlFormat(OXmlLng_RootElementNotFound, {name}));
    root = xmlDoc->GetNode()->AddChild(prefix.empty() ? name : prefix + ":" + name);
    RegisterNameSpaces(root);
  }
  fXMLNode = root;
  fOptions = options;
}

PXMLNode TDataBindingNode::FindNode(const std::string& nameSpaceURI, const std::string& name) const {
  PXMLNode n = nullptr;
  if (fXMLNode == nullptr) return nullptr;
  const bool found = nameSpaceURI.empty() ? fXMLNode->FindChild(name, n) : fXMLNode->FindChildNS(nameSpaceURI, name, n);
  return found ? n : nullptr;
}

PXMLNode TDataBindingNode::FindNodeCreate(const std::string& nameSpaceURI, const std::string& name,
                                          const std::string& defaultText) {
  PXMLNode n = FindNode(nameSpaceURI, name);
  if (n != nullptr || (fOptions & DataBindingOptionBit(dboAutoCreateNodes)) == 0) return n;
  n = fXMLNode->AddChild(GetQualifiedName(nameSpaceURI, name));
  if (!defaultText.empty()) n->SetText(defaultText);
  return n;
}

std::string TDataBindingNode::GetQualifiedName(const std::string& nameSpaceURI, const std::string& name) const {
  if (nameSpaceURI.empty()) return name;
  const std::string prefix = fXMLNode->GetNameSpacePrefixByURI(nameSpaceURI, ctChild);
  return prefix.empty() ? name : prefix + ":" + name;
}

void TDataBindingNode::DeclareNameSpace(PXMLNode node, const std::string& nameSpacePrefix,
                                        const std::string& nameSpaceURI) {
  std::string found;
  if (node->FindNameSpacePrefixByURI(nameSpaceURI, found, ctChild)) return;
  node->SetAttribute(nameSpacePrefix.empty() ? "xmlns" : "xmlns:" + nameSpacePrefix, nameSpaceURI);
}

std::string TDataBindingNode::ISODateTimeToStr(TDateTime dateTime) const {
  const bool utc = (fOptions & DataBindingOptionBit(dboUTCDateTime)) != 0;
  if (utc || (fOptions & DataBindingOptionBit(dboWriteDateTimeWithTZ)) != 0) return DateTimeToISOText(dateTime, utc);
  return DateTimeToXMLText(dateTime, true);
}

TDateTime TDataBindingNode::ISOStrToDateTime(const std::string& s) const {
  return ISOTextToDateTime(s, (fOptions & DataBindingOptionBit(dboUTCDateTime)) != 0);
}

}  // namespace ovik::pdom
