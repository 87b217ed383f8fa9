/*
 * Carries an asynchronous signing state between its object form and JSON or XML text. Both forms
 * share one tree of JSON values: encoding builds the tree from the state and its messages, then
 * prints it as JSON or turns it into XML elements, and decoding parses either text into such a
 * tree before reading states from it. A member added to a message therefore needs matching code in
 * MessageTree and ReadMessage, while the XML code follows the tree by itself. Credentials, when
 * given, add a key identifier and a MAC over the first request of the state.
 */
#include "components/pki/records/dc_auth_utils.h"

#include "asn1/oid_tables.h"
#include "components/core/json.h"
#include "crypto/front/hash_function.h"
#include "pki/dc/dc_request_factory.h"
#include "rtl/text.h"
#include "xml/core/xml_dom.h"

namespace ovik {

namespace {

constexpr int32_t kHMACSHA256 = 0x7303;
// Items of an array in the XML form.
constexpr const char* kXMLItem = "item";
// The root name tells the two XML documents apart: the first holds a single state, the second a
// list of them. EncodeState writes the first; DecodeStates takes both.
constexpr const char* kXMLState = "dcstate";
constexpr const char* kXMLStates = "dcstates";

// Being noreturn, it can stand as the last statement of a function with a result, as in GetBool
// and ReadMessage.
[[noreturn]] void BadReply(const std::string& What) {
  throw EElDCProcessingError(SB_DC_ERROR_BAD_STATE_DATA, "Bad asynchronous state data: " + What);
}

TJSONValue Str(std::string Value) { return TJSONValue::String(std::move(Value)); }
TJSONValue B64(ByteSpan Value) { return TJSONValue::String(Base64Encode(Value)); }

// --- the tree of a state ------------------------------------------------------

TJSONValue SignParametersTree(const TElDCAsyncState& State, const TElDCOperationRequestMessage& R) {
  // The parameters are opaque bytes whose layout depends on the subtype. PKCS1 parameters are
  // spelled out member by member; the other cases carry the bytes themselves under "encoded", and
  // so does a PKCS1 block that does not parse.
  TElDCX509SignParameters x;
  if (State.IsSubtype(SB_DC_SUBTYPE_PKCS1) && x.LoadFromBytes(R.GetSignParameters())) {
    TJSONValue p = TJSONValue::Object();
    p.Set("publicKeyAlgorithm", TJSONValue::Number(x.PKAlgorithm));
    p.Set("pss", TJSONValue::Boolean(x.UsePSS));
    p.Set("pssParamsPresent", TJSONValue::Boolean(x.PSSParamsPresent));
    p.Set("saltSize", TJSONValue::Number(x.SaltSize));
    p.Set("mgfAlgorithm", TJSONValue::Number(x.MGFAlgorithm));
    p.Set("trailerField", TJSONValue::Number(x.TrailerField));
    return p;
  }
  TElDCPKCS7SignParameters p7;
  if (State.IsSubtype(SB_DC_SUBTYPE_PKCS7) && p7.LoadFromBytes(R.GetSignParameters())) {
    TJSONValue p = TJSONValue::Object();
    // This flag is for the receiver's information. ReadSignParameters takes the "encoded" bytes
    // and does not look at it.
    p.Set("pss", TJSONValue::Boolean(p7.Has(TElDCPKCS7SignParameters::pfUsePSS)));
    p.Set("encoded", B64(R.GetSignParameters()));
    return p;
  }
  TJSONValue p = TJSONValue::Object();
  p.Set("encoded", B64(R.GetSignParameters()));
  return p;
}

TJSONValue MessageTree(const TElDCAsyncState& State, const TElDCMessage& M) {
  TJSONValue m = TJSONValue::Object();
  switch (M.GetKind()) {
    case dmkOperationRequest: {
      const auto& r = static_cast<const TElDCOperationRequestMessage&>(M);
      m.Set("kind", Str("request"));
      m.Set("id", Str(r.GetID()));
      m.Set("operation", TJSONValue::Number(r.GetOperation()));
      m.Set("operationName", Str(r.GetOperationName()));
      m.Set("source", B64(r.GetSource()));
      // An unset algorithm travels as an empty string, which ReadMessage turns back into an empty
      // identifier instead of trying to parse it.
      m.Set("hashAlgorithm", Str(r.GetHashAlgorithm().empty() ? std::string() : OIDToStr(r.GetHashAlgorithm())));
      m.Set("documentId", Str(r.GetDocumentID()));
      m.Set("asyncData", B64(r.GetAsyncData()));
      m.Set("signParameters", SignParametersTree(State, r));
      m.Set("includeCertificates", TJSONValue::Boolean(r.GetIncludeCertificates()));
      break;
    }
    case dmkOperationResponse: {
      const auto& r = static_cast<const TElDCOperationResponseMessage&>(M);
      m.Set("kind", Str("response"));
      m.Set("id", Str(r.GetID()));
      m.Set("requestId", Str(r.GetRequestID()));
      m.Set("operation", TJSONValue::Number(r.GetOperation()));
      m.Set("result", B64(r.GetResult()));
      TJSONValue params = TJSONValue::Array();
      // Parameters go out as a list of key and value pairs, not as members named after the keys,
      // so a key never has to serve as an XML element name.
      for (int32_t i = 0; i < r.GetParameters().GetCount(); ++i) {
        TJSONValue p = TJSONValue::Object();
        p.Set("key", Str(r.GetParameters().GetKey(i)));
        p.Set("value", B64(r.GetParameters().GetValue(i)));
        params.Append(std::move(p));
      }
      m.Set("parameters", std::move(params));
      break;
    }
    case dmkError: {
      const auto& e = static_cast<const TElDCErrorMessage&>(M);
      m.Set("kind", Str("error"));
      m.Set("id", Str(e.GetID()));
      m.Set("requestId", Str(e.GetRequestID()));
      m.Set("code", TJSONValue::Number(e.GetCode()));
      m.Set("message", Str(e.GetErrorMessage()));
      break;
    }
  }
  return m;
}

TJSONValue StateTree(const TElDCAsyncState& State, const TDCRequestCredentials* Credentials) {
  TJSONValue s = TJSONValue::Object();
  s.Set("type", Str(State.GetAsyncStateType()));
  s.Set("subtype", Str(State.GetSubtype()));
  // Either half of the credentials is enough to write the "auth" member; with both empty it is
  // left out.
  if (Credentials && (!Credentials->KeyID.empty() || !Credentials->KeySecret.empty())) {
    const TElDCOperationRequestMessage* request = nullptr;
    // The loop stops at the first operation request, and the MAC covers that one alone. A state
    // without a request gets a key identifier but no "mac" member.
    for (int32_t i = 0; i < State.GetMessageCount() && !request; ++i)
      if (State.GetMessage(i)->GetKind() == dmkOperationRequest)
        request = static_cast<const TElDCOperationRequestMessage*>(State.GetMessage(i));
    TJSONValue auth = TJSONValue::Object();
    auth.Set("method", Str("psk"));
    auth.Set("keyId", Str(Credentials->KeyID));
    if (request) auth.Set("mac", Str(BinaryToHex(CDCAuthUtils::ComputeRequestMAC(Credentials->KeySecret, *request))));
    s.Set("auth", std::move(auth));
  }
  if (Credentials && !Credentials->CustomParams.empty()) {
    TJSONValue params = TJSONValue::Object();
    params.Set("rarovo", Str(Credentials->CustomParams));
    s.Set("params", std::move(params));
  }
  TJSONValue messages = TJSONValue::Array();
  // Written even when the state has no messages, so the member is there for ReadState to fetch.
  for (int32_t i = 0; i < State.GetMessageCount(); ++i) messages.Append(MessageTree(State, *State.GetMessage(i)));
  s.Set("messages", std::move(messages));
  return s;
}

// --- reading the tree back -------------------------------------------------------
// The XML form carries every scalar as text and an empty list as an empty
// element, so the readers take both forms where the kinds differ.

std::string GetText(const TJSONValue& Obj, const char* Name) {
  const TJSONValue& v = Obj.Get(Name);
  // A number is taken by its own text, so an identifier sent as 42 reads the same as one sent as
  // "42".
  return v.GetKind() == jkNumber ? v.AsNumberText() : v.AsString();
}

int32_t GetInt(const TJSONValue& Obj, const char* Name) {
  const TJSONValue& v = Obj.Get(Name);
  int32_t out = 0;
  if (v.GetKind() == jkNumber) {
    const int64_t n = v.AsInt64();
    // Checked while the value still has 64 bits: 2147483648 is refused here, where the cast below
    // would not keep its value.
    if (n < INT32_MIN || n > INT32_MAX) BadReply(std::string(Name) + " out of range");
    return int32_t(n);
  }
  // The XML form arrives here, since its numbers are strings.
  if (!TryStrToInt(v.AsString(), out)) BadReply(std::string(Name) + " is not a number");
  return out;
}

bool GetBool(const TJSONValue& Obj, const char* Name) {
  const TJSONValue& v = Obj.Get(Name);
  if (v.GetKind() == jkBoolean) return v.AsBoolean();
  // Just the exact lower-case words that AppendTree writes are accepted; "True" or "1" is refused.
  const std::string& s = v.AsString();
  if (s == "true") return true;
  if (s == "false") return false;
  BadReply(std::string(Name) + " is not a Boolean");
}

ByteArray GetBytes(const TJSONValue& Obj, const char* Name) {
  ByteArray out;
  if (!Base64DecodeStrict(Obj.Get(Name).AsString(), out)) BadReply(std::string(Name) + " is not Base64");
  return out;
}

// An array; an empty string stands for an empty one.
const std::vector<TJSONValue>* Items(const TJSONValue& V, std::vector<TJSONValue>& Storage) {
  // Entries are copied into the caller's vector and the result points at it, so the vector has to
  // outlive the loop over the items.
  Storage.clear();
  if (V.GetKind() == jkString && V.AsString().empty()) return &Storage;
  for (size_t i = 0; i < V.Size(); ++i) Storage.push_back(V.At(i));
  return &Storage;
}

ByteArray ReadSignParameters(const TJSONValue& P) {
  // When "encoded" is present its bytes are the whole answer and the members beside it are
  // ignored. The member-by-member form below is the one SignParametersTree writes for PKCS1.
  if (P.GetKind() == jkObject && P.Find("encoded")) return GetBytes(P, "encoded");
  TElDCX509SignParameters x;
  x.PKAlgorithm = GetInt(P, "publicKeyAlgorithm");
  x.UsePSS = GetBool(P, "pss");
  x.PSSParamsPresent = GetBool(P, "pssParamsPresent");
  x.SaltSize = GetInt(P, "saltSize");
  x.MGFAlgorithm = GetInt(P, "mgfAlgorithm");
  x.TrailerField = GetInt(P, "trailerField");
  return x.SaveToBytes();
}

std::unique_ptr<TElDCMessage> ReadMessage(const TJSONValue& M) {
  const std::string kind = GetText(M, "kind");
  if (kind == "request") {
    auto r = std::make_unique<TElDCOperationRequestMessage>();
    r->SetID(GetText(M, "id"));
    r->SetOperation(GetInt(M, "operation"));
    r->SetOperationName(GetText(M, "operationName"));
    r->SetSource(GetBytes(M, "source"));
    const std::string hash = GetText(M, "hashAlgorithm");
    ByteArray oid;
    // Empty text is let through and leaves the identifier empty; text that is there has to be a
    // proper object identifier.
    if (!hash.empty() && !TryStrToOID(hash, oid)) BadReply("hashAlgorithm is not an object identifier");
    r->SetHashAlgorithm(oid);
    r->SetDocumentID(GetText(M, "documentId"));
    r->SetAsyncData(GetBytes(M, "asyncData"));
    r->SetSignParameters(ReadSignParameters(M.Get("signParameters")));
    r->SetIncludeCertificates(GetBool(M, "includeCertificates"));
    return r;
  }
  if (kind == "response") {
    auto r = std::make_unique<TElDCOperationResponseMessage>();
    r->SetID(GetText(M, "id"));
    r->SetRequestID(GetText(M, "requestId"));
    r->SetOperation(GetInt(M, "operation"));
    r->SetResult(GetBytes(M, "result"));
    std::vector<TJSONValue> storage;
    // A response may leave its parameters out altogether, which is why they are looked up with
    // Find and tested.
    if (const TJSONValue* params = M.Find("parameters"))
      for (const TJSONValue& p : *Items(*params, storage)) r->GetParameters().Add(GetText(p, "key"), GetBytes(p, "value"));
    return r;
  }
  if (kind == "error") {
    auto e = std::make_unique<TElDCErrorMessage>();
    e->SetID(GetText(M, "id"));
    e->SetRequestID(GetText(M, "requestId"));
    e->SetCode(GetInt(M, "code"));
    e->SetErrorMessage(GetText(M, "message"));
    return e;
  }
  BadReply("unknown message kind \"" + kind + "\"");
}

// Takes type, subtype and messages from the object, keeping the messages in their order; other
// members do not reach the state.
std::unique_ptr<TElDCAsyncState> ReadState(const TJSONValue& S) {
  auto state = std::make_unique<TElDCAsyncState>();
  state->SetAsyncStateType(GetText(S, "type"));
  state->SetSubtype(GetText(S, "subtype"));
  std::vector<TJSONValue> storage;
  for (const TJSONValue& m : *Items(S.Get("messages"), storage)) state->AddMessage(ReadMessage(m));
  return state;
}

// --- XML: the same tree, elements for members and "item" for array entries ------

void AppendTree(TElXMLDOMDocument& Doc, TElXMLDOMNode* Parent, const std::string& Name, const TJSONValue& V) {
  // Walks the tree depth first, one element per value. Member names become element names, so a new
  // member needs a name that is valid in XML. A response with one parameter comes out as
  // "parameters" holding one "item", which holds "key" and "value".
  TElXMLDOMElement* e = Doc.CreateElement(Name);
  Parent->AppendChild(e);
  switch (V.GetKind()) {
    case jkObject:
      for (const TJSONValue::Member& m : V.Members()) AppendTree(Doc, e, m.first, m.second);
      break;
    case jkArray:
      for (size_t i = 0; i < V.Size(); ++i) AppendTree(Doc, e, kXMLItem, V.At(i));
      break;
    case jkBoolean: e->AppendChild(Doc.CreateTextNode(V.AsBoolean() ? "true" : "false")); break;
    case jkNumber: e->AppendChild(Doc.CreateTextNode(V.AsNumberText())); break;
    case jkString:
      // A reader turns a carriage return in text into a line feed.
      if (V.AsString().find('\r') != std::string::npos)
        throw EElDCProcessingError(SB_DC_ERROR_INVALID_STATE_PARAMS,
                                   "A carriage return in " + Name + " cannot travel in the XML form");
      // An empty string leaves the element without a text node, and ReadTree turns such an element
      // back into an empty string.
      if (!V.AsString().empty()) e->AppendChild(Doc.CreateTextNode(V.AsString()));
      break;
    case jkNull: break;
  }
}

std::string WriteXML(const std::string& RootName, const TJSONValue& Root) {
  TElXMLDOMDocument doc;
  doc.SetEncoding("UTF-8");
  // Without a byte order mark the returned text starts directly with the document.
  doc.SetWriteBOM(false);
  AppendTree(doc, &doc, RootName, Root);
  const ByteArray bytes = doc.SaveToBytes();
  return std::string(bytes.begin(), bytes.end());
}

// Elements become objects, or arrays when every child is an "item"; text
// becomes a string. Mixed content, attributes and repeated names are refused.
TJSONValue ReadTree(TElXMLDOMNode* E, bool AsList) {
  // XML cannot tell an empty list from an empty string, so AsList says which one the caller
  // expects. It decides the outcome for an element without child elements, and it makes "item"
  // children compulsory for the rest.
  std::vector<TElXMLDOMNode*> elements;
  std::string text;
  for (TElXMLDOMNode* c = E->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() == ELEMENT_NODE) elements.push_back(c);
    else if (c->GetNodeType() == TEXT_NODE || c->GetNodeType() == CDATA_SECTION_NODE) text += c->GetNodeValue();
    else if (c->GetNodeType() != COMMENT_NODE) BadReply("unexpected XML node");
  }
  if (E->HasAttributes()) BadReply("unexpected XML attribute");
  if (elements.empty()) {
    // White space inside an empty list element is taken as layout. In a plain value the same white
    // space is kept as part of the text.
    if (AsList && Trim(text).empty()) return TJSONValue::Array();
    return TJSONValue::String(text);
  }
  // White space between child elements is allowed, so an indented document reads like a compact
  // one.
  if (!Trim(text).empty()) BadReply("mixed XML content");
  // Without the hint the first child decides: a first child named "item" makes the element a list,
  // and the check below then holds the others to the same name.
  if (AsList || elements.front()->GetNodeName() == kXMLItem) {
    TJSONValue a = TJSONValue::Array();
    for (TElXMLDOMNode* c : elements) {
      if (c->GetNodeName() != kXMLItem) BadReply("XML list entry expected");
      a.Append(ReadTree(c, false));
    }
    return a;
  }
  TJSONValue o = TJSONValue::Object();
  for (TElXMLDOMNode* c : elements) {
    const std::string name = c->GetNodeName();
    if (o.Find(name)) BadReply("repeated XML element " + name);
    // These two names are the lists inside a state. A new list member has to be named here for its
    // empty form to come back as an array.
    o.Set(name, ReadTree(c, name == "messages" || name == "parameters"));
  }
  return o;
}

std::vector<std::unique_ptr<TElDCAsyncState>> StatesOf(const TJSONValue& Root, bool List) {
  std::vector<std::unique_ptr<TElDCAsyncState>> out;
  if (!List) {
    out.push_back(ReadState(Root));
    return out;
  }
  // An empty list is accepted and gives no states; the callers decide what that means to them.
  for (size_t i = 0; i < Root.Size(); ++i) out.push_back(ReadState(Root.At(i)));
  return out;
}

}  // namespace

// The MAC runs over the request identifier, one zero byte and the raw source bytes, not their
// Base64 text. Whoever checks it has to feed the same parts in the same order.
ByteArray CDCAuthUtils::ComputeRequestMAC(const std::string& KeySecret, const TElDCOperationRequestMessage& Request) {
  TElHMACKeyMaterial km;
  // The hash is given a pointer to this key object. Declared first, the key is destroyed after the
  // hash.
  km.SetKey(ByteSpan(reinterpret_cast<const uint8_t*>(KeySecret.data()), KeySecret.size()));
  std::unique_ptr<TElHashFunction> h = TElHashFunction::CreateHMAC(kHMACSHA256, &km);
  h->UpdateBytes(ByteSpan(reinterpret_cast<const uint8_t*>(Request.GetID().data()), Request.GetID().size()));
  // Marks where the identifier ends. Without it, "ab" followed by "c" and "a" followed by "bc"
  // would feed the same bytes and give the same MAC.
  const uint8_t zero = 0;
  h->Update(&zero, 1);
  h->UpdateBytes(Request.GetSource());
  return h->Finish();
}

std::string CDCAuthUtils::EncodeState(const TElDCAsyncState& State, bool JSON,
                                      const TDCRequestCredentials* Credentials) {
  const TJSONValue tree = StateTree(State, Credentials);
  return JSON ? JSONWrite(tree) : WriteXML(kXMLState, tree);
}

std::vector<std::unique_ptr<TElDCAsyncState>> CDCAuthUtils::DecodeStates(std::string_view Reply, bool JSON) {
  // Size and text encoding are checked before a parser sees the reply, so an oversized one costs
  // no parsing.
  if (Reply.size() > SB_DC_MAX_STATE_SIZE) BadReply("reply too large");
  if (!IsValidUtf8(Reply)) BadReply("reply is not UTF-8 text");
  try {
    if (JSON) {
      const TJSONValue root = JSONParse(Reply);
      // An object with "states" and no "messages" is a list of states. An object that has both is
      // read as a single state.
      if (root.GetKind() == jkObject && root.Find("states") && !root.Find("messages"))
        return StatesOf(root.Get("states"), true);
      return StatesOf(root, false);
    }
    // No document types: nothing in a reply may define entities.
    if (Reply.find("<!DOCTYPE") != std::string_view::npos || Reply.find("<!ENTITY") != std::string_view::npos)
      BadReply("XML document type declarations are not accepted");
    TElXMLDOMDocument doc;
    doc.LoadFromBytes(ByteSpan(reinterpret_cast<const uint8_t*>(Reply.data()), Reply.size()));
    if (doc.GetDocType()) BadReply("XML document type declarations are not accepted");
    TElXMLDOMElement* root = doc.GetDocumentElement();
    if (!root) BadReply("no XML root element");
    const std::string name = root->GetNodeName();
    if (name == kXMLState) return StatesOf(ReadTree(root, false), false);
    if (name == kXMLStates) return StatesOf(ReadTree(root, true), true);
    BadReply("unexpected XML root element " + name);
  } catch (const EElDCProcessingError&) {
    // Errors already in the final form pass unchanged; the general handler below would otherwise
    // wrap them in a second message.
    throw;
  } catch (const std::exception& e) {
    // Fatal exceptions keep their type. Other failures, such as those of the JSON or XML parser,
    // are reported as bad state data, so callers have one exception type to handle for a malformed
    // reply.
    if (IsFatalException(e)) throw;
    BadReply(e.what());
  }
}

std::unique_ptr<TElDCAsyncState> CDCAuthUtils::FindStateByDocumentID(std::string_view Reply,
                                                                     const std::string& DocumentID, bool JSON) {
  std::vector<std::unique_ptr<TElDCAsyncState>> states = DecodeStates(Reply, JSON);
  // Without an identifier there is nothing to choose by, so the reply has to hold exactly one
  // state; none or several end in the exception below.
  if (DocumentID.empty()) {
    if (states.size() == 1) return std::move(states.front());
  } else {
    // The first state with a matching request wins and is moved out to the caller; the remaining
    // states are freed with the vector.
    for (auto& s : states)
      for (int32_t i = 0; i < s->GetMessageCount(); ++i) {
        const TElDCMessage* m = s->GetMessage(i);
        // The kind is tested before the cast, because the document identifier is read from the
        // request class.
        if (m->GetKind() == dmkOperationRequest &&
            static_cast<const TElDCOperationRequestMessage*>(m)->GetDocumentID() == DocumentID)
          return std::move(s);
      }
  }
  throw EElDCProcessingError(SB_DC_ERROR_BAD_STATE_DATA, "No asynchronous state for document \"" + DocumentID + "\"");
}

}  // namespace ovik
