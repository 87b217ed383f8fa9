// The PDF signer's edit-session operations on the open document: embedded
// files and validating one existing signature again.
#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pdf/pdf_signer.h"
#include "pdf/document/file_attachment.h"
#include "pdf/document/pdf_document.h"
#include "rtl/streams.h"

namespace ovik {

namespace {
constexpr int32_t kAttachState = 0x100003;
}  // namespace

void CPDFSigner::AddAttachment(const ByteArray& Data, const std::string& ObjName,
                               const std::string& FileName, const std::string& Description,
                               const std::string& SubType, const std::string& CDate, const std::string& MDate) {
  if (!FPDFDocument) CDavUtils::RaiseException(kAttachState, "The document is not opened");
  // Content and dates are read first: a failure leaves no half-made entry.
  const TDateTime created = CDate.empty() ? TDateTime(0) : CDavUtils::StringToDateTime(CDate);
  const TDateTime modified = MDate.empty() ? TDateTime(0) : CDavUtils::StringToDateTime(MDate);
  TElPDFFileAttachment& a = *FPDFDocument->GetAttachment(FPDFDocument->AddAttachment());
  a.LoadContentFromBytes(Data, 0, Data.size());
  a.SetName(ObjName);
  a.SetFileName(FileName);
  a.SetUnicodeFileName(FileName);
  a.SetDescription(Description);
  a.SetSubtype(SubType);
  a.SetCreationDate(created);
  a.SetModificationDate(modified);
  RegisterAttachment(a);
  FDocumentChanged = true;
}

void CPDFSigner::Do_AttachBytes(const ByteArray& Data, const std::string& ObjName, const std::string& FileName,
                                const std::string& Description, const std::string& SubType, const std::string& CDate,
                                const std::string& MDate) {
  AddAttachment(Data, ObjName, FileName, Description, SubType, CDate, MDate);
}

void CPDFSigner::Do_AttachFile(const std::string& Path, const std::string& ObjName, const std::string& FileName,
                               const std::string& Description, const std::string& SubType, const std::string& CDate,
                               const std::string& MDate) {
  if (!FPDFDocument) CDavUtils::RaiseException(kAttachState, "The document is not opened");
  AddAttachment(ReadFileBytes(Path), ObjName, FileName, Description, SubType, CDate, MDate);
}

void CPDFSigner::Do_AttachStream(TElStream* Stream, const std::string& ObjName, const std::string& FileName,
                                 const std::string& Description, const std::string& SubType,
                                 const std::string& CDate, const std::string& MDate) {
  if (!FPDFDocument) CDavUtils::RaiseException(kAttachState, "The document is not opened");
  AddAttachment(Stream ? CBaseUtils::GetBytesFromStream(Stream) : ByteArray(), ObjName, FileName, Description, SubType,
                CDate, MDate);
}

void CPDFSigner::Do_Revalidate(int32_t Index) { RevalidateSignature(Index); }

}  // namespace ovik
