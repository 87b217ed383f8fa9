#include "xml/dsig/xml_sig_processor.h"

#include "asn1/oid_tables.h"
#include "crypto/pgp/pgp_public_key.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/trace.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_errors.h"
#include "xml/dsig/xml_ec_data.h"
#include "xml/dsig/xml_x509_data.h"

namespace ovik {

namespace {

struct MethodURI {
  TElXMLSigMethodType type;
  uint8_t method;
  const char* const* ns;
  const char* tail;
};

// In the order the verifier compares them.
const MethodURI kMethodURIs[] = {
    {xmtMAC, xmmHMAC_MD5, &SXMLDSigMoreNamespace, "hmac-md5"},
    {xmtMAC, xmmHMAC_SHA1, &SXMLDSigNamespace, "hmac-sha1"},
    {xmtMAC, xmmHMAC_SHA224, &SXMLDSigMoreNamespace, "hmac-sha224"},
    {xmtMAC, xmmHMAC_SHA256, &SXMLDSigMoreNamespace, "hmac-sha256"},
    {xmtMAC, xmmHMAC_SHA384, &SXMLDSigMoreNamespace, "hmac-sha384"},
    {xmtMAC, xmmHMAC_SHA512, &SXMLDSigMoreNamespace, "hmac-sha512"},
    {xmtMAC, xmmHMAC_RIPEMD160, &SXMLDSigMoreNamespace, "hmac-ripemd160"},
    {xmtSig, xsmDSS, &SXMLDSigNamespace, "dsa-sha1"},
    {xmtSig, xsmRSA_SHA1, &SXMLDSigNamespace, "rsa-sha1"},
    {xmtSig, xsmRSA_MD5, &SXMLDSigMoreNamespace, "rsa-md5"},
    {xmtSig, xsmRSA_SHA224, &SXMLDSigMoreNamespace, "rsa-sha224"},
    {xmtSig, xsmRSA_SHA256, &SXMLDSigMoreNamespace, "rsa-sha256"},
    {xmtSig, xsmRSA_SHA384, &SXMLDSigMoreNamespace, "rsa-sha384"},
    {xmtSig, xsmRSA_SHA512, &SXMLDSigMoreNamespace, "rsa-sha512"},
    {xmtSig, xsmRSA_RIPEMD160, &SXMLDSigMoreNamespace, "rsa-ripemd160"},
    {xmtSig, xsmRSA_Whirlpool, &SXMLDSigMore2007Namespace, "rsa-whirlpool"},
    {xmtSig, xsmDSA_SHA256, &SXMLDSig11Namespace, "dsa-sha256"},
    {xmtSig, xsmECDSA_SHA1, &SXMLDSigMoreNamespace, "ecdsa-sha1"},
    {xmtSig, xsmECDSA_SHA224, &SXMLDSigMoreNamespace, "ecdsa-sha224"},
    {xmtSig, xsmECDSA_SHA256, &SXMLDSigMoreNamespace, "ecdsa-sha256"},
    {xmtSig, xsmECDSA_SHA384, &SXMLDSigMoreNamespace, "ecdsa-sha384"},
    {xmtSig, xsmECDSA_SHA512, &SXMLDSigMoreNamespace, "ecdsa-sha512"},
    {xmtSig, xsmECDSA_RIPEMD160, &SXMLDSigMore2007Namespace, "ecdsa-ripemd160"},
    {xmtSig, xsmECDSA_Whirlpool, &SXMLDSigMore2007Namespace, "ecdsa-whirlpool"},
    {xmtSig, xsmRSA_PSS, &SXMLDSigMore2007Namespace, "rsa-pss"},
    {xmtSig, xsmRSA_PSS_MD5_MGF1, &SXMLDSigMore2007Namespace, "md5-rsa-MGF1"},
    {xmtSig, xsmRSA_PSS_SHA1_MGF1, &SXMLDSigMore2007Namespace, "sha1-rsa-MGF1"},
    {xmtSig, xsmRSA_PSS_SHA224_MGF1, &SXMLDSigMore2007Namespace, "sha224-rsa-MGF1"},
    {xmtSig, xsmRSA_PSS_SHA256_MGF1, &SXMLDSigMore2007Namespace, "sha256-rsa-MGF1"},
    {xmtSig, xsmRSA_PSS_SHA384_MGF1, &SXMLDSigMore2007Namespace, "sha384-rsa-MGF1"},
    {xmtSig, xsmRSA_PSS_SHA512_MGF1, &SXMLDSigMore2007Namespace, "sha512-rsa-MGF1"},
    {xmtSig, xsmRSA_PSS_RIPEMD160_MGF1, &SXMLDSigMore2007Namespace, "ripemd160-rsa-MGF1"},
    {xmtSig, xsmRSA_PSS_Whirlpool_MGF1, &SXMLDSigMore2007Namespace, "whirlpool-rsa-MGF1"},
};

std::string URIOf(const MethodURI& m) { return std::string(*m.ns) + m.tail; }

bool AcceptedCertificateKey(int32_t alg) {
  return alg == 0 || alg == 4 || alg == 11 || alg == 12 || alg == 21 || (alg >= 23 && alg <= 26);
}

TElPublicKeyMaterial* KeyValueMaterial(TElXMLKeyInfoData* d) {
  if (auto* r = dynamic_cast<TElXMLKeyInfoRSAData*>(d)) return r->GetKeyMaterial();
  if (auto* s = dynamic_cast<TElXMLKeyInfoDSAData*>(d)) return s->GetKeyMaterial();
  if (auto* e = dynamic_cast<TElXMLKeyInfoECData*>(d)) return e->GetKeyMaterial();
  return nullptr;
}

}  // namespace

std::string SignatureMethodToURI(TElXMLSignatureMethod method) {
  if (method == xsmGOST1994) return GOSTR341094VersionURI.URI();
  if (method == xsmGOST2001) return GOSTR34102001VersionURI.URI();
  for (const auto& m : kMethodURIs)
    if (m.type == xmtSig && m.method == method) return URIOf(m);
  return {};
}

std::string MACMethodToURI(TElXMLMACMethod method) {
  for (const auto& m : kMethodURIs)
    if (m.type == xmtMAC && m.method == method) return URIOf(m);
  return {};
}

bool URIToSigningMethod(const std::string& uri, TElXMLSigMethodType& type, TElXMLSignatureMethod& sig,
                        TElXMLMACMethod& mac) {
  for (const auto& m : kMethodURIs) {
    if (uri != URIOf(m)) continue;
    type = m.type;
    if (m.type == xmtMAC)
      mac = TElXMLMACMethod(m.method);
    else
      sig = TElXMLSignatureMethod(m.method);
    return true;
  }
  type = xmtSig;
  // Signatures made with the 2007 namespace for it are still read.
  if (uri == std::string(SXMLDSigMore2007Namespace) + "rsa-sha224") {
    sig = xsmRSA_SHA224;
    return true;
  }
  if (uri == "http://www.w3.org/2001/04/xmldsig-more/rsa-ripemd160") {
    sig = xsmRSA_RIPEMD160;
    return true;
  }
  if (GOSTR341094VersionURI.MatchesURI(uri)) {
    sig = xsmGOST1994;
    return true;
  }
  if (GOSTR34102001VersionURI.MatchesURI(uri)) {
    sig = xsmGOST2001;
    return true;
  }
  return false;
}

int32_t MACMethodToHMACAlgorithm(TElXMLMACMethod method) {
  static const int32_t ids[] = {SB_ALGORITHM_MAC_HMACMD5,    SB_ALGORITHM_MAC_HMACSHA1,   SB_ALGORITHM_MAC_HMACSHA224,
                                SB_ALGORITHM_MAC_HMACSHA256, SB_ALGORITHM_MAC_HMACSHA384, SB_ALGORITHM_MAC_HMACSHA512,
                                SB_ALGORITHM_MAC_HMACRIPEMD};
  if (uint8_t(method) > 6) throw EElXMLSecurityError(SXMLHMACNotSupportedCode, "HMAC method not supported.");
  return ids[method];
}

TElXMLSigProcessor::TElXMLSigProcessor(TComponent* owner) : TElXMLProcessor(owner) {}

TElXMLSigProcessor::~TElXMLSigProcessor() {
  ReleaseReferences();
  ReleaseKeyMaterial();
  ClearSignatureMethodParameters();
}

TElXMLSignature* TElXMLSigProcessor::GetSignature() {
  if (!FSignature) {
    FSignature = std::make_unique<TElXMLSignature>();
    FSignature->SetCryptoProviderManager(GetCryptoProviderManager());
  }
  return FSignature.get();
}

void TElXMLSigProcessor::ClearSignatureMethodParameters() {
  if (FOwnsSignatureMethodParameters) delete FSignatureMethodParameters;
  FSignatureMethodParameters = nullptr;
  FOwnsSignatureMethodParameters = false;
}

void TElXMLSigProcessor::SetSignatureMethodParameters(TElXMLAlgorithmParameters* v) {
  if (v == FSignatureMethodParameters) return;
  ClearSignatureMethodParameters();
  FSignatureMethodParameters = v;
}

void TElXMLSigProcessor::SetOwnedSignatureMethodParameters(std::unique_ptr<TElXMLAlgorithmParameters> v) {
  ClearSignatureMethodParameters();
  FSignatureMethodParameters = v.release();
  FOwnsSignatureMethodParameters = FSignatureMethodParameters != nullptr;
}

void TElXMLSigProcessor::ReleaseKeyMaterial() {
  if (FOwnsKeyMaterial) delete FKeyMaterial;
  FKeyMaterial = nullptr;
  FOwnsKeyMaterial = false;
}

void TElXMLSigProcessor::ReleaseReferences() {
  if (FOwnsReferences) delete FReferences;
  FReferences = nullptr;
  FOwnsReferences = false;
}

void TElXMLSigProcessor::CanonicalizeSignedInfo(TElXMLDOMElement* si, const char* className, const char* method) {
  std::string text = FCanonicalizationMethod == xcmExclCanon || FCanonicalizationMethod == xcmExclCanonComment
                         ? GetExclusiveCanonicalXML(si, FCanonicalizationMethod, FInclusiveNamespacesPrefixList)
                         : GetCanonicalXML(si, FCanonicalizationMethod);
  FCanonicalSignedInfo.assign(text.begin(), text.end());
  if (TraceEnabled(llDebug))
    GlobalTrace().Write(llDebug, "XML", "SBXMLSig", className, method,
                        "Canonicalized SignedInfo (" + std::to_string(FCanonicalSignedInfo.size()) + " bytes)");
#ifndef NDEBUG
  // Document bytes go to the trace in debug builds only.
  if (TraceEnabled(llTrace)) GlobalTrace().WriteDump("XML", "SBXMLSig", className, method, FCanonicalSignedInfo);
#endif
}

void TElXMLSigProcessor::HookReference(TElXMLReference& reference) {
  reference.OnContentNeeded = [this](TElXMLReference& sender, TElHashFunction&, TElXMLCanonicalizationMethod,
                                     bool& handled) {
    if (OnResolveReference && !sender.HasContent()) OnResolveReference(*this, sender.GetURI(), sender);
    handled = false;
  };
}

void TElXMLSigProcessor::SelectKey(bool forSigning, const TElRemoteSigningParams* params) {
  ReleaseKeyMaterial();
  FSelectedCertificate.reset();
  FSelectedKeyData = nullptr;
  TElXMLKeyInfoData* candidate = GetKeyData();
  if (!candidate) {
    if (forSigning || !FSignature || !FSignature->HasKeyInfo()) return;
    TElXMLKeyInfo* ki = FSignature->GetKeyInfo();
    for (int32_t i = 0; i < ki->GetCount() && !candidate; i++) {
      if (auto* x = dynamic_cast<TElXMLKeyInfoX509Data*>(ki->GetItem(i)))
        if (x->GetCertificate() || x->GetCertStorage()) candidate = x;
      if (auto* p = dynamic_cast<TElXMLKeyInfoPGPData*>(ki->GetItem(i)))
        if (p->GetPublicKey()) candidate = p;
    }
    for (int32_t i = 0; i < ki->GetCount() && !candidate; i++) {
      auto* d = dynamic_cast<TElXMLKeyInfoData*>(ki->GetItem(i));
      TElPublicKeyMaterial* km = KeyValueMaterial(d);
      if (km && km->GetIsPublicKey()) candidate = d;
    }
    if (!candidate) return;
  }
  FSelectedKeyData = candidate;
  if (TElPublicKeyMaterial* km = KeyValueMaterial(candidate)) {
    FKeyMaterial = km;
  } else if (auto* x = dynamic_cast<TElXMLKeyInfoX509Data*>(candidate)) {
    TElX509Certificate* cert = x->GetCertificate();
    TElCertificateRef held;
    TElCustomCertStorage* storage = x->GetCertStorage();
    if (!cert && storage && storage->GetCount() > 0) {
      int32_t index = 0;
      if (params && params->SigningCertIndex > 0)
        index = params->SigningCertIndex;
      else if (storage->GetChainCount() > 0)
        index = storage->GetChainEndIndex(0);
      if (index >= 0 && index < storage->GetCount()) held = storage->GetCertificate(index);
      cert = held.get();
      if (forSigning && cert && !cert->GetPrivateKeyExists()) {
        cert = nullptr;
        for (int32_t i = 0; i < storage->GetCount() && !cert; i++) {
          held = storage->GetCertificate(i);
          if (held && held->GetPrivateKeyExists()) cert = held.get();
        }
      }
    }
    if (cert && (!forSigning || cert->GetPrivateKeyExists()) && AcceptedCertificateKey(cert->GetPublicKeyAlgorithm()) &&
        cert->GetKeyMaterial()) {
      FKeyMaterial = cert->GetKeyMaterial();
      FSelectedCertificate = std::make_unique<TElX509Certificate>();
      cert->Clone(FSelectedCertificate.get(), true);
      // The copy's key, so that PSS settings never touch the caller's certificate.
      FKeyMaterial = FSelectedCertificate->GetKeyMaterial();
    }
  } else if (auto* p = dynamic_cast<TElXMLKeyInfoPGPData*>(candidate)) {
    // Only public keys are held: a PGP item never signs.
    if (!forSigning && p->GetPublicKey()) {
      std::unique_ptr<TElPublicKeyMaterial> km = p->GetPublicKey()->ExportKeyMaterial(GetCryptoProviderManager());
      if (dynamic_cast<TElRSAKeyMaterial*>(km.get()) || dynamic_cast<TElDSAKeyMaterial*>(km.get())) {
        FKeyMaterial = km.release();
        FOwnsKeyMaterial = true;
      }
    }
  }
  SetRSAPSSOnKey(forSigning);
}

void TElXMLSigProcessor::SetRSAPSSOnKey(bool forSigning) {
  auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial);
  if (!rsa || !IsRSAPSSSignatureMethod(FSignatureMethod)) return;
  if (FSignatureMethod == xsmRSA_PSS) {
    if (FSignatureMethodParameters) {
      auto* p = dynamic_cast<TElXMLRSAPSSParameters*>(FSignatureMethodParameters);
      if (!p) throw EElXMLSecurityError(SXMLRSAPSSParametersExpectedCode, "RSA-PSS parameters expected");
      rsa->SetMGFAlgorithm(p->GetMGF());
      rsa->SetHashAlgorithm(DigestMethodToHashAlgorithm(p->GetHashAlgorithm()));
      rsa->SetSaltSize(p->GetSaltLength());
      rsa->SetTrailerField(p->GetTrailerField());
      return;
    }
    rsa->SetMGFAlgorithm(SB_XML_MGF1);
    rsa->SetHashAlgorithm(DigestMethodToHashAlgorithm(xdmSHA256));
    rsa->SetSaltSize(32);
    rsa->SetTrailerField(1);
    if (forSigning && (rsa->GetHashAlgorithm() != DigestMethodToHashAlgorithm(xdmSHA256) || rsa->GetSaltSize() != 32 ||
                       rsa->GetTrailerField() != 1 || rsa->GetMGFAlgorithm() != SB_XML_MGF1)) {
      auto p = std::make_unique<TElXMLRSAPSSParameters>();
      p->SetMGF(rsa->GetMGFAlgorithm());
      p->SetHashAlgorithm(HashAlgorithmToDigestMethod(rsa->GetHashAlgorithm()));
      p->SetSaltLength(rsa->GetSaltSize());
      p->SetTrailerField(rsa->GetTrailerField());
      SetOwnedSignatureMethodParameters(std::move(p));
    }
    return;
  }
  static const struct {
    TElXMLDigestMethod digest;
    int32_t salt;
  } kMGF1[] = {{xdmMD5, 16},    {xdmSHA1, 20},   {xdmSHA224, 28},    {xdmSHA256, 32},
               {xdmSHA384, 48}, {xdmSHA512, 64}, {xdmRIPEMD160, 20}, {xdmWhirlpool, 64}};
  const auto& row = kMGF1[FSignatureMethod - xsmRSA_PSS_MD5_MGF1];
  ClearSignatureMethodParameters();
  rsa->SetMGFAlgorithm(SB_XML_MGF1);
  rsa->SetHashAlgorithm(DigestMethodToHashAlgorithm(row.digest));
  rsa->SetSaltSize(row.salt);
  rsa->SetTrailerField(1);
}

}  // namespace ovik
