#include "pki/x509/cert_context.h"

#include <map>
#include <mutex>

namespace ovik {

namespace {

struct TCertContextRecord {
  ByteArray Encoded;
  std::map<uint32_t, ByteArray> Properties;
  uint32_t References = 1;
};

// Handles are never reused, so a stale handle can only miss, never reach
// another certificate.
struct TCertContextTable {
  std::mutex Lock;
  std::map<TSBCertContextHandle, TCertContextRecord> Records;
  TSBCertContextHandle Next = 1;
};

TCertContextTable& Table() {
  static TCertContextTable table;
  return table;
}

}  // namespace

TSBCertContextHandle CertCreateCertificateContext(ByteSpan Encoded) {
  TCertContextTable& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  TSBCertContextHandle h = t.Next++;
  t.Records[h].Encoded.assign(Encoded.begin(), Encoded.end());
  return h;
}

TSBCertContextHandle CertDuplicateCertificateContext(TSBCertContextHandle Context) {
  TCertContextTable& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Records.find(Context);
  if (it == t.Records.end()) return 0;
  ++it->second.References;
  return Context;
}

bool CertFreeCertificateContext(TSBCertContextHandle Context) {
  TCertContextTable& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Records.find(Context);
  if (it == t.Records.end()) return false;
  if (--it->second.References == 0) t.Records.erase(it);
  return true;
}

bool CertGetEncodedCertificate(TSBCertContextHandle Context, ByteArray& Encoded) {
  TCertContextTable& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Records.find(Context);
  if (it == t.Records.end()) return false;
  Encoded = it->second.Encoded;
  return true;
}

bool CertGetCertificateContextProperty(TSBCertContextHandle Context, uint32_t PropId, ByteArray& Value) {
  TCertContextTable& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Records.find(Context);
  if (it == t.Records.end()) return false;
  auto p = it->second.Properties.find(PropId);
  if (p == it->second.Properties.end()) return false;
  Value = p->second;
  return true;
}

bool CertSetCertificateContextProperty(TSBCertContextHandle Context, uint32_t PropId, ByteSpan Value) {
  TCertContextTable& t = Table();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Records.find(Context);
  if (it == t.Records.end()) return false;
  if (Value.empty())
    it->second.Properties.erase(PropId);
  else
    it->second.Properties[PropId].assign(Value.begin(), Value.end());
  return true;
}

}  // namespace ovik
