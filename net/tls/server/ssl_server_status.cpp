// OCSP stapling: which configured answer goes with the server's certificate,
// and the TLS 1.2 CertificateStatus message.
#include "net/tls/server/ssl_server.h"
#include "net/tls/tls_extension_cert.h"
#include "net/tls/tls_handshake_reader.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/cert_storage.h"

namespace ovik {

ByteArray TElSSLServer::StapledOCSPResponse() const {
  const TElCertificateStatusSSLExtension* own = FExtensions.GetCertificateStatus();
  const TElCertificateStatusSSLExtension* peer = FPeerExtensions.GetCertificateStatus();
  // Only status_request with status_type ocsp is answered; a status_request_v2
  // list is not.
  if (!own->GetEnabled() || !peer->GetEnabled() || peer->GetStatusType() != cstOCSP || !FCertStorage ||
      FCertIndex < 0)
    return {};
  TElCertificateRef leaf = FCertStorage->GetCertificate(FCertIndex);
  if (!leaf) return {};
  TElCertificateRef issuer;
  if (leaf->GetSelfSigned()) {
    issuer = leaf;
  } else {
    const int32_t at = FCertStorage->GetIssuerCertificate(leaf.get());
    if (at >= 0) issuer = FCertStorage->GetCertificate(at);
  }
  // Without the issuer at hand the answer is matched by issuer name and
  // serial number alone; the client checks the rest.
  for (int32_t i = 0; i < own->GetOCSPResponseCount(); ++i) {
    const ByteArray& der = own->GetOCSPResponses(i);
    // The TLS 1.3 entry carries it under a 2-byte length.
    if (der.empty() || der.size() > 0xFFF0) continue;
    TElOCSPResponse response;
    try {
      response.Load(der);
    } catch (const std::exception&) {
      continue;  // an answer that does not parse is not stapled
    }
    if (response.FindResponse(leaf.get(), issuer.get()) >= 0) return der;
  }
  return {};
}

ByteArray TElSSLServer::TLS13CertificateEntryExtensions() const {
  const ByteArray staple = StapledOCSPResponse();
  ByteArray block;
  if (staple.empty()) {
    HSPut16(block, 0);
    return block;
  }
  HSPut16(block, staple.size() + 8);
  HSPut16(block, 5);  // status_request: a CertificateStatus body
  HSPut16(block, staple.size() + 4);
  block.push_back(1);
  HSPut24(block, staple.size());
  HSPutBytes(block, staple);
  return block;
}

void TElSSLServer::TLS1SendCertificateStatus() {
  ByteArray b{1};  // status_type ocsp
  HSPut24(b, FStapledOCSP.size());
  HSPutBytes(b, FStapledOCSP);
  SendHandshake(22, b);
}

}  // namespace ovik
