/*
 * Tests helpers that take input as bytes, a file or a stream and deliver output to a file, a
 * stream or a returned array. Giving more than one source or target is an error; with no target
 * the bytes are returned, and whether a missing source is an error depends on the last load
 * argument. The fixture writes a three-byte input file before each test and removes both files
 * afterwards. Failure turns an expected exception into a pair of code and message.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "components/core/base_utils.h"

namespace ovik {
namespace {

using B = CBaseUtils;

std::pair<int32_t, std::string> Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const CoreException& e) {
    return {e.GetCode(), e.what()};
  }
  return {0, "(no error)"};
}

class DataIO : public testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from sharing files.
    FPath = testing::TempDir() + std::to_string(getpid()) + "_ovik_dataio_in.bin";
    FOut = testing::TempDir() + std::to_string(getpid()) + "_ovik_dataio_out.bin";
    WriteFileBytes(FPath, ByteArray{1, 2, 3});
    // A leftover output file would let the existence check pass without a save.
    std::remove(FOut.c_str());
  }
  void TearDown() override {
    std::remove(FPath.c_str());
    std::remove(FOut.c_str());
  }
  std::string FPath, FOut;
};

TEST_F(DataIO, LoadBufferFromDataSourcesAndErrors) {
  ByteArray none, some{9};
  TElMemoryStream s(ByteArray{4, 5});
  s.SetPosition(1);
  EXPECT_EQ(B::LoadBufferFromData(none, FPath, nullptr, "", true), (ByteArray{1, 2, 3}));
  EXPECT_EQ(B::LoadBufferFromData(none, "", &s, "", true), (ByteArray{4, 5}));  // from position 0
  EXPECT_EQ(B::LoadBufferFromData(some, "", nullptr, "", true), some);
  // With false as the last argument, having no source gives an empty array instead of an error.
  EXPECT_EQ(B::LoadBufferFromData(none, "", nullptr, "", false), ByteArray{});

  // The message ends with its code in decimal and as eight hex digits: 0x00100002 is 1048578.
  const std::string two = "Either data filename or data stream should be specified, but not both (1048578/0x00100002)";
  struct Case {
    ByteArray bytes;
    std::string file;
    TElStream* stream;
    int32_t code;
    std::string msg;
  } cases[] = {
      {none, "", nullptr, 0x100002, "Neither data filename nor a data stream have been provided (1048578/0x00100002)"},
      {some, FPath, nullptr, 0x100002, two},
      {none, FPath, &s, 0x100002, two},
      {some, "", &s, 0x100002, two},
      {none, FPath + ".missing", nullptr, 0x1B00002, "Data file does not exist (28311554/0x01B00002)"},
  };
  for (auto& c : cases)
    EXPECT_EQ(Failure([&] { B::LoadBufferFromData(c.bytes, c.file, c.stream, "", true); }),
              std::make_pair(c.code, c.msg));
}

TEST_F(DataIO, SaveToOutputTargets) {
  TElMemoryStream result(ByteArray{7, 8});
  // Starting at position 1 shows that a save takes the whole content, 7 included, and not just the
  // rest.
  result.SetPosition(1);
  TElMemoryStream out(ByteArray{0});
  out.SetPosition(1);
  EXPECT_EQ(B::SaveStreamContentToOutput(&result, "", &out, ""), ByteArray{});
  EXPECT_EQ(out.Bytes(), (ByteArray{0, 7, 8}));  // appended at its position
  EXPECT_EQ(result.GetPosition(), 1);            // restored
  EXPECT_EQ(B::SaveStreamContentToOutput(&result, "", nullptr, ""), (ByteArray{7, 8}));
  EXPECT_EQ(B::SaveStreamContentToOutput(&result, FOut, nullptr, ""), ByteArray{});
  EXPECT_EQ(ReadFileBytes(FOut), (ByteArray{7, 8}));

  TElMemoryStream empty;
  // The file still holds {7, 8} from the save above, so this also shows that old content is
  // replaced.
  EXPECT_EQ(B::SaveStreamContentToOutput(&empty, FOut, nullptr, ""), ByteArray{});
  EXPECT_TRUE(FileExists(FOut));
  EXPECT_EQ(ReadFileBytes(FOut), ByteArray{});  // an empty file is made

  ByteArray buf{1, 2};
  ByteArray copy = B::SaveBufferToOutput(buf, "", nullptr, "");
  EXPECT_EQ(copy, buf);
  EXPECT_NE(copy.data(), buf.data());
  B::SaveBufferToOutput(buf, FOut, nullptr, "");
  EXPECT_EQ(ReadFileBytes(FOut), buf);
  TElMemoryStream o2;
  B::SaveBufferToOutput(buf, "", &o2, "");
  EXPECT_EQ(o2.Bytes(), buf);

  const std::pair<int32_t, std::string> both = {
      0x100002, "Either output filename or output stream should be specified, but not both (1048578/0x00100002)"};
  EXPECT_EQ(Failure([&] { B::SaveBufferToOutput(buf, FOut, &o2, ""); }), both);
  EXPECT_EQ(Failure([&] { B::SaveStreamContentToOutput(&result, FOut, &o2, ""); }), both);
}

TEST_F(DataIO, StreamsBytesAndTempNames) {
  ByteArray b{1, 2, 3, 4};
  auto s = B::GetStreamFromBytes(b, 1, 2);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(s->Bytes(), (ByteArray{2, 3}));
  // Offset 3 plus length 2 ends at 5, past the four bytes available.
  EXPECT_THROW(B::GetStreamFromBytes(b, 3, 2), EArgumentError);
  // The stream stands at its end, yet all its bytes are returned.
  s->SetPosition(2);
  EXPECT_EQ(B::GetBytesFromStream(s.get()), (ByteArray{2, 3}));
  EXPECT_EQ(B::GetBytesFromStream(nullptr), ByteArray{});
  EXPECT_EQ(B::GetFileBytes(FPath), (ByteArray{1, 2, 3}));
  {
    // The inner scope closes the stream before the file is opened again for reading.
    auto m = B::OpenFileForModifyingIntStream(FPath);
    // Without this seek the write would not be sure to land after the existing bytes.
    m->Seek(0, soEnd);
    m->WriteBytes(ByteArray{4});
  }
  EXPECT_EQ(B::OpenFileForReadingIntStream(FPath)->ReadBytes(), (ByteArray{1, 2, 3, 4}));
  EXPECT_THROW(B::OpenFileForReadingIntStream(FPath + ".missing"), EFOpenError);

  for (const char* folder : {"/tmp", "/tmp/"}) {
    std::string n = B::GenerateTempFilename(folder);
    // Five characters for "/tmp/", three for the prefix and twenty letters or digits; the folder's
    // trailing slash makes no difference.
    ASSERT_EQ(n.size(), 5u + 3 + 20) << n;
    EXPECT_EQ(n.substr(0, 8), "/tmp/ZOD");
    // The cast matters because isalnum is undefined for negative char values.
    for (char c : n.substr(8)) EXPECT_TRUE(isalnum((unsigned char)c)) << n;
  }
  EXPECT_NE(B::GenerateTempFilename("/tmp"), B::GenerateTempFilename("/tmp"));
}

}  // namespace
}  // namespace ovik
