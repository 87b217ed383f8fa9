#pragma once
// The PDF document: owns the file layer and a private working copy of the
// document's bytes, and the records its readers fill (pages, requirements,
// the document security store). Records point into the file's objects.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf/document/document_records.h"
#include "pdf/document/file_attachment.h"
#include "pdf/document/revocation_info.h"
#include "pdf/document/security_handler.h"
#include "pdf/document/signature_records.h"
#include "pdf/fonts/pdf_object_sink.h"
#include "pdf/model/pdf_file.h"
#include "pki/dc/dc_async_state.h"
#include "pki/dc/dc_request_factory.h"
#include "rtl/streams.h"
#include "rtl/string_list.h"

namespace ovik {

using TSBPDFDecryptionInfoNeededEvent = std::function<void(TObject* sender)>;
using TSBPDFPrepareSignatureWidgetEvent =
    std::function<void(TObject* sender, TElPDFSignature* signature, bool& isLastSignatureWidget)>;
using TSBPDFBeforeSignEvent = std::function<void(TObject* sender, TElPDFSignature* signature)>;


enum TSBPDFAssemblyOption : uint8_t { aoAcrobatFriendlyAcroForm, aoAdjustTimesToUTC, aoSplitHybridReferenceSection };

class TElPDFDocument : public TObject, public TElPDFObjectSink {
public:
  TElPDFDocument();
  ~TElPDFDocument() override;
  TElPDFDocument(const TElPDFDocument&) = delete;
  TElPDFDocument& operator=(const TElPDFDocument&) = delete;

  // Opens the document whose bytes run from the stream's position to its
  // end. Errors of the file layer and of the readers propagate and leave the
  // document closed.
  void Open(TElStream& source);
  // Opens for reading only: a stream whose position is 0 is read where it
  // lies, without a working copy, and the document cannot be saved.
  void OpenReadOnly(TElStream& source);
  // Opens a scratch copy that belongs to the caller alone, at position 0:
  // the document is read and saved in that stream itself, with no working
  // copy of its own. A failed save may leave the stream half-written.
  void OpenInPlace(TElStream& scratch);
  // Releases the open document without writing anything.
  void Close();
  // With saveChanges: removals, then one incremental revision per new
  // signature, each signed in place; the caller's stream is written only
  // once every revision is complete. The document is closed afterwards
  // whether saving succeeded or not.
  void Close(bool saveChanges);
  // Saves as Close(true) does but puts the result at `path` through a
  // temporary file that is synced and renamed over it; the source stream is
  // left as it was.
  void CloseToFile(const std::string& path);
  // Two-step signing, first step: saves as Close(true) does, but the new
  // signature's window receives the handler's first-step output, and the
  // state for the remote signer is returned. `mode` is the signing method
  // (0: the service signs a digest, 1: it returns a whole signature).
  std::unique_ptr<TElDCAsyncState> CloseForAsyncSign(uint8_t mode, const TElDCParameters* parameters,
                                                     ByteSpan preSignatureData);
  std::unique_ptr<TElDCAsyncState> CloseForAsyncSign(const TElDCParameters* parameters, ByteSpan preSignatureData) {
    return CloseForAsyncSign(0, parameters, preSignatureData);
  }
  // Second step, on the saved bytes: the window the state names is filled
  // with the final value, the rest padded with "0"; no document needs to be
  // open.
  static void CompleteAsyncSign(TElStream& stream, const TElDCAsyncState& state, TElPDFSecurityHandler* handler);
  // The pre-signature data the first step recorded; empty when none.
  static ByteArray ExtractAsyncData(TElPDFSecurityHandler* handler, const TElDCAsyncState& state);
  // Overwrites bytes of the stream in place; its position is kept.
  static void WriteAtPosition(TElStream& stream, int64_t position, ByteSpan data);
  // After the revision of the first new signature is written: byte range,
  // reference digests and signature value, all in place.
  void InsertActualSignatureInformation();
  // Writes the replaced contents of the first updated signature in place.
  void RefreshUpdatedSignatures();
  static int32_t GetDocMDPPermissions(uint32_t changes) noexcept;
  std::string NewSignatureFieldName();
  // Closes and clears every list; settings and events stay.
  void Reset();

  // Catalog and trailer services.
  TElPDFDictionary* GetCatalog();          // nil without /Root; 0xB004D when not a dictionary
  TElPDFDictionary* GetInfoDictionary();   // nil without /Info; 0xB004E when not a dictionary
  TElPDFDictionary* GetNamesDictionary();  // nil unless /Names is a dictionary
  // The object as a new indirect object numbered after the last one.
  TElPDFIndirect* AddObject(TElPDFObject* object, int32_t& number, int32_t& generation) override;
  TElPDFRef* CreateReference(int32_t number, int32_t generation) override;
  // The object and every container up to its indirect object are written
  // again with the next revision.
  void MarkObjectChanged(TElPDFObject* object);
  TElPDFFile* GetSinkFile() override { return FPDFFile.get(); }
  void SetTrailerSize(int32_t size);
  // The stored bytes of the catalog's /Metadata stream; empty when none.
  ByteArray GetMetadata();
  void SetMetadata(ByteSpan xmp);
  void ReadDSS(TElPDFPublicKeyRevocationInfo& info);
  void ReadDocumentDSS() { ReadDSS(*FDSSRevocationInfo); }
  bool HasNoTemplates();
  void PrepareCertification();
  // OnProgress with the percentage; false when the handler asked to stop.
  bool ReportProgress(int32_t percent);

  // Encryption (document side). DecryptDocument decrypts per
  // DecryptionMode; the walk hands every collected string and stream to the
  // callback (nil: none) and raises 0xB0005 when progress is cancelled.
  void DecryptDocument();
  void Decrypt();
  using TSBPDFObjectCallback = std::function<bool(TElPDFDocument* document, TElPDFObject* object)>;
  void EnumerateStringsAndStreams(const TSBPDFObjectCallback& callback, bool includeStrings, bool includeStreams,
                                  int32_t firstIndex, bool includeChanged,
                                  const std::vector<TElPDFObject*>* extra, bool skipObjectStreamMembers);
  static bool DecryptObjectCallback(TElPDFDocument* document, TElPDFObject* object);
  static bool EncryptObjectCallback(TElPDFDocument* document, TElPDFObject* object);
  // The trailer's /ID; made when missing in an unencrypted document.
  TElPDFArray* GetDocumentID();
  void CollectUnencryptedStrings(std::vector<TElPDFObject*>& list);
  // The strings of a signature dictionary of that type that are never
  // encrypted, its /Contents and the /DigestValue of its references, added
  // to the list; nothing for another dictionary.
  static void AddUnencryptedSignatureStrings(TElPDFDictionary* dict, const std::string& type,
                                             std::vector<TElPDFObject*>& list);

  // Embedded files of the catalog's EmbeddedFiles name tree.
  void ReadEmbeddedFiles();
  int32_t AddAttachment();  // 0xB0117 after a signature update
  // Queued for removal on the next save; 0xB0117 after a signature update.
  void RemoveAttachment(int32_t index);
  int32_t GetRemovedAttachmentCount() const noexcept { return int32_t(FRemovedAttachments.size()); }
  int32_t GetAttachmentCount() const noexcept { return int32_t(FAttachments.size()); }
  TElPDFFileAttachment* GetAttachment(int32_t index) const;
  void ClearAttachments();

  // Signatures and empty signature fields. ReadSignatures appends what the
  // catalog's form and the pages' annotations hold; an unreadable signature
  // dictionary costs only that signature.
  void ReadSignatures();
  // Opening (and decrypting) leaves the signatures to be read when they are
  // first asked for: by the getters below, adding, removing or clearing
  // one, the document's security store or a save. Reading them goes through
  // every earlier revision, which a document only read for its pages never
  // needs.
  // A reading that fails leaves nothing of what it read: the next ask reads
  // again, and fails as this one did, rather than giving part of the list.
  void ReadPendingSignatures();
  int32_t GetSignatureCount() {
    ReadPendingSignatures();
    return int32_t(FSignatures.size());
  }
  // How many of the listed signatures the form names through /Fields (and
  // their kids), where readers look for them: the form as it stands, or
  // for a signature found in the revision it signed, that revision's form.
  // A signature reached only through a page's annotations is not counted.
  int32_t CountFormListedSignatures();
  TElPDFSignature* GetSignature(int32_t index);
  // Judges the signature's dictionary by the revision its ranges cover: the
  // object there (found through that revision's cross-reference sections)
  // must hold /Contents in the ranges' gap and say what the dictionary says,
  // entry by entry, written again or in an equal form. Sets the record's
  // FSignedDictionaryState and FChangedEntries. When the entries differ, returns
  // the dictionary of the signed revision, whose file is handed to `keep`
  // when given; otherwise nil.
  TElPDFDictionary* JudgeSignedDictionary(TElPDFSignature& sig, std::shared_ptr<TElPDFSignedRevision>* keep);
  // The objects compared in one judgement at most; past it the dictionary
  // cannot be judged and its signature does not read valid. It bounds as
  // well the cross-reference sections one reading of the signatures goes
  // through when it reads the earlier revisions for the signatures they
  // signed.
  int64_t GetSignedDictionaryWorkLimit() const noexcept { return FSignedDictionaryWorkLimit; }
  void SetSignedDictionaryWorkLimit(int64_t v) noexcept { FSignedDictionaryWorkLimit = v; }
  // The bytes of the file kept in memory at most while its earlier
  // revisions are read for their signatures (64 MiB by default); past it
  // the blocks kept are let go and read again when needed. Once the
  // signatures are read, the revisions their records keep hold one block.
  int64_t GetRevisionCacheLimit() const noexcept { return FRevisionCacheLimit; }
  void SetRevisionCacheLimit(int64_t v) noexcept { FRevisionCacheLimit = v; }
  bool HasSignatures() {
    ReadPendingSignatures();
    return !FSignatures.empty();
  }
  int32_t GetEmptySignatureFieldCount() {
    ReadPendingSignatures();
    return int32_t(FEmptySignatureFields.size());
  }
  TElPDFSignatureInfo* GetEmptySignatureField(int32_t index);
  int32_t AddSignature();
  int32_t AddSignatureInEmptyField(int32_t index);
  // Queued for the next save; the record owns the removed item.
  void RemoveSignature(int32_t index, uint8_t mode);
  void RemoveEmptySignatureField(int32_t index, uint8_t mode);
  int32_t GetRemovedSignatureCount() const noexcept { return int32_t(FRemovedSignatures.size()); }
  TElPDFRemovedSignatureInfo* GetRemovedSignature(int32_t index) const;
  void ClearSignatures();
  void ClearRemovedSignatures() { FRemovedSignatures.clear(); }
  void ClearEmptySignatureFields() {
    ReadPendingSignatures();
    FEmptySignatureFields.clear();
  }
  TElStringList& GetSignatureFieldNames() {
    ReadPendingSignatures();
    return FSignatureFieldNames;
  }
  bool GetSignatureUpdated() const noexcept { return FSignatureUpdated; }
  void SetSignatureUpdated(bool v) noexcept { FSignatureUpdated = v; }
  bool GetUpdatePending() const noexcept { return FUpdatePending; }
  void SetUpdatePending(bool v) noexcept { FUpdatePending = v; }
  // The index of the page whose dictionary is the object; -1 when none.
  int32_t IndexOfPage(TElPDFObject* page) const;

  int32_t GetPageCount() const noexcept { return int32_t(FPages.size()); }
  TElPDFPageInfo* GetPageInfo(int32_t index) const;
  int32_t GetRequirementCount() const noexcept { return int32_t(FRequirements.size()); }
  TElPDFRequirement* GetRequirement(int32_t index) const;
  void ClearPages() { FPages.clear(); }
  void ClearRequirements() { FRequirements.clear(); }
  void ReadPages();
  void ReadRequirements();
  int32_t GetVersion() const noexcept { return FPDFFile->GetVersion(); }
  // 0xB0053 once the document holds a signature: a new header means a
  // full rewrite, which would break it.
  void SetVersion(int32_t version);

  TElPDFFile* GetPDFFile() const noexcept { return FPDFFile.get(); }
  TElStream* GetDocumentStream() const noexcept { return FDocumentStream; }
  // While the document is open for reading only, from the start of its
  // reading on, its bytes do not change: a number this opening alone
  // has; 0 otherwise.
  uint64_t GetFixedBytesOpening() const noexcept { return FFixedBytesOpening; }
  bool GetOpened() const noexcept override { return FOpened; }
  bool GetLinearized() const noexcept { return FLinearized; }
  bool GetEncrypted() const noexcept { return FEncrypted; }
  bool GetDecrypted() const noexcept { return FDecrypted; }
  int32_t GetLastObjectNumber() const noexcept { return FLastObjectNumber; }
  int32_t GetLoadedObjectCount() const noexcept { return FLoadedObjectCount; }
  TElPDFSecurityHandler* GetEncryptionHandler() const noexcept { return FEncryptionHandler; }
  int32_t GetActivatedSecurityHandlerCount() const noexcept { return int32_t(FActivatedSecurityHandlers.size()); }
  TElPDFSecurityHandler* GetActivatedSecurityHandler(int32_t index) const;
  TElPDFPublicKeyRevocationInfo& GetDSSRevocationInfo() {
    ReadPendingSignatures();
    return *FDSSRevocationInfo;
  }
  TElPDFLegalContentAttestation& GetLegalContentAttestation() noexcept { return *FLegalContentAttestation; }
  TElStringList& GetFieldNames() noexcept { return FFieldNames; }

  bool GetActivateSecurityHandlers() const noexcept { return FActivateSecurityHandlers; }
  void SetActivateSecurityHandlers(bool v) noexcept { FActivateSecurityHandlers = v; }
  bool GetOwnActivatedSecurityHandlers() const noexcept { return FOwnActivatedSecurityHandlers; }
  void SetOwnActivatedSecurityHandlers(bool v) noexcept { FOwnActivatedSecurityHandlers = v; }
  bool GetCompress() const noexcept { return FCompress; }
  void SetCompress(bool v) noexcept { FCompress = v; }
  uint32_t GetAssemblyOptions() const noexcept { return FAssemblyOptions; }
  void SetAssemblyOptions(uint32_t v) noexcept { FAssemblyOptions = v; }
  bool GetAdobe8Compatibility() const noexcept { return FAdobe8Compatibility; }
  void SetAdobe8Compatibility(bool v) noexcept { FAdobe8Compatibility = v; }
  const std::string& GetCustomDataKey() const noexcept { return FCustomDataKey; }
  uint8_t GetDecryptionMode() const noexcept { return FDecryptionMode; }
  // 0xB0054 while a document is open.
  void SetDecryptionMode(uint8_t mode);

  TSBPDFProgressEvent OnProgress;
  TSBPDFCreateTemporaryStreamEvent OnCreateTemporaryStream;
  TSBPDFDecryptionInfoNeededEvent OnDecryptionInfoNeeded;
  TSBPDFPrepareSignatureWidgetEvent OnPrepareSignatureWidget;
  TSBPDFBeforeSignEvent OnBeforeSign;

private:
  // Open, OpenReadOnly and OpenInPlace; a read-only document starting at
  // position 0 is read in place.
  void OpenFrom(TElStream& source, bool readOnly, bool inPlace = false);
  TElStream* GetWorkingStream();
  void LoadDocument(TElStream& stream);
  void AnalyzeStructure();
  void ReadLinearization();
  void ReadLastObjectNumber();
  void ActivateEncryptionHandler();
  void FreeEncryptionHandler();
  void ClearActivatedSecurityHandlers();
  void RelayFileProgress(TObject* sender, int32_t percent, bool& cancel);
  void CheckCanAddSignature();
  // With `rangesMayFail`, a /ByteRange that is missing or is not pairs of
  // whole numbers leaves the signature with FByteRangeFault said, no ranges
  // and no handler; otherwise it fails the reading.
  void ReadSignatureDictionary(TElPDFDictionary* sigDict, TElPDFDictionary* field, TElPDFSignature& sig,
                               bool rangesMayFail = false);
  // Gives the signature a handler the registry makes for the filter and
  // subfilter, which checks the dictionary; none when there is no such
  // handler or handlers are not activated.
  void AttachSignatureHandler(TElPDFDictionary* d, const std::string& filter, const std::string& subFilter,
                              TElPDFSignature& sig);
  std::unique_ptr<TElPDFSignatureInfo> ReadEmptyField(TElPDFDictionary* field);
  // The form's fields and the pages' annotations that may be signature
  // fields, each followed by its descendants; with `documentPages`, the
  // pages are the document's, else those the catalog's page tree reaches.
  // `fromForm`, when given, takes how many of them /Fields reaches (they
  // come first).
  std::vector<TElPDFDictionary*> CollectSignatureFieldCandidates(TElPDFDictionary* catalog, bool documentPages,
                                                                 size_t* fromForm = nullptr);
  TElPDFDictionary* FindFieldOfSignature(TElPDFDictionary* sigDict);
  // The record as the revision it signed holds it: read again from that
  // revision's dictionary when a later one changed it, without the values
  // of signing when that revision holds none.
  std::unique_ptr<TElPDFSignature> SignedRecord(std::unique_ptr<TElPDFSignature> sig, TElPDFDictionary* field);
  // The revision ending at `end` read as a file of its own, with the
  // document's bounds and decryption; while the signatures are read, each
  // revision is read once and shared. With `chainFrom`, the chain is read
  // from that section, not from the last marker before `end`, and nothing
  // is rebuilt (TElPDFFile::SetChainFrom); such a reading is not shared,
  // and `sectionsRead`, when given, takes how many sections it read, the
  // chain read or not.
  std::shared_ptr<TElPDFSignedRevision> ReadRevision(int64_t end, int64_t chainFrom = -1,
                                                     size_t* sectionsRead = nullptr);
  // The latest revision the cross-reference sections its writers wrote
  // give, in a file rebuilt because its last marker's chain does not read:
  // the one read from the latest section (of those the rebuild met) whose
  // own chain reads, that section's offset going to `section`. Nil when
  // none does; `spent` set, and nil, when the look passed the work bound
  // first. While the signatures are read, it is looked for once.
  std::shared_ptr<TElPDFSignedRevision> LatestRevisionBySections(bool& spent, int64_t& section);
  std::shared_ptr<TElPDFSignedRevision> LookForLatestRevisionBySections(bool& spent, int64_t& section);
  // The strings of a signed revision's dictionary decrypted, once.
  void DecryptRevisionStrings(TElPDFDictionary* dict);
  // Every signature a revision of the file signed, found in that
  // revision's form (latest revision aside: its signatures are the ones
  // read from the document as it stands). One the reading has not listed
  // yet is listed under the field that revision signed: judged against
  // that field's value where the field still reads as a signature field
  // with a value, else hidden by a later revision. One listed under
  // another field moves to its own. `fields` are the form's fields as
  // they stand, `readFrom` the field each signature just read came from,
  // and `unread` the signature fields whose value read as no signature:
  // when the revisions to read pass the work bound, those of them no read
  // revision answered are listed as not to be compared.
  // A file whose table was rebuilt by a scan: each signature read through
  // a field that the latest revision, as the file's own chain gives it, no
  // longer carries with that value is hidden, whatever the scan reached;
  // where that chain does not read, the latest revision is that of the
  // latest section whose chain does (LatestRevisionBySections).
  void HideWhatTheChainTookOut(const std::unordered_map<const TElPDFSignature*, TElPDFDictionary*>& readFrom);
  // The revisions that signatures whose ranges the file's bytes write
  // signed, where the revision ends found by markers and chains hold no
  // end: each such revision read up to its ranges' end, as the file its
  // signer wrote, and taken as a revision a signature signed when its own
  // latest revision holds the dictionary of those ranges as a signature
  // field's value. Charged to the work bound; how many were left unread
  // when it was spent is given, and where the first of them ends.
  size_t PlaceSignedRevisionsByTheirOwnReading(int64_t& firstUnread);
  // One record, not valid, for the revisions a signature may have signed
  // that the work bound left unread: named after the revision `first`
  // ends or lies in, counting the `left` candidate ends unread (none: the
  // revisions from that one on were left unread).
  void ListUnreadRevisions(int64_t first, size_t left);
  void ListSignaturesOfRevisions(const std::vector<TElPDFDictionary*>& fields,
                                 std::unordered_map<const TElPDFSignature*, TElPDFDictionary*>& readFrom,
                                 const std::vector<TElPDFDictionary*>& unread);

  // Saving.
  bool SaveDocument();
  void ReloadFile(bool saveFirst);
  // Saves the file layer; while a document decrypted in mode 2 is saved,
  // what the save writes is encrypted for the write only.
  void SaveWorkingFile();
  void RebindFieldDictionaries();
  void BuildSignatureField();
  void WriteSignatureDictionary(TElPDFSignature& sig, TElPDFDictionary* dict);
  void WriteSignatureReferences(TElPDFSignature& sig, TElPDFDictionary* dict);
  TElPDFRef* AddNewObject(TElPDFObject* object);
  bool IsFieldInArray(TElPDFArray* fields, TElPDFDictionary* field);
  void AddAcroFormDefaultResources(TElPDFDictionary* form);
  void UnshareAnnotsArrays(TElPDFDictionary* page);
  void ClearWidgetAppearance(TElPDFDictionary* widget);
  void AddToPageAnnots(TElPDFDictionary* page, TElPDFRef* field);
  void ComputeWidgetRect(TElPDFSignature& sig, const TElPDFPageInfo* page, double (&rect)[4], double& width,
                         double& height, int32_t& rotation);
  // The normal appearance of a visible widget of the given size on the page,
  // turned by the rotation.
  void BuildWidgetAppearance(TElPDFSignature& sig, TElPDFDictionary* widget, double width, double height,
                             int32_t rotation);
  struct TRemovalWalk;
  bool RemoveSignatureFields();
  bool RemoveFieldEntry(TRemovalWalk& walk, TElPDFObject* item, TElPDFArray* parent);
  bool RemoveObjectReferences(TRemovalWalk& walk);
  bool UpdateEmbeddedFiles();
  bool RemoveEmbeddedFiles();
  TElPDFDictionary* EmbeddedFilesLeaf(TElPDFDictionary* catalog);
  bool FAsyncMode = false;
  uint8_t FAsyncSignMode = 0;
  const TElDCParameters* FDCParameters = nullptr;
  ByteArray FPreSignatureData;
  std::unique_ptr<TElDCAsyncState> FAsyncState;
  // The caller's stream size at opening, when the document starts there.
  int64_t FSourceSize = -1;

  std::unique_ptr<TElPDFFile> FPDFFile;
  int64_t FSignedDictionaryWorkLimit = int64_t(1) << 20;
  int64_t FRevisionCacheLimit = int64_t(64) << 20;
  // The revisions read while the signatures are read, by their end; and the
  // dictionaries of theirs whose strings were decrypted.
  bool FKeepRevisions = false;
  // The signatures are read when first asked for (ReadPendingSignatures).
  bool FSignaturesPending = false;
  std::unordered_map<int64_t, std::shared_ptr<TElPDFSignedRevision>> FReadRevisions;
  std::unordered_map<const TElPDFObject*, bool> FDecryptedRevisionDicts;
  std::shared_ptr<TElPDFBlockCache> FRevisionBlocks;
  std::shared_ptr<TElPDFSectionIndex> FRevisionSections;
  // LatestRevisionBySections's answer while the signatures are read, found once.
  struct TLatestBySections {
    bool Looked = false;
    bool Spent = false;
    int64_t Section = -1;
    std::shared_ptr<TElPDFSignedRevision> Revision;
  } FLatestBySections;
  TElPDFSecurityHandler* FEncryptionHandler = nullptr;
  TElStream* FDocumentStream = nullptr;
  int32_t FLastObjectNumber = 0;
  TElStringList FFieldNames;
  bool FLinearized = false;
  bool FActivateSecurityHandlers = true;
  bool FOwnActivatedSecurityHandlers = true;
  std::vector<TElPDFSecurityHandler*> FActivatedSecurityHandlers;
  bool FEncrypted = false;
  bool FDecrypted = false;
  bool FOpened = false;
  bool FReadOnly = false;
  uint64_t FFixedBytesOpening = 0;
  int32_t FLoadedObjectCount = 0;
  bool FReencryptOnSave = false;
  TElStream* FTempStream = nullptr;
  bool FOwnsTempStream = false;
  TElStream* FSourceStream = nullptr;
  std::vector<std::unique_ptr<TElPDFRequirement>> FRequirements;
  std::vector<std::unique_ptr<TElPDFPageInfo>> FPages;
  std::vector<std::unique_ptr<TElPDFFileAttachment>> FAttachments;
  std::vector<std::unique_ptr<TElPDFFileAttachment>> FRemovedAttachments;
  bool FCompress = false;
  uint32_t FAssemblyOptions = 1u << aoAcrobatFriendlyAcroForm;
  bool FSignatureUpdated = false;
  bool FUpdatePending = false;
  bool FAdobe8Compatibility = false;
  bool FCheckPageAnnotations = true;
  std::unique_ptr<TElPDFLegalContentAttestation> FLegalContentAttestation;
  uint8_t FDecryptionMode = 0;
  std::string FCustomDataKey = "RazoR.RozozuRazivuze.AttachedData";
  std::unique_ptr<TElPDFPublicKeyRevocationInfo> FDSSRevocationInfo;
  std::vector<std::unique_ptr<TElPDFSignature>> FSignatures;
  std::vector<std::unique_ptr<TElPDFSignatureInfo>> FEmptySignatureFields;
  std::vector<std::unique_ptr<TElPDFRemovedSignatureInfo>> FRemovedSignatures;
  TElStringList FSignatureFieldNames;
};

}  // namespace ovik
