#pragma once
// A file embedded in the document: its /Filespec dictionary and stream as
// read, or new content to write.
#include <cstdint>
#include <memory>
#include <string>

#include "pdf/model/pdf_containers.h"
#include "pdf/model/pdf_stream.h"
#include "rtl/datetime.h"
#include "rtl/streams.h"

namespace ovik {

class TElPDFFileAttachment {
public:
  TElPDFFileAttachment() = default;

  // The decoded content (decoded once, then kept) copied to the stream.
  // Filters: none or FlateDecode with PNG predictors; inflating stays under
  // the file's caps.
  void SaveContent(TElStream& destination);
  void LoadContentFromStream(TElStream& source);
  void LoadContentFromBytes(ByteSpan buffer, size_t offset, size_t count);

  const std::string& GetName() const noexcept { return FName; }
  void SetName(const std::string& v) { FName = v; FModified = true; }
  const std::string& GetFileName() const noexcept { return FFileName; }
  void SetFileName(const std::string& v) { FFileName = v; FModified = true; }
  const std::string& GetUnicodeFileName() const noexcept { return FUnicodeFileName; }
  void SetUnicodeFileName(const std::string& v) { FUnicodeFileName = v; FModified = true; }
  const std::string& GetDescription() const noexcept { return FDescription; }
  void SetDescription(const std::string& v) { FDescription = v; FModified = true; }
  const std::string& GetSubtype() const noexcept { return FSubtype; }
  void SetSubtype(const std::string& v) { FSubtype = v; FModified = true; }
  TDateTime GetCreationDate() const noexcept { return FCreationDate; }
  void SetCreationDate(TDateTime v) noexcept { FCreationDate = v; FModified = true; }
  TDateTime GetModificationDate() const noexcept { return FModificationDate; }
  void SetModificationDate(TDateTime v) noexcept { FModificationDate = v; FModified = true; }
  int64_t GetSize() const noexcept { return FSize; }
  const ByteArray& GetCheckSum() const noexcept { return FCheckSum; }
  uint8_t GetRelationship() const noexcept { return FRelationship; }
  const std::string& GetRelationshipName() const noexcept { return FRelationshipName; }
  // 0 none, 1 Source, 2 Data, 3 Alternative, 4 Supplement, 5 the given name.
  void SetRelationship(uint8_t relationship, const std::string& name = "");
  // The dictionary whose /AF array lists the file once written; not owned.
  TElPDFDictionary* GetAFHolder() const noexcept { return FAFHolder; }
  void SetAFHolder(TElPDFDictionary* holder) noexcept { FAFHolder = holder; FModified = true; }
  bool GetModified() const noexcept { return FModified; }
  TElPDFDictionary* GetFileSpec() const noexcept { return FFileSpec; }
  TElPDFStream* GetEmbeddedFile() const noexcept { return FEmbeddedFile; }
  TElPDFArray* GetNamesArray() const noexcept { return FNamesArray; }

private:
  friend class TElPDFDocument;
  void LoadContent(ByteSpan data);

  std::string FName, FFileName, FUnicodeFileName, FDescription;
  TElPDFDictionary* FFileSpec = nullptr;
  TElPDFStream* FEmbeddedFile = nullptr;
  TElPDFArray* FNamesArray = nullptr;
  TElPDFDictionary* FAFHolder = nullptr;
  ByteArray FData;
  std::string FSubtype;
  int64_t FSize = 0;
  TDateTime FCreationDate = 0;
  TDateTime FModificationDate = 0;
  ByteArray FCheckSum;
  std::unique_ptr<TElMemoryStream> FContent;
  uint8_t FRelationship = 0;
  std::string FRelationshipName;
  bool FModified = false;
};

}  // namespace ovik
