#pragma once
// TLS peers of the tests (openssl s_server and s_client, curl, Python's ssl,
// gnutls-serv and gnutls-cli, nginx) run under the tests' own configuration
// (tests/data/peers/), never under the machine's: a crypto policy there
// (no finite-field DHE, fewer groups or signature schemes) changes nothing.
// What the peer's build itself lacks is asked before a row that needs it;
// such a row skips with the reason.
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace ovik::test {

inline std::string PeerConfigDir() { return std::string(OVIK_TEST_DATA_DIR) + "/peers"; }

// The variables that point the peer's libraries at the tests' own files.
inline std::vector<std::string> PeerEnvironment() {
  return {"OPENSSL_CONF=" + PeerConfigDir() + "/openssl.cnf",
          "GNUTLS_SYSTEM_PRIORITY_FILE=" + PeerConfigDir() + "/gnutls.conf"};
}

// A command line for a child process: Argv run under that configuration.
inline std::vector<std::string> PeerArgv(const std::vector<std::string>& Argv) {
  std::vector<std::string> all = {"env"};
  for (const auto& v : PeerEnvironment()) all.push_back(v);
  all.insert(all.end(), Argv.begin(), Argv.end());
  return all;
}

// The same for a shell command: PeerTool("openssl") + " s_client ...".
inline std::string PeerTool(const std::string& Program) {
  std::string cmd = "env";
  for (const auto& v : PeerEnvironment()) cmd += " '" + v + "'";
  return cmd + " " + Program;
}

// Whether the openssl tool on PATH offers the suite (OpenSSL's name),
// asked as the peer would run.
inline bool PeerOffersSuite(const std::string& Name) {
  int status = 0;
  const std::string out = RunTool(PeerTool("openssl") + " ciphers -V '" + Name + ":@SECLEVEL=0' 2>/dev/null", &status);
  return status == 0 && out.find(" " + Name + " ") != std::string::npos;
}

// Whether the openssl tool accepts the group (an OpenSSL or IANA name) for
// a handshake. Nothing can listen on port 0: the client stops at the
// connection, past setting its groups.
inline bool PeerKnowsGroup(const std::string& Name) {
  const std::string out =
      RunTool(PeerTool("openssl") + " s_client -groups '" + Name + "' -connect 127.0.0.1:0 </dev/null 2>&1");
  return out.find("SSL_CONF_cmd(-groups") == std::string::npos;
}

// The rows of a table test that a peer could not run, each with its
// reason; the other rows run on, and the test ends with
// GTEST_SKIP() << Text() when there were any (a failure of another row
// still fails it).
class TSkippedRows {
public:
  void Add(const std::string& Row, const std::string& Reason) { FText += "\n  " + Row + ": " + Reason; }
  bool Empty() const { return FText.empty(); }
  std::string Text() const { return "rows the peer cannot run:" + FText; }

private:
  std::string FText;
};

}  // namespace ovik::test
