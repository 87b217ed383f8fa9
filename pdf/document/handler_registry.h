#pragma once
// The process-wide registry of security-handler classes, found by /Filter
// name or /SubFilter. A re-entrant read/write lock that prefers writers
// guards it; the lock is never held while a handler is created.
#include <memory>
#include <string>

#include "pdf/document/security_handler.h"

namespace ovik {

// 0xB0101 "Security handler already registered" when a class of the same
// name that signs or encrypts is there.
void RegisterSecurityHandler(const TElPDFSecurityHandlerClass* handlerClass);
// Removes the first class of the same name; nothing when none.
void UnregisterSecurityHandler(const TElPDFSecurityHandlerClass* handlerClass);
const TElPDFSecurityHandlerClass* FindSecurityHandlerByName(const std::string& name, bool encryption,
                                                            bool signatures);
const TElPDFSecurityHandlerClass* FindSecurityHandlerBySubFilter(const std::string& subFilter, bool encryption,
                                                                 bool signatures);
// By name, else by subfilter; 0xB0102 "Security handler not found".
std::unique_ptr<TElPDFSecurityHandler> CreateEncryptionHandler(const std::string& filter,
                                                               const std::string& subFilter);
std::unique_ptr<TElPDFSecurityHandler> CreateSignatureHandler(const std::string& filter,
                                                              const std::string& subFilter);

// Start-up and shutdown of the document layer's process-wide values; they
// pair up, and only the outermost pair acts. The library runs them itself
// at load and unload.
void InitPDFDocumentLayer();
void FreePDFDocumentLayer();

// The attribute types under which a two-step signing state records where
// the signature value goes.
ByteArray GetPDFSignatureOffsetAttributeType();
ByteArray GetPDFSignatureLengthAttributeType();
// Size of the last signature value written into a document.
int32_t GetLastInsertedSignatureSize() noexcept;
void SetLastInsertedSignatureSize(int32_t size) noexcept;

}  // namespace ovik
