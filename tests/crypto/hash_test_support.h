#pragma once
// Helpers of the digest and cipher tests: known-answer files, digests by
// name, outside tools, CPU feature modes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/hash/blake2.h"
#include "crypto/hash/crc.h"
#include "crypto/hash/gost94.h"
#include "crypto/hash/md.h"
#include "crypto/hash/ripemd.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha2.h"
#include "crypto/hash/sha3.h"
#include "crypto/hash/whirlpool.h"
#include "rtl/bytes.h"
#include "rtl/cpu.h"
#include "../support/run_tool.h"

namespace ovik::test {

// One record of a .vec file: its keys and values, in the section it sits in.
struct VecRecord {
  std::string Section;
  std::map<std::string, std::string> Fields;
  int Line = 0;
  bool Has(const std::string& k) const { return Fields.count(k) != 0; }
  const std::string& Get(const std::string& k) const { return Fields.at(k); }
  ByteArray Hex(const std::string& k) const { return Has(k) ? HexToBinary(Get(k)) : ByteArray{}; }
};

// Sections "[Name]", lines "Key = Value", "#" comments. A record ends at a
// blank line or when one of its keys comes again.
inline std::vector<VecRecord> ReadVecFile(const std::string& name) {
  std::ifstream in(std::string(OVIK_TEST_DATA_DIR) + "/crypto/" + name);
  if (!in) throw std::runtime_error("cannot open " + name);
  std::vector<VecRecord> out;
  VecRecord cur;
  std::string section, line;
  int lineNo = 0;
  auto flush = [&] {
    if (!cur.Fields.empty()) out.push_back(cur);
    cur = VecRecord{};
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) { flush(); continue; }
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      flush();
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    size_t eq = line.find(" = ");
    std::string k = eq == std::string::npos ? line : line.substr(0, eq);
    std::string v = eq == std::string::npos ? "" : line.substr(eq + 3);
    if (cur.Has(k)) flush();
    if (cur.Fields.empty()) { cur.Section = section; cur.Line = lineNo; }
    cur.Fields[k] = v;
  }
  flush();
  return out;
}

// Runs body with every CPU feature, with the vector units but without the
// SHA and AES instructions, and with none (portable code).
inline void ForEachCpuMode(const std::function<void(const char*)>& body) {
  uint32_t saved = GetCpuFeatureMask();
  SetCpuFeatureMask(0xFFFFFFFFu);
  body("accelerated");
  SetCpuFeatureMask(~((1u << cfSHANI) | (1u << cfAESNI)));
  body("vector only");
  SetCpuFeatureMask(0);
  body("portable");
  SetCpuFeatureMask(saved);
}

// One processor path of a kernel: the features it needs, those masked off
// so that the dispatch falls through to it, and for kernels scheduled per
// maker the maker whose schedule it takes (each runs on any processor).
struct CpuPath {
  const char* Name;
  uint32_t Needs, Off;
  TCpuMaker Maker = CpuDetectedMaker();
};

// Runs body(name) once per path this processor has, under that path's mask.
template <size_t N, class F>
inline void ForEachCpuPath(const CpuPath (&paths)[N], F body) {
  uint32_t saved = GetCpuFeatureMask();
  const TCpuMaker savedMaker = CpuMaker();
  for (const CpuPath& p : paths) {
    if ((CpuDetectedFeatures() & p.Needs) != p.Needs) {
      std::printf("path %s: not on this processor\n", p.Name);
      continue;
    }
    SetCpuFeatureMask(saved & ~p.Off);
    SetCpuMaker(p.Maker);
    body(p.Name);
  }
  SetCpuFeatureMask(saved);
  SetCpuMaker(savedMaker);
}

// A processor route, its predicate and the instruction sets its kernels
// are compiled for: the predicate holds with every feature, and fails with
// any one of those sets masked off (the route is then not taken).
struct CpuRoute {
  const char* Name;
  bool (*Usable)() noexcept;
  std::initializer_list<TCpuFeature> Uses;
};
template <size_t N>
inline void ExpectRoutesNeedWhatTheyUse(const CpuRoute (&routes)[N]) {
  const uint32_t saved = GetCpuFeatureMask();
  for (const CpuRoute& r : routes) {
    uint32_t all = 0;
    for (TCpuFeature f : r.Uses) all |= 1u << f;
    if ((CpuDetectedFeatures() & all) != all) {
      std::printf("route %s: not on this processor\n", r.Name);
      continue;
    }
    SetCpuFeatureMask(0xFFFFFFFFu);
    EXPECT_TRUE(r.Usable()) << r.Name;
    for (TCpuFeature f : r.Uses) {
      SetCpuFeatureMask(~(1u << f));
      EXPECT_FALSE(r.Usable()) << r.Name << " without feature " << int(f);
    }
  }
  SetCpuFeatureMask(saved);
}

inline ByteArray RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  ByteArray r(n);
  for (auto& b : r) b = uint8_t(g());
  return r;
}

// Feeds data to update() in pieces of the given size (the whole at once
// when piece is 0).
template <class F>
inline void Feed(ByteSpan data, size_t piece, F update) {
  if (piece == 0) piece = data.size() ? data.size() : 1;
  size_t done = 0;
  if (data.empty()) update(data.data(), uint32_t(0));
  while (done < data.size()) {
    size_t n = std::min(piece, data.size() - done);
    update(data.data() + done, uint32_t(n));
    done += n;
  }
}

template <class A>
inline ByteArray ToBytes(const A& a) { return ByteArray(a.begin(), a.end()); }

// Digest of data under the test-driver algorithm names (md5, sha256,
// shake128:N, ...). fast selects the accelerated SHA-2 and CRC-32C forms.
inline ByteArray DigestByName(const std::string& alg, ByteSpan data, size_t piece = 0, bool fast = true) {
  auto sha256 = [&](bool is224) {
    TSHA256Context c;
    is224 ? SHA224Initialize(c) : SHA256Initialize(c);
    Feed(data, piece, [&](const uint8_t* p, uint32_t n) { fast ? SHA256UpdateFast(c, p, n) : SHA256Update(c, p, n); });
    if (is224) return ToBytes(fast ? SHA224FinalizeFast(c) : SHA224Finalize(c));
    return ToBytes(fast ? SHA256FinalizeFast(c) : SHA256Finalize(c));
  };
  auto sha512 = [&](void (*init)(TSHA512Context&), size_t len) {
    TSHA512Context c;
    init(c);
    Feed(data, piece, [&](const uint8_t* p, uint32_t n) { fast ? SHA512UpdateFast(c, p, n) : SHA512Update(c, p, n); });
    ByteArray full = ToBytes(fast ? SHA512FinalizeFast(c) : SHA512Finalize(c));
    full.resize(len);
    return full;
  };
  auto sha3 = [&](int size, int outLen) {
    TSHA3Context c;
    SHA3Initialize(c, size);
    Feed(data, piece, [&](const uint8_t* p, uint32_t n) { SHA3Update(c, p, n); });
    return outLen < 0 ? SHA3Finalize(c) : SHAKEFinalize(c, uint32_t(outLen));
  };
  if (alg == "md5") {
    TMD5Context c;
    MD5Initialize(c);
    Feed(data, piece, [&](const uint8_t* p, uint32_t n) { MD5Update(c, p, n); });
    return ToBytes(MD5Finalize(c));
  }
  if (alg == "md2") {
    TMD2Context c;
    MD2Initialize(c);
    Feed(data, piece, [&](const uint8_t* p, uint32_t n) { MD2Update(c, p, n); });
    return ToBytes(MD2Finalize(c));
  }
  if (alg == "sha1") {
    TSHA1Context c;
    SHA1Initialize(c);
    Feed(data, piece, [&](const uint8_t* p, uint32_t n) { SHA1Update(c, p, n); });
    return ToBytes(SHA1Finalize(c));
  }
  if (alg == "sha224") return sha256(true);
  if (alg == "sha256") return sha256(false);
  if (alg == "sha384") return sha512(SHA384Initialize, 48);
  if (alg == "sha512") return sha512(SHA512Initialize, 64);
  if (alg == "sha512-224") return sha512(SHA512_224Initialize, 28);
  if (alg == "sha512-256") return sha512(SHA512_256Initialize, 32);
  if (alg == "sha3-224") return sha3(28, -1);
  if (alg == "sha3-256") return sha3(32, -1);
  if (alg == "sha3-384") return sha3(48, -1);
  if (alg == "sha3-512") return sha3(64, -1);
  if (alg.rfind("shake128:", 0) == 0) return sha3(16, std::stoi(alg.substr(9)));
  if (alg.rfind("shake256:", 0) == 0) return sha3(32, std::stoi(alg.substr(9)));
  if (alg == "ripemd160") {
    TRIPEMD160Context c;
    RIPEMD160Initialize(c);
    Feed(data, piece, [&](const uint8_t* p, uint32_t n) { RIPEMD160Update(c, p, n); });
    return ToBytes(RIPEMD160Finalize(c));
  }
  if (alg.rfind("blake2b-", 0) == 0) {
    TBlake2BContext c;
    Blake2BInitialize(c, uint32_t(std::stoi(alg.substr(8)) / 8));
    Feed(data, piece, [&](const uint8_t* p, uint32_t n) { Blake2BUpdate(c, p, n); });
    return Blake2BFinalize(c);
  }
  if (alg.rfind("blake2s-", 0) == 0) {
    TBlake2SContext c;
    Blake2SInitialize(c, uint32_t(std::stoi(alg.substr(8)) / 8));
    Feed(data, piece, [&](const uint8_t* p, uint32_t n) { Blake2SUpdate(c, p, n); });
    return Blake2SFinalize(c);
  }
  if (alg == "whirlpool") {
    TWhirlpoolContext c;
    WhirlpoolInitialize(c);
    Feed(data, piece, [&](const uint8_t* p, uint32_t n) { WhirlpoolUpdate(c, p, n); });
    return ToBytes(WhirlpoolFinalize(c));
  }
  if (alg == "gost94" || alg == "gost94-cryptopro") {
    TElGostR3411Hash h(alg == "gost94" ? GostR3411TestParamSet() : GostR3411CryptoProParamSet());
    Feed(data, piece, [&](const uint8_t* p, uint32_t n) { h.Update(p, n); });
    return h.Finish();
  }
  if (alg == "crc32" || alg == "crc32c") {
    uint32_t v = alg == "crc32" ? 0xFFFFFFFFu : 0;
    Feed(data, piece, [&](const uint8_t* p, uint32_t n) {
      if (alg == "crc32") v = CRC32Update(p, int32_t(n), v);
      else v = fast ? CRC32CUpdateFast(p, int32_t(n), v) : CRC32CUpdate(p, int32_t(n), v);
    });
    if (alg == "crc32") v ^= 0xFFFFFFFFu;
    ByteArray r(4);
    StoreBE32(r.data(), v);
    return r;
  }
  throw std::runtime_error("unknown digest " + alg);
}

// Runs a shell command and returns its standard output.
inline std::string RunCommand(const std::string& cmd) {
  return ovik::test::RunTool(cmd);
}

inline std::string WriteTempFile(ByteSpan data, const std::string& tag) {
  // Each test runs in its own process beside others that write the same
  // data: the process id keeps one from truncating a file another reads.
  std::string path = testing::TempDir() + "ovik_" + tag + "_" + std::to_string(getpid()) + "_" +
                     std::to_string(data.size()) + ".bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return path;
}

// The RFC 4418 appendix cases of hash_umac.vec: key "abcdefghijklmnop",
// nonce "bcdefghi", each message with its expected tag of each length.
struct UmacCase {
  ByteArray Message;
  int TagLength;
  std::string Tag;  // lower-case hex
};
inline std::vector<UmacCase> UmacRfcCases() {
  std::vector<UmacCase> out;
  for (const auto& r : ReadVecFile("hash_umac.vec")) {
    std::string unit = r.Get("Ascii"), text;
    for (size_t i = std::stoul(r.Get("Repeat")); i > 0; --i) text += unit;
    for (int len : {4, 8, 12}) out.push_back({BytesOf(text), len, r.Get("Tag" + std::to_string(len))});
  }
  return out;
}

// The tag of the big-integer reference script (hex and a newline).
inline std::string UmacReference(ByteSpan key, ByteSpan nonce, int tagLength, ByteSpan message) {
  std::string path = WriteTempFile(message, "umacref");
  return RunCommand("/usr/bin/python3 " + std::string(OVIK_TEST_DATA_DIR) + "/crypto/hash_umac_reference.py " +
                    BinaryToHexLower(key) + " " + BinaryToHexLower(nonce) + " " + std::to_string(tagLength) + " " +
                    path);
}

}  // namespace ovik::test
