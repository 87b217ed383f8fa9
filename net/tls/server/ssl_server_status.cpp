// OCSP stapling: which configured answers go with the server's chain, and
// the TLS 1.2 CertificateStatus message (status_request, RFC 6066, and
// status_request_v2, RFC 6961).
#include <algorithm>

#include "net/tls/server/ssl_server.h"
#include "net/tls/tls_extension.h"
#include "net/tls/tls_extension_cert.h"
#include "net/tls/tls_handshake_reader.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/cert_storage.h"

namespace ovik {

namespace {
constexpr uint8_t kStatusOCSP = 1, kStatusOCSPMulti = 2;

// An OCSPStatusRequest: responder ids and request extensions, nothing after.
bool WellFormedOCSPRequest(ByteSpan Request) {
  THSReader r(Request);
  ByteSpan ids, extensions;
  return r.Vec16(ids) && r.Vec16(extensions) && r.Left() == 0;
}
}  // namespace

std::vector<TElCertificateRef> TElSSLServer::ServerChain() const {
  std::vector<TElCertificateRef> chain{FCertStorage->GetCertificate(FCertIndex)};
  if (GetForceCertificateChain()) {
    // Issuers found in the storage follow the leaf, each once.
    for (;;) {
      TElX509Certificate* last = chain.back().get();
      if (last->GetSelfSigned()) break;
      const int32_t at = FCertStorage->GetIssuerCertificate(last);
      TElCertificateRef issuer = at >= 0 ? FCertStorage->GetCertificate(at) : nullptr;
      if (!issuer || std::find(chain.begin(), chain.end(), issuer) != chain.end()) break;
      chain.push_back(issuer);
    }
  }
  return chain;
}

bool TElSSLServer::ReadStatusRequests(ByteSpan Extensions) {
  FPeerStatusV1 = FPeerStatusV2 = FPeerStatusV2Multi = false;
  std::vector<TSSLExtensionFrame> frames;
  if (!SplitHelloExtensions(Extensions, frames)) return false;
  for (const TSSLExtensionFrame& f : frames) {
    if (f.Type == 5) {
      // Other status types are not ours to answer.
      FPeerStatusV1 = !f.Body.empty() && f.Body[0] == kStatusOCSP && WellFormedOCSPRequest(ByteSpan(f.Body).subspan(1));
    } else if (f.Type == 17) {
      THSReader r(f.Body);
      ByteSpan list;
      if (!r.Vec16(list) || r.Left() != 0 || list.empty()) return false;
      THSReader items(list);
      while (items.Left() > 0) {
        uint32_t type = 0;
        ByteSpan request;
        if (!items.U8(type) || !items.Vec16(request)) return false;
        if (type != kStatusOCSP && type != kStatusOCSPMulti) continue;  // unknown kinds are skipped
        if (!WellFormedOCSPRequest(request)) return false;
        (type == kStatusOCSP ? FPeerStatusV2 : FPeerStatusV2Multi) = true;
      }
    }
  }
  return true;
}

ByteArray TElSSLServer::OCSPAnswerFor(const TElCertificateRef& Cert) const {
  const TElCertificateStatusSSLExtension* own = FExtensions.GetCertificateStatus();
  TElCertificateRef issuer;
  if (Cert->GetSelfSigned()) {
    issuer = Cert;
  } else {
    const int32_t at = FCertStorage->GetIssuerCertificate(Cert.get());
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
    if (response.FindResponse(Cert.get(), issuer.get()) >= 0) return der;
  }
  return {};
}

ByteArray TElSSLServer::StapledOCSPResponse() const {
  // TLS 1.3 staples on the leaf's entry for status_request alone.
  if (!FExtensions.GetCertificateStatus()->GetEnabled() || !FPeerStatusV1 || !FCertStorage || FCertIndex < 0)
    return {};
  TElCertificateRef leaf = FCertStorage->GetCertificate(FCertIndex);
  return leaf ? OCSPAnswerFor(leaf) : ByteArray();
}

void TElSSLServer::ChooseStapling() {
  FStapledOCSP.clear();
  FStapleExtension = 0;
  FStapleType = 0;
  if (FResumed || !FExtensions.GetCertificateStatus()->GetEnabled() || !FCertStorage || FCertIndex < 0) return;
  // status_request_v2 comes first when both are there: ocsp_multi covers
  // the whole chain, ocsp the leaf.
  if (FPeerStatusV2Multi) {
    bool any = false;
    for (const TElCertificateRef& cert : ServerChain()) {
      FStapledOCSP.push_back(OCSPAnswerFor(cert));
      any = any || !FStapledOCSP.back().empty();
    }
    if (any) {
      FStapleExtension = 17;
      FStapleType = kStatusOCSPMulti;
      return;
    }
    FStapledOCSP.clear();
  }
  if (!FPeerStatusV2 && !FPeerStatusV1) return;
  ByteArray leaf = OCSPAnswerFor(FCertStorage->GetCertificate(FCertIndex));
  if (leaf.empty()) return;
  FStapledOCSP.push_back(std::move(leaf));
  FStapleExtension = FPeerStatusV2 ? 17 : 5;
  FStapleType = kStatusOCSP;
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
  ByteArray b{FStapleType};
  if (FStapleType == kStatusOCSPMulti) {
    ByteArray list;
    for (const ByteArray& answer : FStapledOCSP) {
      HSPut24(list, answer.size());
      HSPutBytes(list, answer);
    }
    HSPut24(b, list.size());
    HSPutBytes(b, list);
  } else {
    HSPut24(b, FStapledOCSP.front().size());
    HSPutBytes(b, FStapledOCSP.front());
  }
  SendHandshake(22, b);
}

}  // namespace ovik
