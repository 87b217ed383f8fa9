#pragma once
// The XSLT 1.0 engine over any document model's adapter: the stylesheet
// and its imports, template rules with modes and priorities, the built-in
// rules, literal result elements, attribute value templates, variables and
// the engine's XPath with its document loader.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xmldoc/xpath/custom_xpath.h"
#include "xmldoc/xslt/xslt_engine_base.h"
#include "xmldoc/xslt/xslt_writer.h"

namespace ovik {

extern const char* const kXSLTNameSpaceURI;

// Nested instantiations (template rules, calls, fragments, imports,
// attribute sets) deeper than this raise EXSLTException: a stylesheet that
// does not terminate must not exhaust the stack.
constexpr int32_t kMaxXSLTDepth = 1000;

using TNameSpaceBindings = std::vector<std::pair<std::string, std::string>>;  // prefix, URI

class TXSLTEngine;
class TXSLTStyleSheets;
class TCustomXSLTTemplate;

class TXSLTStyleSheet {
public:
  // Collects the stylesheet's xsl:decimal-format elements.
  TXSLTStyleSheet(TXSLTStyleSheets* aStyleSheets, TXMLDOMNode aNode);
  TXMLDOMNode GetNode() const noexcept { return fNode; }
  // Unknown non-empty names raise; the unnamed one is made on first use.
  TXSLTDecimalFormat& GetDecimalFormat(const std::string& aName);

private:
  TXMLDOMNode fNode;
  TXSLTStyleSheets* fStyleSheets;
  std::unordered_map<std::string, std::unique_ptr<TXSLTDecimalFormat>> fDecimalFormats;
};

class TXSLTStyleSheets {
public:
  explicit TXSLTStyleSheets(TXSLTEngine* aEngine) : fEngine(aEngine) {}
  TXSLTStyleSheet* Add(TXMLDOMNode aNode);
  void Clear() { fList.clear(); }
  int32_t GetCount() const noexcept { return int32_t(fList.size()); }
  TXSLTStyleSheet* GetItem(int32_t aIndex) const { return fList.at(size_t(aIndex)).get(); }
  TXSLTEngine* GetEngine() const noexcept { return fEngine; }

private:
  TXSLTEngine* fEngine;
  std::vector<std::unique_ptr<TXSLTStyleSheet>> fList;
};

// The expressions of one stylesheet node; the template object that runs
// them changes from execution to execution.
class TXSLTTemplateXPath final : public TCustomXPath {
public:
  TXSLTTemplateXPath(TCustomXSLTTemplate* aTemplate, TXMLDOMNode aTemplateNode);
  std::unique_ptr<TXPathNodeRPNExpression> CreateXPathExpression() override;
  TCustomXSLTTemplate* GetTemplate() const noexcept { return fTemplate; }
  void SetTemplate(TCustomXSLTTemplate* aTemplate) noexcept { fTemplate = aTemplate; }
  TXMLDOMNode GetTemplateNode() const noexcept { return fTemplateNode; }
  bool fInUse = false;

protected:
  IRPNResultPtr DoGetVariable(const std::string& aVariableName) override;

private:
  TCustomXSLTTemplate* fTemplate;
  TXMLDOMNode fTemplateNode;
};

class TCustomXSLTTemplate {
public:
  TCustomXSLTTemplate(TXSLTEngine* aEngine, TXSLTStyleSheet* aStyleSheet, TXMLDOMNode aNode);
  virtual ~TCustomXSLTTemplate() = default;
  TCustomXSLTTemplate(const TCustomXSLTTemplate&) = delete;
  TCustomXSLTTemplate& operator=(const TCustomXSLTTemplate&) = delete;

  // The declaration a reference at aTemplateNode means, and the template
  // object that evaluates it; none when there is no such declaration.
  virtual void FindVariable(const std::string& aName, TXMLDOMNode aTemplateNode,
                            TCustomXSLTTemplate*& outTemplate, TXMLDOMNode& outVariableNode);
  IRPNResultPtr GetVariable(const std::string& aName, TXMLDOMNode aTemplateNode, const TXPathInNode& aDataNode);
  void RecordVariable(TXMLDOMNode aVariableNode, const TXPathInNode& aDataNode);

  IRPNResultPtr ExecuteXPath(const std::string& aXPath, TXMLDOMNode aTemplateNode, const TXPathInNode& aDataNode);
  void ProcessChildren(TXSLTWriterElement& aWriter, TXMLDOMNode aTemplateNode, const TXPathInNode& aDataNode);
  void ProcessTemplateNode(TXSLTWriterElement& aWriter, TXMLDOMNode aTemplateNode, const TXPathInNode& aDataNode);
  std::string ProcessAttributeValue(const std::string& aValue, TXMLDOMNode aTemplateElement,
                                    const TXPathInNode& aDataNode);

  TXSLTEngine* GetEngine() const noexcept { return fEngine; }
  TXSLTStyleSheet* GetStyleSheet() const noexcept { return fStyleSheet; }
  TXMLDOMNode GetNode() const noexcept { return fNode; }
  TXMLDOMAdapterClass Adapter() const;

protected:
  TXSLTEngine* fEngine;
  TXSLTStyleSheet* fStyleSheet;
  TXMLDOMNode fNode;

private:
  std::unordered_map<TXMLDOMNode, TXPathInNode> fVariableNodeToData;
};

class TXSLTTemplate final : public TCustomXSLTTemplate {
public:
  // Compiles the match pattern; raises for one that does not compile.
  TXSLTTemplate(TXSLTEngine* aEngine, TXSLTStyleSheet* aStyleSheet, TXMLDOMNode aNode);
  bool HasMatch() const noexcept { return fMatchSelector != nullptr; }
  bool Matches(TXMLDOMNode aNode);
  const std::string& GetMode() const noexcept { return fMode; }
  float GetPriority() const noexcept { return fPriority; }

private:
  std::unique_ptr<TXSLTTemplateXPath> fXPath;
  std::string fMatch;
  std::shared_ptr<TRPNTokenXPathSelector> fMatchSelector;
  std::string fMode;
  float fPriority = 0;
};

// One named-template call: the called template's body with the caller's
// passed parameters.
class TXSLTCallTemplate final : public TCustomXSLTTemplate {
public:
  TXSLTCallTemplate(TCustomXSLTTemplate* aOriginalTemplate, TXMLDOMNode aOriginalTemplateNode,
                    TXMLDOMNode aCalledTemplateNode);
  void FindVariable(const std::string& aName, TXMLDOMNode aTemplateNode, TCustomXSLTTemplate*& outTemplate,
                    TXMLDOMNode& outVariableNode) override;
  // Raises for a name given twice.
  void AddWithParam(const std::string& aName, TXMLDOMNode aNode);

private:
  std::map<std::string, TXMLDOMNode> fWithParams;
  TCustomXSLTTemplate* fOriginalTemplate;
  TXMLDOMNode fOriginalTemplateNode;
};

// A result tree fragment: the declaration's content, instantiated when its
// value is needed.
class IRPNResultXSLTVariable {
public:
  virtual ~IRPNResultXSLTVariable() = default;
  virtual TCustomXSLTTemplate* GetTemplate() const = 0;
  virtual TXMLDOMNode GetTemplateNode() const = 0;
  virtual const TXPathInNode& GetDataNode() const = 0;
};

class TRPNResultXSLTVariable final : public TRPNTokenCustomStringResult, public IRPNResultXSLTVariable {
public:
  TRPNResultXSLTVariable(TCustomXSLTTemplate* aTemplate, TXMLDOMNode aTemplateNode, const TXPathInNode& aDataNode)
      : fDataNode(aDataNode), fTemplate(aTemplate), fTemplateNode(aTemplateNode) {}
  std::string AsString() override;
  double AsNumber() override;
  bool AsNumberAllowed() override;
  bool AsBoolean() override { return true; }
  bool AsBooleanAllowed() override { return true; }
  TCustomXSLTTemplate* GetTemplate() const override { return fTemplate; }
  TXMLDOMNode GetTemplateNode() const override { return fTemplateNode; }
  const TXPathInNode& GetDataNode() const override { return fDataNode; }

private:
  TXPathInNode fDataNode;
  TCustomXSLTTemplate* fTemplate;
  TXMLDOMNode fTemplateNode;
};

class TXSLTEngine final : public TXMLDOMXSLTEngine {
public:
  explicit TXSLTEngine(TXMLDOMAdapterClass aAdapter);
  ~TXSLTEngine() override;
  using TXMLDOMXSLTEngine::Transform;
  void Transform(TXMLDOMNode aNode, TXMLDOMNode aStylesheet, TOCustomTextWriter& aWriter) override;

  TXSLTTemplate* FindNamedTemplate(const std::string& aName) const;
  TXMLDOMNode FindAttributeSet(const std::string& aName) const;
  // aURI is a reference as a stylesheet wrote it, resolved against the
  // document holding aRefNode.
  TXMLDOMNode GetLoadedDocument(const std::string& aURI, TXMLDOMNode aRefNode, bool aForStyleSheet);
  void ApplyTemplates(TXSLTWriterElement& aWriter, const IXMLDOMNodeListPtr& aNodes, const std::string& aMode);

  TXSLTWriter* GetWriter() const noexcept { return fWriter; }
  TXMLDOMNode GetMainDataNode() const noexcept { return fMainDataNode; }
  TXMLDOMNode GetMainStyleSheet() const noexcept { return fMainStyleSheet; }
  TXSLTStyleSheets& GetStyleSheets() noexcept { return fStyleSheets; }

  // A compiled expression of a stylesheet node, made once per
  // transformation; one already running gets a fresh copy.
  IRPNResultPtr Execute(TCustomXSLTTemplate* aTemplate, TXMLDOMNode aTemplateNode, const std::string& aXPath,
                        const TXPathInNode& aDataNode);
  // The declaration found for a name at a stylesheet node (the stylesheet
  // does not change while it runs).
  TXMLDOMNode FindDeclaration(const std::string& aName, TXMLDOMNode aTemplateNode);
  // Whether aDataNode matches aPattern, as written at aTemplateNode (the
  // pattern is compiled once per transformation).
  bool MatchesPattern(TCustomXSLTTemplate* aTemplate, TXMLDOMNode aTemplateNode, const std::string& aPattern,
                      TXMLDOMNode aDataNode);
  // The namespaces a literal result element declares in the result.
  const TNameSpaceBindings& LiteralNameSpaces(TXMLDOMNode aTemplateNode);

  // Counts nested instantiations; see kMaxXSLTDepth.
  class TDepth {
  public:
    explicit TDepth(TXSLTEngine* aEngine);
    ~TDepth() { --fEngine->fDepth; }
    TDepth(const TDepth&) = delete;
    TDepth& operator=(const TDepth&) = delete;

  private:
    TXSLTEngine* fEngine;
  };

protected:
  // The caller's callback first; without an answer, only a file inside the
  // referring stylesheet's folder.
  std::unique_ptr<TElStream> OpenReference(const std::string& aHref, const std::string& aCombined,
                                           const std::string& aBase);

private:
  struct TLoadedDocument {
    TXMLDOMAdapterClass fAdapter;
    TXMLDOMNode fDoc;
    ~TLoadedDocument();
  };
  struct TNodeTextHash {
    size_t operator()(const std::pair<TXMLDOMNode, std::string>& k) const noexcept {
      return std::hash<const void*>()(k.first) ^ (std::hash<std::string>()(k.second) * 31);
    }
  };
  void LoadStyleSheet(TXMLDOMNode aStyleSheetNode);
  void ClearTransformation();

  TXMLDOMNode fMainDataNode = nullptr;
  TXMLDOMNode fMainStyleSheet = nullptr;
  TXSLTStyleSheets fStyleSheets;
  std::unordered_map<std::string, TXSLTTemplate*> fNamedTemplates;
  std::vector<std::unique_ptr<TXSLTTemplate>> fTemplates;
  std::map<std::string, std::unique_ptr<TLoadedDocument>> fLoadedDocuments;
  TXSLTWriter* fWriter = nullptr;
  std::unordered_map<std::pair<TXMLDOMNode, std::string>, std::unique_ptr<TXSLTTemplateXPath>, TNodeTextHash>
      fXPathCache;
  std::unordered_map<std::pair<TXMLDOMNode, std::string>, TXMLDOMNode, TNodeTextHash> fDeclarations;
  std::unordered_map<TXMLDOMNode, TNameSpaceBindings> fLiteralNameSpaces;
  struct TPattern {
    std::unique_ptr<TXSLTTemplateXPath> fXPath;
    std::shared_ptr<TRPNTokenXPathSelector> fSelector;
  };
  std::unordered_map<std::pair<TXMLDOMNode, std::string>, TPattern, TNodeTextHash> fPatterns;
  int32_t fDepth = 0;
};

// The XPath functions of stylesheets: XPath's, current, exists,
// format-number, and document() relative to the stylesheet.
const TRPNFunctionClassDictionary& XSLTFunctions();
// "xsl" bound to the XSLT namespace, for finding stylesheet elements.
const std::shared_ptr<IXMLNameSpaceManager>& XSLNameSpaceManager();
// Stores TXSLTEngine as the engine the fronts create.
void RegisterXSLTEngine();

// "xmlns" or "xmlns:..." (such attributes are written as namespace nodes).
bool IsNameSpaceDeclaration(const std::string& aName);

// What a copy of aElement declares: its namespace nodes (URIs listed in
// aExcludedURIs left out) and the bindings its own name and its
// attributes' names need.
TNameSpaceBindings ElementNameSpaces(TXMLDOMAdapterClass aAdapter, TXMLDOMNode aElement,
                                     const std::vector<std::string>& aExcludedURIs);

// True for an element of the XSLT namespace with that local name.
bool IsXSLElement(TXMLDOMAdapterClass aAdapter, TXMLDOMNode aNode, const char* aLocalName);

// The instructions and XSLT attributes (by local name) the template body runs.
using TXSLTProcess = void (*)(TXSLTWriterElement& aWriter, TCustomXSLTTemplate& aTemplate, TXMLDOMNode aTemplateNode,
                              const TXPathInNode& aDataNode);
bool FindXSLTElement(const std::string& aName, TXSLTProcess& outProcess);
bool FindXSLTAttribute(const std::string& aName, TXSLTProcess& outProcess);

}  // namespace ovik
