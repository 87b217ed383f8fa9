#pragma once
// A revision of a document read as a file of its own: the document's first
// bytes up to that revision's end, with the cross-reference sections that
// revision ends with. A signature's dictionary is judged against what the
// revision it signed holds.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/model/pdf_file.h"
#include "rtl/streams.h"

namespace ovik {

// The first bytes of another stream, read only, through a block of them
// kept from the last read; the other stream's position is left where it
// was after each read. The other stream does not change while this one is
// read.
class TElPDFPrefixStream : public TElStream {
public:
  TElPDFPrefixStream(TElStream& source, int64_t size) : FSource(source), FSize(size) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t size) override;

private:
  static constexpr int64_t kBlockSize = 1 << 16;
  TElStream& FSource;
  int64_t FSize;
  int64_t FPos = 0;
  int64_t FBlockStart = 0;
  ByteArray FBlock;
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

class TElPDFSecurityHandler;

// The numbered object that holds the object, and the keys that lead from
// its value down to it; nil when it lies in anything but dictionaries.
TElPDFIndirect* HolderOf(TElPDFObject* object, std::vector<std::string>& path);
// The object at the place the holder's number and the keys give, in the file.
TElPDFObject* PlaceIn(TElPDFFile& file, TElPDFIndirect* holder, const std::vector<std::string>& path);
// The strings the signed revision's dictionary reaches (not through /Data)
// decrypted as the document's were: each with the key of the object that
// holds it, except those never encrypted and those inside object streams,
// which are encrypted with their stream.
void DecryptSignedStrings(TElPDFDictionary* dict, TElPDFSecurityHandler& handler, int64_t limit);

}  // namespace ovik
