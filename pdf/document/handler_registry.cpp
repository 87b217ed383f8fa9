/*
 * Keeps a process-wide list of security-handler classes and turns a filter or subfilter name into
 * a new handler object. Registration and lookup reach the list through TheRegistry, which starts
 * the layer on demand, and hold the registry's lock while they use it. A start-up counter pairs
 * nested start and stop calls, and gLayerUnit makes one such pair span the life of the library.
 * The attribute-type byte strings and the last signature size are set up by the same start-up.
 */
#include "pdf/document/handler_registry.h"

#include <atomic>
#include <vector>

#include "pdf/document/document_errors.h"
#include "rtl/threads.h"

namespace ovik {
namespace {

struct Registry {
  TElSharedResource Lock;
  // The pointers are not owned: a class object must outlive its registration, and nothing here
  // deletes one.
  std::vector<const TElPDFSecurityHandlerClass*> Classes;
};

// Start-up and shutdown run outside every other use of the layer, so the
// values below take no lock of their own.
int gStartupCounter = 0;
bool gStarted = false;
Registry* gRegistry = nullptr;
ByteArray gOffsetType;
ByteArray gLengthType;
// Atomic because the getter and setter take no lock; one value serves the whole process, so the
// latest write wins whichever document it came from.
std::atomic<int32_t> gLastInsertedSignatureSize{0};

Registry& TheRegistry() {
  if (!gRegistry) InitPDFDocumentLayer();
  if (!gRegistry) throw EElPDFError(PDF_ERROR_INTERNAL, "Internal error ElPDFDocument.Registry.1");
  return *gRegistry;
}

bool Wanted(const TElPDFSecurityHandlerClass* c, bool encryption, bool signatures) {
  return (signatures && c->SupportsSigning()) || (encryption && c->SupportsEncryption());
}

// Both lookups release the lock before they return, so Create runs unlocked. A class with the
// right name but without the wanted capability counts as no match, and the subfilter is then
// tried.
std::unique_ptr<TElPDFSecurityHandler> CreateHandler(const std::string& filter, const std::string& subFilter,
                                                     bool encryption) {
  const TElPDFSecurityHandlerClass* c = FindSecurityHandlerByName(filter, encryption, !encryption);
  if (!c && !subFilter.empty()) c = FindSecurityHandlerBySubFilter(subFilter, encryption, !encryption);
  if (!c) throw EElPDFError(PDF_ERROR_HANDLER_NOT_FOUND, "Security handler not found");
  return c->Create();
}

struct LayerUnit {
  LayerUnit() { InitPDFDocumentLayer(); }
  ~LayerUnit() { FreePDFDocumentLayer(); }
};
LayerUnit gLayerUnit;

}  // namespace

void RegisterSecurityHandler(const TElPDFSecurityHandlerClass* handlerClass) {
  if (!handlerClass) return;
  Registry& r = TheRegistry();
  // The duplicate check below takes the read lock while this write lock is held, which relies on
  // the lock being re-entrant. Checking before locking would let two threads add the same name.
  TWriteLock lock(r.Lock);
  if (FindSecurityHandlerByName(handlerClass->GetHandlerName(), true, true))
    throw EElPDFError(PDF_ERROR_HANDLER_ALREADY_REGISTERED, "Security handler already registered");
  r.Classes.push_back(handlerClass);
}

void UnregisterSecurityHandler(const TElPDFSecurityHandlerClass* handlerClass) {
  // Reads gRegistry directly, so a call after shutdown does nothing instead of going through
  // start-up or throwing.
  if (!handlerClass || !gRegistry) return;
  Registry& r = *gRegistry;
  const std::string name = handlerClass->GetHandlerName();
  TWriteLock lock(r.Lock);
  for (auto it = r.Classes.begin(); it != r.Classes.end(); ++it)
    if ((*it)->GetHandlerName() == name) {
      r.Classes.erase(it);
      return;
    }
}

const TElPDFSecurityHandlerClass* FindSecurityHandlerByName(const std::string& name, bool encryption,
                                                            bool signatures) {
  Registry& r = TheRegistry();
  TReadLock lock(r.Lock);
  for (const TElPDFSecurityHandlerClass* c : r.Classes)
    if (c->GetHandlerName() == name && Wanted(c, encryption, signatures)) return c;
  return nullptr;
}

const TElPDFSecurityHandlerClass* FindSecurityHandlerBySubFilter(const std::string& subFilter, bool encryption,
                                                                 bool signatures) {
  Registry& r = TheRegistry();
  TReadLock lock(r.Lock);
  // Only the subfilter answers count here, not SupportsSigning or SupportsEncryption; the earliest
  // registered match wins.
  for (const TElPDFSecurityHandlerClass* c : r.Classes)
    if ((signatures && c->IsSignatureSubFilterSupported(subFilter)) ||
        (encryption && c->IsEncryptionSubFilterSupported(subFilter)))
      return c;
  return nullptr;
}

std::unique_ptr<TElPDFSecurityHandler> CreateEncryptionHandler(const std::string& filter,
                                                               const std::string& subFilter) {
  return CreateHandler(filter, subFilter, true);
}

std::unique_ptr<TElPDFSecurityHandler> CreateSignatureHandler(const std::string& filter,
                                                              const std::string& subFilter) {
  return CreateHandler(filter, subFilter, false);
}

void InitPDFDocumentLayer() {
  // The counter runs downwards: the first call takes it from 0 to -1 and does the work, a nested
  // one reaches -2 and returns. FreePDFDocumentLayer counts back up and acts on reaching 0.
  if (--gStartupCounter != -1) return;
  if (gStarted) return;
  gStarted = true;
  for (auto [target, prefix] : {std::pair{&gOffsetType, "pdf-sig-offset"}, std::pair{&gLengthType, "pdf-sig-length"}}) {
    std::string text = std::string(prefix) + "@ovik.dev";
    target->assign(text.begin(), text.end());
  }
  gLastInsertedSignatureSize = 0;
  gRegistry = new Registry;
}

void FreePDFDocumentLayer() {
  if (++gStartupCounter != 0) return;
  delete gRegistry;
  gRegistry = nullptr;
  gOffsetType.clear();
  gLengthType.clear();
}

ByteArray GetPDFSignatureOffsetAttributeType() { return gOffsetType; }
ByteArray GetPDFSignatureLengthAttributeType() { return gLengthType; }
int32_t GetLastInsertedSignatureSize() noexcept { return gLastInsertedSignatureSize; }
void SetLastInsertedSignatureSize(int32_t size) noexcept { gLastInsertedSignatureSize = size; }

}  // namespace ovik
