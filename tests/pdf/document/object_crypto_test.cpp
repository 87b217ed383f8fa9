// Object encryption of the handler base with a fixed file key: AES layout
// and padding, plain strings in AES files, per-object keys, the Identity
// crypt filter and the objects never encrypted.
#include <gtest/gtest.h>

#include "crypto/hash/md.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_cipher.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/document/document_test_support.h"

namespace ovik {
namespace {

using namespace doctest;

// Stands in for a real handler by giving out a fixed file key, so the tests need no password or
// encryption dictionary and can work out expected keys by hand.
class FixedKeyHandler : public TElPDFSecurityHandler {
public:
  OVIK_PDF_SECURITY_HANDLER_CLASS(FixedKeyHandler)
  static std::string HandlerName() { return "FixedKey"; }
  void GetEncryptionKey(ByteArray& key) override { key = Key; }
  // V and the crypt filter kinds as a loaded dictionary would set them.
  void Use(int32_t version, uint8_t kind, size_t keySize) {
    // Streams and strings get the same filter kind and algorithm. The caller picks a key size that
    // fits them: 16 bytes with AESV2, 32 with AESV3.
    FVersion = version;
    FStreamCryptFilterKind = FStringCryptFilterKind = kind;
    FStreamAlgorithm = FStringAlgorithm = CryptFilterKindToAlgorithm(kind);
    Key.assign(keySize, 0x5A);
  }
  // Names the stream to be treated as the document's metadata; with `encrypt` false it is to stay
  // readable in an encrypted file.
  void SetMetadata(TElPDFStream* s, bool encrypt) {
    FMetadataStream = s;
    FEncryptMetadata = encrypt;
  }
  ByteArray Key;
};

// Object n must exist with generation 0: the result of FindObject, null for a missing number, is
// used unchecked.
TElPDFObject* Obj(TElPDFDocument& doc, int32_t n) {
  return doc.GetPDFFile()->FindObject(n, 0)->GetIndirect()->GetValue();
}

// Extra objects are numbered from 4, after the page's three. H is given the address of Doc and is
// declared after it, so it is destroyed first.
struct CryptoFixture {
  TElPDFDocument Doc;
  FixedKeyHandler H;
  explicit CryptoFixture(const std::vector<std::string>& more, const std::string& trailer = "") {
    OpenText(Doc, OnePage("", more, trailer));
    H.SetDocument(&Doc);
  }
  // Null if object n is of another type; the same goes for Stream.
  TElPDFString* Str(int32_t n) { return dynamic_cast<TElPDFString*>(Obj(Doc, n)); }
  TElPDFStream* Stream(int32_t n) { return dynamic_cast<TElPDFStream*>(Obj(Doc, n)); }
  // AES-CBC under the object's key of raw (already padded) bytes, IV of zeros.
  ByteArray RawAES(TElPDFObject* o, ByteArray padded) {
    // The key depends on the object's number, so the bytes made here decrypt properly only when
    // set on the same object.
    ByteArray key = H.ComputeObjectKey(o, H.GetStringAlgorithm());
    const uint8_t iv[16] = {};
    ByteArray out(iv, iv + 16);
    ByteArray body = PDFAESCBC(true, key, iv, padded);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

TEST(PDFObjectCrypto, AESValuesPaddingAndPlainStrings) {
  CryptoFixture f({"(abc)", "<< /Length 0 >>\nstream\n\nendstream"});
  f.H.Use(4, cfkAESV2, 16);
  TElPDFString* s = f.Str(4);
  // Padding is added even to an empty value: 16 bytes of IV and a block of 16 padding bytes give
  // 32.
  s->SetValue({});
  f.H.EncryptObject(s);
  EXPECT_EQ(s->GetValue().size(), 32u);  // IV and one padding block
  f.H.DecryptObject(s);
  EXPECT_TRUE(s->GetValue().empty());

  struct Case {
    ByteArray Data;
    int32_t Code;
    std::string Plain;
  };
  ByteArray sixteen(16, 7);
  // The last byte of the decrypted text says how many bytes of padding to remove, from 1 to 16; 17
  // is more than a block holds.
  ByteArray pad17(16, 'x');
  pad17[15] = 17;
  ByteArray pad0(16, 'y');
  pad0[15] = 0;
  // The last byte claims three bytes of padding, but the third from the end is still 'z'.
  ByteArray badRun(16, 'z');
  badRun[15] = 3;
  badRun[14] = 3;
  const Case cases[] = {
      {sixteen, 0, ""},                                      // an IV only
      {ByteArray(20, 0x90), 0xB0124, ""},                    // not whole blocks, not ASCII
      {f.RawAES(s, pad17), 0xB0125, ""},                     // padding byte above 16
      {f.RawAES(s, pad0), 0, StringOf(pad0)},                // 0 removes nothing
      {f.RawAES(s, badRun), 0xB0125, ""},                    // padding run broken
      {BytesOf("plain text"), 0, "plain text"},              // ASCII left as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(BinaryToHexLower(c.Data));
    // DecryptObject works in place, so the value is set anew for each case.
    s->SetValue(c.Data);
    EXPECT_EQ(CodeOf([&] { f.H.DecryptObject(s); }), c.Code);
    if (c.Code == 0) { EXPECT_EQ(StringOf(s->GetValue()), c.Plain); }
  }
  // One byte of 0x80 among ten is enough for the string no longer to pass as plain text, and its
  // length is then an error.
  ByteArray high = BytesOf("plain text");
  high[3] = 0x80;
  s->SetValue(high);
  EXPECT_EQ(CodeOf([&] { f.H.DecryptObject(s); }), 0xB0124);

  TElPDFStream* st = f.Stream(5);
  st->SetData(sixteen);
  f.H.DecryptObject(st);
  EXPECT_TRUE(st->GetEncodedData().empty());
  // All these bytes are below 0x80, yet the stream is refused and not left as plain data.
  st->SetData(ByteArray(20, 1));
  EXPECT_EQ(CodeOf([&] { f.H.DecryptObject(st); }), 0xB0124);
  st->SetData(BytesOf("stream data"));
  f.H.EncryptObject(st);
  // The 11 bytes are padded with 5 to one block of 16, and the IV adds another 16.
  EXPECT_EQ(st->GetEncodedData().size(), 32u);
  f.H.DecryptObject(st);
  EXPECT_EQ(StringOf(st->GetEncodedData()), "stream data");
}

TEST(PDFObjectCrypto, PerObjectKeysFollowTheStandard) {
  CryptoFixture f({"(abc)"});
  TElPDFString* s = f.Str(4);
  f.H.Use(1, cfkNone, 5);
  ByteArray key = f.H.ComputeObjectKey(s, SB_ALGORITHM_CNT_RC4);
  // The key is as long as the file key plus 5, up to 16 bytes: 5 + 5 gives 10 here, while a
  // 16-byte file key gives 16, not 21.
  ASSERT_EQ(key.size(), 10u);
  ByteArray in(5, 0x5A);
  // The object number goes in as three bytes, lowest first, and the generation as two: object 4,
  // generation 0.
  in.insert(in.end(), {4, 0, 0, 0, 0});
  TMessageDigest128 d = HashMD5Bytes(in);
  EXPECT_EQ(key, ByteArray(d.begin(), d.begin() + 10));
  f.H.Use(4, cfkAESV2, 16);
  key = f.H.ComputeObjectKey(s, SB_ALGORITHM_CNT_AES128);
  in.assign(16, 0x5A);
  // For AES the standard adds four fixed bytes after the number and generation, so the same object
  // has different keys under RC4 and AES.
  in.insert(in.end(), {4, 0, 0, 0, 0, 0x73, 0x41, 0x6C, 0x54});
  d = HashMD5Bytes(in);
  EXPECT_EQ(key, ByteArray(d.begin(), d.end()));
  f.H.Use(5, cfkAESV3, 32);
  EXPECT_EQ(f.H.ComputeObjectKey(s, SB_ALGORITHM_CNT_AES256), f.H.Key);  // the file key itself
  // RC4 round trip keeps the length.
  f.H.Use(2, cfkNone, 16);
  f.H.EncryptObject(s);
  EXPECT_EQ(s->GetValue().size(), 3u);
  // Without this check, a cipher that did nothing would pass the round trip.
  EXPECT_NE(StringOf(s->GetValue()), "abc");
  f.H.DecryptObject(s);
  EXPECT_EQ(StringOf(s->GetValue()), "abc");
  // Version 3 is refused when encrypting, though the handler has a key of a valid size.
  f.H.Use(3, cfkNone, 16);
  EXPECT_EQ(CodeOf([&] { f.H.EncryptObject(s); }), 0xB0107);
}

// Object 4 is the metadata stream, 5 a stream with /Crypt before another filter, 6 a
// cross-reference stream, and 7 a plain dictionary that has /Type /XRef and an /ID.
TEST(PDFObjectCrypto, CryptFilterMetadataAndExemptObjects) {
  CryptoFixture f({"<< /Type /Metadata /Length 3 >>\nstream\nxmp\nendstream",
                   "<< /Length 2 /Filter [/Crypt /FlateDecode] >>\nstream\nab\nendstream",
                   "<< /Type /XRef /Length 2 >>\nstream\ncd\nendstream", "<< /Type /XRef /ID [(x) (y)] >>"},
                  "/ID [(id1) (id2)]");
  f.H.Use(4, cfkAESV2, 16);
  TElPDFStream* meta = f.Stream(4);
  f.H.SetMetadata(meta, false);
  // Metadata left unencrypted is marked by a /Crypt filter put first in /Filter, its data
  // unchanged. Decrypting takes the mark off again, and /Filter goes with it when nothing else is
  // left.
  f.H.EncryptObject(meta);
  auto* filter = dynamic_cast<TElPDFArray*>(meta->GetDictionary()->GetValue("Filter"));
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(dynamic_cast<TElPDFName*>(filter->GetItem(0))->GetName(), "Crypt");
  EXPECT_EQ(StringOf(meta->GetEncodedData()), "xmp");
  TElMemoryStream written;
  // The mark has to reach the written dictionary, or a reader would try to decrypt plain metadata.
  meta->GetDictionary()->SaveToStream(written);
  EXPECT_NE(StringOf(written.Bytes()).find("/Crypt"), std::string::npos) << StringOf(written.Bytes());
  f.H.DecryptObject(meta);
  EXPECT_EQ(meta->GetDictionary()->GetValue("Filter"), nullptr);
  EXPECT_EQ(StringOf(meta->GetEncodedData()), "xmp");

  TElPDFStream* crypt = f.Stream(5);
  // Only the /Crypt entry is removed. The data is left as it is and still needs the Flate filter.
  f.H.DecryptObject(crypt);
  auto* rest = dynamic_cast<TElPDFArray*>(crypt->GetDictionary()->GetValue("Filter"));
  ASSERT_NE(rest, nullptr);
  ASSERT_EQ(rest->GetCount(), 1);
  EXPECT_EQ(dynamic_cast<TElPDFName*>(rest->GetItem(0))->GetName(), "FlateDecode");
  EXPECT_EQ(StringOf(crypt->GetEncodedData()), "ab");

  // A reader needs the cross-reference data to find the encryption dictionary, and the first /ID
  // string can go into the file key, so the standard keeps both out of encryption.
  TElPDFStream* xref = f.Stream(6);
  f.H.EncryptObject(xref);
  f.H.DecryptObject(xref);
  EXPECT_EQ(StringOf(xref->GetEncodedData()), "cd");
  auto* ids = dynamic_cast<TElPDFArray*>(f.Doc.GetPDFFile()->GetTrailer()->GetValue("ID"));
  auto* xrefDict = dynamic_cast<TElPDFDictionary*>(Obj(f.Doc, 7));
  auto* xrefIds = dynamic_cast<TElPDFArray*>(xrefDict->GetValue("ID"));
  for (TElPDFArray* a : {ids, xrefIds})
    for (int32_t i = 0; i < 2; ++i) {
      auto* s = dynamic_cast<TElPDFString*>(a->GetItem(i));
      ByteArray before = s->GetValue();
      f.H.EncryptObject(s);
      f.H.DecryptObject(s);
      EXPECT_EQ(s->GetValue(), before);
    }
  // A dictionary is neither a string nor a stream, so it cannot be decrypted as a whole.
  EXPECT_EQ(CodeOf([&] { f.H.DecryptObject(xrefDict); }), 0xB0120);
}

}  // namespace
}  // namespace ovik
