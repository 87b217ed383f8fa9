#include "components/pki/pki_environment.h"

#include <exception>
#include <mutex>

#include "components/product/product_base.h"
#include "online/retrieval/http_cert_retriever.h"
#include "online/retrieval/http_crl_retriever.h"
#include "online/retrieval/http_ocsp_client.h"
#include "online/retrieval/ldap_retrievers.h"
#include "rtl/globals.h"

namespace ovik {

namespace {

std::atomic<CPKIEnvironment*> gPKIEnvironment{nullptr};

// A failed step leaves that kind of retrieval unavailable; the next still runs.
void RunStep(void (*Step)()) {
  try {
    Step();
  } catch (const std::exception&) {
  }
}

}  // namespace

CPKIEnvironment& CPKIEnvironment::PKIEnvironment() {
  return GetGlobalObject(gPKIEnvironment, 0, [] { return new CPKIEnvironment(); });
}

void CPKIEnvironment::RegisterFactories() {
  if (!CRozozuRazivuzeOptions::Options().GetAutoRegisterRevocationRetrievers()) return;
  FRegistrationRuns.fetch_add(1, std::memory_order_relaxed);
  RunStep(&RegisterHTTPCertificateRetrieverFactory);
  RunStep(&RegisterHTTPCRLRetrieverFactory);
  RunStep(&RegisterHTTPOCSPClientFactory);
  RunStep(&RegisterLDAPCertificateRetrieverFactory);
  RunStep(&RegisterLDAPCRLRetrieverFactory);
}

void CPKIEnvironment::InitIfNeeded() {
  if (FInitialized.load(std::memory_order_acquire)) return;
  try {
    std::lock_guard<TCriticalSection> g(LibraryLock());
    if (FInitialized.load(std::memory_order_relaxed)) return;
    RegisterFactories();
    FInitialized.store(true, std::memory_order_release);
  } catch (const std::exception&) {
  }
}

void CPKIEnvironment::Init() {
  try {
    std::lock_guard<TCriticalSection> g(LibraryLock());
    RegisterFactories();
  } catch (const std::exception&) {
  }
}

void CPKIEnvironment::Cleanup() {
  std::lock_guard<TCriticalSection> g(LibraryLock());
  FInitialized.store(false, std::memory_order_release);
}

}  // namespace ovik
