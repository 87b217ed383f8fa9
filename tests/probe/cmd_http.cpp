// http get|head|delete|options URL [-o FILE] [--ca FILE] [--user U:P]
//   [--auth basic|digest|ntlm] [--proxy http://[U:P@]HOST:PORT]
//   [--proxy-auth basic|digest|ntlm] [--max-redirects N] [--header 'K: V']...
// http post|put URL FILE [--type CT] [--chunked] [same options]
// Prints "status N" and the response header lines (on stdout with -o, else
// on stderr) and writes the body to FILE or stdout. A failed request
// prints "failed CODE" and exits with 1.
#include <cstdio>

#include "net/http/client/https_client.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/text.h"
#include "rtl/url.h"

namespace ovik::probe {

std::vector<ByteArray> ReadCertificates(const std::string& path);  // cmd_tls_get.cpp

namespace {

const char* kHttpUsage =
    "http get|head|delete|options URL [-o FILE] [--ca FILE] [--user U:P] [--auth basic|digest|ntlm] "
    "[--proxy http://[U:P@]HOST:PORT] [--proxy-auth basic|digest|ntlm] [--max-redirects N] [--header 'K: V']... | "
    "http post|put URL FILE [--type CT] [--chunked] [options]";

// A file read through without telling its size, so that it goes out chunked.
class UnsizedStream : public TElStream {
public:
  explicit UnsizedStream(const std::string& path) : FFile(path, fmOpenRead) {}
  int64_t Read(void* b, int64_t n) override { return FFile.Read(b, n); }
  int64_t Write(const void*, int64_t) override { throw EWriteError("read-only"); }
  int64_t Seek(int64_t o, TSeekOrigin w) override { return FFile.Seek(o, w); }
  int64_t GetSize() override { return -1; }
  void SetSize(int64_t) override { throw EStreamError("read-only"); }

private:
  TElFileStream FFile;
};

bool AuthKind(const std::string& v, TElWebTunnelAuthentication& a) {
  if (v == "basic") a = wtaBasic;
  else if (v == "digest") a = wtaDigest;
  else if (v == "ntlm") a = wtaNTLM;
  else return false;
  return true;
}

}  // namespace

bool IsHttpRequestVerb(const std::string& verb) {
  for (const char* v : {"get", "head", "delete", "options", "post", "put"})
    if (verb == v) return true;
  return false;
}

// Reached through the "http" command of cmd_net.cpp.
int RunHttpRequest(const Args& a) {
  if (a.size() < 2) return Usage(kHttpUsage);
  const std::string method = a[0], url = a[1];
  const bool body = method == "post" || method == "put";
  if (!body && method != "get" && method != "head" && method != "delete" && method != "options") return Usage(kHttpUsage);
  if (body && a.size() < 3) return Usage(kHttpUsage);
  TElHTTPSClient c;
  TElMemoryCertStorage trusted;
  std::string out, bodyFile = body ? a[2] : std::string();
  bool chunked = false;
  for (size_t i = body ? 3 : 2; i < a.size(); ++i) {
    const std::string& o = a[i];
    const bool v = i + 1 < a.size();
    if (o == "-o" && v) {
      out = a[++i];
    } else if (o == "--ca" && v) {
      for (const ByteArray& der : ReadCertificates(a[++i])) {
        TElX509Certificate cert;
        cert.LoadFromBuffer(der);
        trusted.Add(&cert, false);
      }
    } else if (o == "--user" && v) {
      const std::string up = a[++i];
      const size_t colon = up.find(':');
      c.GetRequestParameters().Username = up.substr(0, colon);
      if (colon != std::string::npos) c.GetRequestParameters().Password = up.substr(colon + 1);
    } else if (o == "--auth" && v) {
      TElWebTunnelAuthentication k;
      if (!AuthKind(a[++i], k)) return Usage(kHttpUsage);
      c.UseDigestAuth = k == wtaDigest;
      c.UseNTLMAuth = k == wtaNTLM;
    } else if (o == "--proxy" && v) {
      TElURLParts p = ParseURL(a[++i]);
      c.UseHTTPProxy = true;
      c.HTTPProxyHost = p.Host;
      c.SetHTTPProxyPort(p.Port ? p.Port : 3128);
      c.HTTPProxyUsername = URLDecode(p.Username);
      c.HTTPProxyPassword = URLDecode(p.Password);
      if (c.HTTPProxyAuthentication == wtaNoAuthentication && !p.Username.empty())
        c.HTTPProxyAuthentication = wtaBasic;
    } else if (o == "--proxy-auth" && v) {
      if (!AuthKind(a[++i], c.HTTPProxyAuthentication)) return Usage(kHttpUsage);
    } else if (o == "--max-redirects" && v) {
      int32_t n = 0;
      if (!TryStrToInt(a[++i], n)) return Usage(kHttpUsage);
      c.SetMaxRedirections(n);
    } else if (o == "--header" && v) {
      c.GetRequestParameters().GetCustomHeaders().Add(a[++i]);
    } else if (o == "--type" && v && body) {
      c.GetRequestParameters().ContentType = a[++i];
    } else if (o == "--chunked" && body) {
      chunked = true;
    } else {
      return Usage(kHttpUsage);
    }
  }
  // The probe judges the chain itself, against --ca.
  c.GetClient().SetAutoValidateCertificates(false);
  c.OnCertificateValidate = [&](TElSimpleSSLClient& s, TElX509Certificate* leaf, TSBCertificateValidity& validity,
                                TSBCertificateValidityReason& reason) {
    TElX509CertificateValidator validator;
    validator.SetOfflineMode(true);
    validator.SetMandatoryRevocationCheck(false);
    validator.AddTrustedCertificates(&trusted);
    TElMemoryCertStorage sent;
    for (const auto& cert : s.GetClient().GetServerChain()) sent.Add(cert.get(), false);
    const std::string host = s.GetAddress();
    const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
    validator.ValidateForSSL(leaf, numeric ? "" : host, numeric ? host : "", 1, &sent, false, 0, validity, reason);
  };

  std::unique_ptr<TElStream> sink;
  if (out.empty()) sink = std::make_unique<TStdoutStream>();
  else sink = std::make_unique<TElFileStream>(out, fmCreate);
  c.SetOutputStream(sink.get());
  int32_t status = 0;
  try {
    if (method == "get") status = c.Get(url);
    else if (method == "head") status = c.Head(url);
    else if (method == "delete") status = c.Delete(url);
    else if (method == "options") status = c.Options(url);
    else {
      TElStream* s = chunked ? static_cast<TElStream*>(new UnsizedStream(bodyFile))
                             : static_cast<TElStream*>(new TElFileStream(bodyFile, fmOpenRead));
      status = method == "post" ? c.Post(url, s, true) : c.Put(url, s, true);
    }
  } catch (const ERozozuRazivuzeError& e) {
    c.SetOutputStream(nullptr);
    std::fflush(stdout);
    std::fprintf(out.empty() ? stderr : stdout, "failed %d\n", e.ErrorCode());
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  c.SetOutputStream(nullptr);
  sink.reset();
  std::fflush(stdout);
  FILE* meta = out.empty() ? stderr : stdout;
  std::fprintf(meta, "status %d\n", status);
  TStringList& h = c.GetResponseHeaders();
  for (int32_t i = 0; i < h.GetCount(); ++i) std::fprintf(meta, "%s\n", h[i].c_str());
  return 0;
}

}  // namespace ovik::probe
