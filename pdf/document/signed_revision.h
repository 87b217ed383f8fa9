#pragma once
// A revision of a document read as a file of its own: the document's first
// bytes up to that revision's end, with the cross-reference sections that
// revision ends with. A signature's dictionary is judged against what the
// revision it signed holds.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf/model/pdf_file.h"
#include "rtl/streams.h"

namespace ovik {

// Blocks of a stream, each read from it once and shared by the views of
// its revisions; past a bound of memory the blocks kept are let go. The
// stream's position is left where it was after each read, and its bytes do
// not change while the blocks are in use.
class TElPDFBlockCache {
public:
  // At most `maxBytes` of blocks are kept (one block at least).
  TElPDFBlockCache(TElStream& source, int64_t maxBytes) : FSource(source), FMaxBytes(maxBytes) {}
  TElPDFBlockCache(const TElPDFBlockCache&) = delete;
  TElPDFBlockCache& operator=(const TElPDFBlockCache&) = delete;
  ~TElPDFBlockCache() { Forget(); }
  // Up to `count` bytes from `position` on, at most to the end of its block.
  int64_t Read(int64_t position, void* buffer, int64_t count);
  // Lets go of the blocks kept: from then on only the block last read is
  // kept, and any other is read from the stream again when asked for.
  void Release();
  int64_t GetBytes() const noexcept { return FBytes; }
  // The bytes the block caches of the process hold together.
  static int64_t HeldBytes() noexcept;

  static constexpr int64_t kBlockSize = 1 << 14;

private:
  void Forget();

  TElStream& FSource;
  int64_t FMaxBytes;
  std::unordered_map<int64_t, ByteArray> FBlocks;
  int64_t FBytes = 0;
};

// The first bytes of another stream, read only, through its blocks.
class TElPDFPrefixStream : public TElStream {
public:
  TElPDFPrefixStream(std::shared_ptr<TElPDFBlockCache> blocks, int64_t size)
      : FBlocks(std::move(blocks)), FSize(size) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t size) override;

private:
  std::shared_ptr<TElPDFBlockCache> FBlocks;
  int64_t FSize;
  int64_t FPos = 0;
};

class TElPDFSignedRevision {
public:
  // Binds the revision to the first `end` bytes of the blocks' stream;
  // Load reads its sections.
  TElPDFSignedRevision(std::shared_ptr<TElPDFBlockCache> blocks, int64_t end)
      : FView(std::move(blocks), end), FFile(&FView) {}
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
// Where a string's first byte stands in the file: its own offset, or,
// for a string of an object in an object stream stored without a filter
// (its data as the file has it), that data's offset plus the string's
// place in it; -1 in a stream whose data the file holds in another form.
int64_t StringOffsetInFile(TElPDFFile& file, TElPDFObject* string);
// The strings the signed revision's dictionary reaches (not through /Data)
// decrypted as the document's were: each with the key of the object that
// holds it, except those never encrypted and those inside object streams,
// which are encrypted with their stream.
void DecryptSignedStrings(TElPDFDictionary* dict, TElPDFSecurityHandler& handler, int64_t limit);

}  // namespace ovik
