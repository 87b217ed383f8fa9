/*
 * Writes and reads PEM blocks, either plain or encrypted under a password with Proc-Type and
 * DEK-Info headers. The PEMEncode overloads all end in PEMEncodeBytes, while PEMDecode goes
 * through PEMDecodeBytes, which finds the frame and hands an encrypted body to DecodeEncrypted.
 * Both directions share the cipher table and PEMDeriveKey, so a change to either must keep old
 * files readable. Decoding reports failures as result codes, which RaisePEMError can turn into
 * exceptions; encoding reports them as an empty block.
 */
#include "crypto/keyfile/pem.h"

#include <cstring>

#include "crypto/keyfile/cipher_call.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/password_kdf.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/random/random.h"
#include "crypto/rsa/rsa_der.h"
#include "rtl/base64_secret.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// One row ties the name written in DEK-Info to an algorithm and mode. The encoder searches by
// algorithm and mode, the decoder by name, so a new row serves both, provided KeyLengthOf knows
// the algorithm too.
struct DEKCipher {
  const char* Name;
  int32_t Algorithm;
  TSBSymmetricCryptoMode Mode;
};
// DES-EDE3-CFB is OpenSSL's des-ede3-cfb: feedback of whole 64-bit blocks.
constexpr DEKCipher kCiphers[] = {
    {"DES-CBC", 0x7002, cmCBC},      {"DES-EDE3-CBC", 0x7003, cmCBC}, {"DES-EDE3-CFB", 0x7003, cmCFB},
    {"AES-128-CBC", 0x7005, cmCBC},  {"AES-192-CBC", 0x7006, cmCBC},  {"AES-256-CBC", 0x7007, cmCBC},
};

// The mode is part of the match because 0x7003 has both a CBC and a CFB row. A pair with no row,
// such as AES in CFB, gives null and the encoder then returns an empty block.
const DEKCipher* CipherFor(int32_t Algorithm, TSBSymmetricCryptoMode Mode) {
  for (const DEKCipher& c : kCiphers)
    if (c.Algorithm == Algorithm && c.Mode == Mode) return &c;
  return nullptr;
}

// The match is exact, case included: "aes-128-cbc" is not found and is reported as an unknown
// cipher.
const DEKCipher* CipherNamed(std::string_view Name) {
  for (const DEKCipher& c : kCiphers)
    if (Name == c.Name) return &c;
  return nullptr;
}

int32_t KeyLengthOf(int32_t Algorithm) {
  switch (Algorithm) {
    case 0x7002: return 8;
    case 0x7003: case 0x7006: return 24;
    case 0x7005: return 16;
    case 0x7007: return 32;
    default: return 0;
  }
}

bool IsBase64Char(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Get yields the character at an index, or a negative value for a unit that cannot be one. After
// the first '=' nothing but one more '=', line breaks and NULs may follow: "QQ==" with CR LF
// passes, "QQ=A" fails. The number of characters is not checked, and empty input passes.
template <class Get>
bool Base64Test(size_t n, Get get) {
  int eq = 0;
  for (size_t i = 0; i < n; ++i) {
    int c = get(i);
    if (c < 0) return false;
    if (c == '=') {
      if (++eq > 2) return false;
    } else if (c == '\r' || c == '\n') {
    } else if (c == 0) {
      // NULs are accepted as filler after the padding; before any '=' they fail the test.
      if (eq == 0) return false;
    } else if (!IsBase64Char(uint8_t(c)) || eq > 0) {
      return false;
    }
  }
  return true;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Lines of the block text split at LF, every trailing CR taken off, so that
// CR LF files read the same as LF files.
std::vector<std::string_view> Lines(std::string_view Text) {
  std::vector<std::string_view> r;
  size_t start = 0;
  // The bound includes the end of the text, so text ending in LF yields a final empty line and
  // empty text yields one empty line.
  while (start <= Text.size()) {
    size_t lf = Text.find('\n', start);
    std::string_view line = Text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    r.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return r;
}

// CBC padding: 1..Block bytes all equal to their count. Every byte of the
// last block is looked at, whatever the count, so that the time taken does
// not tell how far the check got.
bool PaddingLength(ByteSpan Plain, size_t Block, size_t& Pad) {
  // A non-empty multiple of Block holds at least one full block, which keeps the index
  // Plain.size() - i below in range.
  if (Plain.empty() || Plain.size() % Block != 0) return false;
  uint8_t n = Plain.back();
  // All ones when n is 0 or above Block. With Block 8 and a last byte of 03, the loop requires the
  // last three bytes to be 03, while the other five are read but masked out.
  uint64_t bad = CTMaskIsZero(n) | ~CTMaskLess(uint64_t(n), uint64_t(Block) + 1);
  for (size_t i = 1; i <= Block; ++i) {
    uint64_t inPad = ~CTMaskLess(uint64_t(n), uint64_t(i));  // i <= n
    bad |= inPad & CTMaskNonZero(uint64_t(Plain[Plain.size() - i] ^ n));
  }
  // Pad is set even when the check fails; its value counts only with a true result.
  Pad = n;
  return bad == 0;
}

// Decrypts under one form of the password; false when the result cannot be
// the right one.
bool TryDecrypt(const DEKCipher& C, ByteSpan Body, ByteSpan IV, ByteSpan Password, SecureBytes& Out) {
  // The IV serves twice, as the cipher's IV and as the source of the key's salt.
  SecureBytes key = PEMDeriveKey(Password, IV, KeyLengthOf(C.Algorithm));
  // The padding argument is 0, so the pad bytes stay in the output for PaddingLength to check.
  SecureBytes plain = keyfile::RunCipher(C.Algorithm, C.Mode, key, IV, 0, false, Body);
  // CFB carries no padding, so there the DER test below is the sole sign of a wrong password.
  if (C.Mode == cmCBC) {
    size_t pad = 0;
    if (!PaddingLength(plain, IV.size(), pad)) return false;
    plain.resize(plain.size() - pad);
  }
  // Every form of key this block carries is one DER SEQUENCE: a wrong key
  // whose padding happens to fit is caught here instead of giving garbage.
  keyfile::DERElement e;
  if (!keyfile::DERReadSingle(plain, 0x30, e)) return false;
  Out = std::move(plain);
  return true;
}

// Expects header lines, an empty line, then Base64. Everything about the format is checked before
// a password is tried, so a malformed block is not reported as a wrong password.
int32_t DecodeEncrypted(const std::vector<std::string_view>& Lines, const std::string& Password, SecureBytes& Out) {
  size_t blank = 0;
  while (blank < Lines.size() && !Lines[blank].empty()) ++blank;
  if (blank == Lines.size()) return PEM_DECODE_RESULT_INVALID_FORMAT;
  std::string_view dek;
  bool found = false;
  // The first DEK-Info line wins, and the search stops at the empty line so that body text is not
  // taken for a header.
  for (size_t i = 0; i < blank && !found; ++i)
    if (Lines[i].substr(0, PEMDEKInfo.size()) == PEMDEKInfo) {
      dek = TrimSpaces(Lines[i].substr(PEMDEKInfo.size()));
      found = true;
    }
  if (!found) return PEM_DECODE_RESULT_INVALID_FORMAT;
  // "DES-EDE3-CBC,0011223344556677" splits into the cipher name and 16 hex digits, an IV of 8
  // bytes.
  size_t comma = dek.find(',');
  if (comma == std::string_view::npos) return PEM_DECODE_RESULT_INVALID_FORMAT;
  const DEKCipher* cipher = CipherNamed(TrimSpaces(dek.substr(0, comma)));
  if (!cipher) return PEM_DECODE_RESULT_UNKNOWN_CIPHER;
  ByteArray iv;
  if (!TryHexToBinary(TrimSpaces(dek.substr(comma + 1)), iv)) return PEM_DECODE_RESULT_INVALID_FORMAT;

  std::string text;
  // Lines are joined and blanks dropped first, because the strict decoder is given one unbroken
  // run of characters.
  for (size_t i = blank + 1; i < Lines.size(); ++i)
    for (char c : Lines[i])
      if (c != ' ' && c != '\t' && c != '\r') text.push_back(c);
  ByteArray body;
  if (text.empty() || !Base64DecodeStrict(text, body)) return PEM_DECODE_RESULT_INVALID_FORMAT;

  int32_t block = 0;
  try {
    block = keyfile::CipherBlockLength(cipher->Algorithm);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return PEM_DECODE_RESULT_UNKNOWN_CIPHER;
  }
  // The IV must be exactly one cipher block: 8 bytes for DES and triple DES, 16 for AES.
  if (block <= 0 || int32_t(iv.size()) != block) return PEM_DECODE_RESULT_INVALID_FORMAT;
  // CBC output is whole blocks; CFB is exempt because its output may have any length.
  if (cipher->Mode == cmCBC && body.size() % size_t(block) != 0) return PEM_DECODE_RESULT_INVALID_FORMAT;

  for (const SecureBytes& pw : PasswordCandidates(Password)) {
    try {
      if (TryDecrypt(*cipher, body, iv, pw, Out)) return PEM_DECODE_RESULT_OK;
    } catch (const std::exception& e) {
      // A cipher that throws ends the search, since another form of the password would not help;
      // fatal exceptions pass through.
      if (IsFatalException(e)) throw;
      return PEM_DECODE_RESULT_UNKNOWN_CIPHER;
    }
  }
  // Damaged ciphertext also ends here, as it cannot be told from a wrong password.
  return PEM_DECODE_RESULT_INVALID_PASSPHRASE;
}

}  // namespace

// Chains MD5 blocks as OpenSSL's EVP_BytesToKey does with a count of 1: each block hashes the
// previous one, the password and the salt. AES-256 uses two 16-byte blocks in full; a 24-byte key
// takes the second one's first 8 bytes. A zero or negative length gives an empty key.
SecureBytes PEMDeriveKey(ByteSpan Password, ByteSpan IV, int32_t KeyLength) {
  // The salt is at most the first 8 bytes, even when an AES IV has 16. Using the whole IV would
  // derive keys other readers do not get.
  ByteSpan salt = IV.subspan(0, std::min<size_t>(8, IV.size()));
  SecureBytes out, prev;
  while (out.size() < size_t(std::max(KeyLength, 0))) {
    TElBuiltInHashFunction md5(0x7102);
    // In the first round prev is empty and adds nothing to the hash.
    md5.Update(prev);
    md5.Update(Password);
    md5.Update(salt);
    ByteArray d = md5.Finish();
    prev.assign(d.begin(), d.end());
    SecureZero(d.data(), d.size());
    out.insert(out.end(), prev.begin(), prev.end());
  }
  out.resize(size_t(std::max(KeyLength, 0)));
  return out;
}

ByteArray PEMEncodeBytes(ByteSpan Data, const std::string& Header, int32_t Algorithm, TSBSymmetricCryptoMode Mode,
                         const std::string& Password) {
  // Resolved before the table lookup, which has no row for cmDefault.
  if (Mode == cmDefault) Mode = cmCBC;
  std::string headers;
  ByteArray payload;
  // This identifier selects an unencrypted block: no headers, and the password is ignored.
  if (Algorithm == 0x700A) {
    payload = ToByteArray(Data);
  } else {
    const DEKCipher* cipher = CipherFor(Algorithm, Mode);
    if (!cipher) return {};
    SecureBytes enc;
    ByteArray iv;
    try {
      int32_t block = keyfile::CipherBlockLength(Algorithm);
      if (block <= 0) return {};
      // A fresh IV for each call also changes the salt, so encoding the same key twice under one
      // password gives different keys and ciphertext.
      iv = RandomGenerate(size_t(block));
      // Files are written with the UTF-8 form, the one PasswordCandidates offers first on reading.
      SecureBytes key = PEMDeriveKey(PasswordToBytes(Password, pweUTF8), iv, KeyLengthOf(Algorithm));
      enc = keyfile::RunCipher(Algorithm, Mode, key, iv, Mode == cmCBC ? 1 : 0, true, Data);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      return {};
    }
    payload.assign(enc.begin(), enc.end());
    // The empty line closing the headers is what DecodeEncrypted looks for to find the start of
    // the body.
    headers = "Proc-Type: 4,ENCRYPTED\r\nDEK-Info: " + std::string(cipher->Name) + "," + BinaryToHex(iv) +
              "\r\n\r\n";
  }
  std::string b64 = Base64Encode(payload);
  std::string text = "-----BEGIN " + Header + "-----\r\n" + headers;
  // A break goes before each line but the first, and the END line brings its own. 100 characters
  // give lines of 64 and 36.
  for (size_t i = 0; i < b64.size(); i += 64) {
    if (i) text += "\r\n";
    text.append(b64, i, 64);
  }
  text += "\r\n-----END " + Header + "-----\r\n";
  return BytesOf(text);
}

bool PEMEncode(const void* Buffer, int32_t Size, void* OutBuffer, int32_t& OutSize, const std::string& Header,
               int32_t Algorithm, TSBSymmetricCryptoMode Mode, const std::string& Password) {
  ByteSpan data(static_cast<const uint8_t*>(Buffer), Buffer ? size_t(std::max(Size, 0)) : 0);
  ByteArray block = PEMEncodeBytes(data, Header, Algorithm, Mode, Password);
  // OutSize 0 together with false marks a failed encoding, as opposed to a buffer that is too
  // small. A null Buffer or negative Size is encoded as empty data.
  if (block.empty()) {
    OutSize = 0;
    return false;
  }
  return rsa_der::PutBytes(block, OutBuffer, OutSize);
}

bool PEMEncode(const void* Buffer, int32_t Size, void* OutBuffer, int32_t& OutSize, const std::string& Header,
               int32_t Algorithm, const std::string& Password) {
  return PEMEncode(Buffer, Size, OutBuffer, OutSize, Header, Algorithm, cmCBC, Password);
}

// True selects triple DES in CBC mode, false the unencrypted form.
bool PEMEncode(const void* Buffer, int32_t Size, void* OutBuffer, int32_t& OutSize, const std::string& Header,
               bool Encrypt, const std::string& Password) {
  return PEMEncode(Buffer, Size, OutBuffer, OutSize, Header, Encrypt ? 0x7003 : 0x700A, cmCBC, Password);
}

namespace {

// The body of a block may be a key's: the framing below looks at its
// characters only through masks, and makes public no more than the layout
// (where lines break, whether one starts with '-' or 'P', whether the body
// starts with blanks).
bool Is(char c, char want) {
  uint64_t m = CTMaskEqual(uint8_t(c), uint8_t(want));
  CTDeclassify(&m, sizeof m);
  return m != 0;
}

bool IsBlank(char c) { return Is(c, ' ') || Is(c, '\t') || Is(c, '\r') || Is(c, '\n'); }

// The first break + "-----END " in the block, at the break's position.
size_t FindEndLine(std::string_view block, char brk) {
  // Ten characters are needed: the break and the nine of "-----END ". The ordinary string
  // comparison runs last, reached only where a break and a dash were already seen, so it does not
  // touch body characters elsewhere.
  for (size_t i = 0; i + 10 <= block.size(); ++i)
    if (Is(block[i], brk) && Is(block[i + 1], '-') && block.substr(i + 1, 9) == "-----END ") return i;
  return std::string_view::npos;
}

}  // namespace

// Text before the BEGIN line is skipped. Header is filled as soon as the label is read, so it may
// be set even when a failure code is returned.
int32_t PEMDecodeBytes(ByteSpan Buffer, const std::string& Password, SecureBytes& Out, std::string& Header) {
  std::string_view text(reinterpret_cast<const char*>(Buffer.data()), Buffer.size());
  size_t begin = text.find("-----BEGIN ");
  if (begin == std::string_view::npos) return PEM_DECODE_RESULT_INVALID_FORMAT;
  size_t labelStart = begin + 11;
  size_t labelEnd = text.find("-----", labelStart);
  if (labelEnd == std::string_view::npos) return PEM_DECODE_RESULT_INVALID_FORMAT;
  Header = std::string(text.substr(labelStart, labelEnd - labelStart));
  size_t pos = labelEnd + 5;
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  std::string_view block = text.substr(pos);
  size_t end;
  // With an empty body, the blank skip above has already consumed the break that FindEndLine
  // needs, so an END line at the very start is recognised here.
  if (!block.empty() && Is(block[0], '-') && block.substr(0, 9) == "-----END ") {
    end = 0;
  } else {
    end = FindEndLine(block, '\n');
    // Files whose lines end in a lone CR have no LF before the END line and are found by this
    // second search.
    if (end == std::string_view::npos) end = FindEndLine(block, '\r');
    if (end == std::string_view::npos) return PEM_DECODE_RESULT_INVALID_FORMAT;
  }
  std::string_view inner = block.substr(0, end);
  // Base64 may itself begin with 'P', so the whole word decides; its '-' is not in the Base64
  // alphabet. Testing one character first keeps the plain comparison away from other bodies.
  if (inner.empty() || !Is(inner[0], 'P') || inner.substr(0, 9) != "Proc-Type") {
    ByteArray plain = Base64DecodeTolerantSecret(inner);
    Out.assign(plain.begin(), plain.end());
    SecureZero(plain.data(), plain.size());
    // OK on this path vouches for the framing alone; Password was not used and the content is left
    // to the caller.
    return PEM_DECODE_RESULT_OK;
  }
  return DecodeEncrypted(Lines(inner), Password, Out);
}

int32_t PEMDecode(const void* Buffer, int32_t Size, void* OutBuffer, const std::string& Password, int32_t& OutSize,
                  std::string& Header) {
  ByteSpan in(static_cast<const uint8_t*>(Buffer), Buffer ? size_t(std::max(Size, 0)) : 0);
  SecureBytes out;
  int32_t r = PEMDecodeBytes(in, Password, out, Header);
  // A decoding failure returns before PutBytes, so OutBuffer and OutSize stay as the caller passed
  // them.
  if (r != PEM_DECODE_RESULT_OK) return r;
  return rsa_der::PutBytes(out, OutBuffer, OutSize) ? PEM_DECODE_RESULT_OK : PEM_DECODE_RESULT_NOT_ENOUGH_SPACE;
}

void RaisePEMError(int32_t Code) {
  switch (Code) {
    case PEM_DECODE_RESULT_INVALID_FORMAT:
      throw EElPEMError(Code, "Invalid file format (possibly not a PEM?)");
    case PEM_DECODE_RESULT_INVALID_PASSPHRASE:
      throw EElPEMError(Code, "Incorrect password");
    case PEM_DECODE_RESULT_NOT_ENOUGH_SPACE:
      throw EElPEMError(Code, "Not enough buffer space");
    case PEM_DECODE_RESULT_UNKNOWN_CIPHER:
      throw EElPEMError(Code, "Unsupported data encryption method");
    // PEM_DECODE_RESULT_OK and codes not listed return normally, so callers must not rely on this
    // function to throw.
    default:
      break;
  }
}

bool IsBase64(const void* Buffer, int32_t Size) {
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  return Base64Test(size_t(std::max(Size, 0)), [&](size_t i) { return int(p[i]); });
}

// Reads little-endian 16-bit units: 41 00 is 'A', while 41 01 has a non-zero high byte and fails
// the test. An odd last byte is ignored.
bool IsBase64Unicode(const void* Buffer, int32_t Size) {
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  return Base64Test(size_t(std::max(Size, 0)) / 2, [&](size_t i) { return p[2 * i + 1] ? -1 : int(p[2 * i]); });
}

// The size test must come first, as memcmp reads 11 bytes. False does not rule out a PEM block,
// since PEMDecodeBytes also accepts text before the BEGIN line.
bool HasPEMHeader(const void* Buffer, int32_t Size) {
  return Size > 10 && std::memcmp(Buffer, "-----BEGIN ", 11) == 0;
}

}  // namespace ovik
