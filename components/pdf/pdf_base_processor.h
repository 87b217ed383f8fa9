#pragma once
// The common base of the PDF processors: where the document comes from and
// where the result goes, the working stream the document is opened on, the
// temporary files it needs, the document's pages and embedded files as
// records, and the document-level configuration names and actions.
#include <cstdint>
#include <memory>
#include <string>

#include "components/pdf/mail_attachment.h"
#include "components/pdf/pdf_records.h"
#include "components/product/product_base.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "rtl/string_list.h"

namespace ovik {

class TElPDFDocument;
class TElPDFFileAttachment;

class CPDFBaseProcessor : public CRozozuRazivuzePrimaryComponentBase {
public:
  CPDFBaseProcessor(TObject* Owner, TObject* SyncObj);
  // Releases the document, a working stream still held and every
  // temporary file; the caller's streams are left alone.
  ~CPDFBaseProcessor() override;

  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;
  std::string ExecuteAction(const std::string& ActionID, CStringNameValuePairCollection& Params) override;
  static void StaticInit() { CRozozuRazivuzePrimaryComponentBase::StaticInit(); }
  static void StaticDestroy() { CRozozuRazivuzePrimaryComponentBase::StaticDestroy(); }

  virtual void FireDocumentLoaded(bool& Cancel) = 0;
  virtual void FireNotification(const std::string& EventID, const std::string& EventParam) {}

  const std::string& GetInputFile() const noexcept { return FInputFile; }
  void SetInputFile(const std::string& Value) { FInputFile = Value; }
  TElStream* GetInputStream() const noexcept { return FInputStream; }
  void SetInputStream(TElStream* Value) noexcept { FInputStream = Value; }
  const ByteArray& GetInputBytes() const noexcept { return FInputBytes; }
  void SetInputBytes(ByteSpan Value) { FInputBytes.assign(Value.begin(), Value.end()); }
  const std::string& GetOutputFile() const noexcept { return FOutputFile; }
  void SetOutputFile(const std::string& Value) { FOutputFile = Value; }
  TElStream* GetOutputStream() const noexcept { return FOutputStream; }
  void SetOutputStream(TElStream* Value) noexcept { FOutputStream = Value; }
  const ByteArray& GetOutputBytes() const noexcept { return FOutputBytes; }

  CPDFDocumentInfo* GetDocumentInfo() const noexcept { return FDocumentInfo.get(); }
  CMailAttachmentCollection* GetAttachedFiles() const noexcept { return FAttachedFiles.get(); }
  CPDFPageCollection* GetPages() const noexcept { return FPages.get(); }
  TElPDFDocument* GetPDFDocument() const noexcept { return FPDFDocument.get(); }
  TElStream* GetPDFStream() const noexcept { return FPDFStream; }
  bool GetDocumentChanged() const noexcept { return FDocumentChanged; }
  void SetDocumentChanged(bool Value) noexcept { FDocumentChanged = Value; }
  bool GetEditMode() const noexcept { return FEditMode; }
  void SetEditMode(bool Value) noexcept { FEditMode = Value; }
  bool GetEnableOldSignatures() const noexcept { return FEnableOldSignatures; }
  const std::string& GetTempPath() const noexcept { return FTempPath; }
  const std::string& GetTempFile() const noexcept { return FTempFile; }
  const TElStringList& GetTempFiles() const noexcept { return FTempFiles; }

  // The data of embedded file Index to Path, else to Stream, else returned.
  ByteArray SaveAttachment(int32_t Index, const std::string& Path, TElStream* Stream);
  ByteArray Do_GetAttachedBytes(int32_t Index) { return SaveAttachment(Index, std::string(), nullptr); }
  void Do_GetAttachedFile(int32_t Index, const std::string& Path) { SaveAttachment(Index, Path, nullptr); }
  void Do_GetAttachedStream(int32_t Index, TElStream* Stream) { SaveAttachment(Index, std::string(), Stream); }

  void OpenInputReadOnly();
  void OpenInputForUpdate();
  void CloseInputReadOnly();
  // The working stream goes to the output only when SaveChanges is set and
  // only as a whole (a file output is put in place by a rename); the stream
  // and the working copy are released on every path.
  void CloseInputForUpdate(bool SaveChanges);
  void RefreshPagesAndAttachments();
  void NotifyDocumentLoaded();
  // The scratch-stream source the processors give the document.
  void HandleCreateTemporaryStream(TObject* Sender, TElStream*& Stream, bool& FreeStream);
  void DeleteTempFiles();
  void RegisterAttachment(TElPDFFileAttachment& Attachment);

protected:
  // Makes the working copy's file (FTempFile) in TempPath and returns it open.
  std::unique_ptr<TElStream> MakeTempFileName();
  // Makes a scratch-stream file in TempPath and returns it open.
  std::unique_ptr<TElStream> MakeTempStreamFileName(std::string& Path);
  // Frees the working stream unless it is the caller's input stream.
  void ReleasePDFStream() noexcept;
  void DeleteWorkingCopy() noexcept;

  std::unique_ptr<TElPDFDocument> FPDFDocument;
  TElStream* FPDFStream = nullptr;
  std::unique_ptr<TElStream> FOwnedPDFStream;
  std::unique_ptr<CPDFDocumentInfo> FDocumentInfo;
  std::unique_ptr<CMailAttachmentCollection> FAttachedFiles;
  std::unique_ptr<CPDFPageCollection> FPages;
  std::string FInputFile;
  std::string FOutputFile;
  TElStream* FInputStream = nullptr;
  TElStream* FOutputStream = nullptr;
  ByteArray FInputBytes;
  ByteArray FOutputBytes;
  bool FDocumentChanged = false;
  bool FEditMode = false;
  bool FEnableOldSignatures = false;
  std::string FTempFile;
  bool FTempFileOwned = false;
  std::string FTempPath;
  TElStringList FTempFiles;

private:
  void CheckInput();
  std::string PageProperty(const std::string& Name);
  std::string EmptyFieldProperty(const std::string& Name);
  std::string SignatureProperty(const std::string& Name);
};

// Registers the PAdES, password and public-key handler classes with the
// document layer, once per process.
void RegisterPDFSecurityHandlers();

// "Name[Index]" with its prefix already cut: the name before "[" and the
// decimal index (CoreException 0x100004 "Invalid property name", or
// "Property index out of bound" for an index not below Count).
// The whole content to a file (put in place by a rename, so a failure
// leaves what was there), else to the caller's stream at its position,
// else returned.
ByteArray WritePDFOutput(TElStream& Content, const std::string& File, TElStream* Stream);

void ParsePropertyIndex(const std::string& Text, int32_t Count, int32_t& Index, std::string& Name);

}  // namespace ovik
