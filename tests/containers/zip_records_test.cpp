/*
 * Exercises the ZIP record classes, the extra field items and the processor that walks the central
 * directory, below the level of reader and writer. Records pull their bytes through a callback
 * that Feeder supplies, and the test bodies start behind the 4-byte signature, so offsets are 4
 * lower than in a file. Extension tests load and save raw item bytes, and some depend on size
 * fields set in the owning header beforehand. The processor tests step through whole archives with
 * changed or cut endings.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "containers/zip/zip_processor.h"
#include "containers/zip/zip_records.h"
#include "crypto/hash/crc.h"
#include "zip_test_util.h"

namespace ovik {
namespace {

// Feeds a record from bytes, at most `piece` bytes per read; counts ReadStep calls.
struct Feeder {
  ByteArray data;
  size_t pos = 0;
  int32_t piece = 1 << 30;
  // The callback keeps a pointer to this Feeder, so the Feeder must stay in place for as long as
  // the record reads.
  void Attach(TElZipEntity& r) {
    r.OnRead = [this](TElZipEntity&, void*, ByteArray& b, int32_t off, int32_t n, int32_t& read, bool& eod) {
      // Gives the smallest of the request, the piece limit and what is left, so a read may come
      // back short, or empty at the end.
      read = int32_t(std::min<size_t>({size_t(n), size_t(piece), data.size() - pos}));
      if (read > 0) std::memcpy(b.data() + off, data.data() + pos, size_t(read));
      pos += size_t(read);
      // The end is reported together with the last byte, not by a further empty read.
      eod = pos >= data.size();
    };
  }
  // Runs the record from Reset to completion and returns the number of steps. An exception from
  // ReadStep goes through to the caller.
  int Read(TElZipEntity& r) {
    Attach(r);
    r.Reset(nullptr);
    int steps = 0;
    while (!r.GetComplete()) {
      r.ReadStep();
      ++steps;
    }
    return steps;
  }
};

ByteArray LocalHeaderBody(const std::string& name) {
  // A local header has 30 fixed bytes, 26 without the signature. The name length is therefore at
  // 22 here, against 26 in a file.
  ByteArray b(26, 0);
  WriteUInt16LE(b, 0, 20);
  WriteUInt16LE(b, 22, uint32_t(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

TEST(ZipRecords, LocalHeaderReadsWholeOrByteByByte) {
  Feeder whole{LocalHeaderBody("")};
  TElZipLocalFileHeader h0;
  EXPECT_EQ(whole.Read(h0), 1);
  EXPECT_EQ(whole.pos, 26u);

  Feeder bytes{LocalHeaderBody("a")};
  bytes.piece = 1;
  TElZipLocalFileHeader h1;
  // One step for each of the 26 fixed bytes and one for the single byte of the name.
  EXPECT_EQ(bytes.Read(h1), 27);
  EXPECT_EQ(StringOf(h1.FileName), "a");
  EXPECT_EQ(h1.VersionNeededToExtract, 20u);
}

TEST(ZipRecords, DataDescriptorSignatureIsOptional) {
  ByteArray body(12, 0);
  WriteUInt32LE(body, 0, 0x11223344);
  WriteUInt32LE(body, 4, 10);
  WriteUInt32LE(body, 8, 20);
  ByteArray withSig(4, 0);
  WriteUInt32LE(withSig, 0, ZIP_SIG_DATA_DESCRIPTOR);
  withSig.insert(withSig.end(), body.begin(), body.end());
  // Both forms must give the same fields. In the second the first four bytes are already the CRC,
  // so the record has to tell the two apart by value.
  for (const ByteArray& in : {withSig, body}) {
    Feeder f{in};
    TElZipDataDescriptor d;
    f.Read(d);
    EXPECT_EQ(f.pos, in.size());
    EXPECT_EQ(d.CompressedSize, 10u);
    EXPECT_EQ(d.UncompressedSize, 20u);
    EXPECT_EQ(d.CRC32, 0x11223344u);
    // The flag stays false even when a signature was read, so GetSize reports 12 for both inputs
    // although the first one used up 16 bytes.
    EXPECT_FALSE(d.HasSignature);
    EXPECT_EQ(d.GetSize(), 12u);
  }
}

TEST(ZipRecords, EndRecordComment) {
  ByteArray b(18, 0);
  Feeder f0{b};
  TElZipEndOfCentralDirectory e0;
  f0.Read(e0);
  // GetSize counts the signature too: 4 + 18 bytes, and 3 more once there is a comment.
  EXPECT_EQ(e0.GetSize(), 22u);
  // Offset 16 is the comment length. Feeder f0 holds its own copy, so changing b does not touch
  // it.
  WriteUInt16LE(b, 16, 3);
  b.insert(b.end(), {'a', 'b', 'c'});
  Feeder f1{b};
  TElZipEndOfCentralDirectory e1;
  f1.Read(e1);
  EXPECT_EQ(StringOf(e1.Comment), "abc");
  EXPECT_EQ(e1.GetSize(), 25u);
  EXPECT_EQ(e1.SaveToBytes().size(), 25u);
}

TEST(ZipRecords, Zip64EndRecordSizes) {
  // s is the record's size field, which does not count the signature or itself. The fixed fields
  // need 44 bytes, so 43 fails and 60 leaves 16 extensible bytes. Version 2 takes 72 fixed bytes,
  // so a hash length of 5 finds no room in a record of 72.
  struct Case {
    uint64_t s;
    uint32_t needed;
    uint32_t hashLen;
    bool ok;
    uint32_t version;
    size_t extensible;
  } cases[] = {
      {43, 45, 0, false, 0, 0}, {65537, 45, 0, false, 0, 0}, {44, 45, 0, true, 1, 0},
      {60, 45, 0, true, 1, 16}, {72, 62, 0, true, 2, 0},     {72, 62, 5, false, 0, 0},
  };
  for (auto& c : cases) {
    // The buffer is capped at 208 bytes, so the case of 65537 must be refused for its declared
    // size without that much input.
    ByteArray b(8 + size_t(std::min<uint64_t>(c.s, 200)), 0);
    WriteUInt64LE(b, 0, c.s);
    WriteUInt16LE(b, 10, c.needed);
    // The hash length is the last field of the 72-byte form, at bytes 78 and 79 of the 80-byte
    // buffer. Shorter records have no such field.
    if (c.s >= 72) WriteUInt16LE(b, 78, c.hashLen);
    Feeder f{b};
    TElZip64EndOfCentralDirectory r;
    if (!c.ok) {
      EXPECT_THROW(f.Read(r), EElZipError) << c.s;
      continue;
    }
    f.Read(r);
    EXPECT_EQ(r.RecordVersion, c.version) << c.s;
    EXPECT_EQ(r.ExtensibleData.size(), c.extensible) << c.s;
  }
}

TEST(ZipRecords, ArchiveExtraDataLengthBeyondInputFailsWithoutAllocating) {
  // L = 0xFFFFFFFF with a few bytes behind it: the read ends with "Unexpected
  // end of data" and the record never holds much more than what came in.
  ByteArray b(4, 0xFF);
  b.resize(104, 0);
  Feeder f{b};
  TElZipArchiveExtraData r;
  f.Attach(r);
  r.Reset(nullptr);
  size_t largest = 0;
  try {
    // The step limit keeps a record that neither completes nor fails from hanging the test; it
    // then reaches FAIL.
    for (int i = 0; i < 10 && !r.GetComplete(); ++i) {
      r.ReadStep();
      // Capacity is measured rather than size, so memory reserved ahead of the data would show as
      // well.
      largest = std::max(largest, r.GetData().capacity());
    }
    FAIL() << "no failure";
  } catch (const EElZipError& e) {
    EXPECT_STREQ(e.what(), "Unexpected end of data");
  }
  // Measured once more because the step that threw left the loop before its own growth was
  // recorded.
  EXPECT_LT(std::max(largest, r.GetData().capacity()), size_t(4) << 20);
}

TEST(ZipRecords, WritingAndCopying) {
  TElZipCentralDirectorySignature sig;
  EXPECT_THROW(sig.Write(), EElZipError);
  TElZipCentralFileHeader c;
  TElZipLocalFileHeader l;
  // A record accepts values only from its own kind; a central header is refused although it shares
  // many fields with a local one.
  EXPECT_THROW(l.Assign(&c), EElZipError);
  l.FileName = BytesOf("big");
  // All ones in the 32-bit field mean that the real size is in the ZIP64 item, which has id 1.
  l.UncompressedSize = 0xFFFFFFFF;
  auto& ext = l.Extensions;
  static_cast<TElZipEntityZip64InfoExtension*>(ext.GetItem(ext.IndexOfOrAdd(1)))->UncompressedSize = 5;
  ByteArray bytes = l.SaveToBytes();
  EXPECT_EQ(bytes.size(), l.GetSize());
  // The extra field holds 4 + 8 = 12 bytes: only the marked uncompressed size is written, not the
  // compressed one.
  EXPECT_EQ(ReadUInt16LE(bytes, 28), 12u);  // one 8-byte value in a 4-byte item header
}

TEST(ZipExtensions, ParsingRules) {
  TElZipEntityExtensions list;
  uint8_t three[] = {1, 0, 0};
  // Three bytes are less than the 4-byte item header, so they are dropped without an error.
  list.LoadFromBuffer(three, 3);
  EXPECT_EQ(list.GetCount(), 0);
  // A complete Unix-2 item followed by 2 stray bytes; then one that runs past the end.
  uint8_t stray[] = {0x55, 0x78, 0, 0, 9, 9};
  list.LoadFromBuffer(stray, sizeof stray);
  EXPECT_EQ(list.GetCount(), 1);
  uint8_t over[] = {0x55, 0x78, 0, 0, 0x34, 0x12, 9, 0, 1, 2};
  // The second item declares 9 bytes but has only 2, so it is left out. The count of 1 also shows
  // that loading replaces the earlier items.
  list.LoadFromBuffer(over, sizeof over);
  EXPECT_EQ(list.GetCount(), 1);
  // Two NTFS items: one item remains, with the second item's tags.
  uint8_t ntfs[] = {0x0a, 0, 8, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0x0a, 0, 8, 0, 0, 0, 0, 0, 6, 0, 0, 0};
  list.LoadFromBuffer(ntfs, sizeof ntfs);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetNTFS()->GetTagItem(0)->GetTag(), 6u);
}

TEST(ZipExtensions, Zip64ValuesFollowTheHeader) {
  TElZipCentralFileHeader h;
  h.UncompressedSize = 0xFFFFFFFF;
  h.CompressedSize = 100;
  ByteArray item(8);
  WriteUInt64LE(item, 0, 0x123456789ull);
  // The length is 0, so no item is loaded and the list stays empty for IndexOfOrAdd to fill.
  h.Extensions.LoadFromBuffer(ByteArray{1, 0, 8, 0}.data(), 0);
  TElZipEntityZip64InfoExtension* z =
      static_cast<TElZipEntityZip64InfoExtension*>(h.Extensions.GetItem(h.Extensions.IndexOfOrAdd(1)));
  // The item consults the header that owns its list: only UncompressedSize is marked, so the
  // single 8-byte value goes there. The header fields must be set before loading.
  z->LoadFromBuffer(item.data(), 8);
  EXPECT_EQ(z->UncompressedSize, 0x123456789ull);
  // Neither size is marked; a first value equal to the header's size is skipped.
  TElZipCentralFileHeader g;
  g.UncompressedSize = 7;
  g.CompressedSize = 0xFFFFFFFF;
  auto* y = static_cast<TElZipEntityZip64InfoExtension*>(g.Extensions.GetItem(g.Extensions.IndexOfOrAdd(1)));
  ByteArray two(16);
  WriteUInt64LE(two, 0, 7);
  WriteUInt64LE(two, 8, 0x200000000ull);
  // The leading 7 repeats the unmarked uncompressed size and is passed over. The second value then
  // belongs to the marked compressed size.
  y->LoadFromBuffer(two.data(), 16);
  EXPECT_EQ(y->CompressedSize, 0x200000000ull);
}

TEST(ZipExtensions, ItemCodecs) {
  TElZipEntityUIDAndGIDExtension ids;
  ids.UID = 1000;
  ids.GID = 100;
  uint8_t buf[32];
  // Passed in as the room available and returned as the number of bytes written, here 11.
  uint32_t size = sizeof buf;
  ASSERT_TRUE(ids.SaveToBuffer(buf, size));
  // A version byte, then each id with its length in front: 1000 is 0x3E8, stored low byte first as
  // E8 03 00 00.
  EXPECT_EQ(ByteArray(buf, buf + size), (ByteArray{1, 4, 0xE8, 3, 0, 0, 4, 0x64, 0, 0, 0}));
  uint8_t badUid[] = {1, 5, 1, 2, 3, 4, 5, 1, 0};
  EXPECT_THROW(ids.LoadFromBuffer(badUid, sizeof badUid), EElZipError);

  TElZipEntityExtendedTimestampExtension ts;
  // The flags announce three times, but the central form carries only the first, so 1 + 4 bytes
  // are complete. The local form below has 1 + 3 * 4 = 13.
  uint8_t central[] = {7, 1, 2, 3, 4};
  ts.LoadFromBuffer(central, 5);
  EXPECT_TRUE(ts.CentralForm);
  EXPECT_EQ(ts.GetSize(), 5u);
  uint8_t local[13] = {7, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  ts.LoadFromBuffer(local, 13);
  EXPECT_EQ(ts.CreationTime, 3u);
  EXPECT_EQ(ts.GetSize(), 13u);

  TElZipEntityWinZipAESExtension aes;
  uint8_t af[] = {2, 0, 'A', 'F', 1, 8, 0};
  EXPECT_THROW(aes.LoadFromBuffer(af, 7), EElZipError);
  uint8_t ae0[] = {2, 0, 'A', 'E', 0, 8, 0};
  EXPECT_NO_THROW(aes.LoadFromBuffer(ae0, 7));

  TElZipEntityUTF8FileNameExtension up;
  ByteArray name = BytesOf("čšž");
  ByteArray item(5);
  item[0] = 1;
  WriteUInt32LE(item, 1, CRC32Update(name.data(), int32_t(name.size()), 0xFFFFFFFF) ^ 0xFFFFFFFF);
  item.insert(item.end(), name.begin(), name.end());
  up.LoadFromBuffer(item.data(), uint32_t(item.size()));
  EXPECT_TRUE(up.CRCValid);
  // One flipped bit makes the stored CRC disagree with the name. Loading still succeeds and only
  // CRCValid reports it.
  item[1] ^= 1;
  up.LoadFromBuffer(item.data(), uint32_t(item.size()));
  EXPECT_FALSE(up.CRCValid);

  TElZipEntityExtensions list;
  for (uint32_t id : {0x9901u, 0x0015u, 0x9901u, 0x0015u}) list.IndexOfOrAdd(id);
  EXPECT_EQ(list.GetCount(), 2);  // one item per id
  list.RemoveExtension(0x9901, -1);
  EXPECT_EQ(list.GetWinZipAES(), nullptr);
}

TEST(ZipProcessor, EndRecordSearch) {
  auto open = [](const ByteArray& z, bool& scanned) {
    TElMemoryStream s(z);
    TElZipProcessor p;
    int64_t headers = 0;
    p.OnCentralFileHeader = [&](TElZipProcessor&, TElZipCentralFileHeader&) { ++headers; };
    // Handlers are set before BeginRead, so no header found while stepping escapes the count.
    p.BeginRead(&s);
    while (!p.GetDone()) p.Step();
    scanned = p.GetSyntheticEOCD();
    return headers;
  };
  bool scanned = false;
  // An end record takes at least 22 bytes, so 21 cannot hold an archive. The 22-byte record tried
  // next is a valid empty one.
  EXPECT_THROW(open(ByteArray(21, 0), scanned), EElZipFatalError);
  ByteArray empty(22, 0);
  WriteUInt32LE(empty, 0, ZIP_SIG_END_OF_CD);
  EXPECT_EQ(open(empty, scanned), 0);

  ByteArray z = ziptest::BuildZip({{"a.txt", BytesOf("hello")}, {"b.txt", BytesOf("world")}});
  size_t eocd = ziptest::FindEocd(z);
  ByteArray commented = z;
  // The length field matches the 5,000 bytes appended, so the end record is found 5,022 bytes
  // before the end without a scan.
  WriteUInt16LE(commented, eocd + 20, 5000);
  commented.resize(commented.size() + 5000, 'c');
  EXPECT_EQ(open(commented, scanned), 2);
  EXPECT_FALSE(scanned);
  // An end record 6,000 bytes before the end is out of reach: the central
  // headers are found by the scan.
  ByteArray far = z;
  far.resize(far.size() + 6000, 'c');
  EXPECT_EQ(open(far, scanned), 2);
  EXPECT_TRUE(scanned);
}

TEST(ZipProcessor, TruncatedCentralHeaderFails) {
  ByteArray z = ziptest::BuildZip({{"a.txt", BytesOf("hello")}});
  size_t eocd = ziptest::FindEocd(z);
  uint32_t cd = ReadUInt32LE(z, eocd + 16);
  // Keeps 30 of the 46 fixed bytes of the central header, so reading it runs into the end record
  // and then out of data.
  ByteArray cut(z.begin(), z.begin() + cd + 30);
  // A fresh end record pointing at the cut header.
  ByteArray end(22, 0);
  WriteUInt32LE(end, 0, ZIP_SIG_END_OF_CD);
  WriteUInt16LE(end, 8, 1);
  WriteUInt16LE(end, 10, 1);
  // Declares the size of the uncut header, 46 bytes plus the 5 of "a.txt", so the end record
  // itself gives no hint of the cut.
  WriteUInt32LE(end, 12, 46 + 5);
  WriteUInt32LE(end, 16, cd);
  cut.insert(cut.end(), end.begin(), end.end());
  TElMemoryStream s(cut);
  TElZipProcessor p;
  p.OnError = [](TElZipProcessor&, int32_t, const std::string&, bool& c) { c = false; };
  // The loop stops after 100 steps, so a processor that never finishes fails the test instead of
  // hanging it.
  EXPECT_THROW(
      {
        p.BeginRead(&s);
        for (int i = 0; i < 100 && !p.GetDone(); ++i) p.Step();
      },
      EElZipError);
}

}  // namespace
}  // namespace ovik
