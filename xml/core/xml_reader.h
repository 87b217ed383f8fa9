#pragma once
// Reading helpers shared by the node readers and the document type reader.
#include <string>

namespace ovik {

class TElXMLParser;
class TElXMLDOMNode;

// Reads element content into parent until the end tag named endName (none
// for a fragment: the input end, or with allowEndTag an end tag of that
// name, ends it).
void XMLReadContent(TElXMLParser& parser, TElXMLDOMNode* parent, uint8_t loadMask, const std::string& endName,
                    bool fragment);
// Well-formedness of an entity's replacement text in content or in an
// attribute value.
void XMLCheckReplacementText(TElXMLParser& parser, const std::string& text, bool inAttribute);

}  // namespace ovik
