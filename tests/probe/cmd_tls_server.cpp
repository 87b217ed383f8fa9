// ovik-probe tls serve PORT [--plain] [--sink] [--max N] [--cert FILE --key FILE]
//     [--versions LIST] [--suites LIST] [--groups LIST]
//     [--client-auth request|require] [--ca FILE] [--psk ID:HEX] [--srp USER:PASSWORD] [--tickets]
//     [--export LABEL:LEN] [--staple FILE] [--renegotiate] [--early-data]
//     [--rawkey FILE] [--client-rawkey FILE]
//   Listens on 127.0.0.1:PORT (0 picks a free port), prints the bound port
//   and echoes every connection's application data back to it (--sink drops
//   it instead, for upload rates); with --max it ends after N connections
//   have finished. Without --plain connections
//   speak TLS with the certificate and key given (PEM or DER). LIST is
//   comma-separated: versions 1.0,1.1,1.2,1.3; suites by name or 4-digit hex
//   code; groups x25519,x448,P-256,P-384,P-521,ffdhe2048..ffdhe8192. A client certificate is
//   accepted when a certificate of --ca FILE (PEM or DER) signed it. --psk
//   gives TLS 1.3 an external pre-shared key (identity as text, key in hex;
//   SHA-256 suites for a 32-byte key, SHA-384 for 48) and the PSK suites of
//   TLS 1.0-1.2. --srp adds an SRP user (RFC 5054 2048-bit group). --staple
//   gives a DER OCSP answer, stapled for clients that ask when it names the
//   certificate (TLS 1.2 CertificateStatus, TLS 1.3 Certificate entry). Each
//   established connection
//   prints "established VERSION SUITE GROUP resumed|new" and, with --export,
//   "export HEX" of the RFC 5705 keying material. --renegotiate lets
//   TLS 1.0-1.2 clients renegotiate (secure renegotiation only); each
//   completed renegotiation prints "renegotiated VERSION SUITE".
//   --early-data takes TLS 1.3 0-RTT data on resumed connections (tickets
//   allow 16384 bytes); each piece prints "early-data N TEXT".
//   --rawkey gives a private key (PEM or DER) whose public key is sent as a
//   raw public key (RFC 7250) to TLS 1.0-1.2 clients that ask for one;
//   --client-rawkey a public key a client may present as its raw key under
//   --client-auth. Connections that agreed a raw key print
//   "cert-types SERVER CLIENT" (0 X.509, 2 raw public key).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "crypto/front/key_material.h"
#include "crypto/pubkey/public_key_factory.h"
#include "net/tls/server/session_pool.h"
#include "net/tls/server/simple_ssl_server.h"
#include "net/tls/server/srp_credential_store.h"
#include "net/tls/tls_extension_cert.h"
#include "net/tls/tls_extension_hello.h"
#include "net/tls/tls_extension_legacy.h"
#include "net/tls/tls_extension_tls13.h"
#include "pki/x509/cert_storage.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

int ServeUntilDone(TElTCPServer& server, int32_t max);  // cmd_net.cpp
bool LoadSigningCertificate(const std::string& CertPath, const std::string& KeyPath,
                            TElMemoryCertStorage& Storage);  // cmd_cms_sign.cpp
void LoadCertificates(const ByteArray& Data, TElMemoryCertStorage& Storage);  // cmd_cms_verify.cpp
const char* VersionName(TSBVersion v);                                         // cmd_tls_get.cpp
bool ParseTLSVersionList(const std::string& List, TSBVersions& Versions);       // cmd_tls_client.cpp

namespace {
const char* kServeUsage =
    "tls serve PORT [--plain] [--sink] [--max N] [--cert FILE --key FILE] [--versions LIST] [--suites LIST] "
    "[--groups LIST] [--client-auth request|require] [--ca FILE] [--psk ID:HEX] [--srp USER:PASSWORD] [--tickets] "
    "[--export LABEL:LEN] [--staple FILE] [--renegotiate] [--early-data] [--rawkey FILE] [--client-rawkey FILE]";

bool ParseGroups(const std::string& s, std::vector<int32_t>& out) {
  for (const std::string& g : SplitString(s, ',')) {
    if (g == "x25519") out.push_back(SB_GROUP_X25519);
    else if (g == "x448") out.push_back(SB_GROUP_X448);
    else if (g == "P-256" || g == "secp256r1" || g == "prime256v1") out.push_back(SB_GROUP_SECP256R1);
    else if (g == "P-384" || g == "secp384r1") out.push_back(SB_GROUP_SECP384R1);
    else if (g == "P-521" || g == "secp521r1") out.push_back(SB_GROUP_SECP521R1);
    else if (int32_t f = SB_GROUP_FFDHE2048; g.rfind("ffdhe", 0) == 0) {
      while (f <= SB_GROUP_FFDHE8192 && g != "ffdhe" + std::to_string(GetFFDHEBits(f))) ++f;
      if (f > SB_GROUP_FFDHE8192) return false;
      out.push_back(f);
    }
    else return false;
  }
  return !out.empty();
}

bool ParseSuites(const std::string& s, std::vector<int32_t>& out) {
  for (const std::string& name : SplitString(s, ',')) {
    const TSSLCipherSuiteRow* found = nullptr;
    ByteArray code;
    if (name.size() == 4 && TryHexToBinary(name, code))
      found = FindCipherSuiteByCode(code[0], code[1]);
    for (const TSSLCipherSuiteRow& row : CipherSuiteRows())
      if (!found && SameText(GetCipherSuiteName(row.Index), name)) found = &row;
    if (!found) return false;
    out.push_back(found->Index);
  }
  return !out.empty();
}

}  // namespace

void StapleOCSP(TElSimpleSSLServer& server, const std::string& file) {
  TElCertificateStatusSSLExtension* status = server.GetExtensions().GetCertificateStatus();
  status->SetOCSPResponse(ReadFileArg(file));
  status->SetEnabled(true);
}

int TlsServe(const Args& a) {
  int32_t port = 0, max = -1;
  bool plain = false, sink = false, tickets = false, renegotiate = false, earlyData = false;
  std::string certFile, keyFile, exportLabel, caFile, pskIdentity, stapleFile, rawKeyFile, clientRawKeyFile;
  ByteArray pskKey;
  int32_t exportLength = 0;
  TSBVersions versions = 0;
  std::vector<int32_t> suites, groups;
  TElSRPCredentialStore srp;
  int auth = 0;
  if (a.empty() || !TryStrToInt(a[0], port) || port < 0 || port > 65535) return Usage(kServeUsage);
  for (size_t i = 1; i < a.size(); ++i) {
    const bool more = i + 1 < a.size();
    if (a[i] == "--plain") plain = true;
    else if (a[i] == "--sink") sink = true;
    else if (a[i] == "--tickets") tickets = true;
    else if (a[i] == "--renegotiate") renegotiate = true;
    else if (a[i] == "--early-data") earlyData = true;
    else if (a[i] == "--max" && more && TryStrToInt(a[i + 1], max) && max >= 0) ++i;
    else if (a[i] == "--cert" && more) certFile = a[++i];
    else if (a[i] == "--key" && more) keyFile = a[++i];
    else if (a[i] == "--ca" && more) caFile = a[++i];
    else if (a[i] == "--staple" && more) stapleFile = a[++i];
    else if (a[i] == "--rawkey" && more) rawKeyFile = a[++i];
    else if (a[i] == "--client-rawkey" && more) clientRawKeyFile = a[++i];
    else if (a[i] == "--psk" && more && a[i + 1].find(':') != std::string::npos &&
             TryHexToBinary(a[i + 1].substr(a[i + 1].rfind(':') + 1), pskKey) && !pskKey.empty()) {
      pskIdentity = a[i + 1].substr(0, a[i + 1].rfind(':'));
      ++i;
    }
    else if (a[i] == "--srp" && more && a[i + 1].find(':') != std::string::npos && a[i + 1].find(':') > 0) {
      const std::string spec = a[++i];
      srp.AddUser(spec.substr(0, spec.find(':')), spec.substr(spec.find(':') + 1));
    }
    else if (a[i] == "--versions" && more && ParseTLSVersionList(a[i + 1], versions) && versions != 0) ++i;
    else if (a[i] == "--suites" && more && ParseSuites(a[i + 1], suites)) ++i;
    else if (a[i] == "--groups" && more && ParseGroups(a[i + 1], groups)) ++i;
    else if (a[i] == "--client-auth" && more && (a[i + 1] == "request" || a[i + 1] == "require"))
      auth = a[++i] == "request" ? 1 : 2;
    else if (a[i] == "--export" && more && a[i + 1].find(':') != std::string::npos &&
             TryStrToInt(a[i + 1].substr(a[i + 1].rfind(':') + 1), exportLength) && exportLength > 0) {
      exportLabel = a[i + 1].substr(0, a[i + 1].rfind(':'));
      ++i;
    } else return Usage(kServeUsage);
  }
  if (certFile.empty() != keyFile.empty()) return Usage(kServeUsage);
  TElMemoryCertStorage storage;
  if (!certFile.empty() && !LoadSigningCertificate(certFile, keyFile, storage)) return 1;
  TElMemoryCertStorage cas;
  if (!caFile.empty()) LoadCertificates(ReadFileArg(caFile), cas);
  TElPublicKeyCryptoFactory factory;
  auto loadKey = [&](const std::string& file) {
    const ByteArray data = ReadFileArg(file);
    std::unique_ptr<TElPublicKeyMaterial> key;
    try {
      key = factory.LoadKeyMaterial(data.data(), int32_t(data.size()), "");
    } catch (const std::exception&) {
    }
    if (!key) std::fprintf(stderr, "cannot read the key in %s\n", file.c_str());
    return key;
  };
  TElKeyMaterialStorage rawKeys;
  ByteArray clientRawKey;
  if (!rawKeyFile.empty()) {
    auto key = loadKey(rawKeyFile);
    if (!key) return 1;
    rawKeys.Add(key.get());
  }
  if (!clientRawKeyFile.empty()) {
    auto key = loadKey(clientRawKeyFile);
    if (!key) return 1;
    clientRawKey = TElSSLClass::EncodeRawPublicKey(key.get());
  }
  TElSessionPool pool;
  TElSimpleSSLServer server;
  server.Port = port;
  server.UseTLS = !plain;
  server.SetCertStorage(&storage);
  if (srp.GetCount() > 0) server.SetSRPCredentialStore(&srp);
  server.SetSessionPool(&pool);
  if (rawKeys.GetCount() > 0) server.SetKeyStorage(&rawKeys);
  if (!clientRawKey.empty())
    server.OnRawPublicKeyValidate = [&clientRawKey](TElSimpleSSLServerThread*, TElPublicKeyMaterial* key, bool& valid) {
      valid = TElSSLClass::EncodeRawPublicKey(key) == clientRawKey;
    };
  server.UseSessionTickets = tickets;
  server.Curves = groups;
  if (!stapleFile.empty()) StapleOCSP(server, stapleFile);
  if (versions != 0) server.Versions = versions;
  if (auth != 0) {
    server.ClientAuthentication = true;
    server.AuthenticationLevel = auth == 2 ? alRequireCert : alRequestCert;
  }
  if (!suites.empty()) {
    for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) server.SetCipherSuiteEnabled(i, false);
    for (int32_t i : suites) server.SetCipherSuiteEnabled(i, true);
  }
  server.OnCertificateValidate = [&cas](TElSimpleSSLServerThread*, TElX509Certificate* cert,
                                        TSBCertificateValidity& validity, TSBCertificateValidityReason&) {
    for (int32_t i = 0; i < cas.GetCount(); ++i)
      if (cert->ValidateWithCA(cas.GetCertificate(i).get())) validity = cvOk;
  };
  server.OnKeyNeeded = [&](TElSimpleSSLServerThread*, ByteSpan id, ByteArray& key, int32_t&) {
    if (!pskKey.empty() && std::string(id.begin(), id.end()) == pskIdentity) key = pskKey;
  };
  std::mutex out;
  server.OnOpenConnection = [&](TElTCPServerClientThread* t) {
    auto* st = dynamic_cast<TElSimpleSSLServerThread*>(t);
    if (!st || plain) return;
    TElSSLServer* e = st->GetTLSEngine();
    std::lock_guard<std::mutex> lock(out);
    PrintLine(std::string("established ") + VersionName(e->GetVersion()) + " " +
              GetCipherSuiteName(e->GetCipherSuite().SuiteIndex) + " " + std::to_string(e->GetNamedGroup()) + " " +
              (e->GetResumed() ? "resumed" : "new"));
    if (e->GetServerCertType() != 0 || e->GetClientCertType() != 0)
      PrintLine("cert-types " + std::to_string(e->GetServerCertType()) + " " + std::to_string(e->GetClientCertType()));
    if (exportLength > 0) {
      ByteArray label(exportLabel.begin(), exportLabel.end());
      PrintLine("export " + BinaryToHexLower(e->ExportKeyMaterial(label, {}, exportLength)));
    }
    std::fflush(stdout);
  };
  server.AllowEarlyData = earlyData;
  server.OnEarlyData = [&](TElSimpleSSLServerThread*, const void* b, int32_t n) {
    std::string text(static_cast<const char*>(b), size_t(n));
    for (char& ch : text)
      if (ch < 0x20 || ch > 0x7E) ch = '.';
    std::lock_guard<std::mutex> lock(out);
    PrintLine("early-data " + std::to_string(n) + " " + text);
    std::fflush(stdout);
  };
  if (renegotiate) server.OnRenegotiationStart = [](TElSimpleSSLServerThread*, bool, bool&) {};
  server.OnCiphersNegotiated = [&](TElSimpleSSLServerThread* t) {
    TElSSLServer* e = t->GetTLSEngine();
    if (e->GetVersion() == sbTLS13) return;  // a key update
    std::lock_guard<std::mutex> lock(out);
    PrintLine(std::string("renegotiated ") + VersionName(e->GetVersion()) + " " +
              GetCipherSuiteName(e->GetCipherSuite().SuiteIndex));
    std::fflush(stdout);
  };
  // Echo (or drop) on the connection's own thread.
  if (sink)
    server.OnData = [](TElSimpleSSLServerThread*, const void*, int32_t) {};
  else
    server.OnData = [](TElSimpleSSLServerThread* t, const void* buffer, int32_t size) {
      t->GetTLSEngine()->SendData(buffer, size);
    };
  server.OnSSLError = [](TElSimpleSSLServerThread*, int32_t code, bool fatal, bool remote) {
    std::fprintf(stderr, "tls error %d%s%s\n", code, fatal ? " fatal" : "", remote ? " remote" : "");
  };
  return ServeUntilDone(server, max);
}

}  // namespace ovik::probe

namespace ovik::probe {

// ovik-probe tls server-ext HEX
//   HEX is a ClientHello's extension block (with its 2-byte length). The
//   server offers max_fragment_length, truncated_hmac, heartbeat (peer may
//   send) and extended_master_secret, answering those the client sent, with
//   RSA_AES128_SHA as the pending suite. Prints the client's extension
//   types, the record limit, the MAC length, the heartbeat permissions, the
//   offered PSK identities and the ServerHello block.
int TlsServerExt(const Args& a) {
  ByteArray block;
  if (a.size() != 1 || !TryHexToBinary(a[0], block)) return Usage("tls server-ext HEX");
  TElSSLServer server;
  server.SelectSuite(0x00, 0x2F);
  try {
    server.ParseClientExtensions(block, tedClientHello);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::string types;
  for (const TSSLExtensionFrame& f : SplitSSLExtensionBlock(block)) types += " " + std::to_string(f.Type);
  PrintLine("peer:" + types);
  // Answer what the client asked for; the parse above ran with nothing on,
  // so parse again with the server's side switched on.
  TElServerSSLExtensions& own = server.GetExtensions();
  TElClientSSLExtensions& peer = server.GetPeerExtensions();
  own.GetMaxFragmentLength()->SetEnabled(peer.GetMaxFragmentLength()->GetEnabled());
  own.GetTruncatedHMAC()->SetEnabled(peer.GetTruncatedHMAC()->GetEnabled());
  own.GetHeartbeat()->SetEnabled(peer.GetHeartbeat()->GetEnabled());
  own.GetHeartbeat()->SetMode(1);
  own.GetExtendedMasterSecret()->SetEnabled(peer.GetExtendedMasterSecret()->GetEnabled());
  TElSSLServer answer;
  answer.SelectSuite(0x00, 0x2F);
  answer.GetExtensions().Assign(own);
  answer.ParseClientExtensions(block, tedClientHello);
  PrintLine("record-limit: " + std::to_string(answer.GetMaxFragment()));
  PrintLine("mac-length: " + std::to_string(answer.GetPendingSuite().MACLength));
  PrintLine(std::string("heartbeat: peer-may-send ") + (answer.GetPeerMaySendHeartbeatRequests() ? "yes" : "no") +
            ", server-may-send " + (answer.GetPeerAcceptsHeartbeatRequests() ? "yes" : "no"));
  auto* psk = answer.GetPeerExtensions().GetPreSharedKey();
  if (psk->GetEnabled())
    for (int32_t i = 0; i < psk->GetIdentityCount(); ++i)
      PrintLine("psk-identity: " + BinaryToHexLower(psk->GetIdentities(i)->GetIdentity()) + " age " +
                std::to_string(psk->GetIdentities(i)->ObfuscatedTicketAge));
  PrintLine("server-block: " + BinaryToHexLower(answer.TLS1BuildServerExtensions()));
  return 0;
}

}  // namespace ovik::probe
