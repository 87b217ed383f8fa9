#pragma once
// Every user-visible message of the XML documents layer. They are variables,
// not constants, so that a translation can replace them all before any
// document is processed; placeholders follow Format (%s text, %d integer).
#include <string>

namespace ovik {

// Text reader.
extern std::string OXmlLng_InvalidUTF8Char;            // %s: the bad bytes
extern std::string OXmlLng_InvalidStringInEncoding;    // %s bytes, %s encoding
extern std::string OXmlLng_UndoTwice;
extern std::string OXmlLng_ReadingAt;
extern std::string OXmlLng_URL;
extern std::string OXmlLng_Line;
extern std::string OXmlLng_Char;
extern std::string OXmlLng_PositionInSourceStub;
extern std::string OXmlLng_SourceStub;
extern std::string OXmlLng_SourceStubText;

// XML reader and DTD reading.
extern std::string OXmlLng_InvalidCharacterInText;
extern std::string OXmlLng_InvalidCharacterInAttribute;
extern std::string OXmlLng_InvalidStringInText;
extern std::string OXmlLng_InvalidCharacterInElementHeader;
extern std::string OXmlLng_InvalidAttributeStartChar;
extern std::string OXmlLng_EqualSignMustFollowAttribute;
extern std::string OXmlLng_AttributeValueMustBeEnclosed;
extern std::string OXmlLng_EntityValueMustBeEnclosed;
extern std::string OXmlLng_TooManyElementsClosed;
extern std::string OXmlLng_UnclosedElementsInTheEnd;
extern std::string OXmlLng_TextFoundOutsideDocumentElement;
extern std::string OXmlLng_DocumentIsEmpty;
extern std::string OXmlLng_WrongElementClosed;
extern std::string OXmlLng_InvalidEntity;
extern std::string OXmlLng_DTDNotFinished;
extern std::string OXmlLng_InvalidElementName;
extern std::string OXmlLng_EntityExpansionTooLarge;
extern std::string OXmlLng_DuplicateAttribute;
extern std::string OXmlLng_InvalidXMLDeclaration;
extern std::string OXmlLng_InvalidDocType;
extern std::string OXmlLng_UnfinishedMarkup;

// XML writer.
extern std::string OXmlLng_InvalidCData;
extern std::string OXmlLng_InvalidText;
extern std::string OXmlLng_InvalidComment;
extern std::string OXmlLng_InvalidPITarget;
extern std::string OXmlLng_InvalidPIContent;
extern std::string OXmlLng_InvalidAttributeName;
extern std::string OXmlLng_CharacterNotInEncoding;  // %s character, %s where, %s encoding
extern std::string OXmlLng_CannotWriteAttributeToFinishedHeader;
extern std::string OXmlLng_CannotSetIndentLevelAfterWrite;

// XML utilities.
extern std::string OXmlLng_CannotWriteToVirtualMemoryStream;
extern std::string OXmlLng_NotValidISOFloat;
extern std::string OXmlLng_NotIntegerValue;
extern std::string OXmlLng_NotValidISODateTime;

// Document models.
extern std::string OXmlLng_EntityNameNotFound;
extern std::string OXmlLng_XPathNotNodeList;
extern std::string OXmlLng_AppendFromDifferentDocument;
extern std::string OXmlLng_InsertFromDifferentDocument;
extern std::string OXmlLng_ExchangeFromDifferentDocuments;
extern std::string OXmlLng_InsertSameNode;
extern std::string OXmlLng_ParentNodeMustBeNil;
extern std::string OXmlLng_NodeToDeleteNotAChild;
extern std::string OXmlLng_NodeToInsertNotAChild;
extern std::string OXmlLng_NodeMustBeDOMDocumentOrElement;
extern std::string OXmlLng_CannotSetText;
extern std::string OXmlLng_NodeNotFound;
extern std::string OXmlLng_ListIndexOutOfRange;
extern std::string OXmlLng_ListBlocked;
extern std::string OXmlLng_NodeNameCannotBeEmpty;
extern std::string OXmlLng_XPathCannotBeEmpty;
extern std::string OXmlLng_PathCannotBeEmpty;
extern std::string OXmlLng_ChangeNodeNameNotSupported;
extern std::string OXmlLng_NamespaceURINotFound;
extern std::string OXmlLng_InvalidListCount;
extern std::string OXmlLng_RootElementNotFound;

// XSLT.
extern std::string OXmlLng_FeatureNotSupported;

// Expression engine and XPath.
extern std::string OXmlLng_ExprInvalidCharacter;
extern std::string OXmlLng_ExprInvalidParameterCount;
extern std::string OXmlLng_ExprNotEnoughParameters;
extern std::string OXmlLng_ExprUnsupportedParameterValue;
extern std::string OXmlLng_ExprIncompatibleValues;
extern std::string OXmlLng_ExprInvalidValue;
extern std::string OXmlLng_ExprMismatchedParentheses;
extern std::string OXmlLng_ExprUnknownToken;
extern std::string OXmlLng_ExprMissingOperator;
extern std::string OXmlLng_ExprEmptyExpression;
extern std::string OXmlLng_ExprUnfinishedExpression;
extern std::string OXmlLng_ExprTokenAtWrongPosition;
extern std::string OXmlLng_ExprNotBoolean;
extern std::string OXmlLng_ExprNotFloat;
extern std::string OXmlLng_ExprNotString;
extern std::string OXmlLng_ExprDivisionByZero;

// Formats a message with %s/%d placeholders from text arguments, in order.
// Unlike printf it never reads past its arguments: a missing one is empty.
std::string XmlFormat(const std::string& pattern, std::initializer_list<std::string> args);

}  // namespace ovik
