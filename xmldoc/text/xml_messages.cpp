#include "xmldoc/text/xml_messages.h"

namespace ovik {

std::string OXmlLng_InvalidUTF8Char = "The character \"%s\" is not a valid UTF8 character. The file cannot be read.";
std::string OXmlLng_InvalidStringInEncoding =
    "The string \"%s\" is not a valid string in %s encoding. The file cannot be read.";
std::string OXmlLng_UndoTwice = "Unsupported: you tried to run the undo function two times in a row.";
std::string OXmlLng_ReadingAt = "Reading at:";
std::string OXmlLng_URL = "URL: %s";
std::string OXmlLng_Line = "Line: %d";
std::string OXmlLng_Char = "Char: %d";
std::string OXmlLng_PositionInSourceStub = "Position in source stub: %d";
std::string OXmlLng_SourceStub = "Source stub:";
std::string OXmlLng_SourceStubText = "%s";

std::string OXmlLng_InvalidCharacterInText = "The character \"%s\" cannot occur in text.";
std::string OXmlLng_InvalidCharacterInAttribute = "The character \"%s\" cannot occur in attribute.";
std::string OXmlLng_InvalidStringInText = "The string \"%s\" cannot occur in text.";
std::string OXmlLng_InvalidCharacterInElementHeader = "The character \"%s\" cannot occur in element header.";
std::string OXmlLng_InvalidAttributeStartChar = "An attribute cannot start with the character \"%s\".";
std::string OXmlLng_EqualSignMustFollowAttribute = "Equal sign must follow the attribute \"%s\".";
std::string OXmlLng_AttributeValueMustBeEnclosed = "\"%s\" attribute value must be enclosed in quotes.";
std::string OXmlLng_EntityValueMustBeEnclosed = "\"%s\" entity value must be enclosed in quotes.";
std::string OXmlLng_TooManyElementsClosed = "Too many elements closed.";
std::string OXmlLng_UnclosedElementsInTheEnd = "There are unclosed elements in the document end.";
std::string OXmlLng_TextFoundOutsideDocumentElement = "Text found outside of the document element.";
std::string OXmlLng_DocumentIsEmpty = "The document is empty.";
std::string OXmlLng_WrongElementClosed = "Trying to close wrong element. Close=\"%s\", open element=\"%s\".";
std::string OXmlLng_InvalidEntity = "\"%s\" is not a valid entity.";
std::string OXmlLng_DTDNotFinished = "DTD did not finish properly.";
std::string OXmlLng_InvalidElementName = "\"%s\" is not a valid element name.";
std::string OXmlLng_EntityExpansionTooLarge = "The entity \"%s\" expands to too much text.";
std::string OXmlLng_DuplicateAttribute = "The attribute \"%s\" occurs twice in the element header.";
std::string OXmlLng_InvalidXMLDeclaration = "The XML declaration is not valid: %s.";
std::string OXmlLng_InvalidDocType = "The document type declaration is not well-formed: %s.";
std::string OXmlLng_UnfinishedMarkup = "The markup \"%s\" is not closed.";

std::string OXmlLng_InvalidCData = "\"%s\" is not a valid CData text.";
std::string OXmlLng_InvalidText = "\"%s\" is not a valid text.";
std::string OXmlLng_InvalidComment = "\"%s\" is not a valid comment text.";
std::string OXmlLng_InvalidPITarget = "\"%s\" is not a valid processing instruction target.";
std::string OXmlLng_InvalidPIContent = "\"%s\" is not a valid processing instruction content.";
std::string OXmlLng_InvalidAttributeName = "\"%s\" is not a valid attribute name.";
std::string OXmlLng_CharacterNotInEncoding = "The character %s in %s cannot be written in the encoding \"%s\".";
std::string OXmlLng_CannotWriteAttributeToFinishedHeader =
    "You can't add an attribute %s=\"%s\" when the element header (\"%s\") has been finished.";
std::string OXmlLng_CannotSetIndentLevelAfterWrite =
    "You can't set the IndentLevel after something has been already written to the document.";

std::string OXmlLng_CannotWriteToVirtualMemoryStream = "You cannot write to a TVirtualMemoryStream.";
std::string OXmlLng_NotValidISOFloat = "\"%s\" is not a valid ISO float.";
std::string OXmlLng_NotIntegerValue = "\"%s\" is not an integer value.";
std::string OXmlLng_NotValidISODateTime = "\"%s\" is not a valid ISO datetime.";

std::string OXmlLng_EntityNameNotFound = "The entity name \"%s\" was not found.";
std::string OXmlLng_XPathNotNodeList = "The XPath result is not a node list.";
std::string OXmlLng_AppendFromDifferentDocument = "You can't append a node from a different XML document.";
std::string OXmlLng_InsertFromDifferentDocument = "You can't insert a node from a different XML document.";
std::string OXmlLng_ExchangeFromDifferentDocuments = "You can't exchange nodes from different XML documents.";
std::string OXmlLng_InsertSameNode = "Node to insert and reference node can't be equal.";
std::string OXmlLng_ParentNodeMustBeNil = "Parent node must be nil.";
std::string OXmlLng_NodeToDeleteNotAChild = "You can't delete a node that is not a child of current node.";
std::string OXmlLng_NodeToInsertNotAChild =
    "You can't insert node before a node that is not a child of current node.";
std::string OXmlLng_NodeMustBeDOMDocumentOrElement = "Node must be a DOMDocument or an element.";
std::string OXmlLng_CannotSetText = "You can't set the text property of this node. Use NodeValue instead.";
std::string OXmlLng_NodeNotFound = "Node not found.";
std::string OXmlLng_ListIndexOutOfRange = "List index %d out of range.";
std::string OXmlLng_ListBlocked = "Unavailable operation: list is blocked with BeginDelete/EndDelete.";
std::string OXmlLng_NodeNameCannotBeEmpty = "Node name cannot be empty.";
std::string OXmlLng_XPathCannotBeEmpty = "XPath cannot be empty.";
std::string OXmlLng_PathCannotBeEmpty = "Path cannot be empty.";
std::string OXmlLng_ChangeNodeNameNotSupported = "Changing node names is supported only for element and PI nodes.";
std::string OXmlLng_NamespaceURINotFound = "Namespace with URI=\"%s\" was not found.";
std::string OXmlLng_InvalidListCount = "Invalid list count for the operation.";
std::string OXmlLng_RootElementNotFound = "Root element %s not found.";

std::string OXmlLng_FeatureNotSupported = "This feature is not supported.";

std::string OXmlLng_ExprInvalidCharacter = "Invalid character %s.";
std::string OXmlLng_ExprInvalidParameterCount = "Invalid parameter count %d for function \"%s\".";
std::string OXmlLng_ExprNotEnoughParameters = "Operator \"%s\" cannot be evaluated: not enough parameters.";
std::string OXmlLng_ExprUnsupportedParameterValue =
    "Unable to evaluate function \"%s\". The parameter value \"%s\" is not supported.";
std::string OXmlLng_ExprIncompatibleValues =
    "Unable to perform operation \"%s\". Incompatible values \"%s\" and \"%s\".";
std::string OXmlLng_ExprInvalidValue = "Unable to perform operation \"%s\". Invalid value \"%s\".";
std::string OXmlLng_ExprMismatchedParentheses = "Mismatched parentheses.";
std::string OXmlLng_ExprUnknownToken = "Unknown token \"%s\"";
std::string OXmlLng_ExprMissingOperator = "Missing operator";
std::string OXmlLng_ExprEmptyExpression = "Empty expression";
std::string OXmlLng_ExprUnfinishedExpression = "Unfinished expression after token \"%s\".";
std::string OXmlLng_ExprTokenAtWrongPosition = "Token \"%s\" cannot appear at this position";
std::string OXmlLng_ExprNotBoolean = "The value \"%s\" is not a boolean.";
std::string OXmlLng_ExprNotFloat = "The value \"%s\" is not a floating point number.";
std::string OXmlLng_ExprNotString = "The value \"%s\" is not a string.";
std::string OXmlLng_ExprDivisionByZero = "Division by zero";

std::string XmlFormat(const std::string& pattern, std::initializer_list<std::string> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto it = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      char k = pattern[i + 1];
      if (k == 's' || k == 'd') {
        if (it != args.end()) out += *it++;
        ++i;
        continue;
      }
      if (k == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace ovik
