/*
 * Turns the bytes of a stream or string into Unicode code points and back, for the encodings of
 * XML text. A read goes from ReadCharSlow through Fetch to a window lent by TElXMLBufferingStream,
 * or by a TElXMLInputView beneath it, and then to DecodeAt. Written text is encoded, gathered in
 * FOut and passed on by Flush, which must run before the stream is swapped or FPosition is relied
 * on. DetectCodec chooses a codec from the first bytes and CreateCodecByName from a name;
 * TransferTo hands the stream over midway. TElXMLStringCodec works on its own string instead.
 */
#include "xml/core/xml_codec.h"

#include <algorithm>
#include <cstring>

#include "rtl/text.h"
#include "charsets/charset.h"
#include "charsets/unicode_charsets.h"
#include "xml/core/xml_codec_tables.h"
#include "rtl/exceptions.h"
#include "xml/core/xml_errors.h"

namespace ovik {

// ---------------------------------------------------------------------------
// TElXMLInputView

std::unique_ptr<TElXMLInputView> TElXMLInputView::Open(TElStream& stream) {
  // Pointer, size and position are taken once here, so the memory must stay in place while the
  // view lives and later growth is not seen.
  if (auto* m = dynamic_cast<TElMemoryStream*>(&stream))
    return std::unique_ptr<TElXMLInputView>(new TElXMLInputView(m->Memory(), m->GetSize(), m->GetPosition()));
  if (!dynamic_cast<TElFileStream*>(&stream)) return nullptr;
  // Read, not mapped: a mapped file that another process shortens would
  // fault on the lost pages instead of failing as a read does.
  auto v = std::unique_ptr<TElXMLInputView>(new TElXMLInputView(nullptr, stream.GetSize(), stream.GetPosition()));
  // A set FFile is what sends Read and Window down the file path; FData stays null until Window
  // first fills its buffer.
  v->FFile = &stream;
  return v;
}

std::unique_ptr<TElXMLInputView> TElXMLInputView::Open(ByteSpan bytes) {
  return std::unique_ptr<TElXMLInputView>(new TElXMLInputView(bytes.data(), int64_t(bytes.size()), 0));
}

TElXMLInputView::~TElXMLInputView() = default;

int64_t TElXMLInputView::Read(void* buffer, int64_t count) {
  // Seek lets FPos go beyond the end, so such a position has to read as end of data.
  if (count <= 0 || FPos < 0 || FPos >= FSize) return 0;
  int64_t n = std::min(count, FSize - FPos);
  if (!FFile) {
    std::memcpy(buffer, FData + FPos, size_t(n));
  } else {
    // Straight from the file: the window stays as the codec last saw it.
    FFile->SetPosition(FPos);
    n = FFile->Read(buffer, n);
  }
  FPos += n;
  return n;
}

int64_t TElXMLInputView::Write(const void*, int64_t) { return 0; }

int64_t TElXMLInputView::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t to = origin == soBeginning ? offset : origin == soCurrent ? FPos + offset : FSize + offset;
  FPos = std::max<int64_t>(to, 0);
  return FPos;
}

void TElXMLInputView::SetSize(int64_t) { throw EWriteError("Stream write error"); }

// Lends bytes starting at pos without moving FPos. For memory, avail is everything up to the end,
// whatever was wanted; for a file, it is what the current slice still holds. The pointer into a
// slice is good only until the next call that refills it.
const uint8_t* TElXMLInputView::Window(int64_t pos, int64_t want, int64_t& avail) {
  avail = 0;
  if (pos < 0 || pos >= FSize) return nullptr;
  if (!FFile) {
    avail = FSize - pos;
    return FData + pos;
  }
  const int64_t need = std::min({want, kSlice, FSize - pos});
  // Refill when the slice does not cover the whole request. With 50 bytes held from position 100,
  // a need of 8 at 145 ends at 153, beyond 150, so a new slice is read from 145.
  if (pos < FWinPos || pos + need > FWinPos + FWinCount) {
    if (!FWindow) FWindow.reset(new uint8_t[kSlice]);
    const int64_t fill = std::min(kSlice, FSize - pos);
    FWinPos = pos;
    // Emptied before reading, so that a read that throws does not leave old bytes labelled with
    // the new position.
    FWinCount = 0;
    FFile->SetPosition(pos);
    while (FWinCount < fill) {
      const int64_t n = FFile->Read(FWindow.get() + FWinCount, fill - FWinCount);
      if (n <= 0) break;
      FWinCount += n;
    }
    // Short of the size taken at the start: the file was cut meanwhile.
    if (FWinCount < fill) {
      FWinCount = 0;
      throw EReadError("Stream read error");
    }
    FData = FWindow.get();
  }
  avail = FWinPos + FWinCount - pos;
  return FData + (pos - FWinPos);
}

// ---------------------------------------------------------------------------
// TElXMLBufferingStream

TElXMLBufferingStream::TElXMLBufferingStream(TElStream* stream) { SetStream(stream); }

TElXMLBufferingStream::~TElXMLBufferingStream() {
  try {
    // A destructor must not throw, so a failed last write is lost here; call FlushWrites first to
    // learn of it.
    FlushWrites();
  } catch (...) {
  }
}

void TElXMLBufferingStream::SetStream(TElStream* stream) {
  // Pending bytes belong to the old stream at its old position and must go out before either is
  // replaced.
  if (FStream) FlushWrites();
  FStream = stream;
  FView = dynamic_cast<TElXMLInputView*>(stream);
  FBufferCount = 0;
  FWriteCount = 0;
  FSizeCache = -1;
  FPosition = stream ? stream->GetPosition() : 0;
  FBufferPos = FPosition;
}

void TElXMLBufferingStream::FlushWrites() {
  if (!FStream || FWriteCount == 0) return;
  // Sequential writes need no seek, so pipes and sockets can be written to.
  if (FStream->GetPosition() != FBufferPos) FStream->SetPosition(FBufferPos);
  FStream->WriteBuffer(FBuffer.get(), FWriteCount);
  FWriteCount = 0;
  FSizeCache = -1;
}

int64_t TElXMLBufferingStream::GetSize() {
  if (!FStream) return 0;
  // Pending writes may lengthen the stream, so they go out before it is asked for its size.
  if (FWriteCount > 0) FlushWrites();
  if (FSizeCache < 0) FSizeCache = FStream->GetSize();
  return FSizeCache;
}

void TElXMLBufferingStream::SetSize(int64_t size) {
  if (!FStream) return;
  FlushWrites();
  FBufferCount = 0;
  FStream->SetSize(size);
  FSizeCache = -1;
}

bool TElXMLBufferingStream::AtEnd() {
  if (!FStream) return true;
  // While the position lies inside the buffered bytes the first test fails and the stream is not
  // asked for its size.
  return FPosition >= FBufferPos + FBufferCount && FPosition >= GetSize();
}

// Lends bytes at pos without moving FPosition. The pointer stays good only until the buffer is
// refilled or written over, since reading and writing share FBuffer. Fewer bytes than wanted, for
// a want no larger than the buffer, means the stream has ended.
const uint8_t* TElXMLBufferingStream::Peek(int64_t pos, int64_t want, int64_t& avail) {
  avail = 0;
  if (!FStream || pos < 0) return nullptr;
  if (FView) return FView->Window(pos, want, avail);
  if (FWriteCount > 0) FlushWrites();
  if (!FBuffer) FBuffer.reset(new uint8_t[kBufferSize]);
  if (pos >= FBufferPos && pos + want <= FBufferPos + FBufferCount) {
    avail = FBufferPos + FBufferCount - pos;
    return FBuffer.get() + (pos - FBufferPos);
  }
  // The window also ends when the stream does.
  if (pos >= FBufferPos && pos < FBufferPos + FBufferCount && FBufferPos + FBufferCount >= GetSize()) {
    // With a 10-byte stream buffered from 0, a request for 8 at position 7 gets the 3 bytes left,
    // without reading the tail again.
    avail = FBufferPos + FBufferCount - pos;
    return FBuffer.get() + (pos - FBufferPos);
  }
  // The new window starts at pos itself, so a later step back before pos costs another read.
  FStream->SetPosition(pos);
  int64_t got = 0;
  while (got < kBufferSize) {
    int64_t n = FStream->Read(FBuffer.get() + got, kBufferSize - got);
    if (n <= 0) break;
    got += n;
  }
  FBufferPos = pos;
  FBufferCount = got;
  avail = got;
  return got > 0 ? FBuffer.get() : nullptr;
}

int64_t TElXMLBufferingStream::Read(void* buffer, int64_t count) {
  if (!FStream || count <= 0) return 0;
  if (count >= kBufferSize) {
    // A large read bypasses the buffer, so pending writes must reach the stream first or the
    // caller would get the old bytes.
    if (FWriteCount > 0) FlushWrites();
    FStream->SetPosition(FPosition);
    int64_t n = FStream->Read(buffer, count);
    if (n > 0) FPosition += n;
    return std::max<int64_t>(n, 0);
  }
  int64_t avail = 0;
  const uint8_t* p = Peek(FPosition, count, avail);
  int64_t n = std::min(avail, count);
  if (n > 0) {
    std::memcpy(buffer, p, size_t(n));
    FPosition += n;
  }
  return n;
}

int64_t TElXMLBufferingStream::Write(const void* buffer, int64_t count) {
  if (!FStream || count <= 0) return 0;
  // The read window lives in the same memory that the writes are about to fill, so it is given up
  // first.
  FBufferCount = 0;
  if (!FBuffer) FBuffer.reset(new uint8_t[kBufferSize]);
  // The buffer holds one unbroken run of writes. With 100 bytes pending from 0 and the position
  // moved to 40, those 100 go out first and a new run starts at 40.
  if (FWriteCount > 0 && FPosition != FBufferPos + FWriteCount) FlushWrites();
  if (FWriteCount == 0) FBufferPos = FPosition;
  const uint8_t* src = static_cast<const uint8_t*>(buffer);
  int64_t left = count;
  while (left > 0) {
    if (FWriteCount == kBufferSize) {
      FlushWrites();
      FBufferPos = FPosition;
    }
    // With nothing pending, a remainder of at least a full buffer is written directly, which saves
    // the copy and keeps the order of the bytes.
    if (FWriteCount == 0 && left >= kBufferSize) {
      FStream->SetPosition(FPosition);
      FStream->WriteBuffer(src, left);
      FPosition += left;
      FBufferPos = FPosition;
      FSizeCache = -1;
      return count;
    }
    int64_t n = std::min(left, kBufferSize - FWriteCount);
    std::memcpy(FBuffer.get() + FWriteCount, src, size_t(n));
    FWriteCount += n;
    FPosition += n;
    src += n;
    left -= n;
  }
  FSizeCache = -1;
  return count;
}

int64_t TElXMLBufferingStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Asking for the position must not flush or touch the stream.
  if (origin == soCurrent && offset == 0) return FPosition;
  if (origin == soBeginning) {
    // Only the logical position changes; the stream itself is moved later, when bytes are read or
    // flushed.
    FPosition = offset;
    return FPosition;
  }
  if (!FStream) return 0;
  FlushWrites();
  // Buffering leaves the stream's own position elsewhere, so it is brought to the logical one
  // before a relative seek.
  FStream->SetPosition(FPosition);
  FPosition = FStream->Seek(offset, origin);
  return FPosition;
}

// ---------------------------------------------------------------------------
// TElXMLCodec

TElXMLCodec::TElXMLCodec(TElStream* stream) : FBufferedStream(new TElXMLBufferingStream()) {
  // Called from a constructor, this runs the base class version even when a derived codec is being
  // built.
  SetStream(stream);
  FOwnsStream = false;
}

TElXMLCodec::~TElXMLCodec() {
  try {
    Flush();
  } catch (...) {
  }
}

void TElXMLCodec::SetStream(TElStream* stream) {
  // Text still in FOut was meant for the old stream and has to reach it before the switch.
  Flush();
  FBufferedStream->SetStream(stream);
  ResetWindow();
  FPosition = stream ? FBufferedStream->GetPositionRaw() : 0;
}

TElStream* TElXMLCodec::GetStream() const { return FBufferedStream->GetStream(); }

int64_t TElXMLCodec::GetSize() { return FBufferedStream->GetSize(); }
void TElXMLCodec::SetSize(int64_t size) { FBufferedStream->SetSize(size); }

bool TElXMLCodec::EndOfStream() {
  int64_t avail = 0;
  // Asks for one byte rather than comparing sizes, which also loads the window for the next read.
  Fetch(FPosition, 1, avail);
  return avail <= 0;
}

const uint8_t* TElXMLCodec::Fetch(int64_t pos, int64_t want, int64_t& avail) {
  const uint8_t* p = FBufferedStream->Peek(pos, want, avail);
  if (p) {
    // FWin borrows memory owned by the buffered stream. Once that memory is reused the window must
    // be fetched again or reset, which is why BeginWrite and SetStream reset it.
    FWin = p;
    FWinStart = pos;
    FWinLen = avail;
  }
  return p;
}

uint32_t TElXMLCodec::ReadCharSlow(bool eofOk) {
  int64_t avail = 0;
  // Eight bytes is more than a UTF-8 or UTF-16 character needs. Getting fewer means the end is
  // near, and that is passed to DecodeAt as atLast: with 3 bytes left, 3 < 8 makes it true.
  const int64_t want = 8;
  const uint8_t* p = nullptr;
  int64_t off = FPosition - FWinStart;
  if (FWin && off >= 0 && off + want <= FWinLen) {
    p = FWin + off;
    avail = FWinLen - off;
  } else {
    p = Fetch(FPosition, want, avail);
  }
  // 0xFFFFFFFF lies outside the Unicode range, so it cannot be mistaken for a character that was
  // read.
  if ((!p || avail <= 0) && eofOk) return 0xFFFFFFFFu;
  if (!p || avail <= 0) throw EElXMLEncodingError(SXMLUnexpectedEOFCode, SXMLUnexpectedEOF);
  uint32_t cp = 0;
  int n = DecodeAt(FPosition, p, avail, avail < want, cp);
  if (n <= 0)
    throw EElXMLEncodingError(SXMLInvalidCharacterCode, Format(SXMLInvalidCharacter, int(FPosition)));
  FPosition += n;
  return cp;
}

void TElXMLCodec::Emit(const char* data, size_t n) {
  FOut.append(data, n);
  if (FOut.size() >= 65536) Flush();
}

void TElXMLCodec::Flush() {
  // Without a stream the gathered text is dropped. FPosition moves only when bytes are handed on,
  // so between flushes it lags behind by what FOut holds.
  if (!FOut.empty() && FBufferedStream->GetStream()) {
    FBufferedStream->Write(FOut.data(), int64_t(FOut.size()));
    FPosition = FBufferedStream->GetPositionRaw();
  }
  FOut.clear();
  FBufferedStream->FlushWrites();
}

void TElXMLCodec::WriteChar(uint32_t cp) {
  std::string b;
  // Surrogate halves are not characters and have no valid encoding of their own, so they become a
  // question mark; U+FFFE is left out altogether.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = '?';
  if (cp == 0xFFFE) return;
  if (!CanEncode(cp)) cp = '?';
  Encode(cp, b);
  Emit(b.data(), b.size());
}

void TElXMLCodec::WriteString(std::string_view utf8) {
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = utf8[i];
    if (c < 0x80) {
      std::string b;
      Encode(c, b);
      Emit(b.data(), b.size());
      i++;
    } else {
      WriteChar(NextUtf8(utf8, i));
    }
  }
}

void TElXMLCodec::BeginWrite() {
  // Must run before the first text is written, so that the byte order mark comes first and no read
  // window outlives the reuse of its buffer.
  ResetWindow();
  if (FWriteBOM) {
    std::string bom = ByteOrderMark();
    if (!bom.empty()) Emit(bom.data(), bom.size());
  }
}

void TElXMLCodec::TransferTo(TElXMLCodec& target) {
  Flush();
  TElStream* s = FBufferedStream->GetStream();
  int64_t pos = FPosition;
  // SetStream starts from the stream's own position, which buffering may have moved far beyond the
  // last character decoded. The saved position therefore overrides it in both the target and its
  // buffer, so the target goes on at the very next character.
  target.SetStream(s);
  target.FPosition = pos;
  target.FBufferedStream->SetPositionRaw(pos);
  target.FOwnsStream = FOwnsStream;
  FOwnsStream = false;
  // Detached last, so that this codec's destructor has no stream left to write to.
  FBufferedStream->SetStream(nullptr);
  ResetWindow();
}

// ---------------------------------------------------------------------------
// UTF-8

TElXMLUTF8Codec::TElXMLUTF8Codec(TElStream* stream) : TElXMLCodec(stream) { FAsciiFast = true; }

int TElXMLUTF8Codec::Decode(const uint8_t* p, int64_t n, bool atLast, uint32_t& cp) const {
  uint8_t c = p[0];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  int len;
  uint32_t v, min;
  if (c >= 0xC2 && c <= 0xDF) { len = 2; v = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; v = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; v = c & 0x07; min = 0x10000; }
  else return -1;
  // A character cut off by the end of the data is an error, whatever atLast says.
  if (n < len) return -1;
  for (int i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return -1;
    v = (v << 6) | (p[i] & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range: E0 80 80 gives 0, below
  // its minimum 0x800; ED A0 80 gives 0xD800; F4 90 80 80 gives 0x110000.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -1;
  cp = v;
  return len;
}

void TElXMLUTF8Codec::Encode(uint32_t cp, std::string& out) const { AppendUtf8(out, char32_t(cp)); }

void TElXMLUTF8Codec::WriteString(std::string_view utf8) {
  // Plain ASCII and valid UTF-8 pass through unchanged.
  size_t start = 0, i = 0;
  while (i < utf8.size()) {
    // Eight ASCII bytes at a time: most markup is ASCII.
    uint64_t w;
    // The mask picks the top bit of the eight bytes, which is clear in ASCII. The copy through
    // memcpy allows for any alignment.
    if (i + 8 <= utf8.size() && (std::memcpy(&w, utf8.data() + i, 8), (w & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    unsigned char c = utf8[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t j = i;
    char32_t cp = NextUtf8(utf8, j);
    // U+FFFD may stand for malformed input or be a real character in the text, which is three
    // bytes beginning with EF. Only the first case is replaced: the good run before it goes out,
    // then a question mark, and a new run starts after the bad bytes.
    if (cp == 0xFFFD && !(j - i == 3 && (unsigned char)utf8[i] == 0xEF)) {
      Emit(utf8.data() + start, i - start);
      WriteChar('?');
      start = j;
    }
    i = j;
  }
  // Sends the last run, which is the whole string when nothing had to be replaced.
  Emit(utf8.data() + start, utf8.size() - start);
}

// ---------------------------------------------------------------------------
// UTF-16

TElXMLUnicodeCodec::TElXMLUnicodeCodec(TElStream* stream) : TElXMLCodec(stream) {}

int TElXMLUnicodeCodec::Decode(const uint8_t* p, int64_t n, bool atLast, uint32_t& cp) const {
  if (n < 2) return -1;
  auto unit = [&](int i) -> uint32_t {
    return FBigEndian ? (uint32_t(p[i]) << 8) | p[i + 1] : (uint32_t(p[i + 1]) << 8) | p[i];
  };
  uint32_t u = unit(0);
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (n < 4) return -1;
    uint32_t l = unit(2);
    if (l < 0xDC00 || l > 0xDFFF) return -1;
    // Joins a surrogate pair: for D83D DE00, 0x3D shifted by 10 gives 0xF400, and with 0x200 and
    // 0x10000 added the result is U+1F600.
    cp = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
    return 4;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return -1;
  cp = u;
  return 2;
}

void TElXMLUnicodeCodec::Encode(uint32_t cp, std::string& out) const {
  auto put = [&](uint32_t u) {
    if (FBigEndian) {
      out.push_back(char(u >> 8));
      out.push_back(char(u & 0xFF));
    } else {
      out.push_back(char(u & 0xFF));
      out.push_back(char(u >> 8));
    }
  };
  // Splits what Decode joins: U+1F600 less 0x10000 is 0xF600, giving D83D from the upper bits and
  // DE00 from the lower ten. WriteChar has already replaced lone surrogates.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    put(0xD800 + (cp >> 10));
    put(0xDC00 + (cp & 0x3FF));
  } else {
    put(cp);
  }
}

// ---------------------------------------------------------------------------
// Single-byte character sets

struct TElXML8BitCodec::Table {
  const xmlcodec::SingleByteTable* t;
};

namespace {
const xmlcodec::SingleByteTable* FindTable(const std::string& name) {
  std::string n = LowerCase(name);
  for (size_t i = 0; i < xmlcodec::kSingleByteTableCount; i++) {
    const auto& t = xmlcodec::kSingleByteTables[i];
    // The name was lowered but the aliases are compared as they stand, so an alias in the tables
    // must be lower case to be found. Unused slots are null.
    for (const char* a : t.aliases)
      if (a && n == a) return &t;
  }
  return nullptr;
}
// Indexed like kSingleByteTables and shared by the codecs, so it must have room for as many
// entries as that list.
TElXML8BitCodec::Table gTables[16];
bool IsUTF8Name(const std::string& lower) { return lower == "utf-8" || lower == "utf8"; }
bool IsUTF16LEName(const std::string& lower) {
  // A name without a byte order counts as little-endian; DetectCodec looks for a byte order mark
  // before it considers a name.
  return lower == "utf-16" || lower == "utf-16le" || lower == "utf16" || lower == "utf16le";
}
bool IsUTF16BEName(const std::string& lower) { return lower == "utf-16be" || lower == "utf16be"; }
}  // namespace

TElXML8BitCodec::TElXML8BitCodec(const std::string& charsetName, TElStream* stream) : TElXMLCodec(stream) {
  // The built-in tables come first, then the registered charsets; a name found in neither falls
  // back to UTF-8.
  const xmlcodec::SingleByteTable* t = FindTable(charsetName);
  if (t) {
    size_t idx = size_t(t - xmlcodec::kSingleByteTables);
    gTables[idx].t = t;
    FTable = &gTables[idx];
    FAsciiFast = true;
  } else if (IsCharsetRegistered(charsetName)) {
    // FAsciiFast is not turned on here, because a registered charset need not keep ASCII at its
    // usual byte values.
    FCharset = CreateCharset(charsetName);
    FName = GetCharsetNameByAlias(charsetName);
    // UTF-7 characters inside a Base64 run neither start on a byte boundary
    // nor decode without the run state, while this codec addresses characters
    // by byte position (the parser steps back and re-reads, node positions
    // are byte offsets, a declared encoding takes over at a byte position).
    // Such a document could not be read back reliably, so it is refused.
    if (dynamic_cast<TPlCustomUTF7*>(FCharset.get()))
      throw EElXMLEncodingError(SXMLInvalidCharacterCode,
                                "Encoding \"" + FName + "\" (UTF-7) cannot be used for XML documents");
    FConvBuffer = std::make_shared<TPlConvBuffer>();
    // The charset writes its output into this buffer, which CanEncode and Encode share as scratch
    // space and clear before and after use.
    FCharset->SetBuffer(FConvBuffer);
  } else {
    FAsciiFast = true;
  }
}

TElXML8BitCodec::~TElXML8BitCodec() = default;

std::string TElXML8BitCodec::GetEncodingName() const {
  if (FTable) return FTable->t->name;
  return FCharset ? FName : "utf-8";
}

bool TElXML8BitCodec::CanEncode(uint32_t cp) const {
  if (FCharset) {
    // The charset's own mapping only: a character that the charset writes as
    // a look-alike (the ASCII transliterations) must decode back to itself,
    // or the document would read back as other text.
    FConvBuffer->Restart(false);
    int32_t n = FCharset->ConvertFromUCS(cp);
    bool same = false;
    if (n > 0 && FConvBuffer->GetCount() == n) {
      uint32_t back = 0;
      same = FCharset->ConvertBufferToUCS(FConvBuffer->Data(), n, true, 0, back) == n && back == cp;
    }
    // Clears the trial bytes so that they cannot end up in later output.
    FConvBuffer->Restart(false);
    return same;
  }
  if (!FTable) return true;
  const auto* t = FTable->t;
  if (cp < 0x80) return true;
  if (t->limit <= 0x80) return false;
  if (!t->upper) return cp < 0x100;
  // A zero entry marks a byte with no character. It cannot match here, since code points below
  // 0x80 have already returned.
  for (int i = 0; i < 128; i++)
    if (t->upper[i] == cp) return true;
  return false;
}

int TElXML8BitCodec::Decode(const uint8_t* p, int64_t n, bool atLast, uint32_t& cp) const {
  if (FCharset) {
    // Bytes that give no character (shifts, marks) are passed over.
    int used = 0;
    while (used < n) {
      uint32_t c = 0;
      int32_t k = FCharset->ConvertBufferToUCS(p + used, int32_t(std::min<int64_t>(n - used, 16)), atLast, 0, c);
      // Sequences are read through DecodeAt only.
      if (k <= 0 || c == UCS_INVALID || IsUCSSequence(c)) return -1;
      // The skipped bytes count towards the result: one shift byte followed by a two-byte
      // character returns 3, so the next read starts after both.
      used += k;
      if (c != UCS_NOCHAR) {
        cp = c;
        return used;
      }
    }
    // The bytes held no character at all, which is reported as an error.
    return -1;
  }
  if (!FTable) {
    TElXMLUTF8Codec* dummy = nullptr;
    (void)dummy;
    // Unknown names read as UTF-8.
    uint8_t c = p[0];
    if (c < 0x80) {
      cp = c;
      return 1;
    }
    std::string_view s(reinterpret_cast<const char*>(p), size_t(std::min<int64_t>(n, 4)));
    size_t i = 0;
    char32_t v = NextUtf8(s, i);
    if (v == 0xFFFD && !(i == 3 && p[0] == 0xEF)) return -1;
    cp = v;
    return int(i);
  }
  const auto* t = FTable->t;
  uint8_t c = p[0];
  if (c >= t->limit) return -1;
  if (c < 0x80 || !t->upper) {
    cp = c;
    return 1;
  }
  // The table covers the upper half only, so byte 0xA4 is looked up at index 0x24.
  uint16_t v = t->upper[c - 0x80];
  if (v == 0) return -1;
  cp = v;
  return 1;
}

void TElXML8BitCodec::SetStream(TElStream* stream) {
  // The remembered second character belongs to the old stream; left in place, it could be returned
  // at the same position in the new one.
  FMarkPos = -1;
  TElXMLCodec::SetStream(stream);
}

// Splits two bytes that stand for two characters, so that characters are still addressed by byte
// position. If such a pair sits at 40, this returns the first character and 1, and notes the
// second for 41; the read at 41 returns that, again using 1 byte. Stepping back to 40 decodes the
// pair afresh.
int TElXML8BitCodec::DecodeAt(int64_t pos, const uint8_t* p, int64_t n, bool atLast, uint32_t& cp) const {
  if (!FCharset || !FCharset->HasCharSequences()) return Decode(p, n, atLast, cp);
  if (pos == FMarkPos) {
    cp = FMark;
    return 1;
  }
  uint32_t c = 0;
  int32_t k = FCharset->ConvertBufferToUCS(p, int32_t(std::min<int64_t>(n, 16)), atLast, 0, c);
  if (k == 2 && IsUCSSequence(c)) {
    uint32_t chars[kMaxSequenceChars] = {};
    if (UCSSequenceChars(c, chars) != 2) return -1;
    FMarkPos = pos + 1;
    FMark = chars[1];
    cp = chars[0];
    return 1;
  }
  // Sequences of other lengths come here too, and Decode rejects them.
  return Decode(p, n, atLast, cp);
}

void TElXML8BitCodec::Encode(uint32_t cp, std::string& out) const {
  if (FCharset) {
    FConvBuffer->Restart(false);
    // The charset's own default character stands in for one it cannot write.
    if (FCharset->ConvertFromUCS(cp) < 0) FCharset->WriteDefaultChar();
    out.append(reinterpret_cast<const char*>(FConvBuffer->Data()), size_t(FConvBuffer->GetCount()));
    FConvBuffer->Restart(false);
    return;
  }
  if (!FTable) {
    AppendUtf8(out, char32_t(cp));
    return;
  }
  const auto* t = FTable->t;
  if (cp < 0x80 || (!t->upper && cp < uint32_t(t->limit))) {
    out.push_back(char(cp));
    return;
  }
  if (t->upper)
    for (int i = 0; i < 128; i++)
      if (t->upper[i] == cp) {
        out.push_back(char(0x80 + i));
        return;
      }
  out.push_back('?');
}

// ---------------------------------------------------------------------------
// String codec

TElXMLStringCodec::TElXMLStringCodec() : TElXMLCodec(nullptr) { FAsciiFast = true; }

void TElXMLStringCodec::SetText(std::string text) {
  // FPosition is left alone, but the window pointed into the old text and has to go.
  FText = std::move(text);
  ResetWindow();
}

void TElXMLStringCodec::SetSize(int64_t size) {
  // Growing the text fills it with zero bytes; a negative size empties it.
  FText.resize(size_t(std::max<int64_t>(size, 0)));
  ResetWindow();
}

const uint8_t* TElXMLStringCodec::Fetch(int64_t pos, int64_t want, int64_t& avail) {
  if (pos < 0 || pos >= int64_t(FText.size())) {
    avail = 0;
    return nullptr;
  }
  FWin = reinterpret_cast<const uint8_t*>(FText.data());
  // The window is the whole text from 0, whatever was wanted, so it serves reads in both
  // directions until FText changes.
  FWinStart = 0;
  FWinLen = int64_t(FText.size());
  avail = FWinLen - pos;
  return FWin + pos;
}

// Unlike the UTF-8 codec, this does not turn U+FFFD into an error; the character NextUtf8 gives is
// passed on.
int TElXMLStringCodec::Decode(const uint8_t* p, int64_t n, bool atLast, uint32_t& cp) const {
  std::string_view s(reinterpret_cast<const char*>(p), size_t(std::min<int64_t>(n, 4)));
  size_t i = 0;
  char32_t v = NextUtf8(s, i);
  cp = v;
  return int(i);
}

void TElXMLStringCodec::Encode(uint32_t cp, std::string& out) const { AppendUtf8(out, char32_t(cp)); }

void TElXMLStringCodec::Emit(const char* data, size_t n) {
  if (FPosition < 0) return;
  // Writing cuts off what followed: at position 5 of a 10-byte text, the last 5 bytes go before
  // the new ones are added. A position past the end leaves no gap, as the text is simply appended
  // and FPosition set to its new end.
  if (size_t(FPosition) < FText.size()) FText.resize(size_t(FPosition));
  FText.append(data, n);
  FPosition = int64_t(FText.size());
  ResetWindow();
}

void TElXMLStringCodec::WriteString(std::string_view utf8) { Emit(utf8.data(), utf8.size()); }

// ---------------------------------------------------------------------------
// Choice of a codec

bool IsKnownXMLEncoding(const std::string& name) {
  std::string n = LowerCase(name);
  return IsUTF8Name(n) || IsUTF16LEName(n) || IsUTF16BEName(n) || FindTable(n) != nullptr ||
         IsCharsetRegistered(n);
}

std::unique_ptr<TElXMLCodec> CreateCodecByName(const std::string& name) {
  std::string n = LowerCase(name);
  // Any alias of the registry ("utf8", "unicode-1-1-utf-8", "unicode", ...)
  // names the Unicode codec of its charset.
  if (!n.empty() && IsCharsetRegistered(n)) {
    std::string canonical = LowerCase(GetCharsetNameByAlias(n));
    // Only Unicode charsets take the canonical name; others keep the given one for TElXML8BitCodec
    // to look up.
    if (IsUTF8Name(canonical) || IsUTF16LEName(canonical) || IsUTF16BEName(canonical)) n = canonical;
  }
  if (IsUTF8Name(n)) return std::make_unique<TElXMLUTF8Codec>();
  if (IsUTF16LEName(n)) return std::make_unique<TElXMLUnicodeCodec>();
  if (IsUTF16BEName(n)) {
    auto c = std::make_unique<TElXMLUnicodeCodec>();
    c->SetBigEndian(true);
    return c;
  }
  return std::make_unique<TElXML8BitCodec>(n);
}

std::unique_ptr<TElXMLCodec> DetectCodec(TElStream* stream, const std::string& defaultEncoding) {
  int64_t p = stream->GetPosition();
  uint8_t b[4] = {0, 0, 0, 0};
  int64_t n = 0;
  // A stream may return fewer bytes than asked for, so reading goes on until there are four or the
  // data ends.
  while (n < 4) {
    int64_t r = stream->Read(b + n, 4 - n);
    if (r <= 0) break;
    n += r;
  }
  stream->SetPosition(p);
  std::unique_ptr<TElXMLCodec> c;
  int64_t skip = 0;
  // The next two bytes must not both be zero, since FF FE 00 00 is the little-endian mark of
  // UTF-32, not UTF-16. The big-endian test applies the same condition.
  if (n == 4 && b[0] == 0xFE && b[1] == 0xFF && (b[2] || b[3])) {
    auto u = std::make_unique<TElXMLUnicodeCodec>();
    u->SetBigEndian(true);
    c = std::move(u);
    skip = 2;
  } else if (n == 4 && b[0] == 0xFF && b[1] == 0xFE && (b[2] || b[3])) {
    c = std::make_unique<TElXMLUnicodeCodec>();
    skip = 2;
  } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    c = std::make_unique<TElXMLUTF8Codec>();
    skip = 3;
  } else if (n >= 2 && b[0] == 0 && b[1] == '<') {
    // There is no mark, but a zero byte beside the opening bracket shows the byte order. Nothing
    // is skipped, as the bracket is part of the document.
    auto u = std::make_unique<TElXMLUnicodeCodec>();
    u->SetBigEndian(true);
    c = std::move(u);
  } else if (n >= 2 && b[0] == '<' && b[1] == 0) {
    c = std::make_unique<TElXMLUnicodeCodec>();
  } else if (n == 4 && b[0] == '+' && b[1] == 'A' && b[2] == 'D' && b[3] == 'w') {
    // "<" in UTF-7: refused with a clear error by the codec.
    c = std::make_unique<TElXML8BitCodec>("utf-7");
  } else if (defaultEncoding.empty() || IsUTF8Name(LowerCase(defaultEncoding))) {
    // The system code page of this platform is UTF-8.
    c = std::make_unique<TElXMLUTF8Codec>();
  } else {
    c = CreateCodecByName(defaultEncoding);
  }
  // Must come before SetStream, which takes the stream's current position as the start of the
  // text; this keeps the mark from being read as a character.
  stream->SetPosition(p + skip);
  c->SetStream(stream);
  c->SetFromBOM(skip > 0);
  return c;
}

std::string XMLDeclarationEncodingName(const std::string& encodingName) {
  // Maps names used here to registered ones for the XML declaration: "dos-866" gives "IBM866",
  // while a name not listed comes back unchanged.
  static const std::pair<const char*, const char*> kRegistered[] = {
      {"dos-862", "IBM862"}, {"dos-863", "IBM863"}, {"dos-864", "IBM864"},       {"dos-865", "IBM865"},
      {"dos-866", "IBM866"}, {"dos-869", "IBM869"}, {"x-ebcdic-hebrew", "IBM424"},
  };
  for (const auto& [own, registered] : kRegistered)
    if (SameText(encodingName, own)) return registered;
  return encodingName;
}

}  // namespace ovik
