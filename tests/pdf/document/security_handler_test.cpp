// The handler registry with test classes (lookups by name and subfilter,
// registration order, concurrent lookups), the handler base's reading of
// encryption dictionaries and its preparation for encryption, and the
// document's activation of a handler when it opens an encrypted file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "document_test_support.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"

namespace ovik {
namespace {

using namespace doctest;

std::atomic<int> gLiveHandlers{0};
std::atomic<int> gCustomLoads{0};

class CountedHandler : public TElPDFSecurityHandler {
public:
  CountedHandler() { ++gLiveHandlers; }
  ~CountedHandler() override { --gLiveHandlers; }
  void LoadCustomEncryptionProps(TElPDFDictionary*) override { ++gCustomLoads; }
};

// Signs and encrypts; takes the detached subfilter.
class TestPAdES : public CountedHandler {
public:
  OVIK_PDF_SECURITY_HANDLER_CLASS(TestPAdES)
  static std::string HandlerName() { return "Adobe.PPKLite"; }
  static bool ClassSupportsSigning() { return true; }
  static bool ClassSupportsEncryption() { return true; }
  static bool ClassIsSignatureSubFilterSupported(const std::string& s) { return s == "adbe.pkcs7.detached"; }
};

class TestPassword : public CountedHandler {
public:
  OVIK_PDF_SECURITY_HANDLER_CLASS(TestPassword)
  static std::string HandlerName() { return "Standard"; }
  static bool ClassSupportsEncryption() { return true; }
};

class TestPublicKey : public CountedHandler {
public:
  OVIK_PDF_SECURITY_HANDLER_CLASS(TestPublicKey)
  static std::string HandlerName() { return "Adobe.PubSec"; }
  static bool ClassSupportsSigning() { return true; }
  static bool ClassSupportsEncryption() { return true; }
  static bool ClassIsSignatureSubFilterSupported(const std::string& s) {
    return s == "adbe.pkcs7.detached" || s == "adbe.x509.rsa_sha1";
  }
  static bool ClassIsEncryptionSubFilterSupported(const std::string& s) { return s == "adbe.pkcs7.s5"; }
};

// Same name as the password handler, but neither signs nor encrypts.
class TestInert : public CountedHandler {
public:
  OVIK_PDF_SECURITY_HANDLER_CLASS(TestInert)
  static std::string HandlerName() { return "Standard"; }
};

template <class T>
const TElPDFSecurityHandlerClass* ClassOf() {
  return TElPDFSecurityHandlerClassOf<T>::Get();
}

class PDFHandlerRegistry : public ::testing::Test {
protected:
  void SetUp() override {
    for (auto* c : {ClassOf<TestPAdES>(), ClassOf<TestPassword>(), ClassOf<TestPublicKey>()})
      RegisterSecurityHandler(c);
  }
  void TearDown() override {
    for (auto* c : {ClassOf<TestPAdES>(), ClassOf<TestPassword>(), ClassOf<TestPublicKey>()})
      UnregisterSecurityHandler(c);
  }
};

TEST_F(PDFHandlerRegistry, LookupsFollowNamesSubfiltersAndOrder) {
  EXPECT_EQ(CreateSignatureHandler("Unknown", "adbe.pkcs7.detached")->ClassType(), ClassOf<TestPAdES>());
  EXPECT_EQ(CreateSignatureHandler("Unknown", "adbe.x509.rsa_sha1")->ClassType(), ClassOf<TestPublicKey>());
  EXPECT_EQ(CreateEncryptionHandler("Standard", "")->ClassType(), ClassOf<TestPassword>());
  EXPECT_EQ(CreateEncryptionHandler("Unknown", "adbe.pkcs7.s5")->ClassType(), ClassOf<TestPublicKey>());
  EXPECT_EQ(CodeOf([] { CreateSignatureHandler("Standard", ""); }), 0xB0102);
  EXPECT_EQ(CodeOf([] { CreateEncryptionHandler("Unknown", "adbe.pkcs7.detached"); }), 0xB0102);
  EXPECT_EQ(gLiveHandlers, 0);
  // A second class of a registered name is refused; one that neither signs
  // nor encrypts is not in the way.
  EXPECT_EQ(CodeOf([] { RegisterSecurityHandler(ClassOf<TestPassword>()); }), 0xB0101);
  UnregisterSecurityHandler(ClassOf<TestPassword>());
  RegisterSecurityHandler(ClassOf<TestInert>());
  RegisterSecurityHandler(ClassOf<TestPassword>());
  EXPECT_EQ(FindSecurityHandlerByName("Standard", true, false), ClassOf<TestPassword>());
  // Removal goes by name: the first class named "Standard" (the inert one).
  UnregisterSecurityHandler(ClassOf<TestPassword>());
  EXPECT_EQ(FindSecurityHandlerByName("Standard", true, false), ClassOf<TestPassword>());
  UnregisterSecurityHandler(ClassOf<TestPassword>());
  UnregisterSecurityHandler(ClassOf<TestPassword>());  // not registered: nothing
  EXPECT_EQ(FindSecurityHandlerByName("Standard", true, true), nullptr);
  RegisterSecurityHandler(ClassOf<TestPassword>());
}

// One thread looks up while another re-registers (run under ThreadSanitizer
// with `make test TSAN=1`): each answer is the class or nothing.
TEST_F(PDFHandlerRegistry, LookupWhileAnotherThreadReregisters) {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!stop) {
      auto* c = FindSecurityHandlerBySubFilter("adbe.x509.rsa_sha1", false, true);
      if (c && c != ClassOf<TestPublicKey>()) ++wrong;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    UnregisterSecurityHandler(ClassOf<TestPublicKey>());
    RegisterSecurityHandler(ClassOf<TestPublicKey>());
  }
  stop = true;
  reader.join();
  EXPECT_EQ(wrong, 0);
}

// Signers on two threads record the size of their last value at once (run
// under ThreadSanitizer): each read sees one of the written sizes.
TEST(PDFDocumentLayer, LastInsertedSignatureSizeFromTwoThreads) {
  std::thread other([] {
    for (int i = 0; i < 2000; ++i) SetLastInsertedSignatureSize(100);
  });
  int wrong = 0;
  for (int i = 0; i < 2000; ++i) {
    SetLastInsertedSignatureSize(200);
    const int32_t seen = GetLastInsertedSignatureSize();
    wrong += seen != 100 && seen != 200;
  }
  other.join();
  EXPECT_EQ(wrong, 0);
}

TEST(PDFDocumentLayer, StartupPairsAndAttributeTypes) {
  EXPECT_EQ(StringOf(GetPDFSignatureOffsetAttributeType()), "pdf-sig-offset@ovik.dev");
  EXPECT_EQ(StringOf(GetPDFSignatureLengthAttributeType()), "pdf-sig-length@ovik.dev");
  // An inner pair does nothing: the registry and the values stay.
  InitPDFDocumentLayer();
  FreePDFDocumentLayer();
  EXPECT_EQ(StringOf(GetPDFSignatureLengthAttributeType()), "pdf-sig-length@ovik.dev");
  EXPECT_EQ(FindSecurityHandlerByName("nothing", true, true), nullptr);
}

// An encryption dictionary over a one-page file (its objects are plain).
std::string Encrypted(const std::string& encrypt, const std::string& id = "[<0102> <0304>]") {
  return OnePage("", {encrypt}, "/Encrypt 4 0 R /ID " + id);
}

TEST_F(PDFHandlerRegistry, DocumentActivatesTheHandlerOfTheEncryptDictionary) {
  const std::string file = Encrypted("<< /Filter /Standard /V 2 /R 3 /Length 128 /O (owner) /U <75736572> /P -4 >>");
  gCustomLoads = 0;
  {
    TElPDFDocument doc;
    int events = 0;
    doc.OnDecryptionInfoNeeded = [&](TObject*) { ++events; };
    OpenText(doc, file);
    EXPECT_TRUE(doc.GetEncrypted());
    EXPECT_EQ(events, 0);  // no object streams: not raised while opening
    TElPDFSecurityHandler* h = doc.GetEncryptionHandler();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->ClassType(), ClassOf<TestPassword>());
    EXPECT_EQ(h->GetDocument(), &doc);
    EXPECT_EQ(gCustomLoads, 1);
    EXPECT_EQ(h->GetCustomName(), "Standard");
    EXPECT_EQ(h->GetVersion(), 2);
    EXPECT_EQ(h->GetKeyBits(), 128);
    EXPECT_EQ(h->GetStreamAlgorithm(), SB_ALGORITHM_CNT_RC4);  // no CF: RC4 with /Length
    EXPECT_EQ(h->GetStreamKeyBits(), 128);
    // /O, /U and the two /ID strings are never decrypted.
    EXPECT_EQ(h->GetExemptObjects().size(), 4u);
    EXPECT_FALSE(doc.GetPDFFile()->GetSkipObjectStreams());
    EXPECT_EQ(doc.GetPageCount(), 1);
  }
  EXPECT_EQ(gLiveHandlers, 0);

  TElPDFDocument doc;
  doc.SetActivateSecurityHandlers(false);
  OpenText(doc, file);
  EXPECT_TRUE(doc.GetEncrypted());
  EXPECT_EQ(doc.GetEncryptionHandler(), nullptr);
  // No class for the filter: encrypted, no handler.
  doc.SetActivateSecurityHandlers(true);
  OpenText(doc, Encrypted("<< /Filter /Unknown /V 1 >>"));
  EXPECT_TRUE(doc.GetEncrypted());
  EXPECT_EQ(doc.GetEncryptionHandler(), nullptr);
  // An unreadable dictionary (no /Filter) is dropped the same way.
  OpenText(doc, Encrypted("<< /V 1 >>"));
  EXPECT_TRUE(doc.GetEncrypted());
  EXPECT_EQ(doc.GetEncryptionHandler(), nullptr);
  OpenText(doc, OnePage());
  EXPECT_FALSE(doc.GetEncrypted());
}

// qpdf's encrypted copies of pages.pdf. With object streams the handler is
// activated and the event raised once before anything else is read; without
// a handler such a file cannot be read. Without object streams the pages are
// read first and the event waits for decryption.
TEST_F(PDFHandlerRegistry, DecryptionInfoEventWithObjectStreams) {
  TElPDFDocument doc;
  int events = 0;
  bool handlerAtEvent = false;
  doc.OnDecryptionInfoNeeded = [&](TObject*) {
    ++events;
    handlerAtEvent = doc.GetEncryptionHandler() != nullptr;
    EXPECT_EQ(doc.GetPageCount(), 0);
  };
  try {
    OpenFixture(doc, "encrypted_objstm.pdf");
  } catch (const ERozozuRazivuzeError&) {
    // The test handler has no key to decrypt with.
  }
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(handlerAtEvent);
  events = 0;
  OpenFixture(doc, "encrypted.pdf");
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(doc.GetEncrypted());
  EXPECT_EQ(doc.GetPageCount(), 7);
  UnregisterSecurityHandler(ClassOf<TestPassword>());
  EXPECT_EQ(CodeOf([&] { OpenFixture(doc, "encrypted_objstm.pdf"); }), 0xB0102);
  EXPECT_EQ(events, 1);
  EXPECT_FALSE(doc.GetOpened());
  RegisterSecurityHandler(ClassOf<TestPassword>());
}

TEST_F(PDFHandlerRegistry, HandlersNotOwnedSurviveResetAndDestruction) {
  TElPDFSecurityHandler* kept = nullptr;
  TElPDFSecurityHandler* second = nullptr;
  {
    TElPDFDocument doc;
    doc.SetOwnActivatedSecurityHandlers(false);
    OpenText(doc, Encrypted("<< /Filter /Standard /V 1 >>"));
    ASSERT_EQ(doc.GetActivatedSecurityHandlerCount(), 1);
    kept = doc.GetActivatedSecurityHandler(0);
    EXPECT_EQ(kept->GetStreamKeyBits(), 40);  // V 1 without CF
    doc.Reset();
    EXPECT_EQ(gLiveHandlers, 1);
    OpenText(doc, Encrypted("<< /Filter /Standard /V 1 >>"));
    second = doc.GetActivatedSecurityHandler(0);
  }
  EXPECT_EQ(gLiveHandlers, 2);
  delete kept;
  delete second;
  EXPECT_EQ(gLiveHandlers, 0);
}

class BareHandler : public TElPDFSecurityHandler {
public:
  OVIK_PDF_SECURITY_HANDLER_CLASS(BareHandler)
  static std::string HandlerName() { return "Bare"; }
};

TEST(PDFSecurityHandlerBase, ReadingEncryptionDictionariesAndCryptFilters) {
  TElPDFDocument doc;
  OpenText(doc, Encrypted("<< /Filter /Bare /CF << /StdCF << /CFM /AESV2 >> /Odd << /CFM /Foo >> >> "
                          "/Recipients [<aa> [<bb>]] >>",
                          "[<01> <02> <03>]"));
  TElPDFDictionary* enc = GetDictDictionary(doc.GetPDFFile()->GetTrailer(), "Encrypt", true);
  BareHandler h;
  h.LoadEncryptionProps(enc);
  EXPECT_EQ(h.GetVersion(), 0);
  EXPECT_EQ(h.GetKeyBits(), 40);
  EXPECT_EQ(h.GetExemptObjects().size(), 2u);  // nested strings too
  h.PrepareForDecryption(doc.GetPDFFile());
  EXPECT_EQ(h.GetExemptObjects().size(), 2u);  // an /ID of three is not exempted
  TElPDFDictionary* cf = GetDictDictionary(enc, "CF", true);
  const std::tuple<const char*, uint8_t, int32_t> rows[] = {
      {"StdCF", cfkAESV2, SB_ALGORITHM_CNT_AES128}, {"Missing", cfkNone, SB_ALGORITHM_UNKNOWN},
      {"Odd", cfkOther, SB_ALGORITHM_UNKNOWN}};
  for (auto [name, kind, alg] : rows) {
    h.LoadCryptFilters(cf, name, "StdCF");
    EXPECT_EQ(h.GetStreamCryptFilterKind(), kind) << name;
    EXPECT_EQ(h.GetStreamAlgorithm(), alg) << name;
    EXPECT_EQ(h.GetStringAlgorithm(), SB_ALGORITHM_CNT_AES128);
  }
  // SaveFilter: the class's name until a custom name is set.
  TElPDFDictionary* d = new TElPDFDictionary(doc.GetPDFFile());
  BareHandler fresh;
  fresh.SaveFilter(d);
  EXPECT_EQ(GetDictName(d, "Filter", "", true), "Bare");
  h.SaveFilter(d);
  EXPECT_EQ(GetDictName(d, "Filter", "", true), "Bare");
  h.SetCustomName("Custom");
  h.SaveFilter(d);
  EXPECT_EQ(GetDictName(d, "Filter", "", true), "Custom");
}

TEST(PDFSecurityHandlerBase, PrepareEncryptionChoosesVersionKeyAndFileVersion) {
  struct Row {
    int32_t Algorithm, StreamBits;
    bool EncryptMetadata, WithMetadata;
    int32_t FileVersion, WantV, WantBits, WantFileVersion;
  };
  const Row rows[] = {{SB_ALGORITHM_CNT_RC4, 40, true, false, 140, 1, 40, 140},
                      {SB_ALGORITHM_CNT_RC4, 128, false, true, 140, 4, 128, 140},
                      {SB_ALGORITHM_CNT_RC4, 128, false, false, 130, 2, 128, 140},  // no stream: metadata encrypted
                      {SB_ALGORITHM_CNT_AES128, 128, true, false, 170, 4, 128, 170},  // never lowered
                      {SB_ALGORITHM_CNT_AES256, 128, true, false, 140, 5, 256, 170},
                      {0x7002, 128, true, false, 140, 4, 0, 140}};
  for (const Row& r : rows) {
    TElPDFDocument doc;
    OpenText(doc, OnePage(r.WithMetadata ? "/Metadata 4 0 R" : "",
                          {"<< /Type /Metadata /Length 0 >>\nstream\n\nendstream"}));
    doc.GetPDFFile()->SetVersion(r.FileVersion);
    BareHandler h;
    h.SetStreamAlgorithm(r.Algorithm);
    h.SetStreamKeyBits(r.StreamBits);
    h.SetEncryptMetadata(r.EncryptMetadata);
    h.PrepareEncryption(doc.GetPDFFile());
    EXPECT_EQ(h.GetVersion(), r.WantV) << r.Algorithm;
    EXPECT_EQ(h.GetKeyBits(), r.WantBits) << r.Algorithm;
    EXPECT_EQ(doc.GetPDFFile()->GetVersion(), r.WantFileVersion) << r.Algorithm;
  }
}

TEST(PDFSecurityHandlerBase, AES256ExtensionLevel) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "<< /ADBE << /BaseVersion /1.7 /ExtensionLevel 3 >> >>"},
      {"/Extensions << /ADBE << /BaseVersion /1.7 /ExtensionLevel 8 >> >>",
       "<< /ADBE << /BaseVersion /1.7 /ExtensionLevel 8 >> >>"},
      {"/Extensions << /ADBE << /BaseVersion /2.0 /ExtensionLevel 1 >> >>",
       "<< /ADBE << /BaseVersion /2.0 /ExtensionLevel 1 >> >>"}};
  for (auto [catalog, want] : rows) {
    TElPDFDocument doc;
    OpenText(doc, OnePage(catalog));
    BareHandler h;
    h.SetStreamAlgorithm(SB_ALGORITHM_CNT_AES256);
    h.PrepareEncryption(doc.GetPDFFile());
    TElPDFDictionary* ext = GetDictDictionary(doc.GetCatalog(), "Extensions", true);
    TElPDFDictionary* adbe = GetDictDictionary(ext, "ADBE", true);
    std::string name = GetDictName(adbe, "BaseVersion", "", true);
    int32_t level = GetDictInteger(adbe, "ExtensionLevel", 0, true);
    EXPECT_EQ("<< /ADBE << /BaseVersion /" + name + " /ExtensionLevel " + std::to_string(level) + " >> >>",
              std::string(want));
  }
}

TEST(PDFSecurityHandlerBase, SignatureDictionaryCheckAndFieldOrder) {
  TElPDFDocument doc;
  OpenText(doc, OnePage("", {"<< /Filter /Adobe.PPKLite /Contents <00> >>",
                             "<< /Filter /Adobe.PPKLite /SubFilter /adbe.x509.rsa_sha1 /Contents <00> "
                             "/ByteRange [0 1 2 3] >>",
                             "<< /T (b) >>", "<< /T (a) >>", "<< /Parent 7 0 R /NM (2) >>",
                             "<< /Parent 7 0 R >>", "<< /T (z) /Parent 7 0 R >>"}));
  auto dict = [&](int32_t n) {
    return dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(doc.CreateReference(n, 0)));
  };
  BareHandler h;
  EXPECT_EQ(CodeOf([&] { h.CheckSignatureDictionary(dict(4), 1); }), 0);  // references: no ByteRange needed
  EXPECT_EQ(CodeOf([&] { h.CheckSignatureDictionary(dict(4), 0); }), 0xB0006);
  EXPECT_EQ(CodeOf([&] { h.CheckSignatureDictionary(dict(5), 0); }), 0xB0006);  // rsa_sha1 needs /Cert
  // Names come from the outermost ancestor with /T; then /NM decides.
  EXPECT_EQ(TElPDFSecurityHandler::CompareFieldDictionaries(dict(7), dict(6)), -1);
  EXPECT_EQ(TElPDFSecurityHandler::CompareFieldDictionaries(dict(8), dict(9)), -1);
  EXPECT_EQ(TElPDFSecurityHandler::CompareFieldDictionaries(dict(9), dict(8)), 1);
  EXPECT_EQ(TElPDFSecurityHandler::CompareFieldDictionaries(dict(8), dict(8)), 0);
  EXPECT_EQ(TElPDFSecurityHandler::CompareFieldDictionaries(dict(10), dict(6)), -1);  // "a", not "z"
}

}  // namespace
}  // namespace ovik
