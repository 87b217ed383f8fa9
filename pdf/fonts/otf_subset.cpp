/*
 * Cuts a loaded font down to the characters a text needs and wraps it as the records of a PDF
 * Type0 font. The calls have an order: AddChars collects text, ResolveGlyphs freezes it into
 * FEntries, and the width, encoding and building methods work from that list. The place of an
 * entry in FEntries is its glyph number in the new font, while its CID is the character code, and
 * CIDToGIDMap joins the two. Building adds entries for the parts of composite glyphs at the end,
 * so numbers already given stay valid.
 */
#include "pdf/fonts/otf_subset.h"

#include <algorithm>
#include <functional>

#include "rtl/text.h"

namespace ovik {

namespace {

// Component flags of composite glyphs; all but kMoreComponents decide how many bytes a component
// record takes.
constexpr uint16_t kArg1And2AreWords = 0x0001;
constexpr uint16_t kWeHaveAScale = 0x0008;
constexpr uint16_t kMoreComponents = 0x0020;
constexpr uint16_t kWeHaveAnXAndYScale = 0x0040;
constexpr uint16_t kWeHaveATwoByTwo = 0x0080;
// Deeper nesting than any real font uses; a reference cycle hits it.
constexpr int kMaxComponentDepth = 16;

// Writes the low 16 bits, high byte first, over existing bytes; values that may be larger must be
// checked by the caller.
void PutU16(ByteArray& b, size_t pos, uint32_t v) {
  b[pos] = uint8_t(v >> 8);
  b[pos + 1] = uint8_t(v);
}
void PutU32(ByteArray& b, size_t pos, uint32_t v) {
  PutU16(b, pos, v >> 16);
  PutU16(b, pos + 2, v);
}
void AppendU16(ByteArray& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void AppendU32(ByteArray& b, uint32_t v) {
  AppendU16(b, v >> 16);
  AppendU16(b, v);
}
uint16_t GetU16(const ByteArray& b, size_t pos) { return uint16_t(b[pos] << 8 | b[pos + 1]); }

// Adds the data as big-endian 32-bit words and wraps on overflow. A short last word is filled up
// with zeros: bytes 00 01 00 count as 0x00010000.
uint32_t TableChecksum(ByteSpan data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < data.size() ? data[i + k] : 0);
    sum += w;
  }
  return sum;
}

ByteArray ReadTable(TElStream& font, const TElOTFTableRecord& rec) {
  ByteArray data(rec.Length);
  font.SetPosition(rec.Offset);
  font.ReadBuffer(data.data(), int64_t(data.size()));
  return data;
}

}  // namespace

// Turns UTF-8 into code points and drops byte order marks. Surrogate pairs are joined: D83D DE00
// gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
std::vector<uint32_t> OTFTextCodePoints(const std::string& text) {
  std::u16string u = Utf8ToUtf16(text);
  std::vector<uint32_t> out;
  for (size_t i = 0; i < u.size(); ++i) {
    uint32_t c = u[i];
    if (c == 0xFEFF || c == 0xFFFE) continue;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate that ends the text has no partner and becomes the replacement character.
      if (i + 1 == u.size()) {
        out.push_back(0xFFFD);
      } else if (u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
        out.push_back(0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
        ++i;
      }
      // A high surrogate before anything else is dropped with nothing else.
      continue;
    }
    out.push_back(c);
  }
  return out;
}

const TElOTFFileInfoInternal& TElOTFSubset::Loaded() const {
  if (!FFileInfo || !FFileInfo->GetLoaded()) throw EElOTFError(SOTFNotInitialized);
  return *FFileInfo->GetInternal();
}

// Passes when neither text nor entries exist; text without entries means that ResolveGlyphs was
// not called.
void TElOTFSubset::CheckResolved() const {
  Loaded();
  if (FEntries.empty() && !FText.empty()) throw EElOTFError(SOTFInvalidState);
}

void TElOTFSubset::AddChars(const std::string& text) {
  // New text would have no entries, so adding stops once glyphs are resolved.
  if (!FEntries.empty()) throw EElOTFError(SOTFInvalidState);
  FText += text;
}

void TElOTFSubset::ResolveGlyphs() {
  const TElOTFFileInfoInternal& info = Loaded();
  if (!FEntries.empty()) throw EElOTFError(SOTFInvalidState);
  std::vector<uint32_t> codes = OTFTextCodePoints(FText);
  // Sorting and removing duplicates gives one entry per character, in rising code order however
  // the text was written.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  std::vector<std::unique_ptr<TElOTFGlyphInfo>> entries;
  // Entry 0 stands for glyph 0, the missing glyph, which must come first in a TrueType font;
  // characters start at index 1.
  entries.push_back(std::make_unique<TElOTFGlyphInfo>());
  for (uint32_t c : codes) {
    if (c > 0xFFFF) throw EElOTFError(SOTFNonBMP);
    auto e = std::make_unique<TElOTFGlyphInfo>();
    // The CID is the character code itself, so EncodeText can write codes directly and the
    // identity ToUnicode map holds.
    e->FCharacter = e->FCID = c;
    entries.push_back(std::move(e));
  }
  info.ResolveGlyphInfos(entries);
  // Assigned last: if a character is refused above, the subset stays unresolved and unchanged.
  FEntries = std::move(entries);
}

bool TElOTFSubset::AllCharsCovered() const {
  if (FEntries.empty() && !FText.empty()) throw EElOTFError(SOTFInvalidState);
  // Starts at 1 because entry 0 is glyph 0 by design.
  for (size_t i = 1; i < FEntries.size(); ++i)
    if (FEntries[i]->FGlyph == 0) return false;
  return true;
}

// Returns the width of the widest line in thousandths of the em. CR and LF both end a line, and
// the empty line between them in a CRLF pair changes nothing. Characters without a positive width
// count with the font's default width.
int32_t TElOTFSubset::GetTextWidth(const std::string& text) const {
  CheckResolved();
  const TElOTFFileInfoInternal& info = *FFileInfo->GetInternal();
  int32_t widest = 0, line = 0;
  for (uint32_t c : OTFTextCodePoints(text)) {
    if (c == 0x0D || c == 0x0A) {
      widest = std::max(widest, line);
      line = 0;
      continue;
    }
    int32_t w = 0;
    for (const auto& e : FEntries)
      if (e->FCharacter == c) {
        w = info.ToThousandths(e->FAdvanceWidth);
        break;
      }
    line += w > 0 ? w : info.ToThousandths(info.FDefaultGlyphWidth);
  }
  return std::max(widest, line);
}

double TElOTFSubset::GetTextWidthAtSize(const std::string& text, double fontSize) const {
  // A width of 600 at size 12 gives 7.2.
  return GetTextWidth(text) * fontSize / 1000.0;
}

// Builds a PDF hex string with four digits per character: "AB" becomes <00410042>. The digits are
// CIDs, to be read with the Identity-H encoding that CreateFontObjects sets.
std::string TElOTFSubset::EncodeText(const std::string& text) const {
  CheckResolved();
  std::string out = "<";
  for (uint32_t c : OTFTextCodePoints(text)) {
    uint32_t v = c;
    if (c > 0xFFFF) {
      // A code above 0xFFFF does not fit in four digits, so the CID of its entry is used, or 0
      // when it has none.
      v = 0;
      for (size_t i = 1; i < FEntries.size(); ++i)
        if (FEntries[i]->FCharacter == c) {
          v = FEntries[i]->FCID;
          break;
        }
    }
    out += IntToHex(v & 0xFFFF, 4);
  }
  return out + ">";
}

// Makes the six capitals and plus sign that PDF puts before a subset's name. The last three
// letters are the number in base 26: 28 gives REZABC+. The number must not be negative, and tags
// repeat after 17576.
std::string TElOTFSubset::SubsetTag(int32_t tagNumber) {
  std::string tag = "REZ";
  tag += char('A' + (tagNumber / 676) % 26);
  tag += char('A' + (tagNumber / 26) % 26);
  tag += char('A' + tagNumber % 26);
  return tag + "+";
}

// Builds a CMap that maps each two-byte code to the same Unicode value, which fits because CIDs
// are character codes. Viewers use it to search and copy text.
ByteArray TElOTFSubset::IdentityToUnicode() {
  static const char* const kLines[] = {
      "/CIDInit /ProcSet findresource begin", "12 dict begin", "begincmap", "/CIDSystemInfo 3 dict dup begin",
      "/Registry (Adobe) def", "/Ordering (UCS) def", "/Supplement 0 def", "end def",
      "/CMapName /Adobe-Identity-UCS def", "/CMapVersion 1 def", "/CMapType 0 def", "/WMode 0 def",
      "1 begincodespacerange", "<0000> <FFFF>", "endcodespacerange", "1 beginbfrange", "<0000> <FFFF> <0000>",
      "endbfrange", "endcmap", "CMapName currentdict /CMap defineresource pop", "end", "end", "%%EndResource",
      "%%EOF"};
  std::string s;
  for (const char* l : kLines) s += std::string(s.empty() ? "" : "\r\n") + l;
  return ByteArray(s.begin(), s.end());
}

ByteArray TElOTFSubset::CIDToGIDMap() const {
  // Two bytes for each of the 65536 CIDs; those without an entry stay 0 and show the missing
  // glyph.
  ByteArray map(0x20000, 0);
  for (size_t i = 0; i < FEntries.size(); ++i) {
    uint32_t cid = FEntries[i]->FCID;
    // The value is the place in FEntries, not the glyph number of the source font: CID 0x41 at
    // entry 5 puts 00 05 at byte 0x82.
    if (cid >= 1 && cid <= 0xFFFF) PutU16(map, cid * 2, uint32_t(i));
  }
  return map;
}

// Reads each entry's outline and follows composite glyphs, adding an entry for parts not yet
// listed and renumbering the references. Outlines are read afresh from the font, so a second build
// starts again from the original component numbers.
void TElOTFSubset::PrepareGlyphs(TElStream& font) {
  const TElOTFFileInfoInternal& info = *FFileInfo->GetInternal();
  std::vector<std::vector<size_t>> components;
  // FEntries grows inside this loop, so it goes by index and also reaches the added parts, whose
  // own parts are then followed.
  for (size_t pos = 0; pos < FEntries.size(); ++pos) {
    std::vector<std::unique_ptr<TElOTFGlyphInfo>> one;
    one.push_back(std::move(FEntries[pos]));
    info.ResolveGlyphInfos(one);
    FEntries[pos] = std::move(one[0]);
    // This reference survives the growth of FEntries because it names the object and not the
    // vector slot.
    TElOTFGlyphInfo& e = *FEntries[pos];
    e.FGlyphData = info.ReadGlyphData(font, e.FGlyph);
    // Added even for empty and simple glyphs, so that components and FEntries share their indexes.
    components.emplace_back();
    ByteArray& d = e.FGlyphData;
    if (d.empty()) continue;
    // An outline begins with a 10-byte header: the contour count and four box values.
    if (d.size() < 10) throw EElOTFError(SOTFInvalidGlyphData);
    // A negative contour count marks a composite glyph; others need no renumbering.
    if (int16_t(GetU16(d, 0)) >= 0) continue;
    e.FComposite = true;
    size_t at = 10;
    uint16_t flags;
    do {
      // The step check below keeps at within the data, so this subtraction cannot wrap.
      if (d.size() - at < 4) throw EElOTFError(SOTFInvalidGlyphData);
      flags = GetU16(d, at);
      uint16_t glyph = GetU16(d, at + 2);
      size_t found = FEntries.size();
      for (size_t k = 0; k < FEntries.size(); ++k)
        if (FEntries[k]->FGlyph == glyph) {
          found = k;
          break;
        }
      if (found == FEntries.size()) {
        // The reference field has 16 bits, so a larger index could not be stored.
        if (found > 0xFFFF) throw EElOTFError(SOTFInvalidGlyphData);
        auto c = std::make_unique<TElOTFGlyphInfo>();
        c->FGlyph = glyph;
        FEntries.push_back(std::move(c));
      }
      // From here the outline refers to the new font's numbering.
      PutU16(d, at + 2, uint32_t(found));
      components[pos].push_back(found);
      // Flags, glyph and two byte arguments take 6 bytes; one scale adds 2, separate x and y
      // scales 4, and a full matrix 8. Word arguments add 2 more, so a matrix with words takes 16.
      size_t step = (flags & kWeHaveAScale) ? 8 : (flags & kWeHaveAnXAndYScale) ? 10 : (flags & kWeHaveATwoByTwo) ? 14 : 6;
      if (flags & kArg1And2AreWords) step += 2;
      if (d.size() - at < step) throw EElOTFError(SOTFInvalidGlyphData);
      at += step;
    } while (flags & kMoreComponents);
  }
  // A composite that reaches itself again would send any renderer round
  // for ever: refuse it here.
  std::vector<int> depth(FEntries.size(), -1);
  // Returns how deep the parts of an entry nest and remembers the result, so shared parts are
  // walked once. Entries on a cycle never get a result, so the recursion goes on until level 17
  // and is refused.
  std::function<int(size_t, int)> walk = [&](size_t i, int level) -> int {
    if (level > kMaxComponentDepth) throw EElOTFError(SOTFInvalidGlyphData);
    if (depth[i] >= 0) return depth[i];
    int d = 0;
    for (size_t c : components[i]) d = std::max(d, walk(c, level + 1) + 1);
    return depth[i] = d;
  };
  for (size_t i = 0; i < FEntries.size(); ++i) walk(i, 0);
}

// Assembles a complete TrueType file from the prepared entries, so PrepareGlyphs must have run.
// The head, hhea and maxp tables start as copies from the source font and are patched; glyf, loca
// and hmtx are built new.
ByteArray TElOTFSubset::WriteProgram(TElStream& font) const {
  const TElOTFFileInfoInternal& info = *FFileInfo->GetInternal();
  if (FEntries.size() > 0xFFFF) throw EElOTFError(SOTFInvalidState);
  uint32_t count = uint32_t(FEntries.size());

  ByteArray glyf;
  std::vector<uint32_t> offsets;
  for (const auto& e : FEntries) {
    offsets.push_back(uint32_t(glyf.size()));
    glyf.insert(glyf.end(), e->FGlyphData.begin(), e->FGlyphData.end());
    // Outlines start at even offsets because the short loca form stores them halved.
    if (glyf.size() % 2) glyf.push_back(0);
  }
  // One offset more than there are glyphs, to mark the end of the last.
  offsets.push_back(uint32_t(glyf.size()));
  // A halved offset has 16 bits and reaches byte 0x1FFFE, so the short form serves while the
  // padded outlines stay below 0x20000.
  bool shortLoca = (glyf.size() + 3) / 4 * 4 < 0x20000;

  // TableIndexOf cannot give -1 for these three, since a font without them does not load.
  ByteArray head = ReadTable(font, info.FTables[size_t(info.TableIndexOf(OTFTag("head")))]);
  ByteArray hhea = ReadTable(font, info.FTables[size_t(info.TableIndexOf(OTFTag("hhea")))]);
  ByteArray maxp = ReadTable(font, info.FTables[size_t(info.TableIndexOf(OTFTag("maxp")))]);
  // The checksum field must be 0 while sums are taken; the real value is stored at the very end.
  PutU32(head, 8, 0);
  PutU16(head, 50, shortLoca ? 0 : 1);
  // Each glyph gets a full metric below, so the long metric count equals the glyph count.
  PutU16(hhea, 34, count);
  PutU16(maxp, 4, count);
  ByteArray hmtx, loca;
  for (const auto& e : FEntries) {
    AppendU16(hmtx, e->FAdvanceWidth);
    AppendU16(hmtx, uint16_t(e->FLeftSideBearing));
  }
  for (uint32_t o : offsets) shortLoca ? AppendU16(loca, o / 2) : AppendU32(loca, o);

  std::vector<std::pair<uint32_t, ByteArray>> tables;
  auto copy = [&](uint32_t tag) {
    int32_t idx = info.TableIndexOf(tag);
    if (idx >= 0) tables.emplace_back(tag, ReadTable(font, info.FTables[size_t(idx)]));
  };
  // Hinting tables are copied whole because the instructions in the glyphs may depend on them; a
  // font without them gets none. Tables are added in tag order, as the directory requires, so a
  // new one must go in its sorted place.
  copy(OTFTag("cvt "));
  copy(OTFTag("fpgm"));
  tables.emplace_back(OTFTag("glyf"), std::move(glyf));
  tables.emplace_back(OTFTag("head"), std::move(head));
  tables.emplace_back(OTFTag("hhea"), std::move(hhea));
  tables.emplace_back(OTFTag("hmtx"), std::move(hmtx));
  tables.emplace_back(OTFTag("loca"), std::move(loca));
  tables.emplace_back(OTFTag("maxp"), std::move(maxp));
  copy(OTFTag("prep"));

  uint16_t numTables = uint16_t(tables.size());
  uint16_t power = 1, log2 = 0;
  // Finds the largest power of two that fits: 9 tables give 8 and log2 3, so the header gets 128,
  // 3 and 144 - 128 = 16.
  while (power * 2 <= numTables) {
    power *= 2;
    ++log2;
  }
  ByteArray out(12 + 16 * size_t(numTables), 0);
  PutU32(out, 0, 0x00010000);
  PutU16(out, 4, numTables);
  PutU16(out, 6, 16u * power);
  PutU16(out, 8, log2);
  PutU16(out, 10, 16u * numTables - 16u * power);
  uint32_t sum = 0;
  size_t headOffset = 0;
  for (size_t i = 0; i < tables.size(); ++i) {
    const auto& [tag, data] = tables[i];
    uint32_t checksum = TableChecksum(data);
    sum += checksum;
    size_t rec = 12 + 16 * i;
    PutU32(out, rec, tag);
    PutU32(out, rec + 4, checksum);
    // The current end of the output is where this table will start, so the record must be written
    // before the data goes in.
    PutU32(out, rec + 8, uint32_t(out.size()));
    PutU32(out, rec + 12, uint32_t(data.size()));
    if (tag == OTFTag("head")) headOffset = out.size();
    out.insert(out.end(), data.begin(), data.end());
    // Padding to 4 bytes lets the separate sums add up to the checksum of the file; the length
    // recorded above leaves it out.
    out.resize((out.size() + 3) / 4 * 4, 0);
  }
  // The directory is summed last, when its records are complete.
  sum += TableChecksum(ByteSpan(out.data(), 12 + 16 * size_t(numTables)));
  // Set so that the words of the finished file add up to 0xB1B0AFBA.
  PutU32(out, headOffset + 8, 0xB1B0AFBAu - sum);
  return out;
}

// Uses the file kept open by LoadFromFile or opens it again for this call. It may add component
// entries to FEntries, which is why it is not const.
ByteArray TElOTFSubset::BuildFontProgram() {
  CheckResolved();
  const TElOTFFileInfoInternal& info = *FFileInfo->GetInternal();
  std::unique_ptr<TElFileStream> opened;
  TElStream* font = FFileInfo->GetFile();
  if (!font) {
    opened = std::make_unique<TElFileStream>(info.FFileName, fmOpenRead);
    font = opened.get();
  }
  PrepareGlyphs(*font);
  return WriteProgram(*font);
}

// Appends the four linked records of the font, leaving their writing to the caller. The records
// refer to each other by raw pointer while the two vectors own them, so both must stay alive until
// the font is written.
void TElOTFSubset::CreateFontObjects(std::vector<std::unique_ptr<TElPDFCustomFont>>& fonts,
                                     std::vector<std::unique_ptr<TElPDFCustomFontObject>>& objects,
                                     int32_t tagNumber) {
  // Built first, so that a font error is thrown before either vector has changed.
  ByteArray program = BuildFontProgram();
  const TElOTFFileInfoInternal& info = *FFileInfo->GetInternal();
  auto k = [&](int32_t v) { return info.ToThousandths(v); };
  const TElOTFOS2Table& os2 = info.FOS2;
  std::string fontName = SubsetTag(tagNumber) + info.FPostscriptName;

  auto descriptor = std::make_unique<TElPDFCIDFontDescriptor>();
  descriptor->FFontName = fontName;
  descriptor->FFontFamily = info.FFamilyName;
  // 32 marks the font as nonsymbolic, 64 as italic and 1 as fixed pitch.
  descriptor->FFlags = 32 | (info.FPost.ItalicAngle != 0 ? 64 : 0) | (info.FPost.IsFixedPitch != 0 ? 1 : 0);
  descriptor->FBBoxLeft = k(info.FHead.XMin);
  descriptor->FBBoxBottom = k(info.FHead.YMin);
  descriptor->FBBoxRight = k(info.FHead.XMax);
  descriptor->FBBoxTop = k(info.FHead.YMax);
  descriptor->FItalicAngle = info.FPost.ItalicAngle / 65536.0;
  if (os2.FsSelection & 0x0080) {
    descriptor->FAscent = k(os2.STypoAscender);
    descriptor->FDescent = k(os2.STypoDescender);
  } else {
    descriptor->FAscent = k(os2.UsWinAscent);
    // The Windows descent is a positive distance below the baseline, while PDF wants it negative.
    descriptor->FDescent = -k(os2.UsWinDescent);
  }
  descriptor->FLeading = k(os2.STypoLineGap);
  // Tables before version 2 have no cap height, so the ascent stands in.
  descriptor->FCapHeight = os2.Version >= 2 ? k(os2.SCapHeight) : descriptor->FAscent;
  // The tables read here hold no stem width, so it is estimated from the bold bit.
  descriptor->FStemV = (os2.FsSelection & 0x0020) ? 120 : 70;
  descriptor->FMissingWidth = k(info.FDefaultGlyphWidth);
  if (descriptor->FMissingWidth == 0) descriptor->FMissingWidth = 600;
  descriptor->FFontFile2 = std::move(program);

  auto system = std::make_unique<TElPDFCIDSystemInfo>();
  system->FRegistry = "Adobe";
  system->FOrdering = "Identity";

  auto cid = std::make_unique<TElPDFCIDFont>();
  cid->FSubtype = "CIDFontType2";
  cid->FBaseFont = fontName;
  cid->FCIDSystemInfo = system.get();
  cid->FFontDescriptor = descriptor.get();
  cid->FDW = descriptor->FMissingWidth;
  // Lists widths by CID and passes over entries with CID 0; unlisted CIDs fall back to FDW.
  for (const auto& e : FEntries)
    if (e->FCID >= 1 && e->FCID <= 0xFFFF) cid->FW.AddWidth(int32_t(e->FCID), k(e->FAdvanceWidth));
  cid->FCIDToGIDMap = CIDToGIDMap();

  auto type0 = std::make_unique<TElPDFCompositeFont>();
  type0->FBaseFont = fontName;
  type0->FEncodingName = "Identity-H";
  type0->FResourceName = FResourceName;
  type0->FDescendantFont = cid.get();
  type0->FToUnicode = IdentityToUnicode();

  // Moving a unique_ptr leaves its object in place, so the pointers set above stay valid. The
  // Type0 font goes in ahead of its descendant.
  fonts.push_back(std::move(type0));
  fonts.push_back(std::move(cid));
  objects.push_back(std::move(system));
  objects.push_back(std::move(descriptor));
}

}  // namespace ovik
