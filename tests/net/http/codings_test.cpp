/*
 * Runs the chunked and compressed HTTP body decoders over whole bodies and over small pieces, and
 * compares the joined output with known data. DecodeChunked and Decode are the two feeding loops:
 * the first sends unprocessed bytes again with the next piece, the second walks one buffer window
 * by window. Expected data comes from literals, from zlib through ZlibCompress, and from Python's
 * zlib and gzip modules run on files in the test temp directory. Both encoders are checked too, by
 * exact bytes or by decoding their output.
 */
#include "net/http/codings.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/run_tool.h"

namespace ovik {
namespace {

ByteArray DecodeChunked(const std::string& body, bool& end, size_t piece = 0) {
  TElHTTPChunkedProcessor p;
  p.Reset(false);
  ByteArray b = BytesOf(body), out;
  end = false;
  // A piece of 0 means the whole body in one call. For an empty body the step is 0 as well, but
  // then the loop below does not run at all.
  size_t step = piece ? piece : b.size();
  // Feed pieces; unprocessed bytes are kept and sent again with the next piece.
  ByteArray pending;
  for (size_t off = 0; off < b.size(); off += step) {
    // The last piece may be shorter: a 10-byte body in pieces of 3 is cut at 0, 3, 6 and 9, and
    // the piece at 9 holds one byte.
    pending.insert(pending.end(), b.begin() + off, b.begin() + std::min(b.size(), off + step));
    int32_t processed = 0;
    bool e = false;
    ByteArray r = p.DecodeData(pending, 0, int32_t(pending.size()), processed, e);
    out.insert(out.end(), r.begin(), r.end());
    // Once set, the end flag stays set, even if a later call reports false.
    end = end || e;
    pending.erase(pending.begin(), pending.begin() + processed);
  }
  return out;
}

TEST(Chunked, DecodesWithExtensionsAndSplits) {
  struct Case { const char* body; const char* text; };
  // Sizes are hexadecimal, so 1a announces the 26 letters after it. Extensions after the semicolon
  // and the trailer line must leave no trace in the output.
  const Case cases[] = {
      {"4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", "Wikipedia"},
      {"5;ext=1\r\nhello\r\n1a;x=y\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", "helloabcdefghijklmnopqrstuvwxyz"},
      {"5 ; name=\"v\"\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n", "hello"},
  };
  for (const auto& c : cases)
    for (size_t piece : {size_t(0), size_t(1), size_t(3)}) {
      bool end;
      EXPECT_EQ(StringOf(DecodeChunked(c.body, end, piece)), c.text) << c.body << " piece " << piece;
      EXPECT_TRUE(end);
    }
}

TEST(Chunked, StopsAtTheEndOfTheBody) {
  // The second follower begins with 6a, itself a valid hexadecimal size, so a decoder that read on
  // past the body could take it for another chunk.
  for (std::string next : {"GET / HTTP/1.1\r\n\r\n", "6a\r\n9\r\n"}) {
    for (std::string body : {"5\r\nhello\r\n0\r\n\r\n", "5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n"}) {
      TElHTTPChunkedProcessor p;
      p.Reset(false);
      ByteArray b = BytesOf(body + next);
      int32_t processed = 0;
      bool end = false;
      EXPECT_EQ(StringOf(p.DecodeData(b, 0, int32_t(b.size()), processed, end)), "hello") << body << next;
      EXPECT_TRUE(end);
      // The count must stop exactly at the body's end, which leaves the next message to the
      // caller: 15 bytes for the plain body, 23 with the 8-byte trailer line.
      EXPECT_EQ(processed, int32_t(body.size())) << body << next;
    }
  }
}

TEST(Chunked, MalformedSizesAreErrors) {
  // In order: a size that is not hexadecimal, an empty size line, chunk data not followed by CR
  // LF, a signed size, and a number too large to be a size.
  for (const char* body : {"zz\r\nhello\r\n0\r\n\r\n", "\r\n", "5\r\nhelloXX0\r\n\r\n", "-1\r\n",
                           "fffffffffffffffffff\r\n"}) {
    bool end = false;
    try {
      DecodeChunked(body, end);
      FAIL() << body;
    } catch (const EElHTTPSError& e) {
      EXPECT_EQ(e.GetCode(), SB_HTTP_ERROR_BAD_CHUNK) << body;
    }
    EXPECT_FALSE(end) << body;
  }
}

// A line ended by LF alone is refused as soon as it arrives, in the size
// lines, after chunk data and in the trailer; nothing waits for a CR LF
// that will not come.
TEST(Chunked, BareLineFeedsAreErrorsAtOnce) {
  for (const char* body : {"\n", "5\nhello\r\n0\r\n\r\n", "5\r\nhello\n0\r\n\r\n", "5\r\nhello\r\n0\n\n",
                           "5\r\nhello\r\n0\r\n\n", "5\r\nhello\r\n0\r\nX-T: 1\n\r\n",
                           "5\r\nhello\r\n0\r\nX-T: 1\r\n\n"}) {
    for (size_t piece : {size_t(0), size_t(1), size_t(3)}) {
      bool end = false;
      try {
        DecodeChunked(body, end, piece);
        // DecodeChunked also returns normally when the decoder merely waits for more input, so
        // reaching this line covers both an accepted body and a stalled one.
        ADD_FAILURE() << "accepted or waiting: " << body << " piece " << piece;
      } catch (const EElHTTPSError& e) {
        EXPECT_EQ(e.GetCode(), SB_HTTP_ERROR_BAD_CHUNK) << body;
      }
    }
  }
}

TEST(Chunked, Encodes) {
  TElHTTPChunkedProcessor p;
  p.Reset(true);
  ByteArray data(26, 'a');
  ByteArray out = EncodeWholeBody(p, data, 0, 26);
  // 26 is 1A in hexadecimal, and the encoder writes it in upper case. The zero chunk and the empty
  // line close the body.
  EXPECT_EQ(StringOf(out), "1A\r\n" + std::string(26, 'a') + "\r\n0\r\n\r\n");
}

// The sign and size of windowBits choose the wrapper: 15 gives a zlib header, 31 (15 + 16) a gzip
// header and trailer, and -15 raw deflate with neither.
ByteArray ZlibCompress(const ByteArray& in, int level, int windowBits) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // All output must fit at once, because deflate is called a single time with Z_FINISH. The extra
  // 128 bytes leave room for wrappers and for input that does not shrink.
  ByteArray out(in.size() + 128);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  // avail_out is the room left over, so the difference is the number of bytes written.
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

ByteArray Decode(ByteArray body, bool gzip, bool& end, size_t piece = 0) {
  TElHTTPCompressedProcessor p;
  p.Reset(false);
  p.Gzip = gzip;
  ByteArray out;
  end = false;
  size_t step = piece ? piece : body.size();
  for (size_t off = 0; off < body.size(); off += step) {
    int32_t processed;
    size_t n = std::min(step, body.size() - off);
    // The processed count is not used, so this loop relies on each call taking its whole window.
    // The end flag is overwritten by every call; the caller sees what the last piece reported.
    ByteArray r = p.DecodeData(body, int32_t(off), int32_t(n), processed, end);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

TEST(Compressed, GzipRoundTripAndTrailerCheck) {
  ByteArray text = BytesOf(std::string(5000, 'x') + "tail");
  ByteArray gz = ZlibCompress(text, 6, 31);
  for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
    bool end;
    EXPECT_EQ(Decode(gz, true, end, piece), text);
    EXPECT_TRUE(end);
  }
  // A gzip member ends in 8 bytes: the CRC-32, then the input length, each 4 bytes with the low
  // byte first. So size - 8 is the CRC's lowest byte and size - 1 the length's highest.
  for (size_t at : {gz.size() - 8, gz.size() - 1}) {  // CRC byte, then length byte
    ByteArray bad = gz;
    bad[at] ^= 1;
    bool end;
    EXPECT_THROW(Decode(bad, true, end), EElHTTPSCompressionError) << at;
  }
  // Our own encoder's output decodes and carries a valid trailer.
  TElHTTPCompressedProcessor enc;
  enc.Reset(true);
  enc.Gzip = true;
  ByteArray a = BytesOf("abc"), b = BytesOf("defgh");
  ByteArray body = enc.EncodeData(a, 0, 3);
  ByteArray more = enc.EncodeData(b, 0, 5);
  body.insert(body.end(), more.begin(), more.end());
  // A count of 0 ends the stream. This call returns what is left of it, including the trailer, and
  // takes nothing from b.
  ByteArray fin = enc.EncodeData(b, 0, 0);
  body.insert(body.end(), fin.begin(), fin.end());
  bool end;
  EXPECT_EQ(StringOf(Decode(body, true, end)), "abcdefgh");
  EXPECT_EQ(LoadLE32(&body[body.size() - 4]), 8u);
  EXPECT_EQ(LoadLE32(&body[body.size() - 8]), uint32_t(crc32(0, reinterpret_cast<const Bytef*>("abcdefgh"), 8)));
}

TEST(Compressed, DeflateAcceptsAnyZlibHeader) {
  ByteArray text = BytesOf("deflate body deflate body deflate body");
  for (int level : {1, 6, 9}) {
    ByteArray z = ZlibCompress(text, level, 15);  // 78 01, 78 9C, 78 DA
    for (size_t piece : {size_t(0), size_t(1)}) {
      bool end;
      EXPECT_EQ(Decode(z, false, end, piece), text) << level;
    }
  }
  bool end;
  // Raw deflate has no header, and Decode gives no hint about it, so the decoder must tell the two
  // forms apart from the bytes.
  EXPECT_EQ(Decode(ZlibCompress(text, 6, -15), false, end), text);
  // The first two bytes are a proper zlib header, but no valid deflate data follows. The g ends
  // the \x9C escape, as it is not a hexadecimal digit.
  EXPECT_THROW(Decode(BytesOf("\x78\x9Cgarbage!"), false, end), EElHTTPSCompressionError);
}

// Deterministic test data: random bytes, with every other 4 KiB block made of
// words when mixed (so that it compresses, but not to nothing).
ByteArray Sample(size_t n, bool mixed, uint32_t seed = 0x9E3779B9u) {
  static const char* const kWords[] = {"signature ", "archive ", "deflate ", "member ", "zlib ", "body ",
                                       "chunk ", "header ", "trailer ", "window "};
  ByteArray out;
  out.reserve(n);
  // The generator only shifts and XORs, so a seed of 0 would yield zeros for ever.
  uint32_t x = seed;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (out.size() < n) {
    // Bytes 0 to 4095 are random, 4096 to 8191 words, and so on. This is tested only before a word
    // starts, so a word may run a little into the next block.
    bool text = mixed && (out.size() / 4096) % 2 == 1;
    if (text) {
      for (const char* w = kWords[next() % 10]; *w && out.size() < n; ++w) out.push_back(uint8_t(*w));
    } else {
      out.push_back(uint8_t(next() >> 24));
    }
  }
  return out;
}

std::string TempPath(const std::string& name) { return testing::TempDir() + "/ovik_codings_" + name; }

void WriteFile(const std::string& path, const ByteArray& data) {
  // The temporary stream is closed at the end of this statement, so the data is on file before
  // Python is started to read it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

ByteArray ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(Compressed, LargeDeflateBodiesDecodeAsPythonZlibMakesThem) {
  // Python's zlib compresses the sample at three levels, with the zlib wrapper
  // and as raw deflate; every body must come back whole, in one piece or many.
  struct Input {
    const char* name;
    ByteArray data;
  };
  const Input samples[] = {{"70000 random bytes", Sample(70000, false)}, {"1 MiB mixed", Sample(1 << 20, true)}};
  for (const auto& sample : samples) {
    std::string in = TempPath("plain.bin");
    WriteFile(in, sample.data);
    int status = 0;
    // The script writes six files next to the sample: .z1, .z6 and .z9 with the zlib wrapper, .r1,
    // .r6 and .r9 raw. It prints its word last, so that output shows it ran to the end.
    std::string made = test::RunTool(
        "/usr/bin/python3 -c 'import sys,zlib\n"
        "d=open(sys.argv[1],\"rb\").read()\n"
        "for l in (1,6,9):\n"
        " open(sys.argv[1]+\".z%d\"%l,\"wb\").write(zlib.compress(d,l))\n"
        " c=zlib.compressobj(l,zlib.DEFLATED,-15)\n"
        " open(sys.argv[1]+\".r%d\"%l,\"wb\").write(c.compress(d)+c.flush())\n"
        "print(\"made\")' " +
            in,
        &status);
    ASSERT_EQ(test::Chomp(made), "made") << "python3 zlib";
    for (const char* kind : {"z", "r"})
      for (int level : {1, 6, 9}) {
        ByteArray body = ReadFile(in + "." + kind + std::to_string(level));
        // Keeps the case meaningful: a sample that shrank below 64 KiB would no longer test a
        // large body.
        ASSERT_GT(body.size(), 65536u) << sample.name << " " << kind << level;
        for (size_t piece : {size_t(0), size_t(4093)}) {
          bool end = false;
          ByteArray out = Decode(body, false, end, piece);
          EXPECT_TRUE(out == sample.data) << sample.name << " " << kind << level << " piece " << piece << ": "
                                          << out.size() << " bytes";
          EXPECT_TRUE(end) << sample.name << " " << kind << level << " piece " << piece;
        }
        std::remove((in + "." + kind + std::to_string(level)).c_str());
      }
    std::remove(in.c_str());
  }
}

TEST(Compressed, EveryGzipMemberIsDecodedAndGarbageRefused) {
  ByteArray first = Sample(105000, true), second = BytesOf("tail!\n");
  ByteArray m1 = ZlibCompress(first, 6, 31), m2 = ZlibCompress(second, 9, 31);
  auto cat = [](std::initializer_list<ByteArray> parts) {
    ByteArray r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
  };
  ByteArray badCrc = m2;
  badCrc[badCrc.size() - 8] ^= 1;
  // Without its last 3 bytes the trailer still has the CRC but only one byte of the length.
  ByteArray cut(m2.begin(), m2.end() - 3);
  ByteArray both = cat({first, second});
  struct Case {
    const char* name;
    ByteArray body;
    bool ok;
  };
  const Case cases[] = {
      {"two members", cat({m1, m2}), true},
      {"zero padding between and after", cat({m1, ByteArray(3, 0), m2, ByteArray(2, 0)}), true},
      {"garbage after the last member", cat({m1, m2, BytesOf("xyz")}), false},
      {"garbage after zero padding", cat({m1, ByteArray(2, 0), BytesOf("x")}), false},
      {"second member with a wrong CRC", cat({m1, badCrc}), false},
      {"second member cut short", cat({m1, cut}), false},
  };
  std::string file = TempPath("body.gz");
  for (const auto& c : cases) {
    // Python's gzip module is the oracle: the same bytes, or an error.
    WriteFile(file, c.body);
    std::string oracle = test::Chomp(test::RunTool(
        "/usr/bin/python3 -c 'import sys,gzip\n"
        "try:\n"
        " o=gzip.decompress(open(sys.argv[1],\"rb\").read())\n"
        "except Exception:\n"
        " print(\"error\"); sys.exit()\n"
        "open(sys.argv[1]+\".out\",\"wb\").write(o); print(\"ok\")' " +
        file));
    // The table is checked against Python first, so a wrong expectation is not blamed on the
    // decoder.
    ASSERT_EQ(oracle, c.ok ? "ok" : "error") << c.name;
    for (size_t piece : {size_t(0), size_t(4093), size_t(7)}) {
      bool end = false;
      std::string ours;
      ByteArray out;
      try {
        out = Decode(c.body, true, end, piece);
        // A body cut short need not raise, since the decoder cannot know that nothing more will
        // come. An end flag still false counts as the error then.
        ours = end ? "ok" : "error";
      } catch (const EElHTTPSCompressionError&) {
        ours = "error";
      }
      EXPECT_EQ(ours, oracle) << c.name << " piece " << piece;
      if (c.ok) {
        EXPECT_TRUE(out == both) << c.name << " piece " << piece << ": " << out.size() << " bytes";
        EXPECT_TRUE(out == ReadFile(file + ".out")) << c.name;
      }
    }
  }
  std::remove(file.c_str());
  std::remove((file + ".out").c_str());
}

TEST(Compressed, InflatedSizeIsCapped) {
  ByteArray zeros(1 << 20, 0);
  ByteArray z = ZlibCompress(zeros, 9, -15);
  TElHTTPCompressedProcessor p;
  p.Reset(false);
  // The limit is on output, not input: the 1 MiB of zeros shrinks to roughly a kilobyte, and
  // inflating it must stop with an exception.
  p.MaxInflatedSize = 1000;
  int32_t processed;
  bool end;
  EXPECT_THROW(p.DecodeData(z, 0, int32_t(z.size()), processed, end), EElHTTPSCompressionError);
}

}  // namespace
}  // namespace ovik
