/*
 * Sends signing requests through a separate Python process and checks what comes back.
 * ExternalDCSignBegin builds the request text, Serve hands it to the service and returns the
 * reply, and ExternalDCSignEnd turns that reply into a hexadecimal signature or throws the
 * service's error. The fixture keeps the key, request and reply in one temporary directory, so
 * SetUp must have made the key before Serve runs. A good signature is checked by openssl with the
 * same key, not by the code that asked for it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "components/pki/records/external_crypto.h"
#include "components/pki/records/pki_utils.h"
#include "support/run_tool.h"

namespace {

using namespace ovik;

const std::string kService = std::string(OVIK_TEST_DATA_DIR) + "/../components/ades/dc_service.py";

class DCService : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart. Tests in one process reuse
    // the same path, so TearDown has to empty it.
    FDir = std::filesystem::temp_directory_path() / ("ovik_dc_service_" + std::to_string(getpid()));
    std::filesystem::create_directories(FDir);
    test::RunTool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + Path("key.pem") +
                  " 2>/dev/null");
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::string Path(const char* Name) const { return (FDir / Name).string(); }
  void Write(const char* Name, const std::string& Text) const {
    std::ofstream(Path(Name), std::ios::binary) << Text;
  }
  std::string Read(const char* Name) const {
    std::ifstream in(Path(Name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The service's reply to Request.
  std::string Serve(const std::string& Request, bool JSON, const std::string& Secret) {
    // The request travels through a file and stdin, so its quotes and angle brackets never meet
    // the shell. Secret does go on the command line unquoted and must be one plain word.
    Write("req", Request);
    test::RunTool("/usr/bin/python3 " + kService + (JSON ? " --json " : " --xml ") + Path("key.pem") + " " + Secret +
                  " < " + Path("req") + " > " + Path("reply"));
    return Read("reply");
  }

  std::filesystem::path FDir;
};

TEST_F(DCService, SignatureFromAnIndependentServiceVerifies) {
  // Thirty-two bytes is the length of a SHA-256 digest, which digest:sha256 in the openssl call
  // below expects.
  const ByteArray digest(32, 0x42);
  for (bool json : {true, false}) {
    for (bool pss : {false, true}) {
      SCOPED_TRACE(std::string(json ? "json" : "xml") + (pss ? " pss" : " pkcs1"));
      CExternalCrypto x;
      // The mode must agree with the format Serve asks for: 4 goes with --json, 3 with --xml.
      x.SetMode(json ? 4 : 3);
      x.SetKeyID("key-1");
      x.SetKeySecret("s3cret");
      const std::string request =
          CPKIUtils::ExternalDCSignBegin(&x, "", "", pss ? "Scheme=PSS" : "", BinaryToHex(digest));
      const std::string signature = CPKIUtils::ExternalDCSignEnd(&x, Serve(request, json, "s3cret"));
      ByteArray value;
      ASSERT_TRUE(TryHexToBinary(signature, value));
      // A signature by the 2048-bit key has 2048 / 8 = 256 bytes with either padding.
      EXPECT_EQ(value.size(), 256u);
      std::ofstream(Path("sig"), std::ios::binary).write(reinterpret_cast<const char*>(value.data()), 256);
      std::ofstream(Path("digest"), std::ios::binary).write(reinterpret_cast<const char*>(digest.data()), 32);
      const std::string out = test::RunTool(
          "openssl pkeyutl -verify -inkey " + Path("key.pem") + " -sigfile " + Path("sig") + " -in " +
          Path("digest") + " -pkeyopt digest:sha256" +
          (pss ? " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:digest" : "") + " 2>&1");
      EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
    }
  }
}

TEST_F(DCService, WrongPreSharedKeyIsRefusedByTheService) {
  CExternalCrypto x;
  x.SetMode(4);
  x.SetKeyID("key-1");
  x.SetKeySecret("s3cret");
  const std::string request = CPKIUtils::ExternalDCSignBegin(&x, "", "", "", "00112233");
  try {
    CPKIUtils::ExternalDCSignEnd(&x, Serve(request, true, "other"));
    // Records the failure when nothing is thrown; without it a reply that was wrongly accepted
    // would pass unnoticed.
    ADD_FAILURE() << "a refused request gave a signature";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The signing service reported an error: bad credentials");
  }
}

}  // namespace
