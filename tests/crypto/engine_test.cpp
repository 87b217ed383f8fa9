// Behaviour of the built-in engines that the cross-checks do not reach:
// size queries, padding kinds and errors, counters, key and IV checks, the
// AEAD tag rules, the factory, the legacy ciphers and the key blob.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/engines/aes_engine.h"
#include "crypto/cipher/chacha20.h"
#include "crypto/engines/chacha_engine.h"
#include "crypto/engines/chacha_fast.h"
#include "crypto/engines/ghash.h"
#include "crypto/engines/legacy_engines.h"
#include "crypto/provider/provider_utils.h"
#include "engine_test_support.h"
#include "rtl/cpu.h"

namespace ovik {
namespace engine_test {
namespace {

using builtin_sym::EElSymmetricCryptoError;
using enginetest::EngineRun;
using enginetest::RunEngine;

// Drives the engines step by step and checks sizes, error codes and messages, the state after a
// refused step, and output against reference routines. Keyed ties a factory-made engine to its
// key, RunEngine carries whole messages, and ExpectError pins the type, code and text of an
// exception. The size argument is the room on entry and the count on return, so it is set again
// between steps. Some tests change process-wide state (the processor feature mask, the processor
// maker, the tag compare function) and put it back at the end, because later tests read it.
template <class E, class F>
void ExpectError(F f, int32_t code, const char* message) {
  // Only E is caught: an exception of another type leaves this function and fails the test by
  // itself.
  try {
    f();
    ADD_FAILURE() << "no error, expected " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.GetCode(), code) << message;
    EXPECT_STREQ(e.what(), message);
  }
}

// Key is declared before Engine and so is destroyed after it; the engine is handed Key's address,
// which must stay valid as long as the engine may use it.
struct Keyed {
  TElBuiltInSymmetricCryptoKey Key{nullptr};
  std::unique_ptr<TElBuiltInSymmetricCrypto> Engine;
  Keyed(int32_t alg, uint8_t mode, ByteSpan key, ByteSpan iv, uint8_t aes = 0) {
    TElBuiltInSymmetricCryptoFactory f(aes);
    Engine = f.CreateInstance(alg, mode);
    Key.SetValue(key);
    Key.SetIV(iv);
    // This comes last because SetKey checks the key and the IV against the algorithm and mode and
    // throws when they do not fit, as KeyAndIvChecks shows.
    Engine->SetKey(&Key);
  }
};

ByteArray Zeros(size_t n) { return ByteArray(n, 0); }

TEST(Engine, SizeQueriesAndEmptyUpdates) {
  Keyed k(0x7005, SYM_MODE_CBC, Zeros(16), Zeros(16));
  k.Engine->InitializeEncryption();
  uint8_t in[32] = {}, out[64];
  int32_t size = 0;
  // A null output turns the call into a size query. Five bytes complete no block, yet the answer
  // is 1 and not 0; twenty bytes complete one block and give 16.
  k.Engine->EncryptUpdate(in, 5, nullptr, size);
  EXPECT_EQ(size, 1);
  size = 0;
  k.Engine->EncryptUpdate(in, 20, nullptr, size);
  EXPECT_EQ(size, 16);
  size = 64;
  k.Engine->EncryptUpdate(in, 0, out, size);
  EXPECT_EQ(size, 0);
  // Twenty bytes of input complete one 16-byte block, which does not fit in 8 bytes of room.
  size = 8;
  ExpectError<EElSymmetricCryptoError>([&] { k.Engine->EncryptUpdate(in, 20, out, size); }, 88080, "Buffer too small");
}

TEST(Engine, PaddingKinds) {
  Keyed k(0x7005, SYM_MODE_ECB, Zeros(16), {});
  k.Engine->SetPadding(SYM_PADDING_ANSIX923);
  // Ten zero bytes and the count of data bytes: 16 in all.
  ByteArray five = k.Engine->AddPadding(BytesOf("abcde"), 5);
  EXPECT_EQ(BinaryToHexLower(five), "6162636465" + std::string(20, '0') + "05");
  // The last byte counts the data bytes, so with no data it is 0 like the filler, and the whole
  // block is zeros.
  EXPECT_EQ(k.Engine->AddPadding({}, 0), Zeros(16));
  k.Engine->SetPadding(SYM_PADDING_PKCS5);
  EXPECT_EQ(k.Engine->AddPadding({}, 0), ByteArray(16, 16));
  // The tail given to AddPadding must be shorter than a block: a full block is refused, not
  // extended by a second one.
  ExpectError<EElSymmetricCryptoError>([&] { k.Engine->AddPadding(Zeros(16), 16); }, 88080, "Buffer too small");
  // The setter takes the unknown value without complaint; it is refused when the padding is made.
  k.Engine->SetPadding(7);
  ExpectError<EElSymmetricCryptoError>([&] { k.Engine->AddPadding({}, 0); }, 88076, "Unrecognized padding mode");

  // Round trips of both kinds, every tail length.
  for (uint8_t pad : {SYM_PADDING_PKCS5, SYM_PADDING_ANSIX923})
    for (size_t len = 0; len <= 33; ++len) {
      EngineRun r{0x7005, SYM_MODE_CBC, test::RandomBytes(16, 1), test::RandomBytes(16, 2), pad};
      ByteArray pt = test::RandomBytes(len, uint32_t(len));
      // Pieces of 5 and 3 bytes do not match the block size, so the engine has to gather blocks
      // across calls, and the last block can be stripped of its padding only at the final step.
      ByteArray ct = RunEngine(r, true, pt, 5);
      // Padding adds at least one byte, so a message that already fills its blocks grows by a
      // whole one: 15 bytes give 16, 16 give 32 and 33 give 48.
      EXPECT_EQ(ct.size(), (len / 16 + 1) * 16);
      EXPECT_EQ(RunEngine(r, false, ct, 3), pt) << int(pad) << " " << len;
    }
}

// Decrypts one enciphered block as the final block of a padded message.
ByteArray DecryptPadded(uint8_t mode, uint8_t padding, ByteArray block, bool* threw, int32_t* code = nullptr,
                        std::string* message = nullptr) {
  EngineRun r{0x7005, mode, Zeros(16), mode == SYM_MODE_ECB ? ByteArray() : Zeros(16)};
  // The padding kind is set after this step, so the caller's block itself, well formed or not, is
  // what the decryption finds at the end of the message.
  ByteArray ct = RunEngine(r, true, block);
  r.Padding = padding;
  *threw = false;
  // Only the engines' own error counts as a refusal; code and message may be null and are filled
  // in only when it is thrown.
  try {
    return RunEngine(r, false, ct);
  } catch (const EElSymmetricCryptoError& e) {
    *threw = true;
    if (code) *code = e.GetCode();
    if (message) *message = e.what();
    return {};
  }
}

// Every malformed padding must give the same code and the same message in both modes, so that the
// report does not tell which of the checks failed.
TEST(Engine, PaddingErrorsGiveOneReport) {
  struct Case {
    uint8_t Padding;
    int Last;       // value of the last byte
    int Changed;    // position of a byte changed to 0x99, or -1
    int Kept;       // bytes kept, or -1 for the padding error
  };
  // With PKCS5 the last byte counts padding bytes: 4 keeps 16 - 4 = 12, and bytes 12 to 15 must
  // all be 4, so a change at 12 is an error and one at 11 is data. With ANSIX923 it counts data
  // bytes: 5 keeps 5, and 15 is the most possible because the count itself takes a byte.
  const Case cases[] = {
      {SYM_PADDING_PKCS5, 4, -1, 12},     {SYM_PADDING_PKCS5, 1, -1, 15},   {SYM_PADDING_PKCS5, 16, -1, 0},
      {SYM_PADDING_PKCS5, 4, 11, 12},     // before the padding: data
      {SYM_PADDING_PKCS5, 0, -1, -1},     // would keep the whole block
      {SYM_PADDING_PKCS5, 4, 12, -1},     {SYM_PADDING_PKCS5, 4, 13, -1},   {SYM_PADDING_PKCS5, 16, 0, -1},
      {SYM_PADDING_PKCS5, 17, -1, -1},    {SYM_PADDING_PKCS5, 255, -1, -1},
      {SYM_PADDING_ANSIX923, 5, 7, 5},    // filler bytes are not examined
      {SYM_PADDING_ANSIX923, 0, -1, 0},   {SYM_PADDING_ANSIX923, 15, -1, 15},
      {SYM_PADDING_ANSIX923, 16, -1, -1}, {SYM_PADDING_ANSIX923, 200, -1, -1},
  };
  for (uint8_t mode : {SYM_MODE_ECB, SYM_MODE_CBC})
    for (const Case& c : cases) {
      // A PKCS5 block is filled with the count throughout, so the padding bytes agree unless one
      // is changed afterwards; the other kind gets zeros as filler.
      ByteArray block(16, uint8_t(c.Padding == SYM_PADDING_PKCS5 ? c.Last : 0));
      block[15] = uint8_t(c.Last);
      // The change follows the fill and would be lost before it. No case changes byte 15, so the
      // count stays the one in the table.
      if (c.Changed >= 0) block[size_t(c.Changed)] = 0x99;
      bool threw;
      int32_t code = 0;
      std::string message;
      ByteArray got = DecryptPadded(mode, c.Padding, block, &threw, &code, &message);
      std::string where = std::to_string(mode) + "/" + std::to_string(c.Padding) + "/" + std::to_string(c.Last) +
                          "/" + std::to_string(c.Changed);
      if (c.Kept < 0) {
        EXPECT_TRUE(threw) << where;
        EXPECT_EQ(code, 88076) << where;
        EXPECT_EQ(message, "Invalid symmetric cipher padding") << where;
      } else {
        EXPECT_FALSE(threw) << where;
        // The expected bytes come from the block after the change, so a changed data byte must
        // come through as changed.
        EXPECT_EQ(got, ByteArray(block.begin(), block.begin() + c.Kept)) << where;
      }
    }
  // Input that is not whole blocks fails at the final step.
  Keyed k(0x7005, SYM_MODE_CBC, Zeros(16), Zeros(16));
  k.Engine->SetPadding(SYM_PADDING_PKCS5);
  k.Engine->InitializeDecryption();
  uint8_t in[19] = {}, out[64];
  int32_t size = 64;
  // Nineteen bytes are a block and three more. The update step keeps the three without an error,
  // since later input could still complete the block.
  k.Engine->DecryptUpdate(in, 19, out, size);
  size = 64;
  ExpectError<EElSymmetricCryptoError>([&] { k.Engine->FinalizeDecryption(out, size); }, 88076,
                                       "Invalid symmetric cipher padding");
  // So does an empty message: a padded one holds at least one block.
  for (uint8_t padding : {SYM_PADDING_PKCS5, SYM_PADDING_ANSIX923}) {
    k.Engine->SetPadding(padding);
    // The same engine goes on after the failed message: initialising again starts a new one, and
    // the three bytes left over no longer count.
    k.Engine->InitializeDecryption();
    size = 64;
    ExpectError<EElSymmetricCryptoError>([&] { k.Engine->FinalizeDecryption(out, size); }, 88076,
                                         "Invalid symmetric cipher padding");
    size = 64;
    // The one-shot call must refuse the empty message with the same report as the separate steps.
    ExpectError<EElSymmetricCryptoError>([&] { k.Engine->Decrypt(in, 0, out, size); }, 88076,
                                         "Invalid symmetric cipher padding");
  }
}

TEST(Engine, CounterWrapsInBothByteOrders) {
  ByteArray key = test::RandomBytes(16, 3);
  // ECB of a single block is the bare block cipher, which is the keystream that CTR must give for
  // that counter block.
  auto ecb = [&](ByteArray block) {
    EngineRun r{0x7005, SYM_MODE_ECB, key, {}};
    return RunEngine(r, true, block);
  };
  EngineRun be{0x7005, SYM_MODE_CTR, key, ByteArray(16, 0xFF)};
  // Enciphering zeros yields the keystream itself; its second half belongs to the second counter
  // value, which has wrapped from all ff to all zeros.
  ByteArray ks = RunEngine(be, true, Zeros(32));
  EXPECT_EQ(ByteArray(ks.begin() + 16, ks.end()), ecb(Zeros(16)));
  // Little-endian counting raises byte 0 first. Adding one to ff ff ff ff 00 carries through four
  // bytes and gives 00 00 00 00 01, hence next[4] = 1 below.
  ByteArray le = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EngineRun r{0x7005, SYM_MODE_CTR, key, le};
  r.LittleEndian = true;
  ks = RunEngine(r, true, Zeros(32), 5);
  ByteArray next = Zeros(16);
  next[4] = 1;
  EXPECT_EQ(ByteArray(ks.begin() + 16, ks.end()), ecb(next));
}

TEST(Engine, KeyAndIvChecks) {
  TElBuiltInSymmetricCryptoFactory f;
  TElBuiltInSymmetricCryptoKey key(nullptr);
  key.SetValue(Zeros(16));
  // Eight bytes do not fit the 16-byte block. An IV of the wrong length gives the general key
  // error, while a missing one has an error of its own.
  key.SetIV(Zeros(8));
  auto aes = f.CreateInstance(0x7005, SYM_MODE_CBC);
  ExpectError<EElSymmetricCryptoError>([&] { aes->SetKey(&key); }, 88070, "Invalid key material");
  key.SetIV({});
  auto ecb = f.CreateInstance(0x7005, SYM_MODE_ECB);
  // ECB uses no IV, so the key that the other three modes refuse is accepted here.
  ecb->SetKey(&key);
  for (uint8_t m : {SYM_MODE_CBC, SYM_MODE_CTR, SYM_MODE_CFB_BLOCK}) {
    auto e = f.CreateInstance(0x7005, m);
    ExpectError<EElSymmetricCryptoError>([&] { e->SetKey(&key); }, 88099, "Required IV not set in key material");
  }
  key.SetValue(Zeros(16));
  // 0x7006 needs 24 bytes of key; the 16 given are refused in SetKey, before any message is
  // started.
  auto aes192 = f.CreateInstance(0x7006, SYM_MODE_ECB);
  ExpectError<EElSymmetricCryptoError>([&] { aes192->SetKey(&key); }, 88070, "Invalid key material");
}

TEST(Engine, OneShotOperations) {
  Keyed k(0x7005, SYM_MODE_CBC, test::RandomBytes(16, 1), test::RandomBytes(16, 2));
  ByteArray in = test::RandomBytes(200000, 3), out(200016);
  int32_t size = int32_t(out.size());
  // Seventeen bytes are not whole blocks and no padding kind has been set. Encrypting reports this
  // as a padding error, decrypting below as an input size error.
  ExpectError<EElSymmetricCryptoError>([&] { k.Engine->Encrypt(in.data(), 17, out.data(), size); }, 88076,
                                       "Invalid symmetric cipher padding");
  ExpectError<EElSymmetricCryptoError>([&] { k.Engine->Decrypt(in.data(), 17, out.data(), size); }, 88100,
                                       "Invalid input block size");
  k.Engine->SetPadding(SYM_PADDING_PKCS5);
  size = 0;
  // As in the update step, a null output asks for the size: 17 bytes are padded to two blocks.
  k.Engine->Encrypt(in.data(), 17, nullptr, size);
  EXPECT_EQ(size, 32);
  size = int32_t(out.size());
  int calls = 0;
  k.Engine->OnProgress = [&](void*, int64_t total, int64_t current, bool& cancel) {
    EXPECT_EQ(total, 200000);
    // Cancelling depends on the second report standing at exactly 131072 bytes. With another step
    // width nothing would be cancelled, and the expected error below would not come.
    cancel = ++calls == 2 && current == 131072;
  };
  ExpectError<EElSymmetricCryptoError>(
      [&] { k.Engine->Encrypt(in.data(), int32_t(in.size()), out.data(), size); }, 88101,
      "Operation interrupted by user");
  // Removed so that the full run that follows is neither counted nor cancelled.
  k.Engine->OnProgress = nullptr;
  size = int32_t(out.size());
  k.Engine->Encrypt(in.data(), int32_t(in.size()), out.data(), size);
  // 200000 bytes are exactly 12500 blocks, so the padding adds a whole block of 16.
  EXPECT_EQ(size, 200016);
  ByteArray back(200016);
  int32_t n = int32_t(back.size());
  k.Engine->Decrypt(out.data(), size, back.data(), n);
  back.resize(size_t(n));
  EXPECT_EQ(back, in);
}

TEST(Engine, GcmTagSizesOutsideTheStandardAreRefused) {
  // Sizes below, between and above the accepted ones, and a negative one. SetTagSize itself does
  // not object; the refusal comes when the operation is initialised.
  for (int32_t tag : {0, 1, 5, 11, 17, -1}) {
    Keyed k(0x7005, SYM_MODE_GCM, Zeros(16), {});
    k.Engine->SetNonce(Zeros(12));
    k.Engine->SetTagSize(tag);
    ExpectError<EElBuiltInCryptoProviderError>([&] { k.Engine->InitializeDecryption(); }, 88077,
                                               "Invalid property value");
  }
  // The factory default is a full tag.
  TElBuiltInSymmetricCryptoFactory f;
  EXPECT_EQ(f.CreateInstance(0x7005, SYM_MODE_GCM)->GetTagSize(), 16);
  // A tag size of 0 set through the context property still cannot turn
  // the check off: a changed ciphertext is refused at initialisation.
  Keyed k(0x7005, SYM_MODE_GCM, Zeros(16), {});
  k.Engine->ApplyContextProperty(SB_CTXPROP_AEAD_NONCE(), Zeros(12));
  // The property route must end in the same check at initialisation as the direct setter above.
  k.Engine->ApplyContextProperty(SB_CTXPROP_AEAD_TAG_SIZE(), GetBufferFromInteger(0));
  ExpectError<EElBuiltInCryptoProviderError>([&] { k.Engine->InitializeDecryption(); }, 88077,
                                             "Invalid property value");
  for (int32_t tag : {4, 8, 12, 13, 14, 15, 16}) {
    EngineRun r{0x7005, SYM_MODE_GCM, Zeros(16), {}};
    r.Nonce = Zeros(12);
    r.Tag = tag;
    // The output holds the text followed by the tag, so a 12-byte tag makes 4 + 12 = 16 bytes.
    ByteArray ct = RunEngine(r, true, BytesOf("text"));
    EXPECT_EQ(ct.size(), 4u + size_t(tag));
  }
}

TEST(Engine, GcmRefusesAnEmptyNonce) {
  for (bool encrypting : {true, false}) {
    Keyed k(0x7005, SYM_MODE_GCM, Zeros(16), {});
    // SetNonce accepts the empty value, and initialising refuses it. The engine stays usable: a
    // nonce set afterwards lets the same object start.
    k.Engine->SetNonce({});
    ExpectError<EElBuiltInCryptoProviderError>(
        [&] { encrypting ? k.Engine->InitializeEncryption() : k.Engine->InitializeDecryption(); }, 88070,
        "Invalid key material");
    // One byte of nonce is enough to start.
    k.Engine->SetNonce(Zeros(1));
    encrypting ? k.Engine->InitializeEncryption() : k.Engine->InitializeDecryption();
  }
}

// Lets a test place a GCM message just below the longest text the 32-bit
// block counter allows, instead of enciphering 64 GiB.
class GcmProbe : public TElBuiltInAESSymmetricCrypto {
public:
  GcmProbe() : TElBuiltInAESSymmetricCrypto(0x7005, SYM_MODE_GCM) {}
  // Sets only the count that is checked against the limit. The keystream position does not move
  // with it, which is enough here because no output bytes are compared.
  void SetTextCount(int64_t n) { FGCMTextCount = n; }
};

TEST(Engine, GcmRefusesTextBeyondTheCounterRange) {
  EXPECT_EQ(kGCMMaxTextBytes, 68719476704);  // (2^32 - 2) blocks of 16 bytes
  TElBuiltInSymmetricCryptoKey key(nullptr);
  key.SetValue(Zeros(16));
  uint8_t in[64] = {}, out[64];
  for (bool encrypting : {true, false}) {
    GcmProbe e;
    e.SetKey(&key);
    e.SetNonce(Zeros(12));
    encrypting ? e.InitializeEncryption() : e.InitializeDecryption();
    // Ends the associated data, so that the updates below are taken as text.
    e.SetAssociatedDataPhase(false);
    // Decryption may take the tag beyond the text.
    int64_t room = encrypting ? 0 : 16;
    // Thirty-two bytes remain. Encryption fills them exactly and is refused one byte more;
    // decryption is first fed 32 + 16 = 48 bytes, as the last 16 may be the tag, and then also
    // refuses one more.
    e.SetTextCount(kGCMMaxTextBytes - 32);
    int32_t size = 64;
    encrypting ? e.EncryptUpdate(in, 32 + int32_t(room), out, size) : e.DecryptUpdate(in, 32 + int32_t(room), out, size);
    size = 64;
    ExpectError<EElBuiltInCryptoProviderError>(
        [&] { encrypting ? e.EncryptUpdate(in, 1, out, size) : e.DecryptUpdate(in, 1, out, size); }, 88100,
        "Invalid input block size");
    // The refused step changed nothing: the message still ends normally.
    size = 64;
    // Only the encryption is finished, and it gives its 16-byte tag. The bytes fed to the
    // decryption were never sealed, so its final step would have no matching tag to accept.
    if (encrypting) {
      e.FinalizeEncryption(out, size);
      EXPECT_EQ(size, 16);
    }
  }
}

// Global because CountingEqual is installed as a plain function pointer and can carry no state of
// its own.
int gTagCompares = 0;
// Counts the call and passes on the real answer, so good tags still pass and bad ones are still
// refused while it is installed.
bool CountingEqual(const uint8_t* a, const uint8_t* b, size_t n) noexcept {
  ++gTagCompares;
  return ConstantTimeEqual(a, b, n);
}

TEST(Engine, TagComparesGoThroughTheConstantTimeHelper) {
  // The pointer is shared by the engines, so it is put back before the test ends; otherwise later
  // tests would go on through the counter.
  auto saved = engine_internal::TagEqual;
  // The cast names the exact signature, so the comparison is with the form that takes two pointers
  // and a length.
  EXPECT_EQ(saved, static_cast<bool (*)(const uint8_t*, const uint8_t*, size_t) noexcept>(&ConstantTimeEqual));
  engine_internal::TagEqual = &CountingEqual;
  gTagCompares = 0;
  for (uint8_t mode : {SYM_MODE_GCM, SYM_MODE_CCM}) {
    EngineRun r{0x7005, mode, Zeros(16), {}};
    r.Nonce = Zeros(12);
    ByteArray ct = RunEngine(r, true, BytesOf("hello"));
    bool failed = true;
    RunEngine(r, false, ct, 0, &failed);
    EXPECT_FALSE(failed);
  }
  TElBuiltInAEADChaCha20Poly1305SymmetricCrypto c(0x7024, 7);
  TElBuiltInSymmetricCryptoKey key(nullptr);
  key.SetValue(Zeros(32));
  c.SetKey(&key);
  c.ApplyContextProperty(SB_CTXPROP_AEAD_NONCE(), Zeros(12));
  c.InitializeDecryption();
  // The tag is set before the data, because DecryptUpdate already compares it. This one does not
  // belong to the message, and the throw below shows that the answer of the compare is obeyed.
  c.ApplyContextProperty(SB_CTXPROP_AEADCHACHA20POLY1305_TAG(), Zeros(16));
  uint8_t buf[4] = {}, out[4];
  int32_t size = 4;
  EXPECT_THROW(c.DecryptUpdate(buf, 4, out, size), EElSymmetricCryptoError);
  engine_internal::TagEqual = saved;
  // One compare each for opening GCM, CCM and ChaCha20-Poly1305. Fewer would mean a check that
  // goes round the pointer, more would mean that sealing compares too or a tag is checked twice.
  EXPECT_EQ(gTagCompares, 3);
}

// Exposes the counter block so that a test can start CCM just below the
// point where a three-byte counter would wrap.
class CcmProbe : public TElBuiltInAESSymmetricCrypto {
public:
  CcmProbe() : TElBuiltInAESSymmetricCrypto(0x7005, SYM_MODE_CCM) {}
  // Returns the engine's own block and not a copy, so writing through the reference changes the
  // counter the engine goes on from.
  ByteArray& Counter() { return FVector; }
  // Forwards to the engine's increment; q is the number of bytes at the end of the block that take
  // part in the count.
  static void Increment(const uint8_t* s, uint8_t* d, int32_t q) { IncrementCCMCounter(s, d, q); }
};

TEST(Engine, CcmCounterCarriesOverAllItsBytes) {
  uint8_t a[16] = {}, b[16];
  // The first byte of a CCM counter block holds the counter's width less one, so 7 goes with eight
  // bytes. The last three being ff, the increment has to carry into byte 12.
  a[0] = 7;
  memset(a + 13, 0xFF, 3);
  CcmProbe::Increment(a, b, 8);
  EXPECT_EQ(BinaryToHexLower(ByteSpan(b, 16)), "07000000000000000000000001000000");
  // With a 7-byte nonce (8 counter bytes), start one block before the old
  // 24-bit wrap and compare the keystream with AES-ECB of the counter
  // blocks counted across all eight bytes.
  ByteArray key = test::RandomBytes(16, 8), nonce = test::RandomBytes(7, 9);
  CcmProbe e;
  TElBuiltInSymmetricCryptoKey k(nullptr);
  k.SetValue(key);
  e.SetKey(&k);
  e.SetNonce(nonce);
  e.SetTagSize(16);
  // CCM authenticates the text length in its first block, so both sizes, no associated data and 48
  // bytes of text, are stated before initialising.
  e.SetCCMSizes(0, 48);
  e.InitializeEncryption();
  // The counter is altered only after initialising, which sets the block up from the nonce and
  // would overwrite an earlier change.
  ByteArray& ctr = e.Counter();
  ctr[12] = 0;
  memset(ctr.data() + 13, 0xFF, 3);
  // A copy is needed: ctr refers to the live block, which moves on during EncryptUpdate.
  ByteArray start = ctr;
  ByteArray pt = Zeros(48), ct(48 + 16);
  int32_t size = int32_t(ct.size());
  e.EncryptUpdate(pt.data(), 48, ct.data(), size);
  ASSERT_EQ(size, 48);
  ByteArray blocks;
  for (int i = 0; i < 3; ++i) {
    blocks.insert(blocks.end(), start.begin(), start.end());
    // The carry may run from byte 15 to byte 8 and stops before the nonce in bytes 1 to 7. The
    // three blocks end in 00ffffff, 01000000 and 01000001.
    for (int j = 15; j >= 8; --j)
      if (++start[size_t(j)] != 0) break;
  }
  std::string in = enginetest::TempFile(BytesOf("ecb " + BinaryToHexLower(key) + " - - " + BinaryToHexLower(blocks) +
                                                " 0\n"),
                                        "ccm_ctr");
  std::string out = test::RunCommand(std::string("/usr/bin/python3 ") + OVIK_TEST_DATA_DIR +
                                     "/crypto/engine_aead_oracle.py < " + in);
  // 96 hex digits are the three blocks; the cut also drops the line end. A shorter answer is
  // filled with null characters and fails the comparison.
  out.resize(96);
  // The text is all zeros, so the ciphertext is the keystream and can be compared directly with
  // the enciphered counter blocks.
  EXPECT_EQ(BinaryToHexLower(ByteSpan(ct.data(), 48)), out);
}

TEST(Engine, CcmParameterChecks) {
  // Sets everything up to the start of encryption, so each call below can put one parameter out of
  // range while the others stay valid.
  auto init = [](size_t nonce, int32_t tag, int64_t payload) {
    Keyed k(0x7005, SYM_MODE_CCM, Zeros(16), {});
    k.Engine->SetNonce(Zeros(nonce));
    k.Engine->SetTagSize(tag);
    k.Engine->SetCCMSizes(0, payload);
    k.Engine->InitializeEncryption();
  };
  ExpectError<EElBuiltInCryptoProviderError>([&] { init(6, 16, 0); }, 88070, "Invalid key material");
  ExpectError<EElBuiltInCryptoProviderError>([&] { init(14, 16, 0); }, 88070, "Invalid key material");
  ExpectError<EElBuiltInCryptoProviderError>([&] { init(13, 5, 0); }, 88077, "Invalid property value");
  // A 13-byte nonce leaves 15 - 13 = 2 bytes for the text length, so 65535 is the most that fits
  // and 65536 is refused.
  ExpectError<EElBuiltInCryptoProviderError>([&] { init(13, 16, 65536); }, 88100, "Invalid input block size");
  init(13, 16, 65535);
  Keyed k(0x7005, SYM_MODE_CCM, Zeros(16), {});
  k.Engine->SetNonce(Zeros(12));
  k.Engine->SetCCMSizes(0, 10);
  k.Engine->InitializeEncryption();
  uint8_t in[9] = {}, out[64];
  int32_t size = 64;
  k.Engine->EncryptUpdate(in, 9, out, size);
  // Ten bytes were announced and nine given. The announced length is already part of the
  // authenticated data, so the message cannot be ended short.
  ExpectError<EElBuiltInCryptoProviderError>([&] { k.Engine->FinalizeEncryption(out, size); }, 88100,
                                             "Invalid input block size");
}

TEST(Engine, CarrylessGhashEqualsThePortableForm) {
  if (!ghash::ClmulAvailable()) GTEST_SKIP() << "no carry-less multiply";
  for (uint32_t seed = 1; seed < 40; ++seed) {
    EngineRun r{0x7005 + int32_t(seed % 3), SYM_MODE_GCM, test::RandomBytes(16 + 8 * (seed % 3), seed), {}};
    // A 60-byte nonce is itself hashed to make the first counter block, so every fifth seed also
    // tests GHASH on that path; 12 bytes are used directly.
    r.Nonce = test::RandomBytes(seed % 5 == 0 ? 60 : 12, seed + 1);
    r.AAD = test::RandomBytes(seed * 7 % 50, seed + 2);
    ByteArray pt = test::RandomBytes(seed * 37, seed + 3);
    // The accelerated run takes 17-byte pieces for every third seed, so partial blocks held
    // between calls are compared as well.
    ByteArray fast = RunEngine(r, true, pt, seed % 3 ? 0 : 17);
    uint32_t saved = GetCpuFeatureMask();
    SetCpuFeatureMask(saved & ~(1u << cfPCLMUL) & ~(1u << cfAESNI));
    // Confirms that the mask took effect; otherwise both runs could take the same route and their
    // agreement would show nothing.
    ASSERT_FALSE(ghash::ClmulAvailable());
    ByteArray portable = RunEngine(r, true, pt);
    SetCpuFeatureMask(saved);
    EXPECT_EQ(fast, portable) << seed;
  }
}

TEST(Engine, FactoryLookups) {
  // The argument 2 gives the engine without AES-NI even where the processor has it, while the
  // default factory below takes the AES-NI engine when it is supported.
  TElBuiltInSymmetricCryptoFactory table(2);
  EXPECT_TRUE(dynamic_cast<TElBuiltInAESSymmetricCrypto*>(table.CreateInstance(0x7005, 1).get()));
  EXPECT_FALSE(dynamic_cast<TElBuiltInAESNISymmetricCrypto*>(table.CreateInstance(0x7005, 1).get()));
  TElBuiltInSymmetricCryptoFactory f;
  if (AESNISupported()) { EXPECT_TRUE(dynamic_cast<TElBuiltInAESNISymmetricCrypto*>(f.CreateInstance(0x7005, 1).get())); }
  auto e = f.CreateInstance(0x7006, 1);
  EXPECT_EQ(e->GetKeySize(), 24);
  EXPECT_EQ(e->GetMode(), SYM_MODE_ECB);
  ByteArray aes256 = StrToOID("2.16.840.1.101.3.4.1.42");
  // This OID names AES-256 in CBC, so asking for mode 1, which is ECB, contradicts it. Mode 0
  // leaves the choice to the OID.
  ExpectError<EElSymmetricCryptoError>([&] { f.CreateInstanceByOID(aes256, 1); }, 88076,
                                       "Invalid cipher mode of operation");
  auto c = f.CreateInstanceByOID(aes256, 0);
  EXPECT_EQ(c->GetMode(), SYM_MODE_CBC);
  EXPECT_EQ(c->GetKeySize(), 32);
  EXPECT_EQ(c->GetAlgOID(), aes256);
  // An unknown algorithm number gives a null pointer and no exception, so callers have to test the
  // result.
  EXPECT_EQ(f.CreateInstance(0x7099, 1), nullptr);
  EXPECT_TRUE(dynamic_cast<TElBuiltInChaCha20SymmetricCrypto*>(f.CreateInstance(0x7024, 0).get()));
  EXPECT_TRUE(dynamic_cast<TElBuiltInAEADChaCha20Poly1305SymmetricCrypto*>(
      f.CreateInstanceWithMAC(0x7024, 0x7316, 7).get()));
  // Starting from -1 shows that a 0 was written by the call. A true result says the algorithm is
  // known, not that both sizes are fixed: 0x7001 has block size 0 and 0x7012 key size 0.
  int32_t ks = -1, bs = -1;
  EXPECT_TRUE(f.GetDefaultKeyAndBlockSize(0x7001, ks, bs));
  EXPECT_EQ(bs, 0);
  EXPECT_TRUE(f.GetDefaultKeyAndBlockSize(0x7012, ks, bs));
  EXPECT_EQ(ks, 0);
  EXPECT_FALSE(f.GetDefaultKeyAndBlockSize(0x7099, ks, bs));
}

TEST(Engine, LegacyCipherKeyRulesAndModes) {
  TElBuiltInSymmetricCryptoFactory f;
  // Accepted sizes stand beside refused neighbours: 0x7002 takes 8 bytes but neither 7 nor 9, and
  // 0x7004 takes 5 and 16 but not 17.
  struct { int32_t Alg; size_t Key; bool Ok; } keys[] = {
      {0x7002, 7, false}, {0x7002, 9, false}, {0x7002, 8, true},   {0x7003, 16, false}, {0x7003, 24, true},
      {0x7004, 16, true}, {0x7004, 17, false}, {0x7004, 5, true},  {0x7012, 24, true},  {0x7019, 24, false},
      {0x7019, 16, true}, {0x7001, 33, false}, {0x7001, 1, true}};
  for (const auto& c : keys) {
    // 0x7001 is a stream cipher and gets mode 0; a block mode such as 2 is refused already at
    // creation, as checked below.
    auto e = f.CreateInstance(c.Alg, c.Alg == 0x7001 ? 0 : SYM_MODE_ECB);
    TElBuiltInSymmetricCryptoKey k(nullptr);
    k.SetValue(Zeros(c.Key));
    if (c.Ok) EXPECT_NO_THROW(e->SetKey(&k)) << std::hex << c.Alg << " " << c.Key;
    else ExpectError<EElSymmetricCryptoError>([&] { e->SetKey(&k); }, 88070, "Invalid key material");
  }
  ExpectError<EElSymmetricCryptoError>([&] { f.CreateInstance(0x7001, 2); }, 88076,
                                       "Invalid cipher mode of operation");
  // The OID of DES in CBC, treated like the AES one in FactoryLookups: mode 1 is refused and mode
  // 0 gives CBC.
  ByteArray desOid = StrToOID("1.3.14.3.2.7");
  ExpectError<EElSymmetricCryptoError>([&] { f.CreateInstanceByOID(desOid, 1); }, 88076,
                                       "Invalid cipher mode of operation");
  EXPECT_EQ(f.CreateInstanceByOID(desOid, 0)->GetMode(), SYM_MODE_CBC);
  // RC4 with 256 bytes skipped continues the plain keystream.
  ByteArray key = test::RandomBytes(16, 1);
  EngineRun plain{0x7001, 0, key, {}};
  // 300 bytes are the 256 to be skipped and the 44 that the second engine has to produce.
  ByteArray ks = RunEngine(plain, true, Zeros(300));
  auto rc4 = f.CreateInstance(0x7001, 0);
  TElBuiltInSymmetricCryptoKey k(nullptr);
  k.SetValue(key);
  rc4->SetKey(&k);
  rc4->ApplyContextProperty(SB_CTXPROP_SKIP_KEYSTREAM_BYTES(), GetBufferFromInteger(256));
  EXPECT_EQ(rc4->GetContextProp(SB_CTXPROP_SKIP_KEYSTREAM_BYTES(), {}), GetBufferFromInteger(256));
  // A property this engine has no value for is answered with the caller's default.
  EXPECT_EQ(rc4->GetContextProp(SB_CTXPROP_PADDING_TYPE(), BytesOf("d")), BytesOf("d"));
  rc4->InitializeEncryption();
  ByteArray out(44);
  int32_t size = 44;
  ByteArray z = Zeros(44);
  rc4->EncryptUpdate(z.data(), 44, out.data(), size);
  EXPECT_EQ(out, ByteArray(ks.begin() + 256, ks.end()));
}

TEST(Engine, ChaChaVectorsAndAeadErrors) {
  // RFC 8439, 2.4.2 and 2.8.2.
  ByteArray key = HexToBinary("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  ByteArray text = BytesOf(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would be it.");
  TElBuiltInSymmetricCryptoKey k(nullptr);
  k.SetValue(key);
  TElBuiltInChaCha20SymmetricCrypto c(0x7024, 0);
  c.SetKey(&k);
  c.ApplyContextProperty(SB_CTXPROP_AEAD_NONCE(), HexToBinary("000000000000004a00000000"));
  // The RFC's example starts at block 1 and not 0, so the counter is set before initialising.
  c.ApplyContextProperty(SB_CTXPROP_CHACHA20_COUNTER(), GetBufferFromInteger(1));
  c.InitializeEncryption();
  ByteArray out(text.size());
  int32_t size = int32_t(out.size());
  // The cut at byte 50 falls inside the first 64-byte block, so the second call must go on from
  // byte 50 of the keystream.
  c.EncryptUpdate(text.data(), 50, out.data(), size);
  size = int32_t(out.size()) - 50;
  c.EncryptUpdate(text.data() + 50, int32_t(text.size()) - 50, out.data() + 50, size);
  EXPECT_EQ(BinaryToHexLower(out).substr(0, 32), "6e2e359a2568f98041ba0728dd0d6981");
  EXPECT_EQ(BinaryToHexLower(out).substr(out.size() * 2 - 4), "874d");

  TElBuiltInAEADChaCha20Poly1305SymmetricCrypto a(0x7024, 7);
  ByteArray akey = HexToBinary("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  TElBuiltInSymmetricCryptoKey ak(nullptr);
  ak.SetValue(akey);
  a.SetKey(&ak);
  a.ApplyContextProperty(SB_CTXPROP_AEAD_NONCE(), HexToBinary("070000004041424344454647"));
  a.InitializeEncryption();
  // The associated data is given after initialising and before the text, since the single update
  // step below already completes the tag that is read after it.
  a.ApplyContextProperty(SB_CTXPROP_AEADCHACHA20POLY1305_AAD(), HexToBinary("50515253c0c1c2c3c4c5c6c7"));
  size = int32_t(out.size());
  a.EncryptUpdate(text.data(), int32_t(text.size()), out.data(), size);
  ByteArray tag = a.GetContextProp(SB_CTXPROP_AEADCHACHA20POLY1305_TAG(), {});
  EXPECT_EQ(BinaryToHexLower(tag), "1ae10b594f09e26a7e902ecbd0600691");
  EXPECT_EQ(BinaryToHexLower(out).substr(0, 16), "d31a8d34648e60db");
  a.InitializeDecryption();
  tag[0] ^= 1;
  // The expected tag must be known before the data arrives: DecryptUpdate refuses a wrong one
  // before it writes any text.
  a.ApplyContextProperty(SB_CTXPROP_AEADCHACHA20POLY1305_TAG(), tag);
  // A fill value other than zero makes any byte written before the refusal visible.
  ByteArray back(out.size(), 0xAA);
  size = int32_t(back.size());
  ExpectError<EElSymmetricCryptoError>([&] { a.DecryptUpdate(out.data(), int32_t(out.size()), back.data(), size); },
                                       88074, "Decryption failed");
  EXPECT_EQ(back, ByteArray(out.size(), 0xAA));  // nothing written
  a.ApplyContextProperty(SB_CTXPROP_AEADCHACHA20POLY1305_MODE(), GetBufferFromInteger(5));
  // The 5 set above is not taken over; reading the property gives 0.
  EXPECT_EQ(a.GetContextProp(SB_CTXPROP_AEADCHACHA20POLY1305_MODE(), {}), GetBufferFromInteger(0));
  // Unlike the RC4 engine, which hands back the default, this engine throws on a property it does
  // not have.
  ExpectError<EElBuiltInCryptoProviderError>([&] { a.GetContextProp(SB_CTXPROP_PADDING_TYPE(), {}); }, 88076,
                                             "Invalid cipher mode of operation");
  // The identity engine returns its input for any key.
  TElBuiltInIdentitySymmetricCrypto id(0x700A, 3);
  id.SetKey(nullptr);
  id.InitializeEncryption();
  size = int32_t(out.size());
  id.EncryptUpdate(text.data(), int32_t(text.size()), out.data(), size);
  EXPECT_EQ(out, text);
}

// An empty message never reaches an update step; its tag over the
// associated data is made and checked by the final steps.
TEST(Engine, ChaChaPolyEmptyMessageStillAuthenticates) {
  ByteArray key = test::RandomBytes(32, 71), nonce = test::RandomBytes(12, 72), aad = test::RandomBytes(20, 73);
  // Sealing an empty text leaves just the 16-byte tag, which is why 32 hex digits are expected
  // once the line end is cut off.
  std::string want = test::RunCommand(
      "/usr/bin/python3 -c \"import sys;from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305;"
      "print(ChaCha20Poly1305(bytes.fromhex(sys.argv[1])).encrypt(bytes.fromhex(sys.argv[2]),b'',"
      "bytes.fromhex(sys.argv[3])).hex())\" " +
      BinaryToHexLower(key) + " " + BinaryToHexLower(nonce) + " " + BinaryToHexLower(aad));
  while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
  // If the command fails, for instance because the Python module is absent, the test stops here
  // and not at a confusing tag mismatch.
  ASSERT_EQ(want.size(), 32u);
  TElBuiltInSymmetricCryptoKey k(nullptr);
  k.SetValue(key);
  TElBuiltInAEADChaCha20Poly1305SymmetricCrypto a(0x7024, 7);
  a.SetKey(&k);
  a.ApplyContextProperty(SB_CTXPROP_AEAD_NONCE(), nonce);
  a.InitializeEncryption();
  a.ApplyContextProperty(SB_CTXPROP_AEADCHACHA20POLY1305_AAD(), aad);
  uint8_t out[4];
  int32_t size = 4;
  // With no update step before it, this call has to compute the tag, which is then read as a
  // property; nothing goes to the output.
  a.FinalizeEncryption(out, size);
  EXPECT_EQ(size, 0);
  ByteArray tag = a.GetContextProp(SB_CTXPROP_AEADCHACHA20POLY1305_TAG(), {});
  EXPECT_EQ(BinaryToHexLower(tag), want);
  // One engine opens the good message first and then the bad one, so an acceptance kept from the
  // first would show. The associated data is not given again: what was applied for sealing must
  // still hold after InitializeDecryption.
  for (bool good : {true, false}) {
    a.InitializeDecryption();
    ByteArray t = tag;
    if (!good) t[15] ^= 0x40;
    a.ApplyContextProperty(SB_CTXPROP_AEADCHACHA20POLY1305_TAG(), t);
    size = 4;
    if (good) {
      a.FinalizeDecryption(out, size);
      EXPECT_EQ(size, 0);
    } else {
      ExpectError<EElSymmetricCryptoError>([&] { a.FinalizeDecryption(out, size); }, 88074, "Decryption failed");
    }
  }
}

TEST(Engine, SymmetricKeyBlob) {
  TElBuiltInSymmetricCryptoKey k(nullptr);
  k.ChangeAlgorithm(0x7005);
  k.SetValue(test::RandomBytes(16, 1));
  k.SetIV(test::RandomBytes(16, 2));
  int32_t size = 0;
  k.ExportSecret(nullptr, size);
  // The key and the IV take 32 bytes of the 70, the rest of the blob 38. The later sizes follow:
  // 38 + 20 + 8 = 66, and 58 without the IV.
  ASSERT_EQ(size, 70);
  ByteArray blob(70);
  size = 10;
  ExpectError<EElSymmetricCryptoError>([&] { k.ExportSecret(blob.data(), size); }, 88080, "Buffer too small");
  size = 70;
  k.ExportSecret(blob.data(), size);
  // The algorithm number and then 16, the size of both key and IV here, each with the high byte
  // first.
  EXPECT_EQ(BinaryToHexLower(ByteSpan(blob.data(), 4)), "70050010");
  TElBuiltInSymmetricCryptoKey back(nullptr);
  back.ImportSecret(blob.data(), 70);
  EXPECT_TRUE(back.Equals(&k, false));
  // Changes one bit at ten places, bytes 0, 7 and so on up to 63; each must be noticed, and all
  // with the same report.
  for (size_t i = 0; i < blob.size(); i += 7) {
    ByteArray bad = blob;
    bad[i] ^= 0x10;
    ExpectError<EElSymmetricCryptoError>([&] { back.ImportSecret(bad.data(), 70); }, 88070, "Invalid key material");
  }
  TElBuiltInSymmetricCryptoKey odd(nullptr);
  odd.ChangeAlgorithm(0x7005);
  // Twenty bytes fit no key of 0x7005. SetValue and ExportSecret accept them, and the lengths are
  // checked only on import.
  odd.SetValue(Zeros(20));
  odd.SetIV(Zeros(8));
  size = 66;
  ByteArray b2(66);
  odd.ExportSecret(b2.data(), size);
  ExpectError<EElSymmetricCryptoError>([&] { back.ImportSecret(b2.data(), 66); }, 88070, "Invalid key material");
  // Without the IV the key length alone is wrong, and the blob is still refused.
  odd.SetIV({});
  size = 58;
  odd.ExportSecret(b2.data(), size);
  ExpectError<EElSymmetricCryptoError>([&] { back.ImportSecret(b2.data(), 58); }, 88070, "Invalid key material");
  // The property belongs to the receiving key and lifts its length check, so the blob refused just
  // before loads and gives 20 * 8 = 160 bits.
  back.SetKeyProp(SB_KEYPROP_NOLENGTHCHECKS(), GetBufferFromBool(true));
  back.ImportSecret(b2.data(), 58);
  EXPECT_EQ(back.GetBits(), 160);
  back.Generate(128);
  EXPECT_EQ(back.GetValue().size(), 16u);
  // The size is given in bits; 100 is not a whole number of bytes and is refused even though the
  // length checks are off.
  ExpectError<EElSymmetricCryptoError>([&] { back.Generate(100); }, 88100, "Invalid input block size");
}

}  // namespace
}  // namespace engine_test
}  // namespace ovik

namespace ovik {
namespace engine_test {
namespace {

// The vector ChaCha20 and the 64-bit Poly1305 of the engine equal the
// cipher library's routines for every length and MAC layout, around the
// 16-block vector passes (the AEAD's first one also makes the one-time key)
// and across the AEAD's pieces, down to an empty message given no buffers
// at all after associated data that leaves a partial MAC block.
TEST(Engine, FastChaChaPolyEqualsTheCipherLibrary) {
  uint32_t saved = GetCpuFeatureMask();
  // The first 16-block pass spends one block on the one-time key, leaving 15 * 64 = 960 bytes for
  // text, hence the lengths around 960 as well as 1024. The closing 0 is the empty message.
  const size_t edges[] = {129, 959, 960, 961, 1023, 1024, 1025, 1984, 12001, 16384 + 961, 0};
  // Three routes: the features as found, the same without AVX-512, and none at all.
  for (uint32_t mask : {saved, saved & ~(1u << cfAVX512F), 0u}) {
  SetCpuFeatureMask(mask);
  for (uint32_t seed = 0; seed < 60 + std::size(edges); ++seed) {
    // Seeds below 60 scatter the length under 1500 and add 4096 for every seventh: seed 7 gives
    // 371 + 4096 = 4467. Seeds from 60 on take the edges in order.
    size_t len = seed >= 60 ? edges[seed - 60] : seed * 53 % 1500 + (seed % 7 == 0 ? 4096 : 0);
    ByteArray key = test::RandomBytes(32, seed), nonce = test::RandomBytes(12, seed + 1);
    ByteArray pt = test::RandomBytes(len, seed + 2), aad = test::RandomBytes(seed % 40, seed + 3);
    for (uint8_t layout : {0, 1, 2}) {
      ByteArray want;
      TPoly1305Tag wantTag, tag;
      AEADChaCha20Poly1305Encrypt(want, key, nonce, pt, pt.size(), aad, layout, wantTag);
      ByteArray got(len);
      chacha_fast::AEADEncrypt(key, nonce, pt.data(), got.data(), len, aad, layout, tag);
      EXPECT_EQ(got, want) << len;
      EXPECT_EQ(tag, wantTag) << len << " layout " << int(layout);
      ByteArray back(len);
      EXPECT_TRUE(chacha_fast::AEADDecrypt(key, nonce, got.data(), back.data(), len, aad, layout, tag));
      EXPECT_EQ(back, pt);
    }
    ByteArray ks;
    // The seed doubles as the start counter, so the bare cipher is compared from many block
    // positions.
    ChaCha20Encrypt(ks, key, nonce, seed, pt, pt.size());
    ByteArray mine(len);
    chacha_fast::Xor(key.data(), nonce.data(), seed, pt.data(), mine.data(), len);
    EXPECT_EQ(mine, ks) << "mask " << mask;
  }
  }
  SetCpuFeatureMask(saved);
}

// The keystream on every route, Intel's and AMD's eight-block schedules
// among them, equals the cipher library's for lengths around the blocks and
// the eight- and sixteen-block passes, at an odd address and in place, from
// counters whose 32 bits wrap inside a pass.
TEST(Engine, FastChaChaOnEveryRouteEqualsTheCipherLibrary) {
  // The AVX2 routes switch AVX-512 off, since a processor with both would otherwise take the wider
  // passes; the maker then picks between the two schedules.
  const test::CpuPath paths[] = {{"avx-512", 1u << cfAVX512F, 0},
                                 {"avx2, Intel's schedule", 1u << cfAVX2, 1u << cfAVX512F, cmIntel},
                                 {"avx2, AMD's schedule", 1u << cfAVX2, 1u << cfAVX512F, cmAmd},
                                 {"portable", 0, (1u << cfAVX512F) | (1u << cfAVX2)}};
  // Every length up to a little past two eight-block passes, and around a
  // record's 16 KiB: every tail a pass can leave.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (size_t d = 1; d <= 64; ++d) lengths.insert(lengths.end(), {16384 - d, 16384 + d});
  test::ForEachCpuPath(paths, [&](const char* path) {
    uint32_t seed = 200;
    // The last three counters reach zero after 4, 7 and 15 blocks, so the wrap falls at different
    // places inside a pass. It must stay within the 32 bits and leave the nonce alone.
    for (uint32_t counter : {0u, 1u, 0xfffffffcu, 0xfffffff9u, 0xfffffff1u}) {
      for (size_t len : lengths) {
        ++seed;
        const ByteArray key = test::RandomBytes(32, seed), nonce = test::RandomBytes(12, seed + 1);
        const ByteArray pt = test::RandomBytes(len, seed + 2);
        ByteArray want;
        ChaCha20Encrypt(want, key, nonce, counter, pt, len);
        ByteArray buf(len + 3);
        chacha_fast::Xor(key.data(), nonce.data(), counter, pt.data(), buf.data() + 3, len);
        ASSERT_EQ(ByteArray(buf.begin() + 3, buf.end()), want) << path << " counter " << counter << " length " << len;
        // Input and output are the same buffer here, so a pass that wrote a block before reading
        // it would spoil its own input.
        ByteArray inPlace = pt;
        chacha_fast::Xor(key.data(), nonce.data(), counter, inPlace.data(), inPlace.data(), len);
        ASSERT_EQ(inPlace, want) << path << " in place, counter " << counter << " length " << len;
      }
    }
  });
}

// Tests and benchmarks switch AVX2 off and on while the cipher may run on
// another thread. A call that sees the switch change between its choice of
// the eight-block passes and of the tail's pass still writes only its own
// output, and the keystream is the cipher library's.
TEST(Engine, FastChaChaWithTheRouteSwitchedMidCallStaysInItsBuffers) {
  const test::CpuPath amd[] = {{"avx2, AMD's schedule", 1u << cfAVX2, 1u << cfAVX512F, cmAmd}};
  test::ForEachCpuPath(amd, [&](const char* path) {
    // Both masks are computed before the thread starts, so it only stores ready values and never
    // builds one from a mask in transition.
    const uint32_t on = GetCpuFeatureMask(), off = on & ~(1u << cfAVX2);
    const ByteArray key = test::RandomBytes(32, 31), nonce = test::RandomBytes(12, 32);
    // Nineteen blocks and a partial one: far more than one more pass holds.
    const ByteArray pt = test::RandomBytes(64 * 19 + 8, 33);
    ByteArray want;
    ChaCha20Encrypt(want, key, nonce, 5, pt, pt.size());
    std::atomic<bool> stop{false};
    std::thread flip([&] {
      while (!stop.load(std::memory_order_relaxed)) SetCpuFeatureMask(off), SetCpuFeatureMask(on);
    });
    // The 64 extra bytes stay zero unless a pass writes beyond the text; the check below looks at
    // them as well as at the output.
    ByteArray out(pt.size() + 64);
    size_t wrong = 0;
    // The moment of the switch cannot be forced, so the call is repeated many times, stopping at
    // the first wrong result.
    for (int i = 0; i < 1000000 && !wrong; ++i) {
      std::fill(out.begin(), out.end(), 0);
      chacha_fast::Xor(key.data(), nonce.data(), 5, pt.data(), out.data(), pt.size());
      wrong += ByteArray(out.begin(), out.begin() + pt.size()) != want ||
               std::any_of(out.begin() + pt.size(), out.end(), [](uint8_t b) { return b != 0; });
    }
    // The thread is joined before the lambda returns: it refers to local variables and would go on
    // changing the mask during whatever runs next. Each of its rounds ends with AVX2 on.
    stop = true;
    flip.join();
    EXPECT_EQ(wrong, 0u) << path;
  });
}

// The vector Poly1305 takes groups of four or eight blocks, in two
// accumulators from four groups on: every length around those groups, fed
// whole and split at an odd point, equals the cipher library's MAC.
TEST(Engine, FastPoly1305OfEveryLengthAroundTheGroups) {
  uint32_t saved = GetCpuFeatureMask();
  const ByteArray key = test::RandomBytes(32, 7), data = test::RandomBytes(16384 + 64, 8);
  std::vector<size_t> lengths;
  // Up to nine groups of eight 16-byte blocks and 17 bytes more, 1169 in all, which covers the
  // step to two accumulators at both group sizes.
  for (size_t n = 0; n <= 16 * 8 * 9 + 17; ++n) lengths.push_back(n);
  for (size_t n : {16383, 16384, 16385, 16384 + 48}) lengths.push_back(n);
  for (uint32_t mask : {saved, saved & ~(1u << cfAVX512F)}) {
    SetCpuFeatureMask(mask);
    for (size_t n : lengths) {
      TPoly1305Tag want;
      Poly1305MAC(want, key, ByteArray(data.begin(), data.begin() + ptrdiff_t(n)));
      // An odd first part leaves a partial 16-byte block waiting: length 12 is cut at 4 | 1 = 5.
      // For length 0 the result is 1, beyond the data, so that round is skipped.
      for (size_t split : {size_t(0), n / 3 | 1}) {
        if (split > n) continue;
        chacha_fast::TPoly1305 mac(key.data());
        mac.Update(data.data(), split);
        mac.Update(data.data() + split, n - split);
        TPoly1305Tag got;
        mac.Finish(got.data());
        ASSERT_EQ(got, want) << "length " << n << " split " << split << " mask " << mask;
      }
    }
  }
  SetCpuFeatureMask(saved);
}

// Where there is AVX2 but no AVX-512 the AEAD seals in one pass, the MAC of
// each eight-block group run between the rounds of the next, and opens with
// the MAC of the ciphertext run beside the keystream kept aside until the
// tag is checked. Every length class around the groups and the keystream
// kept aside, at odd addresses and in place (as TLS seals and opens), with
// associated data that leaves the MAC aligned or not, equals the cipher
// library; a wrong tag or text is refused with nothing written. So do the
// one-pass calls on their own, from any counter (across the 32-bit wrap too)
// and after a partial block. The one-pass loop places the MAC between the
// rounds one way for Intel's cores and another for AMD's: both run here.
TEST(Engine, OnePassSealEqualsTheCipherLibrary) {
  const test::CpuPath paths[] = {{"avx2 one pass, Intel's schedule", 1u << cfAVX2, 1u << cfAVX512F, cmIntel},
                                 {"avx2 one pass, AMD's schedule", 1u << cfAVX2, 1u << cfAVX512F, cmAmd},
                                 {"portable", 0, (1u << cfAVX512F) | (1u << cfAVX2)}};
  const size_t lengths[] = {0,   1,   15,  16,   17,   63,   64,   65,        255,       256,  257,
                            511, 512, 513, 1023, 1024, 1025, 4096 + 7, 16383, 16384, 16385, 16384 + 513, 40000};
  test::ForEachCpuPath(paths, [&](const char* path) {
    uint32_t seed = 0;
    for (size_t len : lengths) {
      for (size_t shift : {0, 1, 7}) {
        ++seed;
        const ByteArray key = test::RandomBytes(32, seed), nonce = test::RandomBytes(12, seed + 1);
        // Five bytes of associated data end inside a 16-byte MAC block, sixteen end on its
        // boundary.
        const ByteArray pt = test::RandomBytes(len, seed + 2), aad = test::RandomBytes(seed % 3 == 0 ? 5 : 16, seed + 3);
        // Three shifts for each length and seed % 3 let each length meet each layout once; layout
        // 0 falls on shift 7, together with the 5-byte associated data.
        const uint8_t layout = uint8_t(seed % 3);
        ByteArray want;
        TPoly1305Tag wantTag, tag;
        AEADChaCha20Poly1305Encrypt(want, key, nonce, pt, pt.size(), aad, layout, wantTag);
        // The extra byte keeps the buffer from being empty when length and shift are both 0.
        ByteArray buf(len + shift + 1);
        uint8_t* at = buf.data() + shift;
        if (len) memcpy(at, pt.data(), len);
        chacha_fast::AEADEncrypt(key, nonce, at, at, len, aad, layout, tag);
        ASSERT_EQ(ByteArray(at, at + len), want) << path << " length " << len << " shift " << shift;
        ASSERT_EQ(tag, wantTag) << path << " length " << len << " shift " << shift << " layout " << int(layout);
        ByteArray back(len + shift);
        ASSERT_TRUE(chacha_fast::AEADDecrypt(key, nonce, at, back.data() + shift, len, aad, layout, tag)) << path;
        ASSERT_EQ(ByteArray(back.begin() + ptrdiff_t(shift), back.end()), pt) << path << " length " << len;
        // A flipped tag bit, or a flipped bit of the last ciphertext byte: refused, the output untouched.
        for (int bad : {0, 1}) {
          TPoly1305Tag badTag = tag;
          if (bad == 0) badTag[seed % 16] ^= 0x10;
          else if (len) at[len - 1] ^= 0x01;
          else continue;
          // One byte longer than the text, so a write just behind the output would show too.
          ByteArray untouched(len + 1, 0xEE);
          ASSERT_FALSE(chacha_fast::AEADDecrypt(key, nonce, at, untouched.data(), len, aad, layout, badTag)) << path;
          ASSERT_EQ(untouched, ByteArray(len + 1, 0xEE)) << path << " length " << len;
          // Undoes the change, because the opening in place below needs the ciphertext as it was
          // sealed.
          if (bad == 1) at[len - 1] ^= 0x01;
        }
        // Opening in place comes last, since it overwrites the ciphertext that the steps before it
        // read.
        ASSERT_TRUE(chacha_fast::AEADDecrypt(key, nonce, at, at, len, aad, layout, tag)) << path;
        ASSERT_EQ(ByteArray(at, at + len), pt) << path << " length " << len << " in place";
      }
    }
    const ByteArray key = test::RandomBytes(32, 90), nonce = test::RandomBytes(12, 91), mk = test::RandomBytes(32, 92);
    const ByteArray pt = test::RandomBytes(4096 + 64 + 3, 93);
    // From 0xfffffff0 the counter reaches zero after 16 blocks, at the end of the second
    // eight-block group.
    for (uint32_t counter : {0u, 5u, 0xfffffff0u}) {
      for (size_t lead : {0, 16, 5}) {
        ByteArray want(pt.size()), got(pt.size());
        chacha_fast::Xor(key.data(), nonce.data(), counter, pt.data(), want.data(), pt.size());
        // ref takes the plain way, cipher first and MAC afterwards; mac goes through the one-pass
        // call and must end with the same tag.
        chacha_fast::TPoly1305 ref(mk.data()), mac(mk.data());
        ref.Update(pt.data(), lead);
        ref.Update(want.data(), want.size());
        mac.Update(pt.data(), lead);
        // Returns how many bytes were both enciphered and added to the MAC. The caller must do the
        // rest itself, with the two calls below.
        const size_t done = mac.XorUpdate(key.data(), nonce.data(), counter, pt.data(), got.data(), pt.size());
        // The one-pass route takes whole groups only, and only with no partial MAC block pending.
        const bool onePass = std::strcmp(path, "portable") != 0 && lead % 16 == 0;
        // Of the 4163 bytes, eight groups of 512 are taken and 67 are left. A lead of 5 leaves a
        // partial MAC block, so nothing is taken and the plain calls do everything.
        ASSERT_EQ(done, onePass ? size_t(4096) : 0) << path << " lead " << lead;
        // The counter moves on by one for each 64 bytes done: 4096 bytes make 64. The unsigned sum
        // wraps as the cipher's counter does, so 0xfffffff0 becomes 0x30.
        chacha_fast::Xor(key.data(), nonce.data(), counter + uint32_t(done / 64), pt.data() + done, got.data() + done,
                         pt.size() - done);
        mac.Update(got.data() + done, got.size() - done);
        TPoly1305Tag a, b;
        ref.Finish(a.data());
        mac.Finish(b.data());
        ASSERT_EQ(got, want) << path << " counter " << counter << " lead " << lead;
        ASSERT_EQ(b, a) << path << " counter " << counter << " lead " << lead << " done " << done;
        // Opening's call: the MAC of the ciphertext and the keystream alone.
        chacha_fast::TPoly1305 open(mk.data());
        open.Update(pt.data(), lead);
        ByteArray stream(want.size(), 0xEE), zeros(want.size(), 0), ks(want.size());
        // Takes the ciphertext for the MAC but writes bare keystream, so no text exists until the
        // caller has checked the tag and applied it.
        const size_t streamed =
            open.UpdateKeystream(key.data(), nonce.data(), counter, want.data(), stream.data(), want.size());
        ASSERT_EQ(streamed, done) << path << " lead " << lead;
        open.Update(want.data() + streamed, want.size() - streamed);
        // Running the cipher over zeros gives the keystream to compare with, for the part that was
        // streamed.
        chacha_fast::Xor(key.data(), nonce.data(), counter, zeros.data(), ks.data(), streamed);
        TPoly1305Tag c;
        open.Finish(c.data());
        ASSERT_EQ(ByteArray(stream.begin(), stream.begin() + ptrdiff_t(streamed)),
                  ByteArray(ks.begin(), ks.begin() + ptrdiff_t(streamed)))
            << path << " counter " << counter << " lead " << lead;
        ASSERT_EQ(c, a) << path << " counter " << counter << " lead " << lead;
      }
    }
  });
}

// Tables of processor paths at namespace scope are made while the program
// starts, in no set order with the library's own start-up: the maker they
// and the engines see is the processor's all the same.
const test::CpuPath kPathsMadeAtStart[] = {{"as detected", 0, 0}};
const TCpuMaker kMakerAtStart = CpuMaker();

TEST(Engine, MakerReadWhileTheProgramStartsIsTheDetectedOne) {
  // The table entry names no maker, so this value is the default filled in while the entry was
  // being made.
  EXPECT_EQ(kPathsMadeAtStart[0].Maker, CpuDetectedMaker());
  EXPECT_EQ(kMakerAtStart, CpuDetectedMaker());
  EXPECT_EQ(CpuMaker(), CpuDetectedMaker());
}

// What one schedule seals the other schedules open, and the reverse: every
// associated-data length that leaves the MAC aligned or not under each
// layout, against the lengths around the MAC's groups.
TEST(Engine, OnePassSchedulesOpenEachOthersRecords) {
  // Off lists the features taken away from the saved mask; Maker is set explicitly for each route,
  // the portable one included.
  struct Route {
    const char* Name;
    uint32_t Off;
    TCpuMaker Maker;
  };
  const Route routes[] = {{"Intel's schedule", 1u << cfAVX512F, cmIntel},
                          {"AMD's schedule", 1u << cfAVX512F, cmAmd},
                          {"portable", (1u << cfAVX512F) | (1u << cfAVX2), CpuDetectedMaker()}};
  if (!CpuHas(cfAVX2)) GTEST_SKIP() << "no AVX2 on this processor: no one-pass schedule to compare";
  const uint32_t savedMask = GetCpuFeatureMask();
  const TCpuMaker savedMaker = CpuMaker();
  auto use = [&](const Route& r) {
    // Starts from the saved mask and not the current one, so what the route before switched off
    // comes back.
    SetCpuFeatureMask(savedMask & ~r.Off);
    SetCpuMaker(r.Maker);
  };
  const size_t lengths[] = {0, 127, 128, 129, 511, 512, 1000, 4095, 4097, 16384 + 64 * 8 + 1};
  const size_t aadLengths[] = {0, 1, 13, 16, 17, 300};
  uint32_t seed = 500;
  for (size_t len : lengths)
    for (size_t aadLen : aadLengths)
      for (uint8_t layout = 0; layout < 3; ++layout) {
        ++seed;
        const ByteArray key = test::RandomBytes(32, seed), nonce = test::RandomBytes(12, seed + 1);
        const ByteArray pt = test::RandomBytes(len, seed + 2), aad = test::RandomBytes(aadLen, seed + 3);
        ByteArray want;
        TPoly1305Tag wantTag;
        AEADChaCha20Poly1305Encrypt(want, key, nonce, pt, pt.size(), aad, layout, wantTag);
        for (const Route& sealer : routes) {
          use(sealer);
          // The sealed text begins at ct[1], an odd offset, which is why the later accesses all
          // add one.
          ByteArray ct(len + 1);
          TPoly1305Tag tag;
          chacha_fast::AEADEncrypt(key, nonce, pt.data(), ct.data() + 1, len, aad, layout, tag);
          const std::string at = std::string(sealer.Name) + " sealed, length " + std::to_string(len) + " aad " +
                                 std::to_string(aadLen) + " layout " + std::to_string(layout);
          ASSERT_EQ(ByteArray(ct.begin() + 1, ct.end()), want) << at;
          ASSERT_EQ(tag, wantTag) << at;
          // Each of the three sealers is opened by all three routes, nine pairs for every input,
          // so an error shared by one route's sealing and opening cannot hide.
          for (const Route& opener : routes) {
            use(opener);
            ByteArray back(len + 1);
            ASSERT_TRUE(chacha_fast::AEADDecrypt(key, nonce, ct.data() + 1, back.data(), len, aad, layout, tag))
                << at << ", " << opener.Name << " opened";
            ASSERT_EQ(ByteArray(back.begin(), back.begin() + ptrdiff_t(len)), pt) << at << ", " << opener.Name;
            if (aadLen) {
              ByteArray badAad = aad;
              badAad[seed % aadLen] ^= 0x40;
              ASSERT_FALSE(chacha_fast::AEADDecrypt(key, nonce, ct.data() + 1, back.data(), len, badAad, layout, tag))
                  << at << ", " << opener.Name << " opened with changed associated data";
            }
            if (len) {
              // The same flip is made again after the refusal, which restores the byte; the next
              // opener needs the ciphertext unchanged.
              ct[1 + len / 2] ^= 0x02;
              ASSERT_FALSE(chacha_fast::AEADDecrypt(key, nonce, ct.data() + 1, back.data(), len, aad, layout, tag))
                  << at << ", " << opener.Name << " opened a changed text";
              ct[1 + len / 2] ^= 0x02;
            }
          }
        }
      }
  // Both settings are restored, since the loop leaves them as the last opener set them.
  SetCpuFeatureMask(savedMask);
  SetCpuMaker(savedMaker);
}

// The maker is read once a call: switching it while other threads seal
// changes no byte they write.
TEST(Engine, OnePassMakerSwitchedWhileOthersSeal) {
  const ByteArray key = test::RandomBytes(32, 700), nonce = test::RandomBytes(12, 701);
  // Forty groups of 512 bytes and 3 more, long enough for the maker to change many times while one
  // record is sealed.
  const ByteArray pt = test::RandomBytes(16384 + 4096 + 3, 702), aad = test::RandomBytes(13, 703);
  ByteArray want;
  TPoly1305Tag wantTag;
  AEADChaCha20Poly1305Encrypt(want, key, nonce, pt, pt.size(), aad, 0, wantTag);
  const TCpuMaker saved = CpuMaker();
  constexpr int kSealers = 3;
  // The threads only count, and the result is checked after they have been joined; finished tells
  // the main thread when to stop switching.
  std::atomic<int> finished{0}, wrong{0};
  std::vector<std::thread> sealers;
  for (int t = 0; t < kSealers; ++t)
    sealers.emplace_back([&] {
      // Each thread has its own output and tag and shares only inputs that are never written, so a
      // wrong byte can come only from the switching.
      ByteArray ct(pt.size());
      TPoly1305Tag tag;
      for (int i = 0; i < 100; ++i) {
        chacha_fast::AEADEncrypt(key, nonce, pt.data(), ct.data(), pt.size(), aad, 0, tag);
        if (ct != want || tag != wantTag) wrong.fetch_add(1);
      }
      finished.fetch_add(1);
    });
  // Keeps alternating until the last sealer is done, so the switching covers their whole run.
  for (unsigned i = 0; finished.load() < kSealers; ++i) SetCpuMaker(i % 2 ? cmAmd : cmIntel);
  for (std::thread& t : sealers) t.join();
  // Restored after the join, when no sealer reads the maker any more.
  SetCpuMaker(saved);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace engine_test
}  // namespace ovik
