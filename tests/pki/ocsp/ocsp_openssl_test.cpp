// The probe's reading of the openssl-made answers against what
// `openssl ocsp -respin FILE -text -noverify` prints, and the CMS
// revocation-information hash against an independent computation.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "asn1/oid_tables.h"
#include "ocsp_test_support.h"
#include "../../support/run_tool.h"

namespace {

using namespace ovik;
using namespace ocsp_test;
using ovik::test::RunTool;

// "Dec 14 17:24:27 2026 GMT" as "20261214172427Z".
std::string OpensslTime(const std::string& Text) {
  // The name is looked up with at(), so a month that is not in the table throws instead of giving
  // a wrong time.
  static const std::map<std::string, std::string> months = {
      {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
      {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"}};
  std::istringstream in(Text);
  std::string mon, day, time, year;
  in >> mon >> day >> time >> year;
  // Days below 10 are printed with a space for padding, which the stream skips: "Dec  4" arrives
  // as "4" and becomes "04".
  if (day.size() == 1) day = "0" + day;
  time.erase(std::remove(time.begin(), time.end(), ':'), time.end());
  // The zone is left unread in the stream; the Z relies on openssl printing GMT.
  return year + months.at(mon) + day + time + "Z";
}

std::string Trim(std::string s) {
  // For a string of spaces only, find_first_not_of gives npos and erase removes everything, so the
  // result is empty.
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// The probe's lines, built from openssl's text.
std::string ExpectedFromOpenssl(const std::string& File) {
  std::string text = RunTool("openssl ocsp -respin '" + DataPath(File) + "' -text -noverify 2>/dev/null");
  std::istringstream in(text);
  std::string line, out, entry;
  auto flush = [&] {
    if (!entry.empty()) out += entry + "\n";
    entry.clear();
  };
  std::string status, reason, thisUpdate, nextUpdate, serial;
  // An entry has no closing line in openssl's text, so it is written out when the next one starts
  // or the text ends. An empty serial means that none is open yet.
  auto finishEntry = [&] {
    if (serial.empty()) return;
    entry = serial + " " + status + (reason.empty() ? "" : " " + reason) + " " + thisUpdate + " " +
            (nextUpdate.empty() ? "none" : nextUpdate);
    flush();
    // Reason and next update are optional in the text and must be cleared, or a good certificate
    // after a revoked one would inherit its reason. Status and this update are overwritten by each
    // entry.
    serial.clear(), reason.clear(), nextUpdate.clear();
  };
  // Kept apart from the entries, so that these lines come first in the result.
  std::string header;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    auto value = [&](const char* key) { return Trim(t.substr(std::string(key).size())); };
    if (t.rfind("Responder Id:", 0) == 0) {
      std::string id = value("Responder Id:");
      // A name is printed "O = X, CN = Y", a key as its hex.
      if (std::regex_match(id, std::regex("[0-9A-F]{40}")))
        header += "responderId=key:" + id + "\n";
      else
        header += "responderId=name:" + std::regex_replace(id, std::regex(" = "), "=") + "\n";
    } else if (t.rfind("Produced At:", 0) == 0) {
      header += "producedAt=" + OpensslTime(value("Produced At:")) + "\n";
    } else if (t.rfind("Serial Number:", 0) == 0 && line.find("Certificate ID") == std::string::npos &&
               line.size() - t.size() == 6) {
      // Certificates printed along with the response have serial numbers too, at another depth.
      // Only a line indented by six belongs to a single response and starts a new entry.
      finishEntry();
      serial = value("Serial Number:");
    } else if (t.rfind("Cert Status:", 0) == 0) {
      status = value("Cert Status:");
    } else if (t.rfind("Revocation Reason:", 0) == 0) {
      reason = value("Revocation Reason:");
      // Cuts the number openssl adds: "keyCompromise (0x1)" becomes "keyCompromise". Without a
      // space the whole text stays.
      reason = reason.substr(0, reason.find(' '));
    } else if (t.rfind("This Update:", 0) == 0) {
      thisUpdate = OpensslTime(value("This Update:"));
    } else if (t.rfind("Next Update:", 0) == 0) {
      nextUpdate = OpensslTime(value("Next Update:"));
    }
  }
  // No further serial follows the last entry, so it has to be closed here.
  finishEntry();
  return header + out;
}

TEST(OCSPOpenssl, ProbeReadsWhatOpensslPrints) {
  for (const char* file : {"rsa_all.der", "rsa_good_nonce.der", "rsa_revoked.der", "ec_unknown.der",
                           "ec_all_keyid.der", "pss_all.der", "ed25519_good.der"}) {
    std::string expected = ExpectedFromOpenssl(file);
    // If openssl fails to run, the expected text is empty. This stops the test there, with the
    // file named, before the probe is compared with nothing.
    ASSERT_NE(expected.find("producedAt=20"), std::string::npos) << file << "\n" << expected;
    int status = 0;
    std::string got = RunTool(std::string(OVIK_PROBE_PATH) + " ocsp '" + DataPath(file) + "'", &status);
    EXPECT_EQ(status, 0) << file;
    EXPECT_EQ(got, expected) << file;
  }
  // The bare basic response reads the same as the complete one.
  EXPECT_EQ(RunTool(std::string(OVIK_PROBE_PATH) + " ocsp '" + DataPath("basic_rsa_all.der") + "'"),
            ExpectedFromOpenssl("rsa_all.der"));
}

TEST(OCSPOpenssl, NonceIsTheExtensionValueOpensslShows) {
  for (const char* file : {"rsa_all.der", "rsa_good_nonce.der", "ed25519_good.der", "rsa_revoked.der"}) {
    std::string text = RunTool("openssl ocsp -respin '" + DataPath(file) + "' -text -noverify 2>/dev/null");
    std::smatch m;
    std::string expected;
    // The value stands on the line after its label. When the response has no nonce nothing
    // matches, and expected stays empty like the nonce the client reads.
    if (std::regex_search(text, m, std::regex("OCSP Nonce: *\\n *([0-9A-F]+)"))) expected = m[1];
    EXPECT_EQ(BinaryToHex(LoadResponse(file)->GetNonce()), expected) << file;
  }
}

TEST(OCSPOpenssl, RevocationInfoHashMatchesAnIndependentEncoding) {
  // python3 builds [1] { OID, response } with its own length encoding and
  // hashes it; both labels, both digests.
  for (const char* file : {"rsa_all.der", "basic_rsa_all.der"}) {
    auto r = LoadResponse(file);
    // The label follows this flag and not the form of the file, so each file is hashed under both
    // labels over its unchanged octets.
    for (bool asBasic : {false, true}) {
      for (auto [alg, name] : {std::pair{SB_ALGORITHM_DGST_SHA1, "sha1"}, std::pair{SB_ALGORITHM_DGST_SHA256, "sha256"}}) {
        // Only the content octets of the identifier; the script puts tag and length in front. The
        // first has 9 octets and gets 0609, the second 8 and gets 0608.
        std::string oid = asBasic ? "2b0601050507300101" : "2b06010505071002";
        // Lengths below 128 take one octet. Longer ones take a count octet and then the length:
        // 300 needs two octets and becomes 82 01 2c.
        std::string script =
            "import hashlib,sys\n"
            "d=open(sys.argv[1],'rb').read()\n"
            "o=bytes.fromhex('06%02x'%(len(bytes.fromhex(sys.argv[2])))+sys.argv[2])\n"
            "c=o+d\n"
            "n=len(c)\n"
            "l=bytes([n]) if n<128 else (lambda b: bytes([0x80|len(b)])+b)(n.to_bytes((n.bit_length()+7)//8,'big'))\n"
            "print(hashlib.new(sys.argv[3], b'\\xa1'+l+c).hexdigest().upper())\n";
        // The quoted heredoc marker keeps the shell from changing the backslashes and quotes in
        // the script. The arguments after it are the file, the identifier and the digest name, as
        // sys.argv 1 to 3.
        std::string out = RunTool("/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" '" + DataPath(file) +
                                  "' " + oid + " " + name);
        // Python's print ends its line, hence the newline added on this side.
        EXPECT_EQ(BinaryToHex(r->CalculateRevocationInfoHash(alg, asBasic)) + "\n", out) << file << " " << name;
      }
    }
  }
}

}  // namespace
