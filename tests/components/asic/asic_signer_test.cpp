/*
 * These tests run the ASiC signer from source documents to a finished container and read the
 * result back, partly through the processor class and partly through the application-facing
 * component that wraps it. A typical run sets up the new signature, calls CreateNew, supplies
 * sources, signs, and closes with true before taking the output bytes. The output is then reopened
 * with the container test helper, a fresh signer or a verifier, so the checks do not rest on the
 * state of the signer that made it. Other tests cover refusals, session rules, file masks,
 * time-stamps answered by openssl, and which objects the component copies or shares.
 */
#include "components/asic/asic_signer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "components/asic/asic_signer_facade.h"
#include "components/asic/asic_verifier.h"
#include "components/pki/records/certificate_record.h"
#include "containers/asic/asic_test_util.h"
#include "rtl/bytes.h"

namespace ovik {
namespace {

struct SignerTest : ::testing::Test {
  // Declared before cert because the constructor fills cert from it.
  asictest::Signer key;
  CCertificate cert;
  // Assigned with true, the certificate can sign; a later test passes false for the same
  // certificate to get one without a private key.
  SignerTest() { cert.AssignCert(key.cert.get(), true); }

  // A CAdES extended-BES signer over new ASiC-E, output as bytes.
  void Setup(CASiCSigner& s, int32_t Type = castCAdES, int32_t Level = aslExtendedBES) {
    // These settings go to the record describing the signature to be made, so they must be in
    // place before Do_Sign.
    s.SetExtended(true);
    s.GetNewASiCSignature()->SetSignatureType(Type);
    s.GetNewASiCSignature()->SetLevel(Level);
    s.SetSigningCertificate(&cert);
  }
  // Sets the pending document. Nothing is added until the next Do_AddFile or Do_Sign takes it.
  static void Source(CASiCSigner& s, const std::string& Name, const std::string& Text) {
    s.SetSourceName(Name);
    s.SetSourceBytes(asictest::Bytes(Text));
  }
};

// What a refused call raised: code and message.
std::pair<int32_t, std::string> Raised(const std::function<void()>& F) {
  // Only CoreException is caught; an exception of another kind reaches the test framework and
  // fails the test. A call that does not throw gives code 0 and an empty message.
  try {
    F();
  } catch (const CoreException& e) {
    return {e.GetCode(), e.what()};
  }
  return {0, ""};
}

::testing::AssertionResult Refused(const std::function<void()>& F, int32_t Code, const std::string& Message) {
  // The code has to match exactly, but the message only has to contain the expected text, so a
  // code suffix does no harm.
  auto [code, message] = Raised(F);
  if (code == Code && message.find(Message) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "raised " << code << " " << message;
}

std::string ManifestText(const ByteArray& Zip) {
  const ByteArray m = asictest::EntryData(Zip, "META-INF/ASiCManifest.xml");
  return std::string(m.begin(), m.end());
}

TEST_F(SignerTest, ApplicationRoadSignsEveryDocumentOverOneManifest) {
  TsbxASiCSigner c;
  CASiCSigner& s = *c.GetxxObj();
  c.SetExtended(true);
  c.CreateNew();
  c.GetNewSignature()->SetSignatureType(castCAdES);
  c.GetNewSignature()->SetLevel(aslExtendedBES);
  c.GetNewSignature()->SetHashAlgorithm("SHA256");
  TsbxCertificate facade(&cert);
  c.SetSigningCertificate(&facade);
  // Sets the option to an explicit "no" through the text interface, the same way the handler below
  // changes the MIME type.
  c.Config("CmsOptUseGeneralizedTimeFormat=No");
  const std::map<std::string, std::string> mimes = {{"b.pdf", "application/pdf"}, {"c.txt", "text/plain"}};
  std::vector<std::string> notified;
  // The notification comes before the reference is written, so a setting changed here still
  // applies to the file being added. a.txt is not in the map and changes nothing, b.pdf sets its
  // type, and c.txt replaces that with its own.
  c.OnNotification = [&](TObject*, const std::string& Id, const std::string& Param) {
    notified.push_back(Id + " " + Param);
    if (Id == "AddReference" && mimes.count(Param)) c.Config("RefMimeType=" + mimes.at(Param));
  };
  // The signer reads a source stream when it writes the container: each
  // stays alive until Close, as the application keeps its files' streams.
  std::vector<std::unique_ptr<TElMemoryStream>> sources;
  for (const char* name : {"a.txt", "b.pdf", "c.txt"}) {
    sources.push_back(std::make_unique<TElMemoryStream>(asictest::Bytes(std::string("text of ") + name)));
    c.SetSourceName(name);
    c.SetSourceStream(sources.back().get());
    // The last document is left pending on purpose: Sign adds it itself, which is why three
    // notifications are expected from two AddFile calls.
    if (std::string(name) != "c.txt") c.AddFile();
    else c.Sign();
  }
  c.Close(true);
  const ByteArray out = c.GetOutputBytes();
  // Exact equality also proves the order and that no document was announced twice.
  EXPECT_EQ(notified, (std::vector<std::string>{"AddReference a.txt", "AddReference b.pdf", "AddReference c.txt"}));

  asictest::Opened o(out);
  ASSERT_EQ(o.c.GetCAdESSignatureCount(), 1);
  EXPECT_EQ(o.c.ValidateSignature(o.c.GetCAdESSignatures(0)), asicValid);
  // The type a handler set holds for its file and the ones after it.
  const std::string m = ManifestText(out);
  // The digest element has to follow the URI directly, so this fails if a.txt has been given a
  // MimeType attribute.
  EXPECT_NE(m.find("URI=\"a.txt\"><ds:DigestMethod"), std::string::npos) << m;
  EXPECT_NE(m.find("URI=\"b.pdf\" MimeType=\"application/pdf\""), std::string::npos) << m;
  EXPECT_NE(m.find("URI=\"c.txt\" MimeType=\"text/plain\""), std::string::npos) << m;

  // Read back: the record names its signer from the certificate carried.
  CASiCSigner r(nullptr, nullptr);
  r.SetInputBytes(out);
  r.Do_Open();
  ASSERT_EQ(r.GetASiCSignatures()->GetCount(), 1);
  CASiCSignature* rec = r.GetASiCSignatures()->GetSignature(0);
  EXPECT_EQ(rec->GetSignedFiles(), "a.txt\r\nb.pdf\r\nc.txt\r\n");
  // An index of 0 or more means the signer's certificate was found in the list read from the
  // container.
  EXPECT_GE(rec->GetCertificateIndex(), 0);
  EXPECT_EQ(rec->GetSubjectRDN(), cert.GetSubjectRDN());
  EXPECT_FALSE(rec->GetTimestamped());
  EXPECT_EQ(r.GetCertificates()->GetCount(), 1);
  r.Do_Close(false);
  // The signer validates only when asked.
  TsbxASiCSigner v;
  v.SetInputBytes(out);
  v.Open();
  CASiCSignature* opened = v.GetxxObj()->GetASiCSignatures()->GetSignature(0);
  EXPECT_EQ(opened->GetSignatureValidationResult(), svtUnknown);
  // The pointer taken before this call is read again after it, so revalidation must update the
  // existing record rather than put a new one in its place.
  v.Revalidate(0);
  EXPECT_EQ(opened->GetSignatureValidationResult(), svtValid);
  v.Close(false);
  (void)s;
}

TEST_F(SignerTest, NewManifestDigestsWithTheHashAskedFor) {
  const struct {
    const char* Hash;
    const char* RefHash;
    const char* Uri;
  } kCases[] = {
      {"SHA512", "", "http://www.w3.org/2001/04/xmlenc#sha512"},
      {"SHA256", "SHA384", "http://www.w3.org/2001/04/xmldsig-more#sha384"},
      {"SHA1", "", "http://www.w3.org/2000/09/xmldsig#sha1"},
  };
  // An empty RefHashAlgorithm leaves the manifest digests to the signature's hash, so SHA512 alone
  // gives sha512. When both are set the reference hash wins: SHA256 with SHA384 gives sha384 in
  // the manifest.
  for (const auto& k : kCases) {
    CASiCSigner s(nullptr, nullptr);
    Setup(s);
    s.GetNewASiCSignature()->SetHashAlgorithm(k.Hash);
    s.SetConfigProp("RefHashAlgorithm", k.RefHash);
    s.Do_CreateNew();
    Source(s, "a.txt", "one");
    s.Do_Sign();
    s.Do_Close(true);
    const std::string m = ManifestText(s.GetOutputBytes());
    // The closing quote is part of the search, so the whole algorithm identifier must match and
    // not just its beginning.
    EXPECT_NE(m.find(std::string("Algorithm=\"") + k.Uri + "\""), std::string::npos) << k.Hash << "/" << k.RefHash;
    asictest::Opened o(s.GetOutputBytes());
    EXPECT_EQ(o.c.ValidateSignature(o.c.GetCAdESSignatures(0)), asicValid) << k.Hash;
  }
}

// The policy written at signing is read back whole, qualifiers included.
TEST_F(SignerTest, PolicyReadBackWithItsQualifiers) {
  CASiCSigner s(nullptr, nullptr);
  Setup(s, castCAdES, aslExtendedEPES);
  // The policy is given through text properties with a prefix that directs them to the new
  // signature. The hash value is 64 hex digits, which is the 32 bytes that SHA-256 calls for.
  for (const auto& [key, value] : std::map<std::string, std::string>{
           {"SigPolicyID", "1.2.3.4"},
           {"SigPolicyHashAlgorithm", "SHA256"},
           {"SigPolicyHash", std::string(64, 'A')},
           {"SigPolicyURI", "http://policy.example/"},
           {"SigPolicyNoticeNumbers", "3,7"},
           {"SigPolicyNoticeOrganization", "Ovik"},
           {"SigPolicyExplicitText", "Signed under the test policy"}})
    s.SetConfigProp("NewSignature." + key, value);
  s.Do_CreateNew();
  Source(s, "a.txt", "one");
  s.Do_Sign();
  s.Do_Close(true);
  CASiCVerifier v(nullptr, nullptr);
  v.SetInputBytes(s.GetOutputBytes());
  // Reading the policy back needs no network, and the test makes no claim about the verification
  // result itself.
  v.SetOfflineMode(true);
  v.Do_Verify();
  ASSERT_EQ(v.GetASiCSignatures()->GetCount(), 1);
  CASiCSignature* r = v.GetASiCSignatures()->GetSignature(0);
  EXPECT_EQ(r->GetPolicyID(), "1.2.3.4");
  EXPECT_EQ(r->GetPolicyURI(), "http://policy.example/");
  // The text "3,7" has to come back as two separate numbers in the same order.
  EXPECT_EQ(r->GetPolicyNoticeNumbers(), (std::vector<int32_t>{3, 7}));
  EXPECT_EQ(r->GetPolicyNoticeOrganization(), "Ovik");
  EXPECT_EQ(r->GetPolicyExplicitText(), "Signed under the test policy");
}

TEST_F(SignerTest, SettingsRefusedBeforeAnythingIsAdded) {
  // The same certificate as cert but without its key, so the case that uses it can fail only for
  // the missing key.
  CCertificate noKey;
  noKey.AssignCert(key.cert.get(), false);
  const struct {
    int32_t Type, Level;
    CCertificate* Cert;
    int32_t Code;
    const char* Message;
  } kCases[] = {
      {castUnknown, aslExtendedBES, &cert, 0x100002, "The signature type is not set"},
      {castCAdES, aslUnknown, &cert, 0x100002, "The level is not set"},
      {castCAdES, aslA, &cert, 0x100002, "The selected level cannot be used with the signature type"},
      {castXAdES, aslBaselineB, &cert, 0x100002, "The selected level cannot be used with the signature type"},
      {castXAdES, aslBaselineLTA, &cert, 0x100002, "The selected level cannot be used with the signature type"},
      {castCAdES, aslExtendedBES, nullptr, 0x100002, "Certificate is required"},
      {castCAdES, aslExtendedBES, &noKey, 0x100005, "The certificate does not have an associated private key"},
      // A time-stamp without an authority would leave the container unsigned.
      {castTimestamp, aslUnknown, nullptr, 0x100002, "No timestamp server specified"},
  };
  // A new signer for each case, so no refused setting carries over to the next.
  for (const auto& k : kCases) {
    CASiCSigner s(nullptr, nullptr);
    Setup(s, k.Type == castUnknown ? castCAdES : k.Type, k.Level);
    // The type setter takes only 1 to 3, so an unset type is reached by clearing the record after
    // Setup has filled it.
    if (k.Type == castUnknown) s.GetNewASiCSignature()->Clear();
    // Replaces the certificate from Setup, and for some cases removes it with null.
    s.SetSigningCertificate(k.Cert);
    s.Do_CreateNew();
    Source(s, "a.txt", "one");
    EXPECT_TRUE(Refused([&] { s.Do_Sign(); }, k.Code, k.Message)) << k.Message;
    EXPECT_FALSE(s.GetSignatureAdded());
    // The time-stamp case is not held to this rule; for it the test asks only that no signature
    // was added.
    if (k.Type != castTimestamp) {
      // Refused before the pending source was added.
      EXPECT_EQ(s.GetContainer()->GetDirectory()->FindEntry("a.txt"), nullptr) << k.Message;
    }
    s.Do_Close(false);
  }
}

TEST_F(SignerTest, SessionRules) {
  CASiCSigner s(nullptr, nullptr);
  Setup(s);
  EXPECT_TRUE(Refused([&] { s.Do_AddFile(); }, 0x100003, "The document is not opened"));
  // Input bytes and a new container exclude each other. The input has to be emptied again below
  // before CreateNew is accepted.
  s.SetInputBytes(asictest::Bytes("x"));
  EXPECT_TRUE(Refused([&] { s.Do_CreateNew(); }, 0x100002, "not both"));
  s.SetInputBytes({});
  s.Do_CreateNew();
  // The container is new and no source is pending, so there is nothing to sign. The refusal does
  // not end the session, and signing works once a source is set.
  EXPECT_TRUE(Refused([&] { s.Do_Sign(); }, 0x100002, "No source data files"));
  Source(s, "a.txt", "one");
  s.Do_Sign();
  // The refused second Sign leaves b.txt pending, and the Do_AddFile that follows can still take
  // it.
  Source(s, "b.txt", "two");
  EXPECT_TRUE(Refused([&] { s.Do_Sign(); }, 0x1000007, "The document has already been signed once during this session"));
  // Adding files stays allowed after the signature was added.
  s.Do_AddFile();
  s.Do_Close(true);
  const ByteArray first = s.GetOutputBytes();

  // A new session over the signed container takes another signature over
  // what it already holds.
  s.SetInputBytes(first);
  s.Do_Open();
  // No source is set here, yet this is not refused as it was for the empty container: the files
  // already inside are what gets signed. The once-per-session limit starts again with Do_Open.
  s.Do_Sign();
  s.Do_Close(true);
  asictest::Opened o(s.GetOutputBytes());
  EXPECT_EQ(o.c.GetCAdESSignatureCount(), 2);

  // ASiC-S takes one document only.
  CASiCSigner one(nullptr, nullptr);
  Setup(one);
  one.SetExtended(false);
  asictest::TempDir dir;
  asictest::WriteFile(dir / "a.txt", asictest::Bytes("a"));
  asictest::WriteFile(dir / "b.txt", asictest::Bytes("b"));
  // The list separates paths by CRLF. The slash binds tighter than the plus, so each path is
  // joined to the directory before the texts are concatenated.
  one.SetSourceFiles(dir / "a.txt" + "\r\n" + dir / "b.txt");
  one.SetOutputFile(dir / "out.asics");
  EXPECT_TRUE(Refused([&] { one.Do_Sign(); }, 0x100002, "ASiC-S can only be used with a single input document"));
  // The refusal comes before the output file is created, and no container stays open after it.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.asics"));
  EXPECT_EQ(one.GetContainer(), nullptr);
}

TEST_F(SignerTest, MaskAddsMatchingFilesOnly) {
  asictest::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  // A directory whose name matches the mask. It must be skipped, because only files can be added.
  std::filesystem::create_directory(dir / "sub/inner.pdf");
  for (const char* f : {"x.pdf", "y.pdf", "z.txt", "sub/w.pdf"}) asictest::WriteFile(dir / f, asictest::Bytes(f));
  CASiCSigner s(nullptr, nullptr);
  Setup(s);
  // One mask for each directory. z.txt matches neither, and w.pdf is stored under its bare name
  // without the "sub" part.
  s.SetSourceFiles(dir / "sub" + "/*.pdf\r\n" + dir / "*.pdf");
  s.SetOutputFile(dir / "out.asice");
  s.Do_Sign();
  CASiCProcessor r(nullptr, nullptr);
  r.SetInputFile(dir / "out.asice");
  r.Do_Open();
  std::vector<std::string> signedFiles = r.GetASiCSignatures()->GetSignature(0)->GetSignedFileList();
  // Directory listing order is not fixed, so the names are sorted before they are compared.
  std::sort(signedFiles.begin(), signedFiles.end());
  EXPECT_EQ(signedFiles, (std::vector<std::string>{"w.pdf", "x.pdf", "y.pdf"}));
  r.Do_Close(false);
  // A missing plain file is refused.
  CASiCSigner t(nullptr, nullptr);
  Setup(t);
  t.SetSourceFiles(dir / "missing.pdf");
  // A plain name that is not there is an error in itself; it is not treated as a mask that happens
  // to match nothing.
  EXPECT_TRUE(Refused([&] { t.Do_Sign(); }, 0x1000005, "The input file does not exist"));
}

TEST_F(SignerTest, XAdESSignsEveryDataFileBesideAnOpenDocumentManifest) {
  CASiCSigner s(nullptr, nullptr);
  Setup(s, castXAdES, aslExtendedBES);
  s.Do_CreateNew();
  Source(s, "a.txt", "one");
  s.Do_AddFile();
  Source(s, "b.txt", "two");
  s.Do_Sign();
  s.Do_Close(true);
  asictest::Opened o(s.GetOutputBytes());
  ASSERT_EQ(o.c.GetXAdESSignatureCount(), 1);
  EXPECT_EQ(o.c.ValidateSignature(o.c.GetXAdESSignatures(0)), asicValid);
  // Each data file is referenced; the signed properties are the one other reference.
  auto* entry = o.c.GetXAdESSignatures(0)->GetEntries(0);
  std::vector<std::string> files;
  // The reference to the signed properties has no container entry, so its null entry is skipped
  // and only data files are collected.
  for (int32_t i = 0; i < entry->GetReferenceCount(); ++i)
    if (auto* e = entry->GetReferences(i)->GetEntry()) files.push_back(e->GetFullPath());
  EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "b.txt"}));
  // The package manifest is present in the container, while the list above shows that the
  // signature does not reference it.
  EXPECT_FALSE(asictest::EntryData(s.GetOutputBytes(), "META-INF/manifest.xml").empty());
}

// An authority answered by openssl ts -reply; its CA is trusted only after
// the container was made, as the application sets it.
TEST_F(SignerTest, TimeStampsFromAnAuthority) {
  asictest::TempDir dir;
  asictest::WriteFile(dir / "serial", asictest::Bytes("01\n"));
  // Takes the request as hex and returns the reply as hex with a "hex:" prefix. If openssl fails,
  // the response is left as it came in, so no stale reply file from an earlier round is picked up.
  auto answer = [&](TObject*, const std::string&, const std::string& Request, std::string& Response, bool&) {
    asictest::WriteFile(dir / "q.tsq", HexToBinary(Request));
    const std::string cmd = "cd '" + asictest::TspDir() + "' && TSA_SERIAL='" + dir / "serial" +
                            "' openssl ts -reply -config tsa.cnf -queryfile '" + dir / "q.tsq" + "' -out '" +
                            dir / "r.tsr" + "' 2>/dev/null";
    if (asictest::Status(cmd) == 0) Response = "hex:" + BinaryToHex(asictest::ReadFile(dir / "r.tsr"));
  };
  TsbxCertificate ca(asictest::TspDir() + "/ca.pem");
  // The same authority serves two uses: a time-stamp that is itself the container's signature, and
  // one attached to a CAdES signature to reach level T.
  for (int32_t type : {castTimestamp, castCAdES}) {
    TsbxASiCSigner c;
    c.OnTimestampRequest = answer;
    c.SetExtended(true);
    c.CreateNew();
    c.GetNewSignature()->SetSignatureType(type);
    // A bare time-stamp has no signature level, so its level stays unknown; it also needs no
    // signing certificate, which is why only CAdES gets one.
    c.GetNewSignature()->SetLevel(type == castCAdES ? aslExtendedT : aslUnknown);
    if (type == castCAdES) c.GetxxObj()->SetSigningCertificate(&cert);
    c.GetTrustedCertificates()->Add(&ca);
    c.SetTimestampServer("virtual://tsa?includecerts=true");
    c.SetSourceName("a.txt");
    c.SetSourceBytes(asictest::Bytes("one"));
    c.Sign();
    c.Close(true);
    asictest::Opened o(c.GetOutputBytes());
    ASSERT_EQ(o.c.GetSignatureCount(), 1) << type;
    EXPECT_EQ(o.c.ValidateSignature(o.c.GetSignatures(0)), asicValid) << type;
    // Only the CAdES container has a time-stamp that belongs to another signature, so the rest
    // does not apply to the other type.
    if (type != castCAdES) continue;
    // Read back, the signature time-stamp is listed with its signature.
    CASiCSigner r(nullptr, nullptr);
    r.SetInputBytes(c.GetOutputBytes());
    r.Do_Open();
    EXPECT_TRUE(r.GetASiCSignatures()->GetSignature(0)->GetTimestamped());
    ASSERT_EQ(r.GetTimestamps()->GetCount(), 1);
    EXPECT_EQ(r.GetTimestamps()->GetTimestampInfo(0)->GetTimestampType(), 12);
    // The time-stamp points to its owner by position in the signature list, here the first and
    // only one.
    EXPECT_EQ(r.GetTimestamps()->GetTimestampInfo(0)->GetSignatureIndex(), 0);
    r.Do_Close(false);
  }
}

// --- the component --------------------------------------------------------------------

TEST_F(SignerTest, ComponentViewsAndGuards) {
  TsbxASiCSigner c;
  TsbxASiCSignatureList* before = c.GetSignatures();
  // Repeated reads must return the same object, so that an application can keep the pointer.
  EXPECT_EQ(c.GetSignatures(), before);
  EXPECT_EQ(c.GetNewSignature(), c.GetNewSignature());
  EXPECT_EQ(c.GetTrustedCertificates(), c.GetTrustedCertificates());

  // A list written copies; null empties it.
  TsbxCertificateList given;
  TsbxCertificate one(&cert);
  given.Add(&one);
  // The caller's list keeps its one entry after this, and emptying the component's list with null
  // later does not need the caller's list at all.
  c.SetTrustedCertificates(&given);
  EXPECT_EQ(c.GetTrustedCertificates()->GetCount(), 1);
  EXPECT_EQ(given.GetCount(), 1);
  c.SetTrustedCertificates(nullptr);
  EXPECT_EQ(c.GetTrustedCertificates()->GetCount(), 0);

  // The written certificate is the processor's own copy, behind a new view.
  TsbxCertificate mine(&cert);
  c.SetSigningCertificate(&mine);
  TsbxCertificate* read = c.GetSigningCertificate();
  ASSERT_NE(read, nullptr);
  // A different object with the same subject: the component does not hand back the certificate it
  // was given. Reading the property again returns the same view.
  EXPECT_NE(read->Unwrap(), &cert);
  EXPECT_EQ(read->Unwrap()->GetSubjectRDN(), cert.GetSubjectRDN());
  EXPECT_EQ(c.GetSigningCertificate(), read);

  // Each value from 0 to 8 must come back unchanged.
  for (int32_t k = 0; k <= 8; ++k) {
    c.SetRevocationCheck(TsbxRevocationCheckKinds(k));
    EXPECT_EQ(c.GetRevocationCheck(), k);
  }
  // A text with an equals sign sets the property and returns an empty string; the bare name reads
  // the value back.
  EXPECT_EQ(c.Config("ManifestHandlingMode=never"), "");
  EXPECT_EQ(c.Config("ManifestHandlingMode"), "never");

  // A property failure becomes the component's class with a copy of what it
  // replaced; a method failure passes unchanged.
  try {
    // The text cannot be read as a date, so the setter fails and its error is wrapped in the
    // component's own exception class.
    c.SetValidationMoment("not a date");
    ADD_FAILURE();
  } catch (const EsbxASiCSigner& e) {
    EXPECT_EQ(e.Code(), 0);
    EXPECT_EQ(std::string(e.what()), e.GetReasonMessage());
    EXPECT_FALSE(e.GetReasonClassName().empty());
  }
  // No session is open on this component yet, so the method call fails.
  EXPECT_THROW(c.AddFile(), CoreException);

  // The signature view read before Open shows what Open found.
  TsbxASiCSigner signer;
  signer.GetxxObj()->SetExtended(true);
  signer.GetxxObj()->GetNewASiCSignature()->SetSignatureType(castCAdES);
  signer.GetxxObj()->GetNewASiCSignature()->SetLevel(aslExtendedBES);
  signer.SetSigningCertificate(&mine);
  signer.CreateNew();
  signer.SetSourceName("a.txt");
  signer.SetSourceBytes(asictest::Bytes("one"));
  signer.Sign();
  signer.Close(true);
  c.SetInputBytes(signer.GetOutputBytes());
  bool loaded = false;
  // The flag turns true only if the event was raised and Cancel arrived as false; the handler
  // leaves Cancel alone, so opening goes on.
  c.OnContainerLoaded = [&](TObject*, bool& Cancel) { loaded = !Cancel; };
  c.Open();
  EXPECT_TRUE(loaded);
  // This list was fetched before anything was opened. Seeing one signature in it now shows that it
  // is a live view and not a snapshot.
  EXPECT_EQ(before->GetCount(), 1);
  EXPECT_EQ(before->GetItem(0)->GetSignatureType(), castCAdES);
  EXPECT_EQ(c.GetFiles()->GetCount(), c.GetxxObj()->GetFiles()->GetCount());
  c.Close(false);
}

}  // namespace
}  // namespace ovik
