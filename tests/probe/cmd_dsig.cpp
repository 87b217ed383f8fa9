// ovik-probe dsig refs FILE [--id-attr NAME]
//   one line per ds:Reference of the first ds:Signature:
//   N URI="..." transforms=ALG,ALG digest=ALG stored=B64 computed=B64 ok|mismatch
// ovik-probe dsig predigest FILE N [--id-attr NAME]
//   the transformed octets of the N-th Reference (from 1).
// ovik-probe dsig keyinfo FILE
//   one line per KeyInfo item of the first ds:Signature:
//   KeyName TEXT (first, when there is one)
//   KeyValue RSA|DSA bits=N spki-sha256=HEX
//   KeyValue EC bits=N curve=OID spki-sha256=HEX form=ECKeyValue|ECDSAKeyValue
//     (an explicit domain: explicit point-sha256=HEX of the encoded point)
//   KeyValue DH bits=N public-sha256=HEX
//   KeyValue GOST2001 public-key=HEX paramsets=PK;DIGEST;ENCRYPTION
//   X509Data sha256=FP;FP issuer-serial=TEXT|SERIAL;... subject=TEXT;... ski=HEX;...
//   (issuer serials and subject names derived from the certificates)
//   DerivedKey ConcatKDF digest=URI|PBKDF2 prf=URI iterations=N key-length=N derived-name=T master-name=T
//   or the item's element name for the other kinds.
// ovik-probe dsig kdf FILE SECRET [--bits N]
//   the key of the first xenc11:DerivedKey in FILE in hex: SECRET is Z in hex
//   for ConcatKDF (N bits, 256 when not given), the password for PBKDF2.
// ovik-probe dsig dn CERT [--issuer]
//   the X509SubjectName (or X509IssuerName) text of the certificate.
// ovik-probe dsig dn-parse TEXT
//   one line per entry of the name text: OID, string tag (decimal), value.
// ovik-probe dsig verify FILE [--cert C.pem] [--id-attr NAME] [--hmackey K.bin]
//   types: enveloped|enveloping|detached (comma-separated; "none" when empty)
//   key: certificate subject=TEXT sha256=HEX | key: KeyValue RSA|DSA|EC | key: PGP keyid=HEX | key: HMAC |
//   key: none
//   signature valid | signature invalid [KeyNotFound]
//   reference N URI="..." node=PATH|none ok|failed
//   --cert pins the certificate (only it is tried); --hmackey gives the MAC key;
//   a relative URI is the file beside FILE. Exit 0 when all hold.
// URI "" is the document and "#id" the element whose Id (or NAME) is id;
// both stand for their nodes without comments, the XPointer forms with them.
#include <sys/stat.h>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/pem.h"
#include "crypto/pgp/pgp_public_key.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/text.h"
#include "asn1/der_writers.h"
#include "crypto/hash/sha2.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "pki/x509/cert_storage.h"
#include "xml/core/xml_texts.h"
#include "xml/dsig/xml_descriptor_map.h"
#include "crypto/pubkey/ec_key_material.h"
#include "xml/dsig/xml_derived_key.h"
#include "xml/dsig/xml_verifier.h"
#include "crypto/front/hash_function.h"
#include "probe_names.h"
#include "xml/dsig/xml_dh_gost_data.h"
#include "xml/dsig/xml_ec_data.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_keyinfo_data.h"
#include "xml/dsig/xml_x509_data.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_reference.h"
#include "xml/xades/xades_qualifying.h"

namespace ovik::probe {
int RunDsigSignCommands(const Args& a);  // cmd_dsig_sign.cpp

std::string LeftOutKindName(TElXMLLeftOutPart::TKind Kind) {
  switch (Kind) {
    case TElXMLLeftOutPart::lokQualifyingProperties: return "qualifying properties";
    case TElXMLLeftOutPart::lokSignedProperty: return "signed property";
    case TElXMLLeftOutPart::lokUnsignedProperty: break;
  }
  return "unsigned property";
}

std::vector<std::string> LeftOutOfSignature(TElXMLVerifier& Verifier) {
  std::vector<std::string> lines;
  for (const TElXMLLeftOutPart& part : Verifier.GetLeftOut())
    lines.push_back(LeftOutKindName(part.Kind) + " ignored: " + part.Reason);
  return lines;
}

void LoadDocumentArg(TElXMLDOMDocument& Document, const std::string& Path) {
  struct stat st;
  if (Path != "-" && ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    TElFileStream file(Path, fmOpenRead);
    Document.LoadFromStream(file);
    return;
  }
  Document.LoadFromBytes(ReadFileArg(Path));
}

std::vector<std::string> LogLines(const std::string& Log) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < Log.size()) {
    size_t end = Log.find('\n', from);
    if (end == std::string::npos) end = Log.size();
    std::string line = Log.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    from = end + 1;
  }
  return lines;
}
}  // namespace ovik::probe

namespace {
using namespace ovik;

const char* kDsigUsage =
    "dsig refs FILE [--id-attr NAME] | dsig predigest FILE N [--id-attr NAME] | dsig dn CERT [--issuer] | "
    "dsig dn-parse TEXT | dsig keyinfo FILE | dsig kdf FILE SECRET [--bits N] | "
    "dsig verify FILE [--cert C.pem] [--id-attr NAME] [--hmackey K.bin] | dsig sign IN CERT KEY [options] | "
    "dsig sign-init IN CERT [options] PENDING STATE | dsig sign-complete PENDING STATE VALUE";

std::string HexOf(ByteSpan b, const char* sep, bool upper) {
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) out += (i && *sep ? sep : "") + Format(upper ? "%02X" : "%02x", b[i]);
  return out;
}

ByteArray DerUnsigned(ByteArray v) {
  while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
  if (v.empty() || v[0] & 0x80) v.insert(v.begin(), 0);
  return WritePrimitive(0x02, v);
}

// SubjectPublicKeyInfo of a DSA key (the key saves only Y by itself).
ByteArray DSASubjectPublicKeyInfo(TElDSAKeyMaterial& key) {
  ByteArray y = DerUnsigned(key.GetY());
  ByteArray bits{0};
  bits.insert(bits.end(), y.begin(), y.end());
  return WriteArraySequence({WriteArraySequence({WriteOID(StrToOID("1.2.840.10040.4.1")),
                                                 WriteArraySequence({DerUnsigned(key.GetP()), DerUnsigned(key.GetQ()),
                                                                     DerUnsigned(key.GetG())})}),
                             WritePrimitive(0x03, bits)});
}

ByteArray ECSubjectPublicKeyInfo(TElECKeyMaterial& key) {
  ByteArray bits{0};
  ByteArray point = key.SavePublicToBytes();
  bits.insert(bits.end(), point.begin(), point.end());
  return WriteArraySequence({WriteArraySequence({WriteOID(StrToOID("1.2.840.10045.2.1")), WriteOID(key.GetCurveOID())}),
                             WritePrimitive(0x03, bits)});
}

std::string Sha256Hex(ByteSpan data) { return HexOf(HashSHA256Bytes(data), "", false); }

void PrintKeyValue(TElXMLKeyInfoItem* item) {
  if (auto* r = dynamic_cast<TElXMLKeyInfoRSAData*>(item)) {
    probe::PrintLine("KeyValue RSA bits=" + IntToStr(r->GetKeyMaterial()->GetBits()) +
                     " spki-sha256=" + Sha256Hex(r->GetKeyMaterial()->SavePublicToBytes()));
  } else if (auto* d = dynamic_cast<TElXMLKeyInfoDSAData*>(item)) {
    if (!d->GetKeyMaterial()->GetValid()) {
      probe::PrintLine("KeyValue DSA (Y only)");
      return;
    }
    probe::PrintLine("KeyValue DSA bits=" + IntToStr(d->GetKeyMaterial()->GetBits()) +
                     " spki-sha256=" + Sha256Hex(DSASubjectPublicKeyInfo(*d->GetKeyMaterial())));
  } else if (auto* ec = dynamic_cast<TElXMLKeyInfoECData*>(item)) {
    TElECKeyMaterial& key = *ec->GetKeyMaterial();
    std::string line = "KeyValue EC bits=" + IntToStr(key.GetBits());
    // An explicit domain has no short SubjectPublicKeyInfo to compare: the point is given instead.
    if (ec->GetExplicitDomain() || key.GetCurveOID().empty()) line += " explicit point-sha256=" + Sha256Hex(key.SavePublicToBytes());
    else line += " curve=" + OIDToStr(key.GetCurveOID()) + " spki-sha256=" + Sha256Hex(ECSubjectPublicKeyInfo(key));
    probe::PrintLine(line + (ec->GetUseECKeyValue() ? " form=ECKeyValue" : " form=ECDSAKeyValue"));
  } else if (auto* dh = dynamic_cast<TElXMLKeyInfoDHData*>(item)) {
    ByteArray p = TrimLeadingZeros(dh->GetP(), false);
    int32_t bits = p.empty() ? 0 : int32_t(p.size() * 8) - __builtin_clz(uint32_t(p[0])) + 24;
    probe::PrintLine("KeyValue DH bits=" + IntToStr(bits) + " public-sha256=" + Sha256Hex(TrimLeadingZeros(dh->GetPublic(), false)));
  } else if (auto* g = dynamic_cast<TElXMLKeyInfoGOST2001Data*>(item)) {
    probe::PrintLine("KeyValue GOST2001 public-key=" + HexOf(g->GetPublicKey(), "", false) + " paramsets=" +
                     g->GetPublicKeyParamSet() + ";" + g->GetDigestParamSet() + ";" + g->GetEncryptionParamSet());
  }
}

void PrintX509Data(TElXMLKeyInfoX509Data& data) {
  std::vector<ByteArray> skis;
  for (int32_t i = 0; i < data.GetSKICount(); ++i) skis.push_back(data.GetSKI(i));
  std::string fps;
  auto addFingerprint = [&](TElX509Certificate& c) {
    ByteArray der(c.GetCertificateBinary(), c.GetCertificateBinary() + c.GetCertificateSize());
    fps += (fps.empty() ? "" : ";") + HexOf(HashSHA256Bytes(der), ":", true);
  };
  if (data.GetCertStorage())
    for (int32_t i = 0; i < data.GetCertStorage()->GetCount(); ++i) addFingerprint(*data.GetCertStorage()->GetCertificate(i));
  else if (data.GetCertificate())
    addFingerprint(*data.GetCertificate());
  data.UpdateFromCertificates();
  for (int32_t i = 0; i < data.GetSKICount(); ++i) skis.push_back(data.GetSKI(i));
  std::string serials, subjects, skiText;
  for (int32_t i = 0; i < data.GetIssuerSerialCount(); ++i)
    serials += (i ? ";" : "") + DNToText(*data.GetIssuerName(i)) + "|" + BigIntToDecimalText(data.GetSerialNumber(i));
  for (int32_t i = 0; i < data.GetSubjectNameCount(); ++i) subjects += (i ? ";" : "") + DNToText(*data.GetSubjectName(i));
  for (size_t i = 0; i < skis.size(); ++i) skiText += (i ? ";" : "") + HexOf(skis[i], "", false);
  probe::PrintLine("X509Data sha256=" + fps + " issuer-serial=" + serials + " subject=" + subjects + " ski=" + skiText);
}

std::string DerivationName(TElXMLKeyInfoKeyDerivationMethod* m) {
  if (auto* c = dynamic_cast<TElXMLKeyInfoConcatKDFDerivationMethod*>(m)) return "ConcatKDF digest=" + c->GetDigestMethod();
  if (auto* p = dynamic_cast<TElXMLKeyInfoPBKDF2DerivationMethod*>(m))
    return "PBKDF2 prf=" + p->GetPRF()->GetAlgorithm() + " iterations=" + IntToStr(p->GetIterationCount()) +
           " key-length=" + IntToStr(p->GetKeyLength());
  return m->GetAlgorithm();
}

int RunDsigKeyInfo(const std::string& path) {
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(probe::ReadFileArg(path));
  TElXMLDOMElement* sig = FindElementByNameNS(doc.GetDocumentElement(), "Signature", SXMLDSigNamespace);
  TElXMLDOMElement* ki = FindDSigChildElement(sig, "KeyInfo");
  if (!ki) throw Exception("no ds:KeyInfo in the first ds:Signature");
  TElXMLKeyInfo keyInfo;
  keyInfo.LoadFromXML(ki);
  if (!keyInfo.GetKeyName().empty()) probe::PrintLine("KeyName " + keyInfo.GetKeyName());
  for (int32_t i = 0; i < keyInfo.GetCount(); ++i) {
    TElXMLKeyInfoItem* item = keyInfo.GetItem(i);
    if (auto* x = dynamic_cast<TElXMLKeyInfoX509Data*>(item)) {
      PrintX509Data(*x);
    } else if (auto* dk = dynamic_cast<TElXMLKeyInfoDerivedKeyData*>(item)) {
      probe::PrintLine("DerivedKey " + DerivationName(dk->GetKeyDerivationMethod()) + " derived-name=" +
                       dk->GetDerivedKeyName() + " master-name=" + dk->GetMasterKeyName());
    } else if (dynamic_cast<TElXMLKeyInfoAsymmetricData*>(item) && !dynamic_cast<TElXMLKeyInfoPGPData*>(item)) {
      PrintKeyValue(item);
    } else if (auto* n = dynamic_cast<TElXMLKeyInfoNode*>(item)) {
      if (n->GetNode()->GetNodeType() == ELEMENT_NODE) probe::PrintLine(n->GetNode()->GetLocalName());
    } else if (dynamic_cast<TElXMLKeyInfoPGPData*>(item)) {
      probe::PrintLine("PGPData");
    } else if (dynamic_cast<TElXMLKeyInfoRetrievalMethod*>(item)) {
      probe::PrintLine("RetrievalMethod");
    } else if (dynamic_cast<TElXMLKeyInfoAgreementMethod*>(item)) {
      probe::PrintLine("AgreementMethod");
    }
  }
  return 0;
}

// The key of the first DerivedKey: SECRET is Z in hex for ConcatKDF (bits
// asked by --bits, 256 by default) and the password for PBKDF2.
int RunDsigKdf(const probe::Args& a) {
  int32_t bits = 256;
  if (a.size() == 5 && (a[3] != "--bits" || !TryStrToInt(a[4], bits) || bits <= 0 || bits > 65536))
    return probe::Usage(kDsigUsage);
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(probe::ReadFileArg(a[1]));
  TElXMLDOMElement* e = FindElementByNameNS(doc.GetDocumentElement(), "DerivedKey", SXMLEnc11Namespace);
  if (!e) throw Exception("no xenc11:DerivedKey in the document");
  TElXMLKeyInfoDerivedKeyData data(true);
  data.LoadFromXML(e);
  TElXMLKeyInfoKeyDerivationMethod* m = data.GetKeyDerivationMethod();
  ByteArray secret = dynamic_cast<TElXMLKeyInfoConcatKDFDerivationMethod*>(m) ? HexToBinary(a[2]) : BytesOf(a[2]);
  probe::PrintLine(HexOf(m->DeriveKey(secret, bits), "", false));
  return 0;
}

// A certificate in DER or PEM.
void LoadDsigCertificate(const std::string& path, TElX509Certificate& cert) {
  ByteArray data = probe::ReadFileArg(path);
  std::string text = StringOf(data);
  size_t begin = text.find("-----BEGIN CERTIFICATE-----");
  if (begin != std::string::npos) {
    size_t end = text.find("-----END CERTIFICATE-----", begin);
    if (end == std::string::npos) throw Exception("unterminated PEM certificate");
    SecureBytes der;
    std::string header;
    if (PEMDecodeBytes(ByteSpan(data.data() + begin, end + 25 - begin), "", der, header) != 0)
      throw Exception("bad PEM certificate");
    data.assign(der.begin(), der.end());
  }
  cert.LoadFromBuffer(data);
}

int RunDsigNames(const probe::Args& a) {
  if (a[0] == "dn") {
    TElX509Certificate cert;
    LoadDsigCertificate(a[1], cert);
    bool issuer = a.size() == 3;
    probe::PrintLine(DNToText(issuer ? cert.GetIssuerRDN() : cert.GetSubjectRDN()));
    return 0;
  }
  TElRelativeDistinguishedName rdn;
  TextToDN(rdn, a[1]);
  for (int32_t i = 0; i < rdn.GetCount(); ++i)
    probe::PrintLine(OIDToStr(rdn.GetOID(i)) + " " + IntToStr(rdn.GetTag(i)) + " " + StringOf(rdn.GetValue(i)));
  return 0;
}

// Points the reference at the nodes its URI names.
void Resolve(TElXMLReference& ref, TElXMLDOMDocument& doc, const std::string& idAttr) {
  const std::string& uri = ref.GetURI();
  if (uri.empty() || uri == "#xpointer(/)") {
    ref.SetDataNode(&doc);
    return;
  }
  std::string id;
  if (!ParseIDReferenceURI(uri, id)) throw Exception("cannot resolve URI " + uri);
  TElXMLDOMElement* e = idAttr.empty() ? FindElementByID(doc.GetDocumentElement(), id)
                                       : FindElementByAttribute(doc.GetDocumentElement(), id, idAttr, "");
  if (!e && !idAttr.empty()) e = FindElementByID(doc.GetDocumentElement(), id);
  if (!e) throw Exception("no element with Id " + id);
  ref.SetDataNode(e);
}

// /name[k]/... of an element; [k] when an earlier sibling has the same name.
std::string NodePath(TElXMLDOMNode* node) {
  if (!node) return "none";
  if (node->GetNodeType() == DOCUMENT_NODE) return "/";
  std::string path;
  for (TElXMLDOMNode* n = node; n && n->GetNodeType() == ELEMENT_NODE; n = n->GetParentNode()) {
    int32_t k = 1, same = 0;
    TElXMLDOMNode* parent = n->GetParentNode();
    for (TElXMLDOMNode* c = parent ? parent->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
      if (c->GetNodeType() == ELEMENT_NODE && c->GetNodeName() == n->GetNodeName()) {
        same++;
        if (c == n) k = same;
      }
    path = "/" + n->GetNodeName() + (same > 1 ? "[" + IntToStr(k) + "]" : "") + path;
  }
  return path;
}

std::string KeyUsedText(TElXMLVerifier& v, bool mac) {
  if (mac) return "HMAC";
  if (TElX509Certificate* c = v.GetSelectedCertificate())
    return "certificate subject=" + probe::OpenSSLNameLine(c->GetSubjectRDN()) +
           " sha256=" + HexOf(HashSHA256Bytes(ByteSpan(c->GetCertificateBinary(), size_t(c->GetCertificateSize()))), ":", true);
  TElXMLKeyInfoData* d = v.GetSelectedKeyData();
  if (dynamic_cast<TElXMLKeyInfoRSAData*>(d)) return "KeyValue RSA";
  if (dynamic_cast<TElXMLKeyInfoDSAData*>(d)) return "KeyValue DSA";
  if (dynamic_cast<TElXMLKeyInfoECData*>(d)) return "KeyValue EC";
  if (auto* p = dynamic_cast<TElXMLKeyInfoPGPData*>(d); p && p->GetPublicKey())
    return "PGP keyid=" + HexOf(p->GetPublicKey()->GetKeyID(), "", true);
  return "none";
}

int RunDsigVerify(const probe::Args& args) {
  std::string file = args[1], certFile, idAttr, hmacFile;
  for (size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return probe::Usage(kDsigUsage);
    if (args[i] == "--cert") certFile = args[i + 1];
    else if (args[i] == "--id-attr") idAttr = args[i + 1];
    else if (args[i] == "--hmackey") hmacFile = args[i + 1];
    else return probe::Usage(kDsigUsage);
  }
  probe::UntilExit<TElXMLDOMDocument> kept;
  TElXMLDOMDocument& doc = *kept;
  probe::LoadDocumentArg(doc, file);
  std::string dir = file.find('/') == std::string::npos ? std::string(".") : file.substr(0, file.rfind('/'));
  // With the XAdES model the verifier tells whether the qualifying
  // properties in use are the signed ones.
  struct XAdESModel {
    XAdESModel() { XAdESStartup(); }
    ~XAdESModel() { XAdESShutdown(); }
  } xadesModel;
  TElXMLVerifier v;
  std::unique_ptr<TElX509Certificate> pinned;
  std::unique_ptr<TElXMLKeyInfoX509Data> pinnedData;
  std::unique_ptr<TElXMLKeyInfoHMACData> macData;
  std::vector<ByteArray> external;
  // A signature whose parts do not read gets its verdict with the reason.
  try {
    v.Load(&doc);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    probe::PrintLine(std::string("signature invalid: ") + e.what());
    return 1;
  }
  if (!idAttr.empty()) v.SetIDAttributeName(idAttr);
  if (!certFile.empty()) {
    pinned = std::make_unique<TElX509Certificate>();
    LoadDsigCertificate(certFile, *pinned);
    pinnedData = std::make_unique<TElXMLKeyInfoX509Data>(false);
    pinnedData->SetCertificate(pinned.get());
    v.SetKeyData(pinnedData.get());
  }
  if (!hmacFile.empty()) {
    macData = std::make_unique<TElXMLKeyInfoHMACData>(true);
    macData->GetKeyMaterial()->SetKey(probe::ReadFileArg(hmacFile));
    v.SetMACKeyData(macData.get());
  }
  v.OnResolveReference = [&](TElXMLSigProcessor&, const std::string& uri, TElXMLReference& ref) {
    if (uri.empty() || uri[0] == '#' || uri.find(':') != std::string::npos || uri[0] == '/') return;
    external.push_back(probe::ReadFileArg(dir + "/" + uri));
    if (external.back().empty()) ref.SetData(ByteArray());
    else ref.SetData(external.back());
  };
  std::string types;
  static const char* const kTypeNames[] = {"detached", "enveloping", "enveloped"};
  for (int t = 0; t < 3; t++)
    if (v.GetSignatureTypes() & (1u << t)) types += (types.empty() ? "" : ",") + std::string(kTypeNames[t]);
  probe::PrintLine("types: " + (types.empty() ? std::string("none") : types));
  bool valid = v.ValidateSignature();
  probe::PrintLine("key: " + (valid ? KeyUsedText(v, v.GetSignatureMethodType() == xmtMAC) : std::string("none")));
  probe::PrintLine(valid ? "signature valid"
                         : std::string("signature invalid") + (v.GetKeyNotFound() ? " KeyNotFound" : ""));
  bool all = valid;
  TElXMLReferenceList* refs = v.GetReferences();
  if (!refs || refs->GetCount() == 0) {
    probe::PrintLine("no references");
    all = false;
  }
  for (int32_t i = 0; refs && i < refs->GetCount(); i++) {
    TElXMLReference* r = refs->GetReference(i);
    bool ok = v.ValidateReference(r);
    all = all && ok;
    std::string node = r->GetDataNode() ? NodePath(r->GetDataNode()) : (r->GetData().empty() && !r->GetEmptyData() ? "none" : "external");
    probe::PrintLine("reference " + IntToStr(i + 1) + " URI=\"" + r->GetURI() + "\" node=" + node +
                     (ok ? " ok" : " failed: " + v.GetReferenceFailure()));
  }
  // Properties without SignedProperties that a reference covers make no
  // XAdES signature: they are named, and the signature is judged as the
  // XML signature it is; unsigned properties left out are named too.
  for (const std::string& line : probe::LeftOutOfSignature(v)) probe::PrintLine(line);
  if (v.GetSignature()->HasQualifyingProperties()) {
    TElXMLDOMElement* sp = v.GetSignature()->GetQualifyingProperties()->GetSignedPropertiesElement();
    const bool signedProperties = v.GetQualifyingPropertiesSigned();
    probe::PrintLine(std::string("qualifying properties ") + (signedProperties ? "signed" : "not signed") +
                     (sp ? " node=" + NodePath(sp) : std::string()));
    all = all && signedProperties;
    // A signed property that does not read fails the signature, whatever
    // its value and references say; an unsigned one is left out.
    if (auto* qp = dynamic_cast<xades::TElXMLQualifyingProperties*>(v.GetSignature()->GetQualifyingProperties())) {
      if (const std::string damage = qp->GetSignedProperties()->GetDamage(); !damage.empty()) {
        probe::PrintLine("qualifying properties damaged: " + damage);
        all = false;
      }
    }
  }
  return all ? 0 : 1;
}

int RunDsig(const probe::Args& args) {
  probe::Args a = args;
  if (!a.empty() && (a[0] == "sign" || a[0] == "sign-init" || a[0] == "sign-complete"))
    return probe::RunDsigSignCommands(a);
  if (a.size() >= 2 && a[0] == "verify") return RunDsigVerify(a);
  if (a.size() == 2 && a[0] == "dn-parse") return RunDsigNames(a);
  if (a.size() == 2 && a[0] == "keyinfo") return RunDsigKeyInfo(a[1]);
  if ((a.size() == 3 || a.size() == 5) && a[0] == "kdf") return RunDsigKdf(a);
  if (a.size() >= 2 && a[0] == "dn" && (a.size() == 2 || (a.size() == 3 && a[2] == "--issuer")))
    return RunDsigNames(a);
  std::string idAttr;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] == "--id-attr" && i + 1 < a.size()) {
      idAttr = a[i + 1];
      a.erase(a.begin() + long(i), a.begin() + long(i) + 2);
      break;
    }
  bool refs = a.size() == 2 && a[0] == "refs";
  bool pre = a.size() == 3 && a[0] == "predigest";
  int32_t wanted = 0;
  if (pre && (!TryStrToInt(a[2], wanted) || wanted < 1)) return probe::Usage(kDsigUsage);
  if (!refs && !pre) return probe::Usage(kDsigUsage);

  TElXMLDOMDocument doc;
  {
    ByteArray data = probe::ReadFileArg(a[1]);
    doc.LoadFromBytes(data);
  }
  TElXMLDOMElement* sig = FindElementByNameNS(doc.GetDocumentElement(), "Signature", SXMLDSigNamespace);
  TElXMLDOMElement* si = FindDSigChildElement(sig, "SignedInfo");
  if (!si) throw Exception("no ds:Signature with ds:SignedInfo");
  int32_t index = 0;
  bool allOk = true;
  for (TElXMLDOMNode* c = si->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE || c->GetLocalName() != "Reference") continue;
    index++;
    if (pre && index != wanted) continue;
    TElXMLReference ref;
    ref.LoadFromXML(static_cast<TElXMLDOMElement*>(c));
    Resolve(ref, doc, idAttr);
    if (pre) {
      probe::WriteStdout(ref.GetTransformedData());
      return 0;
    }
    ByteArray stored = ref.GetDigestValue();
    std::string names;
    for (int32_t i = 0; i < ref.GetTransformChain()->GetCount(); i++)
      names += (i ? "," : "") + ref.GetTransformChain()->GetTransform(i)->GetAlgorithm();
    std::string line = IntToStr(index) + " URI=\"" + ref.GetURI() + "\" transforms=" + names +
                       " digest=" + DigestMethodToURI(ref.GetDigestMethod()) + " stored=" + Base64Encode(stored);
    try {
      ref.CalculateDigestValue();
      bool ok = ref.GetDigestValue() == stored;
      allOk = allOk && ok;
      line += " computed=" + Base64Encode(ref.GetDigestValue()) + (ok ? " ok" : " mismatch");
    } catch (const Exception& e) {
      allOk = false;
      line += " error=" + IntToStr(e.GetCode()) + " " + e.what() + " mismatch";
    }
    probe::PrintLine(line);
  }
  if (pre) throw Exception("no Reference " + IntToStr(wanted));
  return allOk ? 0 : 1;
}

probe::ProbeCommand cmd("dsig", kDsigUsage, RunDsig);
}  // namespace
