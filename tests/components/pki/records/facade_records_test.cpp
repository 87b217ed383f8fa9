/*
 * Tests the façades over certificate, CRL, OCSP and time-stamp records. Fixtures from kDir are
 * loaded from paths, byte ranges and streams, and the encoded bytes show that the routes agree.
 * Other tests pin down ownership: whether a façade wraps a caller's record or holds its own copy,
 * and how lists hand out façades. Failures are flattened to text by RaisedBy so that tables can
 * compare them. The cross-checks run openssl, python3 and date, so those tools must be present on
 * the host.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "components/core/core_exception.h"
#include "components/pki/records/certificate_facade.h"
#include "components/pki/records/revocation_facade.h"
#include "components/pki/records/timestamp_facade.h"
#include "record_test_util.h"
#include "rtl/streams.h"
#include "support/run_tool.h"

namespace ovik {
namespace {

using records_test::kDir;
using records_test::ReadPath;

// Class name, message and the reason's message of what f raises.
struct Raised {
  std::string Class, Message, Reason;
};
// Runs f and describes what it raised. All three strings stay empty when f returns normally, and
// Reason stays empty for an exception that is not the wrapper class.
Raised RaisedBy(const std::function<void()>& f) {
  Raised r;
  try {
    f();
  } catch (const RozozuRazivuzeException& e) {
    r = {e.ClassName(), e.what(), ""};
    // The reason is held as an exception pointer, so it has to be rethrown to learn its class and
    // message. Rethrowing requires a pointer that is not null, so a wrapper that arrives here must
    // carry a reason.
    try {
      std::rethrow_exception(e.GetReason());
    } catch (const std::exception& inner) {
      r.Reason = ExceptionClassName(inner) + ": " + inner.what();
    }
  } catch (const std::exception& e) {
    r = {ExceptionClassName(e), e.what(), ""};
  }
  return r;
}

// A load that must fail: what it raises (an empty Message is not compared).
struct FailureCase {
  const char* Name;
  std::function<void()> Load;
  Raised Want;
};
// Taking the array by reference lets the compiler deduce N, so a table can grow without a separate
// count.
template <size_t N>
void ExpectFailures(const FailureCase (&cases)[N]) {
  for (const FailureCase& c : cases) {
    Raised r = RaisedBy(c.Load);
    EXPECT_EQ(r.Class, c.Want.Class) << c.Name;
    // Only the message may be left out. An empty class or reason in the table is still compared,
    // so an empty Reason asserts that nothing was wrapped.
    if (!c.Want.Message.empty()) { EXPECT_EQ(r.Message, c.Want.Message) << c.Name; }
    EXPECT_EQ(r.Reason, c.Want.Reason) << c.Name;
  }
}

TElMemoryStream StreamOf(const ByteArray& data) {
  TElMemoryStream s;
  s.Write(data.data(), int64_t(data.size()));
  // Writing leaves the position at the end, and a loader would then find nothing left to read.
  s.SetPosition(0);
  return s;
}

TEST(CertificateFacade, EveryLoadingConstructor) {
  const ByteArray pfx = ReadPath(kDir + "ec.pfx"), pem = ReadPath(kDir + "ec.pem"), key = ReadPath(kDir + "ec_key.pem");
  // The encoding obtained through the path constructor is the reference for the table below. The
  // check that it is not empty keeps the comparisons from passing on two empty results.
  const ByteArray der = TsbxCertificate(kDir + "ec.pem").GetBytes();
  ASSERT_FALSE(der.empty());
  ByteArray padded = pem;
  // One stray octet on each side of the PEM text proves that the range constructor honours its
  // offset of 1 and its count, and reads neither neighbour.
  padded.insert(padded.begin(), 0xEE);
  padded.push_back(0xEE);
  // Every stream is used by one case only, because loading moves its position. That is why the
  // same PEM bytes are put into two streams.
  TElMemoryStream s1 = StreamOf(pem), s2 = StreamOf(pfx), s3 = StreamOf(pem), s4 = StreamOf(key);
  struct Case {
    const char* Name;
    std::function<TsbxCertificate*()> Make;
    // Whether a private key is expected afterwards. The PFX brings its own, while the PEM
    // certificate has one only when a key source is passed with it. An empty key range or key path
    // counts as no key and is not an error.
    bool Key;
  } cases[] = {
      {"bytes+password", [&] { return new TsbxCertificate(pfx, 0, int32_t(pfx.size()), "secret"); }, true},
      {"two ranges", [&] { return new TsbxCertificate(pem, 0, int32_t(pem.size()), key, 0, int32_t(key.size()), ""); },
       true},
      {"two ranges, no key", [&] { return new TsbxCertificate(pem, 0, int32_t(pem.size()), key, 0, 0, ""); }, false},
      {"bytes", [&] { return new TsbxCertificate(padded, 1, int32_t(pem.size())); }, false},
      {"path+password", [&] { return new TsbxCertificate(kDir + "ec.pfx", std::string("secret")); }, true},
      {"cert+key paths", [&] { return new TsbxCertificate(kDir + "ec.pem", kDir + "ec_key.pem", ""); }, true},
      {"cert path, empty key path", [&] { return new TsbxCertificate(kDir + "ec.pem", "", ""); }, false},
      {"path", [&] { return new TsbxCertificate(kDir + "ec.pem"); }, false},
      {"stream", [&] { return new TsbxCertificate(s1); }, false},
      {"stream+password", [&] { return new TsbxCertificate(s2, std::string("secret")); }, true},
      {"two streams", [&] { return new TsbxCertificate(s3, &s4, ""); }, true},
  };
  for (const Case& c : cases) {
    // Takes ownership of the façade that the case allocated. The façade in turn must own the
    // record it loaded, which is checked next.
    std::unique_ptr<TsbxCertificate> f(c.Make());
    EXPECT_TRUE(f->OwnsObj()) << c.Name;
    EXPECT_EQ(f->GetBytes(), der) << c.Name;
    EXPECT_EQ(f->GetPrivateKeyExists(), c.Key) << c.Name;
    EXPECT_EQ(f->GetOrigin(), 0) << c.Name;
  }

  // A wrapped record is read and written in place, and outlives the façade.
  CCertificate inner(kDir + "rsa.der");
  {
    TsbxCertificate view(&inner);
    EXPECT_FALSE(view.OwnsObj());
    view.SetOCSPNoCheck(true);
  }
  EXPECT_TRUE(inner.GetOCSPNoCheck());
}

TEST(CertificateFacade, LoadFailures) {
  const ByteArray pfx = ReadPath(kDir + "ec.pfx");
  const ByteArray noise = {0x5A, 0x11, 0xC3, 0x07, 0x99, 0x42, 0xE0, 0x1D};
  // The façade raises its own exception class with the message of the CoreException it wraps, so
  // both texts are equal. The code appears in decimal and in hex, for example 7955 and 0x1F13. A
  // missing file is different: the file error passes through unwrapped and has no reason.
  const FailureCase cases[] = {
      {"wrong password", [&] { TsbxCertificate f(pfx, 0, int32_t(pfx.size()), "wrong"); },
       {"RozozuRazivuzeException", "Failed to load the certificate (7955/0x00001F13)",
        "CoreException: Failed to load the certificate (7955/0x00001F13)"}},
      {"no certificate form", [&] { TsbxCertificate f(noise, 0, int32_t(noise.size())); },
       {"RozozuRazivuzeException", "Failed to load the certificate (20489/0x00005009)",
        "CoreException: Failed to load the certificate (20489/0x00005009)"}},
      {"missing file", [&] { TsbxCertificate f(kDir + "none.pem"); }, {"EFOpenError", "", ""}},
  };
  ExpectFailures(cases);
}

TEST(CertificateFacade, Setters) {
  TsbxCertificate f;
  // One calendar year apart; a 29 February start ends on 28 February.
  std::string from = f.GetValidFrom(), to = std::to_string(std::stoi(from.substr(0, 4)) + 1) + from.substr(4);
  // A start of 2024-02-29 first gives 2025-02-29, a day that does not exist, as the year after a
  // leap year is never one. Seven characters from index 4 cover month, day and the space, and
  // index 8 is where the day begins.
  if (to.compare(4, 7, "-02-29 ") == 0) to.replace(8, 2, "28");
  EXPECT_EQ(f.GetValidTo(), to);

  // A vertical bar separates several locations in one string, and setting an empty string clears
  // them.
  f.SetCRLDistributionPoints("http://a.test/1.crl|http://b.test/2.crl");
  EXPECT_EQ(f.GetCRLDistributionPoints(), "http://a.test/1.crl|http://b.test/2.crl");
  f.SetCRLDistributionPoints("");
  EXPECT_EQ(f.GetCRLDistributionPoints(), "");

  f.SetQualifiedStatements(qstQualifiedHardware);
  EXPECT_EQ(f.GetQualifiedStatements(), qstQualifiedHardware);
  // The cast forces in a value that the setter does not support. It must be rejected before
  // anything is stored, so the earlier statement is still there afterwards.
  Raised bad = RaisedBy([&] { f.SetQualifiedStatements(TsbxQualifiedStatementsTypes(3)); });
  EXPECT_EQ(bad.Message, "Unsupported qualified statements (1048580/0x00100004)");
  EXPECT_EQ(f.GetQualifiedStatements(), qstQualifiedHardware);

  // A name that does not parse leaves the names that were there.
  f.SetSubjectAlternativeName("a.test|192.0.2.1");
  // The first name of the list is fine on its own and only the second is bad, so a setter that
  // applied names one at a time would leave b.test behind.
  Raised san = RaisedBy([&] { f.SetSubjectAlternativeName("b.test|not hex"); });
  EXPECT_EQ(san.Message, "Invalid extension value (1048577/0x00100001)");
  EXPECT_EQ(f.GetSubjectAlternativeName(), "a.test|192.0.2.1");
}

// openssl-made certificates of each key type and extension family, read by
// the façade, by asn1crypto (the fields its script prints) and by openssl.
TEST(CertificateFacade, AgreesWithAsn1cryptoAndOpenssl) {
  for (const char* name : {"fc_rsa.pem", "fc_ca.pem", "fc_tsa.pem", "fc_san.pem", "fc_qc.pem", "fc_qcsscd.pem"}) {
    const std::string file = kDir + name;
    TsbxCertificate f(file);
    std::string mine = "Fingerprint=" + BinaryToHex(f.GetFingerprint()) + "\n" +
                       "SerialNumber=" + BinaryToHex(f.GetSerialNumber()) + "\n" +
                       "ValidFrom=" + f.GetValidFrom() + "\nValidTo=" + f.GetValidTo() + "\n" +
                       "KeyBits=" + std::to_string(f.GetKeyBits()) + "\n" +
                       "KeyFingerprint=" + BinaryToHex(f.GetKeyFingerprint()) + "\n" +
                       "Curve=" + f.GetCurve() + "\nKeyUsage=" + std::to_string(f.GetKeyUsage()) + "\n" +
                       "CA=" + (f.GetCA() ? "true" : "false") + "\n" +
                       "SubjectAlternativeName=" + f.GetSubjectAlternativeName() + "\n" +
                       "CRLDistributionPoints=" + f.GetCRLDistributionPoints() + "\n" +
                       "OCSPLocations=" + f.GetOCSPLocations() + "\nPolicyIDs=" + f.GetPolicyIDs() + "\n" +
                       "QualifiedStatements=" + std::to_string(int(f.GetQualifiedStatements())) + "\n" +
                       "SelfSigned=" + (f.GetSelfSigned() ? "true" : "false") + "\n";
    // The texts are compared whole, so labels, field order and the final line break must match
    // what the script prints.
    EXPECT_EQ(mine, test::RunTool("/usr/bin/python3 " + kDir + "cert_fields.py " + file)) << name;

    std::string ossl = test::RunTool("openssl x509 -noout -fingerprint -sha1 -serial -in " + file);
    // A SHA-1 fingerprint prints as 20 hex pairs with 19 colons between them, 59 characters in
    // all. The first equals sign in the output is taken to be the fingerprint's.
    std::string fp = ossl.substr(ossl.find('=') + 1, 59), serial = BinaryToHex(f.GetSerialNumber());
    fp.erase(std::remove(fp.begin(), fp.end(), ':'), fp.end());
    EXPECT_EQ(fp, BinaryToHex(f.GetFingerprint())) << name;
    while (serial.size() > 2 && serial.compare(0, 2, "00") == 0) serial.erase(0, 2);  // openssl drops zero octets
    // The label in front and the line break behind pin the complete serial number, so a match on
    // part of a longer one does not count.
    EXPECT_NE(ossl.find("serial=" + serial + "\n"), std::string::npos) << name << ": " << ossl;
  }
}

TEST(CertificateFacade, ListHandsOutOneFacadePerElement) {
  TsbxCertificate a(kDir + "rsa.der"), b(kDir + "ec.pem");
  TsbxCertificateList list;
  list.Add(&a);
  list.Add(&b);
  EXPECT_FALSE(list.Contains(&a));  // the list holds a copy
  TsbxCertificate* first = list.GetItem(0);
  // Asking twice for the same element gives the same façade object, not a new one per call.
  EXPECT_EQ(first, list.GetItem(0));
  EXPECT_EQ(first->GetBytes(), a.GetBytes());
  // A façade that the list handed out can be found in it again, unlike the one that was passed to
  // Add.
  EXPECT_EQ(list.IndexOf(list.GetItem(1)), 1);
  // A façade read from the list gets its own copy on Assign; the element
  // keeps its content, as a copy of the list shows.
  first->Assign(&b);
  EXPECT_TRUE(first->OwnsObj());
  EXPECT_EQ(first->GetBytes(), b.GetBytes());
  // The temporary clone lives until the end of the full expression, which keeps the façade taken
  // from it valid for the comparison.
  EXPECT_EQ(list.Clone()->GetItem(0)->GetBytes(), a.GetBytes());
  std::unique_ptr<TsbxCertificate> clone = a.Clone();
  // A change to the clone must not reach the façade it was made from.
  clone->SetOCSPNoCheck(true);
  EXPECT_FALSE(a.GetOCSPNoCheck());
  TsbxCRL crl;
  // Assigning across record kinds is refused, and the message names both classes.
  EXPECT_EQ(RaisedBy([&] { a.Assign(&crl); }).Message, "Cannot assign a TsbxCRL to a TsbxCertificate");
  std::unique_ptr<TsbxCertificateList> copy = list.Clone();
  EXPECT_EQ(copy->GetItem(1)->GetBytes(), b.GetBytes());

  CCertificateCollection owned;
  // The second argument makes the list read-only, so Add raises and the wrapped collection stays
  // empty.
  TsbxCertificateList view(&owned, true);
  EXPECT_EQ(RaisedBy([&] { view.Add(&a); }).Message, "Operation prohibited: list is read-only.");
  EXPECT_EQ(view.GetCount(), 0);
}

TEST(RevocationFacade, CRLLocations) {
  const ByteArray der = ReadPath(kDir + "crl.der"), pem = ReadPath(kDir + "crl.pem");
  TElMemoryStream s = StreamOf(pem);
  struct Case {
    const char* Name;
    std::function<TsbxCRL*()> Make;
    // The path is remembered only when the CRL was loaded from a file. Byte and stream sources
    // leave it empty.
    std::string Location;
  } cases[] = {
      {"DER file", [&] { return new TsbxCRL(kDir + "crl.der"); }, kDir + "crl.der"},
      {"PEM file", [&] { return new TsbxCRL(kDir + "crl.pem"); }, kDir + "crl.pem"},
      {"bytes", [&] { return new TsbxCRL(pem, 0, int32_t(pem.size())); }, ""},
      {"stream", [&] { return new TsbxCRL(s); }, ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TsbxCRL> f(c.Make());
    // PEM input is decoded on loading, so the bytes equal those of the DER file whichever form was
    // read.
    EXPECT_EQ(f->GetBytes(), der) << c.Name;
    EXPECT_EQ(f->GetLocation(), c.Location) << c.Name;
    EXPECT_EQ(f->GetEntryCount(), 1) << c.Name;
  }
  TsbxCRL empty;
  EXPECT_EQ(empty.GetEntryCount(), 0);
  // An empty key ID is accepted on a new CRL and reads back as empty.
  empty.SetCAKeyID(ByteArray{});
  EXPECT_TRUE(empty.GetCAKeyID().empty());
}

TEST(RevocationFacade, LoadFailures) {
  const ByteArray ocsp = ReadPath(kDir + "ocsp.der");
  ByteArray flipped = ocsp;
  flipped[1] ^= 0x40;  // the outer length no longer fits
  const ByteArray junk = {0x30, 0x03, 0x02, 0x01, 0x00};
  const std::string platform = "The method is not supported on current platform";
  // Loading from an http location is refused on this platform for both record kinds. CRL format
  // errors arrive wrapped with a reason, whereas an OCSP parse error and a missing file keep their
  // own classes and have no reason.
  const FailureCase cases[] = {
      {"CRL URL", [&] { TsbxCRL f{std::string("http://a/b.crl")}; },
       {"RozozuRazivuzeException", platform, "CoreException: " + platform}},
      {"OCSP URL", [&] { TsbxOCSPResponse f{std::string("http://a/b.ocsp")}; },
       {"RozozuRazivuzeException", platform, "CoreException: " + platform}},
      {"CRL of neither form", [&] { TsbxCRL f(junk, 0, int32_t(junk.size())); },
       {"RozozuRazivuzeException", "Unsupported CRL format (28311564/0x01B0000C)",
        "CoreException: Unsupported CRL format (28311564/0x01B0000C)"}},
      {"CRL file missing", [&] { TsbxCRL f(kDir + "none.crl"); }, {"EFOpenError", "", ""}},
      {"OCSP flipped", [&] { TsbxOCSPResponse f(flipped, 0, int32_t(flipped.size())); }, {"EElOCSPError", "", ""}},
  };
  ExpectFailures(cases);
}

TEST(RevocationFacade, OCSPConstructorsAndLists) {
  const ByteArray der = ReadPath(kDir + "ocsp.der");
  TElMemoryStream s = StreamOf(der);
  TsbxOCSPResponse fromFile(kDir + "ocsp.der"), fromStream(s), fromBytes(der, 0, int32_t(der.size()));
  EXPECT_EQ(fromFile.GetLocation(), kDir + "ocsp.der");
  EXPECT_EQ(fromStream.GetLocation(), "");
  // The façade loaded from the file serves as the reference for the stream and byte variants.
  for (TsbxOCSPResponse* f : {&fromFile, &fromStream, &fromBytes}) {
    EXPECT_EQ(f->GetEntryCount(), 1);
    EXPECT_EQ(f->GetBytes(), fromFile.GetBytes());
    EXPECT_EQ(f->GetProducedAt(), fromFile.GetProducedAt());
  }

  TsbxOCSPResponseList responses;
  responses.Add(&fromFile);
  // The location travels with the copy that the list makes.
  EXPECT_EQ(responses.GetItem(0)->GetLocation(), kDir + "ocsp.der");
  TsbxCRL crl(kDir + "crl.der");
  TsbxCRLList crls;
  crls.Add(&crl);
  // A null element is allowed, takes up a position and is still null in a clone.
  crls.Add(nullptr);
  std::unique_ptr<TsbxCRLList> copy = crls.Clone();
  EXPECT_EQ(copy->GetItem(0)->GetLocation(), kDir + "crl.der");
  EXPECT_EQ(copy->GetItem(1), nullptr);
}

// How often needle occurs in out.
size_t CountOf(const std::string& out, const std::string& needle) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping occurrences count as well.
  for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) ++n;
  return n;
}

TEST(RevocationFacade, AgreesWithOpenssl) {
  for (const char* name : {"fr_crl.der", "fr_crl.pem"}) {
    const std::string file = kDir + name;
    TsbxCRL crl(file);
    // The prefix before the extension is seven characters long, so index 7 is the d of der or the
    // p of pem.
    const std::string form = name[7] == 'd' ? "DER" : "PEM";
    std::string text = test::RunTool("openssl crl -noout -text -inform " + form + " -in " + file);
    // The openssl text has one such line for each revoked certificate, which makes the count equal
    // to the number of entries.
    EXPECT_EQ(size_t(crl.GetEntryCount()), CountOf(text, "Serial Number:")) << name;
    std::string dates =
        test::RunTool("openssl crl -noout -lastupdate -nextupdate -dateopt iso_8601 -inform " + form + " -in " + file);
    // In this format openssl ends its times with a Z for UTC. The façade's text has no suffix, so
    // it is added here.
    EXPECT_EQ(dates, "lastUpdate=" + crl.GetThisUpdate() + "Z\nnextUpdate=" + crl.GetNextUpdate() + "Z\n") << name;
  }
  // Fixed counts keep the comparison from passing when both sides find no entries at all.
  EXPECT_EQ(TsbxCRL(kDir + "fr_crl.der").GetEntryCount(), 3);

  const std::string file = kDir + "fr_ocsp.der";
  TsbxOCSPResponse ocsp(file);
  // Verification is switched off because only the parsed fields matter here, and diagnostics are
  // discarded to keep them out of the text.
  std::string text = test::RunTool("openssl ocsp -noverify -resp_text -respin " + file + " 2>/dev/null");
  EXPECT_EQ(size_t(ocsp.GetEntryCount()), CountOf(text, "Cert Status:"));
  EXPECT_EQ(ocsp.GetEntryCount(), 3);
  size_t at = text.find("Produced At: ");
  ASSERT_NE(at, std::string::npos);
  // The label is 13 characters long including its trailing space. The value runs from there to the
  // end of the line.
  std::string produced = text.substr(at + 13, text.find('\n', at) - at - 13);
  // The date tool rewrites the openssl time in the façade's layout, and its UTC option keeps the
  // host's time zone from shifting it.
  EXPECT_EQ(test::Chomp(test::RunTool("date -u -d '" + produced + "' '+%Y-%m-%d %H:%M:%S'")), ocsp.GetProducedAt());
}

// Every property of a time-stamp façade over a record filled from a token
// (accuracy 1 s 500 ms), and over a new record.
TEST(TimestampFacade, PropertiesForwardToTheRecord) {
  TElClientTSPInfo token;
  ASSERT_EQ(token.ParseCMSEx(ReadPath(kDir + "ts1500.tst"), false), 0);
  CTimestampInfo inner;
  inner.AssignTSPInfo(&token);
  // These values are set by hand on top of what the token supplied, and are chosen to differ from
  // those of a new record so that a getter that forwards nothing is noticed.
  inner.SetValidationResult(svtCorrupted);
  inner.SetChainValidationResult(cvtValidButUntrusted);
  inner.SetChainValidationDetails(0x24);
  inner.SetCertificateIndex(2);
  inner.SetSignatureIndex(1);
  inner.SetTimestampType(3);
  inner.SetValidationLog("checked");
  TsbxTimestampInfo filled(&inner);
  TsbxTimestampInfo fresh;
  // Each row reads one property from both façades. Accuracy is in microseconds, so 1 s 500 ms
  // gives 1500000, and the details value 0x24 prints as 36. In a new record both indexes are -1,
  // not 0, since 0 is a real position.
  struct Case {
    const char* Name;
    std::function<std::string(const TsbxTimestampInfo&)> Get;
    std::string Filled, Fresh;
  } cases[] = {
      {"Accuracy", [](auto& f) { return std::to_string(f.GetAccuracy()); }, "1500000", "0"},
      {"Bytes", [](auto& f) { return BinaryToHex(f.GetBytes()); }, BinaryToHex(ReadPath(kDir + "ts1500.tst")), ""},
      {"CertificateIndex", [](auto& f) { return std::to_string(f.GetCertificateIndex()); }, "2", "-1"},
      {"ChainValidationDetails", [](auto& f) { return std::to_string(f.GetChainValidationDetails()); }, "36", "0"},
      {"ChainValidationResult", [](auto& f) { return std::to_string(int(f.GetChainValidationResult())); }, "1", "3"},
      {"HashAlgorithm", [](auto& f) { return f.GetHashAlgorithm(); }, "SHA256", ""},
      {"SerialNumber", [](auto& f) { return BinaryToHex(f.GetSerialNumber()); }, BinaryToHex(inner.GetSerialNumber()),
       ""},
      {"SignatureIndex", [](auto& f) { return std::to_string(f.GetSignatureIndex()); }, "1", "-1"},
      {"Time", [](auto& f) { return f.GetTime(); }, inner.GetTime(), ""},
      {"TimestampType", [](auto& f) { return std::to_string(f.GetTimestampType()); }, "3", "0"},
      {"TSAName", [](auto& f) { return f.GetTSAName(); }, "", ""},
      {"ValidationLog", [](auto& f) { return f.GetValidationLog(); }, "checked", ""},
      {"ValidationResult", [](auto& f) { return std::to_string(int(f.GetValidationResult())); }, "2", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Get(filled), c.Filled) << c.Name;
    EXPECT_EQ(c.Get(fresh), c.Fresh) << c.Name;
  }
  // The table takes its expected serial number and time from the record itself, so these two
  // checks rule out that empty values were compared.
  EXPECT_FALSE(inner.GetSerialNumber().empty());
  EXPECT_FALSE(inner.GetTime().empty());
  // Wrapping keeps the caller's record and does not copy it.
  EXPECT_EQ(filled.Unwrap(), &inner);

  // A copy is the record's own copy: indexes belong to where a record sits.
  std::unique_ptr<TsbxTimestampInfo> copy = filled.Clone();
  EXPECT_NE(copy->Unwrap(), &inner);
  EXPECT_EQ(copy->GetBytes(), filled.GetBytes());
  // The source held indexes 2 and 1, and the clone resets both to -1.
  EXPECT_EQ(copy->GetCertificateIndex(), -1);
  EXPECT_EQ(copy->GetSignatureIndex(), -1);
}

TEST(TimestampFacade, ListOverTheComponentsRecords) {
  TElClientTSPInfo token;
  ASSERT_EQ(token.ParseCMSEx(ReadPath(kDir + "ts3000.tst"), false), 0);
  CTimestampInfoCollection found;
  auto record = std::make_unique<CTimestampInfo>();
  record->AssignTSPInfo(&token);
  // The collection takes ownership, and the moved-from pointer must not be used after this.
  found.AddOwnedElement(std::move(record));
  TsbxTimestampInfoList view(&found, true);
  ASSERT_EQ(view.GetCount(), 1);
  // An accuracy of 3000 s is 3,000,000,000 microseconds, more than 32 bits signed can hold, hence
  // the 64-bit factor.
  EXPECT_EQ(view.GetItem(0)->GetAccuracy(), int64_t(3000) * 1000000);
  EXPECT_EQ(view.GetItem(0), view.GetItem(0));
  TsbxTimestampInfo other;
  EXPECT_EQ(RaisedBy([&] { view.Add(&other); }).Message, "Operation prohibited: list is read-only.");
  // A clone can be changed even though the list it came from is read-only. It holds records of its
  // own, so adding to it leaves the view at one element.
  std::unique_ptr<TsbxTimestampInfoList> copy = view.Clone();
  copy->Add(&other);
  ASSERT_EQ(copy->GetCount(), 2);
  EXPECT_EQ(copy->GetItem(0)->GetBytes(), view.GetItem(0)->GetBytes());
  EXPECT_NE(copy->GetItem(0)->Unwrap(), view.GetItem(0)->Unwrap());
  EXPECT_EQ(view.GetCount(), 1);
}

}  // namespace
}  // namespace ovik
