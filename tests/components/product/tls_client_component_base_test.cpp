// The TLS client components' view of the core client they drive.
#include <gtest/gtest.h>

#include "components/product/tls_client_component_base.h"
#include "net/tls/client/simple_ssl_client.h"
#include "net/tls/client/tls_client.h"
#include "net/tls/server/ssl_server.h"

namespace ovik {
namespace {

TEST(TLSClientComponentBase, RemoteAddressOfEachKindOfClient) {
  struct Case {
    const char* Host;
    const char* IP;
    const char* Unified;
  };
  for (const Case& c : {Case{"signer.example", "192.0.2.7", "signer.example"}, Case{"", "192.0.2.7", "192.0.2.7"},
                        Case{"", "", ""}}) {
    TElSSLClient client;
    client.SetHostName(c.Host);
    client.SetHostAddress(c.IP);
    const auto address = CTLSClientComponentBase::GetRemoteAddress(&client);
    EXPECT_EQ(address[0], c.Host);
    EXPECT_EQ(address[1], c.IP);
    EXPECT_EQ(CTLSClientComponentBase::GetUnifiedRemoteAddress(&client), c.Unified);
  }
  // A server engine, and a simple client with no socket open, have no peer address.
  TElSSLServer server;
  EXPECT_EQ(CTLSClientComponentBase::GetRemoteAddress(&server), (std::array<std::string, 2>{}));
  TElSimpleSSLClient simple;
  EXPECT_EQ(CTLSClientComponentBase::GetUnifiedRemoteAddress(&simple), "");
}

TEST(TLSClientComponentBase, UnifiedSessionParams) {
  TElSSLClient client;
  EXPECT_FALSE(CTLSClientComponentBase::GetUnifiedSessionParams(&client, nullptr));
  client.SetHostAddress("192.0.2.7");
  ASSERT_TRUE(client.SelectCipherSuiteByCode(0xC0, 0x2F));
  struct Case {
    TSBVersion Version;
    const char* Text;
  };
  for (const Case& c : {Case{sbTLS13, "TLS 1.3"}, Case{sbTLS12, "TLS 1.2"}, Case{sbTLS11, "TLS 1.1"},
                        Case{sbTLS1, "TLS 1"}, Case{sbSSL3, "SSL 3"}, Case{TSBVersion(7), "TLS 1.2"}}) {
    client.SetCurrentVersion(c.Version);
    // Whatever the record held before is replaced.
    CTLSClientSessionParams params{"old", "old", "old", {1, 2, 3}};
    ASSERT_TRUE(CTLSClientComponentBase::GetUnifiedSessionParams(&client, &params));
    EXPECT_EQ(params.Host, "192.0.2.7");
    EXPECT_EQ(params.Version, c.Text);
    EXPECT_EQ(params.Ciphersuite, "ECDHE_RSA_AES128_GCM_SHA256");
    EXPECT_TRUE(params.SessID.empty());
  }
  // Another kind of engine: true, empty fields, version "SSL 2".
  TElSSLServer server;
  CTLSClientSessionParams params{"old", "old", "old", {1}};
  EXPECT_TRUE(CTLSClientComponentBase::GetUnifiedSessionParams(&server, &params));
  EXPECT_EQ(params.Host, "");
  EXPECT_EQ(params.Version, "SSL 2");
  EXPECT_EQ(params.Ciphersuite, "");
  EXPECT_TRUE(params.SessID.empty());
}

}  // namespace
}  // namespace ovik
