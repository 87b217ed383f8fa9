// The store folders: files in name order, the bundle only for "Root",
// nothing outside the root folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/cert_store_folders.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& P, const std::string& Text) {
  std::ofstream out(P, std::ios::binary);
  out << Text;
}

TEST(CertStoreFoldersTest, StoresReadTheirFolderAndRootTheBundle) {
  fs::path base = fs::temp_directory_path() / ("ovik_stores_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "stores" / "Root");
  fs::create_directories(base / "stores" / "CA" / "sub");
  WriteText(base / "stores" / "Root" / "b.crt", "B");
  WriteText(base / "stores" / "Root" / "a.crt", "A");
  WriteText(base / "stores" / "Root" / "empty.crt", "");
  WriteText(base / "stores" / "CA" / "c.crt", "C");
  WriteText(base / "stores" / "secret", "S");
  WriteText(base / "bundle.pem", "BUNDLE");
  SetSystemStoreRoot((base / "stores").string());
  SetSystemRootBundle((base / "bundle.pem").string());

  EXPECT_EQ(ReadSystemStoreFiles("Root"), (std::vector<ByteArray>{BytesOf("A"), BytesOf("B"), BytesOf("BUNDLE")}));
  EXPECT_EQ(ReadSystemStoreFiles("CA"), (std::vector<ByteArray>{BytesOf("C")}));
  EXPECT_TRUE(ReadSystemStoreFiles("Disallowed").empty());
  for (const char* bad : {"..", ".", "", "CA/sub", "../stores/CA"}) EXPECT_TRUE(ReadSystemStoreFiles(bad).empty()) << bad;

  SetSystemRootBundle("");
  EXPECT_EQ(ReadSystemStoreFiles("Root").size(), 2u);
  // Unset here, $SSL_CERT_FILE names the bundle; set but empty, none.
  ResetSystemRootBundle();
  ::setenv("SSL_CERT_FILE", (base / "bundle.pem").c_str(), 1);
  EXPECT_EQ(ReadSystemStoreFiles("Root").back(), BytesOf("BUNDLE"));
  ::setenv("SSL_CERT_FILE", "", 1);
  EXPECT_EQ(ReadSystemStoreFiles("Root").size(), 2u);
  ::unsetenv("SSL_CERT_FILE");
  SetSystemStoreRoot("");
  fs::remove_all(base);
}

}  // namespace
}  // namespace ovik
