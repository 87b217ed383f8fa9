// DerivedKey: ConcatKDF and PBKDF2 keys equal openssl kdf's, and the
// documents read and write strictly.
#include <gtest/gtest.h>

#include "rtl/bytes.h"
#include "tests/xml/dsig/dsig_test_util.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_derived_key.h"
#include "xml/dsig/xml_keyinfo.h"

namespace ovik {
namespace {

using test::CodeOfError;
using test::ParseDsigText;

// Loads KeyInfo fixtures through LoadDerived, picks out the derivation method by dynamic_cast and
// compares what DeriveKey returns with key bytes stored as hex. The other tests build small
// documents in place and check the values read, the attributes written and the numeric error code
// of each refusal. A method is filled by LoadFromXML or by setters before DeriveKey or SaveToXML
// is called on it. Trailing newlines and spaces are cut from fixture text here, so the hex
// fixtures decode without them.
std::string FixtureText(const std::string& name) {
  ByteArray b = test::ReadDsigFile("keyinfo/" + name);
  std::string s(b.begin(), b.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// For fixtures that hold raw bytes as hex digits: the shared secret and the expected keys.
ByteArray FixtureHex(const std::string& name) { return HexToBinary(FixtureText(name)); }

// The first DerivedKey among the KeyInfo items of the document.
struct DerivedDoc {
  // Declared before keyInfo, so it is destroyed after it and the DOM outlives the items read from
  // it.
  std::unique_ptr<TElXMLDOMDocument> doc;
  TElXMLKeyInfo keyInfo;
  // Points to an item held by keyInfo, so it is valid only while this struct lives; null when the
  // KeyInfo has no DerivedKey.
  TElXMLKeyInfoDerivedKeyData* item = nullptr;
};

// Errors thrown while reading pass through to the caller, which the refusal tests rely on. A
// document without a DerivedKey does not throw but leaves item null, so callers assert it before
// use.
std::unique_ptr<DerivedDoc> LoadDerived(const std::string& text) {
  auto d = std::make_unique<DerivedDoc>();
  d->doc = ParseDsigText(text);
  d->keyInfo.LoadFromXML(FindElementByNameNS(d->doc->GetDocumentElement(), "KeyInfo", SXMLDSigNamespace));
  for (int32_t i = 0; i < d->keyInfo.GetCount() && !d->item; ++i)
    d->item = dynamic_cast<TElXMLKeyInfoDerivedKeyData*>(d->keyInfo.GetItem(i));
  return d;
}

ByteArray Password() { return ByteArray{'c', 'o', 'r', 'r', 'e', 'c', 't', ' ', 'h', 'o', 'r', 's', 'e'}; }

// The length passed to DeriveKey counts bits: 384 gives the 48 bytes of the fixture, 128 gives 16.
TEST(DsigDerivedKey, ConcatKDFEqualsOpenSSL) {
  auto d = LoadDerived(FixtureText("derived_concat.xml"));
  ASSERT_TRUE(d->item);
  EXPECT_EQ(d->item->GetDerivedKeyName(), "session");
  EXPECT_EQ(d->item->GetMasterKeyName(), "shared");
  EXPECT_EQ(d->item->GetRecipient(), "bob");
  auto* m = dynamic_cast<TElXMLKeyInfoConcatKDFDerivationMethod*>(d->item->GetKeyDerivationMethod());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetAlgorithmID(), ByteArray({0xA1, 0xB2}));
  ByteArray z = FixtureHex("derived_concat.z");
  ByteArray expected = FixtureHex("derived_concat.key");
  ASSERT_EQ(expected.size(), 48u);
  EXPECT_EQ(m->DeriveKey(z, 384), expected);  // two rounds
  // The length asked does not enter the hash, so a shorter key is a prefix of a longer one.
  EXPECT_EQ(m->DeriveKey(z, 128), ByteArray(expected.begin(), expected.begin() + 16));
  EXPECT_TRUE(m->DeriveKey(z, 0).empty());
  // The setter takes any URI; an unknown digest is refused only when a key is derived, with a code
  // of its own rather than the 725009 of a bad document.
  m->SetDigestMethod("urn:unknown");
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { m->DeriveKey(z, 128); }), 725763);
}

TEST(DsigDerivedKey, PBKDF2EqualsOpenSSL) {
  // The same steps run for both fixtures, so each assertion carries the name to tell which one
  // failed.
  for (std::string name : {"derived_pbkdf2", "derived_pbkdf2_sha1"}) {
    auto d = LoadDerived(FixtureText(name + ".xml"));
    ASSERT_TRUE(d->item) << name;
    auto* m = dynamic_cast<TElXMLKeyInfoPBKDF2DerivationMethod*>(d->item->GetKeyDerivationMethod());
    ASSERT_TRUE(m) << name;
    ByteArray expected = FixtureHex(name + ".key");
    // The length is the document's, whatever is asked.
    EXPECT_EQ(m->DeriveKey(Password(), 8), expected) << name;

    // Written and read again, the same key.
    TElXMLDOMDocument out;
    // SaveToXML returns an element without placing it in the document; it has to be appended
    // before GetDocumentElement can find it below.
    out.AppendChild(d->item->SaveToXML(&out, nullptr));
    TElXMLKeyInfoDerivedKeyData again(true);
    again.LoadFromXML(out.GetDocumentElement());
    EXPECT_EQ(again.GetDerivedKeyName(), "file");
    // Zero bits asked still gives the full key here, whereas ConcatKDF returns an empty one for
    // zero.
    EXPECT_EQ(again.GetKeyDerivationMethod()->DeriveKey(Password(), 0), expected) << name;
  }
}

// A count or length above the bounds is refused when the document is read,
// before any derivation could run for it.
TEST(DsigDerivedKey, HugeIterationCountRefusedAtLoad) {
  std::string huge = FixtureText("derived_pbkdf2_huge.xml");
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { LoadDerived(huge); }), 725009);
  std::string length = FixtureText("derived_pbkdf2.xml");
  size_t at = length.find("<xenc11:KeyLength>32<");
  ASSERT_NE(at, std::string::npos);
  // The opening tag is 18 characters long, so at + 18 is where the two digits of 32 start.
  length.replace(at + 18, 2, "4096");
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { LoadDerived(length); }), 725009);
  std::string zero = FixtureText("derived_pbkdf2.xml");
  // Were >1000< not in the fixture, find would give npos and replace would throw
  // std::out_of_range, so a changed fixture cannot pass unnoticed.
  zero.replace(zero.find(">1000<"), 6, ">0<");
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { LoadDerived(zero); }), 725009);
}

// Builds a KeyDerivationMethod with attrs pasted as they are into ConcatKDFParams. A non-empty
// wrap names an element put around the params, which moves them one level down.
std::string ConcatMethod(const std::string& attrs, const std::string& wrap = "") {
  return "<xenc11:KeyDerivationMethod xmlns:xenc11=\"http://www.w3.org/2009/xmlenc11#\" "
         "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Algorithm=\"http://www.w3.org/2009/xmlenc11#ConcatKDF\">" +
         (wrap.empty() ? "" : "<" + wrap + ">") + "<xenc11:ConcatKDFParams " + attrs +
         "><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/></xenc11:ConcatKDFParams>" +
         (wrap.empty() ? "" : "</" + wrap + ">") + "</xenc11:KeyDerivationMethod>";
}

// These attributes are hex with a first byte that counts padding bits. That byte is dropped on
// reading: 000102 becomes the bytes 1 and 2, and 00 alone is an empty value.
TEST(DsigDerivedKey, ConcatKDFBitStrings) {
  TElXMLKeyInfoConcatKDFDerivationMethod m;
  auto ok = ParseDsigText(ConcatMethod("AlgorithmID=\"00\" PartyUInfo=\"000102\" PartyVInfo=\"00ff\"", "x"));
  m.LoadFromXML(ok->GetDocumentElement());  // found below another child too
  EXPECT_TRUE(m.GetAlgorithmID().empty());
  EXPECT_EQ(m.GetPartyUInfo(), ByteArray({1, 2}));
  EXPECT_EQ(m.GetPartyVInfo(), ByteArray({0xFF}));
  TElXMLDOMDocument out;
  out.AppendChild(m.SaveToXML(&out));
  TElXMLDOMElement* params = FindElementByNameNS(out.GetDocumentElement(), "ConcatKDFParams", SXMLEnc11Namespace);
  // An empty value is written as an empty bit string, which reads back.
  EXPECT_EQ(params->GetAttribute("AlgorithmID"), "00");
  // The padding byte is put back on writing, while SuppPubInfo, absent from the input, stays
  // absent instead of becoming 00.
  EXPECT_EQ(params->GetAttribute("PartyUInfo"), "000102");
  EXPECT_FALSE(params->HasAttribute("SuppPubInfo"));
  TElXMLKeyInfoConcatKDFDerivationMethod again;
  again.LoadFromXML(out.GetDocumentElement());
  EXPECT_TRUE(again.GetAlgorithmID().empty());

  // In order: a padding count of 1, an odd number of digits, digits that are not hex, a value
  // without even the padding byte, and PartyVInfo left out.
  for (const char* attrs : {"AlgorithmID=\"0102\" PartyUInfo=\"00\" PartyVInfo=\"00\"",
                            "AlgorithmID=\"001\" PartyUInfo=\"00\" PartyVInfo=\"00\"",
                            "AlgorithmID=\"00zz\" PartyUInfo=\"00\" PartyVInfo=\"00\"",
                            "AlgorithmID=\"00\" PartyUInfo=\"\" PartyVInfo=\"00\"",
                            "AlgorithmID=\"00\" PartyUInfo=\"00\""}) {
    auto bad = ParseDsigText(ConcatMethod(attrs));
    EXPECT_EQ(CodeOfError<EElXMLError>([&] { m.LoadFromXML(bad->GetDocumentElement()); }), 725009) << attrs;
  }
}

// A child from a foreign namespace is skipped, but an unknown child in the xenc11 namespace or an
// unknown derivation algorithm stops the load.
TEST(DsigDerivedKey, DerivedKeyChildren) {
  const std::string head =
      "<xenc11:DerivedKey xmlns:xenc11=\"http://www.w3.org/2009/xmlenc11#\" xmlns:o=\"urn:o\">";
  TElXMLKeyInfoDerivedKeyData data(true);
  auto other = ParseDsigText(head + "<o:Note/><xenc11:DerivedKeyName>n</xenc11:DerivedKeyName></xenc11:DerivedKey>");
  data.LoadFromXML(other->GetDocumentElement());
  EXPECT_EQ(data.GetDerivedKeyName(), "n");
  for (std::string body : {"<xenc11:Unknown/>",
                           "<xenc11:KeyDerivationMethod Algorithm=\"http://www.w3.org/2009/xmlenc11#hkdf\"/>"}) {
    auto bad = ParseDsigText(head + body + "</xenc11:DerivedKey>");
    EXPECT_EQ(CodeOfError<EElXMLError>([&] { data.LoadFromXML(bad->GetDocumentElement()); }), 725009) << body;
  }
  // The local name matches but the element has no namespace, which is enough to refuse it. The
  // text of the error is checked here, so the exception is caught directly instead of through
  // CodeOfError.
  auto wrong = ParseDsigText("<DerivedKey/>");
  try {
    data.LoadFromXML(wrong->GetDocumentElement());
    FAIL();
  } catch (const EElXMLError& e) {
    EXPECT_STREQ(e.what(), "Invalid XML element: expected xenc11:DerivedKey element");
  }

  // Saving checks the values too. With salt and key length set, the iteration count is what is
  // still lacking.
  TElXMLKeyInfoPBKDF2DerivationMethod pbkdf2;
  pbkdf2.GetSalt()->SetSpecified(ByteArray{1});
  pbkdf2.SetKeyLength(16);
  TElXMLDOMDocument out;
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { pbkdf2.SaveToXML(&out); }), 725009);
  // The count has to be valid first, so that the next failure comes from the empty salt and its
  // different code.
  pbkdf2.SetIterationCount(5);
  pbkdf2.GetSalt()->SetSpecified(ByteArray{});
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { pbkdf2.SaveToXML(&out); }), 725003);
}

}  // namespace
}  // namespace ovik
