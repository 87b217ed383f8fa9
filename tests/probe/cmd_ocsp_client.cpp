// Probe commands of the OCSP client (reached through `ocsp`):
//   ocsp request CERT ISSUER [--nonce]
//       the DER OCSPRequest for CERT on stdout; --nonce adds a fresh
//       16-octet nonce (an OCTET STRING, as OpenSSL writes it)
//   ocsp check REQ RESP ISSUER
//       reads RESP as the answer to REQ: one `SERIAL STATUS [REASON]` line
//       per certificate of the request (serial in hex as `openssl ocsp
//       -text` prints it, the CRLReason code of a revoked entry that gives
//       one), or `server STATUS` for an error status, or `refused: REASON`
//       with exit code 1
//   ocsp get CERT ISSUER [--url URL]
//       asks the responder at URL (by default the certificate's AIA OCSP
//       location) over HTTP(S): the lines of `ocsp check`, or `server
//       STATUS`, or `refused: REASON` with exit code 1
// Certificates are DER or PEM. The check rebuilds the requested
// certificates from the request's CertIDs (serial, issuer name from ISSUER).
// Both refuse an answer that is not current now.
#include <cstdio>
#include <functional>
#include <string>

#include "asn1/der_writers.h"
#include "online/retrieval/http_ocsp_client.h"
#include "pki/validation/certificate_validator.h"
#include "asn1/oid_tables.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/pem.h"
#include "crypto/random/random.h"
#include "pki/ocsp/ocsp_client.h"
#include "pki/x509/certificate.h"
#include "probe.h"

namespace ovik::probe {

namespace {

using keyfile::DERElement;
using keyfile::DERReader;

// A client without a transport: the probe moves the bytes.
class ProbeOCSPClient : public TElOCSPClient {
public:
  bool SupportsLocation(const std::string&) override { return false; }
};

std::shared_ptr<TElMemoryCertStorage> LoadCertificate(const std::string& Path) {
  ByteArray data = ReadFileArg(Path);
  std::string text = StringOf(data);
  size_t begin = text.find("-----BEGIN CERTIFICATE-----");
  if (begin != std::string::npos) {
    SecureBytes der;
    std::string header;
    if (PEMDecodeBytes(ByteSpan(data).subspan(begin), "", der, header) != 0)
      throw EElOCSPError(Path + ": not a certificate");
    data.assign(der.begin(), der.end());
  }
  TElX509Certificate cert;
  cert.LoadFromBuffer(data);
  auto storage = std::make_shared<TElMemoryCertStorage>();
  storage->Add(&cert, false);
  return storage;
}

int Request(const Args& a) {
  if (a.size() < 3 || a.size() > 4 || (a.size() == 4 && a[3] != "--nonce"))
    return Usage("ocsp request CERT ISSUER [--nonce]");
  ProbeOCSPClient client;
  auto certs = LoadCertificate(a[1]), issuers = LoadCertificate(a[2]);
  client.SetCertStorage(certs);
  client.SetIssuerCertStorage(issuers);
  if (a.size() == 4) client.SetNonce(WriteOctetString(RandomGenerate(16)));
  ByteArray request;
  if (int32_t result = client.CreateRequest(request)) {
    std::fprintf(stderr, "request failed: 0x%X\n", unsigned(result));
    return 1;
  }
  WriteStdout(request);
  return 0;
}

// The serials and the nonce of an OCSPRequest, read strictly.
bool ReadRequest(ByteSpan Der, std::vector<ByteArray>& Serials, ByteArray& Nonce) {
  DERElement request, tbs, e;
  if (!keyfile::DERReadSingle(Der, 0x30, request) || !DERReader(request.Content).Expect(0x30, tbs)) return false;
  DERReader body(tbs.Content);
  uint8_t tag = 0;
  while (body.PeekTag(tag) && (tag == 0xA0 || tag == 0xA1)) body.Next(e);
  DERElement list, item, id, part;
  if (!body.Expect(0x30, list)) return false;
  for (DERReader items(list.Content); !items.AtEnd();) {
    if (!items.Expect(0x30, item) || !DERReader(item.Content).Expect(0x30, id)) return false;
    DERReader fields(id.Content);
    for (int i = 0; i < 3; ++i)
      if (!fields.Next(part)) return false;
    if (!fields.Expect(0x02, part)) return false;
    Serials.push_back(ToByteArray(part.Content));
  }
  if (body.Expect(0xA2, e)) {
    DERElement exts, ext, oid, value;
    if (!keyfile::DERReadSingle(e.Content, 0x30, exts)) return false;
    for (DERReader r(exts.Content); !r.AtEnd();) {
      if (!r.Expect(0x30, ext)) return false;
      DERReader f(ext.Content);
      if (!f.Expect(0x06, oid) || !f.Expect(0x04, value)) return false;
      if (ToByteArray(oid.Content) == OCSPNonceOID) Nonce = ToByteArray(value.Content);
    }
  }
  return true;
}

// A certificate that carries only what a CertID names: the serial and the
// issuer's name (its key stands in for the subject key).
std::shared_ptr<TElX509Certificate> StandIn(ByteSpan Serial, const TElX509Certificate& Issuer) {
  ByteArray name = Issuer.GetSubjectRDN().SaveToBuffer();
  ByteArray algorithm = WriteArraySequence({WriteOID(GetOIDByAlgorithm(SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION)),
                                            WriteNULL()});
  ByteArray validity = WriteArraySequence({WriteUTCTime("250101000000Z"), WriteUTCTime("491231000000Z")});
  ByteArray tbs = WriteArraySequence({WriteConstructedFromArray(0xA0, {WriteIntegerValue(2)}),
                                      WritePrimitive(0x02, Serial), algorithm, name, validity, name,
                                      Issuer.GetPublicKeyInfoBytes()});
  auto cert = std::make_shared<TElX509Certificate>();
  cert->LoadFromBuffer(WriteArraySequence({tbs, algorithm, WritePrimitive(0x03, ByteArray{0, 0})}));
  return cert;
}

std::string SerialText(ByteSpan Serial) {
  size_t start = 0;
  while (start + 1 < Serial.size() && Serial[start] == 0) ++start;
  return BinaryToHex(Serial.subspan(start));
}

std::string Refusal(int32_t Result, const TElOCSPClient& Client) {
  switch (Result) {
    case OCSP_RESULT_NO_CERTIFICATES: return "no certificates";
    case OCSP_RESULT_BAD_REPLY: return "not an OCSP response";
    case OCSP_RESULT_BAD_SIGNATURE:
      return "the responder's signature does not verify, or it may not answer for the issuer";
    case OCSP_RESULT_BAD_RESPONSE_DATA:
      if (!Client.GetNonce().empty() && Client.GetResponse().GetNonce() != Client.GetNonce())
        return "the reply nonce differs from the request's";
      return "bad response data";
    default: return "error " + std::to_string(Result);
  }
}

// Runs the exchange and prints its outcome for the certificates of Serials.
int Report(const TElOCSPClient& Client, const std::function<int32_t(uint8_t&)>& Exchange,
           const std::vector<ByteArray>& Serials) {
  uint8_t server = 0;
  int32_t result = 0;
  try {
    result = Exchange(server);
  } catch (const std::exception& e) {
    PrintLine(std::string("refused: ") + e.what());
    return 1;
  }
  if (result) {
    PrintLine("refused: " + Refusal(result, Client));
    return 1;
  }
  if (server != 0) {
    PrintLine("server " + GetOCSPResponseStatusText(server));
    return 0;
  }
  // The statuses are judged "now" as the validator judges them, with its
  // default grace period.
  const TDateTime now = NowUTC(), slack = TElX509CertificateValidator().GetRevocationTimeSlack();
  for (size_t i = 0; i < Serials.size(); ++i) {
    const TDateTime thisUpdate = Client.GetThisUpdate()[i];
    if (thisUpdate != 0 && !OCSPStatusInTime(thisUpdate, Client.GetNextUpdate()[i], now, now, slack)) {
      PrintLine("refused: an answer outside its update times");
      return 1;
    }
  }
  static const char* const statuses[] = {"good", "revoked", "unknown"};
  for (size_t i = 0; i < Serials.size(); ++i) {
    std::string line = SerialText(Serials[i]) + " " + statuses[Client.GetCertStatus(int32_t(i))];
    if (Client.GetCertStatus(int32_t(i)) == csRevoked && Client.GetRevocationReason()[i] != rfUnspecified)
      line += " " + std::to_string(int(Client.GetRevocationReason()[i]));
    PrintLine(line);
  }
  return 0;
}

int Check(const Args& a) {
  if (a.size() != 4) return Usage("ocsp check REQ RESP ISSUER");
  std::vector<ByteArray> serials;
  ByteArray nonce;
  if (!ReadRequest(ReadFileArg(a[1]), serials, nonce)) {
    std::fprintf(stderr, "%s: not an OCSP request\n", a[1].c_str());
    return 2;
  }
  auto issuers = LoadCertificate(a[3]);
  auto certs = std::make_shared<TElMemoryCertStorage>();
  for (const ByteArray& serial : serials) certs->Add(StandIn(serial, *issuers->GetCertificate(0)).get(), false);

  ProbeOCSPClient client;
  client.SetCertStorage(certs);
  client.SetIssuerCertStorage(issuers);
  client.SetNonce(nonce);
  const ByteArray reply = ReadFileArg(a[2]);
  return Report(client, [&](uint8_t& Server) { return client.ProcessReply(reply, Server); }, serials);
}

int Get(const Args& a) {
  const char* const usage = "ocsp get CERT ISSUER [--url URL]";
  if (a.size() != 3 && !(a.size() == 5 && a[3] == "--url")) return Usage(usage);
  auto certs = LoadCertificate(a[1]), issuers = LoadCertificate(a[2]);
  if (certs->GetCount() == 0 || issuers->GetCount() == 0) return Usage(usage);
  std::string url = a.size() == 5 ? a[4] : "";
  const TElX509Certificate& cert = *certs->GetCertificate(0);
  if (url.empty() && HasCertificateExtension(cert, xkAuthorityInformationAccess)) {
    const TElAuthorityInformationAccessExtension& aia = cert.GetExtensions().AuthorityInformationAccess;
    for (int32_t i = 0; i < aia.GetCount() && url.empty(); ++i) {
      const TElAccessDescription* d = aia.GetAccessDescription(i);
      if (d && OIDToStr(d->AccessMethod) == "1.3.6.1.5.5.7.48.1" && d->AccessLocation)
        url = d->AccessLocation->UniformResourceIdentifier;
    }
  }
  TElHTTPSClient http;
  // The responder's answer is signed; its TLS server is not judged here.
  http.OnCertificateValidate = [](TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity& Validity,
                                  TSBCertificateValidityReason&) { Validity = cvOk; };
  TElHTTPOCSPClient client;
  client.SetHTTPClient(&http);
  client.SetCertStorage(certs);
  client.SetIssuerCertStorage(issuers);
  client.SetURL(url);
  ByteArray reply;
  return Report(client, [&](uint8_t& Server) { return client.PerformRequest(Server, reply); },
                {cert.GetSerialNumber()});
}

}  // namespace

// `ocsp request ...`, `ocsp check ...` and `ocsp get ...`; the response
// reader keeps `ocsp FILE`.
int OcspClientCommand(const Args& a) {
  if (a[0] == "get") return Get(a);
  return a[0] == "request" ? Request(a) : Check(a);
}

}  // namespace ovik::probe
