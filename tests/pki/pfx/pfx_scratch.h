#pragma once
// A scratch folder of openssl-made keys and certificates for the PFX tests:
// a root CA (ca.pem), an intermediate (mid.pem) and a leaf signed by it,
// each with its key in NAME.key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../support/run_tool.h"
#include "rtl/bytes.h"

namespace pfx_test {

namespace fs = std::filesystem;

inline ovik::ByteArray ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return ovik::ByteArray(std::istreambuf_iterator<char>(in), {});
}

class Scratch : public ::testing::Test {
protected:
  // Leaf names the leaf's files and its common name.
  static void MakeChain(const std::string& Prefix, const std::string& Leaf) {
    dir = fs::temp_directory_path() / (Prefix + std::to_string(::getpid()));
    fs::create_directories(dir);
    Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=Root -days 2");
    Run("openssl req -newkey rsa:2048 -nodes -keyout mid.key -out mid.csr -subj /CN=Mid");
    Run("printf 'basicConstraints=CA:TRUE\\n' > ca.ext");
    Run("openssl x509 -req -in mid.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out mid.pem -days 2 "
        "-extfile ca.ext");
    Run("openssl req -newkey rsa:2048 -nodes -keyout " + Leaf + ".key -out " + Leaf + ".csr -subj /CN=" +
        std::string(1, char(std::toupper(Leaf[0]))) + Leaf.substr(1));
    Run("openssl x509 -req -in " + Leaf + ".csr -CA mid.pem -CAkey mid.key -CAcreateserial -out " + Leaf +
        ".pem -days 2");
    Run("cat mid.pem ca.pem > chain.pem");
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // Runs Cmd in the folder; its standard output and error.
  static std::string Run(const std::string& Cmd, bool MustPass = true) {
    int status = 0;
    std::string out = ovik::test::RunTool("cd " + dir.string() + " && " + Cmd + " 2>&1", &status);
    if (MustPass) { EXPECT_EQ(status, 0) << Cmd << "\n" << out; }
    return out;
  }

  static inline fs::path dir;
};

}  // namespace pfx_test
