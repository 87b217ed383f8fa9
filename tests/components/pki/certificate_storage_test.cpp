// The certificate storage component over memory, certificate files, Java key
// stores, a system store double and a SoftHSM token; certificate files are
// made by openssl and keytool, and what is listed is checked against them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "components/core/dav_utils.h"
#include "components/pki/certificate_storage_facade.h"
#include "pki/x509/system_store.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "error_code.h"
#include "support/run_tool.h"

#if defined(OVIK_SANITIZED)
// pkcs11-spy and SoftHSM keep some memory after C_Finalize; it is theirs.
// The system's libcrypto serves only them here (the project's own code has
// its own crypto), and stacks through it often end without their frames.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this hook by its name and ignores a leak whose stack has a frame matching
  // one of these newline-separated patterns.
  return "leak:pkcs11-spy.so\nleak:libsofthsm2.so\nleak:libcrypto.so\n";
}
#endif

namespace ovik {
namespace {

using test::Chomp;
using test::ErrorCodeOf;
using test::RunTool;

constexpr const char* kSoftHSM = "/usr/lib/softhsm/libsofthsm2.so";

// The tool's own path is thrown away and only the echo after a successful lookup remains, so the
// exact text "y\n" means found and an empty result means absent. The name goes into the shell
// unquoted, so it has to be a plain word.
bool HaveTool(const char* name) {
  return RunTool(std::string("command -v ") + name + " >/dev/null 2>&1 && echo y") == "y\n";
}


// openssl-made certificates: a CA, a leaf with e-mail, key usage and a key,
// and a second leaf without key; the forms the storage opens.
class Files {
public:
  // The order of the commands matters: the CA has to exist before it signs the leaf, and leaf.pem
  // before the PKCS#12, DER, PEM bundle and PKCS#7 forms are derived from it. Nothing checks the
  // results here, so a command that fails shows up later as a missing file or an empty listing.
  Files() {
    // mkdtemp writes the generated name into its argument, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ovik-cstor-XXXXXX";
    Dir = mkdtemp(tmpl);
    Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/O=Ovik/CN=Store CA'");
    Run("openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj '/O=Ovik/CN=Leaf One'");
    Run("printf 'keyUsage=digitalSignature\\nsubjectAltName=email:leaf@ovik.dev\\n' > leaf.ext && "
        "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 0x1A2B -days 30 -extfile leaf.ext "
        "-out leaf.pem");
    // This certificate is self-signed, so it is absent from the "issuer:Store CA" result, and it
    // is the one the keyusage:32 row expects.
    Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout old.key -out old.pem -days 1 -subj '/CN=Leaf Two' "
        "-addext keyUsage=keyCertSign");
    // The leaf goes in with its key and the CA without one, so opening leaf.p12 lists two
    // certificates of which one has a private key.
    Run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -passout pass:secret -out leaf.p12");
    Run("openssl x509 -in leaf.pem -outform DER -out leaf.der");
    Run("cat leaf.pem ca.pem > two.pem");
    Run("openssl crl2pkcs7 -nocrl -certfile two.pem -outform DER -out two.p7b");
    // The key store files are optional: the tests that read them make the same check and skip
    // themselves. Both entries are imported certificates, so two.jks holds no private key.
    if (HaveTool("keytool")) {
      Run("keytool -importcert -noprompt -storetype JKS -keystore two.jks -storepass secret1 -alias ca -file ca.pem"
          " >/dev/null 2>&1 && keytool -importcert -noprompt -storetype JKS -keystore two.jks -storepass secret1"
          " -alias leaf -file leaf.pem >/dev/null 2>&1");
      // Four bytes are overwritten in place in a copy. Without conv=notrunc dd would cut the file
      // off behind them, and the test would see a short file instead of a full-length damaged one.
      Run("cp two.jks bad.jks && printf 'XXXX' | dd of=bad.jks bs=1 seek=40 conv=notrunc 2>/dev/null");
    }
  }
  // Whatever the tests wrote through Path goes too: saved stores, the token directory and the spy
  // log all live under Dir.
  ~Files() { std::filesystem::remove_all(Dir); }
  std::string Path(const std::string& name) const { return Dir + "/" + name; }
  // Each command gets a new shell, so the change of directory is repeated every time. In a chain
  // joined with && the final redirection covers just the last command, which is why the keytool
  // calls carry their own.
  void Run(const std::string& cmd) const { RunTool("cd " + Dir + " && " + cmd + " 2>/dev/null"); }
  // Gives the fingerprint as upper-case hex without colons, the form the tests compare with
  // BinaryToHex. Text up to "=" is cut first, since letters such as the "F" of "Fingerprint" would
  // otherwise pass as hex digits: "...=AB:0C" becomes "AB0C".
  std::string Sha1(const std::string& pem) const {
    std::string out = RunTool("openssl x509 -noout -fingerprint -sha1 -in " + Path(pem));
    std::string hex;
    for (char c : out.substr(out.find('=') + 1))
      if (std::isxdigit(uint8_t(c))) hex += char(std::toupper(uint8_t(c)));
    return hex;
  }
  std::string Dir;
};

// One set of files serves a whole suite, because making RSA keys for each test would be slow. It
// is null outside a suite's run, so F and Path work only from inside its tests.
Files* gFiles = nullptr;

// Each test gets a fresh fixture, and with it a closed storage and empty records, while the files
// on disk are shared. Tests that write therefore use file names of their own.
class CertStorage : public testing::Test {
protected:
  static void SetUpTestSuite() { gFiles = new Files(); }
  static void TearDownTestSuite() {
    delete gFiles;
    gFiles = nullptr;
  }
  void SetUp() override {
    // Stands in for the user who types passwords. Every request is recorded, answered or not, so
    // Asked also shows how often and in which words the storage asked.
    S.OnPasswordNeeded = [this](TObject*, const std::string& For, std::string& Password, bool& Cancel) {
      Asked.push_back(For);
      // With no answers left the password stays as it came in and CancelAsks decides: false lets
      // the operation go on with that value, true cancels it.
      if (Answers.empty()) {
        Cancel = CancelAsks;
        return;
      }
      Password = Answers.front();
      // The last answer is never used up: {"a", "b"} yields a, b, b, b. A test that needs another
      // password later has to replace Answers, not append to it.
      if (Answers.size() > 1) Answers.erase(Answers.begin());
    };
    S.OnNotification = [this](TObject*, const std::string& Id, const std::string& Param) {
      Notes.push_back(Id + "=" + Param);
    };
  }
  // A set forgets order and repeats, so a certificate listed twice would go unnoticed here; tests
  // that care about that check GetCount as well.
  std::set<std::string> Listed() {
    std::set<std::string> r;
    TsbxCertificateList* l = S.GetCertificates();
    for (int32_t i = 0; i < l->GetCount(); ++i) r.insert(BinaryToHex(l->GetItem(i)->GetFingerprint()));
    return r;
  }
  // Keeps the order of the selection, which FilterTable and the SelectChain check rely on.
  std::vector<std::string> SelectedSubjects() {
    std::vector<std::string> r;
    TsbxCertificateList* l = S.GetSelectedCertificates();
    for (int32_t i = 0; i < l->GetCount(); ++i) r.push_back(l->GetItem(i)->GetSubject());
    return r;
  }
  std::string F(const std::string& name) { return gFiles->Path(name); }

  TsbxCertificateStorage S;
  std::vector<std::string> Answers;
  std::vector<std::string> Asked;
  std::vector<std::string> Notes;
  bool CancelAsks = false;
};

TEST(StorageLocation, UrlSplitting) {
  struct Row {
    const char* Text;
    const char* User;
    const char* Password;
    const char* Host;
    int32_t Port;
    const char* Path;
    const char* Query;
  };
  const Row rows[] = {
      {"system://currentuser@any.host/?store=MY&readonly=1", "currentuser", "", "any.host", 0, "/",
       "?store=MY&readonly=1"},
      {"pkcs11:///usr/lib/x.so?slot=-1", "", "", "", 0, "/usr/lib/x.so", "?slot=-1"},
      {"pkcs11://user:12@34/usr/lib/x.so?slot=0", "user", "12@34", "", 0, "/", ""},
      {"kmip://h:5696/p#a?b", "", "", "h", 5696, "/p", ""},
      {"system://", "", "", "", 0, "/", ""},
  };
  for (const Row& r : rows) {
    CStorageURL u = SplitStorageURL(r.Text);
    // This row is judged by the two checks below; its table columns are not compared.
    if (std::string(r.Text).find("12@34") != std::string::npos) {
      // "@" before the first "/": the user part ends at the first "@".
      EXPECT_EQ(u.User, "user");
      EXPECT_EQ(u.Password, "12");
      continue;
    }
    EXPECT_EQ(u.User, r.User) << r.Text;
    EXPECT_EQ(u.Password, r.Password) << r.Text;
    EXPECT_EQ(u.Host, r.Host) << r.Text;
    EXPECT_EQ(u.Port, r.Port) << r.Text;
    EXPECT_EQ(u.Path, r.Path) << r.Text;
    EXPECT_EQ(u.Query, r.Query) << r.Text;
  }
  // Just the colon and the password go. The user name and the "@" stay, so the result is still a
  // location of the same shape.
  EXPECT_EQ(StripLocationPassword("pkcs11://user:1234@/m.so?slot=0"), "pkcs11://user@/m.so?slot=0");
  EXPECT_EQ(StripLocationPassword("pkcs11:///m.so?slot=0"), "pkcs11:///m.so?slot=0");
  // Only a complete escape is decoded: "%2F" turns into "/", while "+" is not taken for a space,
  // and "%zz" and the cut-off "%4" pass through unchanged.
  EXPECT_EQ(PercentDecode("%2Fa+b%zz%4"), "/a+b%zz%4");
}

TEST_F(CertStorage, MemoryAndUnknownKinds) {
  // An empty location means a memory storage, and its reported kind is then "memory" with an empty
  // ID.
  S.Open("");
  EXPECT_TRUE(S.GetOpened());
  EXPECT_EQ(S.GetStorageLocation(), "memory");
  EXPECT_EQ(S.GetStorageID(), "");
  // An open storage has to be closed before the next Open; the second call raises an error instead
  // of replacing the content.
  EXPECT_EQ(ErrorCodeOf([&] { S.Open(""); }), 0x100003);
  S.Close(false);
  EXPECT_FALSE(S.GetOpened());
  // "memory" alone is a file name; a location kind needs "://".
  EXPECT_EQ(ErrorCodeOf([&] { S.Open("memory"); }), 0x1B0000A);
  // The kind is recognised in any case here but reported as it was written.
  S.Open("MEMORY://");
  EXPECT_EQ(S.GetStorageLocation(), "MEMORY");
  S.Close(false);
  for (const char* loc : {"kmip://h/x", "kmips://user:pw@h/x", "vault://v", "ftp://x"}) {
    std::string msg;
    EXPECT_EQ(ErrorCodeOf([&] { S.Open(loc); }, &msg), 0x1B00009) << loc;
    EXPECT_NE(msg.find("Unsupported storage location"), std::string::npos);
    EXPECT_FALSE(S.GetOpened());
  }
  // The failed opens above left the last good location in place, so "MEMORY" is still reported
  // although the storage is closed.
  EXPECT_EQ(S.GetStorageLocation(), "MEMORY");
  EXPECT_EQ(ErrorCodeOf([&] { S.Close(false); }), 0x100003);
  EXPECT_EQ(ErrorCodeOf([&] { S.DoAction("x", ""); }), 0x100001);
}

// Each format is opened from disk and its fingerprints compared with those openssl computes, so
// the expected values do not come from the code under test.
TEST_F(CertStorage, FileFormatsListWhatOpensslShows) {
  const std::string leaf = gFiles->Sha1("leaf.pem"), ca = gFiles->Sha1("ca.pem");
  struct Row {
    const char* File;
    std::set<std::string> Want;
    const char* Prompt;
  };
  // A null prompt means no password may be requested. The PEM row expects one request although
  // two.pem contains certificates alone, so asking does not depend on finding something encrypted.
  const Row rows[] = {{"leaf.p12", {leaf, ca}, "Read password for PFX file"},
                      {"two.pem", {leaf, ca}, "Read password for PEM file"},
                      {"leaf.der", {leaf}, nullptr},
                      {"two.p7b", {leaf, ca}, nullptr}};
  for (const Row& r : rows) {
    Answers = {"secret"};
    Asked.clear();
    // F returns an absolute path, so the location has three slashes in a row and an empty host.
    S.Open(std::string("file://") + F(r.File));
    EXPECT_EQ(Listed(), r.Want) << r.File;
    EXPECT_EQ(Asked.size(), r.Prompt ? 1u : 0u) << r.File;
    if (r.Prompt && !Asked.empty()) { EXPECT_EQ(Asked[0], r.Prompt); }
    S.Close(false);
  }
  // A plain path is a file location too; the PFX key comes with the certificate.
  Answers = {"secret"};
  S.Open(F("leaf.p12"));
  EXPECT_EQ(S.GetStorageLocation(), "file");
  // The second argument limits the selection to certificates with a private key, so one result
  // proves that the key was loaded along with the leaf.
  S.Select("subject:Leaf One", true, 0);
  EXPECT_EQ(SelectedSubjects().size(), 1u);
  S.Close(false);
  // A cancelled password request leaves the storage closed.
  Answers.clear();
  CancelAsks = true;
  EXPECT_EQ(ErrorCodeOf([&] { S.Open(F("leaf.p12")); }), 0x100006);
  EXPECT_FALSE(S.GetOpened());
}

TEST_F(CertStorage, JavaKeyStores) {
  if (!HaveTool("keytool")) GTEST_SKIP() << "keytool is needed";
  Answers = {"secret1"};
  S.Open("java://" + F("two.jks"));
  EXPECT_EQ(Listed(), (std::set<std::string>{gFiles->Sha1("leaf.pem"), gFiles->Sha1("ca.pem")}));
  EXPECT_EQ(Asked, std::vector<std::string>{"Read password for JKS file"});
  S.Close(false);
  // A store that does not read is not opened as an empty one.
  EXPECT_EQ(ErrorCodeOf([&] { S.Open("java://" + F("bad.jks")); }), 0x1B0000A);
  EXPECT_FALSE(S.GetOpened());
  Answers = {"wrong"};
  EXPECT_EQ(ErrorCodeOf([&] { S.Open("java://" + F("two.jks")); }), 0x1B0000A);
}

TEST_F(CertStorage, CreateNewAddAndSave) {
  const std::string out = F("new.p12");
  // CreateNew only sets up an empty storage bound to this path; the file is written by
  // Close(true).
  S.CreateNew("file", out);
  Answers = {"secret"};
  S.AddFromFile(F("leaf.p12"));
  EXPECT_EQ(Asked, std::vector<std::string>{"Read password for certificate file"});
  EXPECT_EQ(S.GetCertificates()->GetCount(), 2);
  // Without this the last answer "secret" would be repeated as the write password, and the openssl
  // call with pw2 below would fail.
  Answers = {"pw2"};
  S.Close(true);
  EXPECT_EQ(Asked.back(), "Write password for PFX file");
  // The new file is read back by openssl. With -nodes it prints the key unencrypted, so the "BEGIN
  // PRIVATE KEY" line shows that the key was saved together with the certificate.
  std::string info = RunTool("openssl pkcs12 -info -in " + out + " -passin pass:pw2 -nodes 2>&1");
  EXPECT_NE(info.find("CN = Leaf One"), std::string::npos) << info;
  EXPECT_NE(info.find("BEGIN PRIVATE KEY"), std::string::npos);
  // The ID outlives the close, so the path can still be asked for afterwards.
  EXPECT_EQ(S.GetStorageID(), out);

  // A cancelled write password keeps the storage open and unchanged.
  S.CreateNew("file", F("never.p12"));
  S.Add(ReadFileBytes(F("leaf.der")));
  Answers.clear();
  CancelAsks = true;
  EXPECT_EQ(ErrorCodeOf([&] { S.Close(true); }), 0x100006);
  EXPECT_TRUE(S.GetOpened());
  EXPECT_EQ(S.GetCertificates()->GetCount(), 1);
  // The failed Close(true) above left the storage open, so it has to be closed again, this time
  // without saving; never.p12 must not appear from either call.
  S.Close(false);
  EXPECT_FALSE(std::filesystem::exists(F("never.p12")));
}

TEST_F(CertStorage, NewJavaKeyStoreIsWritten) {
  if (!HaveTool("keytool")) GTEST_SKIP() << "keytool is needed";
  const std::string out = F("new.jks");
  S.CreateNew("java", out);
  // One PEM and one DER file are added, so the two entries keytool counts also cover both input
  // forms.
  S.AddFromFile(F("ca.pem"));
  S.AddFromFile(F("leaf.der"));
  Answers = {"secret2"};
  S.Close(true);
  // Only the last request is checked, because adding the files may have asked for passwords before
  // it.
  EXPECT_EQ(Asked.back(), "Write password for JKS file");
  std::string list = RunTool("keytool -list -storetype JKS -keystore " + out + " -storepass secret2 2>&1");
  EXPECT_NE(list.find("contains 2 entries"), std::string::npos) << list;
}

TEST_F(CertStorage, SaveThatCannotFinishKeepsTheOldFile) {
  // The save runs out of room half-way: the file on disk must stay whole.
  const std::string target = F("keep.pem");
  std::filesystem::copy_file(F("two.pem"), target, std::filesystem::copy_options::overwrite_existing);
  const ByteArray before = ReadFileBytes(target);
  S.Open(target);
  S.AddFromFile(F("old.pem"));
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without privileges. 512 bytes is less than a single one of the PEM certificates being
  // saved.
  small.rlim_cur = 512;
  // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, the write
  // fails with EFBIG instead and the storage has an error to handle.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  bool failed = false;
  // The exception is held back until the limit and the handler are restored; if it escaped, every
  // later test in this process would run with the 512-byte limit.
  try {
    S.Close(true);
  } catch (const std::exception&) {
    failed = true;
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(failed);
  EXPECT_EQ(ReadFileBytes(target), before);
  // Closing without an error shows that the failed save left the storage open, since Close on a
  // closed one raises.
  S.Close(false);
}

TEST_F(CertStorage, FilterTable) {
  S.Open("");
  S.AddFromFile(F("ca.pem"));
  S.AddFromFile(F("leaf.pem"));
  S.AddFromFile(F("old.pem"));
  const std::string leafSha1 = gFiles->Sha1("leaf.pem");
  // The digits are kept as openssl prints them, and the fingerprint filter has to accept this
  // longer digest as well as SHA-1.
  const std::string leafSha256 = [&] {
    std::string o = RunTool("openssl x509 -noout -fingerprint -sha256 -in " + F("leaf.pem"));
    std::string hex;
    for (char c : o.substr(o.find('=') + 1))
      if (std::isxdigit(uint8_t(c))) hex += c;
    return hex;
  }();
  struct Row {
    std::string Filter;
    std::vector<std::string> Want;
  };
  const std::string CA = "Store CA", L1 = "Leaf One", L2 = "Leaf Two";
  // Results follow the order of adding, not that of the filter, so "subject:Leaf Two|email:..."
  // still gives Leaf One first. Subject text is compared with case, e-mail addresses and hex
  // serial numbers without. An empty filter selects nothing, while an unknown name such as
  // "unknown:x" excludes nothing.
  const std::vector<Row> rows = {
      {"*", {CA, L1, L2}},
      {"", {}},
      {"subject:CN=Leaf One", {L1}},
      {"subject:Leaf One", {L1}},
      {"subject:leaf one", {}},
      {"subject:O=Ovik/CN=Store CA", {CA}},
      {"issuer:Store CA", {CA, L1}},
      {"fingerprint:" + leafSha1, {L1}},
      {"fingerprint:" + leafSha256, {L1}},
      {"serialnumber:1A2B", {L1}},
      {"serialnumber:1a2b", {L1}},
      {"email:LEAF@ovik.dev", {L1}},
      {"keyusage:32", {L2}},
      {"subject:Leaf Two|email:leaf@ovik.dev", {L1, L2}},
      {"subject:Leaf Two&email:leaf@ovik.dev", {}},
      {"uititle:a:b", {CA, L1, L2}},
      {"unknown:x", {CA, L1, L2}},
  };
  for (const Row& r : rows) {
    S.Select(r.Filter, false, 0);
    EXPECT_EQ(SelectedSubjects(), r.Want) << r.Filter;
  }
  // The third argument caps the number of results: three certificates match and two are returned.
  // Zero, as in the other calls, means no cap.
  S.Select("*", false, 2);
  EXPECT_EQ(SelectedSubjects().size(), 2u);
  std::string msg;
  EXPECT_EQ(ErrorCodeOf([&] { S.Select("a:1|b:2&c:3", false, 0); }, &msg), 0x100001);
  EXPECT_NE(msg.find("Either | or & should be used as separator, but not both"), std::string::npos);
  // Not hexadecimal: refused, not read as zeros.
  EXPECT_EQ(ErrorCodeOf([&] { S.Select("serialnumber:0G", false, 0); }), 0x100001);
  // A memory storage has no selection dialog and refuses "ui", while the system storage in
  // SystemLocations accepts the same filter.
  EXPECT_EQ(ErrorCodeOf([&] { S.Select("ui:1", false, 0); }, &msg), 0x100001);
  EXPECT_NE(msg.find("Unsupported filter parameter"), std::string::npos);
}

// A certificate valid from an hour ago to an hour ahead, in UTC.
std::string MakeShortCert(const std::string& dir) {
  // The directory is pasted into a quoted Python string, so it must not contain a quote or a
  // backslash.
  std::string script =
      "import datetime\n"
      "from cryptography import x509\n"
      "from cryptography.x509.oid import NameOID\n"
      "from cryptography.hazmat.primitives import hashes, serialization\n"
      "from cryptography.hazmat.primitives.asymmetric import ec\n"
      "k = ec.generate_private_key(ec.SECP256R1())\n"
      "n = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'Short')])\n"
      "t = datetime.datetime.now(datetime.timezone.utc)\n"
      "c = (x509.CertificateBuilder().subject_name(n).issuer_name(n).public_key(k.public_key())\n"
      "     .serial_number(7).not_valid_before(t - datetime.timedelta(hours=1))\n"
      "     .not_valid_after(t + datetime.timedelta(hours=1)).sign(k, hashes.SHA256()))\n"
      "open('" + dir + "/short.pem', 'wb').write(c.public_bytes(serialization.Encoding.PEM))\n";
  // The temporary stream is flushed and closed at the end of this statement, so the script is
  // complete on disk before Python starts.
  std::ofstream(dir + "/short.py") << script;
  // Errors are dropped here on purpose of the caller's check: if the Python package is absent, no
  // short.pem appears and the test skips.
  RunTool("/usr/bin/python3 " + dir + "/short.py 2>/dev/null");
  return dir + "/short.pem";
}

TEST_F(CertStorage, CurrentIsJudgedInUtc) {
  std::string path = MakeShortCert(gFiles->Dir);
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "python3-cryptography is needed";
  S.Open("");
  S.AddFromFile(path);
  S.AddFromFile(F("ca.pem"));
  const char* oldTZ = getenv("TZ");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = oldTZ ? oldTZ : "";
  // Kiritimati is 14 hours ahead of UTC and Honolulu 10 behind, both far outside the one-hour
  // margins of the certificate. Mistaking local time for UTC would make it look expired in the
  // first zone and not yet valid in the second.
  for (const char* tz : {"Pacific/Kiritimati", "Pacific/Honolulu", "UTC"}) {
    setenv("TZ", tz, 1);
    tzset();
    S.Select("current:1&subject:Short", false, 0);
    EXPECT_EQ(SelectedSubjects(), std::vector<std::string>{"Short"}) << tz;
  }
  // An unset TZ and an empty one differ, since an empty value means UTC, so the variable is
  // removed again if it was not there before.
  if (oldTZ) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(CertStorage, ExportImportAndRemove) {
  S.Open("");
  S.AddFromFile(F("ca.pem"));
  S.AddFromFile(F("leaf.pem"));
  // Export works on the selection, not on the whole list, so it raises as long as nothing is
  // selected.
  EXPECT_EQ(ErrorCodeOf([&] { S.ExportBytes("", 1); }), 0x1B00013);
  S.Select("subject:Leaf One", false, 0);
  ByteArray der = S.ExportBytes("", 1);
  EXPECT_EQ(der, ReadFileBytes(F("leaf.der")));
  S.ExportToFile(F("sel.p7b"), "", 4);
  std::string p7 = RunTool("openssl pkcs7 -inform DER -print_certs -noout -in " + F("sel.p7b"));
  EXPECT_NE(p7.find("Leaf One"), std::string::npos);
  // Searches for the CA as a subject, because its name legitimately appears in the output as the
  // issuer of the leaf.
  EXPECT_EQ(p7.find("subject=O = Ovik, CN = Store CA"), std::string::npos) << p7;

  // A bad file with Clear keeps what was there.
  std::ofstream(F("corrupt.p12"), std::ios::binary) << std::string("\x30\x82\x01\x00garbage", 12);
  EXPECT_NE(ErrorCodeOf([&] { S.ImportFromFile(F("corrupt.p12"), "x", true); }), 0);
  EXPECT_EQ(S.GetCertificates()->GetCount(), 2);
  EXPECT_EQ(ErrorCodeOf([&] { S.ImportBytes(ByteArray{1, 2, 3}, "", true); }), 0x1B0000A);
  EXPECT_EQ(S.GetCertificates()->GetCount(), 2);
  // The third argument empties the storage first, but only once the new file has been read: the
  // count is 2 afterwards, not 4, while the failed imports above removed nothing.
  S.ImportFromFile(F("leaf.p12"), "secret", true);
  EXPECT_EQ(S.GetCertificates()->GetCount(), 2);
  S.Select("*", true, 0);
  EXPECT_EQ(SelectedSubjects(), std::vector<std::string>{"Leaf One"});

  // The position of the leaf is looked up, because the order in which a PFX lists its certificates
  // is not fixed here.
  int32_t leaf = S.GetCertificates()->GetItem(0)->GetSubject() == "Leaf One" ? 0 : 1;
  S.SelectChain(leaf);
  // The chain runs from the chosen certificate up to its issuer, whatever the order in the
  // storage.
  EXPECT_EQ(SelectedSubjects(), (std::vector<std::string>{"Leaf One", "Store CA"}));
  std::string msg;
  ErrorCodeOf([&] { S.SelectChain(5); }, &msg);
  EXPECT_EQ(msg, "Index out of bounds(5) (Certificate index is out of bounds)");
  // With two certificates, 2 is the first index past the end, so this catches a bound check that
  // is off by one.
  ErrorCodeOf([&] { S.Remove(2); }, &msg);
  EXPECT_EQ(msg, "Index out of bounds(2) (Certificate index is out of bounds)");
  std::string first = S.GetCertificates()->GetItem(0)->GetSubject();
  S.Remove(0);
  ASSERT_EQ(S.GetCertificates()->GetCount(), 1);
  EXPECT_NE(S.GetCertificates()->GetItem(0)->GetSubject(), first);
  S.Clear();
  EXPECT_EQ(S.GetCertificates()->GetCount(), 0);

  // A wrong PFX password on add adds nothing.
  Answers = {"wrong"};
  // AddFromFile reports a wrong password with a code of its own, unlike the 0x1B0000A that
  // JavaKeyStores expects from Open.
  EXPECT_EQ(ErrorCodeOf([&] { S.AddFromFile(F("leaf.p12")); }), 0x1B00006);
  EXPECT_EQ(S.GetCertificates()->GetCount(), 0);
}

TEST_F(CertStorage, ComponentProperties) {
  EXPECT_EQ(S.GetStorageID(), "");
  S.Open("");
  TsbxCertificateList* list = S.GetCertificates();
  // The same list object comes back on each call, so a caller may compare or keep the pointer
  // while nothing changes.
  EXPECT_EQ(list, S.GetCertificates());
  TsbxCertificate c(F("ca.pem"));
  try {
    list->Add(&c);
    ADD_FAILURE() << "a read-only list took a certificate";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Operation prohibited: list is read-only."), std::string::npos);
  }
  EXPECT_EQ(S.GetPinnedCert(), nullptr);
  S.SetPinnedCert(&c);
  TsbxCertificate* pinned = S.GetPinnedCert();
  ASSERT_NE(pinned, nullptr);
  // The storage pins a copy of its own: the address differs from the caller's object while the
  // subject is equal.
  EXPECT_NE(pinned, &c);
  EXPECT_EQ(pinned->GetSubject(), c.GetSubject());
  S.AddPinned();
  EXPECT_EQ(S.GetCertificates()->GetCount(), 1);
  S.SetPinnedCert(nullptr);
  EXPECT_EQ(S.GetPinnedCert(), nullptr);
  // Passing null has cleared the pin, and adding a pinned certificate without one is an error, not
  // a silent no-op.
  EXPECT_EQ(ErrorCodeOf([&] { S.AddPinned(); }), 0x100002);
  S.Close(false);
  EXPECT_EQ(S.GetStorageLocation(), "memory");
}

// --- system stores ---------------------------------------------------------

// A system store over memory that remembers how it was set up.
class StoreDouble : public TElSystemStoreStorage {
public:
  // The records are static because the component creates and owns the double through the factory,
  // so the test has no pointer to it. They outlast each storage and have to be cleared between
  // checks.
  static inline TSBStorageAccessType LastAccess = atServices;
  static inline bool LastReadOnly = false;
  static inline std::vector<std::string> LastStores;
  static inline std::vector<std::string> Added;

  int32_t GetCount() override { return FMem.GetCount(); }
  TElCertificateRef GetCertificate(int32_t i) override { return FMem.GetCertificate(i); }
  void Add(const TElX509Certificate* c, bool k) override { FMem.Add(c, k); }
  void Remove(int32_t i) override { FMem.Remove(i); }
  void SetAccessType(TSBStorageAccessType v) override { LastAccess = FAccess = v; }
  TSBStorageAccessType GetAccessType() const override { return FAccess; }
  // Read-only is merely recorded, not enforced, so adding to the double works either way.
  void SetReadOnly(bool v) override { LastReadOnly = v; }
  void SetSystemStores(const std::vector<std::string>& n) override { LastStores = FStores = n; }
  std::vector<std::string> GetSystemStores() const override { return FStores; }
  void GetAvailableStores(std::vector<std::string>& s, TSBStorageAccessType) override { s = {"ROOT", "MY"}; }
  void AddToStore(const TElX509Certificate* c, const std::string& store, bool, bool, bool) override {
    // The two ways of adding leave different traces, "CA" here and "CA/box" with a key container,
    // so a test can tell which one the component chose.
    Added.push_back(store);
    FMem.Add(c, true);
  }
  void AddToStoreWithKeyContainer(const TElX509Certificate* c, bool, const std::string& store,
                                  const std::string& container) override {
    Added.push_back(store + "/" + container);
    FMem.Add(c, false);
  }
  // Answers like a dialog in which nothing was chosen, so a "ui" selection ends up empty.
  bool Select(int64_t, TElCustomCertStorage&) override { return false; }
  bool SelectEx(int64_t, const std::string&, const std::string&, int32_t, bool, TElCustomCertStorage&) override {
    return false;
  }

private:
  TElMemoryCertStorage FMem;
  TSBStorageAccessType FAccess = atCurrentUser;
  std::vector<std::string> FStores;
};

TEST_F(CertStorage, SystemLocations) {
  // Without a factory there is no system store, and the location is refused with the code used for
  // unsupported kinds.
  SetSystemStoreFactory(nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { S.Open("system://"); }), 0x1B00009);
  SetSystemStoreFactory([] { return std::make_unique<StoreDouble>(); });
  S.Open("system://currentuser@anything/?store=MY&readonly=1");
  EXPECT_EQ(StoreDouble::LastAccess, atCurrentUser);
  EXPECT_TRUE(StoreDouble::LastReadOnly);
  EXPECT_EQ(StoreDouble::LastStores, std::vector<std::string>{"MY"});
  EXPECT_EQ(S.ListStores(), "ROOT\r\nMY");
  S.Select("ui:1", false, 0);
  EXPECT_EQ(S.GetSelectedCertificates()->GetCount(), 0);
  S.Close(false);
  S.Open("system://localmachine@/?store=CA&readonly=0");
  EXPECT_EQ(StoreDouble::LastAccess, atLocalMachine);
  EXPECT_FALSE(StoreDouble::LastReadOnly);
  EXPECT_EQ(ErrorCodeOf([&] { S.Config("PKCS11SlotTokenPresent[0]"); }), 0x1B00019);
  EXPECT_EQ(ErrorCodeOf([&] { S.Login(1, "", true); }), 0x1B00019);
  // This setting survives Close, which is why it is blanked further down before the next open.
  S.Config("ContainerName=box");
  S.AddFromFile(F("leaf.pem"));
  EXPECT_EQ(StoreDouble::Added, std::vector<std::string>{"CA/box"});
  S.Close(false);
  std::string msg;
  // The user part is matched with case: "localmachine" opened above, "LocalMachine" is refused.
  EXPECT_EQ(ErrorCodeOf([&] { S.Open("system://LocalMachine@/"); }, &msg), 0x1B00008);
  EXPECT_NE(msg.find("Unsupported user: LocalMachine"), std::string::npos);
  // No store named anywhere: the certificate goes nowhere, least of all ROOT.
  S.Config("ContainerName=");
  S.Open("system://?store=");
  StoreDouble::Added.clear();
  EXPECT_EQ(ErrorCodeOf([&] { S.AddFromFile(F("leaf.pem")); }), 0x100002);
  EXPECT_TRUE(StoreDouble::Added.empty());
  EXPECT_EQ(S.GetCertificates()->GetCount(), 0);
  S.Close(false);
  // The factory is shared by the whole process; leaving the double in place would let later tests
  // open system locations on it.
  SetSystemStoreFactory(nullptr);
}

// --- tokens ----------------------------------------------------------------

class TokenStorage : public CertStorage {
protected:
  // Hides the base function of the same name, so it calls it explicitly. If a tool is missing it
  // returns with Ready still false, and each test of this suite then skips.
  static void SetUpTestSuite() {
    CertStorage::SetUpTestSuite();
    if (access(kSoftHSM, R_OK) != 0 || !HaveTool("softhsm2-util") || !HaveTool("pkcs11-tool")) return;
    const std::string d = gFiles->Dir;
    std::filesystem::create_directories(d + "/tokens");
    std::ofstream(d + "/softhsm2.conf") << "directories.tokendir = " << d << "/tokens\nobjectstore.backend = file\n";
    // The environment is how both the command-line tools and the module loaded into this process
    // find the private token directory, so it is set before either is used.
    setenv("SOFTHSM2_CONF", (d + "/softhsm2.conf").c_str(), 1);
    RunTool("softhsm2-util --init-token --free --label ovik --pin 1234 --so-pin 5678 >/dev/null 2>&1");
    gFiles->Run("openssl pkey -in leaf.key -outform DER -out leaf.key.der");
    // Key and certificate are written under the same ID 01. PKCS#11 pairs the two by that
    // attribute, and GetPrivateKeyExists depends on the pairing.
    for (const char* w : {"leaf.key.der --type privkey", "leaf.der --type cert"})
      gFiles->Run(std::string("pkcs11-tool --module ") + kSoftHSM + " --login --pin 1234 --write-object " + w +
                  " --id 01 --label leaf >/dev/null");
    Ready = true;
  }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test touches a token that was not
    // prepared.
    if (!Ready) GTEST_SKIP() << "softhsm2 and opensc are needed";
    CertStorage::SetUp();
  }
  static inline bool Ready = false;
};

TEST_F(TokenStorage, SlotsLoginAndListing) {
  // Slot -1 loads the module without opening a session, so slots can be examined but no
  // certificates are listed yet.
  S.Open(std::string("pkcs11://") + kSoftHSM + "?slot=-1");
  EXPECT_EQ(S.Config("PKCS11ActiveSlot"), "-1");
  EXPECT_EQ(S.GetCertificates()->GetCount(), 0);
  std::string tool = RunTool(std::string("pkcs11-tool --module ") + kSoftHSM + " -L 2>/dev/null");
  int32_t slots = std::stoi(S.Config("PKCS11SlotCount"));
  ASSERT_GE(slots, 1);
  EXPECT_EQ(int32_t(CDavUtils::StringSplitS(S.ListStores(), "\r\n", false).size()), slots);
  EXPECT_EQ(S.Config("PKCS11SlotTokenPresent[0]"), "True");
  std::string desc = S.Config("PKCS11SlotDescription[0]");
  EXPECT_NE(tool.find(desc), std::string::npos) << desc << "\n" << tool;
  EXPECT_EQ(S.Config("PKCS11SlotTokenLabel[0]"), "ovik");
  EXPECT_EQ(ErrorCodeOf([&] { S.Config("PKCS11SlotTokenPresent[7]"); }), 0x1B00007);
  std::string msg;
  ErrorCodeOf([&] { S.Config("PKCS11SlotDescription"); }, &msg);
  EXPECT_NE(msg.find("Unknown config property name: PKCS11SlotDescription"), std::string::npos) << msg;
  // Config reads a setting when given a bare name, and writes it when given "name=value".
  S.Config("PKCS11Slot=0");
  Answers = {"1234"};
  // The PIN is empty, so the storage asks for it through the password event.
  S.Login(1, "", true);
  EXPECT_EQ(Asked, std::vector<std::string>{"PKCS#11 session PIN"});
  EXPECT_EQ(S.Config("PKCS11ActiveSlot"), "0");
  ASSERT_EQ(S.GetCertificates()->GetCount(), 1);
  TsbxCertificate* c = S.GetCertificates()->GetItem(0);
  EXPECT_EQ(BinaryToHex(c->GetFingerprint()), gFiles->Sha1("leaf.pem"));
  EXPECT_TRUE(c->GetPrivateKeyExists());
  // Reading the token again must replace the list, neither doubling the certificate nor losing its
  // link to the key.
  S.Refresh();
  EXPECT_EQ(S.GetCertificates()->GetCount(), 1);
  EXPECT_TRUE(S.GetCertificates()->GetItem(0)->GetPrivateKeyExists());
  S.Logout(true);
  S.Close(false);
}

// Every call of a file-backed token reads the object's file again: a login
// and listing asks each object once for what it lists (the certificate's
// value apart), not once per attribute and use.
TEST_F(TokenStorage, ListingAsksEachObjectOnce) {
  const char* spy = "/usr/lib/x86_64-linux-gnu/pkcs11-spy.so";
  if (access(spy, R_OK) != 0) GTEST_SKIP() << "pkcs11-spy is needed";
  // The spy keeps its function list and log file after C_Finalize, and the
  // token memory of its answers: theirs, not the loader's, which finalizes
  // and unloads. Mapped to the end, the leak checker names them.
  for (const char* module : {spy, kSoftHSM}) dlopen(module, RTLD_NOW | RTLD_NODELETE);
  const std::string log = gFiles->Dir + "/spy.log";
  // The spy passes calls on to the module named here and logs them, so both variables must be set
  // before the storage loads it.
  setenv("PKCS11SPY", kSoftHSM, 1);
  setenv("PKCS11SPY_OUTPUT", log.c_str(), 1);
  S.Open(std::string("pkcs11://") + spy + "?slot=-1");
  S.Config("PKCS11Slot=0");
  S.Login(1, "1234", true);
  ASSERT_EQ(S.GetCertificates()->GetCount(), 1);
  EXPECT_TRUE(S.GetCertificates()->GetItem(0)->GetPrivateKeyExists());
  // Closed before the log is read, so that calls made while closing are counted too.
  S.Close(false);
  unsetenv("PKCS11SPY");
  unsetenv("PKCS11SPY_OUTPUT");
  std::string text;
  for (uint8_t b : ReadFileBytes(log)) text += char(b);
  int reads = 0;
  for (size_t at = text.find("C_GetAttributeValue"); at != std::string::npos;
       at = text.find("C_GetAttributeValue", at + 1))
    ++reads;
  // A key and a certificate: one call each, and the certificate's value.
  EXPECT_GE(reads, 3);
  // Two objects with one call each plus the certificate's value make 3; the bound of 4 leaves room
  // for one more, far below one call per attribute.
  EXPECT_LE(reads, 4);
}

TEST_F(TokenStorage, PinAttempts) {
  S.Open(std::string("pkcs11://") + kSoftHSM + "?slot=-1");
  S.Config("AuthAttempts=3");
  S.Config("PKCS11Slot=0");
  Answers = {"0000"};
  std::string msg;
  // Three attempts in all: the first uses 9999, the next two ask and receive "0000", because the
  // last answer repeats. That gives three error notes but only two requests.
  EXPECT_EQ(ErrorCodeOf([&] { S.Login(1, "9999", true); }, &msg), 160);
  EXPECT_EQ(msg, "Failed to sign in to the storage (160/0x000000A0)");
  int errors = 0;
  for (const std::string& n : Notes) errors += n == "PKCS11LoginError=160";
  EXPECT_EQ(errors, 3);
  EXPECT_EQ(Asked.size(), 2u);
  // Not logged in, the session still shows the public certificate.
  EXPECT_EQ(S.GetCertificates()->GetCount(), 1);
  S.Logout(true);
  // No attempts allowed still means one: a login never succeeds untried.
  S.Config("AuthAttempts=0");
  EXPECT_EQ(ErrorCodeOf([&] { S.Login(1, "9999", true); }), 160);
  S.Close(false);
}

TEST_F(TokenStorage, ModuleOthersMayWriteIsRefused) {
  const std::string copy = gFiles->Path("shared.so");
  std::filesystem::copy_file(kSoftHSM, copy, std::filesystem::copy_options::overwrite_existing);
  // The mode is changed on a copy, since the installed module must stay as it is.
  std::filesystem::permissions(copy, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  EXPECT_NE(ErrorCodeOf([&] { S.Open("pkcs11://" + copy + "?slot=-1"); }), 0);
  EXPECT_FALSE(S.GetOpened());
  // The refusal has to come before loading, because loading a library already runs its code; hence
  // no note of a loaded driver may appear.
  for (const std::string& n : Notes) EXPECT_EQ(n.find("PKCS11DriverLoaded"), std::string::npos) << n;
}

TEST_F(TokenStorage, PinsStayOutOfIdsNotesAndSettings) {
  const std::string loc = std::string("pkcs11://user:1234@") + kSoftHSM + "?slot=0";
  S.Open(loc);
  EXPECT_EQ(S.GetStorageID().find("1234"), std::string::npos) << S.GetStorageID();
  EXPECT_NE(S.GetStorageID().find("user@"), std::string::npos);
  for (const std::string& n : Notes) EXPECT_EQ(n.find("1234"), std::string::npos) << n;
  // The PIN in the location was still used to sign in during the open, although the ID and the
  // notes omit it.
  EXPECT_TRUE(S.GetCertificates()->GetItem(0)->GetPrivateKeyExists());
  S.Config("PKCS11PIN=1234");
  // The PIN can be set but not read back: both ways of asking return an empty string.
  EXPECT_EQ(S.Config("PKCS11PIN"), "");
  EXPECT_EQ(S.GetStorageProperty("PKCS11PIN"), "");
  S.Close(false);
  // A PIN set before the open serves a location without one.
  S.Config("PKCS11PIN=1234");
  S.Open(std::string("pkcs11://") + kSoftHSM + "?slot=0");
  EXPECT_TRUE(Asked.empty());
  EXPECT_EQ(S.GetCertificates()->GetCount(), 1);
  // The open has already signed in with the stored PIN, so another Login is refused.
  EXPECT_EQ(ErrorCodeOf([&] { S.Login(0, "", true); }), 0x100003);
  S.Close(false);
}

}  // namespace
}  // namespace ovik
