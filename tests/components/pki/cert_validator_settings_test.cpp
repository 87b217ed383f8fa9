/*
 * Checks how the validator settings are read and written by name, how they are copied into a chain
 * validator, and how they answer the events of an HTTPS client. The TLS tests make no connection:
 * they bind the handlers with SetupHTTPClientEvents and then invoke the client's event slots by
 * hand, in the order a handshake would. Each loop pass builds its own settings object, so results
 * recorded in one pass cannot satisfy the next.
 */
#include <gtest/gtest.h>

#include "components/pki/cert_validator_settings.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/records/pki_utils.h"
#include "net/http/client/https_client.h"
#include "pki/validation/certificate_validator.h"
#include "pki/validation/validation_test_support.h"

namespace {

using namespace ovik;

// Turns a refusal into its text so that tests can compare the exact wording. A call that does not
// throw yields "(none)", which matches none of the expected messages.
std::string ErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(none)";
}

TEST(CertValidatorSettings, KeysReadWriteAndRefuse) {
  CCertValidatorSettingsWithTLS s;
  struct Row {
    const char* Key;
    const char* Value;
  };
  // Values come back as text: booleans as True or False, numbers in decimal, an unset certificate
  // as an empty string. The all-lowercase key is deliberate input, since names must be found
  // regardless of case.
  const Row defaults[] = {{"GracePeriod", "0"},           {"UseSystemCertificates", "True"},
                          {"UseValidationCache", "True"}, {"IgnoreChainLoops", "False"},
                          {"ChainCurrentCRLSize", "0"},   {"ChainCurrentCert", ""},
                          {"ChainInterimResult", "0"},    {"TLSChainValidationResult", "0"},
                          {"usemicrosoftctl", "False"},   {"UseValidatorSettingsForTLSValidation", "False"}};
  for (const Row& r : defaults) EXPECT_EQ(s.GetConfigProp(r.Key), r.Value) << r.Key;
  // The result starts at 3, not 0, so an object that has validated nothing cannot be mistaken for
  // one holding a result of 0.
  EXPECT_EQ(s.ChainValidationResult, 3);

  // Input spelling is normalised: "yes" is accepted and reads back as "True".
  s.SetConfigProp("IgnoreSystemTrust", "yes");
  EXPECT_EQ(s.GetConfigProp("IgnoreSystemTrust"), "True");
  s.SetConfigProp("GracePeriod", "120");
  EXPECT_EQ(s.GracePeriod, 120);
  // A refused value must not disturb the stored one, so the flag set to true above is checked
  // again after the error.
  EXPECT_EQ(ErrorOf([&] { s.SetConfigProp("IgnoreSystemTrust", "maybe"); }), "Invalid Boolean value (maybe)");
  EXPECT_TRUE(s.IgnoreSystemTrust);
  // This key can be read, as the table above shows, but writing it is refused with the same text
  // as a name that does not exist.
  EXPECT_EQ(ErrorOf([&] { s.SetConfigProp("ChainCurrentCert", "00"); }),
            "Unknown config property name: ChainCurrentCert");
  EXPECT_EQ(ErrorOf([&] { s.SetConfigProp("TLSValidationLog", "x"); }),
            "Unknown config property name: TLSValidationLog");
  EXPECT_EQ(ErrorOf([&] { (void)s.GetConfigProp("NoSuchKey"); }), "Unknown config property name: NoSuchKey");
  EXPECT_TRUE(s.IsSupportedConfigProp("TLSClientAuthRequested"));
  // The TLS keys belong to the WithTLS class alone. The plain class reports them as unsupported
  // and refuses to read them.
  CCertValidatorSettings plain;
  EXPECT_FALSE(plain.IsSupportedConfigProp("TLSClientAuthRequested"));
  EXPECT_EQ(ErrorOf([&] { (void)plain.GetConfigProp("TLSValidationLog"); }),
            "Unknown config property name: TLSValidationLog");
}

TEST(CertValidatorSettings, IgnoringChainErrorsDoesNotRelaxTheValidator) {
  struct Row {
    bool Tolerate, IgnoreErrors, Tolerant;
  };
  // The first row is the important one: ignoring errors without tolerating minor issues must leave
  // the validator strict. In the second, tolerance alone switches on both relaxations and the log
  // entry.
  for (const Row r : {Row{false, true, false}, Row{true, false, true}, Row{false, false, false}}) {
    CCertValidatorSettings s;
    s.TolerateMinorChainIssues = r.Tolerate;
    s.IgnoreChainValidationErrors = r.IgnoreErrors;
    // Both values are the opposite of the defaults checked in the first test, so finding them in
    // the validator shows that they were carried over.
    s.UseValidationCache = false;
    s.IgnoreChainLoops = true;
    TElX509CertificateValidator v;
    s.ApplyCertValidatorSettings(&v);
    EXPECT_EQ(v.GetValidateInvalidCertificates(), r.Tolerant);
    EXPECT_EQ(v.GetIgnoreCAKeyUsage(), r.Tolerant);
    EXPECT_EQ(v.GetLogger()->GetText().find(kMinorChainIssuesTolerated) != std::string::npos, r.Tolerant);
    EXPECT_FALSE(v.GetCacheValidationResults());
    EXPECT_TRUE(v.GetIgnoreChainLoops());
  }
}

TEST(CertValidatorSettings, ListAssignmentAndNativeCopies) {
  CCertValidatorSettings s;
  CCertificateCollection other;
  auto rec = std::make_unique<CCertificate>();
  // The collection takes ownership of the record, and rec is empty afterwards.
  other.AddOwnedElement(std::move(rec));
  s.SetKnownCertificates(&other);
  EXPECT_EQ(s.GetKnownCertificates()->GetCount(), 1);
  // The settings fill a collection of their own, so the caller's one is not adopted. Assigning
  // null makes the getter return null rather than an empty list.
  EXPECT_NE(s.GetKnownCertificates(), &other);
  s.SetKnownCertificates(nullptr);
  EXPECT_EQ(s.GetKnownCertificates(), nullptr);
  // Refreshing the native copies has to cope with a list that is null, and leaves an empty
  // storage.
  s.UpdateNativeStorages();
  EXPECT_EQ(s.GetNativeKnownCertificates().GetCount(), 0);
  s.SetKnownCertificates(&other);
  EXPECT_NE(s.GetKnownCertificates(), nullptr);
  // Both fields are moved off their initial values first, so that the clear has something to undo.
  s.ChainValidationResult = 0;
  s.ValidationLog = "x";
  s.ClearValidationResult();
  EXPECT_EQ(s.ChainValidationResult, 3);
  EXPECT_TRUE(s.ValidationLog.empty());
}

}  // namespace

namespace {

using namespace ovik;

// The handlers the settings bind on an HTTPS client, called as the TLS
// layer calls them for a server whose validation failed.
TEST(CertValidatorSettingsTLS, ClientChainOnlyForAnAcceptedServer) {
  struct Row {
    bool ValidByDefault;
    int Veto;  // -1 no handler, 0 handler accepts as proposed, 1 handler rejects
    bool Accepted;
  };
  // Without a handler the default decides. A handler can turn a proposed true into false, and one
  // that leaves Accept alone keeps the proposed false, as the last row shows.
  for (const Row r : {Row{false, -1, false}, Row{true, -1, true}, Row{true, 1, false}, Row{false, 0, false}}) {
    CCertValidatorSettingsWithTLS s;
    CCertificate own;
    own.AssignCert(validation_test::Cert("good").get());
    s.GetTLSClientChain()->Add(&own);
    s.TLSCertificateValidByDefault = r.ValidByDefault;
    if (r.Veto >= 0)
      s.OnTLSCertValidate = [&](const std::string&, const std::string&, bool& Accept) {
        if (r.Veto == 1) Accept = false;
      };
    TElHTTPSClient client;
    s.SetupHTTPClientEvents(&client);
    TElX509Certificate* handed = nullptr;
    // Asked before any server certificate was seen: nothing.
    client.GetClient().OnCertificateNeededEx(client.GetClient(), handed);
    EXPECT_EQ(handed, nullptr);
    // The client is bound a second time here, and the server chain must still hold exactly one
    // certificate after the validation event.
    s.SetupHTTPClientEvents(&client);
    auto server = validation_test::Cert("expired");
    // Starts as invalid, so cvOk afterwards can only have been written by the handler.
    TSBCertificateValidity validity = cvInvalid;
    TSBCertificateValidityReason reason = 0;
    client.OnCertificateValidate(client, server.get(), validity, reason);
    EXPECT_EQ(validity == cvOk, r.Accepted);
    ASSERT_EQ(s.GetTLSServerChain().GetCount(), 1);
    // The client certificate follows the verdict on the server: it is handed out after acceptance
    // and withheld after rejection.
    client.GetClient().OnCertificateNeededEx(client.GetClient(), handed);
    EXPECT_EQ(handed != nullptr, r.Accepted);
    if (handed) {
      EXPECT_TRUE(handed->IsIdentical(own.GetNativeCertificate()));
    }
    // Certificates are handed out one per call, and null marks the end. The chain holds one, so
    // the second call must overwrite the pointer left from the first.
    client.GetClient().OnCertificateNeededEx(client.GetClient(), handed);
    EXPECT_EQ(handed, nullptr);
  }
}

}  // namespace

namespace {

using namespace ovik;

TEST(CertValidatorSettingsTLS, ServerValidatorGetsSettingsBridgeAndRecord) {
  for (bool useSettings : {false, true}) {
    CCertValidatorSettingsWithTLS s;
    s.UseValidatorSettingsForTLSValidation = useSettings;
    // Off here while a new validator has caching on, so the flag shows whether the settings were
    // applied: it stays true with useSettings false and becomes false with useSettings true.
    s.UseValidationCache = false;
    TElHTTPSClient client;
    s.SetupHTTPClientEvents(&client);
    TElSSLClient& engine = client.GetClient();
    TElX509CertificateValidator v;
    TElX509CertificateValidator* pv = &v;
    auto server = validation_test::Cert("good");
    engine.OnCertValidatorPrepared(engine, pv, server.get());
    EXPECT_EQ(v.GetCacheValidationResults(), !useSettings);
    // The progress callback is attached in both modes, and must be gone again once the finished
    // event has run.
    EXPECT_TRUE(bool(v.OnAfterCertificateProcessing));
    // Written to the validator's own log, this line must turn up in TLSValidationLog, which shows
    // that the finished handler copies the log.
    v.GetLogger()->Log("checked");
    TSBCertificateValidity validity = cvInvalid;
    TSBCertificateValidityReason reason = ReasonBit(vrRevoked);
    engine.OnCertValidatorFinished(engine, &v, server.get(), validity, reason);
    EXPECT_FALSE(bool(v.OnAfterCertificateProcessing));
    EXPECT_NE(s.GetConfigProp("TLSValidationLog").find("checked"), std::string::npos);
    EXPECT_EQ(s.GetConfigProp("TLSChainValidationResult"), "2");
    // The reason is stored in the component's own coding, so the expected number goes through the
    // same conversion and is not the raw bit.
    EXPECT_EQ(s.GetConfigProp("TLSChainValidationDetails"),
              std::to_string(CPKIUtils::ConvertCertificateValidityReason(ReasonBit(vrRevoked))));
    EXPECT_EQ(s.GetTLSServerChain().GetCount(), 1);
    // AutoValidateCertificates is on in the default TLS settings: the settings decide.
    EXPECT_EQ(validity, cvInvalid);
  }
}

}  // namespace
