#pragma once
// Well-formedness of a document type declaration: the name, the external
// identifier and every markup declaration of the internal subset. The
// reader itself takes only entity values from a DTD; a strict reader
// refuses a DOCTYPE that is not well-formed XML.
#include <cstddef>
#include <string>
#include <string_view>

namespace ovik {

// text: what follows "<!DOCTYPE" and its first white-space character, up to
// the final '>' excluded. False with the offset of the fault and a reason.
bool CheckDocTypeSyntax(std::u16string_view text, size_t& outErrorOffset, std::string& outReason);

}  // namespace ovik
