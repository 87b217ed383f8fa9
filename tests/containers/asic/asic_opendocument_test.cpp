// The OpenDocument manifest model: reading prefixed and plain attributes,
// skipping foreign elements, writing, the modified flags and the errors.
#include <gtest/gtest.h>

#include "asic_test_util.h"
#include "xml/core/xml_dom.h"

namespace {

using namespace asictest;

const std::string kODF = kOpenDocumentManifestNamespace;

TEST(ASiCOpenDocumentManifest, ReadsBothAttributeFormsAndSkipsForeignEntries) {
  TElXMLDOMDocument doc;
  // Four file entries are given: one with prefixed attributes, one from another namespace with the
  // same local name, one with plain attributes, and one whose size is not a number. Dropping the
  // foreign one leaves three.
  doc.LoadFromBytes(Bytes("<m:manifest xmlns:m=\"" + kODF + "\" m:version=\"1.2\">"
                          "<m:file-entry m:full-path=\"/\" m:media-type=\"application/vnd.etsi.asic-e+zip\"/>"
                          "<x:file-entry xmlns:x=\"urn:other\" x:full-path=\"skip\"/>"
                          "<m:file-entry full-path=\"a.txt\" media-type=\"text/plain\" size=\"12\"/>"
                          "<m:file-entry m:full-path=\"b\" m:size=\"x1\" m:version=\"2\"/>"
                          "</m:manifest>"));
  TElOpenDocumentXMLManifest m;
  m.LoadFromXML(doc.GetDocumentElement());
  EXPECT_EQ(m.GetVersion(), "1.2");
  ASSERT_EQ(m.GetFileEntryCount(), 3);
  EXPECT_EQ(m.GetFileEntries(0)->GetFullPath(), "/");
  // A size of -1 means unknown. It is the result both for a missing attribute, as here, and for
  // "x1", which does not parse.
  EXPECT_EQ(m.GetFileEntries(0)->GetSize(), -1);
  EXPECT_EQ(m.GetFileEntries(1)->GetFullPath(), "a.txt");
  EXPECT_EQ(m.GetFileEntries(1)->GetMediaType(), "text/plain");
  EXPECT_EQ(m.GetFileEntries(1)->GetSize(), 12);
  EXPECT_EQ(m.GetFileEntries(2)->GetSize(), -1);
  EXPECT_EQ(m.GetFileEntries(2)->GetVersion(), "2");
  try {
    // Index 3 equals the count, the first value out of range. The message repeats the index asked
    // for.
    m.GetFileEntries(3);
    ADD_FAILURE() << "no error";
  } catch (const EElASiCError& e) {
    EXPECT_EQ(e.GetCode(), SB_ASIC_ERROR_INDEX_OUT_OF_BOUNDS);
    EXPECT_STREQ(e.what(), "Index out of bounds (3)");
  }
}

TEST(ASiCOpenDocumentManifest, WritesWhatIsSetAndReadsItBack) {
  TElOpenDocumentXMLManifest m;
  // Adding null is refused with -1, not with an exception. The modified flag is set at this point
  // even though no entry was added, so it is cleared before the flag is tested further.
  EXPECT_EQ(m.AddFileEntry(nullptr), -1);
  EXPECT_TRUE(m.GetModified());
  m.SetModified(false);
  m.AddFileEntry("/", "");
  auto e = std::make_unique<TElOpenDocumentXMLManifestFileEntry>();
  e->SetFullPath("a.txt");
  // Zero is a real size, unlike -1, so it has to be written and read back as 0.
  e->SetSize(0);
  m.AddFileEntry(std::move(e));
  m.SetModified(false);
  EXPECT_FALSE(m.GetModified());
  // A change inside an entry must show on the manifest that holds it. From here on the first entry
  // has a media type, so the empty attribute searched for in the output comes from a.txt, which
  // was never given one.
  m.GetFileEntries(0)->SetMediaType("x/y");
  EXPECT_TRUE(m.GetModified());

  TElXMLDOMDocument doc;
  // SaveToXML builds the element for the given document but does not attach it; the caller does
  // that.
  doc.AppendChild(m.SaveToXML(&doc));
  const ByteArray bytes = doc.SaveToBytes();
  const std::string text(bytes.begin(), bytes.end());
  // An empty media type is still written; an empty view mode or version is not.
  EXPECT_NE(text.find("manifest:media-type=\"\""), std::string::npos);
  EXPECT_NE(text.find("manifest:size=\"0\""), std::string::npos);
  // The attribute name is searched without its prefix, so no form of it may appear.
  EXPECT_EQ(text.find("preferred-view-mode"), std::string::npos);
  EXPECT_EQ(text.find("manifest:version"), std::string::npos);
  TElXMLDOMDocument back;
  back.LoadFromBytes(bytes);
  TElOpenDocumentXMLManifest read;
  read.LoadFromXML(back.GetDocumentElement());
  ASSERT_EQ(read.GetFileEntryCount(), 2);
  EXPECT_EQ(read.GetFileEntries(0)->GetMediaType(), "x/y");
  EXPECT_EQ(read.GetFileEntries(1)->GetSize(), 0);
}

TEST(ASiCOpenDocumentManifest, Errors) {
  TElXMLDOMDocument doc;
  // The local name is right and the namespace is wrong, so the first row fails on the namespace
  // alone.
  doc.LoadFromBytes(Bytes("<manifest xmlns=\"urn:other\"/>"));
  struct Case {
    std::function<void()> run;
    int32_t code;
  };
  TElOpenDocumentXMLManifest m;
  TElOpenDocumentXMLManifestFileEntry f;
  // The manifest and its file entry are tested separately, because both can be loaded and saved on
  // their own. A missing element and a missing document have different codes.
  const std::vector<Case> cases = {
      {[&] { m.LoadFromXML(doc.GetDocumentElement()); }, SB_ASIC_ERROR_INVALID_XML_ELEMENT},
      {[&] { m.LoadFromXML(nullptr); }, SB_ASIC_ERROR_NO_XML_ELEMENT},
      {[&] { f.LoadFromXML(nullptr); }, SB_ASIC_ERROR_NO_XML_ELEMENT},
      {[&] { m.SaveToXML(nullptr); }, SB_ASIC_ERROR_NO_XML_DOCUMENT},
      {[&] { f.SaveToXML(nullptr); }, SB_ASIC_ERROR_NO_XML_DOCUMENT},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    try {
      cases[i].run();
      ADD_FAILURE() << "no error " << i;
    } catch (const EElASiCError& e) {
      EXPECT_EQ(e.GetCode(), cases[i].code) << i;
    }
  }
}

}  // namespace
