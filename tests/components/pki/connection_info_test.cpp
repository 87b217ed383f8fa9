// The TLS connection record: its fixed texts, the empty load, copies and the
// byte totals asked for through the refresh events.
#include <gtest/gtest.h>

#include "components/core/collections.h"
#include "components/pki/connection_info.h"
#include "net/tls/tls_state.h"

namespace ovik {
namespace {

// One number goes through all five setters, so a row reads the same value across five tables of
// different lengths. Value 5, for instance, is TLS 1.3, IDEA, PSK and SHA512, yet has no signature
// text.
TEST(ConnectionInfoRecord, TextsOfTheAlgorithmValues) {
  CConnectionInfo c;
  // A new record starts with the version text of value 4, not of value 0. "Null" for the signature
  // and "NULL" for the encryption differ in case, and the comparison is exact.
  EXPECT_EQ(c.GetVersion(), "TLS 1.2");
  EXPECT_EQ(c.GetSignatureAlgorithm(), "Null");
  EXPECT_EQ(c.GetEncryptionAlgorithm(), "NULL");
  struct Row {
    uint8_t Value;
    const char *Version, *Encryption, *KeyExchange, *Signature, *Digest;
  };
  // The rows sit around the end of each table. Past its last entry a table gives an empty text,
  // except the version, which falls back to "TLS 1.2" for 6 and above.
  const Row rows[] = {
      {0, "SSL 2", "NULL", "NULL", "Anonymous", "NULL"},
      {3, "TLS 1.1", "DES", "DHE", "ECDSA", "SHA256"},
      {4, "TLS 1.2", "3DES", "DH_anon", "Null", "SHA384"},
      {5, "TLS 1.3", "IDEA", "PSK", "", "SHA512"},
      {6, "TLS 1.2", "AES128", "DHE_PSK", "", ""},
      {14, "TLS 1.2", "Camellia256GCM", "ECDHE_PSK", "", ""},
      {15, "TLS 1.2", "ChaCha20Poly1305", "", "", ""},
      {17, "TLS 1.2", "AES128CCM8", "", "", ""},
      {18, "TLS 1.2", "", "", "", ""},
      {255, "TLS 1.2", "", "", "", ""},
  };
  for (const Row& r : rows) {
    c.SetVersionValue(r.Value);
    c.SetEncryptionAlgorithmValue(r.Value);
    c.SetKeyExchangeAlgorithmValue(r.Value);
    c.SetSignatureAlgorithmValue(r.Value);
    c.SetDigestAlgorithmValue(r.Value);
    EXPECT_EQ(c.GetVersion(), r.Version) << int(r.Value);
    EXPECT_EQ(c.GetEncryptionAlgorithm(), r.Encryption) << int(r.Value);
    EXPECT_EQ(c.GetKeyExchangeAlgorithm(), r.KeyExchange) << int(r.Value);
    EXPECT_EQ(c.GetSignatureAlgorithm(), r.Signature) << int(r.Value);
    EXPECT_EQ(c.GetDigestAlgorithm(), r.Digest) << int(r.Value);
  }
}

TEST(ConnectionInfoRecord, LoadResetAssign) {
  TElSSLConnectionInfo engine(nullptr);
  const uint8_t id[] = {1, 2, 3};
  engine.Initialize(sbTLS12, 146, nullptr, nullptr, id, true);  // ECDHE_RSA_AES256_GCM_SHA384
  engine.FillSuiteAlgorithms();
  engine.NamedGroup = 23;
  CConnectionInfo c;
  // These two are set before the load, because neither comes from the engine: their survival shows
  // that Load touches just the connection's own values.
  c.SetValidationLog("kept");
  c.SetPreSharedIdentityHint("hint");
  c.Load(&engine);
  EXPECT_EQ(c.GetCiphersuite(), "ECDHE_RSA_AES256_GCM_SHA384");
  EXPECT_EQ(c.GetEncryptionAlgorithm(), "AES256GCM");
  EXPECT_EQ(c.GetKeyExchangeAlgorithm(), "ECDHE_RSA");
  EXPECT_EQ(c.GetSymmetricKeyBits(), 256);
  EXPECT_EQ(c.GetSymmetricBlockSize(), 16);
  EXPECT_TRUE(c.GetAEADCipher());
  EXPECT_TRUE(c.GetResumedSession());
  EXPECT_EQ(c.GetConnectionID(), ByteArray(id, id + 3));
  EXPECT_EQ(c.GetNamedECCurve(), "SECP256R1");
  EXPECT_EQ(c.GetValidationLog(), "kept");  // loading leaves the rest alone

  CConnectionInfo copy;
  copy.Assign(&c);
  EXPECT_EQ(copy.GetSymmetricKeyBits(), 256);
  EXPECT_EQ(copy.GetSymmetricBlockSize(), 16);
  EXPECT_EQ(copy.GetPreSharedIdentityHint(), "hint");
  EXPECT_EQ(copy.GetConnectionID(), c.GetConnectionID());
  CDavContainerComponentBase other;
  // Assign takes a base component, so a source of another type compiles and has to be refused at
  // run time.
  EXPECT_ANY_THROW(copy.Assign(&other));

  // Loading null clears the connection values to zero, and version 0 reads "SSL 2". The "TLS 1.2"
  // of a new record comes back with Reset, which also empties the hint and the log that Load
  // leaves alone.
  c.Load(nullptr);
  EXPECT_EQ(c.GetVersion(), "SSL 2");
  EXPECT_EQ(c.GetCiphersuite(), "");
  EXPECT_EQ(c.GetSymmetricKeyBits(), 0);
  EXPECT_TRUE(c.GetConnectionID().empty());
  EXPECT_EQ(c.GetPreSharedIdentityHint(), "hint");
  c.Reset();
  EXPECT_EQ(c.GetVersion(), "TLS 1.2");
  EXPECT_EQ(c.GetPreSharedIdentityHint(), "");
  EXPECT_EQ(c.GetValidationLog(), "");
}

TEST(ConnectionInfoRecord, RefreshedTotalsAreKept) {
  CConnectionInfo c;
  c.SetTotalBytesSent(5);
  EXPECT_EQ(c.GetTotalBytesSent(), 5);
  c.OnRefreshBytesSent = [](CConnectionInfo*) { return int64_t(1234); };
  c.OnRefreshBytesReceived = [](CConnectionInfo*) { return int64_t(99); };
  EXPECT_EQ(c.GetTotalBytesSent(), 1234);
  EXPECT_EQ(c.GetTotalBytesReceived(), 99);
  // The getter stored the event's answer over the 5, so 1234 is still there once the event is
  // gone.
  c.OnRefreshBytesSent = nullptr;
  EXPECT_EQ(c.GetTotalBytesSent(), 1234);
  CConnectionInfo copy;
  copy.Assign(&c);  // the stored totals, without asking the events again
  EXPECT_EQ(copy.GetTotalBytesReceived(), 99);
  // Reset zeroes the stored totals but not the events. Sent has no event left and reads 0, while
  // received asks its event again and gets 99.
  c.Reset();
  EXPECT_EQ(c.GetTotalBytesSent(), 0);
  EXPECT_EQ(c.GetTotalBytesReceived(), 99);  // the event stays assigned
}

}  // namespace
}  // namespace ovik
