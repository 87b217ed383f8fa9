#include "xmldoc/xslt/xslt_engine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "rtl/text.h"
#include "xmldoc/text/encoding.h"
#include "xmldoc/text/text_writer.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik {

const char* const kXSLTNameSpaceURI = "http://www.w3.org/1999/XSL/Transform";

bool IsXSLElement(TXMLDOMAdapterClass aAdapter, TXMLDOMNode aNode, const char* aLocalName) {
  return aAdapter->NodeType(aNode) == ntElement && aAdapter->GetNodeLocalName(aNode) == aLocalName &&
         aAdapter->GetNodeNameSpaceURI(aNode) == kXSLTNameSpaceURI;
}

const std::shared_ptr<IXMLNameSpaceManager>& XSLNameSpaceManager() {
  static const std::shared_ptr<IXMLNameSpaceManager> manager = [] {
    auto m = CreateNameSpaceManager();
    m->AddNameSpace("xsl", kXSLTNameSpaceURI);
    return m;
  }();
  return manager;
}

bool IsNameSpaceDeclaration(const std::string& aName) {
  return aName == "xmlns" || aName.compare(0, 6, "xmlns:") == 0;
}

TNameSpaceBindings ElementNameSpaces(TXMLDOMAdapterClass aAdapter, TXMLDOMNode aElement,
                                     const std::vector<std::string>& aExcludedURIs) {
  TNameSpaceBindings out;
  auto bind = [&](const std::string& aPrefix, const std::string& aURI) {
    for (auto& [prefix, uri] : out)
      if (prefix == aPrefix) {
        uri = aURI;
        return;
      }
    out.emplace_back(aPrefix, aURI);
  };
  std::shared_ptr<IXMLNameSpaceManager> declared;
  aAdapter->GetDeclaredNameSpaces(aElement, declared);
  for (int32_t i = 0; i < declared->GetCount(); ++i) {
    const TXMLNameSpaceManagerItem item = declared->GetItem(i);
    // An undeclared default is no namespace node; "xml" is always bound.
    if (item.URI.empty() || item.Prefix == "xml") continue;
    if (std::find(aExcludedURIs.begin(), aExcludedURIs.end(), item.URI) == aExcludedURIs.end())
      bind(item.Prefix, item.URI);
  }
  auto prefixOf = [](const std::string& aName) {
    const size_t colon = aName.find(':');
    return colon == std::string::npos ? std::string() : aName.substr(0, colon);
  };
  bind(prefixOf(aAdapter->GetNodeName(aElement)), aAdapter->GetNodeNameSpaceURI(aElement));
  TXMLDOMNode attr = nullptr;
  while (aAdapter->GetNextAttribute(aElement, attr)) {
    const std::string prefix = prefixOf(aAdapter->GetNodeName(attr));
    if (prefix.empty() || prefix == "xml" || prefix == "xmlns") continue;
    // XSLT attributes of a literal result element are not written.
    const std::string uri = aAdapter->GetNodeNameSpaceURI(attr);
    if (uri != kXSLTNameSpaceURI) bind(prefix, uri);
  }
  return out;
}

void RegisterXSLTEngine() { RegisteredXSLTEngineClass.store(&XSLTEngineClassOf<TXSLTEngine>); }

namespace {

bool OnlyXMLWhiteSpace(const std::string& s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

bool SamePriority(float a, float b) {
  const float tolerance = std::max(0.0001f, 0.0001f * std::min(std::fabs(a), std::fabs(b)));
  return std::fabs(a - b) <= tolerance;
}

}  // namespace

// --- stylesheets -------------------------------------------------------------------------

TXSLTStyleSheet::TXSLTStyleSheet(TXSLTStyleSheets* aStyleSheets, TXMLDOMNode aNode)
    : fNode(aNode), fStyleSheets(aStyleSheets) {
  const TXMLDOMAdapterClass a = aStyleSheets->GetEngine()->GetAdapter();
  for (TXMLDOMNode c = a->GetFirstChild(aNode); c; c = a->GetNextSibling(c)) {
    if (!IsXSLElement(a, c, "decimal-format")) continue;
    auto format = std::make_unique<TXSLTDecimalFormat>();
    format->LoadFromNode(c, a);
    fDecimalFormats[a->GetAttribute(c, "name", "")] = std::move(format);
  }
}

TXSLTDecimalFormat& TXSLTStyleSheet::GetDecimalFormat(const std::string& aName) {
  auto it = fDecimalFormats.find(aName);
  if (it != fDecimalFormats.end()) return *it->second;
  if (!aName.empty()) throw Exception(XmlFormat("The decimal format \"%s\" wasn't found.", {aName}));
  return *(fDecimalFormats[aName] = std::make_unique<TXSLTDecimalFormat>());
}

TXSLTStyleSheet* TXSLTStyleSheets::Add(TXMLDOMNode aNode) {
  fList.push_back(std::make_unique<TXSLTStyleSheet>(this, aNode));
  return fList.back().get();
}

// --- the engine's XPath ------------------------------------------------------------------

TXSLTTemplateXPath::TXSLTTemplateXPath(TCustomXSLTTemplate* aTemplate, TXMLDOMNode aTemplateNode)
    : TCustomXPath(aTemplate->Adapter()), fTemplate(aTemplate), fTemplateNode(aTemplateNode) {
  std::shared_ptr<IXMLNameSpaceManager> ns;
  GetAdapter()->GetDeclaredNameSpaces(aTemplateNode, ns);
  SetNameSpaceManager(std::move(ns));
}

std::unique_ptr<TXPathNodeRPNExpression> TXSLTTemplateXPath::CreateXPathExpression() {
  return std::make_unique<TXPathNodeRPNExpression>(this, &XSLTFunctions());
}

IRPNResultPtr TXSLTTemplateXPath::DoGetVariable(const std::string& aVariableName) {
  return fTemplate->GetVariable(aVariableName, fTemplateNode, GetNode());
}

// --- templates ---------------------------------------------------------------------------

TCustomXSLTTemplate::TCustomXSLTTemplate(TXSLTEngine* aEngine, TXSLTStyleSheet* aStyleSheet, TXMLDOMNode aNode)
    : fEngine(aEngine), fStyleSheet(aStyleSheet), fNode(aNode) {}

TXMLDOMAdapterClass TCustomXSLTTemplate::Adapter() const { return fEngine->GetAdapter(); }

void TCustomXSLTTemplate::FindVariable(const std::string& aName, TXMLDOMNode aTemplateNode,
                                       TCustomXSLTTemplate*& outTemplate, TXMLDOMNode& outVariableNode) {
  outTemplate = this;
  outVariableNode = fEngine->FindDeclaration(aName, aTemplateNode);
  std::string required;
  if (!outVariableNode || !Adapter()->FindAttribute(outVariableNode, "required", required)) return;
  if (required == "yes") throw EXSLTException(XmlFormat("The required param \"%s\" was not set.", {aName}));
  if (required != "no") throw EXSLTException(XmlFormat("Invalid XSLT yes/no value \"%s\"", {required}));
}

IRPNResultPtr TCustomXSLTTemplate::GetVariable(const std::string& aName, TXMLDOMNode aTemplateNode,
                                               const TXPathInNode& aDataNode) {
  TXSLTEngine::TDepth depth(fEngine);
  TCustomXSLTTemplate* owner = nullptr;
  TXMLDOMNode declaration = nullptr;
  FindVariable(aName, aTemplateNode, owner, declaration);
  if (!declaration) throw EXSLTException(XmlFormat("Variable \"%s\" not found.", {aName}));
  TXPathInNode context = aDataNode;
  if (auto it = fVariableNodeToData.find(declaration); it != fVariableNodeToData.end()) context = it->second;
  const TXMLDOMAdapterClass a = Adapter();
  std::string select;
  if (a->FindAttribute(declaration, "select", select)) return owner->ExecuteXPath(select, declaration, context);
  for (TXMLDOMNode c = a->GetFirstChild(declaration); c; c = a->GetNextSibling(c)) {
    const TXMLNodeType t = a->NodeType(c);
    if (t == ntComment || (t == ntText && OnlyXMLWhiteSpace(a->GetNodeValue(c)))) continue;
    return std::make_shared<TRPNResultXSLTVariable>(owner, declaration, context);
  }
  return std::make_shared<TRPNResultNull>();
}

void TCustomXSLTTemplate::RecordVariable(TXMLDOMNode aVariableNode, const TXPathInNode& aDataNode) {
  fVariableNodeToData[aVariableNode] = aDataNode;
}

IRPNResultPtr TCustomXSLTTemplate::ExecuteXPath(const std::string& aXPath, TXMLDOMNode aTemplateNode,
                                                const TXPathInNode& aDataNode) {
  return fEngine->Execute(this, aTemplateNode, aXPath, aDataNode);
}

void TCustomXSLTTemplate::ProcessChildren(TXSLTWriterElement& aWriter, TXMLDOMNode aTemplateNode,
                                          const TXPathInNode& aDataNode) {
  TXSLTEngine::TDepth depth(fEngine);
  const TXMLDOMAdapterClass a = Adapter();
  const TXSLTMethod method = fEngine->GetOutput().GetMethod();
  for (TXMLDOMNode c = a->GetFirstChild(aTemplateNode); c; c = a->GetNextSibling(c)) {
    switch (a->NodeType(c)) {
      case ntElement: {
        if (a->GetNodeNameSpaceURI(c) != kXSLTNameSpaceURI) {
          ProcessTemplateNode(aWriter, c, aDataNode);
          break;
        }
        const std::string name = a->GetNodeLocalName(c);
        TXSLTProcess process = nullptr;
        if (!FindXSLTElement(name, process))
          throw EXSLTException(XmlFormat("XSL element \"%s\" is not supported.", {name}));
        process(aWriter, *this, c, aDataNode);
        break;
      }
      case ntText: {
        const std::string v = a->GetNodeValue(c);
        if (v.empty() || (OnlyXMLWhiteSpace(v) && !a->GetNodeDoPreserveWhiteSpace(c))) break;
        aWriter.Text(v);
        break;
      }
      case ntCData:
        if (method == xmHTML || method == xmXHTML) aWriter.Text(a->GetNodeValue(c));
        else aWriter.CData(a->GetNodeValue(c));
        break;
      case ntComment: break;
      case ntProcessingInstruction: aWriter.ProcessingInstruction(a->GetNodeName(c), a->GetNodeValue(c)); break;
      default: RaiseInternalError(20220207162343ull);
    }
  }
}

void TCustomXSLTTemplate::ProcessTemplateNode(TXSLTWriterElement& aWriter, TXMLDOMNode aTemplateNode,
                                              const TXPathInNode& aDataNode) {
  const TXMLDOMAdapterClass a = Adapter();
  if (a->GetNodeNameSpaceURI(aTemplateNode) == kXSLTNameSpaceURI) {
    ProcessChildren(aWriter, aTemplateNode, aDataNode);
    return;
  }
  std::unique_ptr<TXSLTWriterElement> element = aWriter.OpenElement(a->GetNodeName(aTemplateNode), stOpenOnly);
  try {
    for (const auto& [prefix, uri] : fEngine->LiteralNameSpaces(aTemplateNode)) element->NameSpace(prefix, uri);
    TXMLDOMNode attr = nullptr;
    while (a->GetNextAttribute(aTemplateNode, attr)) {
      if (IsNameSpaceDeclaration(a->GetNodeName(attr))) continue;
      if (a->GetNodeNameSpaceURI(attr) == kXSLTNameSpaceURI) {
        const std::string name = a->GetNodeLocalName(attr);
        TXSLTProcess process = nullptr;
        if (!FindXSLTAttribute(name, process))
          throw EXSLTException(XmlFormat("XSL attribute \"%s\" is not supported.", {name}));
        process(*element, *this, attr, aDataNode);
        continue;
      }
      element->Attribute(a->GetNodeName(attr), ProcessAttributeValue(a->GetNodeValue(attr), aTemplateNode, aDataNode));
    }
    ProcessChildren(*element, aTemplateNode, aDataNode);
  } catch (...) {
    try {
      element->CloseElement();
    } catch (...) {
    }
    throw;
  }
  element->CloseElement();
}

std::string TCustomXSLTTemplate::ProcessAttributeValue(const std::string& aValue, TXMLDOMNode aTemplateElement,
                                                       const TXPathInNode& aDataNode) {
  std::string s = aValue;
  size_t pos = 0;
  for (;;) {
    const size_t open = s.find('{', pos);
    if (open == std::string::npos) break;
    const size_t close = s.find('}', open + 1);
    if (close == std::string::npos) break;
    if (close == open + 1) {
      pos = close + 1;
      continue;
    }
    const IRPNResultPtr r = ExecuteXPath(s.substr(open + 1, close - open - 1), aTemplateElement, aDataNode);
    const std::string v = !r || r->IsNull() ? std::string() : XPathResultToString(r);
    s.replace(open, close - open + 1, v);
    pos = open + v.size();
  }
  return s;
}

TXSLTTemplate::TXSLTTemplate(TXSLTEngine* aEngine, TXSLTStyleSheet* aStyleSheet, TXMLDOMNode aNode)
    : TCustomXSLTTemplate(aEngine, aStyleSheet, aNode) {
  const TXMLDOMAdapterClass a = Adapter();
  fMatch = a->GetAttribute(aNode, "match", "");
  if (!fMatch.empty()) {
    fXPath = std::make_unique<TXSLTTemplateXPath>(this, aNode);
    auto selector = std::make_shared<TRPNTokenXPathSelector>(fXPath.get());
    bool loaded = false;
    try {
      loaded = selector->LoadFromString(fMatch);
    } catch (const Exception&) {
      loaded = false;
    }
    if (!loaded) throw EXSLTException(XmlFormat("Invalid match XPath \"%s\".", {fMatch}));
    fMatchSelector = std::move(selector);
  }
  fMode = a->GetAttribute(aNode, "mode", "");
  std::string priority;
  if (a->FindAttribute(aNode, "priority", priority)) fPriority = float(ISOTextToFloat(priority));
}

bool TXSLTTemplate::Matches(TXMLDOMNode aNode) { return fMatchSelector->MatchNode(aNode); }

TXSLTCallTemplate::TXSLTCallTemplate(TCustomXSLTTemplate* aOriginalTemplate, TXMLDOMNode aOriginalTemplateNode,
                                     TXMLDOMNode aCalledTemplateNode)
    : TCustomXSLTTemplate(aOriginalTemplate->GetEngine(), aOriginalTemplate->GetStyleSheet(), aCalledTemplateNode),
      fOriginalTemplate(aOriginalTemplate), fOriginalTemplateNode(aOriginalTemplateNode) {}

void TXSLTCallTemplate::AddWithParam(const std::string& aName, TXMLDOMNode aNode) {
  if (!fWithParams.emplace(aName, aNode).second)
    throw EXSLTException(XmlFormat("The param \"%s\" is redefined.", {aName}));
}

void TXSLTCallTemplate::FindVariable(const std::string& aName, TXMLDOMNode aTemplateNode,
                                     TCustomXSLTTemplate*& outTemplate, TXMLDOMNode& outVariableNode) {
  if (auto it = fWithParams.find(aName); it != fWithParams.end()) {
    outTemplate = fOriginalTemplate;
    outVariableNode = it->second;
    return;
  }
  TCustomXSLTTemplate::FindVariable(aName, aTemplateNode, outTemplate, outVariableNode);
}

// --- fragments -----------------------------------------------------------------------------

std::string TRPNResultXSLTVariable::AsString() {
  TODirectTextWriter text;
  {
    TXSLTWriterElement writer(fTemplate->GetEngine(), &text, true);
    fTemplate->ProcessChildren(writer, fTemplateNode, fDataNode);
  }
  return text.GetDataString();
}

double TRPNResultXSLTVariable::AsNumber() { return ISOTextToFloat(AsString()); }

bool TRPNResultXSLTVariable::AsNumberAllowed() {
  double v = 0;
  return TryISOTextToFloat(AsString(), v);
}

// --- the engine ----------------------------------------------------------------------------

TXSLTEngine::TDepth::TDepth(TXSLTEngine* aEngine) : fEngine(aEngine) {
  if (++fEngine->fDepth > kMaxXSLTDepth) {
    --fEngine->fDepth;
    throw EXSLTException("The stylesheet nests templates, imports or attribute sets too deeply.");
  }
}

TXSLTEngine::TLoadedDocument::~TLoadedDocument() { fAdapter->FreeDocument(fDoc); }

TXSLTEngine::TXSLTEngine(TXMLDOMAdapterClass aAdapter) : TXMLDOMXSLTEngine(aAdapter), fStyleSheets(this) {}

TXSLTEngine::~TXSLTEngine() { ClearTransformation(); }

void TXSLTEngine::ClearTransformation() {
  fXPathCache.clear();
  fDeclarations.clear();
  fLiteralNameSpaces.clear();
  fPatterns.clear();
  fNamedTemplates.clear();
  fTemplates.clear();
  fStyleSheets.Clear();
  fDepth = 0;
}

void TXSLTEngine::Transform(TXMLDOMNode aNode, TXMLDOMNode aStylesheet, TOCustomTextWriter& aWriter) {
  ClearTransformation();
  fMainDataNode = aNode;
  fMainStyleSheet = aStylesheet;
  LoadStyleSheet(aStylesheet);

  TXSLTOutput& output = GetOutput();
  if (!output.GetEncoding().empty()) {
    TEncodingPtr encoding;
    if (EncodingOfName(output.GetEncoding(), encoding)) aWriter.SetEncoding(encoding);
    else if (aWriter.GetEncoding()) output.SetEncoding(EncodingName(*aWriter.GetEncoding()));
    else output.SetEncoding("");
  }

  const TXMLDOMAdapterClass a = GetAdapter();
  for (int32_t i = 0; i < fStyleSheets.GetCount(); ++i) {
    TXSLTStyleSheet* sheet = fStyleSheets.GetItem(i);
    for (TXMLDOMNode c = a->GetFirstChild(sheet->GetNode()); c; c = a->GetNextSibling(c)) {
      if (!IsXSLElement(a, c, "template")) continue;
      fTemplates.push_back(std::make_unique<TXSLTTemplate>(this, sheet, c));
      std::string name;
      if (a->FindAttribute(c, "name", name)) fNamedTemplates[name] = fTemplates.back().get();
    }
  }

  TXSLTWriterElement main(this, &aWriter);
  fWriter = main.GetWriter();
  try {
    IXMLDOMNodeListPtr start = a->CreateNodeList(false);
    start->Add(aNode);
    ApplyTemplates(main, start, "");
    const TXSLTMethod method = output.GetMethod();
    if ((method == xmHTML || method == xmXHTML) && fWriter->GetAllowIndent())
      fWriter->RawText(XMLLineBreakText(fWriter->GetWriterSettings().GetLineBreak()));
  } catch (...) {
    fWriter = nullptr;
    throw;
  }
  fWriter = nullptr;
}

void TXSLTEngine::LoadStyleSheet(TXMLDOMNode aStyleSheetNode) {
  TDepth depth(this);
  const TXMLDOMAdapterClass a = GetAdapter();
  for (TXMLDOMNode c = a->GetFirstChild(aStyleSheetNode); c; c = a->GetNextSibling(c)) {
    if (!IsXSLElement(a, c, "import")) continue;
    const std::string href = a->GetAttribute(c, "href", "");
    const TXMLDOMNode doc = GetLoadedDocument(href, aStyleSheetNode, true);
    const TXMLDOMNode sheet = a->SelectNode(doc, "xsl:stylesheet", XSLNameSpaceManager());
    if (!sheet)
      throw EXSLTException(
          XmlFormat("The stylesheet could not be loaded from \"%s\".", {a->GetDocument(doc)->GetURL()}));
    LoadStyleSheet(sheet);
  }
  for (TXMLDOMNode c = a->GetFirstChild(aStyleSheetNode); c; c = a->GetNextSibling(c)) {
    std::string name;
    if (IsXSLElement(a, c, "output") && !a->FindAttribute(c, "name", name)) GetOutput().LoadFromNode(c, a);
  }
  fStyleSheets.Add(aStyleSheetNode);
}

namespace {

// The path with every symbolic link resolved; empty when it does not exist.
std::string ResolvedPath(const std::string& aPath) {
  char* r = ::realpath(aPath.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  std::free(r);
  return out;
}

}  // namespace

std::unique_ptr<TElStream> TXSLTEngine::OpenReference(const std::string& aHref, const std::string& aCombined,
                                                      const std::string& aBase) {
  std::unique_ptr<TElStream> stream = DoGetFile(aCombined.empty() ? aHref : aCombined);
  if (stream) return stream;
  // Only a plain file below the referring document's own folder, where it
  // really is: a symbolic link that leads out of the folder is not followed.
  if (aCombined.empty() || aCombined[0] != '/' || !FileExists(aCombined)) return nullptr;
  const size_t slash = aBase.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : ResolvedPath(aBase.substr(0, slash + 1));
  const std::string real = ResolvedPath(aCombined);
  if (folder.empty() || real.size() <= folder.size() || real.compare(0, folder.size(), folder) != 0 ||
      (folder.back() != '/' && real[folder.size()] != '/'))
    return nullptr;
  try {
    return std::make_unique<TElFileStream>(real, fmOpenRead);
  } catch (const Exception&) {
    return nullptr;
  }
}

TXMLDOMNode TXSLTEngine::GetLoadedDocument(const std::string& aURI, TXMLDOMNode aRefNode, bool aForStyleSheet) {
  const TXMLDOMAdapterClass a = GetAdapter();
  const std::string base = a->GetDocument(aRefNode)->GetURL();
  std::string combined;
  if (base.empty() || !TryCombineURL(aURI, base, combined)) combined.clear();
  const std::string key = combined.empty() ? aURI : combined;
  if (auto it = fLoadedDocuments.find(key); it != fLoadedDocuments.end()) return it->second->fDoc;
  std::unique_ptr<TElStream> stream = OpenReference(aURI, combined, base);
  if (!stream) throw EXSLTException(XmlFormat("The file \"%s\" could not be loaded.", {key}));
  TCustomXMLDocument* doc = nullptr;
  const TXMLDOMNode blank = a->CreateDocument(doc);
  TXMLDOMNode node = nullptr;
  try {
    doc->SetURL(key);
    const TCustomXMLDocument* like = a->GetDocument(aForStyleSheet ? fMainStyleSheet : fMainDataNode);
    doc->SetWhiteSpaceHandling(like->GetWhiteSpaceHandling());
    doc->SetWhiteSpaceRemoveType(like->GetWhiteSpaceRemoveType());
    doc->GetReaderSettings().SetErrorHandling(ehRaise);
    // Loading may replace the document node the document was made with.
    node = a->LoadDocument(blank, *stream);
  } catch (...) {
    delete doc;
    throw;
  }
  auto loaded = std::make_unique<TLoadedDocument>();
  loaded->fAdapter = a;
  loaded->fDoc = node;
  fLoadedDocuments[key] = std::move(loaded);
  return node;
}

TXSLTTemplate* TXSLTEngine::FindNamedTemplate(const std::string& aName) const {
  auto it = fNamedTemplates.find(aName);
  return it == fNamedTemplates.end() ? nullptr : it->second;
}

TXMLDOMNode TXSLTEngine::FindAttributeSet(const std::string& aName) const {
  const TXMLDOMAdapterClass a = GetAdapter();
  for (int32_t i = 0; i < fStyleSheets.GetCount(); ++i)
    for (TXMLDOMNode c = a->GetFirstChild(fStyleSheets.GetItem(i)->GetNode()); c; c = a->GetNextSibling(c))
      if (IsXSLElement(a, c, "attribute-set") && a->GetAttribute(c, "name", "") == aName) return c;
  return nullptr;
}

TXMLDOMNode TXSLTEngine::FindDeclaration(const std::string& aName, TXMLDOMNode aTemplateNode) {
  auto key = std::make_pair(aTemplateNode, aName);
  if (auto it = fDeclarations.find(key); it != fDeclarations.end()) return it->second;
  // Nearest first: the nearest xsl:param of the name, else the nearest
  // xsl:variable.
  const TXMLDOMAdapterClass a = GetAdapter();
  TXMLDOMNode variable = nullptr, found = nullptr;
  TXMLDOMNode n = nullptr;
  while (!found && a->GetNextNode(aTemplateNode, axPreceding, n)) {
    if (a->NodeType(n) != ntElement || a->GetNodeNameSpaceURI(n) != kXSLTNameSpaceURI) continue;
    const std::string local = a->GetNodeLocalName(n);
    if ((local != "param" && local != "variable") || a->GetAttribute(n, "name", "") != aName) continue;
    if (local == "param") found = n;
    else if (!variable) variable = n;
  }
  if (!found) found = variable;
  fDeclarations.emplace(key, found);
  return found;
}

bool TXSLTEngine::MatchesPattern(TCustomXSLTTemplate* aTemplate, TXMLDOMNode aTemplateNode,
                                 const std::string& aPattern, TXMLDOMNode aDataNode) {
  auto key = std::make_pair(aTemplateNode, aPattern);
  auto it = fPatterns.find(key);
  if (it == fPatterns.end()) {
    TPattern p;
    p.fXPath = std::make_unique<TXSLTTemplateXPath>(aTemplate, aTemplateNode);
    p.fSelector = std::make_shared<TRPNTokenXPathSelector>(p.fXPath.get());
    bool loaded = false;
    try {
      loaded = p.fSelector->LoadFromString(aPattern);
    } catch (const Exception&) {
      loaded = false;
    }
    if (!loaded) throw EXSLTException(XmlFormat("Invalid match XPath \"%s\".", {aPattern}));
    it = fPatterns.emplace(key, std::move(p)).first;
  }
  return it->second.fSelector->MatchNode(aDataNode);
}

const TNameSpaceBindings& TXSLTEngine::LiteralNameSpaces(TXMLDOMNode aTemplateNode) {
  if (auto it = fLiteralNameSpaces.find(aTemplateNode); it != fLiteralNameSpaces.end()) return it->second;
  const TXMLDOMAdapterClass a = GetAdapter();
  std::vector<std::string> excluded{kXSLTNameSpaceURI};
  auto exclude = [&](TXMLDOMNode aHolder, const std::string& aPrefixes) {
    std::shared_ptr<IXMLNameSpaceManager> ns;
    a->GetDeclaredNameSpaces(aHolder, ns);
    std::istringstream list(aPrefixes);
    for (std::string prefix; list >> prefix;) excluded.push_back(ns->GetURI(prefix == "#default" ? "" : prefix));
  };
  for (TXMLDOMNode n = aTemplateNode; n && a->NodeType(n) == ntElement; n = a->GetParentNode(n)) {
    const bool sheet = IsXSLElement(a, n, "stylesheet") || IsXSLElement(a, n, "transform");
    TXMLDOMNode attr = nullptr;
    while (a->GetNextAttribute(n, attr)) {
      if ((a->GetNodeNameSpaceURI(attr) == kXSLTNameSpaceURI) == sheet) continue;
      const std::string local = a->GetNodeLocalName(attr);
      if (local == "exclude-result-prefixes" || local == "extension-element-prefixes")
        exclude(n, a->GetNodeValue(attr));
    }
  }
  return fLiteralNameSpaces.emplace(aTemplateNode, ElementNameSpaces(a, aTemplateNode, excluded)).first->second;
}

IRPNResultPtr TXSLTEngine::Execute(TCustomXSLTTemplate* aTemplate, TXMLDOMNode aTemplateNode,
                                   const std::string& aXPath, const TXPathInNode& aDataNode) {
  auto compile = [&] {
    auto x = std::make_unique<TXSLTTemplateXPath>(aTemplate, aTemplateNode);
    x->LoadFromString(aXPath);
    return x;
  };
  std::unique_ptr<TXSLTTemplateXPath> fresh;
  TXSLTTemplateXPath* xpath;
  auto key = std::make_pair(aTemplateNode, aXPath);
  auto it = fXPathCache.find(key);
  if (it == fXPathCache.end()) {
    xpath = fXPathCache.emplace(key, compile()).first->second.get();
  } else if (it->second->fInUse) {
    fresh = compile();
    xpath = fresh.get();
  } else {
    xpath = it->second.get();
  }
  TCustomXSLTTemplate* const saved = xpath->GetTemplate();
  xpath->SetTemplate(aTemplate);
  xpath->fInUse = true;
  struct TRestore {
    TXSLTTemplateXPath* x;
    TCustomXSLTTemplate* t;
    ~TRestore() {
      x->fInUse = false;
      x->SetTemplate(t);
    }
  } restore{xpath, saved};
  return xpath->Execute(aDataNode);
}

void TXSLTEngine::ApplyTemplates(TXSLTWriterElement& aWriter, const IXMLDOMNodeListPtr& aNodes,
                                 const std::string& aMode) {
  const TXMLDOMAdapterClass a = GetAdapter();
  const int32_t count = aNodes->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const TXMLDOMNode node = aNodes->Get(i);
    const TXPathInNode in{node, i, count};
    TXSLTTemplate* best = nullptr;
    for (const auto& t : fTemplates) {
      if (t->GetMode() != aMode || !t->HasMatch() || !t->Matches(node)) continue;
      if (!best || SamePriority(best->GetPriority(), t->GetPriority()) || t->GetPriority() > best->GetPriority())
        best = t.get();
    }
    TDepth depth(this);
    if (best) {
      best->ProcessTemplateNode(aWriter, best->GetNode(), in);
      continue;
    }
    const TXSLTMethod method = GetOutput().GetMethod();
    switch (a->NodeType(node)) {
      case ntDocument:
      case ntElement: {
        IXMLDOMNodeListPtr children = a->CreateNodeList(false);
        for (TXMLDOMNode c = a->GetFirstChild(node); c; c = a->GetNextSibling(c))
          if (a->NodeType(c) != ntXMLDeclaration && a->NodeType(c) != ntDocType) children->Add(c);
        if (children->GetCount()) ApplyTemplates(aWriter, children, aMode);
        break;
      }
      case ntAttribute: aWriter.Text(a->GetNodeValue(node)); break;
      case ntText: {
        const std::string v = a->GetNodeValue(node);
        if (!OnlyXMLWhiteSpace(v)) aWriter.Text(v);
        break;
      }
      case ntCData:
        if (method == xmHTML || method == xmXHTML) aWriter.Text(a->GetNodeValue(node));
        else aWriter.CData(a->GetNodeValue(node));
        break;
      case ntEntityReference: RaiseInternalError(20220209123526ull);
      default: break;
    }
  }
}

}  // namespace ovik
