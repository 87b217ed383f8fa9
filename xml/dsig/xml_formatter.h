#pragma once
// Lets the owner of a signer choose the white space and texts of what the
// signature's element models write: each element being placed and each
// text being set is shown to an event with its nesting level and a path of
// element names. Without events it writes exactly what the plain DOM calls
// write.
#include <cstdint>
#include <functional>
#include <string>
#include "xml/core/xml_nsmap.h"

namespace ovik {

class TElXMLFormatter;
// Both strings come in empty: the first goes before the start tag, the
// second before the end tag.
using TSBXMLFormatElementEvent =
    std::function<void(TElXMLFormatter& sender, TElXMLDOMElement* element, int32_t level, const std::string& path,
                       std::string& startTagWhitespace, std::string& endTagWhitespace)>;
// Text comes in holding the text to be set; an empty result sets nothing.
using TSBXMLFormatTextEvent = std::function<void(TElXMLFormatter& sender, std::string& text, TElXMLTextType textType,
                                                 int32_t level, const std::string& path)>;

// The name an element has in a formatter path: fixed by its namespace for
// the signature formats, the node name otherwise.
std::string FormatterPathName(const TElXMLDOMNode* element);

class TElXMLFormatter : public TElXMLCustomFormatter {
public:
  TElXMLDOMNode* AppendChild(TElXMLDOMNode* parent, TElXMLDOMNode* node) override;
  TElXMLDOMElement* AppendElement(TElXMLDOMNode* parent, TElXMLCustomElement* model,
                                  TElXMLDOMDocument* document) override;
  void AppendTextElement(TElXMLDOMNode* parent, TElXMLDOMElement* element, const std::string& text,
                         TElXMLTextType textType) override;
  void SetText(TElXMLDOMElement* element, const std::string& text, TElXMLTextType textType) override;
  void InsertBefore(TElXMLDOMNode* parent, TElXMLDOMNode* refNode, TElXMLDOMNode* node) override;
  TElXMLDOMElement* InsertElementBefore(TElXMLDOMNode* parent, TElXMLDOMNode* refNode, TElXMLCustomElement* model,
                                        TElXMLDOMDocument* document) override;
  void Reset() override;
  void EnterElement(TElXMLDOMNode* node) override;
  void LeaveElement() override;

  int32_t GetLevel() const noexcept { return FLevel; }
  const std::string& GetPath() const noexcept { return FPath; }

  TSBXMLFormatElementEvent OnFormatElement;
  TSBXMLFormatTextEvent OnFormatText;

private:
  // Level and path one level below parent, restored on every exit.
  class Frame;
  void Trace(const char* method, TElXMLDOMNode* child, TElXMLDOMNode* refChild, TElXMLDOMNode* parent);
  // Builds the model inside a frame and asks for its white space; nil
  // when the model wrote nothing.
  TElXMLDOMElement* BuildElement(TElXMLDOMNode* parent, TElXMLCustomElement* model, TElXMLDOMDocument* document,
                                 const char* method, TElXMLDOMNode* refChild, std::string& start, std::string& end);

  int32_t FLevel = 0;
  std::string FPath;
};

}  // namespace ovik
