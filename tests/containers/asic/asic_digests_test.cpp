// Entry digests and the references of XAdES files: digest requests told
// apart by their transforms, references outside the container, and new
// signatures beside old ones with transforms.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>

#include <gtest/gtest.h>

#include "asic_test_util.h"
#include "crypto/front/hash_function.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_transform.h"
#include "xml/dsig/xml_x509_data.h"

namespace {

using namespace asictest;

const char kDSig[] = "http://www.w3.org/2000/09/xmldsig#";

ByteArray Sha256(const std::string& s) {
  return TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, s.data(), int32_t(s.size()));
}

// The caller passes in the document and keeps it, so the nodes the chain was loaded from outlive
// this function. Each call replaces the document's content.
std::unique_ptr<TElXMLTransformChain> Chain(const std::string& transforms, TElXMLDOMDocument& doc) {
  doc.LoadFromBytes(Bytes("<Transforms xmlns=\"" + std::string(kDSig) + "\">" + transforms + "</Transforms>"));
  auto chain = std::make_unique<TElXMLTransformChain>(kDSig);
  chain->LoadFromXML(doc.GetDocumentElement());
  return chain;
}

TEST(ASiCDigests, RequestsForOneEntryDifferByTransforms) {
  // The extra spaces and single quotes make the raw text differ from its canonical form. Plain
  // hashing covers these exact bytes, while canonicalisation first turns them into <a b="1"></a>,
  // so mixing up the two requests would show as a wrong digest.
  const std::string xml = "<a   b='1'></a>";
  Opened o(RawZip({{"mimetype", kMimeE}, {"d.xml", Bytes(xml)}}));
  TElXMLDOMDocument doc;
  auto c14n = Chain("<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>", doc);
  auto* e = o.c.GetDirectory()->FindEntry("d.xml", true);
  // Both requests are registered before any digest is fetched. They share entry and algorithm and
  // differ only in the chain, which must be enough for separate numbers. Asking again with the
  // same chain returns the number already given.
  const int32_t plain = o.c.RegisterEntryDigest(e, SB_ALGORITHM_DGST_SHA256);
  const int32_t transformed = o.c.RegisterEntryDigest(e, SB_ALGORITHM_DGST_SHA256, c14n.get());
  EXPECT_NE(plain, transformed);
  EXPECT_EQ(o.c.RegisterEntryDigest(e, SB_ALGORITHM_DGST_SHA256, c14n.get()), transformed);
  EXPECT_EQ(o.c.GetEntryDigest(e, SB_ALGORITHM_DGST_SHA256), Sha256(xml));
  EXPECT_EQ(o.c.GetEntryDigest(e, SB_ALGORITHM_DGST_SHA256, c14n.get()), Sha256("<a b=\"1\"></a>"));
}

// signatures.xml with one signature over the given references (URI, data).
ByteArray SignaturesFile(const Signer& s, const std::vector<std::pair<std::string, std::string>>& refs) {
  TElXMLDOMDocument doc;
  // The root is made here, not by the container, so the file can hold references that the
  // container's own API, which takes directory entries, would not produce.
  TElXMLDOMElement* root = doc.CreateElementNS(kASiCNamespace, "XAdESSignatures");
  // Declared before signing, so that SignedInfo's namespaces stay as signed.
  root->SetAttribute("xmlns:asic", kASiCNamespace);
  doc.AppendChild(root);
  TElXMLKeyInfoX509Data keyData(false);
  keyData.SetCertificate(s.cert.get());
  TElXMLSigner signer;
  signer.SetSignatureMethodType(xmtSig);
  signer.SetSignatureMethod(xsmRSA_SHA256);
  signer.SetKeyData(&keyData);
  signer.SetIncludeKey(true);
  TElXMLReferenceList list;
  for (auto& [uri, data] : refs) {
    auto r = std::make_unique<TElXMLReference>();
    r->SetURI(uri);
    r->SetDigestMethod(xdmSHA256);
    // The digest comes from the data handed over, not from the URI. That is how a reference to a
    // URL can be signed without anything being fetched.
    r->SetData(Bytes(data));
    list.Add(std::move(r));
  }
  // The signer receives plain pointers to the list and the key data. Both are locals that live
  // until the function returns, so they are still there when the signature is generated and saved.
  signer.SetReferences(&list);
  signer.GenerateSignature();
  signer.SaveEnveloped(root);
  return doc.SaveToBytes();
}

TEST(ASiCDigests, ReferenceOutsideTheContainerIsNeverValidNorFetched) {
  // A listener stands where the reference points: nothing may connect.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialising leaves the port at 0, so bind picks a free one. getsockname then reads back
  // the real port, which goes into the URL after conversion from network byte order.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";

  Signer s;
  // The first reference is correct and the second points at the listener. The signature over both
  // is genuine, so a bad result can come only from the reference that cannot be resolved.
  Opened o(RawZip({{"mimetype", kMimeE},
                   {"a.txt", Bytes("a")},
                   {"META-INF/signatures.xml", SignaturesFile(s, {{"a.txt", "a"}, {url, "x"}})}}));
  ASSERT_EQ(o.c.GetXAdESSignatureCount(), 1);
  TElASiCXAdESSignature* x = o.c.GetXAdESSignatures(0);
  // One reference that cannot be checked decides the status of the whole file, although the
  // references keep their own results: the first stays valid.
  EXPECT_EQ(o.c.ValidateSignature(x), asicDataMissingOrChanged);
  ASSERT_EQ(x->GetEntries(0)->GetReferenceCount(), 2);
  EXPECT_TRUE(x->GetEntries(0)->GetReferences(0)->GetValid());
  EXPECT_FALSE(x->GetEntries(0)->GetReferences(1)->GetValid());
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  // The socket is non-blocking by now, so accept fails at once when no connection is waiting. In
  // blocking mode a passing test would hang here.
  EXPECT_LT(::accept(fd, nullptr, nullptr), 0);
  ::close(fd);
}

TEST(ASiCDigests, NewSignatureTakesNoTransformsFromOldOnes) {
  Signer s;
  // An old signature whose reference to d.xml filters it through XPath (its
  // value need not verify: only its references are read).
  const std::string old =
      "<XAdESSignatures xmlns=\"http://uri.etsi.org/02918/v1.2.1#\"><ds:Signature xmlns:ds=\"" + std::string(kDSig) +
      "\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<ds:Reference URI=\"d.xml\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/TR/1999/"
      "REC-xpath-19991116\"><ds:XPath>not(self::b)</ds:XPath></ds:Transform></ds:Transforms>"
      "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>" +
      BytesToBase64Text(Sha256("x")) +
      "</ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue>"
      "</ds:Signature></XAdESSignatures>";
  // The document contains the b element that the old XPath filter removes. If the new signature
  // took over that filter, its digest would cover different content from the stored bytes.
  Opened o(RawZip({{"mimetype", kMimeE}, {"d.xml", Bytes("<a><b/></a>")}, {"META-INF/signatures.xml", Bytes(old)}}));
  auto* x = o.c.AddXAdESSignature(s.cert.get(), nullptr, uint8_t(xsmRSA_SHA256), SB_ALGORITHM_DGST_SHA256);
  x->GetEntries(0)->AddReference(o.c.GetDirectory()->FindEntry("d.xml", true));
  const ByteArray z = SaveToBytes(o.c);
  const ByteArray made = EntryData(z, "META-INF/signatures1.xml");
  const std::string text(made.begin(), made.end());
  // Finding the reference first shows that the right file was taken. Without this the next check
  // would also pass on an empty text.
  EXPECT_NE(text.find("URI=\"d.xml\""), std::string::npos);
  // The trailing space matches an opening Transform tag with its attribute, so the text is
  // searched for actual transforms.
  EXPECT_EQ(text.find("Transform "), std::string::npos);
  Opened back(z);
  // The old file is still listed at index 0 and the new one follows it. Only the new one is
  // validated.
  ASSERT_EQ(back.c.GetXAdESSignatureCount(), 2);
  EXPECT_EQ(back.c.ValidateSignature(back.c.GetXAdESSignatures(1)), asicValid);
}

}  // namespace

namespace {

TEST(ASiCDigests, KeptEntriesAreReadOnceAndNewOnesDigestedAsWritten) {
  Signer s;
  Opened o(MakeCAdESContainer(s, {{"a.txt", "a"}, {"b.txt", "b"}}));
  std::map<std::string, int> extracted;
  // The counter is attached after opening, so reads made while loading are not counted. A map
  // value starts at zero, which makes the first extraction count as 1.
  o.c.OnExtractionStart = [&](TElZipReader&, TElZipArchiveDirectoryEntry* e, bool&) { ++extracted[e->GetFullPath()]; };
  auto* sig = o.c.AddCAdESSignature();
  // The two signers use different algorithms, and neither may cause another extraction of the
  // documents.
  sig->GetSigners(sig->AddSigner(s.cert.get(), nullptr))->GetSignature()->SetDigestAlgorithm(SB_ALGORITHM_DGST_SHA256);
  sig->GetSigners(sig->AddSigner(s.cert.get(), nullptr))->GetSignature()->SetDigestAlgorithm(SB_ALGORITHM_DGST_SHA512);
  auto* m = o.c.AddASiCManifest();
  m->SetSignature(sig);
  // c.txt exists only in memory, so it has no archived data to extract. Its digest has to be taken
  // while it is written.
  auto* added = o.c.AddFromBuffer(Bytes("c"), 0, 1, "c.txt");
  for (const char* name : {"a.txt", "b.txt"}) m->AddReference(o.c.GetDirectory()->FindEntry(name, true));
  m->AddReference(added);
  const ByteArray z = SaveToBytes(o.c);
  // Exact equality rules out a second read of a.txt or b.txt and any extraction of c.txt, mimetype
  // or the old service files.
  EXPECT_EQ(extracted, (std::map<std::string, int>{{"a.txt", 1}, {"b.txt", 1}}));
  Opened back(z);
  // The old signature and the new one must both hold, so the documents, the old manifest and its
  // signature file went through the save unchanged.
  ASSERT_EQ(back.c.GetCAdESSignatureCount(), 2);
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(back.c.ValidateSignature(back.c.GetCAdESSignatures(i)), asicValid) << i;
}

}  // namespace
