// Deflated records between the project's client and server: chosen only
// when both ends switch it on, with data of many records both ways.
#include <gtest/gtest.h>

#include <iterator>

#include "net/tls/client/tls_client.h"
#include "net/tls/server/ssl_server.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"
#include "support/tls_server_certs.h"

namespace ovik {
namespace {

// Client and server joined in memory; bytes move until both rest.
struct TDeflateLink {
  TElSSLServer Server;
  TElSSLClient Client;
  TElMemoryCertStorage Certs;
  ByteArray ToServer, ToClient, ServerData, ClientData;
  // ToServer is never shortened; this index marks how far the server has read. ToClient, by
  // contrast, is emptied each time the client takes its bytes.
  size_t ServerRead = 0;
  std::vector<size_t> ServerRecords;  // sizes of the records the server sent
  int32_t ClientError = 0, ServerError = 0;

  // The callbacks capture this, so a link must stay where it was built. They are all in place
  // before Open, because the handshake runs inside the constructor.
  TDeflateLink(bool ClientDeflate, bool ServerDeflate) {
    Certs.Add(test::LoadServerCert("server_rsa").get(), true);
    Server.SetCertStorage(&Certs);
    // Both ends are held to TLS 1.2, since TLS 1.3 has no record compression.
    Server.SetVersions(TSBVersions(1 << sbTLS12));
    Server.SetCompressionAlgorithmEnabled(0, !ServerDeflate);
    Server.OnReceive = [this](TElSSLClass&, void* b, int32_t max, int32_t& got) {
      // The server pulls its input and may ask for more than has arrived; it then gets what is
      // left, possibly zero bytes.
      got = int32_t(std::min<size_t>(size_t(max), ToServer.size() - ServerRead));
      std::copy_n(ToServer.begin() + ptrdiff_t(ServerRead), got, static_cast<uint8_t*>(b));
      ServerRead += size_t(got);
    };
    Server.OnSend = [this](TElSSLClass&, const void* b, int32_t n) {
      auto* p = static_cast<const uint8_t*>(b);
      ToClient.insert(ToClient.end(), p, p + n);
      ServerRecords.push_back(size_t(n));
    };
    Server.OnError = [this](TElSSLClass&, int32_t code, bool fatal, bool) {
      // Only the first fatal code is kept, as later ones may just follow from it.
      if (fatal && !ServerError) ServerError = code;
    };
    Server.OnData = [this](TElSSLClass&, const void* b, int32_t n) {
      ServerData.insert(ServerData.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
    };
    Client.SetVersions(TSBVersions(1 << sbTLS12));
    Client.SetCompressionAlgorithmEnabled(0, !ClientDeflate);
    Client.SetAutoValidateCertificates(false);
    // Accepts whatever certificate the server sends, so the result does not depend on a trust
    // chain.
    Client.OnCertificateValidate = [](TElSSLClass&, TElX509Certificate*, TSBCertificateValidity& v,
                                      TSBCertificateValidityReason&) { v = cvOk; };
    Client.OnSend = [this](TElSSLClass&, const void* b, int32_t n) {
      ToServer.insert(ToServer.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
    };
    Client.OnError = [this](TElSSLClass&, int32_t code, bool fatal, bool) {
      if (fatal && !ClientError) ClientError = code;
    };
    Client.OnData = [this](TElSSLClass&, const void* b, int32_t n) {
      ClientData.insert(ClientData.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
    };
    Server.Open();
    Client.Open();
    Pump();
  }
  // The server is told that data is waiting and pulls it, while the client is handed its bytes.
  // The limit of 50 rounds ends the outer loop even if the two keep answering each other.
  void Pump() {
    for (int round = 0; round < 50 && (ServerRead < ToServer.size() || !ToClient.empty()); ++round) {
      while (ServerRead < ToServer.size()) Server.DataAvailable();
      ByteArray chunk;
      // Swapping empties ToClient before the client runs, so the same bytes are not handed over
      // twice.
      chunk.swap(ToClient);
      if (!chunk.empty()) Client.ProcessInput(chunk);
    }
  }
};

TEST(TlsRecordDeflate, ChosenOnlyWhenBothEndsSwitchItOn) {
  // A text that deflates well, over several records each way.
  ByteArray text;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "line " + std::to_string(i % 50) + " of a text that repeats itself\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  // 16384 is the largest plaintext of a TLS record, so the text of 113400 bytes needs at least
  // seven records.
  ASSERT_GT(text.size(), 3 * 16384u);
  for (const auto& [client, server] : {std::pair{true, true}, {true, false}, {false, true}}) {
    SCOPED_TRACE(std::string(client ? "client on" : "client off") + (server ? ", server on" : ", server off"));
    TDeflateLink link(client, server);
    ASSERT_EQ(link.ClientError, 0);
    ASSERT_EQ(link.ServerError, 0);
    ASSERT_TRUE(link.Client.GetActive());
    const bool deflate = client && server;
    // With deflate on at one end only, the handshake still succeeds and falls back to method 0.
    EXPECT_EQ(link.Client.GetCompressionMethod(), deflate ? 1 : 0);
    link.Client.SendData(text);
    link.Pump();
    EXPECT_EQ(link.ServerData, text);
    // Drops the handshake records, so that the sum below covers only those sent for the text.
    link.ServerRecords.clear();
    link.Server.SendData(text.data(), int32_t(text.size()));
    link.Pump();
    EXPECT_EQ(link.ClientData, text);
    size_t wire = 0;
    for (size_t n : link.ServerRecords) wire += n;
    // Deflated, the records must take less than a tenth of the text, under 11340 bytes. Otherwise
    // they exceed it, because each record adds its header and protection.
    if (deflate) EXPECT_LT(wire, text.size() / 10);
    else EXPECT_GT(wire, text.size());
    EXPECT_EQ(link.ClientError, 0);
    EXPECT_EQ(link.ServerError, 0);
  }
}

}  // namespace
}  // namespace ovik
