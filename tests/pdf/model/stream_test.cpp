// Streams: the stored data in both states, FlateDecode with PNG predictors,
// the caps on inflated data, /Length upkeep, the decrypt hook and writing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstring>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_flate.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf_test_support.h"

namespace ovik {
namespace {

int32_t ErrorCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const EElPDFError& e) {
    return e.GetCode();
  }
  return 0;
}

TElPDFStream* InMemory(TElPDFFile& f, const std::string& raw, int64_t length = -1) {
  TElPDFStream* s = CreatePDFStream(&f);
  if (length >= 0) SetDictInteger(s->GetDictionary(), "Length", length);
  s->SetRawData(BytesOf(raw));
  return s;
}

TElPDFStream* Flate(TElPDFFile& f, ByteSpan plain, int predictor = 1, int columns = 1, int colors = 1,
                    int bpc = 8) {
  TElPDFStream* s = CreatePDFStream(&f);
  auto* d = s->GetDictionary();
  auto* filters = new TElPDFArray(&f);
  AddArrayName(filters, "FlateDecode");
  d->AddEntry("Filter", filters);
  auto* parms = new TElPDFDictionary(&f);
  SetDictInteger(parms, "Predictor", predictor);
  SetDictInteger(parms, "Columns", columns);
  SetDictInteger(parms, "Colors", colors);
  SetDictInteger(parms, "BitsPerComponent", bpc);
  d->AddEntry("DecodeParms", parms);
  s->SetData(PDFDeflate(plain, 6));
  return s;
}

TEST(PDFStream, StoredDataOfTheInMemoryForm) {
  TElPDFFile f(nullptr);
  struct Case {
    const char* raw;
    int64_t length;
    std::string data;
  };
  const Case cases[] = {
      {"stream\r\n12345\nendstream", -1, "12345"},
      {"stream\r\n12345endstream", -1, "12345"},
      {"stream\n1234\r\r\nendstream", 5, "1234\r"},  // /Length keeps the CR
      {"stream\n123456\nendstream", 3, "123456"},    // a smaller /Length never shortens
      {"stream  \n12345\r\nendstream", -1, "12345"},
  };
  for (const auto& c : cases) {
    TElPDFStream* s = InMemory(f, c.raw, c.length);
    EXPECT_EQ(StringOf(s->GetEncodedData()), c.data) << c.raw;
    EXPECT_FALSE(s->GetInvalid()) << c.raw;
  }
  TElPDFStream* bad = InMemory(f, "strean\n12345\nendstream");
  EXPECT_TRUE(bad->GetEncodedData().empty());
  EXPECT_TRUE(bad->GetInvalid());
}

TEST(PDFStream, FilterChoosesDecoding) {
  TElPDFFile f(nullptr);
  ByteArray plain = BytesOf("plain text plain text plain text");
  EXPECT_EQ(Flate(f, plain)->GetDecodedData(), plain);
  TElPDFStream* dct = CreatePDFStream(&f);
  SetDictName(dct->GetDictionary(), "Filter", "DCTDecode");
  dct->SetData(BytesOf("\xFF\xD8jpeg"));
  EXPECT_EQ(StringOf(dct->GetDecodedData()), "\xFF\xD8jpeg");
  TElPDFStream* broken = CreatePDFStream(&f);
  SetDictName(broken->GetDictionary(), "Filter", "FlateDecode");
  broken->SetData(BytesOf("not zlib"));
  EXPECT_EQ(ErrorCode([&] { broken->GetDecodedData(); }), 0xB001C);
}

TEST(PDFStream, PNGPredictors) {
  TElPDFFile f(nullptr);
  // Cross-reference rows (Columns 5) tagged Up.
  ByteArray rows = {2, 1, 0, 10, 0, 0, 2, 0, 0, 5, 0, 1, 2, 1, 0, 1, 0, 0};
  ByteArray want = {1, 0, 10, 0, 0, 1, 0, 15, 0, 1, 2, 0, 16, 0, 1};
  EXPECT_EQ(Flate(f, rows, 12, 5)->GetDecodedData(), want);
  // Sub with three colours adds the byte three places to the left.
  ByteArray sub = {1, 10, 20, 30, 1, 2, 3};
  EXPECT_EQ(Flate(f, sub, 15, 2, 3)->GetDecodedData(), (ByteArray{10, 20, 30, 11, 22, 33}));
  // Average and Paeth over a first row of zeros.
  EXPECT_EQ(Flate(f, ByteArray{3, 8, 8}, 10, 2)->GetDecodedData(), (ByteArray{8, 12}));
  EXPECT_EQ(Flate(f, ByteArray{0, 5, 6, 4, 1, 1}, 10, 2)->GetDecodedData(), (ByteArray{5, 6, 6, 7}));
  const std::pair<ByteArray, int> failures[] = {
      {ByteArray{5, 1, 2, 3, 4, 5}, 0xB001E},
  };
  for (const auto& [data, code] : failures) EXPECT_EQ(ErrorCode([&] { Flate(f, data, 12, 5)->GetDecodedData(); }), code);
  EXPECT_EQ(ErrorCode([&] { Flate(f, rows, 2, 5)->GetDecodedData(); }), 0xB001F);
  EXPECT_EQ(ErrorCode([&] { Flate(f, rows, 0, 5)->GetDecodedData(); }), 0xB001F);
  EXPECT_EQ(ErrorCode([&] { Flate(f, rows, 12, 5, 5)->GetDecodedData(); }), 0xB001D);
  EXPECT_EQ(ErrorCode([&] { Flate(f, rows, 12, 5, 1, 16)->GetDecodedData(); }), 0xB001D);
  // Data shorter than one row, also through a huge column count.
  EXPECT_EQ(ErrorCode([&] { Flate(f, ByteArray{2, 1, 2}, 12, 5)->GetDecodedData(); }), 0xB001D);
  EXPECT_EQ(ErrorCode([&] { Flate(f, rows, 12, 0x7FFFFFFF, 4, 8)->GetDecodedData(); }), 0xB001D);
  EXPECT_EQ(ErrorCode([&] { PNGPredictorDecode(rows, 100, 6, 5, 1, 8); }), 0xB001D);
  // A failed predictor leaves no half-decoded cache behind.
  TElPDFStream* s = Flate(f, ByteArray{5, 1, 2, 3, 4, 5}, 12, 5);
  EXPECT_EQ(ErrorCode([&] { s->GetDecodedData(); }), 0xB001E);
  EXPECT_EQ(ErrorCode([&] { s->GetDecodedData(); }), 0xB001E);
}

TEST(PDFStream, CrossReferenceStreamOfQpdfDecodesAsQpdfShows) {
  std::string dir = OVIK_TEST_DATA_DIR "/pdf/";
  TElFileStream src(dir + "xref_stream.pdf", fmOpenRead);
  ByteArray bytes = ReadFileBytes(dir + "xref_stream.pdf");
  std::string text = StringOf(bytes);
  size_t sx = text.rfind("startxref");
  size_t at = size_t(std::stoll(text.substr(sx + 10)));
  size_t dictAt = text.find("<<", at);
  TElPDFFile file(&src);
  src.SetPosition(int64_t(dictAt));
  auto* dict = dynamic_cast<TElPDFDictionary*>(file.ParseObject(src));
  ASSERT_NE(dict, nullptr);
  size_t data = text.find("stream", dictAt) + 6;
  data += text[data] == '\r' ? 2 : 1;
  auto* s = new TElPDFStream(&file);
  s->SetDictionary(dict);
  s->SetRawData(BytesOf("stream\n"));
  s->SetSourceLocation(&src, int64_t(data), GetDictInteger(dict, "Length", 0, true), BytesOf("\nendstream"));
  ByteArray rows = s->GetDecodedData();
  TElPDFArray* w = GetDictArray(dict, "W", true);
  int widths[3];
  for (int i = 0; i < 3; ++i) widths[i] = int(static_cast<TElPDFReal*>(w->GetItem(i))->GetIntValue());
  int row = widths[0] + widths[1] + widths[2];
  ASSERT_EQ(rows.size() % size_t(row), 0u);
  std::string mine;
  for (size_t r = 0; r * size_t(row) < rows.size(); ++r) {
    int64_t field[3] = {0, 0, 0};
    size_t p = r * size_t(row);
    for (int k = 0; k < 3; ++k)
      for (int b = 0; b < widths[k]; ++b) field[k] = field[k] << 8 | rows[p++];
    if (field[0] == 1) mine += Format("%zu/%lld: uncompressed; offset = %lld\n", r, (long long)field[2], (long long)field[1]);
    if (field[0] == 2) mine += Format("%zu/0: compressed; stream = %lld, index = %lld\n", r, (long long)field[1], (long long)field[2]);
  }
  EXPECT_EQ(mine, StringOf(ReadFileBytes(dir + "xref_stream.txt")));
}

TEST(PDFStream, CompressedDataInflatesWithPythonZlib) {
  TElPDFFile f(nullptr);
  std::string plain;
  for (int i = 0; i < 2000; ++i) plain += Format("line %d of the content stream\n", i * 7919 % 1000);
  TElPDFStream* s = CreatePDFStream(&f);
  s->SetData(BytesOf(plain));
  s->Compress(true);
  EXPECT_EQ(GetDictName(s->GetDictionary(), "Filter", "", true), "FlateDecode");
  ByteArray stored = s->GetEncodedData();
  EXPECT_EQ(GetDictInteger(s->GetDictionary(), "Length", 0, true), int32_t(stored.size()));
  std::string path = pdftest::TempName("deflated.bin");
  WriteFileBytes(path, stored);
  std::string out = pdftest::Shell("/usr/bin/python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.decompress("
                                   "open(sys.argv[1],\"rb\").read()))' " + path);
  std::remove(path.c_str());
  EXPECT_EQ(out, plain + "\r\n");
  EXPECT_EQ(StringOf(s->GetDecodedData()), plain + "\r\n");
  // With a filter already set nothing changes.
  s->Compress(false);
  EXPECT_EQ(s->GetEncodedData(), stored);
}

TEST(PDFStream, SetDataKeepsAReferencedLengthInItsObject) {
  TElPDFFile f(nullptr);
  auto* len = new TElPDFIndirect(&f);
  len->SetNumber(8);
  auto* n = new TElPDFReal(&f);
  n->SetIntValue(0);
  len->SetValue(n);
  f.AddObject(len);
  len->MarkDeleted();  // recorded, but not as changed
  EXPECT_FALSE(len->IsChanged());
  TElPDFStream* s = CreatePDFStream(&f);
  auto* ref = new TElPDFRef(&f);
  ref->SetReference(8, 0);
  s->GetDictionary()->AddEntry("Length", ref);
  s->SetData(ByteArray(10, 'x'));
  EXPECT_EQ(n->GetIntValue(), 10);
  EXPECT_TRUE(len->IsChanged());
  EXPECT_EQ(StringOf(s->GetDictionary()->RawData()), "<<\n/Length 8 0 R\n>>");
  auto* bad = CreatePDFStream(&f);
  SetDictName(bad->GetDictionary(), "Length", "X");
  EXPECT_EQ(ErrorCode([&] { bad->SetData(ByteArray(1)); }), 0xB0003);
}

// Counts the reads made of it.
class CountingStream : public TElMemoryStream {
public:
  using TElMemoryStream::TElMemoryStream;
  int64_t Read(void* buffer, int64_t count) override {
    ++Reads;
    return TElMemoryStream::Read(buffer, count);
  }
  int Reads = 0;
};

TEST(PDFStream, NotLoadedStreamCopiesInChunks) {
  ByteArray source(200000 + 10);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 31);
  CountingStream src(source);
  src.SetPosition(3);
  TElPDFFile f(&src);
  TElPDFStream* s = CreatePDFStream(&f);
  SetDictInteger(s->GetDictionary(), "Length", 200000);
  s->GetDictionary()->SetChanged(true);
  s->SetRawData(BytesOf("stream\n"));
  s->SetSourceLocation(&src, 5, 200000, BytesOf("\nendstream"));
  TElMemoryStream out;
  s->SaveToStream(out);
  EXPECT_EQ(src.Reads, 4);
  EXPECT_EQ(src.GetPosition(), 3);
  std::string want = "<<\n/Length 200000\n>>stream\n" + StringOf(ByteSpan(source).subspan(5, 200000)) + "\nendstream\n";
  EXPECT_EQ(StringOf(out.Bytes()), want);
  EXPECT_EQ(s->GetLength(), 7 + 200000 + 10);
  EXPECT_EQ(s->GetEncodedData(), ByteArray(source.begin() + 5, source.begin() + 200005));
  // A source shorter than the data: the copy and the whole form fail, and a
  // damaged length never allocates more than the source holds.
  s->SetSourceLocation(&src, 20, 200000, BytesOf("\nendstream"));
  TElMemoryStream out2;
  EXPECT_EQ(ErrorCode([&] { s->SaveToStream(out2); }), 0xB0002);
  EXPECT_EQ(ErrorCode([&] { s->GetRawData(); }), 0xB0002);
  s->SetSourceLocation(&src, 20, int64_t(1) << 50, BytesOf("\nendstream"));
  EXPECT_EQ(s->GetEncodedData().size(), source.size() - 20);
  EXPECT_TRUE(s->GetInvalid());
}

TEST(PDFStream, DecryptHookSuppliesTheStoredData) {
  TElMemoryStream src(BytesOf("....cipher...."));
  TElPDFFile f(&src);
  int calls = 0;
  f.SetDecryptHook([&](TElPDFObject& o) {
    auto& s = dynamic_cast<TElPDFStream&>(o);
    ++calls;
    ByteArray stored = s.GetEncodedData();  // inside the hook: the source bytes
    EXPECT_EQ(StringOf(stored), "cipher");
    s.SetData(BytesOf("plain text"));
  });
  TElPDFStream* s = CreatePDFStream(&f);
  SetDictInteger(s->GetDictionary(), "Length", 6);
  s->SetRawData(BytesOf("stream\n"));
  s->SetSourceLocation(&src, 4, 6, BytesOf("\nendstream"));
  EXPECT_EQ(StringOf(s->GetEncodedData()), "plain text");
  TElMemoryStream out;
  s->SaveToStream(out);
  EXPECT_EQ(StringOf(out.Bytes()), "<<\n/Length 10\n>>stream\nplain text\nendstream\n");
  EXPECT_EQ(calls, 2);
  f.SetDecryptHook([](TElPDFObject&) { throw EElPDFError(0xB0001, "hook failed"); });
  EXPECT_EQ(ErrorCode([&] { s->GetEncodedData(); }), 0xB0001);
  s->SetHookResult(BytesOf("outside"));  // not in the hook: kept for GetSourceBytes
}

// A zlib stream of `blocks` MiB of zeros made by repeating one flushed block,
// so a few MB of input stand for gigabytes of output.
ByteArray Bomb(size_t megabytes) {
  ByteArray zeros(1 << 20, 0), out(1 << 16);
  z_stream z{};
  deflateInit(&z, 9);
  auto run = [&](int flush) {
    ByteArray r;
    z.next_in = zeros.data();
    z.avail_in = uInt(zeros.size());
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      deflate(&z, flush);
      r.insert(r.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
    return r;
  };
  ByteArray head = run(Z_FULL_FLUSH);  // zlib header and the first block
  ByteArray block = run(Z_FULL_FLUSH);
  deflateEnd(&z);
  ByteArray all = head;
  while (all.size() < megabytes) all.insert(all.end(), block.begin(), block.end());
  return all;
}

TEST(PDFStream, InflatedDataIsCappedPerStreamAndPerFile) {
  TElPDFFile f(nullptr);
  f.SetMaxInflatedStreamSize(3 << 20);
  ByteArray bomb = Bomb(64 * 1024);
  TElPDFStream* s = CreatePDFStream(&f);
  SetDictName(s->GetDictionary(), "Filter", "FlateDecode");
  s->SetData(bomb);
  try {
    s->GetDecodedData();
    FAIL();
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.GetCode(), 0xB001C);
    EXPECT_STREQ(e.what(), "Decompression error: inflated data exceeds the limit of 3145728 bytes");
  }
  // Two streams of 2 MiB each pass the per-stream cap but not a 3 MiB total.
  f.SetMaxInflatedTotalSize(3 << 20);
  ByteArray two = PDFDeflate(ByteArray(2 << 20, 'a'), 6);
  for (int i = 0; i < 2; ++i) {
    TElPDFStream* t = CreatePDFStream(&f);
    SetDictName(t->GetDictionary(), "Filter", "FlateDecode");
    t->SetData(two);
    EXPECT_EQ(ErrorCode([&] { t->GetDecodedData(); }), i == 0 ? 0 : 0xB001C);
  }
}

TEST(PDFStream, TenMegabyteBombFailsFastWithBoundedMemory) {
  std::string path = pdftest::TempName("bomb.bin"), errPath = pdftest::TempName("bomb.err");
  WriteFileBytes(path, Bomb(10 << 20));
  // The probe's own usage, taken from wait4: the totals of getrusage's
  // RUSAGE_CHILDREN hold every child this program ran before.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string probe = OVIK_PROBE_PATH;
  char* argv[] = {probe.data(), const_cast<char*>("pdf"), const_cast<char*>("inflate"), path.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, probe.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  ASSERT_EQ(wait4(pid, &status, 0, &ru), pid);
  std::string err = StringOf(ReadFileBytes(errPath));
  std::remove(path.c_str());
  std::remove(errPath.c_str());
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The work done is what the limit named in the message allows, far below
  // the gigabytes the bomb holds.
  const std::string kText = "Decompression error: inflated data exceeds the limit of ";
  size_t at = err.find(kText);
  ASSERT_NE(at, std::string::npos) << err;
  long long limit = std::atoll(err.c_str() + at + kText.size());
  EXPECT_GT(limit, 0);
  EXPECT_LE(limit, 256LL << 20);
  // Instrumented builds keep freed blocks in quarantine and map shadow memory.
#if defined(OVIK_SANITIZED)
  const long kMaxKiB = 600 * 1024;
#else
  const long kMaxKiB = 200 * 1024;
#endif
  EXPECT_LT(ru.ru_maxrss, kMaxKiB) << "peak RSS in KiB";
}

}  // namespace
}  // namespace ovik
