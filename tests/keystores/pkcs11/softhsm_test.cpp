// Against SoftHSM, with OpenSC's pkcs11-tool as the independent client and
// pkcs11-spy as the call log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <regex>
#include <sstream>

#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_info.h"
#include "keystores/pkcs11/token_objects.h"
#include "p11_support.h"

namespace ovik {
namespace {

using namespace p11_test;

// One token is filled once and shared by the whole suite, while each test acquires the module
// through its own List and drops it in TearDown. The exact object counts in the tests, 35, 36 and
// 37, rest on what SetUpTestSuite writes.
class SoftHSM : public testing::Test {
protected:
  static void SetUpTestSuite() {
    // On this early return Token stays null, which the delete in TearDownTestSuite accepts.
    if (!HaveFile(kSoftHSM) || !HaveTool("softhsm2-util") || !HaveTool("pkcs11-tool")) return;
    Token = new SoftHSMToken();
    std::string data = Token->Dir() + "/data.bin";
    std::ofstream(data) << "some data";
    // Labels run from d0 to d34. With the public key these 35 objects make 36 that are visible
    // without login, enough for two full batches of sixteen and a short one.
    for (int i = 0; i < 35; ++i)
      Token->Tool("--login --pin 1234 --write-object " + data + " --type data --label d" +
                  std::to_string(i));
    // The id is given in hex, so the stored CKA_ID is the two bytes 0x0a 0x0b. The pair adds two
    // objects, both labelled eckey.
    Token->Tool("--login --pin 1234 --keypairgen --key-type EC:prime256v1 --id 0a0b --label eckey");
  }
  static void TearDownTestSuite() {
    delete Token;
    Token = nullptr;
  }
  void SetUp() override {
    OVIK_NEED_SOFTHSM();
    M = List.AcquireModule(kSoftHSM, 0, ptmDefault, true, false);
    // SoftHSM shows an uninitialised slot beside the initialised one, so the slot is found by
    // label. Slot is an index into the module's list, not a PKCS#11 slot ID.
    for (int32_t i = 0; i < M->GetSlotCount(); ++i)
      if (M->GetSlot(i)->GetTokenLabel() == "ovik") Slot = i;
    ASSERT_GE(Slot, 0);
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped or failed, so M may still be null. Otherwise the first
    // session is closed until none is left, and only then is the module released.
    if (!M) return;
    while (M->GetSessionCount()) M->CloseSession(M->GetSession(0));
    List.ReleaseModule(M);
  }
  static SoftHSMToken* Token;
  TElPKCS11ModuleList List;
  TElPKCS11Module* M = nullptr;
  int32_t Slot = -1;
};
SoftHSMToken* SoftHSM::Token = nullptr;

TEST_F(SoftHSM, SlotsAsPkcs11ToolListsThem) {
  std::string out = Token->Tool("-L");
  // The captures are the hex slot ID without 0x, the label and the serial. The lazy groups step
  // only over lines indented by two spaces, so a match that starts at one slot's heading cannot
  // run on into the next slot.
  std::regex slotRe(R"(Slot \d+ \(0x([0-9a-f]+)\):[^\n]*\n(?:  [^\n]*\n)*?  token label\s*: ([^\n]*)\n(?:  [^\n]*\n)*?  serial num\s*: ([^\n]*))");
  int found = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), slotRe); it != std::sregex_iterator(); ++it) {
    uint64_t id = std::stoull((*it)[1].str(), nullptr, 16);
    bool matched = false;
    for (int32_t i = 0; i < M->GetSlotCount(); ++i) {
      TElPKCS11SlotInfo* s = M->GetSlot(i);
      if (s->GetSlotID() != id) continue;
      matched = true;
      EXPECT_EQ(s->GetTokenLabel(), (*it)[2].str());
      EXPECT_EQ(s->GetTokenSerial(), (*it)[3].str());
    }
    // Without this check an ID the module does not know would pass unnoticed, since the inner loop
    // would have compared nothing.
    EXPECT_TRUE(matched) << id;
    ++found;
  }
  // If the expression stopped fitting the tool's output, the loop would run zero times and check
  // nothing.
  EXPECT_GE(found, 1) << out;
}

TEST_F(SoftHSM, MechanismsAsPkcs11ToolListsThem) {
  TElPKCS11SlotInfo* s = M->GetSlot(Slot);
  std::string out = Token->Tool("-M --slot " + std::to_string(s->GetSlotID()));
  std::vector<std::string> sizes;
  std::istringstream in(out);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // Mechanism lines are indented by two spaces and the headings are not; rfind with position 0
    // is a prefix test.
    if (line.rfind("  ", 0) != 0) continue;
    ++count;
    auto k = line.find("keySize={");
    // "keySize={" is 9 characters long, so the text starts at k + 9. With k = 10 and the brace at
    // 26 the length is 26 - 10 - 9 = 7, as in "256,521".
    if (k != std::string::npos) sizes.push_back(line.substr(k + 9, line.find('}', k) - k - 9));
  }
  ASSERT_EQ(s->GetMechanismCount(), count);
  std::vector<std::string> ours;
  for (int32_t i = 0; i < s->GetMechanismCount(); ++i) {
    const auto& mi = s->GetMechanismInfo(i);
    // Mechanisms with both sizes zero are left out to match the tool's lines that have no keySize
    // part. The two vectors are compared in order, so one extra entry would shift all that follow.
    if (mi.ulMinKeySize || mi.ulMaxKeySize)
      ours.push_back(std::to_string(mi.ulMinKeySize) + "," + std::to_string(mi.ulMaxKeySize));
  }
  EXPECT_EQ(ours, sizes);
}

TEST_F(SoftHSM, ObjectsAfterLoginAndWrongPin) {
  TElPKCS11SessionInfo* s = M->OpenSession(Slot, true, nullptr, false);
  try {
    s->Login(1, "0000");
    FAIL();
  } catch (const EElPKCS11Error& e) {
    EXPECT_STREQ(e.what(), "PKCS#11 error CKR_PIN_INCORRECT in function C_Login");
    EXPECT_EQ(e.GetCode(), 0xA0);
  }
  // The refused PIN must leave the session usable, so the right one is tried on the same session.
  s->Login(1, kPin);
  // The private key is hidden until login, so the list is read only now.
  s->RefreshObjects();
  std::string out = Token->Tool("-O --login --pin 1234");
  // Multisets, because both halves of the key pair are labelled eckey and a set would merge them.
  // The order of enumeration does not matter.
  std::multiset<std::string> theirs, ours;
  // The opening quote is optional and the capture stops at a quote or line end, so 'd7' and d7
  // both give d7.
  std::regex labelRe(R"(\n  label:\s+'?([^'\n]*))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), labelRe); it != std::sregex_iterator(); ++it)
    theirs.insert((*it)[1].str());
  int data = 0;
  for (int32_t i = 0; i < s->GetObjectCount(); ++i) {
    TElPKCS11Object* o = s->GetObject(i);
    if (o->GetObjectKind() == 1) ++data;
    ours.insert(o->GetLabel());
  }
  EXPECT_EQ(data, 35);
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(s->GetObjectCount(), 37);  // 35 data objects and the EC key pair
}

// Values are read into a buffer of 1 KiB first; longer ones are asked for
// their size and read again, whole.
TEST_F(SoftHSM, AttributeValuesOfEverySizeReadWhole) {
  TElPKCS11SessionInfo* s = M->OpenSession(Slot, false, nullptr, false);
  s->Login(1, kPin);
  // 1023 and 1024 fit the first buffer, while 1025 is the smallest size that needs the second
  // read.
  for (size_t size : {1u, 1023u, 1024u, 1025u, 5000u}) {
    ByteArray value(size);
    // The content depends on position and size: 1024 starts 0, 7, 14 and 1025 starts 1, 8, 15. A
    // value shifted by a byte or left from the round before would not compare equal.
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(i * 7 + size);
    TElPKCS11AttributeList tmpl(*M);
    tmpl.Add(p11::CKA_VALUE, value);
    std::unique_ptr<TElPKCS11Object> o = s->CreateTokenObject(1, false, false, true, &tmpl);
    EXPECT_EQ(TElPKCS11Utils::ReadAttribute(*M, s->GetHandle(), o->GetHandle(), p11::CKA_VALUE), value) << size;
  }
  s->Logout();
}

// An EC key on a module with an 8-byte CK_ULONG: the key type is EC, and a
// template of three attributes gets each value in its own slot.
TEST_F(SoftHSM, EcKeyTypeAndThreeAttributeTemplate) {
  TElPKCS11SessionInfo* s = M->OpenSession(Slot, true, nullptr, false);
  s->Login(1, kPin);
  s->RefreshObjects();
  std::unique_ptr<TElPKCS11Object> owned;
  // The lookup gets owned by reference, so owned is declared first and has to outlive key.
  TElPKCS11Object* key = s->LookupObject(7, {}, ByteArray{0x0a, 0x0b}, owned);
  ASSERT_NE(key, nullptr);
  auto* k = static_cast<TElPKCS11PrivateKeyObject*>(key);
  EXPECT_EQ(k->GetKeyType(), p11::CKK_EC);
  EXPECT_EQ(k->GetKeyAlgorithm(), 0x7406u);
  EXPECT_EQ(k->GetLabel(), "eckey");

  TElPKCS11AttributeList l(*M);
  // Each buffer has exactly the length of the value expected in it. The 0xFF filling shows that
  // all eight bytes of the key type get written, since seven of them must come back as zero.
  l.Add(p11::CKA_LABEL, ByteArray(5, 0));
  l.Add(p11::CKA_KEY_TYPE, ByteArray(8, 0xFF));
  l.Add(p11::CKA_ID, ByteArray(2, 0));
  TElPKCS11Template block(l);
  ASSERT_EQ(M->Call(p11::fnC_GetAttributeValue, s->GetHandle(), key->GetHandle(), block.Data(),
                    block.GetCount()),
            0u);
  auto rec = M->MakeStruct<TPKCS11Attribute>();
  // The stride is the module's own record size. With 8-byte CK_ULONG and pointers it is 24, which
  // puts the entries at offsets 0, 24 and 48.
  const int32_t S = rec->GetSize();
  const uint8_t* base = static_cast<const uint8_t*>(block.Data());
  std::vector<ByteArray> values;
  for (int i = 0; i < 3; ++i) {
    rec->Deserialize(ByteSpan(base + i * S, S));
    const uint8_t* v = reinterpret_cast<const uint8_t*>(rec->pValue);
    // ulValueLen is the length the token wrote back. The bytes are copied while the template and
    // its buffers are still alive.
    values.emplace_back(v, v + rec->ulValueLen);
  }
  EXPECT_EQ(StringOf(values[0]), "eckey");
  // CKK_EC is 3, stored as a little-endian CK_ULONG of eight bytes.
  EXPECT_EQ(values[1], (ByteArray{3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(values[2], (ByteArray{0x0a, 0x0b}));
}

TEST_F(SoftHSM, ObjectListingUnderSpyFetchesSixteenAtATime) {
  if (!HaveFile(kSpy)) GTEST_SKIP() << "opensc-pkcs11 is needed for pkcs11-spy";
  KeepLoaded(kSpy);
  std::string log = Token->Dir() + "/spy.log";
  // Both variables must be set before the module is acquired, as pkcs11-spy takes the real
  // module's path and its log file from them.
  setenv("PKCS11SPY", kSoftHSM, 1);
  setenv("PKCS11SPY_OUTPUT", log.c_str(), 1);
  TElPKCS11Module* spy = List.AcquireModule(kSpy, 0, ptmDefault, false, false);
  int32_t slot = -1;
  for (int32_t i = 0; i < spy->GetSlotCount(); ++i)
    if (spy->GetSlot(i)->GetTokenLabel() == "ovik") slot = i;
  ASSERT_GE(slot, 0);
  TElPKCS11SessionInfo* s = spy->OpenSession(slot, true, nullptr, false);
  s->RefreshObjects();  // without login: the 35 public data objects and the public key
  EXPECT_EQ(s->GetObjectCount(), 36);
  spy->CloseSession(s);
  List.ReleaseModule(spy);
  unsetenv("PKCS11SPY");
  // The log is read after the session is closed and the module released, so the whole listing is
  // in it.
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::string t = text.str();
  std::vector<std::string> counts;
  std::regex outRe(R"(C_FindObjects\n[^\n]*\n\[in\] hSession[^\n]*\n\[in\] ulMaxObjectCount = 0x10\n\[out\] ulObjectCount = 0x([0-9a-fA-F]+))");
  for (auto it = std::sregex_iterator(t.begin(), t.end(), outRe); it != std::sregex_iterator(); ++it)
    counts.push_back((*it)[1].str());
  // The log prints hex: 36 objects come as 0x10 + 0x10 + 4, that is 16 + 16 + 4. The short third
  // batch ends the listing, so a further call returning 0 would fail the test.
  std::vector<std::string> want = {"10", "10", "4"};
  EXPECT_EQ(counts, want) << t.substr(0, 2000);
}

// The probe's commands print what pkcs11-tool shows.
TEST_F(SoftHSM, ProbeCommands) {
  if (!HaveFile(OVIK_PROBE_PATH)) GTEST_SKIP() << "ovik-probe is not built";
  const std::string probe = std::string(OVIK_PROBE_PATH) + " p11 ";
  const std::string mod = std::string(kSoftHSM) + " ";
  TElPKCS11SlotInfo* s = M->GetSlot(Slot);
  char id[32];
  // The probe prints slot IDs in this form, and the same text is handed back to it as the slot
  // argument below.
  std::snprintf(id, sizeof id, "0x%llX", static_cast<unsigned long long>(s->GetSlotID()));
  std::string slots = RunTool(probe + "slots " + mod);
  EXPECT_NE(slots.find(std::string(id) + "\tovik\t" + s->GetTokenSerial() + "\t"), std::string::npos)
      << slots;
  std::string mechs = RunTool(probe + "mechs " + mod + id);
  size_t lines = std::count(mechs.begin(), mechs.end(), '\n');
  std::string tool = Token->Tool("-M --slot " + std::to_string(s->GetSlotID()));
  size_t toolLines = 0;
  std::istringstream in(tool);
  for (std::string l; std::getline(in, l);) toolLines += l.rfind("  ", 0) == 0;
  EXPECT_EQ(lines, toolLines);
  EXPECT_NE(mechs.find("CKM_ECDSA\t"), std::string::npos);
  int rc = 0;
  std::string bad = RunTool(probe + "login " + mod + id + " 0000", &rc);
  EXPECT_EQ(bad, "PKCS#11 error CKR_PIN_INCORRECT in function C_Login (code 0xA0)\n");
  // The message alone is not enough; the exit status has to show the refusal too.
  EXPECT_NE(rc, 0);
  EXPECT_EQ(RunTool(probe + "login " + mod + id + " 1234"), "ok\n");
  std::string objects = RunTool(probe + "objects " + mod + id + " --pin 1234");
  // One line per object and no heading, hence exactly 37.
  EXPECT_EQ(std::count(objects.begin(), objects.end(), '\n'), 37) << objects;
  EXPECT_NE(objects.find("private-key\teckey\t0a0b\tEC\n"), std::string::npos) << objects;
  // A data object has no ID, so nothing stands between the second tab and the line end.
  EXPECT_NE(objects.find("data\td7\t\n"), std::string::npos);
}

}  // namespace
}  // namespace ovik
