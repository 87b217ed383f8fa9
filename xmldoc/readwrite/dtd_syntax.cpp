#include "xmldoc/readwrite/dtd_syntax.h"

#include <set>

#include "rtl/text.h"
#include "xmldoc/text/xml_utils.h"

namespace ovik {

namespace {

// A recursive-descent reader of the DOCTYPE grammar of XML 1.0 (fifth
// edition) that only answers whether the text follows it.
class TDocTypeChecker {
public:
  explicit TDocTypeChecker(std::u16string_view text) : T(text) {}

  bool Run(size_t& offset, std::string& reason) {
    bool ok = DocType();
    offset = FFailAt;
    reason = FReason;
    return ok;
  }

private:
  std::u16string_view T;
  size_t P = 0;
  size_t FFailAt = 0;
  std::string FReason;
  // General entities declared so far: a default value may only refer to those.
  std::set<std::u16string> FDeclared{u"lt", u"gt", u"amp", u"apos", u"quot"};

  bool Fail(const char* why) {
    if (FReason.empty()) {
      FFailAt = P;
      FReason = why;
    }
    return false;
  }
  bool AtEnd() const { return P >= T.size(); }
  char16_t Cur() const { return P < T.size() ? T[P] : 0; }
  bool Lit(std::u16string_view s) {
    if (T.substr(P, s.size()) != s) return false;
    P += s.size();
    return true;
  }
  bool S() {
    size_t start = P;
    while (!AtEnd() && IsXMLWhiteSpace(T[P])) ++P;
    return P > start;
  }
  // One name character (a surrogate pair of the planes 1 to 14 counts).
  bool NameUnit(bool start) {
    char16_t c = Cur();
    if (c >= 0xD800 && c <= 0xDB7F && P + 1 < T.size() && T[P + 1] >= 0xDC00 && T[P + 1] <= 0xDFFF) {
      P += 2;
      return true;
    }
    if (AtEnd() || !(start ? IsNameStartChar(c) : IsNameChar(c))) return false;
    ++P;
    return true;
  }
  bool Name() {
    if (!NameUnit(true)) return Fail("a name is expected");
    while (NameUnit(false)) {
    }
    return true;
  }
  bool Nmtoken() {
    if (!NameUnit(false)) return Fail("a name token is expected");
    while (NameUnit(false)) {
    }
    return true;
  }
  bool Quoted(bool pubid) {
    char16_t q = Cur();
    if (q != u'"' && q != u'\'') return Fail("a quoted literal is expected");
    ++P;
    while (!AtEnd() && T[P] != q) {
      char16_t c = T[P];
      if (pubid) {
        bool ok = c == 0x20 || c == 0xD || c == 0xA || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                  (c >= u'0' && c <= u'9') || std::u16string_view(u"-'()+,./:=?;!*#@$_%").find(c) != std::u16string_view::npos;
        if (!ok) return Fail("the character cannot occur in a public identifier");
      }
      ++P;
    }
    if (AtEnd()) return Fail("the literal is not closed");
    ++P;
    return true;
  }
  bool Reference(bool mustBeDeclared = false) {  // after '&'
    if (Lit(u"#x")) {
      size_t s = P;
      while (!AtEnd() && IsHexDigit(T[P])) ++P;
      if (P == s) return Fail("a character reference is malformed");
    } else if (Lit(u"#")) {
      size_t s = P;
      while (!AtEnd() && IsDecimalDigit(T[P])) ++P;
      if (P == s) return Fail("a character reference is malformed");
    } else {
      size_t start = P;
      if (!Name()) return false;
      if (mustBeDeclared && !FDeclared.count(std::u16string(T.substr(start, P - start))))
        return Fail("the entity is not declared before this reference");
    }
    if (!Lit(u";")) return Fail("a reference must end with ';'");
    return true;
  }
  bool EntityValue() {
    char16_t q = Cur();
    if (q != u'"' && q != u'\'') return Fail("the entity value must be quoted");
    ++P;
    while (!AtEnd() && T[P] != q) {
      char16_t c = T[P++];
      if (c == u'%') return Fail("parameter-entity references cannot occur in the internal subset's markup");
      if (c == u'&' && !Reference()) return false;
    }
    if (AtEnd()) return Fail("the entity value is not closed");
    ++P;
    return true;
  }
  bool AttValue() {
    char16_t q = Cur();
    if (q != u'"' && q != u'\'') return Fail("the default value must be quoted");
    ++P;
    while (!AtEnd() && T[P] != q) {
      char16_t c = T[P++];
      if (c == u'<') return Fail("'<' cannot occur in an attribute value");
      if (c == u'&' && !Reference(true)) return false;
    }
    if (AtEnd()) return Fail("the default value is not closed");
    ++P;
    return true;
  }
  bool ExternalID(bool publicIdAllowed) {
    if (Lit(u"SYSTEM")) {
      if (!S()) return Fail("white space is expected after SYSTEM");
      return Quoted(false);
    }
    if (Lit(u"PUBLIC")) {
      if (!S()) return Fail("white space is expected after PUBLIC");
      if (!Quoted(true)) return false;
      size_t before = P;
      bool space = S();
      if (Cur() == u'"' || Cur() == u'\'') {
        if (!space) return Fail("white space is expected before the system literal");
        return Quoted(false);
      }
      P = before;
      if (!publicIdAllowed) return Fail("a system literal is expected");
      return true;
    }
    return Fail("SYSTEM or PUBLIC is expected");
  }
  bool Close() {
    S();
    if (!Lit(u">")) return Fail("'>' is expected");
    return true;
  }
  bool Repeat() {
    if (Cur() == u'?' || Cur() == u'*' || Cur() == u'+') ++P;
    return true;
  }
  bool Cp() {
    if (Lit(u"(")) return ChoiceOrSeq();
    return Name() && Repeat();
  }
  bool ChoiceOrSeq() {  // after '('
    S();
    if (!Cp()) return false;
    S();
    char16_t sep = 0;
    while (Cur() == u'|' || Cur() == u',') {
      if (sep != 0 && Cur() != sep) return Fail("'|' and ',' cannot be mixed in one group");
      sep = Cur();
      ++P;
      S();
      if (!Cp()) return false;
      S();
    }
    if (!Lit(u")")) return Fail("')' is expected");
    return Repeat();
  }
  bool ElementDecl() {
    if (!S()) return Fail("white space is expected after <!ELEMENT");
    if (!Name()) return false;
    if (!S()) return Fail("white space is expected after the element name");
    if (Lit(u"EMPTY") || Lit(u"ANY")) return Close();
    if (!Lit(u"(")) return Fail("EMPTY, ANY or '(' is expected");
    S();
    if (Lit(u"#PCDATA")) {
      S();
      bool names = false;
      while (Lit(u"|")) {
        S();
        if (!Name()) return false;
        S();
        names = true;
      }
      if (!Lit(u")")) return Fail("')' is expected");
      if (Lit(u"*")) return Close();
      if (names) return Fail("mixed content with names must end with ')*'");
      return Close();
    }
    if (!ChoiceOrSeq()) return false;
    return Close();
  }
  bool AttlistDecl() {
    if (!S()) return Fail("white space is expected after <!ATTLIST");
    if (!Name()) return false;
    for (;;) {
      bool space = S();
      if (Lit(u">")) return true;
      if (!space) return Fail("white space is expected before an attribute definition");
      if (!Name()) return false;
      if (!S()) return Fail("white space is expected after the attribute name");
      static const std::u16string_view kTypes[] = {u"CDATA", u"IDREFS", u"IDREF", u"ID", u"ENTITY", u"ENTITIES",
                                                    u"NMTOKENS", u"NMTOKEN"};
      bool typed = false;
      if (Lit(u"NOTATION")) {
        if (!S()) return Fail("white space is expected after NOTATION");
        if (!Lit(u"(")) return Fail("'(' is expected");
        if (!NameList(false)) return false;
        typed = true;
      } else if (Lit(u"(")) {
        if (!NameList(true)) return false;
        typed = true;
      } else {
        for (std::u16string_view t : kTypes) {
          if (T.substr(P, t.size()) == t && !(P + t.size() < T.size() && IsNameChar(T[P + t.size()]))) {
            P += t.size();
            typed = true;
            break;
          }
        }
      }
      if (!typed) return Fail("an attribute type is expected");
      if (!S()) return Fail("white space is expected after the attribute type");
      if (Lit(u"#REQUIRED") || Lit(u"#IMPLIED")) continue;
      if (Lit(u"#FIXED")) {
        if (!S()) return Fail("white space is expected after #FIXED");
      }
      if (!AttValue()) return false;
    }
  }
  bool NameList(bool tokens) {  // after '('
    S();
    if (!(tokens ? Nmtoken() : Name())) return false;
    S();
    while (Lit(u"|")) {
      S();
      if (!(tokens ? Nmtoken() : Name())) return false;
      S();
    }
    if (!Lit(u")")) return Fail("')' is expected");
    return true;
  }
  bool EntityDecl() {
    if (!S()) return Fail("white space is expected after <!ENTITY");
    bool parameter = false;
    if (Lit(u"%")) {
      parameter = true;
      if (!S()) return Fail("white space is expected after '%'");
    }
    size_t nameStart = P;
    if (!Name()) return false;
    if (!parameter) FDeclared.insert(std::u16string(T.substr(nameStart, P - nameStart)));
    if (!S()) return Fail("white space is expected after the entity name");
    if (Cur() == u'"' || Cur() == u'\'') {
      if (!EntityValue()) return false;
      return Close();
    }
    if (!ExternalID(false)) return false;
    if (!parameter) {
      size_t before = P;
      bool space = S();
      if (Lit(u"NDATA")) {
        if (!space) return Fail("white space is expected before NDATA");
        if (!S()) return Fail("white space is expected after NDATA");
        if (!Name()) return false;
      } else {
        P = before;
      }
    }
    return Close();
  }
  bool NotationDecl() {
    if (!S()) return Fail("white space is expected after <!NOTATION");
    if (!Name()) return false;
    if (!S()) return Fail("white space is expected after the notation name");
    if (!ExternalID(true)) return false;
    return Close();
  }
  bool PI() {  // after "<?"
    size_t start = P;
    if (!Name()) return false;
    std::u16string_view target = T.substr(start, P - start);
    if (target.size() == 3 && (target[0] | 0x20) == u'x' && (target[1] | 0x20) == u'm' && (target[2] | 0x20) == u'l')
      return Fail("the target xml is reserved");
    if (Lit(u"?>")) return true;
    if (!S()) return Fail("white space is expected after the target");
    size_t end = T.find(u"?>", P);
    if (end == std::u16string_view::npos) return Fail("the processing instruction is not closed");
    P = end + 2;
    return true;
  }
  bool Comment() {  // after "<!--"
    size_t end = T.find(u"--", P);
    if (end == std::u16string_view::npos) return Fail("the comment is not closed");
    P = end + 2;
    if (!Lit(u">")) return Fail("'--' cannot occur in a comment");
    return true;
  }
  bool InternalSubset() {  // after '['
    for (;;) {
      S();
      if (AtEnd()) return Fail("the internal subset is not closed");
      if (Lit(u"]")) return true;
      if (Lit(u"%")) {
        if (!Name()) return false;
        if (!Lit(u";")) return Fail("a parameter-entity reference must end with ';'");
      } else if (Lit(u"<!--")) {
        if (!Comment()) return false;
      } else if (Lit(u"<?")) {
        if (!PI()) return false;
      } else if (Lit(u"<!ELEMENT")) {
        if (!ElementDecl()) return false;
      } else if (Lit(u"<!ATTLIST")) {
        if (!AttlistDecl()) return false;
      } else if (Lit(u"<!ENTITY")) {
        if (!EntityDecl()) return false;
      } else if (Lit(u"<!NOTATION")) {
        if (!NotationDecl()) return false;
      } else {
        return Fail("a markup declaration is expected");
      }
    }
  }
  bool DocType() {
    S();
    if (!Name()) return false;
    bool space = S();
    if (Cur() == u'S' || Cur() == u'P') {
      if (!space) return Fail("white space is expected after the document type name");
      if (!ExternalID(false)) return false;
      S();
    }
    if (Lit(u"[")) {
      if (!InternalSubset()) return false;
      S();
    }
    if (!AtEnd()) return Fail("the document type declaration does not end here");
    return true;
  }
};

}  // namespace

bool CheckDocTypeSyntax(std::u16string_view text, size_t& outErrorOffset, std::string& outReason) {
  TDocTypeChecker checker(text);
  return checker.Run(outErrorOffset, outReason);
}

}  // namespace ovik
