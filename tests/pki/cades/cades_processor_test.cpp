// The CAdES processor's validation walk over `openssl cms -sign -cades`
// signatures (tests/data/pki/cades_processor, made by make_cades.sh).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../../support/run_tool.h"
#include "pki/cades/cades_processor.h"
#include "pki/ocsp/ocsp_response.h"
#include "rtl/ades_settings.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;

ByteArray ReadFixture(const std::string& Name) {
  std::ifstream f(std::string(OVIK_TEST_DATA_DIR) + "/pki/cades_processor/" + Name, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

ByteArray PemBody(const ByteArray& Pem) {
  std::string text(Pem.begin(), Pem.end());
  size_t begin = text.find("-----BEGIN");
  begin = text.find('\n', begin);
  const size_t end = text.find("-----END", begin);
  return Base64DecodeTolerant(text.substr(begin, end - begin));
}

// 2026-06-01 00:00:00 UTC.
TDateTime Moment() { return EncodeDateTime(2026, 6, 1, 0, 0, 0, 0); }

struct Signed {
  TElMemoryStream Source;
  TElSignedCMSMessage Message;
  TElMemoryCertStorage Trusted;
  std::unique_ptr<TElCAdESSignatureProcessor> Processor;

  explicit Signed(const std::string& File, bool Trust = true, bool KnownCRL = true) {
    Source.Bytes() = ReadFixture(File);
    Message.Open(&Source);
    Processor = std::make_unique<TElCAdESSignatureProcessor>(Message.GetSignature(0));
    TElX509Certificate root;
    root.LoadFromBuffer(PemBody(ReadFixture("root.pem")));
    if (Trust) {
      Trusted.Add(&root, false);
      Processor->SetTrustedCertificates(&Trusted);
    }
    if (KnownCRL) {
      TElCertificateRevocationList crl;
      crl.LoadFromBuffer(PemBody(ReadFixture("int.crl")));
      Processor->GetKnownRevocationInfo().GetCRLs().Add(&crl);
    }
    Processor->SetOfflineMode(true);
    Processor->SetValidationMoment(Moment());
  }
};

TEST(CAdESProcessor, ValidationVerdicts) {
  struct Case {
    const char* File;
    bool Trust;
    bool KnownCRL;
    int32_t Result;
    TSBCertificateValidity Chain;
    bool Revocation = false;
  } cases[] = {
      {"bes_signer.der", true, true, 0, cvOk},
      {"bes_revoked.der", true, true, 1, cvInvalid},
      // Untrusted root alone: undecided, not invalid.
      {"bes_signer.der", false, true, 2, cvChainUnvalidated},
      // Checked against its CRL too: the CRL's issuer is as unknown as the root.
      {"bes_signer.der", false, true, 2, cvInvalid, true},
      // No revocation data offline: the chain fails on more than an unknown CA.
      {"bes_signer.der", true, false, 1, cvInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.File) + (c.Trust ? " trusted" : " untrusted") + (c.KnownCRL ? " crl" : " nocrl"));
    Signed s(c.File, c.Trust, c.KnownCRL);
    // Without trust the unknown CA is the only reason unless revocation is checked too.
    if (!c.Trust && !c.Revocation) s.Processor->SetCheckRevocation(false);
    try { EXPECT_EQ(s.Processor->ProcessValidationData(false, false, false, false), c.Result); }
    catch (const std::exception& e) { ADD_FAILURE() << e.what(); }
    EXPECT_EQ(int(s.Processor->GetChainValidity()), int(c.Chain)) << s.Processor->GetChainValidityReasons();
    EXPECT_EQ(int(s.Message.GetSignature(0)->GetChainValidity()), int(c.Chain));
    if (c.Result == 2 && !c.Trust) {
      EXPECT_EQ(s.Processor->GetChainValidityReasons(),
                (1u << vrUnknownCA) | (c.Revocation ? 1u << vrCRLNotVerified : 0u));
    }
  }
}

// The signing-certificate attribute names the issuer with PrintableString
// values where the certificates have UTF8String: the same name once
// prepared for comparison, so the signature holds, as openssl cms -verify
// says.
TEST(CAdESProcessor, IssuerNameOfAnotherStringTypeMatches) {
  const std::string dir = std::string(OVIK_TEST_DATA_DIR) + "/pki/cades_processor/";
  const std::string out = ::testing::TempDir() + "cades_printable_" + std::to_string(getpid()) + ".der";
  const std::string make = "cd '" + dir + "' && /usr/bin/python3 printable_issuer.py bes_signer.der signer.key '" +
                           out + "' 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const std::string verify = "openssl cms -verify -binary -inform DER -in '" + out + "' -CAfile '" + dir +
                             "root.pem' -certfile '" + dir + "int.pem' -purpose any -out /dev/null 2>/dev/null";
  EXPECT_EQ(std::system(verify.c_str()), 0);
  std::ifstream f(out, std::ios::binary);
  Signed s("bes_signer.der");
  s.Source.Bytes() = ByteArray{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  s.Source.SetPosition(0);
  s.Message.Open(&s.Source);
  s.Processor->SetSignature(s.Message.GetSignature(0));
  bool valueValid = false;
  s.Processor->OnAfterSignatureProcessing = [&](TObject*, TElCMSSignature*, int32_t, bool, bool Valid,
                                                TSBCertificateValidity, TSBCertificateValidityReason) {
    valueValid = Valid;
  };
  EXPECT_EQ(s.Processor->ProcessValidationData(false, false, false, false), 0) << s.Processor->GetValidationLog();
  EXPECT_TRUE(valueValid);
  std::remove(out.c_str());
}

TEST(CAdESProcessor, CollectsWhatTheChainValidationUsed) {
  Signed s("bes_signer.der");
  ASSERT_EQ(s.Processor->Validate(), 0);
  // Signer and intermediate (at least) were used; the signer's CRL is recorded for it.
  EXPECT_GE(s.Processor->GetCollectedRevocationInfo().GetCertificates().GetCount(), 2);
  EXPECT_EQ(s.Processor->GetCollectedRevocationInfo().GetCRLs().GetCount(), 1);
  ASSERT_GE(s.Processor->GetCertificateRevocationInfoCount(), 1);
  TElX509Certificate signer;
  signer.LoadFromBuffer(PemBody(ReadFixture("signer.pem")));
  bool found = false;
  for (int32_t i = 0; i < s.Processor->GetCertificateRevocationInfoCount(); ++i) {
    TElCAdESRevocationInfo* r = s.Processor->GetCertificateRevocationInfo(i);
    if (r->GetCertificates().IndexOf(&signer) >= 0) found = r->GetCRLs().GetCount() == 1;
  }
  EXPECT_TRUE(found);
  // Rebinding drops what was collected, keeps the known data.
  s.Processor->SetSignature(s.Message.GetSignature(0));
  EXPECT_EQ(s.Processor->GetCollectedRevocationInfo().GetCertificates().GetCount(), 0);
  EXPECT_EQ(s.Processor->GetCertificateRevocationInfoCount(), 0);
  EXPECT_EQ(s.Processor->GetKnownRevocationInfo().GetCRLs().GetCount(), 1);
}

TEST(CAdESProcessor, DeclinedSignatureIsUndetermined) {
  Signed s("bes_signer.der");
  bool reportedValid = true;
  s.Processor->OnBeforeSignatureProcessing = [](TObject*, TElCMSSignature*, int32_t, bool, bool& Continue) {
    Continue = false;
  };
  s.Processor->OnAfterSignatureProcessing = [&](TObject*, TElCMSSignature*, int32_t Kind, bool, bool Valid,
                                                TSBCertificateValidity, TSBCertificateValidityReason) {
    if (Kind == cskSignature) reportedValid = Valid;
  };
  EXPECT_EQ(s.Processor->Validate(), 2);
  EXPECT_FALSE(reportedValid);
}

TEST(CAdESProcessor, EventsInOrderAndValidatorReplacement) {
  Signed s("bes_signer.der");
  std::string order;
  TElX509CertificateValidator* seen = nullptr;
  auto replacement = std::make_unique<TElX509CertificateValidator>();
  s.Processor->OnBeforeSignatureProcessing = [&](TObject*, TElCMSSignature*, int32_t, bool, bool&) { order += "B"; };
  s.Processor->OnSigningCertificateLookup = [&](TObject*, TElCMSSignature*, int32_t, bool, bool Found, bool&,
                                                bool&) { order += Found ? "L" : "l"; };
  s.Processor->OnSignatureValueChecked = [&](TObject*, TElCMSSignature*, int32_t, bool, TSBCMSSignatureValidity V) {
    order += V == csvValid ? "V" : "v";
  };
  s.Processor->OnBeforeChainValidation = [&](TObject*, TElCMSSignature*, int32_t, bool, const TElX509Certificate*) {
    order += "C";
  };
  s.Processor->OnPrepareValidator = [&](TObject*, TElX509CertificateValidator*& V, const TElX509Certificate*) {
    order += "P";
    // Take over the processor's settings on a validator the handler owns.
    replacement->SetOfflineMode(true);
    replacement->SetIgnoreSystemTrust(true);
    replacement->SetMandatoryCRLCheck(false);
    replacement->SetMandatoryOCSPCheck(false);
    replacement->AddTrustedCertificates(&s.Trusted);
    replacement->AddKnownCertificates(s.Message.GetCertificates());
    replacement->AddKnownCRLs(&s.Processor->GetKnownRevocationInfo().GetCRLs());
    V = replacement.get();
  };
  s.Processor->OnValidatorFinished = [&](TObject*, TElX509CertificateValidator* V, const TElX509Certificate*,
                                         TSBCertificateValidity, TSBCertificateValidityReason) {
    order += "F";
    seen = V;
  };
  s.Processor->OnAfterChainValidation = [&](TObject*, TElCMSSignature*, int32_t, bool, const TElX509Certificate*,
                                            TSBCertificateValidity, TSBCertificateValidityReason) { order += "A"; };
  s.Processor->OnAfterSignatureProcessing = [&](TObject*, TElCMSSignature*, int32_t, bool, bool,
                                                TSBCertificateValidity, TSBCertificateValidityReason) {
    order += "E";
  };
  EXPECT_EQ(s.Processor->Validate(), 0) << s.Processor->GetChainValidityReasons() << s.Processor->GetValidationLog();
  EXPECT_EQ(order, "BLVCPFAE");
  EXPECT_EQ(seen, replacement.get());
  // The replacement is the handler's and no longer calls back into the processor.
  s.Processor.reset();
  EXPECT_FALSE(replacement->OnAfterCRLUse);
}

TEST(CAdESProcessor, ErrorsAndCombination) {
  TElCAdESSignatureProcessor empty;
  try {
    empty.ProcessValidationData(false, false, false, false);
    FAIL();
  } catch (const EElCAdESSignatureProcessorError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2502);
    EXPECT_STREQ(e.what(), "No signature object found");
  }
  EXPECT_EQ(empty.Validate(), 2);
  const int32_t table[3][3] = {{0, 1, 2}, {1, 1, 1}, {2, 1, 2}};
  for (int32_t a = 0; a < 3; ++a)
    for (int32_t b = 0; b < 3; ++b) EXPECT_EQ(CAdESCombineResults(a, b), table[a][b]);
  // Signer certificate in none of the known certificates.
  Signed s("bes_signer.der");
  s.Message.GetCertificates()->Clear();
  try {
    s.Processor->ProcessValidationData(false, false, false, false);
    FAIL();
  } catch (const EElCAdESSignatureProcessorError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2501);
  }
}

}  // namespace

namespace {

// A second signer re-signs the signer info; with the first signer's
// signing-certificate reference kept, the signature is not the named signer's.
TEST(CAdESProcessor, SigningCertificateReferenceMustMatchTheVerifyingCertificate) {
  for (const bool keepReference : {true, false}) {
    SCOPED_TRACE(keepReference ? "reference kept" : "reference renewed");
    Signed s("bes_signer.der");
    TElX509Certificate other;
    other.LoadFromBuffer(PemBody(ReadFixture("other.pem")));
    const ByteArray key = ReadFixture("other.key");
    ASSERT_EQ(other.LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
    TElCMSSignature* sig = s.Message.GetSignature(0);
    TSBCMSSigningOptions options = sig->GetSigningOptions() | (1u << csoIncludeCertToMessage);
    if (keepReference)
      options &= ~(1u << csoIncludeCertToAttributes);
    else
      options |= 1u << csoIncludeCertToAttributes;
    sig->SetSigningOptions(options);
    sig->Sign(&other);
    EXPECT_EQ(sig->Validate(), csvValid);
    EXPECT_EQ(s.Processor->Validate(), keepReference ? 1 : 0);
  }
}

}  // namespace

namespace {

ByteArray SaveMessage(TElSignedCMSMessage& Message) {
  TElMemoryStream out;
  Message.Save(&out);
  return out.Bytes();
}

TEST(CAdESProcessor, ReferencesAndValuesIntoAttributes) {
  Signed s("bes_signer.der");
  ASSERT_EQ(s.Processor->ProcessValidationData(true, true, false, false), 0);
  const ByteArray saved = SaveMessage(s.Message);
  TElMemoryStream source;
  source.Bytes() = saved;
  TElSignedCMSMessage reread;
  reread.Open(&source);
  TElCMSSignature* sig = reread.GetSignature(0);
  // The signer gets only a revocation reference; the CAs carry no revocation sources.
  EXPECT_TRUE(sig->GetRevocationRefs().GetIncluded());
  EXPECT_EQ(sig->GetCertificateRefs().GetCertificateRefCount(), 0);
  ASSERT_EQ(sig->GetRevocationRefs().GetRevocationRefCount(), 1);
  EXPECT_EQ(sig->GetRevocationValues().GetCRLCount(), 1);
  EXPECT_EQ(sig->GetSignatureValue(), s.Message.GetSignature(0)->GetSignatureValue());
  EXPECT_EQ(sig->Validate(), csvValid);
  // Values only, on a signature that already has them: nothing rewritten.
  TElCAdESSignatureProcessor again(sig);
  TElMemoryCertStorage trusted;
  trusted.Add(s.Trusted.GetCertificate(0).get(), false);
  again.SetTrustedCertificates(&trusted);
  again.SetOfflineMode(true);
  again.SetValidationMoment(Moment());
  EXPECT_EQ(again.ProcessValidationData(false, true, false, false), 0);
  EXPECT_TRUE(sig->GetRevocationRefs().GetIncluded());
  EXPECT_EQ(sig->GetRevocationValues().GetCRLCount(), 1);
  // Updates refused when asked.
  again.SetAllowValidationDataUpdate(false);
  try {
    again.ProcessValidationData(false, true, false, false);
    ADD_FAILURE();
  } catch (const EElCAdESSignatureProcessorError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2511);
  }
}

TEST(CAdESProcessor, ValuesIntoTheMessageOnce) {
  Signed s("bes_signer.der");
  const int32_t certsBefore = s.Message.GetCertificates()->GetCount();
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(s.Processor->ProcessValidationData(false, true, true, false), 0);
    EXPECT_EQ(s.Message.GetCRLs()->size(), 1u);
    // Signer and intermediate were there already; the root joins once.
    EXPECT_EQ(s.Message.GetCertificates()->GetCount(), certsBefore + 1);
  }
  EXPECT_FALSE(s.Message.GetSignature(0)->GetRevocationValues().GetIncluded());
}

// A signing certificate whose issuer is met twice ends the issuer walk.
TEST(CAdESProcessor, MissingRevocationSourcesMakeTheDataIncomplete) {
  Signed s("bes_signer.der", true, false);
  s.Processor->SetCheckRevocation(false);
  EXPECT_EQ(s.Processor->ProcessValidationData(true, true, false, false), 2);
  Signed t("bes_signer.der", true, false);
  t.Processor->SetCheckRevocation(false);
  t.Processor->SetIgnoreMissingRevocationInfo(true);
  EXPECT_EQ(t.Processor->ProcessValidationData(true, true, false, false), 0);
}

}  // namespace

namespace {

// Countersignatures nested deeper than the walk goes (make_nested.py): the
// walk stops at its bound instead of running down the stack.
TEST(CAdESProcessor, NestedCountersignaturesStopAtTheBound) {
  for (const char* file : {"nested_40.der"}) {
    SCOPED_TRACE(file);
    Signed s(file);
    s.Processor->SetIgnoreChainValidationErrors(true);
    int32_t visited = 0, cut = 0;
    s.Processor->OnBeforeSignatureProcessing = [&](TObject*, TElCMSSignature*, int32_t, bool, bool&) { ++visited; };
    s.Processor->OnAfterSignatureProcessing = [&](TObject*, TElCMSSignature*, int32_t, bool, bool,
                                                  TSBCertificateValidity, TSBCertificateValidityReason) { ++cut; };
    // The copies countersign the content, not their parent: invalid values.
    EXPECT_EQ(s.Processor->ProcessValidationData(false, false, false, false), 1);
    EXPECT_EQ(visited, TElCAdESSignatureProcessor::kMaxWalkDepth);
    EXPECT_EQ(cut, TElCAdESSignatureProcessor::kMaxWalkDepth + 1);
  }
}

}  // namespace

namespace {

// The intermediate and a certificate of the root's name and key issue each
// other; the issuer walk that writes references ends at the first repeat.
TEST(CAdESProcessor, IssuerWalkEndsOnCertificatesIssuingEachOther) {
  Signed s("bes_signer.der");
  TElX509Certificate cross;
  cross.LoadFromBuffer(PemBody(ReadFixture("root_by_int.pem")));
  TElX509Certificate root;
  root.LoadFromBuffer(PemBody(ReadFixture("root.pem")));
  s.Processor->GetCollectedRevocationInfo().GetCertificates().Add(&cross, false);
  s.Processor->SetIncludeCertificatesWithoutRevocationInfo(true);
  s.Processor->SetIncludeSigningCertificate(true);
  ASSERT_EQ(s.Processor->ProcessValidationData(true, false, false, false), 0);
  // Signer, intermediate and one certificate of the root's name, each once.
  EXPECT_EQ(s.Message.GetSignature(0)->GetCertificateRefs().GetCertificateRefCount(), 3);
  EXPECT_EQ(s.Message.GetSignature(0)->GetRevocationRefs().GetRevocationRefCount(), 3);
}

}  // namespace

namespace cades_timestamped {

using namespace ovik;

// When make_timestamped.sh ran: its tokens, signing times and OCSP answers.
TDateTime FixtureTime(int64_t AfterSeconds = 0) {
  const ByteArray text = ReadFixture("moments.txt");
  return UnixToDateTime(std::stoll(std::string(text.begin(), text.end())) + AfterSeconds);
}

// The answer is known; the signer names no responder, so the validator is
// told to take OCSP rather than ask for both sources.
void KnowOCSP(Signed& S, const char* File) {
  TElOCSPResponse r;
  r.Load(ReadFixture(File));
  S.Processor->GetKnownRevocationInfo().AddOCSPResponse(&r);
  S.Processor->OnPrepareValidator = [](TObject*, TElX509CertificateValidator*& V, const TElX509Certificate*) {
    V->SetRevocationCheckPreference(rcpPreferOCSP);
  };
}

// Counts the time-stamps the walk reports, each of which must be invalid
// with validity 1.
void ExpectInvalidStamps(Signed& S, int32_t& Stamps) {
  S.Processor->OnAfterTimestampProcessing = [&Stamps](TObject*, TElCMSTimestamp* T, bool, bool Valid,
                                                      TSBCertificateValidity, TSBCertificateValidityReason) {
    ++Stamps;
    EXPECT_FALSE(Valid);
    EXPECT_EQ(T->GetValidity(), 1);
  };
}

// CAdES-T from `openssl ts -reply` tokens: the token's time is the moment
// of the signature, offline with the CRL or the OCSP answer known.
// Runs the asn1crypto reader over the references in Message.
std::string ReadReferences(const ByteArray& Message, const std::string& Objects, int& Status) {
  const std::string dir = std::string(OVIK_TEST_DATA_DIR) + "/pki/cades_processor/";
  const std::string path = ::testing::TempDir() + "cades_refs_" + std::to_string(getpid()) + ".der";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(Message.data()), Message.size());
  std::string command = "cd '" + dir + "' && /usr/bin/python3 check_refs.py '" + path + "' " + Objects + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    Status = pclose(p);
  } else {
    Status = -1;
  }
  std::remove(path.c_str());
  return out;
}

TEST(CAdESProcessor, ReferencesNameTheOCSPAnswerUsed) {
  Signed s("bes_signer.der", true, false);
  KnowOCSP(s, "ocsp_signer.der");
  s.Processor->SetValidationMoment(FixtureTime(3600));
  ASSERT_EQ(s.Processor->ProcessValidationData(true, true, false, false), 0) << s.Processor->GetValidationLog();
  const ByteArray saved = SaveMessage(s.Message);
  int status = 0;
  std::string out = ReadReferences(saved, "--cert int.pem --cert root.pem --ocsp ocsp_signer.der", status);
  if (out.find("No module named") != std::string::npos) GTEST_SKIP() << "python3-asn1crypto missing";
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("ocsp-ref"), std::string::npos) << out;
  EXPECT_EQ(out.find("crl-ref"), std::string::npos) << out;
  EXPECT_NE(out.find("refs ok"), std::string::npos) << out;
  // The other answer of the same responder does not match the reference.
  out = ReadReferences(saved, "--cert int.pem --cert root.pem --ocsp ocsp_revoked.der", status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("ocsp-ref"), std::string::npos) << out;
}

TEST(CAdESProcessor, TimestampedSignatureVerdicts) {
  struct Case {
    const char* File;
    bool CRL;
    const char* OCSP;
    int32_t Result;
  } cases[] = {
      {"t_signer.der", true, nullptr, 0},
      {"t_signer.der", false, "ocsp_signer.der", 0},
      {"t_revoked.der", true, nullptr, 1},
      {"t_revoked.der", false, "ocsp_revoked.der", 1},
      {"bes_signer.der", false, "ocsp_signer.der", 0},
  };
  UseLegacyAdESValidation = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.File) + (c.CRL ? " crl" : " ocsp"));
    Signed s(c.File, true, c.CRL);
    if (c.OCSP) KnowOCSP(s, c.OCSP);
    s.Processor->SetValidationMoment(FixtureTime(3600));
    int32_t stamps = 0;
    bool stampValid = false;
    s.Processor->OnAfterTimestampProcessing = [&](TObject*, TElCMSTimestamp*, bool, bool Valid,
                                                  TSBCertificateValidity, TSBCertificateValidityReason) {
      ++stamps;
      stampValid = Valid;
    };
    EXPECT_EQ(s.Processor->Validate(), c.Result) << s.Processor->GetValidationLog();
    const bool timestamped = std::string(c.File).rfind("t_", 0) == 0;
    EXPECT_EQ(stamps, timestamped ? 1 : 0);
    if (timestamped) {
      EXPECT_TRUE(stampValid);
      EXPECT_NEAR(double(s.Processor->GetEarliestValidTimestampTime()), double(FixtureTime()), 600.0 / 86400);
    }
  }
  UseLegacyAdESValidation = true;
}

// A token whose imprint covers other bytes: strictly an error; otherwise
// the token is marked invalid and the signature's result stands.
TEST(CAdESProcessor, TokenOverOtherDataIsRefusedOrMarked) {
  UseLegacyAdESValidation = false;
  {
    Signed s("t_other_data.der");
    s.Processor->SetValidationMoment(FixtureTime(3600));
    try {
      s.Processor->ProcessValidationData(false, false, false, false);
      ADD_FAILURE() << "no error";
    } catch (const EElCAdESSignatureProcessorError& e) {
      EXPECT_EQ(e.ErrorCode(), 0x2512);
    }
  }
  Signed s("t_other_data.der");
  s.Processor->SetValidationMoment(FixtureTime(3600));
  s.Processor->SetStrictTimestampCheck(false);
  int32_t stamps = 0;
  ExpectInvalidStamps(s, stamps);
  EXPECT_EQ(s.Processor->ProcessValidationData(false, false, false, false), 0);
  EXPECT_EQ(stamps, 1);
  UseLegacyAdESValidation = true;
}

// A forged OCSP answer "good" for the revoked signer, from a responder that
// bears the intermediate's name and key identifier but was certified by
// another key, does not make the signature valid.
TEST(CAdESProcessor, RogueResponderCannotVouchForARevokedSigner) {
  const std::string dir = ::testing::TempDir() + "cades_rogue_" + std::to_string(getpid());
  const std::string fixtures = std::string(OVIK_TEST_DATA_DIR) + "/pki/cades_processor/";
  const std::string command = "mkdir -p '" + dir + "' && sh '" + std::string(OVIK_TEST_DATA_DIR) +
                              "/pki/ocsp/make_rogue_responder.sh' '" + fixtures + "int.pem' '" + fixtures +
                              "revoked.pem' '" + dir + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* answer : {"rogue.ocsp.der", "rogue_byname.ocsp.der"}) {
    SCOPED_TRACE(answer);
    std::ifstream f(dir + "/" + answer, std::ios::binary);
    const ByteArray bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    Signed s("bes_revoked.der", true, false);
    TElOCSPResponse r;
    r.Load(bytes);
    s.Processor->GetKnownRevocationInfo().AddOCSPResponse(&r);
    s.Processor->OnPrepareValidator = [](TObject*, TElX509CertificateValidator*& V, const TElX509Certificate*) {
      V->SetRevocationCheckPreference(rcpPreferOCSP);
    };
    s.Processor->SetValidationMoment(FixtureTime(3600));
    EXPECT_EQ(s.Processor->Validate(), 1) << s.Processor->GetValidationLog();
    EXPECT_NE(int(s.Processor->GetChainValidity()), int(cvOk));
  }
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// Revocation data dated out of its time (an OCSP answer whose nextUpdate
// passed, one 40 days old without nextUpdate, one from 10 days ahead, a CRL
// whose nextUpdate passed or one from 10 days ahead) does not clear the
// signer when the signature is validated "now" (moment 0) or at the current
// time given as the moment; current data does. A revocation dated a day
// after the answer or list reporting it counts at both moments; of two
// answers, a revocation wins and otherwise the newer answer counts, in
// either order.
TEST(CAdESProcessor, RevocationDataOutOfItsTimeLeavesTheChainUnproven) {
  const std::string dir = ::testing::TempDir() + "cades_dated_" + std::to_string(getpid());
  const std::string command = "sh '" + std::string(OVIK_TEST_DATA_DIR) + "/pki/ocsp/make_dated_revocation.sh' '" +
                              dir + "' && cd '" + dir + "' && echo signed > doc.txt && openssl cms -sign -binary " +
                              "-cades -nodetach -in doc.txt -signer leaf.pem -inkey leaf.key -outform DER " +
                              "-out sig.der >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto read = [&](const std::string& Name) {
    std::ifstream f(dir + "/" + Name, std::ios::binary);
    return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  const struct {
    const char* Crl;
    std::vector<const char*> Ocsp;
    int32_t Result;
  } cases[] = {{"fresh.crl", {"fresh.ocsp.der"}, 0},
               {"fresh.crl", {"stale.ocsp.der"}, 1},
               {"fresh.crl", {"old.ocsp.der"}, 1},
               {"fresh.crl", {"future.ocsp.der"}, 1},
               {"expired.crl", {"fresh.ocsp.der"}, 1},
               {"future.crl", {"fresh.ocsp.der"}, 1},
               {"fresh.crl", {"ahead.ocsp.der"}, 1},
               {"ahead.crl", {"fresh.ocsp.der"}, 1},
               {"fresh.crl", {"recent.ocsp.der", "revoked.ocsp.der"}, 1},
               {"fresh.crl", {"recent.ocsp.der", "unknown.ocsp.der"}, 1},
               {"fresh.crl", {"stale.ocsp.der", "recent.ocsp.der"}, 0}};
  for (const auto& c : cases) {
    for (bool reversed : {false, true}) {
      if (reversed && c.Ocsp.size() == 1) continue;
      for (TDateTime moment : {TDateTime(0), NowUTC()}) {
        std::vector<const char*> answers = c.Ocsp;
        if (reversed) std::reverse(answers.begin(), answers.end());
        std::string given;
        for (const char* a : answers) given += std::string(" ") + a;
        SCOPED_TRACE(std::string(c.Crl) + given + (moment == 0 ? " now" : " at the current time"));
        TElMemoryStream source;
        source.Bytes() = read("sig.der");
        TElSignedCMSMessage message;
        message.Open(&source);
        TElCAdESSignatureProcessor processor(message.GetSignature(0));
        TElMemoryCertStorage trusted;
        TElX509Certificate ca;
        ca.LoadFromBuffer(PemBody(read("ca.pem")));
        trusted.Add(&ca, false);
        processor.SetTrustedCertificates(&trusted);
        TElCertificateRevocationList crl;
        ASSERT_EQ(crl.LoadFromBuffer(read(c.Crl)), 0);
        processor.GetKnownRevocationInfo().GetCRLs().Add(&crl);
        for (const char* a : answers) {
          TElOCSPResponse r;
          r.Load(read(a));
          processor.GetKnownRevocationInfo().AddOCSPResponse(&r);
        }
        processor.SetOfflineMode(true);
        processor.SetValidationMoment(moment);
        EXPECT_EQ(processor.Validate(), c.Result) << processor.GetValidationLog();
        EXPECT_EQ(processor.GetChainValidity() == cvOk, c.Result == 0);
      }
    }
  }
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// The CA's current answer beside a copy of an answer with one signature bit
// flipped, in either order: the copy neither clears nor condemns, the
// signature takes the verdict of the answer that verifies.
TEST(CAdESProcessor, OCSPAnswerThatDoesNotVerifyIsNotRanked) {
  const std::string dir = ::testing::TempDir() + "cades_broken_ocsp_" + std::to_string(getpid());
  const std::string data = std::string(OVIK_TEST_DATA_DIR) + "/pki/ocsp/";
  const std::string command = "sh '" + data + "make_dated_revocation.sh' '" + dir + "' && cd '" + dir +
                              "' && for a in fresh revoked; do /usr/bin/python3 '" + data +
                              "flip_signature_bit.py' $a.ocsp.der $a.flipped.der; done && echo signed > doc.txt && " +
                              "openssl cms -sign -binary -cades -nodetach -in doc.txt -signer leaf.pem -inkey leaf.key " +
                              "-outform DER -out sig.der >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto read = [&](const std::string& Name) {
    std::ifstream f(dir + "/" + Name, std::ios::binary);
    return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  const struct {
    std::vector<const char*> Ocsp;
    int32_t Result;
  } cases[] = {{{"fresh.ocsp.der", "fresh.flipped.der"}, 0},
               {{"fresh.ocsp.der", "revoked.flipped.der"}, 0},
               {{"revoked.ocsp.der", "fresh.flipped.der"}, 1}};
  for (const auto& c : cases) {
    for (bool reversed : {false, true}) {
      std::vector<const char*> answers = c.Ocsp;
      if (reversed) std::reverse(answers.begin(), answers.end());
      SCOPED_TRACE(std::string(answers[0]) + " " + answers[1]);
      TElMemoryStream source;
      source.Bytes() = read("sig.der");
      TElSignedCMSMessage message;
      message.Open(&source);
      TElCAdESSignatureProcessor processor(message.GetSignature(0));
      TElMemoryCertStorage trusted;
      TElX509Certificate ca;
      ca.LoadFromBuffer(PemBody(read("ca.pem")));
      trusted.Add(&ca, false);
      processor.SetTrustedCertificates(&trusted);
      for (const char* a : answers) {
        TElOCSPResponse r;
        r.Load(read(a));
        processor.GetKnownRevocationInfo().AddOCSPResponse(&r);
      }
      processor.OnPrepareValidator = [](TObject*, TElX509CertificateValidator*& V, const TElX509Certificate*) {
        V->SetRevocationCheckPreference(rcpPreferOCSP);
      };
      processor.SetOfflineMode(true);
      EXPECT_EQ(processor.Validate(), c.Result) << processor.GetValidationLog();
    }
  }
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// A token whose imprint was altered no longer verifies and does not load:
// it is kept as it was read and marked invalid with the reason, the walk
// reports it invalid, and the level is not T.
TEST(CAdESProcessor, TokenThatDoesNotLoadIsKeptAndMarked) {
  ByteArray altered;
  {
    Signed s("t_signer.der");
    ASSERT_EQ(s.Message.GetSignature(0)->GetTimestampCount(), 1);
    const ByteArray imprint = s.Message.GetSignature(0)->GetTimestamp(0)->GetTSPInfo()->GetMessageImprint();
    altered = ReadFixture("t_signer.der");
    auto at = std::search(altered.begin(), altered.end(), imprint.begin(), imprint.end());
    ASSERT_NE(at, altered.end());
    at[imprint.size() - 1] ^= 0x01;
  }
  UseLegacyAdESValidation = false;
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    Signed s("t_signer.der");
    s.Source.Bytes() = altered;
    s.Source.SetPosition(0);
    s.Message.Open(&s.Source);
    TElCMSSignature* signature = s.Message.GetSignature(0);
    s.Processor->SetSignature(signature);
    ASSERT_EQ(signature->GetTimestampCount(), 1);
    TElCMSTimestamp* token = signature->GetTimestamp(0);
    EXPECT_FALSE(token->GetLoadError().empty());
    EXPECT_EQ(token->GetTSPInfo(), nullptr);
    const ByteArray kept = token->GetEncoded();
    EXPECT_NE(std::search(altered.begin(), altered.end(), kept.begin(), kept.end()), altered.end());
    EXPECT_FALSE(s.Processor->IsT());
    EXPECT_TRUE(s.Processor->GetLevelFlags() & SB_CADES_LEVEL_INVALID_TIMESTAMP);
    EXPECT_TRUE(s.Processor->IsBES());
    s.Processor->SetValidationMoment(FixtureTime(3600));
    s.Processor->SetStrictTimestampCheck(strict);
    int32_t stamps = 0;
    ExpectInvalidStamps(s, stamps);
    if (strict) {
      EXPECT_THROW(s.Processor->ProcessValidationData(false, false, false, false), EElCAdESSignatureProcessorError);
    } else {
      EXPECT_EQ(s.Processor->ProcessValidationData(false, false, false, false), 0) << s.Processor->GetValidationLog();
    }
    EXPECT_EQ(stamps, 1);
    // Written back as it was read.
    TElMemoryStream saved;
    s.Message.Save(&saved);
    EXPECT_EQ(saved.Bytes(), altered);
  }
  UseLegacyAdESValidation = true;
}

// A signer certificate valid for one day, checked a month on: the token
// proves the signature existed while it was valid, unless the legacy order
// checks the chain at the moment first.
TEST(CAdESProcessor, OneDaySignerAMonthOnFollowsTheOrder) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy order" : "time-stamp first");
    UseLegacyAdESValidation = legacy;
    Signed s("t_day.der");
    s.Processor->SetValidationMoment(FixtureTime(30 * 86400));
    EXPECT_EQ(s.Processor->Validate(), legacy ? 1 : 0) << s.Processor->GetValidationLog();
  }
  UseLegacyAdESValidation = true;
}

// A signature by a certificate revoked 5 days ago, with a signature
// time-stamp dated 20 days back: only a token of a time-stamping authority
// (its extended key usage critical and id-kp-timeStamping alone, as openssl
// ts -verify demands) moves the moment back and makes it valid. A token
// signed by any other certificate of the trusted chain is no evidence: the
// signature is judged now, revoked, and the token is marked invalid.
TEST(CAdESProcessor, OnlyATimeStampingAuthorityMovesTheMoment) {
  const std::string dir = ::testing::TempDir() + "cades_tsa_purposes_" + std::to_string(getpid());
  const std::string made = "sh '" + std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp/make_tsa_purposes.sh' '" + dir +
                           "' && cd '" + dir + "' && echo signed > doc.txt && openssl cms -sign -binary -cades " +
                           "-nodetach -in doc.txt -signer leaf.pem -inkey leaf.key -outform DER -out sig.der " +
                           ">/dev/null 2>&1";
  ASSERT_EQ(std::system(made.c_str()), 0) << made;
  auto read = [&](const std::string& Name) {
    std::ifstream f(dir + "/" + Name, std::ios::binary);
    return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  auto run = [](const std::string& Command) {
    std::string out;
    if (FILE* p = popen((Command + " 2>&1").c_str(), "r")) {
      char buffer[512];
      while (fgets(buffer, sizeof buffer, p)) out += buffer;
      pclose(p);
    }
    return out;
  };
  const struct {
    const char* Tsa;  // "" for no token
    bool Valid;
    const char* Openssl;  // openssl ts -verify's verdict on the token
  } cases[] = {{"", false, nullptr},
               {"tsa", true, "Verification: OK"},
               {"tsa_none", false, "unsuitable certificate purpose"},
               {"tsa_code", false, "unsuitable certificate purpose"},
               {"tsa_loose", false, "unsuitable certificate purpose"},
               {"tsa_plus", false, "unsuitable certificate purpose"}};
  UseLegacyAdESValidation = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.Tsa ? c.Tsa : "no token");
    std::string file = "sig.der";
    if (*c.Tsa) {
      file = std::string("t_") + c.Tsa + ".der";
      const std::string out = run("cd '" + dir + "' && '" + OVIK_PROBE_PATH + "' cades timestamp sig.der --tsa-cmd " +
                                  "'sh stamp.sh . " + c.Tsa + "' > " + file);
      ASSERT_FALSE(read(file).empty()) << out;
      const std::string peer = run("cd '" + dir + "' && openssl ts -verify -queryfile " + c.Tsa + ".tsq -in " + c.Tsa +
                                   ".tst -token_in -CAfile ca.pem");
      EXPECT_NE(peer.find(c.Openssl), std::string::npos) << peer;
    }
    TElMemoryStream source;
    source.Bytes() = read(file);
    TElSignedCMSMessage message;
    message.Open(&source);
    TElCAdESSignatureProcessor processor(message.GetSignature(0));
    TElMemoryCertStorage trusted;
    TElX509Certificate ca;
    ca.LoadFromBuffer(PemBody(read("ca.pem")));
    trusted.Add(&ca, false);
    processor.SetTrustedCertificates(&trusted);
    TElCertificateRevocationList crl;
    ASSERT_EQ(crl.LoadFromBuffer(read("ca.crl")), 0);
    processor.GetKnownRevocationInfo().GetCRLs().Add(&crl);
    processor.SetOfflineMode(true);
    int32_t stamps = 0, stampValidity = -1;
    processor.OnAfterTimestampProcessing = [&](TObject*, TElCMSTimestamp* T, bool, bool, TSBCertificateValidity,
                                               TSBCertificateValidityReason) {
      ++stamps;
      stampValidity = T->GetValidity();
    };
    EXPECT_EQ(processor.Validate(), c.Valid ? 0 : 1) << processor.GetValidationLog();
    EXPECT_EQ(stamps, *c.Tsa ? 1 : 0);
    if (*c.Tsa) {
      EXPECT_EQ(stampValidity, c.Valid ? 0 : 1);
    }
    EXPECT_EQ(processor.GetEarliestValidTimestampTime() != 0, c.Valid);
    const std::string check = run("cd '" + dir + "' && '" + OVIK_PROBE_PATH + "' cades check " + file +
                                  " --trust ca.pem --crl ca.crl --offline --legacy-order no");
    EXPECT_EQ(check.substr(0, 2), c.Valid ? "0\n" : "1\n") << check;
  }
  UseLegacyAdESValidation = true;
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace cades_timestamped

namespace cades_realworld {

using namespace ovik;

ByteArray ReadPath(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The signature as cades check takes it: offline, without revocation, time-stamps
// not strict. Whether its value verified; Code and What, the processor's error.
bool CheckOffline(TElCMSSignature* Signature, int32_t& Code, std::string& What) {
  TElCAdESSignatureProcessor processor(Signature);
  processor.SetOfflineMode(true);
  processor.SetCheckRevocation(false);
  processor.SetStrictTimestampCheck(false);
  bool valid = false;
  processor.OnAfterSignatureProcessing = [&](TObject*, TElCMSSignature*, int32_t, bool, bool Valid,
                                             TSBCertificateValidity, TSBCertificateValidityReason) {
    valid = Valid;
  };
  Code = 0;
  try {
    processor.ProcessValidationData(false, false, false, false);
  } catch (const EElCAdESSignatureProcessorError& e) {
    Code = e.ErrorCode();
    What = e.what();
  }
  return valid;
}

// Two genuine files of another product (tests/data/pki/cades/realworld):
// SignedData version 5 in indefinite-length BER, whose revocation set holds
// an OCSP response this reader refuses (the default version encoded). The
// message loads, that response is named as not read and left out, and the
// signature verifies under the signer the message carries, as the
// processor finds it offline without revocation (cades check); openssl cms
// -verify -noverify reads and verifies both.
TEST(CAdESProcessor, BERSignedDataOfVersion5LoadsAndNamesWhatIsNotRead) {
  for (const char* file : {"evidence-record_C-B-B-basic.p7m", "evidence-record_C-E-ERS-basic.p7m"}) {
    SCOPED_TRACE(file);
    const std::string path = std::string(OVIK_TEST_DATA_DIR) + "/pki/cades/realworld/" + file;
    TElMemoryStream source;
    source.Bytes() = ReadPath(path);
    ASSERT_FALSE(source.Bytes().empty());
    TElSignedCMSMessage message;
    ASSERT_NO_THROW(message.Open(&source));
    EXPECT_EQ(message.GetVersion(), 5);
    ASSERT_EQ(message.GetSignatureCount(), 1);
    const std::vector<std::string> unread = message.GetUnreadEntries();
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0].rfind("crls entry 1: OCSP response not read", 0), 0u) << unread[0];
    EXPECT_EQ(message.GetOCSPs()->GetCount(), 0);
    EXPECT_EQ(message.GetCertificates()->GetCount(), 1);

    TElCMSSignature& signature = *message.GetSignature(0);
    EXPECT_EQ(signature.Validate(), csvValid);
    ASSERT_TRUE(signature.GetSignerCertificate());
    EXPECT_TRUE(signature.GetSignerCertificate()->SameBinary(message.GetCertificates()->GetCertificate(0).get()));

    int32_t code = 0;
    std::string what;
    EXPECT_TRUE(CheckOffline(&signature, code, what));
    EXPECT_EQ(code, 0) << what;

    int status = 0;
    const std::string out = ovik::test::RunTool("openssl cms -verify -inform DER -noverify -in '" + path +
                                                    "' -out /dev/null 2>&1",
                                                &status);
    EXPECT_EQ(status, 0) << out;
  }
}

// Every front end that reads the message names what it did not read of it,
// verdict valid or not: cms verify, cades validate, cades check.
TEST(CAdESProcessor, FrontEndsNameTheEntriesNotRead) {
  const std::string path = std::string(OVIK_TEST_DATA_DIR) + "/pki/cades/realworld/evidence-record_C-B-B-basic.p7m";
  for (const std::string command :
       {"cms verify", "cades validate", "cades check --not-strict --offline --no-revocation"}) {
    SCOPED_TRACE(command);
    const size_t space = command.find(' ', command.find(' ') + 1);
    const std::string line = std::string(OVIK_PROBE_PATH) + " " + command.substr(0, space) + " '" + path + "'" +
                             (space == std::string::npos ? "" : command.substr(space)) + " 2>&1";
    const std::string out = ovik::test::RunTool(line);
    EXPECT_NE(out.find("not read: crls entry 1: OCSP response not read"), std::string::npos) << out;
  }
}

// The signer's certificate is the entry not read (its choice turned into
// another certificate form): the signer is not found, and the verdict says
// which entry of the set was not read and why.
TEST(CAdESProcessor, SignerNotFoundNamesTheCertificateNotRead) {
  ByteArray der = ReadPath(std::string(OVIK_TEST_DATA_DIR) + "/pki/cades/realworld/evidence-record_C-B-B-basic.p7m");
  ByteArray cert;
  {
    TElMemoryStream source;
    source.Bytes() = der;
    TElSignedCMSMessage message;
    message.Open(&source);
    ASSERT_EQ(message.GetCertificates()->GetCount(), 1);
    const TElCertificateRef c = message.GetCertificates()->GetCertificate(0);
    cert.assign(c->GetCertificateBinary(), c->GetCertificateBinary() + c->GetCertificateSize());
  }
  const auto at = std::search(der.begin(), der.end(), cert.begin(), cert.end());
  ASSERT_NE(at, der.end());
  *at = 0xA3;  // [3] other certificate format
  TElMemoryStream source;
  source.Bytes() = der;
  TElSignedCMSMessage message;
  message.Open(&source);
  ASSERT_EQ(message.GetSignatureCount(), 1);
  int32_t code = 0;
  std::string what;
  EXPECT_FALSE(CheckOffline(message.GetSignature(0), code, what));
  EXPECT_EQ(code, SB_CADES_ERROR_SIGNING_CERTIFICATE_NOT_FOUND);
  EXPECT_NE(what.find("not read: certificates entry 1: a choice other than an X.509 certificate"), std::string::npos)
      << what;
  // cades check, stopped by that error, names the entry as well.
  const std::string path = ::testing::TempDir() + "cades_unread_" + std::to_string(getpid()) + ".p7m";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(der.data()), std::streamsize(der.size()));
  }
  const std::string out = ovik::test::RunTool(std::string(OVIK_PROBE_PATH) + " cades check '" + path +
                                              "' --not-strict --offline --no-revocation 2>&1");
  std::remove(path.c_str());
  EXPECT_NE(out.find("Signing certificate not found"), std::string::npos) << out;
  EXPECT_NE(out.find("\nnot read: certificates entry 1: a choice other than an X.509 certificate"), std::string::npos)
      << out;
}

// The signer behind 16 and 1,000 look-alikes of its issuer and serial in the
// certificate set (make_signer_lookalikes.py), each with a key of its own:
// the processor finds it within the default budget; with a budget below
// what 16 of them cost, its error says that the lookup stopped, not that no
// signer exists. openssl cms -verify tries the first look-alike and fails.
TEST(CAdESProcessor, PlantedCandidatesHideNoSigner) {
  const std::string dir = "/tmp/ovik_cades_lookalikes_" + std::to_string(getpid());
  int status = 0;
  const std::string made = ovik::test::RunTool("/usr/bin/python3 '" + std::string(OVIK_TEST_DATA_DIR) +
                                                   "/pki/cms/make_signer_lookalikes.py' '" + dir + "' 2>&1",
                                               &status);
  ASSERT_EQ(status, 0) << made;
  const int64_t defaultBudget = GetSignerCandidateBudget();
  const struct {
    const char* row;
    int64_t budget;  // 0: the default
    int32_t code;    // the processor's error, 0 for none
  } rows[] = {{"samename_16_first", 0, 0},
              {"samename_1000_first", 0, 0},
              {"samename_16_first", 40, SB_CADES_ERROR_SIGNER_LOOKUP_BUDGET_REACHED}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.row) + " budget " + std::to_string(row.budget));
    const std::string path = dir + "/cms_" + row.row + ".der";
    TElMemoryStream source;
    source.Bytes() = ReadPath(path);
    TElSignedCMSMessage message;
    message.Open(&source);
    ASSERT_EQ(message.GetSignatureCount(), 1);
    if (row.budget > 0) SetSignerCandidateBudget(row.budget);
    int32_t code = 0;
    std::string what;
    const bool valid = CheckOffline(message.GetSignature(0), code, what);
    SetSignerCandidateBudget(defaultBudget);
    EXPECT_EQ(code, row.code) << what;
    EXPECT_EQ(valid, row.code == 0);
    if (row.code != 0) {
      EXPECT_NE(what.find("budget"), std::string::npos) << what;
    }
    ovik::test::RunTool("openssl cms -verify -binary -inform DER -in '" + path + "' -CAfile '" + dir +
                            "/root.pem' -purpose any -out /dev/null 2>&1",
                        &status);
    EXPECT_NE(status, 0);
  }
  ovik::test::RunTool("rm -rf '" + dir + "'");
}

}  // namespace cades_realworld
