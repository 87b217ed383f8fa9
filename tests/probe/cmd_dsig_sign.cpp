// ovik-probe dsig sign IN CERT KEY [--enveloped|--enveloping ID|--detached] [--ref URI]...
//     [--c14n c14n10|c14n11|exc] [--prefixes "a b"] [--method M] [--hmackey K.bin]
//     [--keyinfo cert|keyvalue|both]
//   the signed document to stdout. M: rsa-sha1|rsa-sha256|rsa-sha384|rsa-sha512|
//   rsa-pss-sha256|rsa-pss-sha384|rsa-pss-sha512|ecdsa-sha1|ecdsa-sha256|ecdsa-sha384|
//   ecdsa-sha512|dsa-sha1|dsa-sha256|hmac-sha1|hmac-sha256|hmac-sha384|hmac-sha512
//   (rsa-sha256 when not given). Enveloped (the default) signs URI "" with the
//   enveloped-signature transform; enveloping wraps IN's root element into an
//   Object with Id ID and signs "#ID"; detached writes a new document whose
//   reference names IN by its file name, or, with "#id" or "" references, puts
//   the signature into IN's root element. References are digested with SHA-256;
//   same-document ones get the canonicalisation transform of --c14n (exc by
//   default). File references are read beside IN. CERT and KEY may be "-" with
//   an HMAC method.
// ovik-probe dsig sign-init IN CERT [options as above] PENDING STATE
//   the document with a signature whose value is empty to PENDING, the request
//   to STATE; prints "hash: NAME" and "digest: HEX".
// ovik-probe dsig sign-complete PENDING STATE VALUE
//   VALUE (the raw signature: RSA, or ECDSA in DER or r||s) answers STATE; the
//   completed document to stdout.
#include <fstream>
#include <string>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "xml/core/xml_helpers.h"
#include "pki/dc/dc_async_state.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/text.h"
#include "xml/dsig/xml_ec_data.h"
#include "xml/dsig/xml_keyinfo_data.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_x509_data.h"

namespace ovik::probe {

bool LoadSigningCertificate(const std::string& CertPath, const std::string& KeyPath,
                            TElMemoryCertStorage& Storage);  // cmd_cms_sign.cpp
void LoadCertificates(const ByteArray& Data, TElMemoryCertStorage& Storage);  // cmd_cms_verify.cpp

namespace dsig_sign {

const char* const kSignUsage =
    "dsig sign IN CERT KEY [--enveloped|--enveloping ID|--detached] [--ref URI]... [--c14n c14n10|c14n11|exc] "
    "[--prefixes \"a b\"] [--method M] [--hmackey K.bin] [--keyinfo cert|keyvalue|both] | "
    "dsig sign-init IN CERT [options] PENDING STATE | dsig sign-complete PENDING STATE VALUE";

struct SignOptions {
  std::string in, cert, key;
  TElXMLSignatureType type = xstEnveloped;
  std::string envelopingId;
  std::vector<std::string> refs;
  TElXMLCanonicalizationMethod c14n = xcmExclCanon;
  std::string prefixes;
  std::string method = "rsa-sha256";
  std::string hmacKey;
  std::string keyinfo = "cert";
};

bool ParseMethod(const std::string& name, TElXMLSigner& s) {
  static const struct {
    const char* name;
    TElXMLSignatureMethod sig;
  } kSig[] = {{"rsa-sha1", xsmRSA_SHA1},          {"rsa-sha256", xsmRSA_SHA256},
              {"rsa-sha384", xsmRSA_SHA384},      {"rsa-sha512", xsmRSA_SHA512},
              {"rsa-pss-sha256", xsmRSA_PSS_SHA256_MGF1}, {"rsa-pss-sha384", xsmRSA_PSS_SHA384_MGF1},
              {"rsa-pss-sha512", xsmRSA_PSS_SHA512_MGF1}, {"ecdsa-sha1", xsmECDSA_SHA1},
              {"ecdsa-sha256", xsmECDSA_SHA256},  {"ecdsa-sha384", xsmECDSA_SHA384},
              {"ecdsa-sha512", xsmECDSA_SHA512},  {"dsa-sha1", xsmDSS},
              {"dsa-sha256", xsmDSA_SHA256}};
  static const struct {
    const char* name;
    TElXMLMACMethod mac;
  } kMac[] = {{"hmac-sha1", xmmHMAC_SHA1}, {"hmac-sha256", xmmHMAC_SHA256}, {"hmac-sha384", xmmHMAC_SHA384},
              {"hmac-sha512", xmmHMAC_SHA512}};
  for (const auto& m : kSig)
    if (name == m.name) {
      s.SetSignatureMethodType(xmtSig);
      s.SetSignatureMethod(m.sig);
      return true;
    }
  for (const auto& m : kMac)
    if (name == m.name) {
      s.SetSignatureMethodType(xmtMAC);
      s.SetMACMethod(m.mac);
      return true;
    }
  return false;
}

// Options after the positional arguments; false on anything unknown.
bool ParseSignOptions(const Args& a, size_t from, size_t to, SignOptions& o) {
  for (size_t i = from; i < to; i++) {
    const std::string& k = a[i];
    bool hasValue = i + 1 < to;
    if (k == "--enveloped") o.type = xstEnveloped;
    else if (k == "--detached") o.type = xstDetached;
    else if (k == "--enveloping" && hasValue) o.type = xstEnveloping, o.envelopingId = a[++i];
    else if (k == "--ref" && hasValue) o.refs.push_back(a[++i]);
    else if (k == "--prefixes" && hasValue) o.prefixes = a[++i];
    else if (k == "--method" && hasValue) o.method = a[++i];
    else if (k == "--hmackey" && hasValue) o.hmacKey = a[++i];
    else if (k == "--keyinfo" && hasValue && (a[i + 1] == "cert" || a[i + 1] == "keyvalue" || a[i + 1] == "both"))
      o.keyinfo = a[++i];
    else if (k == "--c14n" && hasValue) {
      const std::string& v = a[++i];
      if (v == "c14n10") o.c14n = xcmCanon;
      else if (v == "c14n11") o.c14n = xcmCanon_v1_1;
      else if (v == "exc") o.c14n = xcmExclCanon;
      else return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string DirOf(const std::string& path) {
  size_t p = path.rfind('/');
  return p == std::string::npos ? std::string(".") : path.substr(0, p);
}

std::string BaseName(const std::string& path) {
  size_t p = path.rfind('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

bool IsSameDocumentURI(const std::string& uri) { return uri.empty() || uri[0] == '#'; }

// What one signing run owns besides the signer.
struct SignContext {
  TElMemoryCertStorage storage;
  std::unique_ptr<TElXMLKeyInfoData> keyData;
  std::vector<ByteArray> external;
  TElXMLDOMDocument doc;
};

// Sets up signer, document and references; returns the node to sign at
// (nil for a new document).
bool PrepareSigner(const SignOptions& o, bool withKey, TElXMLSigner& s, SignContext& ctx, TElXMLDOMNode*& node) {
  if (!ParseMethod(o.method, s)) return false;
  s.SetCanonicalizationMethod(o.c14n);
  if (!o.prefixes.empty()) s.SetInclusiveNamespacesPrefixList(o.prefixes);
  s.SetSignatureType(o.type);
  if (s.GetSignatureMethodType() == xmtMAC) {
    if (o.hmacKey.empty()) return false;
    auto mac = std::make_unique<TElXMLKeyInfoHMACData>(true);
    mac->GetKeyMaterial()->SetKey(ReadFileArg(o.hmacKey));
    ctx.keyData = std::move(mac);
  } else {
    if (withKey) {
      if (!LoadSigningCertificate(o.cert, o.key, ctx.storage)) return false;
    } else {
      LoadCertificates(ReadFileArg(o.cert), ctx.storage);
      if (ctx.storage.GetCount() == 0) return false;
    }
    TElX509Certificate* cert = ctx.storage.GetCertificate(0).get();
    if (o.keyinfo == "keyvalue") {
      TElPublicKeyMaterial* key = cert->GetKeyMaterial();
      if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(key)) {
        auto d = std::make_unique<TElXMLKeyInfoRSAData>(true);
        d->GetKeyMaterial()->Assign(rsa);
        d->UpdateFromKeyMaterial();
        ctx.keyData = std::move(d);
      } else if (auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(key)) {
        auto d = std::make_unique<TElXMLKeyInfoDSAData>(true);
        d->GetKeyMaterial()->Assign(dsa);
        d->UpdateFromKeyMaterial();
        ctx.keyData = std::move(d);
      } else if (auto* ec = dynamic_cast<TElECKeyMaterial*>(key)) {
        auto d = std::make_unique<TElXMLKeyInfoECData>(true);
        d->GetKeyMaterial()->Assign(ec);
        ctx.keyData = std::move(d);
      } else {
        return false;
      }
    } else {
      auto x = std::make_unique<TElXMLKeyInfoX509Data>(false);
      x->SetCertificate(cert);
      x->SetIncludeKeyValue(o.keyinfo == "both");
      ctx.keyData = std::move(x);
    }
  }
  s.SetKeyData(ctx.keyData.get());

  std::vector<std::string> refs = o.refs;
  bool newDocument = false;
  if (refs.empty()) {
    if (o.type == xstEnveloped) refs.push_back("");
    else if (o.type == xstEnveloping) refs.push_back("#" + o.envelopingId);
    else refs.push_back(BaseName(o.in)), newDocument = true;
  } else if (o.type == xstDetached) {
    newDocument = true;
    for (const auto& r : refs) newDocument = newDocument && !IsSameDocumentURI(r);
  }
  if (o.type == xstEnveloping) s.SetEnvelopingObjectID(o.envelopingId);
  // A detached signature in a new document only names IN, which need not be XML.
  if (!newDocument) LoadDocumentArg(ctx.doc, o.in);
  TElXMLDOMElement* root = ctx.doc.GetDocumentElement();
  std::string rootId = root ? GetIDAttribute(root) : std::string();
  for (const auto& uri : refs) {
    auto ref = std::make_unique<TElXMLReference>();
    ref->SetURI(uri);
    ref->SetDigestMethod(xdmSHA256);
    if (IsSameDocumentURI(uri)) {
      // The signature sits in the root element: what covers the root
      // leaves the signature out.
      if (o.type != xstEnveloping && (uri.empty() || (!rootId.empty() && uri == "#" + rootId)))
        ref->GetTransformChain()->AddEnvelopedSignatureTransform();
      auto c14n = std::make_unique<TElXMLC14NTransform>(o.c14n);
      if (!o.prefixes.empty()) c14n->SetInclusiveNamespacesPrefixList(o.prefixes);
      ref->GetTransformChain()->Add(std::move(c14n));
    }
    s.GetReferences()->Add(std::move(ref));
  }
  std::string dir = DirOf(o.in);
  s.OnResolveReference = [&ctx, dir](TElXMLSigProcessor&, const std::string& uri, TElXMLReference& ref) {
    if (IsSameDocumentURI(uri)) return;
    ctx.external.push_back(ReadFileArg(dir + "/" + uri));
    ref.SetData(ctx.external.back());
  };
  node = newDocument ? nullptr : root;
  return true;
}

void WriteFileBytes(const std::string& path, const ByteArray& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  // Closed here, so that what the buffer held and could not write fails too.
  f.close();
  if (!f) throw Exception("cannot write " + path);
}

int RunSign(const Args& a) {
  if (a.size() < 4) return Usage(kSignUsage);
  SignOptions o;
  o.in = a[1], o.cert = a[2], o.key = a[3];
  if (!ParseSignOptions(a, 4, a.size(), o)) return Usage(kSignUsage);
  UntilExit<TElXMLSigner> s;
  UntilExit<SignContext> ctx;
  TElXMLDOMNode* node = nullptr;
  if (!PrepareSigner(o, true, *s, *ctx, node)) return Usage(kSignUsage);
  s->Save(node);
  // Written as it is made: a copy of a large document beside it would
  // double the memory the signing takes.
  TStdoutStream out;
  node->GetOwnerDocument()->SaveToStream(out);
  FlushStdout();
  return 0;
}

int RunSignInit(const Args& a) {
  if (a.size() < 5) return Usage(kSignUsage);
  SignOptions o;
  o.in = a[1], o.cert = a[2];
  if (!ParseSignOptions(a, 3, a.size() - 2, o)) return Usage(kSignUsage);
  TElXMLSigner s;
  SignContext ctx;
  TElXMLDOMNode* node = nullptr;
  if (!PrepareSigner(o, false, s, ctx, node)) return Usage(kSignUsage);
  std::unique_ptr<TElDCAsyncState> state = s.InitiateAsyncSign(nullptr, node);
  WriteFileBytes(a[a.size() - 2], node->GetOwnerDocument()->SaveToBytes());
  WriteFileBytes(a[a.size() - 1], state->SaveToBytes());
  for (int32_t i = 0; i < state->GetMessageCount(); i++)
    if (state->GetMessage(i)->GetKind() == dmkOperationRequest) {
      auto* r = static_cast<const TElDCOperationRequestMessage*>(state->GetMessage(i));
      std::string uri = DigestMethodToURI(HashAlgorithmToDigestMethod(GetHashAlgorithmByOID(r->GetHashAlgorithm())));
      PrintLine("hash: " + uri.substr(uri.rfind('#') + 1));
      PrintLine("digest: " + LowerCase(BinaryToHex(r->GetSource())));
    }
  return 0;
}

int RunSignComplete(const Args& a) {
  if (a.size() != 4) return Usage(kSignUsage);
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(ReadFileArg(a[1]));
  TElDCAsyncState state;
  state.LoadFromBytes(ReadFileArg(a[2]));
  // The remote signer's answer around VALUE.
  ByteArray value = ReadFileArg(a[3]);
  AnswerAsyncRequest(state, [&](const TElDCOperationRequestMessage&) { return value; });
  TElXMLSigner s;
  s.CompleteAsyncSign(&doc, state);
  WriteStdout(doc.SaveToBytes());
  return 0;
}

}  // namespace dsig_sign

int RunDsigSignCommands(const Args& a) {
  if (a[0] == "sign") return dsig_sign::RunSign(a);
  if (a[0] == "sign-init") return dsig_sign::RunSignInit(a);
  return dsig_sign::RunSignComplete(a);
}

}  // namespace ovik::probe
