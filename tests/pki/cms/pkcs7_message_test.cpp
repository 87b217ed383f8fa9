// ContentInfo loading and saving, checked against messages made by openssl.
#include <gtest/gtest.h>

#include "asn1/tag_tree.h"
#include "cms_test_util.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;
using namespace cms_test;

// Two tests run over this list. A new entry has to save back to identical bytes, and it must not
// have octets after the message: trailing bytes are ignored on loading, so a prefix that lacks
// just those would load where DamagedInputsGiveCodes expects a failure.
const char* const kFixtures[] = {"detached.der",  "attached.der",    "streamed.ber",          "cades.der",
                                 "certs_crls.der", "enveloped_cbc.der", "authenveloped_gcm.der", "encrypted.der",
                                 "digested.der",  "compressed.der"};

// Every fixture dumps as openssl prints it and is saved back byte for byte.
TEST(PKCS7Message, FixturesDumpAsOpenSSLPrintsAndRoundTrip) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    std::string path = FixturePath(name);
    int status = 0;
    std::string expected = RunTool("openssl cms -cmsout -print -inform DER -in " + path + " | /usr/bin/python3 " +
                                       FixturePath("print_to_dump.py"),
                                   &status);
    ASSERT_EQ(status, 0);
    std::string dumped = RunTool(std::string(OVIK_PROBE_PATH) + " cms dump " + path, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Chomp(dumped), Chomp(expected));

    ByteArray input = ReadFile(path);
    TElPKCS7Message msg;
    ASSERT_EQ(msg.LoadFromBuffer(input), 0);
    // Set between loading and saving, so it acts on the write. It is called for every fixture,
    // which relies on GetSignedData giving a usable object for the other content kinds too.
    msg.GetSignedData()->SetPreserveRawContent(true);
    EXPECT_EQ(msg.SaveToBytes(), input);
    // The status of a pipeline is that of its last command, here cmp, so 0 means the probe's
    // output equals the file octet for octet.
    std::string saved = RunTool(std::string(OVIK_PROBE_PATH) + " cms roundtrip " + path + " | cmp - " + path, &status);
    EXPECT_EQ(status, 0) << saved;
  }
}

// Recipients of the kinds not built, made by openssl now: key agreement
// (P-256, SHA-256 KDF) with AES-256-CBC and with AES-256-GCM, KEK, password,
// key identifier, and key agreement beside a key-transport recipient. Each
// loads, dumps as openssl prints it and saves unchanged; decryption names the
// kind it cannot use, and the mixed message opens through its key-transport
// recipient.
TEST(PKCS7Message, RecipientKindsNotBuiltLoadAndFailClearly) {
  const std::string ec = TempPath("kinds_ec"), rsa = TempPath("kinds_rsa"), in = FixturePath("content.txt");
  const std::string probe = OVIK_PROBE_PATH, recipient = FixturePath("recipient.pem");
  int status = 0;
  // The two certificates are chained with &&, so one status covers both. They are self-signed, and
  // the keys are left unencrypted so that no passphrase is asked for.
  RunTool("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + ec + ".key -out " + ec +
              ".pem -subj /CN=EC -days 30 2>&1 && openssl req -x509 -newkey rsa:2048 -nodes -keyout " + rsa +
              ".key -out " + rsa + ".pem -subj /CN=RSA -days 30 2>&1",
          &status);
  ASSERT_EQ(status, 0);
  // Without -binary openssl would turn line ends into CRLF before encrypting, and the decrypted
  // text of the mixed case would differ from content.txt.
  const std::string enc = "openssl cms -encrypt -binary -outform DER -in " + in + " ";
  // openssl applies -keyopt to the recipient named before it, so this has to follow the EC -recip
  // directly, as it does in the mixed case.
  const std::string kdf = " -keyopt ecdh_kdf_md:sha256";
  struct Case {
    const char* name;
    std::string args;
    const char* failure;  // what decryption with the RSA fixture key says; empty: it opens
  } cases[] = {
      {"kari_cbc", "-aes256 -recip " + ec + ".pem" + kdf, "recipient kind not supported: key agreement"},
      {"kari_gcm", "-aes-256-gcm -recip " + ec + ".pem" + kdf, "recipient kind not supported: key agreement"},
      {"kek", "-aes256 -secretkeyid 0102 -secretkey 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "recipient kind not supported: KEK"},
      {"pwri", "-aes256 -pwri_password secret", "recipient kind not supported: password"},
      {"keyid", "-aes256 -keyid -recip " + rsa + ".pem", "recipient kind not supported: key identifier"},
      {"mixed", "-aes256 -recip " + ec + ".pem" + kdf + " -recip " + recipient, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath(std::string("kinds_") + c.name + ".der");
    RunTool(enc + c.args + " -out " + path + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string expected = RunTool("openssl cms -cmsout -print -inform DER -in " + path + " | /usr/bin/python3 " +
                                         FixturePath("print_to_dump.py"));
    EXPECT_EQ(Chomp(RunTool(probe + " cms dump " + path, &status)), Chomp(expected));
    EXPECT_EQ(status, 0);
    RunTool(probe + " cms roundtrip " + path + " | cmp - " + path, &status);
    EXPECT_EQ(status, 0);
    // Each message is tried with the RSA fixture key, also those not encrypted to it, because the
    // refusal should name the kind of recipient. Standard error is merged in so that this message
    // can be searched.
    const std::string out =
        RunTool(probe + " cms decrypt " + path + " " + recipient + " " + FixturePath("recipient.key") + " 2>&1", &status);
    if (*c.failure) {
      EXPECT_NE(status, 0);
      EXPECT_NE(out.find(c.failure), std::string::npos) << out;
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out, StringOf(Fixture("content.txt")));
    }
    std::remove(path.c_str());
  }
  // The keys and certificates serve all the cases, so they go after the loop, while each message
  // file is removed in its own round.
  for (const std::string& f : {ec + ".key", ec + ".pem", rsa + ".key", rsa + ".pem"}) std::remove(f.c_str());
}

// openssl signs and digests text in canonical form, with CRLF line ends.
ByteArray Canonical(const ByteArray& Text) {
  ByteArray out;
  for (uint8_t c : Text) {
    // The CR goes in before the LF: "a\nb" becomes "a\r\nb". A text that already had CRLF would
    // get a second CR, so the input must use bare LF.
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Signed and digested content is compared with the canonical text, but compressed content with
// content.txt as it is on disk.
TEST(PKCS7Message, ContentOfEachKindIsRead) {
  ByteArray content = Canonical(Fixture("content.txt"));
  TElPKCS7Message attached;
  ASSERT_EQ(attached.LoadFromBuffer(Fixture("attached.der")), 0);
  EXPECT_EQ(attached.GetContentType(), pckSignedData);
  EXPECT_EQ(attached.GetSignedData()->GetContent(), content);
  EXPECT_FALSE(attached.GetUseUndefSize());

  TElPKCS7Message detached;
  ASSERT_EQ(detached.LoadFromBuffer(Fixture("detached.der")), 0);
  // A detached signature leaves the content out, which reads as zero parts, while the signer and
  // certificates are still there.
  EXPECT_EQ(detached.GetSignedData()->GetContentPartCount(), 0);
  EXPECT_EQ(detached.GetSignedData()->GetSignerCount(), 1);
  EXPECT_EQ(detached.GetSignedData()->GetCertificates()->GetCount(), 2);

  TElPKCS7Message streamed;
  ASSERT_EQ(streamed.LoadFromBuffer(Fixture("streamed.ber")), 0);
  EXPECT_TRUE(streamed.GetUseUndefSize());
  EXPECT_TRUE(streamed.GetSignedData()->GetContentConstructed());
  EXPECT_EQ(streamed.GetSignedData()->GetContent(), content);

  TElPKCS7Message digested;
  ASSERT_EQ(digested.LoadFromBuffer(Fixture("digested.der")), 0);
  EXPECT_EQ(digested.GetDigestedData()->Content, content);
  // 32 octets is the length of a SHA-256 digest.
  EXPECT_EQ(digested.GetDigestedData()->Digest.size(), 32u);

  TElPKCS7Message compressed;
  ASSERT_EQ(compressed.LoadFromBuffer(Fixture("compressed.der")), 0);
  // The loader hands out the compressed content as it is stored, a zlib stream, so Python unpacks
  // it here. Passing it as hex keeps the binary octets out of the shell command.
  std::string unpacked = RunTool("/usr/bin/python3 -c \"import sys,zlib; sys.stdout.buffer.write(zlib.decompress(bytes.fromhex('" +
                                 BinaryToHex(compressed.GetCompressedData()->GetCompressedContent()) + "')))\"");
  EXPECT_EQ(unpacked, StringOf(Fixture("content.txt")));

  TElPKCS7Message enveloped;
  ASSERT_EQ(enveloped.LoadFromBuffer(Fixture("enveloped_cbc.der")), 0);
  ASSERT_EQ(enveloped.GetEnvelopedData()->GetRecipientCount(), 1);
  // An RSA ciphertext is as long as the modulus, so 256 octets go with a 2048-bit key.
  EXPECT_EQ(enveloped.GetEnvelopedData()->GetRecipient(0)->GetEncryptedKey().size(), 256u);
  // Three AES blocks of 16 octets. CBC padding adds 1 to 16 octets, so this length stands for a
  // content of 32 to 47 octets.
  EXPECT_EQ(enveloped.GetEnvelopedData()->GetEncryptedContent()->GetEncryptedContent().size(), 48u);
  EXPECT_TRUE(enveloped.GetEnvelopedData()->GetEncryptedContent()->GetUseImplicitContentEncoding());
}

// Base64 text in 8-bit and UTF-16LE form loads like the DER it encodes;
// PEM armour is not Base64 and fails.
TEST(PKCS7Message, Base64FormsLoadLikeDER) {
  ByteArray der = Fixture("attached.der");
  std::string b64 = Base64Encode(der);
  std::string lines;
  // Lines of 64 characters; substr returns what is left for a shorter last line.
  for (size_t i = 0; i < b64.size(); i += 64) lines += b64.substr(i, 64) + "\r\n";
  ByteArray utf16;
  // UTF-16LE puts the low octet first, so 'M' (4D) becomes 4D 00. Base64 text is ASCII, which is
  // why the high octet can be a constant 0. No byte order mark is written.
  for (char c : lines) utf16.insert(utf16.end(), {uint8_t(c), 0});
  // The body is the same text that loads without the armour, so the two armour lines alone cause
  // the failure.
  std::string pem = "-----BEGIN PKCS7-----\n" + lines + "-----END PKCS7-----\n";
  struct Case {
    const char* name;
    ByteArray input;
    bool ok;
  } cases[] = {{"8-bit with CRLF", BytesOf(lines), true},
               {"8-bit one line", BytesOf(b64), true},
               {"UTF-16LE", utf16, true},
               {"PEM", BytesOf(pem), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS7Message msg;
    int32_t rc = msg.LoadFromBuffer(c.input);
    if (!c.ok) {
      EXPECT_NE(rc, 0);
      continue;
    }
    ASSERT_EQ(rc, 0);
    // Saving gives the binary DER whatever text form was loaded.
    EXPECT_EQ(msg.SaveToBytes(), der);
  }
}

// An absent content is accepted for id-data but an empty [0] wrapper is not. The length case
// declares FFFFFFF0, or 4294967280 octets, with three present; read as a signed 32-bit number it
// would be -16.
TEST(PKCS7Message, ContentInfoShapes) {
  ByteArray data = ContentInfo(kData, E(0x04, {BytesOf("abc")}));
  // Tag 24 is a constructed OCTET STRING, whose segments "ab" and "cde" must read as "abcde".
  ByteArray segmented = ContentInfo(kData, E(0x24, {E(0x04, {BytesOf("ab")}), E(0x04, {BytesOf("cde")})}));
  ByteArray unknownType = ContentInfo("2B0601040182370201", E(0x30, {Int(5), E(0x04, {BytesOf("x")})}));
  struct Case {
    const char* name;
    ByteArray input;
    int32_t code;
    // Kind reported after the load, also after a failure. The bare id-signedData case expects
    // pckSignedData with an error, so the kind is set from the identifier before the content is
    // parsed.
    TSBPKCS7ContentKind kind;
    const char* data;
  } cases[] = {
      {"data", data, 0, pckData, "abc"},
      {"trailing bytes ignored", Cat({data, H("DEADBEEF")}), 0, pckData, "abc"},
      {"segmented data joined", segmented, 0, pckData, "abcde"},
      {"only id-data", E(0x30, {OID(kData)}), 0, pckData, ""},
      {"only id-signedData", E(0x30, {OID(kSignedData)}), SB_PKCS7_ERROR_INVALID_SIGNED_DATA, pckSignedData, ""},
      {"data not an OCTET STRING", ContentInfo(kData, E(0x0C, {BytesOf("abc")})), SB_PKCS7_ERROR_INVALID_DATA,
       pckData, ""},
      {"no OID", E(0x30, {E(0x04, {})}), SB_PKCS7_ERROR_INVALID_CONTENT_INFO, pckData, ""},
      {"not a SEQUENCE", E(0x31, {OID(kData)}), SB_PKCS7_ERROR_INVALID_CONTENT_INFO, pckData, ""},
      {"empty wrapper", E(0x30, {OID(kData), E(0xA0, {})}), SB_PKCS7_ERROR_INVALID_CONTENT_INFO, pckData, ""},
      {"truncated", ByteArray(data.begin(), data.end() - 1), SB_PKCS7_ERROR_INVALID_ASN_DATA, pckData, ""},
      {"length beyond the input", H("3084FFFFFFF0060100"), SB_PKCS7_ERROR_INVALID_ASN_DATA, pckData, ""},
      {"empty input", {}, SB_PKCS7_ERROR_INVALID_ASN_DATA, pckData, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS7Message msg;
    EXPECT_EQ(msg.LoadFromBuffer(c.input), c.code);
    EXPECT_EQ(msg.GetContentType(), c.kind);
    if (c.code == 0) {
      EXPECT_EQ(StringOf(msg.GetData()), c.data);
    }
  }

  TElPKCS7Message unknown;
  ASSERT_EQ(unknown.LoadFromBuffer(unknownType), 0);
  EXPECT_EQ(unknown.GetContentType(), pckUnknown);
  // The identifier is reported as its DER body alone, without tag and length.
  EXPECT_EQ(unknown.GetCustomContentType(), H("2B0601040182370201"));
  EXPECT_EQ(unknown.SaveToBytes(), unknownType);
  TElPKCS7Message strict;
  // Unknown types are accepted by default, as the load above shows, so the refusal has to be
  // switched on before loading.
  strict.SetAllowUnknownContentTypes(false);
  EXPECT_EQ(strict.LoadFromBuffer(unknownType), SB_PKCS7_ERROR_UNKNOWN_DATA_TYPE);
}

TEST(PKCS7Message, BareSignedDataLoadsWithoutOuterContentInfo) {
  TElPKCS7Message full;
  ASSERT_EQ(full.LoadFromBuffer(Fixture("attached.der")), 0);
  int64_t size = 0;
  // The null buffer asks for the size, as SaveToBufferSizeProtocolAndUndefinedLengths checks in
  // detail, and so the call returns false.
  ASSERT_FALSE(full.GetSignedData()->SaveToBuffer(nullptr, size));
  ByteArray bare(static_cast<size_t>(size));
  ASSERT_TRUE(full.GetSignedData()->SaveToBuffer(bare.data(), size));

  TElPKCS7Message msg;
  msg.SetNoOuterContentInfo(true);
  // Bare input has no content type identifier, so the caller has to say what it is before loading.
  msg.SetContentType(pckSignedData);
  ASSERT_EQ(msg.LoadFromBuffer(bare), 0);
  EXPECT_EQ(msg.GetSignedData()->GetSignerCount(), 1);
  // With the flag off again the writer adds the ContentInfo, which must restore the original file
  // exactly.
  msg.SetNoOuterContentInfo(false);
  EXPECT_EQ(msg.SaveToBytes(), Fixture("attached.der"));
}

TEST(PKCS7Message, SaveToBufferSizeProtocolAndUndefinedLengths) {
  TElPKCS7Message msg;
  msg.SetData(BytesOf("hello"));
  int64_t size = 0;
  EXPECT_FALSE(msg.SaveToBuffer(nullptr, size));
  // 22 is 2 octets of SEQUENCE header, 11 of identifier, 2 of [0] header, 2 of OCTET STRING header
  // and 5 of "hello".
  ASSERT_EQ(size, 22);
  // Four spare octets are filled with EE, so that a write past the reported size can be seen at
  // out[22].
  ByteArray out(static_cast<size_t>(size) + 4, 0xEE);
  int64_t small = size - 1;
  EXPECT_FALSE(msg.SaveToBuffer(out.data(), small));
  // A buffer one octet short is refused and the variable is raised from 21 to the needed 22, so
  // the caller can retry with it.
  EXPECT_EQ(small, size);
  ASSERT_TRUE(msg.SaveToBuffer(out.data(), size));
  EXPECT_EQ(size, 22);
  EXPECT_EQ(ByteArray(out.begin(), out.begin() + 22), ContentInfo(kData, E(0x04, {BytesOf("hello")})));
  EXPECT_EQ(out[22], 0xEE);

  msg.SetUseUndefSize(true);
  // The four zero octets are two end markers, one for A080 and one for 3080; the OCTET STRING
  // keeps its definite length.
  EXPECT_EQ(msg.SaveToBytes(), Cat({H("3080"), OID(kData), H("A080"), E(0x04, {BytesOf("hello")}), H("00000000")}));
}

// A stream load keeps large contents as regions of the stream; a read-only
// load keeps each segment of a constructed eContent as its own part.
TEST(PKCS7Message, StreamLoads) {
  ByteArray content(20000);
  // The pattern repeats every 256 octets, but the second segment starts at 9000, where the value
  // is 24 and not 0, so swapped segments would be noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7);
  // Empty digest and signer sets are enough for loading, so no signature has to be made for this
  // message.
  ByteArray msgBytes = ContentInfo(
      kSignedData,
      E(0x30, {Int(1), E(0x31, {}),
               E(0x30, {OID(kData), E(0xA0, {E(0x24, {E(0x04, {ByteArray(content.begin(), content.begin() + 9000)}),
                                                      E(0x04, {ByteArray(content.begin() + 9000, content.end())})})})}),
               E(0x31, {})}));
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    // The stream is declared before the message and therefore destroyed after it, which matters
    // because the message may still refer to regions of the stream.
    TElMemoryStream stream(msgBytes);
    TElPKCS7Message msg;
    ASSERT_EQ(msg.LoadFromStreamEx(&stream, readOnly, 0), 0);
    TElPKCS7SignedData* sd = msg.GetSignedData();
    EXPECT_EQ(sd->GetContentPartCount(), readOnly ? 2 : 1);
    EXPECT_EQ(sd->GetContent(), content);
    // The raw content is kept for an ordinary load and left empty for a read-only one.
    EXPECT_EQ(sd->GetRawContent().empty(), readOnly);
  }
  TElMemoryStream empty;
  TElPKCS7Message msg;
  // An empty stream has a code of its own, while an empty buffer gives
  // SB_PKCS7_ERROR_INVALID_ASN_DATA in ContentInfoShapes.
  EXPECT_EQ(msg.LoadFromStream(&empty), SB_PKCS7_ERROR_NO_DATA);
}

TEST(PKCS7Message, SaveToStreamWritesTheSameBytes) {
  TElPKCS7Message msg;
  ASSERT_EQ(msg.LoadFromBuffer(Fixture("cades.der")), 0);
  TElMemoryStream out;
  msg.SaveToStream(&out);
  ByteArray written(static_cast<size_t>(out.GetSize()));
  // Writing leaves the position at the end, so without this the read would find nothing.
  out.Seek(0, soBeginning);
  out.Read(written.data(), int64_t(written.size()));
  EXPECT_EQ(written, Fixture("cades.der"));
}

TEST(PKCS7Message, RestrictionViolationGivesItsCode) {
  ByteArray input = Fixture("attached.der");
  int64_t saved = MaxASN1BufferLength;
  MaxASN1BufferLength = 1000;
  TElPKCS7Message msg;
  int32_t rc = msg.LoadFromBuffer(input);
  // The limit is global. It is put back before the result is checked, since later tests would
  // otherwise fail on input above 1000 octets.
  MaxASN1BufferLength = saved;
  EXPECT_EQ(rc, SB_PKCS7_ERROR_DATA_TOO_LARGE);
}

// Every prefix of every fixture, and every fixture with one octet changed
// at a time in its first 300 octets, loads or fails with a code; none crashes.
TEST(PKCS7Message, DamagedInputsGiveCodes) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    ByteArray input = Fixture(name);
    for (size_t n = 0; n < input.size(); ++n) {
      TElPKCS7Message msg;
      // The prefix is cut by passing a shorter length over the same array; n stays below the full
      // size, so the complete message is not among them.
      EXPECT_NE(msg.LoadFromBuffer(input.data(), int64_t(n)), 0) << n;
    }
    for (size_t i = 0; i < std::min<size_t>(input.size(), 300); ++i) {
      ByteArray damaged = input;
      // XOR with a nonzero value changes the octet whatever it was; a leading 30, for example,
      // becomes 6A.
      damaged[i] ^= 0x5A;
      TElPKCS7Message msg;
      // Damage may leave a message that still loads. Saving it must then finish too, but its bytes
      // are not compared with anything.
      if (msg.LoadFromBuffer(damaged) == 0) msg.SaveToBytes();
    }
  }
}

TEST(PKCS7Message, RaisePKCS7Error) {
  // Code 0 means success, so a caller can pass on a load result without testing it first.
  EXPECT_NO_THROW(RaisePKCS7Error(0));
  try {
    RaisePKCS7Error(7695);
    // Reached when nothing was thrown. FAIL records the failure and returns from the test, so the
    // handler below does not hide it.
    FAIL();
  } catch (const EElPKCS7Error& e) {
    EXPECT_EQ(e.GetCode(), 7695);
    EXPECT_STREQ(e.what(), "PKCS#7 error #7695");
  }
}

}  // namespace
