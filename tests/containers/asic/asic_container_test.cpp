// Layout of ASiC containers: form recognition, which META-INF files are
// read, names of new files, the adders' checks and the written layout.
#include <gtest/gtest.h>

#include <set>

#include "asic_test_util.h"

namespace {

using namespace asictest;
using ziptest::Item;

// The table is a list of precedence cases. A stored mimetype entry or archive comment settles the
// form, then a lower-case extension does. With neither, the contents are counted: one document
// gives ASiC-S, two give ASiC-E, and an archive holding nothing outside META-INF gives ASiC-E as
// well.
TEST(ASiCForm, RecognisedFromMimeTypeCommentExtensionAndCount) {
  struct Case {
    const char* file;
    std::vector<Item> items;
    std::string comment;
    uint8_t form;
  };
  // Rows that look alike are there to be compared. b.ASICE has one document, so counting gives
  // ASiC-S in spite of its extension, while h.sce also has one document and its extension makes it
  // ASiC-E. c.zip holds two documents, which counting would call ASiC-E, but its comment names the
  // ASiC-S type and wins.
  const std::vector<Case> cases = {
      // The MIME type decides; an upper-case extension alone does not.
      {"a.ASICE", {{"mimetype", kMimeE}, {"x.txt", Bytes("x")}}, "", asfASiCE},
      {"b.ASICE", {{"x.txt", Bytes("x")}}, "", asfASiCS},
      {"c.zip", {{"x.txt", Bytes("x")}, {"y.txt", Bytes("y")}}, std::string("MIMETYPE=") + kASiCSMimeType, asfASiCS},
      {"d.zip", {{"x.txt", Bytes("x")}, {"META-INF/n.txt", Bytes("n")}}, "", asfASiCS},
      {"e.zip", {{"x.txt", Bytes("x")}, {"y.txt", Bytes("y")}, {"META-INF/n.txt", Bytes("n")}}, "", asfASiCE},
      {"f.zip", {{"META-INF/n.txt", Bytes("n")}}, "", asfASiCE},
      {"g.asics", {{"x.txt", Bytes("x")}, {"y.txt", Bytes("y")}}, "", asfASiCS},
      {"h.sce", {{"x.txt", Bytes("x")}}, "", asfASiCE},
  };
  TempDir dir;
  // A new container is used for each row, so no form found in one archive can carry over to the
  // next.
  for (auto& k : cases) {
    WriteFile(dir / k.file, RawZip(k.items, k.comment));
    TElASiCContainer c;
    c.OpenFile(dir / k.file, true);
    EXPECT_EQ(c.GetSignatureForm(), k.form) << k.file;
  }
}

// The root element and namespace are those of an ASiC signatures file, but there is no
// ds:Signature inside. The file therefore loads and is listed, while holding nothing that could be
// validated.
const char kEmptyXAdES[] = "<XAdESSignatures xmlns=\"http://uri.etsi.org/02918/v1.2.1#\"/>";

TEST(ASiCLayout, ASiCEReadsCAdESOnlyThroughManifestsAndXAdESByPattern) {
  // The p7s entry has the usual name but no ASiCManifest refers to it, so in ASiC-E it is not
  // taken for a signature. The XML entry shows that the name match accepts a prefix before
  // "signatures" and an upper-case extension.
  Opened o(RawZip({{"mimetype", kMimeE},
                   {"a.txt", Bytes("a")},
                   {"META-INF/signature.p7s", Bytes("not read")},
                   {"META-INF/my-signatures-1.XML", Bytes(kEmptyXAdES)}}));
  EXPECT_EQ(o.c.GetCAdESSignatureCount(), 0);
  // An assertion, not an expectation, because the next lines dereference the signature at index 0.
  ASSERT_EQ(o.c.GetXAdESSignatureCount(), 1);
  // The name comes back without the META-INF/ folder and in the case the archive uses.
  EXPECT_EQ(o.c.GetXAdESSignatures(0)->GetFileName(), "my-signatures-1.XML");
  // A file without signatures is not valid.
  EXPECT_EQ(o.c.ValidateSignature(o.c.GetXAdESSignatures(0)), asicInvalid);
}

TEST(ASiCLayout, NamesOfNewFilesAndOrderOfSignatures) {
  // signature.p7s is not read as a signature here, as no manifest names it, but the entry still
  // occupies its name. New files must therefore start at signature1.p7s, or saving would put two
  // entries of one name in the archive.
  Opened o(RawZip({{"mimetype", kMimeE}, {"a.txt", Bytes("a")}, {"META-INF/signature.p7s", Bytes("x")}}));
  EXPECT_EQ(o.c.AddCAdESSignature()->GetFileName(), "signature1.p7s");
  EXPECT_EQ(o.c.AddCAdESSignature()->GetFileName(), "signature2.p7s");
  EXPECT_EQ(o.c.AddASiCManifest()->GetFileName(), "ASiCManifest.xml");
  // The argument selects the manifest kind. Value 2 gives manifest.xml, the OpenDocument manifest,
  // whose name does not clash with the ASiCManifest.xml added just before.
  EXPECT_EQ(o.c.AddManifest(2)->GetFileName(), "manifest.xml");

  TElASiCContainer p7m;
  // The options are a bit mask and the ao constant is a bit position, so it has to be shifted
  // before it is set.
  p7m.SetASiCOptions(1u << aoUseP7MExtensionForExtendedCAdES);
  NewContainer(p7m, asfASiCE, {{"a.txt", "a"}});
  EXPECT_EQ(p7m.AddCAdESSignature()->GetFileName(), "signature.p7m");

  TElFileTSPClient client;
  Signer s;
  auto* x1 = p7m.AddXAdESSignature(s.cert.get(), nullptr, 0, SB_ALGORITHM_DGST_SHA256);
  auto* x2 = p7m.AddXAdESSignature(s.cert.get(), nullptr, 0, SB_ALGORITHM_DGST_SHA256);
  auto* ts = p7m.AddTimestamp(&client);
  EXPECT_EQ(x2->GetFileName(), "signatures1.xml");
  // The combined index runs through CAdES files, then XAdES files, then time-stamps. With one, two
  // and one of them, index 0 is the p7m file, 1 and 2 are x1 and x2, and 3 is the time-stamp.
  // Index 4 is past the end and gives null, not an exception.
  EXPECT_EQ(p7m.GetSignatures(1), x1);
  EXPECT_EQ(p7m.GetSignatures(2), x2);
  EXPECT_EQ(p7m.GetSignatures(3), ts);
  EXPECT_EQ(p7m.GetSignatures(4), nullptr);
}

TEST(ASiCLayout, AddersRefuseWhatTheFormCannotHold) {
  struct Case {
    std::function<void()> run;
    const char* message;
    int32_t code;
  };
  // Three containers stand in the states the rows need: two documents in an ASiC-S, a form not yet
  // known, and an ASiC-S that already has its signature. The rows capture them by reference, so
  // they are declared before the table.
  TElASiCContainer two, undetermined, single;
  NewContainer(two, asfASiCS, {{"a.txt", "a"}, {"b.txt", "b"}});
  NewContainer(undetermined, asfUnknown, {{"a.txt", "a"}});
  NewContainer(single, asfASiCS, {{"a.txt", "a"}});
  // This uses up the single CAdES signature an ASiC-S may hold. The row that adds another to this
  // container depends on it.
  single.AddCAdESSignature();
  const std::vector<Case> cases = {
      {[&] { two.AddCAdESSignature(); }, "ASiC-S can be used only with single document in archive",
       SB_ASIC_ERROR_ASICS_ONE_DOCUMENT},
      {[&] { undetermined.AddASiCManifest(); }, "Operation is applicable only to ASiC-E signature form",
       SB_ASIC_ERROR_NOT_ASICE},
      {[&] { undetermined.GetDataObject(); }, "Operation is applicable only to ASiC-S signature form",
       SB_ASIC_ERROR_NOT_ASICS},
      {[&] { single.AddCAdESSignature(); }, "Only one CAdES signature is allowed in ASiC-S", SB_ASIC_ERROR_ONE_CADES},
      {[&] { single.AddTimestamp(nullptr); }, "Invalid parameter", SB_ASIC_ERROR_INVALID_PARAMETER},
  };
  // Each failure has its own code.
  std::set<int32_t> codes;
  // A row passes only by throwing, because the line after run() records a failure. An exception of
  // another type is not caught here and fails the test by itself.
  for (auto& k : cases) {
    try {
      k.run();
      ADD_FAILURE() << "no error, expected " << k.message;
    } catch (const EElASiCError& e) {
      EXPECT_STREQ(e.what(), k.message);
      EXPECT_EQ(e.GetCode(), k.code) << k.message;
      codes.insert(e.GetCode());
    }
  }
  // The set drops repeated values, so equal sizes prove that the five codes differ. A row that
  // threw nothing would also leave the set too small.
  EXPECT_EQ(codes.size(), cases.size());
  EXPECT_EQ(codes.count(0), 0u);
}

// The MIME type is set by hand before saving, although the save writes one for the form anyway.
// The result must still hold a single mimetype entry, placed at the very start of the archive.
TEST(ASiCLayout, OneBareStoredMimetypeFirstWhateverWasSetBefore) {
  Signer s;
  const ByteArray z = MakeCAdESContainer(s, {{"a.txt", "a"}}, {SB_ALGORITHM_DGST_SHA256}, 0,
                                         [](TElASiCContainer& c) { c.SetMimeType(kASiCEMimeType); });
  TElMemoryStream st(z);
  TElZipReader r;
  r.OpenStream(&st);
  // Counted over the parsed entries, because the byte checks further down look at the first local
  // header and would not notice a second mimetype later in the archive.
  int mimetypes = 0;
  for (auto* e : r.GetAllEntries())
    if (e->GetFullPath() == "mimetype") ++mimetypes;
  EXPECT_EQ(mimetypes, 1);
  // Local header: stored, no extra field, no data descriptor, the name at
  // 30 and the type right after it.
  ASSERT_GT(z.size(), 38 + kMimeE.size());
  // The fixed part of a local file header is 30 bytes. The name follows it, so "mimetype" fills
  // bytes 30 to 37, and with no extra field the type itself starts at 38. Tools that look for the
  // type at that fixed offset rely on this.
  EXPECT_EQ(LoadLE32(z.data()), 0x04034B50u);
  // Bit 3 of the flags at offset 6 would mean that sizes and checksum come after the data in a
  // descriptor.
  EXPECT_EQ(z[6] & 0x08, 0);
  // Two-byte fields are little-endian: the shift binds tighter than the OR, so this reads low byte
  // plus high byte times 256. Method 0 at offset 8 is stored, and offset 28 holds the length of
  // the extra field.
  EXPECT_EQ(z[8] | z[9] << 8, 0);
  EXPECT_EQ(z[28] | z[29] << 8, 0);
  EXPECT_EQ(std::string(z.begin() + 30, z.begin() + 38), "mimetype");
  EXPECT_EQ(ByteArray(z.begin() + 38, z.begin() + 38 + ptrdiff_t(kMimeE.size())), kMimeE);
}

TEST(ASiCLayout, FlatNamesWithoutMetaInfEntry) {
  Signer s;
  const ByteArray z = MakeCAdESContainer(s, {{"a.txt", "a"}}, {SB_ALGORITHM_DGST_SHA256}, 0,
                                         [](TElASiCContainer& c) { c.SetGenerateMetaInfEntry(false); });
  TElMemoryStream st(z);
  TElZipReader r;
  r.OpenStream(&st);
  std::vector<std::string> names;
  // Entries without a record of their own in the central directory are left out. A META-INF folder
  // known merely from the paths of its files would otherwise appear in the list.
  for (auto* e : r.GetAllEntries())
    if (e->CentralHeaderRead()) names.push_back(e->GetStoredPath());
  // Comparing vectors checks the order as well: the type, the document, the manifest, then the
  // signature. A META-INF/ entry of its own would make the list longer and fail here.
  EXPECT_EQ(names, (std::vector<std::string>{"mimetype", "a.txt", "META-INF/ASiCManifest.xml",
                                             "META-INF/signature.p7s"}));
  Opened o(z, false);
  // Leaving the folder entry out must not hurt reading: the signature is still found through its
  // manifest and is valid.
  ASSERT_EQ(o.c.GetCAdESSignatureCount(), 1);
  EXPECT_EQ(o.c.ValidateSignature(o.c.GetCAdESSignatures(0)), asicValid);
}

TEST(ASiCLayout, HostileServiceFilesAreRefusedBeforeParsing) {
  // The document type declares an external entity that points at a local file, and the root
  // element uses it. Expecting the DOCTYPE error means the declaration itself is refused, whatever
  // the entity would expand to.
  const std::string doctype =
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
      "<ASiCManifest xmlns=\"http://uri.etsi.org/02918/v1.2.1#\">&e;</ASiCManifest>";
  // One row per limit: a document type in a manifest, a mimetype of 300 bytes, and a manifest of
  // (16 << 20) + 1 = 16777217 bytes, one byte over 16 MiB.
  const std::vector<std::vector<Item>> cases = {
      {{"mimetype", kMimeE}, {"a.txt", Bytes("a")}, {"META-INF/ASiCManifest.xml", Bytes(doctype)}},
      {{"mimetype", ByteArray(300, 'a')}, {"a.txt", Bytes("a")}},
      {{"mimetype", kMimeE}, {"a.txt", Bytes("a")}, {"META-INF/ASiCManifest1.xml", ByteArray((16 << 20) + 1, ' ')}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TElMemoryStream st(ziptest::BuildZip(cases[i], 8));
    TElASiCContainer c;
    try {
      c.OpenStream(&st);
      ADD_FAILURE() << i;
    } catch (const EElASiCError& e) {
      // Row 0 must fail for its DOCTYPE. Rows 1 and 2 share the size error, although one concerns
      // the mimetype and the other a manifest.
      EXPECT_EQ(e.GetCode(), i == 0 ? SB_ASIC_ERROR_DOCTYPE : SB_ASIC_ERROR_SERVICE_ENTRY_TOO_LARGE) << i;
    }
  }
}

// A signature file that cannot be loaded is listed with its reason; the
// other files of the container are still read.
TEST(ASiCLayout, FilesThatFailToLoadAreListedOnTheirOwn) {
  Signer s;
  const std::vector<Item> files = Files(MakeCAdESContainer(s, {{"a.txt", "a"}}));
  // A bare ds:Signature is well-formed XML but has the wrong root, as a signatures file needs
  // XAdESSignatures around it.
  const std::string dsRoot = "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>";
  const struct {
    std::string name, text;
    uint8_t kind;
    // A value of -1 stands for some error whose exact code is not fixed. It must still differ from
    // zero.
    int32_t code;
    // The number of CAdES files that should still load. Adding a bad XAdES file leaves the good
    // signature alone, hence 1, while overwriting signature.p7s itself leaves 0.
    int32_t cades;
  } kCases[] = {
      {"META-INF/signatures002.xml", dsRoot, asicKindXAdES, SB_ASIC_ERROR_INVALID_SIGNATURE_ROOT, 1},
      {"META-INF/signature.p7s", "not a CMS message", asicKindCAdES, -1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<Item> items = files;
    // A row either overwrites an entry or adds one. signature.p7s is in the archive and gets new
    // data; signatures002.xml is not, so it is appended.
    bool replaced = false;
    for (auto& i : items)
      if (i.name == c.name) i.data = Bytes(c.text), replaced = true;
    if (!replaced) items.push_back({c.name, Bytes(c.text)});
    Opened o(ziptest::BuildZip(items, 0));
    const auto& failures = o.c.GetLoadFailures();
    ASSERT_EQ(failures.size(), 1u);
    // Nine characters are cut off, the length of "META-INF/", as failures carry the bare file
    // name.
    EXPECT_EQ(failures[0].FileName, c.name.substr(9));
    EXPECT_EQ(failures[0].Kind, c.kind);
    if (c.code >= 0) {
      EXPECT_EQ(failures[0].Code, c.code);
    }
    EXPECT_NE(failures[0].Code, 0);
    EXPECT_FALSE(failures[0].Message.empty());
    ASSERT_EQ(o.c.GetCAdESSignatureCount(), c.cades);
    if (c.cades) {
      // The good signature must be more than listed. A failure in a neighbouring file may not
      // change its result.
      EXPECT_EQ(o.c.ValidateSignature(o.c.GetCAdESSignatures(0)), asicValid);
    }
    EXPECT_EQ(o.c.GetXAdESSignatureCount(), 0);
  }
}

// A second entry of a signed document's name: the container hashes one copy
// while other readers show the other. The reader refuses it, also when the
// names differ only in case.
TEST(ASiCLayout, EntriesOfOneNameAreRefused) {
  Signer s;
  const ByteArray folded = MakeCAdESContainer(s, {{"doc.txt", "signed"}, {"DOC.txt", "other"}});
  ByteArray exact = folded;
  const std::string from = "DOC.txt";
  // The name is patched in the raw bytes wherever it occurs, so local header and central directory
  // keep agreeing. Both names have 7 bytes, so no offset or length moves. copy_n returns the
  // position after the new name, where the search goes on, and the loop ends when no upper-case
  // name is left.
  for (auto at = exact.begin(); (at = std::search(at, exact.end(), from.begin(), from.end())) != exact.end();)
    at = std::copy_n("doc.txt", 7, at);
  for (const ByteArray& z : {folded, exact}) {
    // The refusal must not depend on whether META-INF gets an entry of its own, so both settings
    // are tried on both archives.
    for (bool metaInf : {true, false}) {
      TElMemoryStream st(z);
      TElASiCContainer c;
      c.SetGenerateMetaInfEntry(metaInf);
      try {
        c.OpenStream(&st);
        ADD_FAILURE() << "opened";
      } catch (const EElZipFatalError& e) {
        EXPECT_EQ(e.GetCode(), SB_ZIP_ERROR_DUPLICATE_NAME);
        EXPECT_NE(std::string(e.what()).find("more than one entry named"), std::string::npos) << e.what();
      }
      // A failed open must leave the container closed, not half loaded.
      EXPECT_FALSE(c.GetOpened());
    }
  }
  // The plain reader reads both unless asked.
  TElMemoryStream st(exact);
  TElZipReader r;
  r.OpenStream(&st);
  // The count covers the top level: mimetype, two entries named doc.txt, and the META-INF folder.
  // The manifest and the signature are inside that folder and are not counted.
  EXPECT_EQ(r.GetDirectory()->GetEntryCount(), 4);
}

}  // namespace

namespace {

TEST(ASiCManifestReading, ReferencesSignatureKindsAndRefusals) {
  Signer s;
  // The space in the name is needed: manifests refer to it as a%20b.txt, so a reference resolves
  // only if the URI is percent-decoded.
  const ByteArray signedZip = MakeCAdESContainer(s, {{"a b.txt", "a"}});
  // This text stops inside the MimeType attribute. Each row that uses it supplies the type, the
  // closing quote and the rest of the document.
  const std::string head =
      "<ASiCManifest xmlns=\"http://uri.etsi.org/02918/v1.2.1#\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">"
      "<SigReference URI=\"META-INF/signature.p7s\" MimeType=\"";
  const std::string ref =
      "<DataObjectReference URI=\"a%20b.txt\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<ds:DigestValue>AAAA</ds:DigestValue></DataObjectReference>";
  struct Case {
    std::string manifest;
    int cades, references;  // -1: the read fails
  };
  // Both spellings of the PKCS#7 type are accepted, and a DataObjectReference from another
  // namespace is skipped without being counted. Reading fails on a reference without DigestValue,
  // a signature type of text/plain, a second SigReference, or a foreign root.
  const std::vector<Case> cases = {
      {head + "application/pkcs7-signature\"/>" + ref + "</ASiCManifest>", 1, 1},
      {head + "application/x-pkcs7-signature\"/><x:DataObjectReference xmlns:x=\"urn:other\"/>" + ref +
           "</ASiCManifest>",
       1, 1},
      {head + "application/x-pkcs7-signature\"/><DataObjectReference URI=\"a%20b.txt\"><ds:DigestMethod "
              "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/></DataObjectReference></ASiCManifest>",
       -1, 0},
      {head + "text/plain\"/>" + ref + "</ASiCManifest>", -1, 0},
      {head + "application/x-pkcs7-signature\"/><SigReference URI=\"META-INF/signature.p7s\" "
              "MimeType=\"application/x-pkcs7-signature\"/></ASiCManifest>",
       -1, 0},
      {"<Other/>", -1, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Just the manifest is exchanged; the signature file stays as it was. It still parses, which
    // lets the rows that load go on to validation.
    TElMemoryStream st(ReplaceEntry(signedZip, "META-INF/ASiCManifest.xml", cases[i].manifest));
    TElASiCContainer c;
    if (cases[i].cades < 0) {
      EXPECT_THROW(c.OpenStream(&st), EElASiCError) << i;
      continue;
    }
    c.OpenStream(&st);
    ASSERT_EQ(c.GetCAdESSignatureCount(), cases[i].cades) << i;
    ASSERT_EQ(c.GetManifests(0)->GetReferenceCount(), cases[i].references) << i;
    // The same pointer is expected, so the reference leads to the directory's own entry and not to
    // a copy of it.
    EXPECT_EQ(c.GetManifests(0)->GetReferences(0)->GetEntry(), c.GetDirectory()->FindEntry("a b.txt", true)) << i;
    // The signer signed another manifest.
    EXPECT_EQ(c.ValidateSignature(c.GetCAdESSignatures(0)), asicInvalid) << i;
  }
}

TEST(ASiCLayout, UpdateModeWritesFilesAsTheyAre) {
  Signer s;
  Opened o(MakeCAdESContainer(s, {{"a.txt", "a"}}));
  o.c.SetUpdateMode(true);
  // A signer is added but no ASiCManifest, and in update mode the save does not sign. The new file
  // is therefore written empty.
  o.c.AddCAdESSignature()->AddSigner(s.cert.get(), nullptr);
  const ByteArray z = SaveToBytes(o.c);
  EXPECT_TRUE(EntryData(z, "META-INF/signature1.p7s").empty());
  Opened back(z);
  // The empty signature1.p7s is in the archive, but no manifest names it, so the count stays at
  // one and the old signature is still valid.
  ASSERT_EQ(back.c.GetCAdESSignatureCount(), 1);
  EXPECT_EQ(back.c.ValidateSignature(back.c.GetCAdESSignatures(0)), asicValid);
}

}  // namespace

namespace {

TEST(ASiCLayout, FilesReadFromTheArchiveAreKeptWhenSigningAgain) {
  // An unbound OpenDocument manifest and a XAdES file without signatures,
  // as other tools leave them: a new signature is still written.
  Signer s;
  Opened o(RawZip({{"mimetype", kMimeE},
                   {"a.txt", Bytes("a")},
                   {"META-INF/manifest.xml", Bytes("<manifest xmlns=\"" + std::string(kOpenDocumentManifestNamespace) +
                                                   "\"><file-entry full-path=\"a.txt\"/></manifest>")},
                   {"META-INF/signatures.xml", Bytes(kEmptyXAdES)}}));
  auto* sig = o.c.AddCAdESSignature();
  sig->AddSigner(s.cert.get(), nullptr);
  auto* m = o.c.AddASiCManifest();
  // Binding the manifest to the signature is what lets the file be found again: on reading, an
  // ASiC-E reaches its CAdES files through the manifests.
  m->SetSignature(sig);
  m->AddReference(o.c.GetDirectory()->FindEntry("a.txt", true));
  Opened back(SaveToBytes(o.c));
  ASSERT_EQ(back.c.GetCAdESSignatureCount(), 1);
  EXPECT_EQ(back.c.ValidateSignature(back.c.GetCAdESSignatures(0)), asicValid);
  // The old OpenDocument manifest and the new ASiCManifest. The first was never bound to a
  // signature and must neither block the save nor get lost.
  EXPECT_EQ(back.c.GetManifestCount(), 2);
}

}  // namespace
