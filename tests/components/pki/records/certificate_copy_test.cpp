/*
 * Copies certificates, CRLs and OCSP responses between the record lists and the storages of the
 * PKI library in both directions, and takes URIs apart into their fields. For certificates the
 * three flags mean, in order: empty the target first, take private keys along, and skip entries
 * already there. The expected counts follow from these flags and from what earlier calls left in
 * the target, so the calls within a test cannot be reordered.
 */
#include <gtest/gtest.h>

#include "components/pki/records/pki_certificate_utils.h"
#include "components/pki/records/uri_reader.h"
#include "record_test_util.h"

namespace ovik {
namespace {

using records_test::kDir;
using records_test::ReadPath;

// Two records of the same certificate, the second with its private key.
void FillTwice(CCertificateCollection& List) {
  List.AddOwnedElement(std::make_unique<CCertificate>(kDir + "ec.pem"));
  List.AddOwnedElement(std::make_unique<CCertificate>(kDir + "ec.pem", kDir + "ec_key.pem", ""));
}

TEST(CertificateCopy, ListToStorageDuplicatesAndKeys) {
  CCertificateCollection list;
  list.AddOwnedElement(std::make_unique<CCertificate>(kDir + "ec.pem"));
  list.AddOwnedElement(std::make_unique<CCertificate>(kDir + "ec.pem"));
  list.AddOwnedElement(std::make_unique<CCertificate>());  // no encoding: skipped
  TElMemoryCertStorage storage;
  // The second record repeats the first and the third has nothing to copy, so one certificate
  // remains.
  CPKICertificateUtils::CopyCertificates(&list, &storage, true, true, true);
  EXPECT_EQ(storage.GetCount(), 1);
  // The target is not emptied and duplicates are allowed: the one already stored plus two more
  // make 3.
  CPKICertificateUtils::CopyCertificates(&list, &storage, false, true, false);
  EXPECT_EQ(storage.GetCount(), 3);

  CCertificateCollection keyed;
  FillTwice(keyed);
  CPKICertificateUtils::CopyCertificates(&keyed, &storage, true, true, true);
  ASSERT_EQ(storage.GetCount(), 2);  // the copy with the key is added as well
  EXPECT_TRUE(storage.GetCertificate(1)->GetPrivateKeyExists());
  // Without the keys the two records are the same certificate, so the duplicate check now leaves
  // one instead of two.
  CPKICertificateUtils::CopyCertificates(&keyed, &storage, true, false, true);
  ASSERT_EQ(storage.GetCount(), 1);
  CPKICertificateUtils::CopyCertificates(&keyed, &storage, true, false, false);
  for (int32_t i = 0; i < storage.GetCount(); ++i) EXPECT_FALSE(storage.GetCertificate(i)->GetPrivateKeyExists());
}

TEST(CertificateCopy, StorageToListAndSingle) {
  TElMemoryCertStorage storage;
  CCertificateCollection keyed;
  FillTwice(keyed);
  CPKICertificateUtils::CopyCertificates(&keyed, &storage, true, true, false);
  CCertificateCollection list;
  // An unrelated certificate is put in first, to show that the copy adds to the list: 1 plus the 2
  // stored, with and without key, gives 3.
  list.AddOwnedElement(std::make_unique<CCertificate>(kDir + "rsa.pem"));
  CPKICertificateUtils::CopyCertificates(&storage, &list, false, true, true);
  ASSERT_EQ(list.GetCount(), 3);
  CPKICertificateUtils::CopyCertificates(&storage, &list, false, true, true);  // all there already
  EXPECT_EQ(list.GetCount(), 3);
  // The certificate without its key is already in the list, so the count stays at 3. The next call
  // empties the list first and leaves just this one.
  CPKICertificateUtils::CopyCertificate(keyed.GetCertificate(0)->GetNativeCertificate(), &list, false, true, true);
  EXPECT_EQ(list.GetCount(), 3);
  CPKICertificateUtils::CopyCertificate(keyed.GetCertificate(0)->GetNativeCertificate(), &list, true);
  EXPECT_EQ(list.GetCount(), 1);
  // The cast selects the overload for a single certificate. A null certificate adds nothing, but
  // the list is still emptied.
  CPKICertificateUtils::CopyCertificates(static_cast<const TElX509Certificate*>(nullptr), &list, true);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(CertificateCopy, CRLsAndResponses) {
  CCRLCollection crls;
  crls.AddOwnedElement(std::make_unique<CCRL>(kDir + "crl.der"));
  // The same CRL in its two encodings. The count is checked after the way back, where duplicates
  // are skipped, and the bytes must equal those of the DER file.
  crls.AddOwnedElement(std::make_unique<CCRL>(kDir + "crl.pem"));
  TElMemoryCRLStorage crlStorage;
  CPKICertificateUtils::CopyCRLs(&crls, &crlStorage, true);
  CCRLCollection back;
  CPKICertificateUtils::CopyCRLs(&crlStorage, &back, true, true);
  ASSERT_EQ(back.GetCount(), 1);
  EXPECT_EQ(back.GetCRL(0)->GetBytes(), crls.GetCRL(0)->GetBytes());

  COCSPResponseCollection ocsps;
  ocsps.AddOwnedElement(std::make_unique<COCSPResponse>(kDir + "ocsp.der"));
  ocsps.AddOwnedElement(std::make_unique<COCSPResponse>(kDir + "ocsp.der"));
  TElOCSPResponseStorage ocspStorage;
  CPKICertificateUtils::CopyOCSPs(&ocsps, &ocspStorage, true);
  // Copying into the storage keeps both equal responses; it is the last flag on the way out that
  // decides between 1 and 2.
  EXPECT_EQ(ocspStorage.GetCount(), 2);
  COCSPResponseCollection outDup, outAll;
  CPKICertificateUtils::CopyOCSPs(&ocspStorage, &outDup, true, true);
  CPKICertificateUtils::CopyOCSPs(&ocspStorage, &outAll, true, false);
  EXPECT_EQ(outDup.GetCount(), 1);
  EXPECT_EQ(outAll.GetCount(), 2);
}

TEST(URIReader, Parts) {
  // Without a scheme the protocol reads "http". "host.test:80" is host and port, not a scheme, and
  // "1bad" cannot be a scheme because it starts with a digit, so it becomes the host and "//h/p"
  // the path. Once "#" is seen, a "?" belongs to the anchor. The empty piece between "&&" is not
  // counted, which gives 2 parameters.
  struct Case {
    const char* URI;
    const char* Expected;  // Proto|User|Password|Host|Port|Path|Pars|Anchor|ParCount
  } cases[] = {
      {"virtual://ts?halg=SHA256&&includecerts", "virtual|||ts|0|/|?halg=SHA256&&includecerts||2"},
      {" https://u:p@[::1]:8443/a/b?x=1#frag ", "https|u|p|::1|8443|/a/b|?x=1|frag|1"},
      {"./dir/file", "http||||0|/dir/file|||0"},
      {"name", "http||||0|name|||0"},
      {"host.test:80", "http|||host.test|80|/|||0"},
      {"1bad://h/p", "http|||1bad|0|//h/p|||0"},
      {"//h.test/p#a?b", "http|||h.test|0|/p||a?b|0"},
  };
  for (const Case& c : cases) {
    CURIReader r;
    r.Parse(c.URI);
    std::string got = r.GetProto() + "|" + r.GetUsername() + "|" + r.GetPassword() + "|" + r.GetHost() + "|" +
                      std::to_string(r.GetPort()) + "|" + r.GetPath() + "|" + r.GetPars() + "|" + r.GetAnchor() +
                      "|" + std::to_string(r.GetParCount());
    EXPECT_EQ(got, c.Expected) << c.URI;
  }
  CURIReader r;
  // The empty piece is skipped, so the indexes are halg 0, includecerts 1, "=v" 2 and halg 3. A
  // piece without a name is kept whole as the name. Lookup ignores case and takes the first match,
  // hence SHA256 and not MD5.
  r.Parse("virtual://ts?halg=SHA256&&includecerts&=v&halg=MD5");
  EXPECT_EQ(r.GetParByName("HALG", "none"), "SHA256");
  // A parameter present without a value gives an empty text; the default is for names that are
  // absent.
  EXPECT_EQ(r.GetParByName("includecerts", "none"), "");
  EXPECT_EQ(r.GetParName(2), "=v");
  EXPECT_EQ(r.GetParByName("other", "none"), "none");
  EXPECT_THROW(r.Parse("http://h:port/"), std::exception);
}

}  // namespace
}  // namespace ovik
