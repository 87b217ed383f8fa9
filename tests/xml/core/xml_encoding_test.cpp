// Documents in encodings other than UTF-8: what a single-byte charset can
// hold, the stateful UTF-7 forms, and the names a declaration may use.
#include <gtest/gtest.h>

#include <functional>

#include "rtl/streams.h"
#include "rtl/text.h"
#include "xml/core/xml_codec.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_errors.h"

namespace ovik {
namespace xml_encoding_test {
namespace {

std::string Save(TElXMLDOMDocument& d, const std::string& enc) { return StringOf(d.SaveToBytes(enc)); }

// A letter of the charset's own script and its byte there.
struct OwnLetter {
  const char* encoding;
  const char* utf8;
  uint32_t cp;
  char byte;
};
const OwnLetter kOwnLetters[] = {
    {"koi8-r", "\xD0\xB6", 0x436, '\xD6'},        {"iso-8859-5", "\xD0\xB6", 0x436, '\xD6'},
    {"cp866", "\xD0\xB6", 0x436, '\xA6'},         {"windows-1251", "\xD0\xB6", 0x436, '\xE6'},
    {"iso-8859-7", "\xCE\xBB", 0x3BB, '\xEB'},    {"koi8-u", "\xD1\x97", 0x457, '\xA7'},
    {"ibm437", "\xC3\xA9", 0xE9, '\x82'},         {"us-ascii", "A", 0x41, 'A'},
};

// Latin letters with marks that these charsets lack; their transliteration
// to the bare letter must not count as the character itself.
const uint32_t kForeign[] = {0xE9, 0x161, 0x10D, 0x142};

TEST(XmlEncoding, CanEncodeFollowsTheCharsetsOwnTable) {
  for (const OwnLetter& c : kOwnLetters) {
    SCOPED_TRACE(c.encoding);
    std::unique_ptr<TElXMLCodec> codec = CreateCodecByName(c.encoding);
    EXPECT_TRUE(codec->CanEncode(c.cp));
    for (uint32_t f : kForeign) {
      if (f != c.cp) {
        EXPECT_FALSE(codec->CanEncode(f)) << std::hex << f;
      }
    }
  }
}

TEST(XmlEncoding, ForeignCharactersAreReferencedOrRefused) {
  for (const OwnLetter& c : kOwnLetters) {
    SCOPED_TRACE(c.encoding);
    TElXMLDOMDocument doc;
    doc.SetWriteBOM(false);
    auto* e = static_cast<TElXMLDOMElement*>(doc.AppendChild(doc.CreateElement("r")));
    e->SetAttribute("a", "\xC5\xA1" + std::string(c.utf8));
    e->AppendChild(doc.CreateTextNode("\xC4\x8D" + std::string(c.utf8)));
    const std::string got = Save(doc, c.encoding);
    EXPECT_EQ(got.substr(got.find("<r")),
              std::string("<r a=\"&#x161;") + c.byte + "\">&#x10D;" + c.byte + "</r>");
    TElXMLDOMDocument back;
    back.LoadFromBytes(BytesOf(got));
    EXPECT_EQ(back.GetDocumentElement()->GetAttribute("a"), "\xC5\xA1" + std::string(c.utf8));
    EXPECT_EQ(GetTextContent(back.GetDocumentElement()), "\xC4\x8D" + std::string(c.utf8));

    // Markup has no character references: such a document cannot be saved.
    struct Markup {
      const char* what;
      std::function<TElXMLDOMNode*()> make;
    };
    const Markup kMarkup[] = {
        {"element name", [&] { return doc.CreateElement("\xC3\xA9l\xC5\xA1"); }},
        {"comment", [&] { return doc.CreateComment("\xC5\xA1"); }},
        {"processing instruction", [&] { return doc.CreateProcessingInstruction("pi", "\xC4\x8D"); }},
    };
    for (const Markup& m : kMarkup) {
      TElXMLDOMNode* n = e->AppendChild(m.make());
      EXPECT_THROW(Save(doc, c.encoding), EElXMLEncodingError) << m.what;
      e->RemoveChild(n);
    }
    e->SetAttribute("at\xC4\x8D", "1");
    EXPECT_THROW(Save(doc, c.encoding), EElXMLEncodingError);
  }
}

TEST(XmlEncoding, Big5HkscsPairsReadAsLetterAndMark) {
  // 88 62, 88 64, 88 A3 and 88 A5 are each a letter followed by a combining
  // mark; 88 66 is the letter alone. In text, in an attribute value and at
  // the end of the text, where the parser looks ahead for markup.
  const std::string in = "<?xml version=\"1.0\" encoding=\"big5-hkscs\"?>"
                         "<r a=\"\x88\x62\x88\x66\"><t>\x88\x64x\x88\xA3</t><t>\x88\xA5</t></r>";
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(BytesOf(in));
  TElXMLDOMElement* r = doc.GetDocumentElement();
  EXPECT_EQ(r->GetAttribute("a"), "\u00CA\u0304\u00CA");
  EXPECT_EQ(GetTextContent(r), "\u00CA\u030Cx\u00EA\u0304\u00EA\u030C");
  // Saved in the same charset the text survives (a mark the charset holds
  // only inside a pair is written as a reference).
  TElXMLDOMDocument back;
  back.LoadFromBytes(BytesOf(Save(doc, "big5-hkscs")));
  EXPECT_EQ(back.GetDocumentElement()->GetAttribute("a"), "\u00CA\u0304\u00CA");
  EXPECT_EQ(GetTextContent(back.GetDocumentElement()), GetTextContent(r));
}

TEST(XmlEncoding, Utf7IsRefusedForDocuments) {
  TElXMLDOMDocument doc;
  doc.AppendChild(doc.CreateElement("r"))->AppendChild(doc.CreateTextNode("\xC3\xA9\xE2\x82\xAC"));
  for (const char* name : {"utf-7", "UNICODE-1-1-UTF-7", "imap4-utf-7", "x-imap4-modified-utf7"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(Save(doc, name), EElXMLEncodingError);
    EXPECT_THROW(CreateCodecByName(name), EElXMLEncodingError);
  }
  // Recognised by its first bytes ("<" as "+ADw"), or declared.
  const char* kInputs[] = {
      "+ADw-r+AD4-x+ADw-/r+AD4-",
      "<?xml version=\"1.0\" encoding=\"utf-7\"?><r/>",
      "<?xml version=\"1.0\" encoding=\"UTF7\"?><r/>",
  };
  for (const char* in : kInputs) {
    SCOPED_TRACE(in);
    TElXMLDOMDocument d;
    try {
      d.LoadFromBytes(BytesOf(std::string(in)));
      ADD_FAILURE() << "loaded";
    } catch (const EElXMLEncodingError& e) {
      EXPECT_NE(std::string(e.what()).find("UTF-7"), std::string::npos) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "other error: " << e.what();
    }
  }
}

TEST(XmlEncoding, DeclaredNameMayBeAnyAliasOfTheDetectedEncoding) {
  struct Case {
    std::string bytes;
    bool loads;
  };
  const std::string bom = "\xEF\xBB\xBF";
  auto decl = [](const std::string& enc) { return "<?xml version=\"1.0\" encoding=\"" + enc + "\"?>"; };
  std::string utf16 = "\xFF\xFE";
  for (char ch : decl("unicode") + "<r>") utf16 += std::string(1, ch) + '\0';
  utf16 += std::string("\xE9\0<\0/\0r\0>\0", 10);
  const Case kCases[] = {
      {bom + decl("utf-8") + "<r>\xC3\xA9</r>", true},
      {bom + decl("utf8") + "<r>\xC3\xA9</r>", true},
      {bom + decl("UTF8") + "<r>\xC3\xA9</r>", true},
      {bom + decl("unicode-1-1-utf-8") + "<r>\xC3\xA9</r>", true},
      {decl("utf8") + "<r>\xC3\xA9</r>", true},
      {utf16, true},
      // A byte-order mark still rules out any other encoding.
      {bom + decl("iso-8859-1") + "<r>\xC3\xA9</r>", false},
      {bom + decl("utf-16") + "<r>\xC3\xA9</r>", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    TElXMLDOMDocument d;
    if (!c.loads) {
      EXPECT_THROW(d.LoadFromBytes(BytesOf(c.bytes)), EElXMLError);
      continue;
    }
    try {
      d.LoadFromBytes(BytesOf(c.bytes));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(GetTextContent(d.GetDocumentElement()), "\xC3\xA9");
  }
}

}  // namespace
}  // namespace xml_encoding_test
}  // namespace ovik
