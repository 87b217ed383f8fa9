/*
 * Declares a namespace binding map, an abstract element model that loads from and saves to DOM
 * elements, and a formatter that decides how built nodes are attached. SaveToXMLEx receives the
 * formatter, and the formatter's element methods call SaveToXMLEx on the given model with
 * themselves as argument, so one formatter can follow a whole recursive save. A null formatter
 * means plain DOM calls, made by the static Do methods.
 */
#pragma once
// Prefix bindings for expressions, the base of element models and the
// formatter hooks through which models place the elements they build.
#include <string>
#include <vector>

#include "xml/core/xml_dom.h"

namespace ovik {

// The same prefix can be present more than once, so walking by index may show entries that a
// lookup by prefix does not return.
class TElXMLNamespaceMap {
public:
  TElXMLNamespaceMap();
  TElXMLNamespaceMap(bool noPredefined, bool allowDefaultOverride);
  void AddNamespace(const std::string& prefix, const std::string& uri);
  void AddNamespaceEx(const std::string& prefix, const std::string& uri, bool replace);
  void AddNamespaces(const TElXMLNamespaceMap& other, bool replace);
  void Clear();
  std::string GetURIOfPrefix(const std::string& prefix) const;
  int32_t GetCount() const { return int32_t(FPrefixes.size()); }
  std::string GetPrefix(int32_t index) const;
  std::string GetURI(int32_t index) const;
  bool GetAllowDefaultOverride() const noexcept { return FAllowDefaultOverride; }
  void SetAllowDefaultOverride(bool v) noexcept { FAllowDefaultOverride = v; }

private:
  int32_t Find(const std::string& prefix) const;
  void AddPredefined();
  // Parallel lists: entry i of one belongs to entry i of the other, and GetCount reads the size of
  // FPrefixes alone.
  std::vector<std::string> FPrefixes, FURIs;
  // While false, adding a non-empty URI for the empty prefix raises EElXMLError.
  bool FAllowDefaultOverride = false;
  // Remembered from construction so that Clear knows whether to put the predefined entries back.
  bool FNoPredefined = false;
};

class TElXMLCustomFormatter;

class TElXMLCustomElement {
public:
  TElXMLCustomElement() = default;
  virtual ~TElXMLCustomElement();
  // An override has to reset FElement itself or call this version, or GetElement keeps returning
  // the old element.
  virtual void Clear() { FElement = nullptr; }
  virtual void LoadFromXML(TElXMLDOMElement* element) = 0;
  // The result may be null; the formatter's element methods test it before attaching.
  virtual TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) = 0;
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document) { return SaveToXMLEx(document, nullptr); }
  TElXMLDOMElement* GetElement() const noexcept { return FElement; }

protected:
  // Not owned: neither Clear nor the destructor deletes the element.
  TElXMLDOMElement* FElement = nullptr;
};

class TElXMLCustomFormatter {
public:
  virtual ~TElXMLCustomFormatter() = default;
  virtual TElXMLDOMNode* AppendChild(TElXMLDOMNode* parent, TElXMLDOMNode* node);
  virtual TElXMLDOMElement* AppendElement(TElXMLDOMNode* parent, TElXMLCustomElement* model,
                                         TElXMLDOMDocument* document);
  // The base version ignores textType and adds the text as a plain text node; the parameter
  // reaches overrides.
  virtual void AppendTextElement(TElXMLDOMNode* parent, TElXMLDOMElement* element, const std::string& text,
                                 TElXMLTextType textType);
  virtual void SetText(TElXMLDOMElement* element, const std::string& text, TElXMLTextType textType);
  virtual void InsertBefore(TElXMLDOMNode* parent, TElXMLDOMNode* refNode, TElXMLDOMNode* node);
  virtual TElXMLDOMElement* InsertElementBefore(TElXMLDOMNode* parent, TElXMLDOMNode* refNode,
                                                TElXMLCustomElement* model, TElXMLDOMDocument* document);
  // The three hooks do nothing here; a subclass can override them to follow where in the tree it
  // is writing.
  virtual void Reset() {}
  virtual void EnterElement(TElXMLDOMNode* node) {}
  virtual void LeaveElement() {}

  // With f null, the Do methods that take a model save it with a null formatter as well, so the
  // plain behaviour holds for what is nested in it.
  static void DoAppendChild(TElXMLCustomFormatter* f, TElXMLDOMNode* parent, TElXMLDOMNode* node);
  static TElXMLDOMElement* DoAppendElement(TElXMLCustomFormatter* f, TElXMLDOMNode* parent,
                                           TElXMLCustomElement* model, TElXMLDOMDocument* document);
  static void DoAppendTextElement(TElXMLCustomFormatter* f, TElXMLDOMNode* parent, TElXMLDOMElement* element,
                                  const std::string& text, TElXMLTextType textType);
  static void DoSetText(TElXMLCustomFormatter* f, TElXMLDOMElement* element, const std::string& text,
                        TElXMLTextType textType);
  static void DoInsertBefore(TElXMLCustomFormatter* f, TElXMLDOMNode* parent, TElXMLDOMNode* refNode,
                             TElXMLDOMNode* node);
  static TElXMLDOMElement* DoInsertElementBefore(TElXMLCustomFormatter* f, TElXMLDOMNode* parent,
                                                 TElXMLDOMNode* refNode, TElXMLCustomElement* model,
                                                 TElXMLDOMDocument* document);
  static void DoReset(TElXMLCustomFormatter* f);
  static void DoEnterElement(TElXMLCustomFormatter* f, TElXMLDOMNode* node);
  static void DoLeaveElement(TElXMLCustomFormatter* f);
};

// Appends text to an element as a text node (the XML helper routine the
// formatters use; here until the helper routines have their own home).
void AppendEscapedText(TElXMLDOMElement* element, const std::string& text);

}  // namespace ovik
