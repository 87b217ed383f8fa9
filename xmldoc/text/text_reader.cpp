/*
 * Reads a byte stream block by block, decodes each block to UTF-16 and hands out characters one at
 * a time, keeping line, column and file position for error reports. Attaching a source settles the
 * encoding from a byte-order mark or a default; sources other than memory and file streams are
 * wrapped in a buffer that allows limited seeking back. A bad UTF-8 or UTF-16 sequence can be
 * noted while its block loads and reported once reading reaches it. One character can be given
 * back, which the string and line-break readers depend on. Errors go through RaiseException, which
 * records the position and the surrounding text.
 */
#include "xmldoc/text/text_reader.h"

#include <algorithm>
#include <cstring>

#include "rtl/text.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik {

// --- exceptions and errors --------------------------------------------------------

EOTextReaderException::EOTextReaderException(const TOTextParseError& error, const std::string& reason)
    : Exception(std::string(), error.GetErrorCode()),
      FURL(error.GetURL()),
      FReason(reason),
      FSrcText(error.GetSrcText()),
      FFilePos(error.GetFilePos()),
      FLinePos(error.GetLinePos()),
      FLine(error.GetLine()),
      FSrcTextPos(error.GetSrcTextPos()) {
  // Set here rather than through the base class, since the text is built from the members copied
  // above.
  FMessage = reason + "\r\n\r\n" + GetFormattedErrorText();
}

std::string EOTextReaderException::GetFormattedErrorText() const {
  std::string s = OXmlLng_ReadingAt;
  if (!FURL.empty()) s += "\r\n" + XmlFormat(OXmlLng_URL, {FURL});
  s += "\r\n" + XmlFormat(OXmlLng_Line, {IntToStr(FLine)});
  s += "\r\n" + XmlFormat(OXmlLng_Char, {IntToStr(FLinePos)});
  s += "\r\n" + XmlFormat(OXmlLng_PositionInSourceStub, {IntToStr(FSrcTextPos)});
  s += "\r\n" + OXmlLng_SourceStub;
  s += "\r\n" + XmlFormat(OXmlLng_SourceStubText, {FSrcText});
  return s;
}

void TOTextParseError::RaiseAndEatException() const {
  try {
    RaiseException();
  } catch (const EOTextReaderException&) {
  }
}

// --- buffered read stream ----------------------------------------------------------

// Reads a forward-only stream in blocks. While flushing is blocked every
// byte fetched is kept, so the reader can seek back to where it began (an
// encoding switch reads the source again); unblocked, bytes already read
// are dropped.
class TOBufferedReadStream : public TElStream {
public:
  TOBufferedReadStream(TElStream* source, bool ownsSource, int32_t blockSize)
      : FSource(source), FOwnsSource(ownsSource), FBlockSize(blockSize < 512 ? 512 : blockSize) {
    FStart = FPos = source->GetPosition();
  }
  ~TOBufferedReadStream() override {
    if (FOwnsSource) delete FSource;
  }
  int64_t Read(void* buffer, int64_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
      int64_t end = FStart + int64_t(FData.size());
      if (FPos >= end && !Fill()) break;
      end = FStart + int64_t(FData.size());
      int64_t n = std::min(count - done, end - FPos);
      std::memcpy(out + done, FData.data() + (FPos - FStart), size_t(n));
      FPos += n;
      done += n;
    }
    Compact();
    return done;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("read-only stream"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t target = origin == soBeginning ? offset : origin == soCurrent ? FPos + offset : GetSize() + offset;
    // With FStart 1000 and 600 bytes held, targets 1000 to 1600 are accepted; 1600 is the end of
    // the held data, where the next Read fetches more.
    if (target < FStart || target > FStart + int64_t(FData.size()))
      throw EStreamError("the buffered stream cannot seek outside the data it holds");
    FPos = target;
    return FPos;
  }
  int64_t GetSize() override { return FSource->GetSize(); }
  void SetSize(int64_t) override { throw EWriteError("read-only stream"); }
  void Block() { ++FBlocked; }
  void Unblock() {
    if (FBlocked > 0) --FBlocked;
    Compact();
  }

private:
  bool Fill() {
    size_t old = FData.size();
    FData.resize(old + size_t(FBlockSize));
    int64_t n = FSource->Read(FData.data() + old, FBlockSize);
    // Cut back to what really arrived, also on a failed read; spare bytes left here would be
    // handed out as data.
    FData.resize(old + size_t(n > 0 ? n : 0));
    return n > 0;
  }
  void Compact() {
    if (FBlocked > 0) return;
    size_t drop = size_t(FPos - FStart);
    // Dropping waits until a full block has been read, since each erase moves the remaining bytes.
    // Until then seeking back to FStart works; afterwards FPos is the earliest position left.
    if (drop < size_t(FBlockSize)) return;
    FData.erase(FData.begin(), FData.begin() + std::ptrdiff_t(drop));
    FStart = FPos;
  }
  TElStream* FSource;
  bool FOwnsSource;
  int32_t FBlockSize;
  // FData holds the source bytes from offset FStart on. FPos is the reading offset and stays
  // between FStart and FStart + FData.size(); both count in the source's own positions.
  ByteArray FData;
  int64_t FStart = 0, FPos = 0;
  int32_t FBlocked = 0;
};

// --- text reader ----------------------------------------------------------------

namespace {

// Continuation bytes the UTF-8 sequence around the last byte still lacks.
int32_t UTF8MissingTrailBytes(const uint8_t* data, int32_t length) {
  if (length <= 0) return 0;
  // For a block ending in E2 82 the search passes 82, finds E2 with need 3 and present 2, and
  // returns 1. Six bytes is the longest form counted, so there is no point in looking further
  // back.
  for (int32_t back = 0; back < 6 && back < length; ++back) {
    uint8_t b = data[length - 1 - back];
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
    int32_t need;
    if (b < 0x80) need = 1;
    else if ((b & 0xE0) == 0xC0) need = 2;
    else if ((b & 0xF0) == 0xE0) need = 3;
    else if ((b & 0xF8) == 0xF0) need = 4;
    else if ((b & 0xFC) == 0xF8) need = 5;
    else if ((b & 0xFE) == 0xFC) need = 6;
    else return 0;
    int32_t present = back + 1;
    return need > present ? need - present : 0;
  }
  return 0;
}

// Length announced by the byte at the start of a sequence (1 for ASCII and
// for bytes that cannot start one).
int32_t UTF8SequenceLength(uint8_t b) {
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  if ((b & 0xFC) == 0xF8) return 5;
  if ((b & 0xFE) == 0xFC) return 6;
  return 1;
}

std::string HexBytes(const uint8_t* data, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "$" + IntToHex(data[i], 2);
  return s;
}

}  // namespace

TOTextReader::TOTextReader(int32_t bufferSize) { SetBufferSize(bufferSize); }

TOTextReader::TOTextReader(TElStream* stream, const TEncodingPtr& defaultEncoding, int32_t bufferSize)
    : TOTextReader(bufferSize) {
  InitStream(stream, defaultEncoding);
}

TOTextReader::~TOTextReader() { ReleaseDocument(); }

void TOTextReader::ResetBlock() {
  FTempString.clear();
  FTempStringPosition = 0;
  FFallbackReason.clear();
  FFallbackLine = FFallbackLinePosition = 0;
  FInvalidAt = -1;
  FInvalidReason.clear();
}

void TOTextReader::AttachStream(TElStream* stream, bool ownsStream, const TEncodingPtr& defaultEncoding) {
  FEOF = false;
  // Owned from the first step, so a stream handed over is freed even if a later step throws.
  std::unique_ptr<TElStream> owned(ownsStream ? stream : nullptr);
  ReleaseDocument();
  FStream = stream;
  FOwnedStream = std::move(owned);
  FStreamPosition = FStreamStartPosition = stream->GetPosition();
  FStreamSize = stream->GetSize();
  FParseError.reset();
  // Keeps the bytes read for mark detection in the buffer, so that the Seek below can go back over
  // them.
  BlockFlushTempBuffer();
  // Without a default, the encoding of the previous document or one set beforehand is carried
  // over; the system's encoding comes last.
  TEncodingPtr candidate = defaultEncoding ? defaultEncoding : FEncoding;
  if (!candidate) candidate = SystemAnsiEncoding();
  if (FStreamSize - FStreamPosition >= 2) {
    uint8_t head[4];
    int32_t n = ReadSourceBytes(head, 4);
    // Kept apart from candidate, because DetectBOM resets its output before it uses the default:
    // one variable for both would end up null.
    TEncodingPtr found;
    int32_t markLength = DetectBOM(ByteSpan(head, size_t(n)), found, candidate);
    candidate = found;
    FStreamPosition += markLength;
    FStream->Seek(FStreamPosition, soBeginning);
  }
  UnblockFlushTempBuffer();
  FBOMFound = FStreamPosition != FStreamStartPosition;
  FEncoding = candidate;
  ResetBlock();
  FPreviousChar = 0;
  FReadFromUndo = false;
  FFilePosition = 0;
  FLinePosition = 0;
  FLine = 1;
  FURL.clear();
}

void TOTextReader::InitFile(const std::string& fileName, const TEncodingPtr& defaultEncoding) {
  auto* fs = new TElFileStream(fileName, fmOpenRead);
  AttachStream(fs, true, defaultEncoding);
  // Set last, as AttachStream clears FURL.
  FURL = fileName;
}

void TOTextReader::InitStream(TElStream* stream, const TEncodingPtr& defaultEncoding) {
  if (dynamic_cast<TElMemoryStream*>(stream) != nullptr || dynamic_cast<TElFileStream*>(stream) != nullptr) {
    AttachStream(stream, false, defaultEncoding);
  } else {
    // The reader owns the wrapper, but the source inside it stays the caller's and must live as
    // long as reading goes on.
    AttachStream(new TOBufferedReadStream(stream, false, FBufferSize), true, defaultEncoding);
  }
}

void TOTextReader::InitString(std::string_view utf8) {
  ByteArray bytes = Utf8ToUtf16LE(utf8);
  AttachStream(new TElMemoryStream(std::move(bytes)), true, nullptr);
  // AttachStream may take the first units for a mark: U+BBEF followed by U+00BF has the bytes EF
  // BB BF 00, which look like a UTF-8 mark. SetEncoding then sees a different encoding and rewinds
  // to the first byte, so the text is read in full.
  SetEncoding(NativeStringEncoding());
}

void TOTextReader::InitString_UTF8(std::string_view utf8) {
  AttachStream(new TElMemoryStream(BytesOf(utf8)), true, nullptr);
  SetEncoding(UTF8Encoding());
}

void TOTextReader::InitBuffer(ByteSpan buffer, const TEncodingPtr& defaultEncoding) {
  AttachStream(new TElMemoryStream(ToByteArray(buffer)), true, defaultEncoding);
}

void TOTextReader::ReleaseDocument() {
  FOwnedStream.reset();
  FStream = nullptr;
}

void TOTextReader::SetEncoding(const TEncodingPtr& encoding) {
  if (encoding == FEncoding) return;
  FEncoding = encoding;
  if (FStream != nullptr) {
    // Back to before any byte-order mark, not after it. A buffered source throws here once it has
    // dropped its first bytes, so a late switch needs BlockFlushTempBuffer in force from the
    // start. Line and column stay as they are; ResetPosition restarts those.
    FStream->Seek(FStreamStartPosition, soBeginning);
    FStreamPosition = FStreamStartPosition;
    ResetBlock();
  }
}

void TOTextReader::ResetPosition() noexcept {
  FPreviousChar = 0;
  FReadFromUndo = false;
  FFilePosition = 0;
  FLinePosition = 0;
  FLine = 1;
}

void TOTextReader::BlockFlushTempBuffer() {
  if (auto* b = dynamic_cast<TOBufferedReadStream*>(FStream)) b->Block();
}

void TOTextReader::UnblockFlushTempBuffer() {
  if (auto* b = dynamic_cast<TOBufferedReadStream*>(FStream)) b->Unblock();
}

int32_t TOTextReader::ReadSourceBytes(uint8_t* dest, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int64_t n = FStream->Read(dest + done, count - done);
    if (n <= 0) break;
    done += int32_t(n);
  }
  return done;
}

void TOTextReader::LoadNextBlock() {
  // RaiseException sets this flag while it collects source text; a load at that point would
  // replace the block it is reading from.
  if (FInLoadStringFromStream || FStream == nullptr) return;
  int64_t remaining = FStreamSize - FStreamPosition;
  int32_t n = int32_t(std::min<int64_t>(FBufferSize, remaining > 0 ? remaining : 0));
  if (n <= 0) return;
  ByteArray& block = FBlock;
  // Six spare bytes leave room for the completion below: up to five missing UTF-8 trail bytes, or
  // one odd byte plus a two-byte trail surrogate.
  block.resize(size_t(n) + 6);
  int32_t got = ReadSourceBytes(block.data(), n);
  const uint32_t cp = FEncoding->GetCodePage();
  const bool utf16 = cp == 1200 || cp == 1201;
  if (got > 0 && cp == 65001) {
    // Keep the last character whole.
    int32_t missing = UTF8MissingTrailBytes(block.data(), got);
    if (missing > 0) got += ReadSourceBytes(block.data() + got, missing);
  } else if (got > 0 && utf16) {
    // Whole code units, and a leading surrogate with its trail.
    if (got % 2 != 0) got += ReadSourceBytes(block.data() + got, 1);
    if (got >= 2 && got % 2 == 0) {
      uint16_t last = cp == 1201 ? LoadBE16(&block[size_t(got) - 2]) : LoadLE16(&block[size_t(got) - 2]);
      if (last >= 0xD800 && last <= 0xDBFF) got += ReadSourceBytes(block.data() + got, 2);
    }
  }
  block.resize(size_t(got));
  FStreamPosition += got;
  ResetBlock();
  bool decoded = DecodeBytes(*FEncoding, block, FTempString);
  if (decoded && utf16 && !FAllowASCIIFallback) CheckSurrogates(block);
  if (!decoded && !block.empty()) {
    std::string reason;
    size_t badAt = block.size();
    if (FEncoding->GetCodePage() == 65001) {
      // Name the first sequence that does not decode.
      for (size_t i = 0; i < block.size();) {
        size_t len = std::min<size_t>(size_t(UTF8SequenceLength(block[i])), block.size() - i);
        std::u16string one;
        if (!DecodeBytes(*FEncoding, ByteSpan(block.data() + i, len), one)) {
          reason = XmlFormat(OXmlLng_InvalidUTF8Char, {HexBytes(block.data() + i, len)});
          badAt = i;
          break;
        }
        i += len;
      }
    } else {
      reason = XmlFormat(OXmlLng_InvalidStringInEncoding,
                         {Latin1ToUtf8(StringOf(block)), FEncoding->GetDisplayName()});
    }
    if (FAllowASCIIFallback) {
      // One unit per byte, so the two bytes C3 A9 become two question marks. The reason is kept
      // for RaiseASCIIFallbackError rather than raised.
      FTempString.resize(block.size());
      for (size_t i = 0; i < block.size(); ++i) FTempString[i] = block[i] < 128 ? char16_t(block[i]) : u'?';
      FFallbackReason = reason;
      // Worked out now, while FLine and FLinePosition still stand at the start of this block.
      if (badAt < block.size()) PositionInBlock(block, badAt, FFallbackLine, FFallbackLinePosition);
    } else if (FEncoding->GetCodePage() == 65001) {
      ReportInvalidUTF8(block);
    } else {
      // The block cannot be read: reading ends here.
      FStreamPosition = FStreamSize;
      if (!FParseError) RaiseException(&MakeParseError<TOTextParseErrorInvalidCharacter>, reason);
    }
  }
}

void TOTextReader::ReportInvalidUTF8(const ByteArray& block) {
  FTempString.clear();
  for (size_t i = 0; i < block.size();) {
    size_t len = std::min<size_t>(size_t(UTF8SequenceLength(block[i])), block.size() - i);
    std::u16string one;
    if (DecodeBytes(*FEncoding, ByteSpan(block.data() + i, len), one)) {
      FTempString += one;
      i += len;
      continue;
    }
    if (FIgnoreInvalidCharacters) {
      // Skips one byte, not the announced length: in C3 41 the C3 goes and 41 is still read as A.
      ++i;
      continue;
    }
    DeferInvalid(FTempString.size(), block.data() + i, len,
                 XmlFormat(OXmlLng_InvalidUTF8Char, {HexBytes(block.data() + i, len)}));
    return;
  }
}

// UTF-16 decodes unit by unit: a surrogate without its partner is no
// character, and is refused rather than read as a replacement character.
void TOTextReader::CheckSurrogates(const ByteArray& block) {
  std::u16string& t = FTempString;
  // Units are moved down in place over dropped ones; kept never passes i, so nothing is
  // overwritten before it is read.
  size_t kept = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char16_t c = t[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
        t[kept++] = c;
        t[kept++] = t[++i];
        continue;
      }
      if (FIgnoreInvalidCharacters) continue;
      // Unit i is bytes 2i and 2i+1 of the block.
      DeferInvalid(kept, block.data() + 2 * i, 2,
                   XmlFormat(OXmlLng_InvalidStringInEncoding,
                             {HexBytes(block.data() + 2 * i, 2), FEncoding->GetDisplayName()}));
      return;
    }
    t[kept++] = c;
  }
  t.resize(kept);
}

void TOTextReader::DeferInvalid(size_t goodChars, const uint8_t* bad, size_t badLength, std::string reason) {
  // Units from goodChars on are the bad bytes, one unit each, and are no text. FInvalidAt marks
  // that border: ReadNextCharSlow stops there unless a source stub is being collected.
  FTempString.resize(goodChars);
  // The bad bytes show in the error's source stub.
  for (size_t k = 0; k < badLength; ++k) FTempString += char16_t(bad[k]);
  FInvalidAt = int32_t(goodChars);
  FInvalidReason = std::move(reason);
}

void TOTextReader::PositionInBlock(const ByteArray& block, size_t index, int64_t& line,
                                   int64_t& linePosition) const {
  line = FLine;
  linePosition = FLinePosition;
  // A block may open with the LF of a CR LF pair whose CR ended the previous block; starting from
  // that CR keeps the pair one line break.
  uint8_t previous = FPreviousChar == u'\r' ? '\r' : 0;
  for (size_t i = 0; i < index && i < block.size(); ++i) {
    const uint8_t b = block[i];
    if (b == '\n' || b == '\r') {
      if (b == '\r' || previous != '\r') ++line;
      linePosition = 0;
    } else if ((b & 0xC0) != 0x80) {
      linePosition += b >= 0xF0 ? 2 : 1;  // a character past U+FFFF is two code units
    }
    previous = b;
  }
  // For the bytes 61 C3 A9 and then a bad one, from column 0: 61 makes 1, C3 makes 2, A9 adds
  // nothing, and the bad byte is column 3.
  ++linePosition;  // the byte itself
}

void TOTextReader::RaiseAt(int64_t line, int64_t linePosition, TOTextParseErrorClass errorClass,
                           const std::string& reason) {
  // The destructor puts the position back even when RaiseException leaves by a throw.
  struct Restore {
    TOTextReader& r;
    int64_t line, linePosition;
    ~Restore() {
      r.FLine = line;
      r.FLinePosition = linePosition;
    }
  } restore{*this, FLine, FLinePosition};
  FLine = line;
  FLinePosition = linePosition;
  RaiseException(errorClass, reason);
}

void TOTextReader::RaiseASCIIFallbackError(TOTextParseErrorClass errorClass) {
  if (FFallbackLine > 0) RaiseAt(FFallbackLine, FFallbackLinePosition, errorClass, FFallbackReason);
  else RaiseException(errorClass, FFallbackReason);
}

void TOTextReader::RaiseDeferredInvalid() {
  std::string reason = std::move(FInvalidReason);
  // Cleared before raising, since the error may leave this method as an exception and must not be
  // reported again by the next read.
  FInvalidAt = -1;
  FTempStringPosition = std::min(FTempStringPosition, int32_t(FTempString.size()));
  // Reading stands just before the bad sequence: its column is the next.
  if (!FParseError) RaiseAt(FLine, FLinePosition + 1, &MakeParseError<TOTextParseErrorInvalidCharacter>, reason);
  // Reading ends at this block when processing goes on.
  FTempString.clear();
  FTempStringPosition = 0;
  FStreamPosition = FStreamSize;
}

bool TOTextReader::ReadNextCharSlow(char16_t& outChar) {
  // The character comes from FPreviousChar, not from the block. A line break resets the column but
  // does not count the line again, since UndoRead left FLine alone.
  if (FReadFromUndo) {
    outChar = FPreviousChar;
    FReadFromUndo = false;
    if (outChar == u'\r' || outChar == u'\n') FLinePosition = 0;
    else ++FLinePosition;
    ++FFilePosition;
    return true;
  }
  if (FEOF) {
    outChar = 0;
    return false;
  }
  // A sequence that does not decode is reported when reading reaches it.
  for (;;) {
    const bool deferred = FInvalidAt >= 0 && !FInLoadStringFromStream;
    if (deferred && FTempStringPosition >= FInvalidAt) {
      RaiseDeferredInvalid();
      continue;
    }
    if (FTempStringPosition < int32_t(FTempString.size())) break;
    LoadNextBlock();
    // A load that gives no text but notes a bad sequence at index 0 is not the end: the next pass
    // reports it.
    if (FTempStringPosition >= int32_t(FTempString.size()) && !(FInvalidAt >= 0 && !FInLoadStringFromStream)) {
      FEOF = true;
      outChar = 0;
      // The source is let go at the end of the text, which frees an owned stream; SetEncoding can
      // no longer rewind after this.
      ReleaseDocument();
      return false;
    }
  }
  TakeChar(outChar);
  return true;
}

void TOTextReader::UndoRead() {
  // There is room for one character given back, so a second undo without a read in between is
  // refused.
  if (FReadFromUndo) throw EOTextReader(OXmlLng_UndoTwice);
  if (FEOF) return;
  FReadFromUndo = true;
  // A line break given back leaves the column at the start of its line.
  if (FLinePosition > 0) --FLinePosition;
  --FFilePosition;
}

std::u16string TOTextReader::ReadString(int32_t maxChars, bool breakAtNewLine, bool moveCaretAfterNewLine) {
  std::u16string out;
  if (maxChars <= 0) return out;
  out.reserve(size_t(std::min(maxChars, 8192)));
  char16_t c;
  while (int32_t(out.size()) < maxChars && ReadNextChar(c)) {
    if (breakAtNewLine && (c == u'\r' || c == u'\n')) {
      UndoRead();
      break;
    }
    out += c;
  }
  // Takes one line break, whether CR, LF or CR LF, and puts back anything else. For ab CR LF cd
  // and maxChars 10, ab is returned and c is read next; with maxChars 1, b is read here and given
  // back.
  if (breakAtNewLine && moveCaretAfterNewLine && ReadNextChar(c)) {
    if (c == u'\r') {
      if (ReadNextChar(c) && c != u'\n') UndoRead();
    } else if (c != u'\n') {
      UndoRead();
    }
  }
  return out;
}

std::u16string TOTextReader::ReadLineBreak() {
  char16_t c;
  if (!ReadNextChar(c)) return std::u16string();
  if (c == u'\n') return u"\n";
  if (c == u'\r') {
    char16_t d;
    if (ReadNextChar(d)) {
      if (d == u'\n') return u"\r\n";
      UndoRead();
    }
    return u"\r";
  }
  return std::u16string();
}

std::u16string TOTextReader::ReadPreviousString(int32_t maxChars, bool breakAtNewLine) {
  // Looks no further back than the current block, so soon after a block change the result is
  // short. With 12 units delivered and 30 asked for, at most 12 come back, fewer if a line break
  // cuts them.
  int32_t delivered = GetTempStringPosition();
  if (delivered > int32_t(FTempString.size())) delivered = int32_t(FTempString.size());
  int32_t n = std::min(maxChars, delivered);
  if (n <= 0) return std::u16string();
  std::u16string s = FTempString.substr(size_t(delivered - n), size_t(n));
  if (breakAtNewLine) {
    size_t p = s.find_last_of(u"\r\n");
    if (p != std::u16string::npos) s = s.substr(p + 1);
  }
  return s;
}

void TOTextReader::RaiseException(TOTextParseErrorClass errorClass, const std::string& reason) {
  std::shared_ptr<TOTextParseError> e = errorClass();
  e->FURL = FURL;
  e->FReason = reason;
  // The position is copied before the stub is collected, because the reads below move the
  // counters.
  e->FLine = FLine;
  e->FLinePos = FLinePosition;
  e->FFilePos = FFilePosition;
  std::u16string before = ReadPreviousString(30, true);
  e->FSrcTextPos = int32_t(before.size());
  // The stub shows what follows, as far as the current block holds it.
  bool guard = FInLoadStringFromStream;
  // Keeps the reads below within the loaded block: nothing more is loaded, and a deferred bad
  // sequence is shown as text instead of raising a second error from here.
  FInLoadStringFromStream = true;
  std::u16string after;
  char16_t c;
  bool wasEOF = FEOF;
  while (after.size() < 10 && FTempStringPosition < int32_t(FTempString.size()) && !FEOF) {
    if (!ReadNextChar(c)) break;
    if (c == u'\r' || c == u'\n') {
      UndoRead();
      break;
    }
    after += c;
  }
  FEOF = wasEOF;
  FInLoadStringFromStream = guard;
  e->FSrcText = Utf16ToUtf8(before + after);
  // Stored before any throw, so the error can be looked at whichever handling is chosen; under
  // ehSilent nothing else signals it here.
  FParseError = e;
  switch (FErrorHandling) {
    case ehSilent: break;
    case ehRaiseAndEat: e->RaiseAndEatException(); break;
    case ehRaise: e->RaiseException();
  }
}

void TOTextReader::RaiseExceptionFmt(TOTextParseErrorClass errorClass, const std::string& reason,
                                     std::initializer_list<std::string> args) {
  // The first error wins: later ones are dropped until FParseError is cleared, as AttachStream
  // does.
  if (FParseError) return;
  RaiseException(errorClass, XmlFormat(reason, args));
}

}  // namespace ovik
