// Opening the token certificate storage, logging in and listing the
// certificates with their keys bound, on a SoftHSM token holding 200
// certificate/key pairs, beside `pkcs11-tool -O --login` listing the same
// token. Both sides load and initialize the module each round; ours runs
// in-process, pkcs11-tool as a process (its start-up is in its time).
// Counter "vs_pkcs11_tool" is storage time / pkcs11-tool time. The second
// run opens its session without listing the public objects first (the
// storage lists them again at login), as pkcs11-tool lists once.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "keystores/pkcs11/pkcs11_cert_storage.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/slot_info.h"
#include "pki/x509/certificate.h"

namespace {

using namespace ovik;

constexpr const char* kSoftHSM = "/usr/lib/softhsm/libsofthsm2.so";
constexpr int kPairs = 200;
constexpr int kRounds = 5;

std::string Run(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

struct Token {
  Token() {
    char tmpl[] = "/tmp/ovik-p11-stbench-XXXXXX";
    Dir = mkdtemp(tmpl);
    std::filesystem::create_directories(Dir + "/tokens");
    std::ofstream(Dir + "/softhsm2.conf") << "directories.tokendir = " << Dir << "/tokens\nobjectstore.backend = file\n";
    setenv("SOFTHSM2_CONF", (Dir + "/softhsm2.conf").c_str(), 1);
    Run("softhsm2-util --init-token --free --label bench --pin 1234 --so-pin 5678 >/dev/null 2>&1");
    std::string tool = std::string("pkcs11-tool --module ") + kSoftHSM + " --login --pin 1234 --write-object ";
    for (int i = 0; i < kPairs; ++i) {
      char id[8];
      std::snprintf(id, sizeof id, "%04x", i + 1);
      std::string n = Dir + "/k";
      Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + n +
          ".pem -out " + n + ".crt -days 30 -subj '/CN=Signer " + id + "/O=Bench' 2>/dev/null && openssl x509 -in " +
          n + ".crt -outform DER -out " + n + ".der && openssl pkey -in " + n + ".pem -outform DER -out " + n +
          ".key && openssl pkey -in " + n + ".pem -pubout -outform DER -out " + n + ".pub");
      for (const char* type : {"privkey", "pubkey", "cert"}) {
        std::string file = n + (type[0] == 'c' ? ".der" : type[1] == 'r' ? ".key" : ".pub");
        Run(tool + file + " --type " + type + " --id " + id + " --label s" + id + " >/dev/null 2>&1");
      }
    }
  }
  ~Token() { std::filesystem::remove_all(Dir); }
  std::string Dir;
};

Token& SharedToken() {
  static Token t;
  return t;
}

void OpenLoginList(benchmark::State& state, TSBPKCS11StorageOptions extra) {
  SharedToken();
  double ours = 0;
  int bound = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      // Made and freed each round: the provider holds a use of the module,
      // and one kept across rounds would spare every round but the first
      // the loading and initializing that pkcs11-tool does every time.
      auto provider = TElCustomCryptoProvider::Create<TElPKCS11CryptoProvider>();
      TElPKCS11CertStorage st;
      st.SetCryptoProvider(provider.get());
      st.SetPKCS11Options(st.GetPKCS11Options() | extra);
      st.SetDLLName(kSoftHSM);
      st.Open();
      int32_t slot = -1;
      for (int32_t i = 0; i < st.GetModule()->GetSlotCount(); ++i)
        if (st.GetModule()->GetSlot(i)->GetTokenLabel() == "bench") slot = i;
      st.OpenSession(slot, true)->Login(1, "1234");
      bound = 0;
      for (int32_t i = 0; i < st.GetCount(); ++i) {
        benchmark::DoNotOptimize(st.GetCertificate(i).get());
        bound += st.GetCertificateContext(i)->PrivateKeyHandle != 0;
      }
      st.Close();
    }
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i)
    Run(std::string("pkcs11-tool --module ") + kSoftHSM + " -O --login --pin 1234 >/dev/null 2>&1");
  double tool = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["bound_keys"] = bound;
  state.counters["storage_s"] = ours / kRounds;
  state.counters["pkcs11_tool_s"] = tool / kRounds;
  state.counters["vs_pkcs11_tool"] = tool > 0 ? ours / tool : 0;
}
void BM_StorageOpenLoginList(benchmark::State& state) { OpenLoginList(state, 0); }
void BM_StorageOpenLoginListOnce(benchmark::State& state) {
  OpenLoginList(state, 1u << pcsoNoUnauthenticatedObjList);
}
BENCHMARK(BM_StorageOpenLoginList)->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorageOpenLoginListOnce)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
