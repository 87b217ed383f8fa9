#pragma once
// Helpers of the public-key layer tests: fixtures of tests/data/crypto/pk.
#include <string>

#include "crypto/pubkey/rsa_key_material.h"
#include "rsa_support.h"

namespace ovik::test {

inline std::string PkFixturePath(const std::string& name) {
  return std::string(OVIK_TEST_DATA_DIR) + "/crypto/pk/" + name;
}

inline ByteArray PkFixture(const std::string& name) { return ReadBytes(PkFixturePath(name)); }

// The openssl-made 2048-bit key, read from its encrypted PKCS#8 file.
inline std::unique_ptr<TElRSAKeyMaterial> LoadFixtureKey() {
  auto m = std::make_unique<TElRSAKeyMaterial>();
  m->SetPassphrase("secret");
  ByteArray p8 = PkFixture("rsa_2048_des3.p8.pem");
  m->LoadSecret(p8.data(), int32_t(p8.size()));
  return m;
}

}  // namespace ovik::test
