// Signature files of ASiC containers: CAdES files over ASiCManifests,
// time-stamps and XAdES files, made here and checked by outside tools, and
// read back with their statuses.
#include <gtest/gtest.h>

#include "asic_test_util.h"
#include "xml/dsig/dsig_algorithms.h"
#include "pki/tsp/tsp_client.h"
#include "pki/x509/crl_storage.h"
#include "pki/ocsp/ocsp_storage.h"
#include "xml/xades/xades_signer.h"
#include "xml/xades/xades_verifier.h"

namespace {

using namespace asictest;

// The second name mixes non-ASCII UTF-8 with a space, to test names in the archive, in URIs and on
// command lines. That space also ends the last hex escape: an "a" directly after \xBE would be
// read as one more hex digit.
const std::vector<Doc> kDocs = {{"a.txt", "hello one\n"}, {"\xC4\x8D\xC5\xA1\xC5\xBE a.txt", "slovak\n"},
                                {"b.bin", "second file\n"}};

std::string Text(const ByteArray& b) { return std::string(b.begin(), b.end()); }

// The file transport of the time-stamp client, answered by openssl ts -reply
// with the committed test TSA.
class Tsa : public TElFileTSPClient {
public:
  // For a time-stamp the handler writes the request to a file, lets openssl answer it, and copies
  // the reply back to the client.
  explicit Tsa(const TempDir& dir) {
    SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    TElX509Certificate ca;
    LoadPEMCertificate(TspDir() + "/ca.pem", ca);
    FTrusted.Add(&ca);
    SetTrustedCertificates(&FTrusted);
    // The handler captures these paths by value, so it does not refer to the constructor's
    // variables. The directory itself must still exist when it runs, so a test declares its
    // TempDir before the client.
    const std::string serial = dir / "serial", req = dir / "req.tsq", out = dir / "reply.tsr";
    WriteFile(serial, Bytes("1001\n"));
    OnTimestampNeeded = [=](TObject*, TElStream* request, TElStream* reply, bool& ok) {
      ByteArray q(size_t(request->GetSize()));
      request->Read(q.data(), int64_t(q.size()));
      WriteFile(req, q);
      // The command changes to the TSA's folder so that the configuration file can be named
      // without a path. Its exit status is not used; an empty reply is what reports failure.
      Status("cd '" + TspDir() + "' && TSA_SERIAL='" + serial + "' openssl ts -reply -config tsa.cnf -section tsa_full" +
             " -queryfile '" + req + "' -out '" + out + "' 2>/dev/null");
      const ByteArray r = ReadFile(out);
      reply->Write(r.data(), int64_t(r.size()));
      ok = !r.empty();
    };
  }

private:
  // A member, because SetTrustedCertificates receives a pointer to it and the client uses it after
  // the constructor has returned.
  TElMemoryCertStorage FTrusted;
};

TEST(ASiCCAdES, TwoSignersOverASiCManifestReadValidAndAcceptedByOpenSSL) {
  Signer s;
  // One signer is made per listed algorithm, so the single file carries two signers with different
  // digests.
  const ByteArray z = MakeCAdESContainer(s, kDocs, {SB_ALGORITHM_DGST_SHA256, SB_ALGORITHM_DGST_SHA512});
  Opened o(z);
  ASSERT_EQ(o.c.GetCAdESSignatureCount(), 1);
  ASSERT_EQ(o.c.GetManifestCount(), 1);
  TElASiCCAdESSignature* sig = o.c.GetCAdESSignatures(0);
  EXPECT_EQ(o.c.ValidateSignature(sig), asicValid);
  ASSERT_EQ(sig->GetSignerCount(), 2);
  EXPECT_EQ(sig->GetSigners(0)->GetStatus(), asicValid);
  EXPECT_EQ(sig->GetSigners(1)->GetStatus(), asicValid);
  // New manifests digest with SHA-256 unless told otherwise.
  TElASiCManifest* m = o.c.GetManifests(0);
  ASSERT_EQ(m->GetReferenceCount(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(m->GetReferences(i)->GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA256);

  TempDir dir;
  WriteFile(dir / "c.asice", z);
  WriteFile(dir / "m.xml", EntryData(z, "META-INF/ASiCManifest.xml"));
  WriteFile(dir / "sig.p7s", EntryData(z, "META-INF/signature.p7s"));
  // The detached content is the manifest, not the documents. This proves the first link, signature
  // to manifest; the loop after it proves the second, manifest to documents.
  EXPECT_EQ(Status("openssl cms -verify -binary -inform DER -in '" + (dir / "sig.p7s") + "' -content '" +
                   (dir / "m.xml") + "' -CAfile '" + DataDir() + "/ca.pem' -purpose any >/dev/null 2>&1"),
            0);
  for (auto& d : kDocs) {
    // The XPath compares URI with the plain name, so the manifest must hold even the name with the
    // space and the Slovak letters without percent-encoding.
    const std::string declared = test::Chomp(test::RunTool(
        "xmllint --xpath \"string(//*[local-name()='DataObjectReference'][@URI='" + d.name +
        "']/*[local-name()='DigestValue'])\" '" + (dir / "m.xml") + "'"));
    // The raw digest is piped through base64, which gives the same form as DigestValue. Both texts
    // lose their final newline before they are compared.
    const std::string actual = test::Chomp(test::RunTool("unzip -p '" + (dir / "c.asice") + "' '" + d.name +
                                                         "' | openssl dgst -sha256 -binary | base64"));
    EXPECT_EQ(declared, actual) << d.name;
  }
  // Two other ZIP readers go through the archive and test its checksums.
  EXPECT_EQ(Status("unzip -tq '" + (dir / "c.asice") + "' >/dev/null && python3 -m zipfile -t '" + (dir / "c.asice") +
                   "' >/dev/null"),
            0);
}

TEST(ASiCCAdES, SavingAgainSignsNothingAgain) {
  Signer s;
  TElASiCContainer c;
  auto entries = NewContainer(c, asfASiCE, {{"a.txt", "a"}});
  auto* sig = c.AddCAdESSignature();
  sig->AddSigner(s.cert.get(), nullptr);
  auto* m = c.AddASiCManifest();
  m->SetSignature(sig);
  m->AddReference(entries[0]);
  std::vector<std::string> events;
  // The handlers check their arguments and put the result in the event text. A question mark in
  // the list therefore means that an event came at the right time with wrong data: no signing time
  // yet, another certificate, or a signature still unsigned afterwards.
  c.OnBeforeCAdESSign = [&](TObject*, TElCMSSignature* signer, TElX509Certificate* cert, TElCustomCertStorage*) {
    events.push_back(signer->GetSigningTime() != 0 && cert == s.cert.get() ? "before" : "before?");
  };
  c.OnAfterCAdESSign = [&](TObject*, TElCMSSignature* signer, TElX509Certificate*, TElCustomCertStorage*) {
    events.push_back(signer->GetUnsigned() ? "after?" : "after");
  };
  const ByteArray first = SaveToBytes(c);
  // One signer means one pair of events, in this order.
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
  Opened o(first);
  const ByteArray second = SaveToBytes(o.c);
  // Equal bytes show that the signature file was carried over and not made again when the opened
  // container was saved.
  EXPECT_EQ(EntryData(first, "META-INF/signature.p7s"), EntryData(second, "META-INF/signature.p7s"));
  Opened again(second);
  EXPECT_EQ(again.c.ValidateSignature(again.c.GetCAdESSignatures(0)), asicValid);
}

TEST(ASiCCAdES, ChangedDataLeavesNeitherFileNorSignerValid) {
  Signer s;
  // The new text has the same length and differs in one letter, so sizes cannot give the change
  // away and the digest has to.
  const ByteArray z = ReplaceEntry(MakeCAdESContainer(s, kDocs), "b.bin", "second filE\n");
  Opened o(z);
  TElASiCCAdESSignature* sig = o.c.GetCAdESSignatures(0);
  EXPECT_EQ(o.c.ValidateSignature(sig), asicDataMissingOrChanged);
  // The signer's own signature covers the manifest, which is intact. Its status still reports the
  // changed document, so that a caller looking at signers alone is not misled.
  EXPECT_EQ(sig->GetSigners(0)->GetStatus(), asicDataMissingOrChanged);
  TElASiCManifest* m = o.c.GetManifests(0);
  // References follow the order of the documents: index 0 is a.txt, still intact, and index 2 is
  // b.bin, the changed one.
  EXPECT_TRUE(m->GetReferences(0)->GetValid());
  EXPECT_FALSE(m->GetReferences(2)->GetValid());
}

TEST(ASiCTimestamp, ASiCSAndASiCETokensAcceptedByOpenSSLAndChecked) {
  TempDir dir;
  Tsa tsa(dir);
  for (uint8_t form : {asfASiCS, asfASiCE}) {
    TElASiCContainer c;
    // In ASiC-S the token covers the one document directly. In ASiC-E it covers an ASiCManifest
    // that lists the three documents, so a manifest is added for that form alone.
    auto entries = NewContainer(c, form, form == asfASiCS ? std::vector<Doc>{kDocs[0]} : kDocs);
    auto* ts = c.AddTimestamp(&tsa);
    if (form == asfASiCE) {
      auto* m = c.AddASiCManifest();
      m->SetSignature(ts);
      for (auto* e : entries) m->AddReference(e);
    }
    const ByteArray z = SaveToBytes(c);
    Opened o(z);
    ASSERT_EQ(o.c.GetTimestampCount(), 1) << int(form);
    // Opening only parses the token. Whether it matches the data is not known until
    // ValidateSignature runs.
    EXPECT_EQ(o.c.GetTimestamps(0)->GetStatus(), asicParsed);
    EXPECT_EQ(o.c.ValidateSignature(o.c.GetTimestamps(0)), asicValid) << int(form);
    Opened changed(ReplaceEntry(z, "a.txt", "hello One\n"));
    EXPECT_EQ(changed.c.ValidateSignature(changed.c.GetTimestamps(0)), asicDataMissingOrChanged) << int(form);
    if (form == asfASiCS) {
      WriteFile(dir / "doc", Bytes(kDocs[0].text));
      WriteFile(dir / "t.tst", EntryData(z, "META-INF/timestamp.tst"));
      // The file holds the bare token and not a whole time-stamp response, hence -token_in. The
      // check works on the document itself, which is possible only for ASiC-S.
      EXPECT_EQ(Status("openssl ts -verify -data '" + (dir / "doc") + "' -in '" + (dir / "t.tst") +
                       "' -token_in -CAfile '" + TspDir() + "/ca.pem' >/dev/null 2>&1"),
                0);
    }
  }
  // A token that does not parse is invalid when read and stays so.
  Opened bad(RawZip({{"mimetype", Bytes(kASiCSMimeType)},
                     {"a.txt", Bytes("a")},
                     {"META-INF/timestamp.tst", Bytes("not a token")}}));
  ASSERT_EQ(bad.c.GetTimestampCount(), 1);
  EXPECT_EQ(bad.c.GetTimestamps(0)->GetStatus(), asicInvalid);
  EXPECT_EQ(bad.c.ValidateSignature(bad.c.GetTimestamps(0)), asicInvalid);
}

// An ASiC-E with a XAdES file over the documents and an OpenDocument manifest.
ByteArray MakeXAdESContainer(const Signer& s, const std::vector<Doc>& docs, int32_t hash) {
  TElASiCContainer c;
  auto entries = NewContainer(c, asfASiCE, docs);
  auto* x = c.AddXAdESSignature(s.cert.get(), nullptr, uint8_t(xsmRSA_SHA256), hash);
  // Entry 0 is the signature that AddXAdESSignature has already put in the file; references are
  // added to it, not to the file.
  for (auto* e : entries) x->GetEntries(0)->AddReference(e);
  auto* m = c.AddManifest(2);
  m->SetSignature(x);
  for (auto* e : entries) m->AddReference(e, "text/plain");
  return SaveToBytes(c);
}

TEST(ASiCXAdES, SignatureOverTheDocumentsReadValidAndAcceptedByXmlsec) {
  Signer s;
  const ByteArray z = MakeXAdESContainer(s, kDocs, SB_ALGORITHM_DGST_SHA256);
  Opened o(z);
  ASSERT_EQ(o.c.GetXAdESSignatureCount(), 1);
  EXPECT_EQ(o.c.ValidateSignature(o.c.GetXAdESSignatures(0)), asicValid);
  ASSERT_EQ(o.c.GetManifestCount(), 1);
  // The link between manifest and signature is set up again on reading, not just when the
  // container is built.
  EXPECT_EQ(o.c.GetManifests(0)->GetSignature(), o.c.GetXAdESSignatures(0));
  // Three documents and the root entry "/" make four. The root comes first and resolves to the
  // archive's directory object.
  EXPECT_EQ(o.c.GetManifests(0)->GetReferenceCount(), 4);
  EXPECT_EQ(o.c.GetManifests(0)->GetReferences(0)->GetEntry(), o.c.GetDirectory());

  const std::string sigs = Text(EntryData(z, "META-INF/signatures.xml"));
  EXPECT_NE(sigs.find("DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\""), std::string::npos);
  // Qualifying properties, every digest of them (certificate, signed
  // properties reference) with the hash asked for.
  EXPECT_NE(sigs.find("<xades:SigningTime>"), std::string::npos);
  EXPECT_NE(sigs.find("<xades:SigningCertificate><xades:Cert><xades:CertDigest><ds:DigestMethod "
                      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"),
            std::string::npos);
  EXPECT_NE(sigs.find("<ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\""), std::string::npos);
  // One SHA-1 digest left at a default, for the certificate or the signed properties, would be
  // found here, since the whole file is searched.
  EXPECT_EQ(sigs.find("xmldsig#sha1"), std::string::npos);
  // After reading, the processor of an entry is a verifier, so the cast succeeds. On a container
  // being built the signer is used instead.
  auto* read = dynamic_cast<xades::TElXAdESVerifier*>(o.c.GetXAdESSignatures(0)->GetEntries(0)->GetXAdESProcessor());
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->HasQualifyingProperties());

  // What the read signature knows of its signer reaches the caller.
  TElMemoryCertStorage certs;
  TElMemoryCRLStorage crls;
  TElOCSPResponseStorage ocsp;
  o.c.GetXAdESSignatures(0)->CollectValidationData(&certs, &crls, &ocsp);
  ASSERT_GE(certs.GetCount(), 1);
  bool found = false;
  const ByteArray want(s.cert->GetCertificateBytes().begin(), s.cert->GetCertificateBytes().end());
  for (int32_t i = 0; i < certs.GetCount(); ++i) {
    ByteSpan got = certs.GetCertificate(i)->GetCertificateBytes();
    // Certificates are compared by their encoded bytes. The store may hold others too, so the
    // signer's is looked for among them and not expected at a fixed index.
    found = found || ByteArray(got.begin(), got.end()) == want;
  }
  EXPECT_TRUE(found);
  const std::string manifest = Text(EntryData(z, "META-INF/manifest.xml"));
  EXPECT_NE(manifest.find("full-path=\"/\" manifest:media-type=\"application/vnd.etsi.asic-e+zip\""),
            std::string::npos);
  for (auto& d : kDocs) EXPECT_NE(manifest.find("full-path=\"" + d.name + "\""), std::string::npos);

  TempDir dir;
  TElMemoryStream st(z);
  TElZipReader r;
  r.OpenStream(&st);
  // The files are unpacked because xmlsec resolves reference URIs against the working directory,
  // so the documents must lie there under their own names.
  r.Extract(r.GetDirectory(), dir.path);
  // The option tells xmlsec that Id on SignedProperties is an identifier. Plain XML does not say
  // so, and the reference to the signed properties would not resolve without it.
  EXPECT_EQ(Status("cd '" + dir.path + "' && xmlsec1 --verify --trusted-pem '" + DataDir() +
                   "/ca.pem' --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties "
                   "META-INF/signatures.xml >/dev/null 2>&1"),
            0);

  Opened changed(ReplaceEntry(z, "a.txt", "hello onE\n"));
  EXPECT_EQ(changed.c.ValidateSignature(changed.c.GetXAdESSignatures(0)), asicDataMissingOrChanged);
}

// A signature whose properties name another certificate than the one whose
// key made it is well formed XML-DSig, but not a valid XAdES signature.
TEST(ASiCXAdES, PropertiesNamingAnotherSignerMakeTheFileInvalid) {
  Signer s;
  TElX509Certificate other;
  LoadPEMCertificate(DataDir() + "/ca.pem", other);

  TElASiCContainer c;
  auto entries = NewContainer(c, asfASiCE, kDocs);
  auto* x = c.AddXAdESSignature(s.cert.get(), nullptr, uint8_t(xsmRSA_SHA256), SB_ALGORITHM_DGST_SHA256);
  for (auto* e : entries) x->GetEntries(0)->AddReference(e);
  // The XAdES signer exists as soon as the signature is added, so its properties can be changed
  // before the save signs them.
  xades::TElXAdESSigner* xs = x->GetEntries(0)->GetXAdESSigner();
  ASSERT_NE(xs, nullptr);
  std::vector<xades::TElXAdESSigner*> seen;
  c.OnBeforeXAdESSign = [&](TObject*, TElXMLSigner*, xades::TElXAdESSigner* p) { seen.push_back(p); };
  c.OnAfterXAdESSave = [&](TObject*, TElXMLSigner*, xades::TElXAdESSigner* p) { seen.push_back(p); };
  // The list is cleared first, so that the properties name the other certificate instead of both.
  // The key that signs is still the one of s.cert.
  xs->GetSigningCertificates()->Clear();
  xs->GetSigningCertificates()->Add(&other, false);
  const ByteArray z = SaveToBytes(c);
  // One call before signing and one after saving, both with the signer that was changed above.
  EXPECT_EQ(seen, (std::vector<xades::TElXAdESSigner*>{xs, xs}));

  Opened o(z);
  ASSERT_EQ(o.c.GetXAdESSignatureCount(), 1);
  EXPECT_EQ(o.c.ValidateSignature(o.c.GetXAdESSignatures(0)), asicInvalid);
  // The file and the entry inside it must both be invalid, although the digests of the documents
  // match.
  EXPECT_EQ(o.c.GetXAdESSignatures(0)->GetEntries(0)->GetStatus(), asicInvalid);
}

}  // namespace

namespace {

TEST(ASiCOutsideTools, ContainersMadeByOtherToolsReadWithTheirStatus) {
  TempDir dir;
  ASSERT_EQ(Status("'" + DataDir() + "/make_oracle_containers.sh' '" + dir.path + "' >/dev/null 2>&1"), 0);
  struct Case {
    const char* file;
    uint8_t status;
  };
  // Each signature kind comes as a pair, intact and with changed data. The status must therefore
  // separate the two for containers this library did not write.
  const std::vector<Case> cases = {{"cades.asice", asicValid}, {"cades_changed.asice", asicDataMissingOrChanged},
                                   {"tst.asics", asicValid},   {"tst_changed.asics", asicDataMissingOrChanged},
                                   {"xades.asice", asicValid}, {"xades_changed.asice", asicDataMissingOrChanged}};
  for (auto& k : cases) {
    TElASiCContainer c;
    c.OpenFile(dir / k.file, true);
    // With exactly one signature, index 0 of the combined list is it, whichever kind the file
    // holds.
    ASSERT_EQ(c.GetSignatureCount(), 1) << k.file;
    EXPECT_EQ(c.ValidateSignature(c.GetSignatures(0)), k.status) << k.file;
  }
}

}  // namespace
