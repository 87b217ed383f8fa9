// Probe commands of the component-layer records:
//   comp cert FILE [--pass P] [--key KEYFILE]
//                                   every certificate property as Name=value
//                                   (bytes in upper-case hex); any format the
//                                   loader detects (DER, PEM, PFX, PKCS#7)
//   comp cert-make KEY OUT --set Name=Value...
//                                   a new record, the properties written in
//                                   order, self-signed with KEY, DER to OUT;
//                                   a write that fails prints Error=Name: text
//                                   and the rest go on (exit 3)
//   comp crl|ocsp|tsinfo FILE [--bytes OUT]
//                                   the record's properties; --bytes writes
//                                   the record's Bytes
//   comp name hash|hmac|pk|sym|certalg|curve|mgf TEXT
//                                   identifier and name read back (mgf:
//                                   TEXT is "NAME HASHNAME")
//   comp uri TEXT                   the URI reader's parts
//   comp tsa URL DOC [--hash NAME] [--alt-hash NAME] [--policy OID]
//            [--attempts N] [--reply-cmd CMD]
//                                   time-stamps DOC through the component
//                                   client; token DER to stdout. A
//                                   virtual:// address is answered by CMD
//                                   (request on stdin, reply on stdout). On
//                                   stderr: each attempt and each error
//                                   text; on failure the attempt count
//   comp chain LEAF [--config K=V]... [--known F]... [--known-crl F]...
//              [--download pass|skip|add:FILE] [--interim STEP:CODE]
//              [--client-chain P12:PW] [--abort-handshake]
//                                   validates LEAF with chain-validation
//                                   settings and their event bridge; prints
//                                   each event with the ChainCurrent and
//                                   ChainInterim keys read in it, then the
//                                   result
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "asn1/oid_tables.h"
#include "components/core/core_exception.h"
#include "components/pki/cert_validator_settings.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/pki_environment.h"
#include "components/pki/timestamp_client.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/records/revocation_records.h"
#include "components/pki/records/timestamp_info.h"
#include "components/pki/records/uri_reader.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/front/hash_function.h"
#include "crypto/keyfile/pem.h"
#include "cert_setters.h"
#include "pki/validation/certificate_validator.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/text.h"

namespace ovik::probe {
// Declared in ovik::probe, outside the unnamed namespace below, because a declaration in there
// would name a separate function local to this source file.
int CompValidatorCommand(const Args& a);
}

namespace {

using namespace ovik;
using ovik::probe::Args;

// One text serves all handlers and the command's registration, so a new subcommand or option has
// to be added here as well.
const char* const kCompUsage =
    "comp cert FILE [--pass P] [--key KEYFILE] | comp cert-make KEY OUT --set Name=Value... | "
    "comp crl|ocsp|tsinfo FILE [--bytes OUT] | comp name hash|hmac|pk|sym|certalg|curve|mgf TEXT | comp uri TEXT | "
    "comp tsa URL DOC [--hash NAME] [--alt-hash NAME] [--policy OID] [--attempts N] [--reply-cmd CMD] | "
    "comp chain LEAF [--config K=V]... [--known F]... [--known-crl F]... [--download pass|skip|add:FILE] "
    "[--interim STEP:CODE] [--client-chain P12:PW] [--abort-handshake] | "
    "comp ades|ades-tsa|dc-begin|dc-end ... (cmd_ades.cpp) | "
    "comp validate CERT [options] | comp tslprop CERT NAME [LANG] [options] (see cmd_comp_validator.cpp) | "
    "comp xades-sign|xades-verify|xades-upgrade|xades-add ... (cmd_ades_xades.cpp)";

// The typed helpers below all end in this one, which keeps the output to Name=value. Values are
// not escaped, so a line break inside a text property reaches the output as it is.
void Put(const char* name, const std::string& value) { probe::PrintLine(std::string(name) + "=" + value); }
void PutBytes(const char* name, const ByteArray& value) { Put(name, BinaryToHex(value)); }
void PutBool(const char* name, bool value) { Put(name, value ? "true" : "false"); }
void PutInt(const char* name, int64_t value) { Put(name, std::to_string(value)); }

// The file is closed even after a short write, because fclose stands first in the final test. Its
// result counts too: buffered data may reach the disk only at that point, so a full disk can show
// up there and not in fwrite.
bool WriteBytes(const std::string& path, const ByteArray& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// Prints the properties in a fixed order under fixed names, so the output of two runs can be
// compared line by line. Renaming or moving a line changes what such a comparison sees.
void PrintCertificate(CCertificate& r) {
  PutBytes("Bytes", r.GetBytes());
  PutBool("CA", r.GetCA());
  PutBytes("CAKeyID", r.GetCAKeyID());
  Put("CRLDistributionPoints", r.GetCRLDistributionPoints());
  Put("Curve", r.GetCurve());
  PutBytes("Fingerprint", r.GetFingerprint());
  Put("FriendlyName", r.GetFriendlyName());
  Put("HashAlgorithm", r.GetHashAlgorithm());
  Put("Issuer", r.GetIssuer());
  Put("IssuerRDN", r.GetIssuerRDN());
  Put("KeyAlgorithm", r.GetKeyAlgorithm());
  PutInt("KeyBits", r.GetKeyBits());
  PutBytes("KeyFingerprint", r.GetKeyFingerprint());
  PutInt("KeyUsage", r.GetKeyUsage());
  PutBool("KeyValid", r.GetKeyValid());
  Put("OCSPLocations", r.GetOCSPLocations());
  PutBool("OCSPNoCheck", r.GetOCSPNoCheck());
  PutInt("Origin", r.GetOrigin());
  Put("PolicyIDs", r.GetPolicyIDs());
  PutBytes("PrivateKeyBytes", r.GetPrivateKeyBytes());
  PutBool("PrivateKeyExists", r.GetPrivateKeyExists());
  PutBool("PrivateKeyExtractable", r.GetPrivateKeyExtractable());
  PutBytes("PublicKeyBytes", r.GetPublicKeyBytes());
  PutInt("QualifiedStatements", r.GetQualifiedStatements());
  PutBytes("RSAModulus", r.GetRSAModulus());
  PutBytes("RSAExponent", r.GetRSAExponent());
  PutBool("SelfSigned", r.GetSelfSigned());
  PutBytes("SerialNumber", r.GetSerialNumber());
  Put("SigAlgorithm", r.GetSigAlgorithm());
  Put("Subject", r.GetSubject());
  Put("SubjectAlternativeName", r.GetSubjectAlternativeName());
  PutBytes("SubjectKeyID", r.GetSubjectKeyID());
  Put("SubjectRDN", r.GetSubjectRDN());
  Put("ValidFrom", r.GetValidFrom());
  Put("ValidTo", r.GetValidTo());
}

// a[0] is the subcommand and a[1] the file, so options start at index 2 and are read in pairs. Key
// path and password stay empty when not given and are handed to the record's constructor in that
// form; when an option is repeated, the last one wins.
int CompCert(const Args& a) {
  std::string pass, key;
  for (size_t i = 2; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return probe::Usage(kCompUsage);
    if (a[i] == "--pass") pass = a[i + 1];
    else if (a[i] == "--key") key = a[i + 1];
    else return probe::Usage(kCompUsage);
  }
  CCertificate r(a[1], key, pass);
  PrintCertificate(r);
  return 0;
}

// A private key in DER or PEM, PKCS#8 or the algorithm's own form.
std::unique_ptr<TElPublicKeyMaterial> LoadKeyFile(const std::string& path) {
  // Finds the key type by trial: the bytes are offered to the RSA, EC and EdDSA readers in turn,
  // and the first that ends up holding a secret key is returned. The result is null when the PEM
  // text cannot be decoded or no reader accepts the bytes, and the caller must test for that.
  ByteArray data = probe::ReadFileArg(path);
  // Starts out as the raw file, which is already right for DER input; for PEM input the decoder is
  // given the same buffer to fill. The password passed to it is empty.
  SecureBytes der(data.begin(), data.end());
  std::string header;
  if (StringOf(data).find("-----BEGIN") != std::string::npos && PEMDecodeBytes(data, "", der, header) != 0)
    return nullptr;
  std::unique_ptr<TElPublicKeyMaterial> tries[] = {std::make_unique<TElRSAKeyMaterial>(),
                                                   std::make_unique<TElECKeyMaterial>(),
                                                   std::make_unique<TElEdDSAKeyMaterial>()};
  for (auto& m : tries) {
    // A reader may refuse a foreign key by throwing or by returning without a secret key. Both
    // mean "try the next type", so the exception is swallowed here.
    try {
      m->LoadSecret(der.data(), int32_t(der.size()));
      // m refers to an array element, and a unique_ptr cannot be copied, so the move has to be
      // written out.
      if (m->GetIsSecretKey()) return std::move(m);
    } catch (const std::exception&) {
    }
  }
  return nullptr;
}

// Builds the certificate in three stages: the properties are written to the record, the key is
// attached to the native certificate inside it, and Generate signs. The record is then read back
// for the output file and the printed line. Exit code 2 means that no usable key was found or the
// file could not be written, and 3 that some property failed.
int CompCertMake(const Args& a) {
  if (a.size() < 3) return probe::Usage(kCompUsage);
  CCertificate r;
  int status = 0;
  for (size_t i = 3; i < a.size(); ++i) {
    if (a[i] != "--set" || i + 1 >= a.size()) return probe::Usage(kCompUsage);
    const std::string& item = a[++i];
    // Only the first equals sign separates name and value, so a value may contain more of them:
    // "Subject=CN=A" splits at index 7 into "Subject" and "CN=A". An empty value is allowed, a
    // missing sign is not.
    size_t eq = item.find('=');
    if (eq == std::string::npos) return probe::Usage(kCompUsage);
    std::string name = item.substr(0, eq);
    try {
      probe::SetCertificateProperty(r, name, item.substr(eq + 1));
    } catch (const std::exception& e) {
      Put("Error", name + ": " + e.what());
      // Remembered and not returned at once: the certificate is still generated and written with
      // the properties that succeeded.
      status = 3;
    }
  }
  // A reference to the certificate held by the record, not a copy, so what is set and generated
  // through c shows up in r.GetBytes() further down.
  TElX509CertificateEx& c = *r.GetNativeCertificate();
  std::unique_ptr<TElPublicKeyMaterial> material = LoadKeyFile(a[1]);
  if (!material) {
    std::fprintf(stderr, "%s: not an RSA, EC or Ed25519 private key\n", a[1].c_str());
    return 2;
  }
  // The local unique_ptr keeps ownership; the certificate is handed a plain pointer. The key
  // object therefore has to stay alive until after Generate and the last GetBytes, which its scope
  // ensures.
  c.SetKeyMaterial(material.get());
  // The signature algorithm follows the key type, with SHA-256 for RSA and EC. RSA can be the
  // default because LoadKeyFile returns no type other than the three handled here.
  int32_t algorithm = SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION;
  if (dynamic_cast<TElECKeyMaterial*>(c.GetKeyMaterial())) algorithm = SB_CERT_ALGORITHM_SHA256_ECDSA;
  else if (dynamic_cast<TElEdDSAKeyMaterial*>(c.GetKeyMaterial())) algorithm = SB_CERT_ALGORITHM_ID_ED25519;
  // A self-signed certificate names itself as issuer, so an empty issuer is filled from the
  // subject. An issuer written through --set is kept. This has to come before Generate, which
  // signs the names.
  if (c.GetIssuerRDN().GetCount() == 0) c.GetIssuerRDN().Assign(&c.GetSubjectRDN());
  c.SetUseExistingKey(true);
  c.Generate(algorithm, 0);
  if (!WriteBytes(a[2], r.GetBytes())) {
    std::fprintf(stderr, "%s: cannot write\n", a[2].c_str());
    return 2;
  }
  PutBytes("Bytes", r.GetBytes());
  return status;
}

// Translates the text to an identifier and that identifier back to a name, so the output shows
// which spelling the library settles on. The assignment inside each call keeps the identifier for
// the Id line.
int CompName(const Args& a) {
  if (a.size() != 3) return probe::Usage(kCompUsage);
  const std::string& kind = a[1];
  const std::string& text = a[2];
  int32_t id = 0;
  std::string name;
  if (kind == "hash") name = CPKIUtils::GetHashAlgorithmStr(id = CPKIUtils::GetHashAlgorithm(text));
  else if (kind == "hmac") name = CPKIUtils::GetHMACAlgorithmStr(id = CPKIUtils::GetHMACAlgorithm(text));
  else if (kind == "pk") name = CPKIUtils::GetPublicKeyAlgorithmStr(id = CPKIUtils::GetPublicKeyAlgorithm(text));
  else if (kind == "sym") name = CPKIUtils::GetSymmetricKeyAlgorithmStr(id = CPKIUtils::GetSymmetricKeyAlgorithm(text));
  else if (kind == "certalg")
    name = CPKIUtils::GetCertPublicKeyAlgorithmStr(id = CPKIUtils::GetCertPublicKeyAlgorithm(text));
  else if (kind == "curve") name = CPKIUtils::GetECCurveStr(id = CPKIUtils::GetECCurve(text));
  else if (kind == "mgf") {
    // "MGF1 SHA256" has its space at index 4 and gives "MGF1" and "SHA256". Without a space sp is
    // npos, so the whole text is the name and the hash stays empty. Both words must arrive as one
    // quoted argument, since exactly three are accepted.
    size_t sp = text.find(' ');
    std::string hash = sp == std::string::npos ? std::string() : text.substr(sp + 1);
    id = CPKIUtils::GetMGFAlgorithm(text.substr(0, sp), CPKIUtils::GetHashAlgorithm(hash));
    // No name is looked up for this kind, so the Name line repeats the number in decimal.
    name = std::to_string(id);
  } else {
    return probe::Usage(kCompUsage);
  }
  // The hex part shows the low 16 bits, high byte first: 258 is printed as "258 (0x0102)". The
  // decimal part carries the full value.
  Put("Id", std::to_string(id) + " (0x" + BinaryToHex(ByteArray{uint8_t(id >> 8), uint8_t(id)}) + ")");
  Put("Name", name);
  return 0;
}

int CompURI(const Args& a) {
  if (a.size() != 2) return probe::Usage(kCompUsage);
  CURIReader r;
  r.Parse(a[1]);
  Put("Proto", r.GetProto());
  Put("Username", r.GetUsername());
  Put("Password", r.GetPassword());
  Put("Host", r.GetHost());
  PutInt("Port", r.GetPort());
  Put("Path", r.GetPath());
  Put("Pars", r.GetPars());
  Put("Anchor", r.GetAnchor());
  PutInt("ParCount", r.GetParCount());
  // The key Par repeats once per parameter, in index order, so a reader of this output must not
  // treat it as unique.
  for (int32_t i = 0; i < r.GetParCount(); ++i) Put("Par", r.GetParName(i) + "=" + r.GetParValues(i));
  return 0;
}

// Runs Cmd with Input on its standard input; its standard output.
ByteArray RunFilter(const std::string& Cmd, const ByteArray& Input) {
  // mkstemp writes the final name into this array, so it cannot be a string constant. The input
  // travels through a file because popen gives a pipe in one direction only, and that one is used
  // for the command's output.
  char path[] = "/tmp/ovik-probe-tsq-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  FILE* f = fdopen(fd, "wb");
  std::fwrite(Input.data(), 1, Input.size(), f);
  // Closing flushes the data and must come before popen, or the command could read a file that is
  // still incomplete.
  std::fclose(f);
  ByteArray out;
  // The shell runs the command with the file as its standard input. If it cannot be started, out
  // stays empty, and the caller treats an empty result as no reply.
  if (FILE* p = popen((Cmd + " < " + path).c_str(), "r")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
  }
  std::remove(path);
  return out;
}

// Hashes the document, has the component client obtain a token for the digest, and writes that
// token to stdout. Everything else goes to stderr, so stdout can be redirected straight into a
// token file. The exit code is 1 when the client reports an error.
int CompTSA(const Args& a) {
  if (a.size() < 3) return probe::Usage(kCompUsage);
  std::string hash, alt, policy, replyCmd;
  int32_t attempts = 1;
  for (size_t i = 3; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return probe::Usage(kCompUsage);
    const std::string& o = a[i];
    const std::string& v = a[i + 1];
    if (o == "--hash") hash = v;
    else if (o == "--alt-hash") alt = v;
    else if (o == "--policy") policy = v;
    else if (o == "--attempts") attempts = std::stoi(v);
    else if (o == "--reply-cmd") replyCmd = v;
    else return probe::Usage(kCompUsage);
  }
  CTimestampClientInt c;
  // Setup comes before the digest is computed, because the hash algorithm is later asked of the
  // client and not taken from the option. With no --hash the document is thus hashed with whatever
  // the client has settled on.
  c.Setup(a[1], hash, alt, 0);
  if (!policy.empty()) c.SetReqPolicy(StrToOID(policy));
  c.SetAttemptCount(attempts);
  int32_t made = 0;
  // The handlers capture local variables by reference, so they are valid only while this function
  // runs; Timestamp is called within it. The counter feeds the "Attempts" line printed on failure.
  c.OnBeforeTimestamp = [&](TObject*) { std::fprintf(stderr, "BeforeTimestamp %d\n", ++made); };
  c.OnTSPError = [](TObject*, int32_t Code, TSBPKIStatus Status, int32_t Info, const std::string& Text) {
    std::fprintf(stderr, "Error %s\n", CTimestampClientInt::GetErrorText(Code, Status, Info, Text).c_str());
  };
  // The token's signature is checked here; its TSA certificate is the caller's to judge.
  c.OnCertificateValidate = [](TObject*, TElX509Certificate*, TElCustomCertStorage*, TSBCertificateValidity&,
                               TSBCertificateValidityReason&, bool& DoContinue) { DoContinue = true; };
  // Stands in for the network: the request is piped through the given command and its output
  // becomes the reply.
  c.OnTimestampNeeded = [&](TObject*, TElStream* Request, TElStream* Reply, bool& Succeeded) {
    // Takes just the unread part of the request: with a size of 120 and a position of 20, 100
    // bytes are read.
    ByteArray q(size_t(Request->GetSize() - Request->GetPosition()));
    Request->Read(q.data(), int64_t(q.size()));
    ByteArray r = replyCmd.empty() ? ByteArray() : RunFilter(replyCmd, q);
    Reply->Write(r.data(), int64_t(r.size()));
    // An empty reply counts as a failed exchange. That covers a missing --reply-cmd, a command
    // that did not start and one that printed nothing.
    Succeeded = !r.empty();
  };
  const ByteArray doc = probe::ReadFileArg(a[2]);
  const ByteArray digest = TElHashFunction::Hash(c.GetHashAlgorithm(), doc.data(), int32_t(doc.size()));
  // Starts as a rejection, so if Timestamp fails before it has a status to store, the error text
  // is not built from a granted one.
  TSBPKIStatus status = psRejection;
  int32_t info = 0;
  ByteArray token;
  const int32_t result = c.Timestamp(digest, status, info, token);
  if (result != 0) {
    std::fprintf(stderr, "Attempts %d\nResult %s\n", made,
                 CTimestampClientInt::GetErrorText(result, status, info, "").c_str());
    return 1;
  }
  probe::WriteStdout(token);
  return 0;
}

// Takes a snapshot of the settings at the moment of the call, which is why the handlers call it
// while their event is being handled. Certificates and OCSP data appear only as "set" or "-" to
// keep the line short; the CRL size and the interim values are printed as stored.
std::string KeyState(CCertValidatorSettings& S) {
  auto set = [&](const char* Key) { return S.GetConfigProp(Key).empty() ? "-" : "set"; };
  return std::string(" ChainCurrentCert=") + set("ChainCurrentCert") + " ChainCurrentCACert=" +
         set("ChainCurrentCACert") + " ChainCurrentCRLSize=" + S.GetConfigProp("ChainCurrentCRLSize") +
         " ChainCurrentOCSP=" + set("ChainCurrentOCSP") + " ChainInterimResult=" +
         S.GetConfigProp("ChainInterimResult") + " ChainInterimDetails=" + S.GetConfigProp("ChainInterimDetails");
}

// Options are applied to the settings while they are parsed, then the event handlers are
// installed, and last the settings are carried over to a validator that checks the leaf. The
// handlers print each event and may steer it, as the options ask. The exit code is 0 whatever the
// verdict; the Result line carries that.
int CompChain(const Args& a) {
  CPKIEnvironment::PKIEnvironment().InitIfNeeded();
  CCertValidatorSettings s;
  // The tuner belongs to the settings object, so this reference is good for as long as s exists.
  CCertValidatorTuner& t = *s.GetCertValidatorTuner();
  std::string download = "pass", interimStep, clientChain;
  int32_t interimCode = 0;
  bool abortHandshake = false;
  for (size_t i = 2; i < a.size(); ++i) {
    const std::string& o = a[i];
    // The one option without a value. It has to be handled before the check for a following
    // argument, which would otherwise refuse it in last place and swallow the next option
    // elsewhere.
    if (o == "--abort-handshake") {
      abortHandshake = true;
      continue;
    }
    if (i + 1 >= a.size()) return probe::Usage(kCompUsage);
    const std::string& v = a[++i];
    if (o == "--config") {
      const size_t eq = v.find('=');
      if (eq == std::string::npos) return probe::Usage(kCompUsage);
      // Takes effect at once, so settings are written in command-line order. The split is at the
      // first equals sign, and the value may contain others.
      s.SetConfigProp(v.substr(0, eq), v.substr(eq + 1));
    } else if (o == "--known") {
      CCertificate c(v);
      s.GetKnownCertificates()->Add(&c);
    } else if (o == "--known-crl") {
      CCRL c(v);
      s.GetKnownCRLs()->Add(&c);
    } else if (o == "--download") {
      download = v;
    } else if (o == "--interim") {
      const size_t colon = v.find(':');
      // The part before the first colon is compared with the progress event's type later on; the
      // part after it must be a decimal number, since std::stoi throws on other text.
      if (colon == std::string::npos) return probe::Usage(kCompUsage);
      interimStep = v.substr(0, colon);
      interimCode = std::stoi(v.substr(colon + 1));
    } else if (o == "--client-chain") {
      clientChain = v;
    } else {
      return probe::Usage(kCompUsage);
    }
  }
  t.OnChainElementNeeded = [&](int32_t Kind, const std::string& Cert, const std::string& CACert) {
    probe::PrintLine("ChainElementNeeded kind=" + std::to_string(Kind) + " cert=" + Cert + " cacert=" + CACert +
                     KeyState(s));
  };
  t.OnChainElementDownload = [&](int32_t Kind, const std::string& Cert, const std::string& CACert,
                                 const std::string& Location, int32_t& Action) {
    // With "skip" the action becomes 2 for any element. With "add:FILE" that happens only for kind
    // 2, and the CRL is put among the known ones first: "add:x.crl" loads "x.crl", the text from
    // index 4. In all other cases the action stays as it came in.
    if (download == "skip") {
      Action = 2;
    } else if (download.rfind("add:", 0) == 0 && Kind == 2) {
      CCRL c(download.substr(4));
      s.GetKnownCRLs()->Add(&c);
      Action = 2;
    }
    // Printed after the choice above, so the line shows the action that is handed back and the
    // keys as they stand by then.
    probe::PrintLine("ChainElementDownload kind=" + std::to_string(Kind) + " cert=" + Cert + " cacert=" + CACert +
                     " location=" + Location + " action=" + std::to_string(Action) + KeyState(s));
  };
  t.OnValidationProgress = [&](const std::string& Type, const std::string& Cert, const std::string& CACert,
                               int32_t& Action) {
    // The line is composed before the interim result is overwritten, so it shows the old value.
    // When the step matches, the new value is read back from the settings and added after the
    // arrow, which shows what was really stored.
    std::string line = "ValidationProgress " + Type + " cert=" + Cert + " cacert=" + CACert + KeyState(s);
    if (Type == interimStep) {
      s.SetConfigProp("ChainInterimResult", std::to_string(interimCode));
      line += " -> ChainInterimResult=" + s.GetConfigProp("ChainInterimResult");
    }
    probe::PrintLine(line + " action=" + std::to_string(Action));
  };
  t.OnError = [&](int32_t Code, const std::string& Text) {
    probe::PrintLine("Error code=0x" + IntToHex(uint32_t(Code), 7) + " " + Text + KeyState(s));
  };
  t.OnTLSHandshake = [&](const std::string& Host, bool& Abort) {
    // The flag is written on every handshake, so a value that came in with the event is replaced
    // in either case.
    Abort = abortHandshake;
    probe::PrintLine("TLSHandshake host=" + Host + (Abort ? " abort" : ""));
  };
  t.OnTLSEstablished = [&](const std::string& Host, const std::string& Version, const std::string& Suite,
                           const ByteArray&, bool&) {
    probe::PrintLine("TLSEstablished host=" + Host + " version=" + Version + " suite=" + Suite);
  };
  t.OnTLSShutdown = [&](const std::string& Host) { probe::PrintLine("TLSShutdown host=" + Host); };
  t.OnTLSCertNeeded = [&](const std::string& Host, const std::string& CANames) {
    std::string names = CANames;
    // Names separated by line breaks would spread the event over several lines, so each CR LF pair
    // becomes a semicolon. The search restarts from the beginning each time, and it ends because
    // the replacement contains no such pair.
    for (size_t p; (p = names.find("\r\n")) != std::string::npos;) names.replace(p, 2, ";");
    probe::PrintLine("TLSCertNeeded host=" + Host + " canames=" + names + (clientChain.empty() ? "" : " sending"));
    if (clientChain.empty()) return;
    // The last colon separates path and password, so the path may contain colons but the password
    // may not: "a:b.p12:pw" gives "a:b.p12" and "pw". With no colon the whole text is the path and
    // the password is empty.
    const size_t colon = clientChain.rfind(':');
    CCertificate c(clientChain.substr(0, colon), colon == std::string::npos ? "" : clientChain.substr(colon + 1));
    t.GetClientChain().Add(c.GetNativeCertificate(), true);
  };
  CCertificate leaf(a[1]);
  // Called after the option loop, when the known certificates and CRLs are all in their lists, and
  // before the settings are applied to the validator.
  s.UpdateNativeStorages();
  TElX509CertificateValidator v;
  s.ApplyCertValidatorSettings(&v);
  // The tuner is connected only for the duration of the validation. The validator is declared
  // after the settings and so is destroyed first; detaching before that keeps the tuner from
  // holding on to an object that is gone.
  t.Attach(&v);
  // The pessimistic start value means that a validation which stores no verdict is reported as
  // invalid.
  TSBCertificateValidity validity = cvInvalid;
  TSBCertificateValidityReason reason = 0;
  v.Validate(leaf.GetNativeCertificate(), nullptr, s.ForceCompleteChainValidation, 0, validity, reason);
  t.Detach(&v);
  // Both values are converted to the component layer's own numbers before printing, so they are
  // not the validator's raw enumeration values.
  probe::PrintLine("Result=" + std::to_string(CPKIUtils::ConvertCertificateValidity(validity)) +
                   " Details=" + std::to_string(CPKIUtils::ConvertCertificateValidityReason(reason)));
  return 0;
}

}  // namespace

// cmd_ades.cpp
namespace ovik::probe {
int CompAdes(const Args& a);
int CompAdesTSA(const Args& a);
int CompDC(const Args& a, bool Begin);
int CompXAdES(const Args& a);
}  // namespace ovik::probe

namespace {

// Selects the handler by the first word. The ades, dc and xades groups come first because they are
// passed on with any number of arguments; the check for at least two applies to the rest. The crl,
// ocsp and tsinfo records are handled right here, as they share reading the file and the closing
// output of their bytes.
int CompCommand(const Args& a) {
  if (!a.empty() && a[0] == "ades") return ovik::probe::CompAdes(a);
  if (!a.empty() && a[0] == "ades-tsa") return ovik::probe::CompAdesTSA(a);
  // Both words go to one function, and the flag tells it which of the two was given.
  if (!a.empty() && (a[0] == "dc-begin" || a[0] == "dc-end")) return ovik::probe::CompDC(a, a[0] == "dc-begin");
  if (!a.empty() && a[0].rfind("xades-", 0) == 0) return ovik::probe::CompXAdES(a);
  if (a.size() < 2) return probe::Usage(kCompUsage);
  const std::string& kind = a[0];
  if (kind == "cert") return CompCert(a);
  if (kind == "cert-make") return CompCertMake(a);
  if (kind == "name") return CompName(a);
  if (kind == "uri") return CompURI(a);
  if (kind == "tsa") return CompTSA(a);
  if (kind == "chain") return CompChain(a);
  if (kind == "validate" || kind == "tslprop") return probe::CompValidatorCommand(a);
  std::string out;
  // For these records either nothing follows the file, or exactly "--bytes OUT" does; other counts
  // are refused. An empty out means that no file is to be written.
  if (a.size() == 4 && a[2] == "--bytes") out = a[3];
  else if (a.size() != 2) return probe::Usage(kCompUsage);
  ByteArray data = probe::ReadFileArg(a[1]);
  ByteArray bytes;
  if (kind == "crl") {
    CCRL r(data, 0, int32_t(data.size()));
    Put("Issuer", r.GetIssuer());
    Put("IssuerRDN", r.GetIssuerRDN());
    Put("ThisUpdate", r.GetThisUpdate());
    Put("NextUpdate", r.GetNextUpdate());
    PutInt("EntryCount", r.GetEntryCount());
    PutBytes("CAKeyID", r.GetCAKeyID());
    Put("SigAlgorithm", r.GetSigAlgorithm());
    PutBytes("TBS", r.GetTBS());
    bytes = r.GetBytes();
  } else if (kind == "ocsp") {
    COCSPResponse r(data, 0, int32_t(data.size()));
    PutInt("EntryCount", r.GetEntryCount());
    Put("Issuer", r.GetIssuer());
    Put("IssuerRDN", r.GetIssuerRDN());
    Put("ProducedAt", r.GetProducedAt());
    bytes = r.GetBytes();
  } else if (kind == "tsinfo") {
    TElClientTSPInfo info;
    int32_t res = info.ParseCMSEx(data, false);
    // A token that cannot be parsed ends the command with 2 before any property is printed, so
    // partial output never appears.
    if (res != 0) {
      std::fprintf(stderr, "%s: not a readable time-stamp token (%d)\n", a[1].c_str(), res);
      return 2;
    }
    CTimestampInfo r;
    r.AssignTSPInfo(&info);
    PutInt("Accuracy", r.GetAccuracy());
    Put("HashAlgorithm", r.GetHashAlgorithm());
    PutBytes("SerialNumber", r.GetSerialNumber());
    Put("Time", r.GetTime());
    Put("TSAName", r.GetTSAName());
    Put("SignerIssuerRDN", r.GetSignerIssuerRDN());
    PutBytes("SignerSerialNumber", r.GetSignerSerialNumber());
    PutBytes("SignerSubjectKeyIdentifier", r.GetSignerSubjectKeyIdentifier());
    bytes = r.GetBytes();
  } else {
    return probe::Usage(kCompUsage);
  }
  // Common end of the three record kinds: the bytes are printed in hex in every case and also
  // written raw when a path was given.
  PutBytes("Bytes", bytes);
  if (!out.empty() && !WriteBytes(out, bytes)) {
    std::fprintf(stderr, "%s: cannot write\n", out.c_str());
    return 2;
  }
  return 0;
}

// A namespace-scope object whose constructor receives the command word, the usage text and the
// handler during static initialization, so no explicit call is needed here.
ovik::probe::ProbeCommand compCommand("comp", kCompUsage, CompCommand);

}  // namespace
