/*
 * Parses a version 4 key packet and turns it into provider key material on request. LoadFromBuffer
 * reads the header with one PacketReader, then the body with a second one bounded to the declared
 * length, and computes the fingerprint from that same body. The members describing the key are
 * filled only after the last check has passed. GetKeyID and ExportKeyMaterial work from this
 * stored state alone.
 */
#include "crypto/pgp/pgp_public_key.h"

#include "crypto/hash/sha1.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"

namespace ovik {

namespace {

// Must not return: the length chain in LoadFromBuffer relies on it to leave no path with length
// unset.
[[noreturn]] void BadPacket() { RaisePublicKeyCryptoError("Invalid PGP key packet"); }

// Reads forward over borrowed bytes. Each read checks Left first, so FPos never passes the end and
// the subtraction in Left cannot wrap.
class PacketReader {
public:
  explicit PacketReader(ByteSpan data) : FData(data) {}
  size_t Left() const noexcept { return FData.size() - FPos; }
  uint8_t Byte() {
    if (Left() < 1) BadPacket();
    return FData[FPos++];
  }
  uint32_t Number(size_t n) {
    if (Left() < n) BadPacket();
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) v = (v << 8) | FData[FPos++];
    return v;
  }
  ByteSpan Take(size_t n) {
    if (Left() < n) BadPacket();
    ByteSpan s = FData.subspan(FPos, n);
    FPos += n;
    return s;
  }
  // A multiprecision integer: its bit count must be exact, so one value
  // has one encoding.
  ByteArray MPI() {
    uint32_t bits = Number(2);
    if (bits == 0) BadPacket();
    ByteSpan v = Take((bits + 7) / 8);
    // The highest set bit must sit where the count says: 9 bits take 2 bytes, the shift is 0, and
    // the first byte must be 1.
    if (v[0] >> ((bits - 1) % 8) != 1) BadPacket();
    return ByteArray(v.begin(), v.end());
  }

private:
  ByteSpan FData;
  size_t FPos = 0;
};

}  // namespace

void TElPGPPublicKey::LoadFromBuffer(ByteSpan packet) {
  FLoaded = false;
  FValues.clear();
  FFingerprint.clear();
  PacketReader r(packet);
  uint8_t head = r.Byte();
  if (!(head & 0x80)) BadPacket();
  uint8_t tag;
  size_t length;
  if (head & 0x40) {
    tag = head & 0x3F;
    uint8_t first = r.Byte();
    // In the two-byte form, 0xC1 0x0D gives (1 << 8) + 13 + 192 = 461.
    if (first < 192) length = first;
    else if (first < 224) length = ((size_t(first) - 192) << 8) + r.Byte() + 192;
    else if (first == 255) length = r.Number(4);
    else BadPacket();  // partial lengths are not allowed for keys
  } else {
    tag = (head >> 2) & 0x0F;
    uint8_t type = head & 3;
    if (type == 3) BadPacket();  // indeterminate length
    length = r.Number(size_t(1) << type);
  }
  if (tag != 6 && tag != 14) BadPacket();
  if (length != r.Left()) BadPacket();
  ByteSpan body = r.Take(length);
  PacketReader b(body);
  if (b.Byte() != 4) RaisePublicKeyCryptoError("Unsupported PGP key version");
  uint32_t created = b.Number(4);
  uint8_t algorithm = b.Byte();
  std::vector<ByteArray> values;
  int count = algorithm == SB_PGP_ALGORITHM_DSA ? 4
              : algorithm == SB_PGP_ALGORITHM_RSA || algorithm == SB_PGP_ALGORITHM_RSA_ENCRYPT ||
                      algorithm == SB_PGP_ALGORITHM_RSA_SIGN
                  ? 2
                  : 0;
  for (int i = 0; i < count; i++) values.push_back(b.MPI());
  // The layout of other algorithms is not read here; for RSA and DSA the
  // body ends with the last value.
  if (count > 0 && b.Left() != 0) BadPacket();
  // The fingerprint hashes the body under an old-format header with a
  // two-byte length.
  if (length > 0xFFFF) BadPacket();
  TSHA1Context ctx;
  SHA1Initialize(ctx);
  // The lead byte is 0x99 for subkeys too; a 269-byte body gives 99 01 0D.
  const uint8_t prefix[3] = {0x99, uint8_t(length >> 8), uint8_t(length)};
  SHA1Update(ctx, prefix, 3);
  SHA1Update(ctx, body.data(), uint32_t(body.size()));
  TMessageDigest160 fp = SHA1Finalize(ctx);
  FFingerprint.assign(fp.begin(), fp.end());
  FIsSubkey = tag == 14;
  FAlgorithm = algorithm;
  FCreated = created;
  FValues = std::move(values);
  FLoaded = true;
}

ByteArray TElPGPPublicKey::GetKeyID() const {
  if (FFingerprint.size() != 20) return {};
  return ByteArray(FFingerprint.end() - 8, FFingerprint.end());
}

std::unique_ptr<TElPublicKeyMaterial> TElPGPPublicKey::ExportKeyMaterial(TElCustomCryptoProviderManager* manager) const {
  if (!FLoaded) return nullptr;
  // The value count stands for the algorithm: 2 for RSA, 4 for DSA; 0 falls through to null.
  if (FValues.size() == 2) {
    auto rsa = TElRSAKeyMaterial::CreateInManager(manager, nullptr);
    rsa->LoadPublicComponents(FValues[0].data(), int32_t(FValues[0].size()), FValues[1].data(),
                              int32_t(FValues[1].size()));
    return rsa;
  }
  if (FValues.size() == 4) {
    auto dsa = TElDSAKeyMaterial::CreateInManager(manager, nullptr);
    dsa->ImportPublicKey(FValues[0], FValues[1], FValues[2], FValues[3]);
    return dsa;
  }
  return nullptr;
}

}  // namespace ovik
