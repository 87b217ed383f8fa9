/*
 * Runs the AdES component base through a small concrete processor and checks what reaches its
 * records, lists, validators and events. Settings go in as text keys or typed setters, certificate
 * lists are copied into the processor, and native copies follow when an update is asked for. In
 * the time-stamp tests a client made by the processor sends its request through a notification or
 * an overridden method, openssl signs the reply, and the accepted token is recorded for the found
 * and validated events to look up. State lives in the processor, so the order of calls inside a
 * test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "components/core/core_exception.h"
#include "components/pki/connection_info.h"
#include "components/pki/timestamp_client.h"
#include "pki/tsp/tsp_info.h"
#include "pki/validation/certificate_validator.h"
#include "support/error_of.h"
#include "support/run_tool.h"
#include "tests/components/ades/ades_test_processor.h"

namespace {

using namespace ovik;
using test::CRecordingSink;
using test::CTestProcessor;

const std::string kTSPDir = std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp";

using test::ErrorOf;

std::unique_ptr<CCertificate> Load(const std::string& Name) {
  return std::make_unique<CCertificate>(kTSPDir + "/" + Name);
}

// One processor serves the whole table, so rows lean on those above them: the write of Yerevan
// feeds the three reads that follow it, two of them with other case and spacing. Moving a row can
// change its expected value.
TEST(AdESComponentBase, KeyRouting) {
  CTestProcessor p;
  struct Row {
    const char* Key;
    const char* Value;  // null: a read
    // For a write, an empty string means it was accepted; for a read this is the value itself. In
    // both cases it may be the message of the error instead.
    const char* Expected;
  };
  // A refused write must leave the earlier value alone: NOHASH fails after SHA384 was set, and the
  // next read still gives SHA384. ChainCurrentCert can be read, yet writing it gives the same
  // message as a key that does not exist. Booleans are read back in one spelling, so YES returns
  // as True.
  const Row rows[] = {
      {"UseSystemCertificates", nullptr, "True"},
      {"TspAttemptCount", nullptr, "1"},
      {"GracePeriod", nullptr, "0"},
      {"UseValidationCache", nullptr, "False"},
      {"ForceCompleteChainValidation", nullptr, "True"},
      {"ChainCurrentCRLSize", nullptr, "0"},
      {"ChainCurrentCert", nullptr, ""},
      {"TLSClientAuthRequested", nullptr, "False"},
      {"NewSignature.ProductionPlace", "Yerevan", ""},
      {"newsignature.PRODUCTIONPLACE", nullptr, "Yerevan"},
      {"NEWSIGNATURE. productionplace ", nullptr, "Yerevan"},
      // The current record answers before the component.
      {"ProductionPlace", nullptr, "Yerevan"},
      {"NewSignature.NoSuchKey", nullptr, "Unknown config property name: NewSignature.NoSuchKey"},
      {"Signatures[0].ProductionPlace", nullptr, "Index out of bounds"},
      {"Signatures[0]", nullptr, "Unknown config property name: Signatures[0]"},
      {"Signatures[0]", "x", "Unknown config property name: Signatures[0]"},
      {"TLSValidationLog", "x", "Unknown config property name: TLSValidationLog"},
      {"ChainCurrentCert", "00", "Unknown config property name: ChainCurrentCert"},
      {"TspAttemptCount", "three", "Invalid Int32 value (three)"},
      {"IgnoreChainValidationErrors", "maybe", "Invalid Boolean value (maybe)"},
      {"TspHashAlgorithm", "SHA384", ""},
      {"TspHashAlgorithm", "NOHASH", "Unsupported hash algorithm (1048580/0x00100004)"},
      {"TspHashAlgorithm", nullptr, "SHA384"},
      {"IgnoreChainValidationErrors", "YES", ""},
      {"IgnoreChainValidationErrors", nullptr, "True"},
      {"AsyncDocumentID", "doc-1", ""},
      {"TempPath", "/tmp/x", ""},
      {"Tag", "t", ""},
      {"Tag", nullptr, "t"},
      {"NoSuchKey", nullptr, "Unknown config property name: NoSuchKey"},
  };
  for (const Row& r : rows) {
    std::string got;
    // ErrorOf gives the message of what the call threw, or "(none)" if it threw nothing.
    if (r.Value) got = ErrorOf([&] { p.SetConfigProp(r.Key, r.Value); });
    else got = ErrorOf([&] { got = p.GetConfigProp(r.Key); });
    // The outer assignment has replaced a value just read with the "(none)" marker, so a
    // successful read is made a second time here. A successful write becomes the empty string that
    // the table expects.
    if (got == "(none)") got = r.Value ? "" : p.GetConfigProp(r.Key);
    EXPECT_EQ(got, r.Expected) << r.Key;
  }
  // The typed getters prove that the text keys changed the real settings and not some separate
  // table of names. AsyncDocumentID is found on the external crypto object, not on the processor.
  EXPECT_TRUE(p.GetIgnoreChainValidationErrors());
  EXPECT_EQ(p.GetExternalCrypto()->GetAsyncDocumentID(), "doc-1");
  EXPECT_EQ(p.GetTempPath(), "/tmp/x");
  EXPECT_EQ(p.GetValidationMoment(), "");
  // The fraction of a second has to survive the round trip, and the leap day has to be taken as
  // valid. An empty string then puts the moment back to zero.
  p.SetValidationMoment("2024-02-29 23:59:58.250");
  EXPECT_EQ(p.GetValidationMoment(), "2024-02-29 23:59:58.250");
  p.SetValidationMoment("");
  EXPECT_EQ(p.GetValidationMomentValue(), 0);

  // With a record in the list, the indexed key reaches it and not the new one.
  p.GetSignatures()->AddOwnedElement(std::make_unique<CAdESSignatureBase>());
  // The same key gave "Index out of bounds" in the table while the list was empty. With one
  // element, index 0 is valid and index 1 is the first one refused.
  p.SetConfigProp("Signatures[0].ProductionPlace", "Gyumri");
  EXPECT_EQ(p.GetConfigProp("signatures[0]. ProductionPlace"), "Gyumri");
  EXPECT_EQ(p.GetNewSignature()->GetProductionPlace(), "Yerevan");
  EXPECT_EQ(ErrorOf([&] { (void)p.GetConfigProp("Signatures[1].ProductionPlace"); }), "Index out of bounds");
  EXPECT_EQ(ErrorOf([&] { (void)p.GetConfigProp("Signatures[0].Nope"); }),
            "Unknown config property name: Signatures[0].Nope");
  // The processor moves the current record; unprefixed keys follow it.
  p.SetCurrentSignature(p.GetSignatures()->GetAdESSignature(0));
  EXPECT_EQ(p.GetConfigProp("ProductionPlace"), "Gyumri");
  // Without a current record nothing answers ahead of the component, and the component itself has
  // no ProductionPlace, so a key that worked a moment ago becomes unknown.
  p.SetCurrentSignature(nullptr);
  EXPECT_EQ(ErrorOf([&] { (void)p.GetConfigProp("ProductionPlace"); }),
            "Unknown config property name: ProductionPlace");
}

// Assigning a list copies its content into a collection the processor owns; the caller's object is
// not adopted. Null empties that collection and makes the getter return null, but the object stays
// alive, and the next list assigned brings the same pointer back.
TEST(AdESComponentBase, ListAssignment) {
  CTestProcessor p;
  auto tsa = Load("tsa.pem");
  CCertificateCollection other;
  other.Add(tsa.get());
  CCertificateCollection* owned = p.GetTrustedCertificates();
  ASSERT_NE(owned, nullptr);
  p.SetTrustedCertificates(&other);
  EXPECT_EQ(p.GetTrustedCertificates(), owned);
  ASSERT_EQ(owned->GetCount(), 1);
  // The elements are separate objects as well, so the two lists do not share a certificate.
  EXPECT_NE(owned->GetItem(0), other.GetItem(0));
  // Assigning the list to itself must not lose its content, which clearing the target before
  // copying from the source would do.
  p.SetTrustedCertificates(owned);
  EXPECT_EQ(owned->GetCount(), 1);
  p.SetTrustedCertificates(nullptr);
  EXPECT_EQ(p.GetTrustedCertificates(), nullptr);
  // The pointer taken earlier is still read after the null assignment, which works only because
  // the collection is emptied and not destroyed.
  EXPECT_EQ(owned->GetCount(), 0);
  p.SetTrustedCertificates(&other);
  EXPECT_EQ(p.GetTrustedCertificates(), owned);
  EXPECT_EQ(owned->GetCount(), 1);

  // The signing chain follows the same rules.
  CCertificateCollection* chain = p.GetSigningChain();
  p.SetSigningChain(nullptr);
  EXPECT_EQ(p.GetSigningChain(), nullptr);
  p.SetSigningChain(&other);
  EXPECT_EQ(p.GetSigningChain(), chain);
  EXPECT_EQ(chain->GetCount(), 1);

  // Native copies are made at the update only, and exactly of the lists.
  p.SetKnownCertificates(&other);
  // The known list already has a certificate here, but the native side stays at 0 until the update
  // below. Code that validates has to call the update after changing a list.
  EXPECT_EQ(p.GetNativeKnownCertificates().GetCount(), 0);
  p.UpdateNativeStorages();
  EXPECT_EQ(p.GetNativeKnownCertificates().GetCount(), 1);
  EXPECT_EQ(p.GetNativeTrustedCertificates().GetCount(), 1);
  p.SetKnownCertificates(nullptr);
  // The narrower update refreshes the known certificates alone; a null list gives an empty native
  // storage, not the previous content.
  p.UpdateNativeKnownCertificates();
  EXPECT_EQ(p.GetNativeKnownCertificates().GetCount(), 0);
  p.ClearNativeStorages();
  EXPECT_EQ(p.GetNativeTrustedCertificates().GetCount(), 0);
}

// On the bare class even reading GracePeriod ends in "Abstract error", while the test processor
// answers the same key with 0. A derived class has to supply its own parts before the keys can be
// used.
TEST(AdESComponentBase, AbstractOperationsAndEventForwarding) {
  CAdESComponentBase bare(nullptr, nullptr);
  EXPECT_EQ(ErrorOf([&] { (void)bare.GetConfigProp("GracePeriod"); }), "Abstract error");
  std::string response;
  bool suppress = false;
  EXPECT_EQ(ErrorOf([&] { bare.DoTimestampRequest("", "", response, suppress); }), "Abstract error");
  EXPECT_EQ(ErrorOf([&] { bare.DoExternalSign("", "", "", "", response); }), "Abstract error");

  CTestProcessor p;
  // The starting values of b and action differ from false and zero, so a forwarding method that
  // reset its by-reference arguments without a sink would be noticed.
  bool a = false, b = true;
  int32_t action = 7;
  // No sink: nothing happens and by-reference values stay.
  p.DoTLSHandshake("h", a);
  p.DoTimestampFound(0, "", {}, {}, false, a, b);
  p.DoChainElementDownload(1, "", "", "", action);
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  EXPECT_EQ(action, 7);

  CRecordingSink sink;
  // With ReplyFlag true the sink answers true for validating the element and false for validating
  // its chain. The two outputs therefore end up different, and an exchange of the two would fail
  // the checks.
  sink.ReplyFlag = true;
  sink.ReplyAction = 2;
  sink.AbortHandshake = true;
  p.SetSink(&sink);
  p.DoTLSHandshake("h", a);
  EXPECT_TRUE(a);
  p.DoSignatureFound(3, "CN=x", {0x01}, {}, true, a, b);
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);
  p.DoChainValidationProgress("Step", "c", "ca", action);
  EXPECT_EQ(action, 2);
  p.DoError(5, "bad");
  p.DoChainValidated(1, "CN=y", 2, 4);
  // The full list is compared, so order counts, as does the absence of further events. The calls
  // made before the sink was set must not show up in it.
  const std::vector<std::string> expected = {"TLSHandshake h", "SignatureFound 3,CN=x,01,found",
                                             "ChainValidationProgress Step", "Error 5,bad",
                                             "ChainValidated 1,CN=y,2,4"};
  EXPECT_EQ(sink.Lines, expected);
}

// Two similar settings are kept apart: TolerateMinorChainIssues loosens the validator, whereas
// IgnoreChainValidationErrors must not change how it judges a chain.
TEST(AdESComponentBase, IgnoringChainErrorsDoesNotRelaxTheValidator) {
  struct Row {
    const char *Tolerate, *Ignore;
    bool Tolerant;
  };
  // In each row just one of the two settings is on. A validator that followed the wrong one would
  // fail both rows.
  for (const Row& r : {Row{"false", "true", false}, Row{"true", "false", true}}) {
    CTestProcessor p;
    p.SetConfigProp("TolerateMinorChainIssues", r.Tolerate);
    p.SetConfigProp("IgnoreChainValidationErrors", r.Ignore);
    p.SetConfigProp("IgnoreChainLoops", "true");
    TElX509CertificateValidator v;
    p.ApplyValidatorSettings(&v);
    EXPECT_EQ(v.GetIgnoreCAKeyUsage(), r.Tolerant) << r.Tolerate << r.Ignore;
    EXPECT_EQ(v.GetValidateInvalidCertificates(), r.Tolerant);
    // Caching stays off in both rows, in line with the default False of UseValidationCache, and
    // the loop setting passes through whatever the other two say.
    EXPECT_FALSE(v.GetCacheValidationResults());
    EXPECT_TRUE(v.GetIgnoreChainLoops());
  }
}

TEST(AdESComponentBase, CertificatesMetAndSigningStorage) {
  CTestProcessor p;
  auto tsa = Load("tsa.pem");
  auto ca = Load("ca.pem");
  // The result is the position in the list of certificates met, or -1 for null. A certificate
  // already there gives its first position again: tsa, ca, tsa return 0, 1, 0 and the count stays
  // 2.
  EXPECT_EQ(p.AddCertificate(nullptr), -1);
  EXPECT_EQ(p.AddCertificate(tsa->GetNativeCertificate()), 0);
  EXPECT_EQ(p.AddCertificate(ca->GetNativeCertificate()), 1);
  EXPECT_EQ(p.AddCertificate(tsa->GetNativeCertificate()), 0);
  EXPECT_EQ(p.GetCertificates()->GetCount(), 2);

  CAdESSignatureBase* record = p.GetNewSignature();
  // The record stores the position in that same list, so ca, added second, gives 1. Assigning null
  // has to clear the position, name and serial number together, or the record would still describe
  // the former signer.
  p.AssignSignerCertificate(record, ca->GetNativeCertificate());
  EXPECT_EQ(record->GetCertificateIndex(), 1);
  EXPECT_EQ(record->GetSubjectRDN(), ca->GetSubjectRDN());
  EXPECT_EQ(record->GetSerialNumber(), ca->GetSerialNumber());
  p.AssignSignerCertificate(record, nullptr);
  EXPECT_EQ(record->GetCertificateIndex(), -1);
  EXPECT_TRUE(record->GetSubjectRDN().empty());
  EXPECT_TRUE(record->GetSerialNumber().empty());

  // The signing certificate keeps its key; the chain goes in once, keyless.
  auto signer = std::make_unique<CCertificate>(kTSPDir + "/tsa.pem", kTSPDir + "/tsa.key", "");
  ASSERT_TRUE(signer->GetPrivateKeyExists());
  p.SetSigningCertificate(signer.get());
  // The caller's certificate is gone before the processor's is read, so the processor must hold a
  // copy of its own, private key included.
  signer.reset();
  ASSERT_TRUE(p.GetSigningCertificate()->GetPrivateKeyExists());
  CCertificateCollection chain;
  // tsa.pem is the signing certificate again, this time without its key. Three candidates, the
  // signer, tsa and ca, must therefore give two entries, and the one with the key must win.
  chain.Add(tsa.get());
  chain.Add(ca.get());
  p.SetSigningChain(&chain);
  p.UpdateSigningCertificates();
  // The reference is taken once and read again after a second update, so an update has to refill
  // this storage and not replace it.
  TElMemoryCertStorage& native = p.GetNativeSigningCertificates();
  ASSERT_EQ(native.GetCount(), 2);
  EXPECT_TRUE(native.GetCertificate(0)->GetPrivateKeyExists());
  EXPECT_FALSE(native.GetCertificate(1)->GetPrivateKeyExists());
  p.SetSigningCertificate(nullptr);
  EXPECT_EQ(p.GetSigningCertificate(), nullptr);
  p.UpdateSigningCertificates();
  // With the signer gone the chain alone fills the storage: again two entries, but the first is
  // now the tsa.pem of the chain, without a key.
  EXPECT_EQ(native.GetCount(), 2);
  EXPECT_FALSE(native.GetCertificate(0)->GetPrivateKeyExists());
}

// The scheme of the address decides whether a client is made. Case does not matter, as HTTPS and
// Virtual show, and an empty address has a code of its own, apart from the one for an unsupported
// scheme.
TEST(AdESComponentBase, TimestampClientAddresses) {
  CTestProcessor p;
  struct Row {
    const char* Address;
    int32_t Code;  // 0: accepted
  };
  const Row rows[] = {{"", 0x100002},          {"ldap://tsa.example/", 0x100008}, {"ftp://x", 0x100008},
                      {"http://tsa.example/", 0}, {"HTTPS://tsa.example/", 0},     {"Virtual://ts", 0}};
  for (const Row& r : rows) {
    // Zero has to be set beforehand, since an accepted address raises no error that could supply a
    // code.
    int32_t code = 0;
    std::unique_ptr<CTimestampClientInt> c;
    const std::string error = ErrorOf([&] { c = p.CreateTimestampClient(r.Address); }, &code);
    EXPECT_EQ(code, r.Code) << r.Address << ": " << error;
    EXPECT_EQ(c != nullptr, r.Code == 0) << r.Address;
  }
  EXPECT_EQ(ErrorOf([&] { p.CreateTimestampClient("ldap://x"); }), "Unsupported timestamp type");
  EXPECT_EQ(ErrorOf([&] { p.CreateTimestampClient(""); }), "No timestamp server specified");
  p.SetConfigProp("TspHashAlgorithm", "SHA512");
  EXPECT_EQ(p.CreateTimestampClient("http://tsa.example/")->GetHashAlgorithm(), 0x7106);
}

// Answers virtual requests with openssl from the committed TSA; Other
// answers a request for other data instead.
class OpenSSLTSA {
public:
  // The process id keeps test processes that run side by side apart. Within one process the path
  // is the same for each instance, so only one may live at a time: the destructor removes the
  // directory.
  OpenSSLTSA() {
    FDir = std::filesystem::temp_directory_path() / ("ovik_ades_tsa_" + std::to_string(getpid()));
    std::filesystem::create_directories(FDir);
  }
  ~OpenSSLTSA() { std::filesystem::remove_all(FDir); }
  // Takes the request as hex and returns the reply as hex, going through files because openssl
  // works on them. Text that is not hex gives an empty answer.
  std::string Answer(const std::string& HexRequest) {
    ByteArray q;
    if (!TryHexToBinary(HexRequest, q)) return std::string();
    const std::string query = (FDir / "q.tsq").string(), reply = (FDir / "r.tsr").string();
    // The temporary stream closes at the end of the statement, so the request is completely on
    // disk before openssl opens it.
    std::ofstream(query, std::ios::binary).write(reinterpret_cast<const char*>(q.data()), std::streamsize(q.size()));
    // Overwrites the request just written with one for data.txt. The reply is then properly signed
    // but belongs to other data.
    if (Other) test::RunTool("openssl ts -query -data " + kTSPDir + "/data.txt -sha256 -cert -out " + query + " 2>/dev/null");
    // Written anew before each reply and kept in the temporary directory, so the serial number
    // does not depend on how many replies went before and the test data directory needs no such
    // file.
    std::ofstream((FDir / "serial").string()) << "0101\n";
    test::RunTool("cd " + kTSPDir + " && TSA_SERIAL=" + (FDir / "serial").string() +
                  " openssl ts -reply -config tsa.cnf -queryfile " + query + " -out " + reply + " 2>/dev/null");
    std::ifstream in(reply, std::ios::binary);
    ByteArray r((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return BinaryToHex(r);
  }
  bool Other = false;

private:
  std::filesystem::path FDir;
};

struct TimestampRun {
  int32_t Result = -1;
  ByteArray Token;
};

// Asks for a time stamp over 32 fixed bytes. Recording happens in here because the info belongs to
// the client, which is destroyed on return; the token outlives it in the result.
TimestampRun RunVirtual(CTestProcessor& p, const std::string& Address) {
  std::unique_ptr<CTimestampClientInt> client = p.CreateTimestampClient(Address);
  TimestampRun run;
  TSBPKIStatus status;
  int32_t info = 0;
  run.Result = client->Timestamp(ByteArray(32, 0x11), status, info, run.Token);
  // Only a token the client accepted is recorded.
  if (run.Result == 0) p.AddTimestampInfo(-1, client->GetTSPInfo(), 3);
  return run;
}

TEST(AdESComponentBase, VirtualAuthorityAnsweredThroughTheNotification) {
  CTestProcessor p;
  CRecordingSink sink;
  p.SetSink(&sink);
  OpenSSLTSA tsa;
  sink.OnNotification = [&](const std::string& Id, const std::string& Param) {
    // The answer is handed over as a setting while the notification is still running, and the
    // prefix tells that the value is hex.
    if (Id == "TimestampRequest") p.SetConfigProp("TimestampResponse", "hex:" + tsa.Answer(Param));
  };
  CCertificateCollection trusted;
  // The loaded certificate is destroyed at the end of this statement, so the collection cannot go
  // on using the pointer it was given.
  trusted.Add(Load("ca.pem").get());
  p.SetTrustedCertificates(&trusted);
  p.UpdateNativeStorages();
  p.SetConfigProp("TspAttemptCount", "2");
  // The option in the address makes the token carry its certificates, which the checks on the
  // signer's name and on the two certificates met rely on.
  const TimestampRun run = RunVirtual(p, "virtual://tsa?includecerts=true");
  ASSERT_EQ(run.Result, 0);
  EXPECT_TRUE(p.Requests.empty());  // the notification answered
  ASSERT_EQ(p.GetTimestamps()->GetCount(), 1);
  CTimestampInfo* rec = p.GetTimestamps()->GetTimestampInfo(0);
  EXPECT_EQ(rec->GetTimestampType(), 3);
  EXPECT_EQ(rec->GetBytes(), run.Token);
  EXPECT_EQ(rec->GetCertificateIndex(), 0);
  EXPECT_EQ(rec->GetTSAName(), p.GetCertificates()->GetCertificate(0)->GetSubjectRDN());
  EXPECT_NE(rec->GetTSAName().find("Ovik Test TSA"), std::string::npos);
  // The carried CA certificate is met too, once.
  EXPECT_EQ(p.GetCertificates()->GetCount(), 2);
  ASSERT_GE(sink.Lines.size(), 2u);
  EXPECT_EQ(sink.Lines[0], "Notification BeforeTimestamp,");
  // Only the start is compared, since the rest changes from run to run. 30 is the hex form of the
  // DER SEQUENCE tag that opens a request.
  EXPECT_EQ(sink.Lines[1].rfind("Notification TimestampRequest,30", 0), 0u) << sink.Lines[1];

  // Only a token makes a record.
  TElClientTSPInfo empty;
  int32_t code = 0;
  EXPECT_EQ(ErrorOf([&] { p.AddTimestampInfo(0, &empty, 3); }, &code), "No time-stamp token to record");
  EXPECT_EQ(code, 0x100003);
  EXPECT_EQ(p.GetTimestamps()->GetCount(), 1);

  // Found and validated events read the record.
  TElClientTSPInfo info;
  // This info is parsed apart from the one that was recorded, so the record has to be found by its
  // content and not by the address of the object.
  ASSERT_EQ(info.ParseCMSEx(run.Token, false), 0);
  sink.Lines.clear();
  sink.ReplyFlag = true;
  // Both flags start opposite to what the sink will answer, so each check proves a write.
  bool validate = false, chain = true;
  p.ProcessTimestampFound(&info, 5, validate, chain);
  EXPECT_TRUE(validate);
  EXPECT_FALSE(chain);
  EXPECT_EQ(rec->GetTimestampType(), 5);
  p.ProcessTimestampValidated(&info, 0, 1, 2, "log");
  EXPECT_EQ(rec->GetValidationLog(), "log");
  // Null stands for a time stamp that cannot be found: the events are still raised, with index -1,
  // empty names and "missing".
  p.ProcessTimestampFound(nullptr, 5, validate, chain);
  p.ProcessTimestampValidated(nullptr, 4, 3, 0, "");
  const std::string issuer = rec->GetSignerIssuerRDN();
  const std::string serial = BinaryToHex(rec->GetSignerSerialNumber());
  const std::vector<std::string> expected = {"TimestampFound 0," + issuer + "," + serial + ",found",
                                             "TimestampValidated 0," + issuer + ",time,0,1,2",
                                             "TimestampFound -1,,,missing", "TimestampValidated -1,,,4,3,0"};
  EXPECT_EQ(sink.Lines, expected);
}

TEST(AdESComponentBase, VirtualAuthorityFailuresRecordNothing) {
  struct Row {
    const char* Name;
    bool Answer, Other;
    int32_t Result;
  };
  // A reply for another request (imprint and nonce differ) is no token.
  const Row rows[] = {{"empty", false, false, 0x14802}, {"other request", true, true, 0x14807}};
  for (const Row& r : rows) {
    CTestProcessor p;
    OpenSSLTSA tsa;
    tsa.Other = r.Other;
    p.OnTimestampRequest = [&](const std::string& Request) { return r.Answer ? tsa.Answer(Request) : ""; };
    CCertificateCollection trusted;
    trusted.Add(Load("ca.pem").get());
    p.SetTrustedCertificates(&trusted);
    p.UpdateNativeStorages();
    CRecordingSink sink;
    p.SetSink(&sink);
    const TimestampRun run = RunVirtual(p, "virtual://tsa?includecerts=true");
    EXPECT_EQ(run.Result, r.Result) << r.Name;
    EXPECT_TRUE(run.Token.empty()) << r.Name;
    EXPECT_EQ(p.GetTimestamps()->GetCount(), 0) << r.Name;
    EXPECT_EQ(p.GetCertificates()->GetCount(), 0) << r.Name;
    // The sink has no notification handler here, so the request goes on to the overridden method.
    // A single entry agrees with the default TspAttemptCount of 1.
    ASSERT_EQ(p.Requests.size(), 1u) << r.Name;
    EXPECT_EQ(p.Requests[0].rfind(" 30", 0), 0u) << r.Name;  // TimestampServer is empty
    EXPECT_EQ(sink.Lines.back().rfind("Notification TimestampError,Result Code: 0x", 0), 0u) << r.Name;
  }
}

TEST(AdESComponentBase, TokenSignerFoundThroughKnownCertificates) {
  CTestProcessor p;
  CRecordingSink sink;
  p.SetSink(&sink);
  OpenSSLTSA tsa;
  p.OnTimestampRequest = [&](const std::string& Request) { return tsa.Answer(Request); };
  // The token carries no certificates: its signer is trusted directly.
  CCertificateCollection trusted;
  trusted.Add(Load("ca.pem").get());
  trusted.Add(Load("tsa.pem").get());
  p.SetTrustedCertificates(&trusted);
  p.UpdateNativeStorages();
  // Without the includecerts option the signer's certificate is not in the token, so the record
  // starts with index -1 and no name.
  std::unique_ptr<CTimestampClientInt> client = p.CreateTimestampClient("virtual://tsa");
  TSBPKIStatus status;
  int32_t info = 0;
  ByteArray token;
  ASSERT_EQ(client->Timestamp(ByteArray(32, 0x22), status, info, token), 0);
  p.AddTimestampInfo(1, client->GetTSPInfo(), 3);
  CTimestampInfo* rec = p.GetTimestamps()->GetTimestampInfo(0);
  EXPECT_EQ(rec->GetCertificateIndex(), -1);
  EXPECT_TRUE(rec->GetTSAName().empty());
  EXPECT_EQ(p.GetCertificates()->GetCount(), 0);

  // The found-event handler supplies the certificate as a known one.
  sink.OnTimestampFound = [&] {
    // This list is destroyed when the handler returns, and the processor looks at the known
    // certificates after that, so the assignment has to copy.
    CCertificateCollection known;
    known.Add(Load("tsa.pem").get());
    p.SetKnownCertificates(&known);
  };
  bool validate = true, chain = true;
  sink.Lines.clear();
  p.ProcessTimestampFound(client->GetTSPInfo(), 4, validate, chain);
  ASSERT_EQ(sink.Lines.size(), 1u);
  EXPECT_EQ(sink.Lines[0].rfind("TimestampFound 0,", 0), 0u);
  // The event is raised before the handler can supply anything and so still says "missing". The
  // search is repeated afterwards, which gives the record index 0 and leaves one native known
  // certificate without an update call in the test.
  EXPECT_NE(sink.Lines[0].find(",missing"), std::string::npos);
  EXPECT_EQ(rec->GetCertificateIndex(), 0);
  EXPECT_EQ(p.GetNativeKnownCertificates().GetCount(), 1);

  // A later record finds the signer among the certificates met.
  p.AddTimestampInfo(2, client->GetTSPInfo(), 3);
  CTimestampInfo* second = p.GetTimestamps()->GetTimestampInfo(1);
  EXPECT_EQ(second->GetCertificateIndex(), 0);
  EXPECT_NE(second->GetTSAName().find("Ovik Test TSA"), std::string::npos);
  EXPECT_EQ(second->GetSignatureIndex(), 2);
}

// The address and policy are put on the client by HandleBeforeTimestamp, not fixed at creation.
// Calling it again applies the present settings, so an emptied policy also clears the one set
// before.
TEST(AdESComponentBase, TimestampServerRedirectsAndPolicyIsChecked) {
  CTestProcessor p;
  p.SetTimestampServer("virtual://elsewhere");
  p.SetConfigProp("TspReqPolicy", "1.3.6.1.4.1.55555.1.2");
  std::unique_ptr<CTimestampClientInt> c = p.CreateTimestampClient("virtual://first");
  p.HandleBeforeTimestamp(c.get());
  EXPECT_EQ(c->GetURL(), "virtual://elsewhere");
  EXPECT_FALSE(c->GetReqPolicy().empty());
  p.SetConfigProp("TspReqPolicy", "");
  p.HandleBeforeTimestamp(c.get());
  EXPECT_TRUE(c->GetReqPolicy().empty());
  // The setting takes this text without complaint; it is refused only when the policy is applied
  // to the client.
  p.SetConfigProp("TspReqPolicy", "not.an.oid");
  int32_t code = 0;
  ErrorOf([&] { p.HandleBeforeTimestamp(c.get()); }, &code);
  EXPECT_EQ(code, 0x100004);
}

}  // namespace
