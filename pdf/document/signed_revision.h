#pragma once
// A revision of a document read as a file of its own: the document's first
// bytes up to that revision's end, with the cross-reference sections that
// revision ends with. A signature's dictionary is judged against what the
// revision it signed holds.
#include <cstdint>
#include <memory>

#include "pdf/model/pdf_file.h"
#include "rtl/streams.h"

namespace ovik {

// The first bytes of another stream, read only; the other stream's position
// is left where it was after each read.
class TElPDFPrefixStream : public TElStream {
public:
  TElPDFPrefixStream(TElStream& source, int64_t size) : FSource(source), FSize(size) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t size) override;

private:
  TElStream& FSource;
  int64_t FSize;
  int64_t FPos = 0;
};

class TElPDFSignedRevision {
public:
  // Binds the revision to the first `end` bytes of the stream; Load reads
  // its sections.
  TElPDFSignedRevision(TElStream& source, int64_t end) : FView(source, end), FFile(&FView) {}
  TElPDFSignedRevision(const TElPDFSignedRevision&) = delete;
  TElPDFSignedRevision& operator=(const TElPDFSignedRevision&) = delete;
  TElPDFFile& GetFile() noexcept { return FFile; }

private:
  TElPDFPrefixStream FView;
  TElPDFFile FFile;
};

}  // namespace ovik
