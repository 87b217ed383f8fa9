// Probe command of the PFX reader:
//   pfx FILE --pass P   one line per certificate, "subject: <name> key: yes|no",
//                       then "mac: <digest> iterations: <n>" (digest named as
//                       OpenSSL names it: sha256, sha1), or
//                       "mac: none (integrity not checked)" for a file without MacData.
//   pfx sign FILE --pass P DOC
//                       the SHA-256 PKCS#1 v1.5 signature over DOC by the RSA
//                       key of the first certificate with a key, to stdout.
//   pfx make CERTPEM KEYFILE OUT.pfx --pass P [--legacy] [--chain CHAINPEM]
//                       writes the certificate with its key (PEM or DER) and
//                       the chain's certificates; the legacy form with --legacy.
// A load or save error prints "error: <code> <message>" on stderr and exits with 1.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/pem.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "pki/pfx/pfx_save.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/text.h"

namespace {

using namespace ovik;

const char* const kPfxUsage =
    "pfx FILE --pass P | pfx sign FILE --pass P DOC | "
    "pfx make CERTPEM KEYFILE OUT.pfx --pass P [--legacy] [--chain CHAINPEM]";

int PrintError(int32_t Code) {
  try {
    RaisePKCS12Error(Code);
  } catch (const EElPKCS12Error& e) {
    std::fprintf(stderr, "error: %d %s\n", Code, e.what());
  }
  return 1;
}

// The DER of every PEM block of Data with the given label; Data itself when
// it holds no such block.
std::vector<SecureBytes> PEMBlocks(const ByteArray& Data, const std::string& Label) {
  const std::string text = StringOf(Data), begin = "-----BEGIN " + Label + "-----",
                    end = "-----END " + Label + "-----";
  std::vector<SecureBytes> out;
  for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
    const size_t stop = text.find(end, at);
    if (stop == std::string::npos) break;
    SecureBytes der;
    std::string header;
    if (PEMDecodeBytes(ByteSpan(Data).subspan(at, stop + end.size() - at), "", der, header) != 0)
      throw EConvertError("bad PEM block");
    out.push_back(std::move(der));
  }
  if (out.empty() && text.find("-----BEGIN ") == std::string::npos) out.push_back(ToSecureBytes(Data));
  return out;
}

int RunMake(const probe::Args& args) {
  if (args.size() < 6 || args[4] != "--pass") return probe::Usage(kPfxUsage);
  TSBPFXAlgorithms algorithms = pfxaDefault;
  std::string chainPath;
  for (size_t i = 6; i < args.size(); ++i) {
    if (args[i] == "--legacy") algorithms = pfxaLegacy;
    else if (args[i] == "--chain" && i + 1 < args.size()) chainPath = args[++i];
    else return probe::Usage(kPfxUsage);
  }
  std::vector<SecureBytes> certs = PEMBlocks(probe::ReadFileArg(args[1]), "CERTIFICATE");
  const ByteArray keyFile = probe::ReadFileArg(args[2]);
  SecureBytes key;
  std::string header;
  if (PEMDecodeBytes(keyFile, "", key, header) != 0) key = ToSecureBytes(keyFile);
  if (certs.size() != 1) return probe::Usage(kPfxUsage);
  TElX509Certificate leaf;
  leaf.LoadFromBuffer(certs[0]);
  if (!leaf.KeyCorresponds(key.data(), int32_t(key.size()))) {
    std::fprintf(stderr, "error: the key is not the certificate's\n");
    return 1;
  }
  leaf.LoadKeyFromBuffer(key.data(), int32_t(key.size()));
  std::vector<std::unique_ptr<TElX509Certificate>> chain;
  std::vector<const TElX509Certificate*> all{&leaf};
  if (!chainPath.empty())
    for (const SecureBytes& der : PEMBlocks(probe::ReadFileArg(chainPath), "CERTIFICATE")) {
      chain.push_back(std::make_unique<TElX509Certificate>());
      chain.back()->LoadFromBuffer(der);
      all.push_back(chain.back().get());
    }
  ByteArray pfx;
  try {
    pfx = SavePFX(all, args[5], algorithms);
  } catch (const EElPKCS12Error& e) {
    return PrintError(e.ErrorCode());
  }
  std::ofstream out(args[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(pfx.data()), std::streamsize(pfx.size()));
  return out.good() ? 0 : 1;
}

// "CN=Leaf, O=Org" with dotted OIDs for the less common attributes.
std::string SubjectText(const TElRelativeDistinguishedName& Name) {
  std::string out;
  for (int32_t i = 0; i < Name.GetCount(); ++i) {
    if (i) out += ", ";
    const std::string oid = OIDToStr(Name.GetOID(i));
    const char* shortName = oid == "2.5.4.3" ? "CN" : oid == "2.5.4.10" ? "O" : oid == "2.5.4.6" ? "C" : nullptr;
    out += (shortName ? shortName : oid) + "=" + StringOf(Name.GetValue(i));
  }
  return out;
}

// The MAC digest by the name `openssl pkcs12 -info` gives it; the dotted
// OID for a digest without one.
std::string DigestName(ByteSpan OID) {
  static const struct {
    const char *OID, *Name;
  } kNames[] = {{"1.2.840.113549.2.5", "md5"},         {"1.3.14.3.2.26", "sha1"},
                {"2.16.840.1.101.3.4.2.4", "sha224"},  {"2.16.840.1.101.3.4.2.1", "sha256"},
                {"2.16.840.1.101.3.4.2.2", "sha384"},  {"2.16.840.1.101.3.4.2.3", "sha512"},
                {"2.16.840.1.101.3.4.2.5", "sha512-224"}, {"2.16.840.1.101.3.4.2.6", "sha512-256"},
                {"2.16.840.1.101.3.4.2.7", "sha3-224"}, {"2.16.840.1.101.3.4.2.8", "sha3-256"},
                {"2.16.840.1.101.3.4.2.9", "sha3-384"}, {"2.16.840.1.101.3.4.2.10", "sha3-512"}};
  const std::string dotted = OIDToStr(OID);
  for (const auto& n : kNames)
    if (dotted == n.OID) return n.Name;
  return dotted;
}

int RunSign(const probe::Args& args) {
  if (args.size() != 5 || args[2] != "--pass") return probe::Usage(kPfxUsage);
  TElPKCS12Message msg;
  msg.SetPassword(args[3]);
  if (int32_t r = msg.LoadFromBuffer(probe::ReadFileArg(args[1]))) return PrintError(r);
  for (int32_t i = 0; i < msg.GetCertificates()->GetCount(); ++i) {
    TElCertificateRef cert = msg.GetCertificates()->GetCertificate(i);
    if (!cert->GetPrivateKeyExists()) continue;
    TElRSAPublicKeyCrypto op;
    op.SetKeyMaterial(cert->GetKeyMaterial());
    op.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    probe::WriteStdout(op.SignDetachedBytes(probe::ReadFileArg(args[4])));
    return 0;
  }
  std::fprintf(stderr, "error: no certificate with a key\n");
  return 1;
}

int RunPfx(const probe::Args& args) {
  if (!args.empty() && args[0] == "make") return RunMake(args);
  if (!args.empty() && args[0] == "sign") return RunSign(args);
  if (args.size() != 3 || args[1] != "--pass") return probe::Usage(kPfxUsage);
  ByteArray data = probe::ReadFileArg(args[0]);
  TElPKCS12Message msg;
  msg.SetPassword(args[2]);
  if (int32_t r = msg.LoadFromBuffer(data)) return PrintError(r);
  for (int32_t i = 0; i < msg.GetCertificates()->GetCount(); ++i) {
    TElCertificateRef cert = msg.GetCertificates()->GetCertificate(i);
    probe::PrintLine("subject: " + SubjectText(cert->GetSubjectRDN()) +
                     " key: " + (cert->GetPrivateKeyExists() ? "yes" : "no"));
  }
  if (msg.GetIntegrityChecked())
    probe::PrintLine("mac: " + DigestName(msg.GetMACAlgorithm()) + " iterations: " + std::to_string(msg.GetIterations()));
  else
    probe::PrintLine("mac: none (integrity not checked)");
  return 0;
}

probe::ProbeCommand pfxCommand("pfx", kPfxUsage, RunPfx);

}  // namespace
