// 1,000 token signatures through the PKCS#11 crypto provider beside the same
// number made by a bare C_SignInit/C_Sign loop in PyKCS11, on one SoftHSM
// token. Counter "vs_pykcs11" is provider time / PyKCS11 time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "asn1/oid_tables.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_info.h"
#include "keystores/pkcs11/token_objects.h"
#include "names/rdn.h"

namespace {

using namespace ovik;

constexpr const char* kSoftHSM = "/usr/lib/softhsm/libsofthsm2.so";
// Serves both as the fixed iteration count and as the count handed to the PyKCS11 script. The
// ratio divides total by total, not time per signature, so both sides must make the same number.
constexpr int kCount = 1000;

// Gathers the command's standard output. If the shell cannot be started the result is an empty
// string, which the atof below turns into 0.
std::string Run(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  return out;
}

// A throwaway token in its own directory. The configuration file and SOFTHSM2_CONF must be in
// place before the first tool runs and before this process loads the module, since both find the
// token through them; child processes inherit the variable.
struct Token {
  Token() {
    char tmpl[] = "/tmp/ovik-p11-bench-XXXXXX";
    Dir = mkdtemp(tmpl);
    std::filesystem::create_directories(Dir + "/tokens");
    std::ofstream(Dir + "/softhsm2.conf") << "directories.tokendir = " << Dir << "/tokens\nobjectstore.backend = file\n";
    setenv("SOFTHSM2_CONF", (Dir + "/softhsm2.conf").c_str(), 1);
    Run("softhsm2-util --init-token --free --label bench --pin 1234 --so-pin 5678 >/dev/null 2>&1");
    std::string tool = std::string("pkcs11-tool --module ") + kSoftHSM + " --login --pin 1234 --keypairgen ";
    // The ids 01 and 02 are what the two benchmarks later search for, so they must change
    // together.
    Run(tool + "--key-type rsa:2048 --id 01 >/dev/null 2>&1");
    Run(tool + "--key-type EC:prime256v1 --id 02 >/dev/null 2>&1");
  }
  ~Token() { std::filesystem::remove_all(Dir); }
  std::string Dir;
};

// Built on first use and shared by both benchmarks, so the slow key generation happens once,
// outside the measured loop.
Token& SharedToken() {
  static Token t;
  return t;
}

void SignThroughProvider(benchmark::State& state, const char* id, const char* kind) {
  Token& token = SharedToken();
  TElPKCS11Module* m = PKCS11ModuleList().AcquireModule(kSoftHSM, 0, ptmDefault, true, false);
  // The utility picks whichever slot is free, so the token is found by its label.
  int32_t slot = -1;
  for (int32_t i = 0; i < m->GetSlotCount(); ++i)
    if (m->GetSlot(i)->GetTokenLabel() == "bench") slot = i;
  TElPKCS11SessionInfo* s = m->OpenSession(slot, true, nullptr, false);
  s->Login(1, "1234");
  // Comes after the login because PKCS#11 shows private objects only to a logged-in session.
  s->RefreshObjects();
  auto p = TElCustomCryptoProvider::Create<TElPKCS11CryptoProvider>();
  p->SetProviderProp(SB_PROVPROP_DLL_PATH(), BytesOf(kSoftHSM));
  p->SetProviderProp(SB_PROVPROP_SESSION_HANDLE(), GetBufferFromInt64(static_cast<int64_t>(s->GetHandle())));
  TElCustomCryptoKey* key = nullptr;
  for (int32_t i = 0; i < s->GetObjectCount() && !key; ++i) {
    // The public and private halves of a pair carry the same id, so the cast is what singles out
    // the private key.
    auto* o = dynamic_cast<TElPKCS11PrivateKeyObject*>(s->GetObject(i));
    if (!o || o->GetID() != HexToBinary(id)) continue;
    key = p->CreateKey(static_cast<int32_t>(o->GetKeyAlgorithm()), 0, nullptr);
    key->SetKeyProp(MakePropID("p11-key-handle"), GetBufferFromInt64(static_cast<int64_t>(o->GetHandle())));
  }
  TElRelativeDistinguishedName params;
  params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256));
  std::string doc;
  // 40 copies of 23 characters give a 920-byte message.
  for (int i = 0; i < 40; ++i) doc += "a document to be signed";
  ByteArray sig(512);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Set inside the loop so that each call starts from the full 512-byte capacity; an RSA-2048
    // signature takes 256 bytes.
    int32_t size = static_cast<int32_t>(sig.size());
    p->Sign(key->GetAlgorithm(), key, true, doc.data(), static_cast<int32_t>(doc.size()), sig.data(), size, &params);
    benchmark::DoNotOptimize(sig.data());
  }
  double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Taken down in reverse order of use: the key goes back to its provider, then the provider goes,
  // and only then the session and module it was pointed at.
  p->ReleaseKey(key);
  p.reset();
  s->Logout();
  m->CloseSession(s);
  PKCS11ModuleList().ReleaseModule(m);
  std::string peer = Run(std::string("/usr/bin/python3 ") + OVIK_SOURCE_DIR + "/bench/pkcs11_sign_pykcs11.py " +
                         kSoftHSM + " bench 1234 " + id + " " + kind + " " + std::to_string(kCount));
  // Text that does not start with a number reads as 0, and the ratio is then reported as 0 instead
  // of dividing by it. With 1.2 s here and 1.0 s there it would be 1.2, so above 1 the provider is
  // slower.
  double peerSeconds = std::atof(peer.c_str());
  state.counters["provider_s"] = ours;
  state.counters["pykcs11_s"] = peerSeconds;
  state.counters["vs_pykcs11"] = peerSeconds > 0 ? ours / peerSeconds : 0;
  (void)token;
}

void BM_ProviderSignRSA2048(benchmark::State& state) { SignThroughProvider(state, "01", "rsa"); }
void BM_ProviderSignP256(benchmark::State& state) { SignThroughProvider(state, "02", "ec"); }
BENCHMARK(BM_ProviderSignRSA2048)->Iterations(kCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProviderSignP256)->Iterations(kCount)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
