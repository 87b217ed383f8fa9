// Handshakes per second of the blocking TLS client against openssl s_server
// on loopback, beside openssl s_time against the same server: RSA-2048 and
// P-256 certificates, X25519, TLS 1.2 full (s_time -new) and resumed by
// session id (s_time -reuse), TLS 1.3 full. Each connection is opened,
// handshaken and closed (s_time drops it without a request). The counters are
// ours and the peer's rate and their ratio (goal 0.9).
//   build-bench/bin/tls_client_handshake_bench [--benchmark_min_time=SECONDS]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "../tests/net/socket/loopback_peers.h"
#include "net/tls/client/simple_ssl_client.h"
#include "net/tls/client/tls_session_cache.h"

namespace {

using namespace ovik;

std::string gDir;

// openssl s_server with its output thrown away, stopped with the object.
class TServer {
public:
  // -www: the server does not hang up at the end of its (empty) input. One
  // suite for both clients.
  TServer(const std::string& Key, const std::string& Version)
      : FPort(net_test::FreePort()),
        FProcess({"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(FPort), "-cert",
                  gDir + "/" + Key + ".pem", "-key", gDir + "/" + Key + ".key", Version, "-groups", "X25519",
                  "-cipher", Key == "rsa" ? "ECDHE-RSA-AES128-GCM-SHA256" : "ECDHE-ECDSA-AES128-GCM-SHA256",
                  "-ciphersuites", "TLS_AES_128_GCM_SHA256"}) {
    // Ready once it takes a connection (that one is dropped).
    FReady = FProcess.Started() && net_test::WaitListening(FPort);
  }
  int32_t Port() const noexcept { return FReady ? FPort : -1; }

private:
  int32_t FPort;
  net_test::ChildProcess FProcess;
  bool FReady = false;
};

// s_time's connections per wall second over Seconds.
double PeerRate(int32_t Port, const std::string& Version, bool Reuse, int32_t Seconds) {
  const std::string cmd = "openssl s_time -connect 127.0.0.1:" + std::to_string(Port) + " " +
                          (Reuse ? "-reuse " : "-new ") + Version + " -time " + std::to_string(Seconds) +
                          " 2>/dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char line[512];
  long count = 0;
  while (fgets(line, sizeof line, p)) {
    long n = 0;
    if (count == 0 && std::sscanf(line, "%ld connections in %*f real seconds", &n) == 1) count = n;
  }
  pclose(p);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return wall > 0 ? double(count) / wall : 0;
}

void Handshakes(benchmark::State& state, const std::string& Key, TSBVersion Version, bool Reuse) {
  const std::string flag = Version == sbTLS13 ? "-tls1_3" : "-tls1_2";
  TServer server(Key, flag);
  if (server.Port() <= 0) {
    state.SkipWithError("openssl s_server did not start");
    return;
  }
  const std::string group = "bench-" + Key + flag + (Reuse ? "-reuse" : "-new");
  GetGlobalSessionCache().Clear();
  auto connect = [&] {
    TElSimpleSSLClient client;
    client.SetAddress("127.0.0.1");
    client.SetPort(server.Port());
    client.GetClient().SetVersions(TSBVersions(1u << Version));
    client.GetClient().SetAutoValidateCertificates(false);
    client.OnCertificateValidate = [](TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity& v,
                                      TSBCertificateValidityReason&) { v = cvOk; };
    client.SetUseSSLSessionResumption(Reuse);
    client.SetTLSSessionGroup(group);
    client.Open();
    const bool resumed = client.GetClient().GetResumedSession();
    client.Close(false);
    return resumed;
  };
  if (Reuse) connect();  // the session to resume
  int64_t resumed = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) resumed += connect() ? 1 : 0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double ours = double(state.iterations()) / wall;
  // The peer runs once per case, as long as the library's default run.
  static std::map<std::string, double> peers;
  double& peer = peers[group];
  if (peer == 0) peer = PeerRate(server.Port(), flag, Reuse, 5);
  state.counters["resumed"] = double(resumed) / double(state.iterations());
  state.counters["ovik_per_s"] = ours;
  state.counters["s_time_per_s"] = peer;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/ovik_client_hs_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  gDir = dir;
  const std::string cd = "cd " + gDir + " && ";
  if (std::system((cd + "openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -subj /CN=localhost "
                        "-days 2 2>/dev/null && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                        "-keyout p256.key -out p256.pem -subj /CN=localhost -days 2 2>/dev/null")
                     .c_str()) != 0)
    return 1;
  for (const char* key : {"rsa", "p256"}) {
    for (const auto& [version, reuse, name] :
         {std::tuple{sbTLS12, false, "TLS1.2/new"}, {sbTLS12, true, "TLS1.2/reuse"}, {sbTLS13, false, "TLS1.3/new"}}) {
      benchmark::RegisterBenchmark((std::string("Handshake/") + key + "/" + name).c_str(), Handshakes, std::string(key),
                                   version, reuse)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::system(("rm -rf " + gDir).c_str());
  return 0;
}
