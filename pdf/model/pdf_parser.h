#pragma once
// The reader behind TElPDFFile::ParseObject, for the loader and the recovery
// scan that parse many objects in a row from the same bytes. A memory stream
// is read in place; any other stream through a window of its bytes.
#include <cstdint>
#include <memory>

#include "pdf/model/pdf_file.h"

namespace ovik {

class TElPDFByteReader;

class TElPDFParser {
public:
  // `decodedData`: the bytes are decoded object-stream data, which holds
  // no streams.
  TElPDFParser(TElPDFFile* file, TElStream& stream, bool decodedData = false);
  ~TElPDFParser();
  TElPDFParser(const TElPDFParser&) = delete;
  TElPDFParser& operator=(const TElPDFParser&) = delete;

  // One token or object from the current position; nil at the end. On a
  // failure the position is where the failed token started.
  TElPDFObject* Next();
  int64_t GetPosition() const;
  void SetPosition(int64_t position);
  int64_t GetSize() const;
  // Offset of the first byte of the object Next returned last.
  int64_t GetLastStart() const noexcept { return FLastStart; }
  // Copies up to count bytes at position (fewer at the end of the data).
  ByteArray ReadAt(int64_t position, int64_t count);
  // The stream's position follows the parser's.
  void Sync();

private:
  TElPDFFile* FFile;
  TElStream& FStream;
  std::unique_ptr<TElPDFByteReader> FReader;
  int64_t FLastStart = 0;
  bool FDecodedData;
};

// Puts a stream's position back when a read is done.
class TElPDFPositionKeeper {
public:
  explicit TElPDFPositionKeeper(TElStream& s) : FStream(s), FPos(s.GetPosition()) {}
  ~TElPDFPositionKeeper() {
    try {
      FStream.SetPosition(FPos);
    } catch (...) {
    }
  }
  TElPDFPositionKeeper(const TElPDFPositionKeeper&) = delete;
  TElPDFPositionKeeper& operator=(const TElPDFPositionKeeper&) = delete;

private:
  TElStream& FStream;
  int64_t FPos;
};

// Whether the keyword stands as a whole token at the position.
bool IsPDFKeywordAt(TElPDFParser& parser, int64_t position, const char* keyword);

}  // namespace ovik
