#pragma once
// The base of every PDF security handler: the encryption parameters read from
// or written to the encryption dictionary, the objects never encrypted, the
// signature-dictionary check, and the virtual operations through which the
// document drives a concrete handler. Concrete handlers live above this
// library and are found through the registry by name or /SubFilter.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "pdf/model/pdf_containers.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_stream.h"
#include "rtl/bytes.h"
#include "rtl/string_list.h"

namespace ovik {

class TElPDFDocument;
class TElPDFSecurityHandler;
class TElCustomCryptoProviderManager;
class TElDCAsyncState;
class TElDCParameters;


// Crypt filter methods (the CFM of a crypt filter).
enum : uint8_t { cfkNone = 0, cfkV2 = 1, cfkAESV2 = 2, cfkAESV3 = 3, cfkOther = 4 };
int32_t CryptFilterKindToAlgorithm(uint8_t kind) noexcept;

// A handler class as the registry sees it: the operations answered without
// an instance, and the constructor.
class TElPDFSecurityHandlerClass {
public:
  virtual ~TElPDFSecurityHandlerClass() = default;
  virtual std::string GetHandlerName() const = 0;
  virtual std::string GetHandlerDescription() const = 0;
  virtual bool SupportsSigning() const = 0;
  virtual bool SupportsEncryption() const = 0;
  virtual bool IsSignatureSubFilterSupported(const std::string& subFilter) const = 0;
  virtual bool IsEncryptionSubFilterSupported(const std::string& subFilter) const = 0;
  virtual std::unique_ptr<TElPDFSecurityHandler> Create() const = 0;
};

// The class object of handler T; T gives the class operations as static
// members (the base's answer the defaults) and a default constructor.
template <class T>
class TElPDFSecurityHandlerClassOf final : public TElPDFSecurityHandlerClass {
public:
  static const TElPDFSecurityHandlerClass* Get() {
    static const TElPDFSecurityHandlerClassOf instance;
    return &instance;
  }
  std::string GetHandlerName() const override { return T::HandlerName(); }
  std::string GetHandlerDescription() const override { return T::HandlerDescription(); }
  bool SupportsSigning() const override { return T::ClassSupportsSigning(); }
  bool SupportsEncryption() const override { return T::ClassSupportsEncryption(); }
  bool IsSignatureSubFilterSupported(const std::string& s) const override {
    return T::ClassIsSignatureSubFilterSupported(s);
  }
  bool IsEncryptionSubFilterSupported(const std::string& s) const override {
    return T::ClassIsEncryptionSubFilterSupported(s);
  }
  std::unique_ptr<TElPDFSecurityHandler> Create() const override { return std::make_unique<T>(); }
};

// Put in the body of every concrete handler class.
#define OVIK_PDF_SECURITY_HANDLER_CLASS(T) \
  const TElPDFSecurityHandlerClass* ClassType() const override { return TElPDFSecurityHandlerClassOf<T>::Get(); }

class TElPDFSecurityHandler {
public:
  // The constructor and destructor do what Initialize and Finalize do for
  // the subclasses: a virtual call from the base constructor could not reach
  // a subclass.
  TElPDFSecurityHandler();
  virtual ~TElPDFSecurityHandler();
  TElPDFSecurityHandler(const TElPDFSecurityHandler&) = delete;
  TElPDFSecurityHandler& operator=(const TElPDFSecurityHandler&) = delete;

  virtual const TElPDFSecurityHandlerClass* ClassType() const = 0;

  // Class operations of the base.
  static std::string HandlerName() { return {}; }
  static std::string HandlerDescription() { return {}; }
  static bool ClassSupportsSigning() { return false; }
  static bool ClassSupportsEncryption() { return false; }
  static bool ClassIsSignatureSubFilterSupported(const std::string&) { return false; }
  static bool ClassIsEncryptionSubFilterSupported(const std::string&) { return false; }

  // The virtual operations, in the order the document calls on them.
  virtual void LoadCustomEncryptionProps(TElPDFDictionary* encryptDict) {}
  virtual void LoadCustomSignatureProps(TElPDFDictionary* sigDict, int32_t referenceKind) {}
  virtual void LoadCryptFilterProps(TElPDFDictionary* cf, const std::string& stmF, const std::string& strF) {}
  virtual void BindDecryptionFile(TElPDFFile* file) {}
  virtual void SaveCustomEncryptionProps(TElPDFDictionary* encryptDict) {}
  virtual void SaveCustomSignatureProps(TElPDFDictionary* sigDict) {}
  virtual void SaveCryptFilterProps(TElPDFDictionary* filterDict, std::string& filterName) {}
  virtual int32_t GetExtensionLevel();
  virtual void PrepareEncryption(TElPDFFile* file);
  virtual void BindSigningFile(TElPDFFile* file) {}
  virtual void PrepareSigning(TElPDFFile* file) {}
  virtual void PrepareValidation(TElPDFFile* file) {}
  virtual void GetEncryptionKey(ByteArray& key) { key.clear(); }
  virtual void BeginCustomEncryption(TElPDFObject* object) {}
  virtual bool CustomEncryptUpdate(ByteSpan input, ByteArray& output, size_t outputOffset, size_t& outputCount) {
    return false;
  }
  virtual bool CustomEncryptFinal(ByteArray& output, size_t outputOffset, size_t& outputCount) { return false; }
  virtual void BeginCustomDecryption(TElPDFObject* object) {}
  virtual bool CustomDecryptUpdate(ByteSpan input, ByteArray& output, size_t outputOffset, size_t& outputCount) {
    return false;
  }
  virtual bool CustomDecryptFinal(ByteArray& output, size_t outputOffset, size_t& outputCount) { return false; }
  virtual void InitSignatureHash() {}
  virtual bool UpdateSignatureHash(ByteSpan data) { return false; }
  virtual void FinishSignatureHash(ByteArray& digest) { digest.clear(); }
  virtual void SignHash(ByteArray& contents, ByteSpan digest) { contents.clear(); }
  virtual bool ValidateSignature(ByteSpan digest) { return false; }
  // Two-step signing. The first step returns what goes into the window now
  // and a state carrying `extra` for the remote signer; the second, in a
  // later run, turns the window's bytes and the answered state into the
  // final value. A handler without two-step signing refuses both (0xB0134).
  virtual void SignHashAsync(ByteArray& contents, ByteSpan digest, uint8_t method, const TElDCParameters* params,
                             ByteSpan extra, std::unique_ptr<TElDCAsyncState>& state);
  virtual void CompleteAsyncSign(ByteArray& contents, ByteSpan preSignature, const TElDCAsyncState& state);
  // The `extra` bytes the first step put into the state.
  virtual ByteArray GetAsyncSignData(const TElDCAsyncState& state);
  virtual int32_t EstimateSignatureSize(bool twoStep) { return 0; }
  virtual void TimestampSignature(ByteArray& contents) { contents.clear(); }
  virtual void UpdateSignature(ByteArray& contents, bool& contentsChanged, bool& documentChanged) {
    contents.clear();
    contentsChanged = false;
    documentChanged = false;
  }
  virtual void ClearSignatureReferences() { FSignatureReferences.clear(); }
  virtual bool GetSignerDescription(std::string& name, std::string& details, std::string& algorithm) {
    name.clear();
    details.clear();
    algorithm.clear();
    return false;
  }
  virtual void Reset() { FExemptObjects.clear(); }

  // Object encryption: strings and streams in place with the per-object key
  // (the file key from V 5 on), RC4 or AES-CBC with an IV prefix, the
  // Identity crypt filter and the objects never encrypted.
  void EncryptObject(TElPDFObject* object);
  void DecryptObject(TElPDFObject* object);
  ByteArray ComputeObjectKey(TElPDFObject* object, int32_t cipherId);
  // The nearest enclosing indirect object's number and generation; 0 and 0
  // when there is none.
  static void FindObjectNumber(TElPDFObject* object, int32_t& number, int32_t& generation);

  // Reading an encryption dictionary: the base entries and the exempt
  // objects; 0xB0123 for any failure that is not fatal.
  void LoadEncryptionProps(TElPDFDictionary* encryptDict);
  void LoadCryptFilters(TElPDFDictionary* cf, const std::string& stmF, const std::string& strF);
  void PrepareForDecryption(TElPDFFile* file);
  // After the file was parsed anew every object is a new instance: the
  // objects that are never encrypted are noted again.
  void RebindExemptObjects(TElPDFFile* file);
  // Reads every entry of a signature dictionary with its kind; a missing
  // required one raises EElPDFSilentError 0xB0006.
  void CheckSignatureDictionary(TElPDFDictionary* sigDict, int32_t referenceKind);
  // /Filter: the custom name, else the class's handler name.
  void SaveFilter(TElPDFDictionary* dict);

  TElPDFDictionary* GetCatalog();
  TElPDFIndirect* AddIndirectObject(TElPDFObject* object, int32_t& number, int32_t& generation);
  TElPDFRef* GetIndirectReference(int32_t number, int32_t generation);

  static int32_t CompareListStrings(const TElStringList& list, int32_t a, int32_t b);
  // Orders field or widget dictionaries by the name of their outermost
  // named ancestor, then by /NM (one without /NM after one with).
  static int32_t CompareFieldDictionaries(TElPDFDictionary* a, TElPDFDictionary* b);

  TElPDFDocument* GetDocument() const noexcept { return FDocument; }
  void SetDocument(TElPDFDocument* d) noexcept { FDocument = d; }
  bool GetEncryptMetadata() const noexcept { return FEncryptMetadata; }
  void SetEncryptMetadata(bool v) noexcept { FEncryptMetadata = v; }
  const std::string& GetCustomName() const noexcept { return FCustomName; }
  void SetCustomName(const std::string& v) { FCustomName = v; }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* m) noexcept { FCryptoProviderManager = m; }
  // The manager is going away: forget it when it is ours.
  void Notification(const void* component, bool removing) noexcept;

  const std::vector<TElPDFObject*>& GetExemptObjects() const noexcept { return FExemptObjects; }
  std::vector<TElPDFObject*>& GetExemptStrings() noexcept { return FExemptStrings; }
  std::vector<TElPDFObject*>& GetSignatureReferences() noexcept { return FSignatureReferences; }
  TElPDFStream* GetMetadataStream() const noexcept { return FMetadataStream; }
  uint8_t GetStreamCryptFilterKind() const noexcept { return FStreamCryptFilterKind; }
  uint8_t GetStringCryptFilterKind() const noexcept { return FStringCryptFilterKind; }
  int32_t GetStreamAlgorithm() const noexcept { return FStreamAlgorithm; }
  void SetStreamAlgorithm(int32_t v) noexcept { FStreamAlgorithm = v; }
  int32_t GetStringAlgorithm() const noexcept { return FStringAlgorithm; }
  void SetStringAlgorithm(int32_t v) noexcept { FStringAlgorithm = v; }
  int32_t GetStreamKeyBits() const noexcept { return FStreamKeyBits; }
  void SetStreamKeyBits(int32_t v) noexcept { FStreamKeyBits = v; }
  int32_t GetStringKeyBits() const noexcept { return FStringKeyBits; }
  void SetStringKeyBits(int32_t v) noexcept { FStringKeyBits = v; }
  int32_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(int32_t v) noexcept { FVersion = v; }
  int32_t GetKeyBits() const noexcept { return FKeyBits; }
  void SetKeyBits(int32_t v) noexcept { FKeyBits = v; }
  bool GetDigestAnnotations() const noexcept { return FDigestAnnotations; }
  void SetDigestAnnotations(bool v) noexcept { FDigestAnnotations = v; }

protected:
  // 0 RC4, 1 AES, 2 the handler's own cipher; 0xB0107 otherwise.
  int32_t CipherKind(uint8_t filterKind) const;
  ByteArray CryptValue(TElPDFObject* object, ByteSpan data, bool stream, bool encrypt);
  void NoteMetadataStream(TElPDFFile* file);
  void ExemptTrailerID(TElPDFFile* file);

  std::vector<TElPDFObject*> FExemptObjects;
  uint8_t FStreamCryptFilterKind = cfkOther;
  uint8_t FStringCryptFilterKind = cfkOther;
  std::vector<TElPDFObject*> FSignatureReferences;
  std::string FCustomName;
  bool FDigestAnnotations = false;
  TElPDFDocument* FDocument = nullptr;
  bool FEncryptMetadata = true;
  TElPDFStream* FMetadataStream = nullptr;
  std::vector<TElPDFObject*> FExemptStrings;
  int32_t FStreamAlgorithm = SB_ALGORITHM_CNT_RC4;
  int32_t FStringAlgorithm = SB_ALGORITHM_CNT_RC4;
  int32_t FStreamKeyBits = 128;
  int32_t FStringKeyBits = 128;
  int32_t FVersion = 2;
  int32_t FKeyBits = 128;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
};

}  // namespace ovik
