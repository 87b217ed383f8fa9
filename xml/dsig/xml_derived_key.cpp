/*
 * Reads and writes the DerivedKey element of XML Encryption and runs its two derivations.
 * TElXMLKeyInfoDerivedKeyData picks a method object by the Algorithm URI and hands it the
 * KeyDerivationMethod element; the method checks the URI again and reads its own parameters. No
 * key is computed during loading: that happens when a caller invokes DeriveKey on the method. The
 * save methods build detached elements which the caller must attach or delete, and errors are
 * reported by exception.
 */
#include "xml/dsig/xml_derived_key.h"

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/front/symmetric_crypto.h"
#include "crypto/keyfile/pkcs5.h"
#include "rtl/text.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

namespace {

std::string Enc11(const char* name) { return std::string(SXMLEnc11Namespace) + name; }

[[noreturn]] void DerivedKeyInvalidElement() { throw EElXMLError(SXMLInvalidElementCode, SXMLInvalidElement); }

// Either the namespace or the literal prefix xenc11 is enough, but the local name must match. A
// null element raises a different exception class than a wrong one.
void CheckEnc11Element(TElXMLDOMElement* element, const char* name) {
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  if (element->GetLocalName() != name ||
      (element->GetNamespaceURI() != SXMLEnc11Namespace && element->GetPrefix() != "xenc11"))
    throw EElXMLError(SXMLInvalidElementCode, Format(SXMLInvalidElementExpected, "xenc11", name));
}

// The element has no parent yet: until it is appended somewhere, the calling code has to delete it
// on failure.
TElXMLDOMElement* NewEnc11Element(TElXMLDOMDocument* document, const char* name) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  return document->CreateElementNS(SXMLEnc11Namespace, name);
}

TElXMLDOMElement* Enc11Descendant(TElXMLDOMElement* e, const char* name) {
  return FindElementByNameNS(e, name, SXMLEnc11Namespace);
}

void SetElementText(TElXMLDOMElement* e, const std::string& text) {
  TElXMLCustomFormatter::DoSetText(nullptr, e, text, ttNormal);
}

// Bit strings are hexadecimal with a first octet of unused bits, always 00 here.
ByteArray BitStringFromText(const std::string& text) {
  // "000102" gives the bytes 01 02, and "00" alone an empty value. An odd number of digits, an
  // empty text or a non-hex character is refused.
  if (text.size() % 2 != 0 || text.size() < 2) DerivedKeyInvalidElement();
  ByteArray bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    int32_t hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) DerivedKeyInvalidElement();
    bytes.push_back(uint8_t(hi << 4 | lo));
  }
  // A first octet other than 00 would mean a value that ends inside a byte, which the byte arrays
  // here cannot express.
  if (bytes[0] != 0) DerivedKeyInvalidElement();
  return ByteArray(bytes.begin() + 1, bytes.end());
}

// An empty value is written "00" too: an empty attribute would not read back.
std::string BitStringText(ByteSpan v) { return "00" + BinaryToHex(v, true); }

// A decimal count read from a document: an integer within (0, max].
int32_t BoundedCount(TElXMLDOMElement* e, int32_t max) {
  int32_t v = 0;
  // Text that is no integer raises EConvertError, while a number out of range is an
  // invalid-element error, so a load can fail with either type.
  if (!TryStrToInt(Trim(GetTextContent(e)), v)) throw EConvertError("'" + GetTextContent(e) + "' is not a valid integer value");
  // With max 1024, the value 1024 passes, while 0, -1 and 1025 are refused.
  if (v <= 0 || v > max) DerivedKeyInvalidElement();
  return v;
}

}  // namespace

// Stores the URI without judging it. The derived classes call this first and then compare the
// result with their own URI.
void TElXMLKeyInfoKeyDerivationMethod::LoadFromXML(TElXMLDOMElement* element) {
  CheckEnc11Element(element, "KeyDerivationMethod");
  FAlgorithm = element->GetAttribute("Algorithm");
}

// Makes the outer element only; derived classes append their parameters to it.
TElXMLDOMElement* TElXMLKeyInfoKeyDerivationMethod::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter*) {
  TElXMLDOMElement* e = NewEnc11Element(document, "KeyDerivationMethod");
  e->SetAttribute("Algorithm", FAlgorithm);
  return e;
}

// Ready for use without loading: SHA-256 as digest and empty info fields, until setters or
// LoadFromXML change them.
TElXMLKeyInfoConcatKDFDerivationMethod::TElXMLKeyInfoConcatKDFDerivationMethod()
    : FDigestMethod(std::string(SXMLEncNamespace) + "sha256") {
  FAlgorithm = Enc11("ConcatKDF");
}

void TElXMLKeyInfoConcatKDFDerivationMethod::LoadFromXML(TElXMLDOMElement* element) {
  TElXMLKeyInfoKeyDerivationMethod::LoadFromXML(element);
  if (FAlgorithm != Enc11("ConcatKDF")) DerivedKeyInvalidElement();
  TElXMLDOMElement* params = Enc11Descendant(element, "ConcatKDFParams");
  if (!params) DerivedKeyInvalidElement();
  // An empty result from GetAttribute is refused, so a field with no content has to be written as
  // "00" and not as an empty attribute.
  auto required = [&](const char* name) {
    std::string t = params->GetAttribute(name);
    if (t.empty()) DerivedKeyInvalidElement();
    return BitStringFromText(t);
  };
  // Nothing given is allowed here and yields an empty array, so loading an object again also
  // clears what an earlier element had set.
  auto optional = [&](const char* name) {
    std::string t = params->GetAttribute(name);
    return t.empty() ? ByteArray() : BitStringFromText(t);
  };
  FAlgorithmID = required("AlgorithmID");
  FPartyUInfo = required("PartyUInfo");
  FPartyVInfo = required("PartyVInfo");
  FSuppPubInfo = optional("SuppPubInfo");
  FSuppPrivInfo = optional("SuppPrivInfo");
  TElXMLDOMElement* dm = FindElementByNameNS(params, "DigestMethod", SXMLDSigNamespace);
  if (!dm) DerivedKeyInvalidElement();
  // Stored as found. A digest without a mapping is refused by DeriveKey, not at load.
  FDigestMethod = dm->GetAttribute("Algorithm");
}

TElXMLDOMElement* TElXMLKeyInfoConcatKDFDerivationMethod::SaveToXMLEx(TElXMLDOMDocument* document,
                                                                      TElXMLCustomFormatter* f) {
  TElXMLDOMElement* e = TElXMLKeyInfoKeyDerivationMethod::SaveToXMLEx(document, f);
  TElXMLDOMElement* params = NewEnc11Element(document, "ConcatKDFParams");
  e->AppendChild(params);
  params->SetAttribute("AlgorithmID", BitStringText(FAlgorithmID));
  params->SetAttribute("PartyUInfo", BitStringText(FPartyUInfo));
  params->SetAttribute("PartyVInfo", BitStringText(FPartyVInfo));
  // The three above are written even when empty because loading demands them; these two are left
  // out and read back as empty.
  if (!FSuppPubInfo.empty()) params->SetAttribute("SuppPubInfo", BitStringText(FSuppPubInfo));
  if (!FSuppPrivInfo.empty()) params->SetAttribute("SuppPrivInfo", BitStringText(FSuppPrivInfo));
  TElXMLDOMElement* dm = document->CreateElementNS(SXMLDSigNamespace, "DigestMethod");
  dm->SetAttribute("Algorithm", FDigestMethod);
  params->AppendChild(dm);
  return e;
}

// Hashes counter, secret and other info once per block and joins the blocks until keyBits are
// covered. A keyBits of zero or less gives an empty key.
ByteArray TElXMLKeyInfoConcatKDFDerivationMethod::DeriveKey(ByteSpan secret, int32_t keyBits) {
  int32_t hash = 0, hashBits = 0;
  // The URIs come from three namespaces: sha1 from XML Signature, sha256 and sha512 from XML
  // Encryption, sha384 from dsig-more. The digest length in hashBits must match hash, since the
  // block count rests on it.
  if (FDigestMethod == std::string(SXMLDSigNamespace) + "sha1") hash = 0x7101, hashBits = 160;
  else if (FDigestMethod == std::string(SXMLEncNamespace) + "sha256") hash = 0x7104, hashBits = 256;
  else if (FDigestMethod == std::string(SXMLDSigMoreNamespace) + "sha384") hash = 0x7105, hashBits = 384;
  else if (FDigestMethod == std::string(SXMLEncNamespace) + "sha512") hash = 0x7106, hashBits = 512;
  else throw EElXMLSecurityError(SXMLHashNotSupportedCode, "Hash algorithm not supported");
  // Rounds up: 384 bits from SHA-256 need (384 + 255) / 256 = 2 blocks, which give 64 bytes, cut
  // to 48 at the end.
  int32_t reps = keyBits > 0 ? (keyBits + hashBits - 1) / hashBits : 0;
  // This order is part of the derivation, and the pieces are joined without lengths between them.
  // Both parties must supply the same bytes, or their keys differ.
  ByteArray otherInfo = FAlgorithmID;
  for (const ByteArray* part : {&FPartyUInfo, &FPartyVInfo, &FSuppPubInfo, &FSuppPrivInfo})
    otherInfo.insert(otherInfo.end(), part->begin(), part->end());
  TElHashFunction fn(hash);
  ByteArray out;
  // Counts from 1, not 0, as the Concat KDF demands. The number enters the hash as four bytes,
  // high byte first, so the first block starts with 00 00 00 01.
  for (int32_t counter = 1; counter <= reps; ++counter) {
    // One hash object serves the whole loop, so the previous block's state must go first.
    fn.Reset();
    const uint8_t c[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8), uint8_t(counter)};
    fn.UpdateBytes(c);
    fn.UpdateBytes(secret);
    fn.UpdateBytes(otherInfo);
    ByteArray block = fn.Finish();
    out.insert(out.end(), block.begin(), block.end());
  }
  // A keyBits that is not a multiple of 8 is rounded down: 130 gives 16 bytes.
  if (size_t(keyBits / 8) < out.size()) out.resize(size_t(keyBits / 8));
  return out;
}

// A salt spelled out in Specified is the one form accepted; without that child loading fails.
void TElXMLPBKDF2Salt::LoadFromXML(TElXMLDOMElement* element) {
  CheckEnc11Element(element, "Salt");
  TElXMLDOMElement* specified = Enc11Descendant(element, "Specified");
  if (!specified) DerivedKeyInvalidElement();
  FSpecified = Base64TextToBytes(GetTextContent(specified));
}

TElXMLDOMElement* TElXMLPBKDF2Salt::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter*) {
  TElXMLDOMElement* salt = NewEnc11Element(document, "Salt");
  // An empty salt is refused on save. The new element has no parent, so it is deleted before the
  // throw.
  if (FSpecified.empty()) {
    delete salt;
    throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  }
  TElXMLDOMElement* specified = NewEnc11Element(document, "Specified");
  SetElementText(specified, BytesToBase64Text(FSpecified));
  salt->AppendChild(specified);
  return salt;
}

// HMAC-SHA256 is the choice until loading or a setter replaces it.
TElXMLPRFAlgorithmIdentifierType::TElXMLPRFAlgorithmIdentifierType()
    : FAlgorithm(std::string(SXMLDSigMoreNamespace) + "hmac-sha256") {}

// The URI is not checked here; DeriveKey of the PBKDF2 method turns down one it cannot map.
void TElXMLPRFAlgorithmIdentifierType::LoadFromXML(TElXMLDOMElement* element) {
  CheckEnc11Element(element, "PRF");
  FAlgorithm = element->GetAttribute("Algorithm");
}

TElXMLDOMElement* TElXMLPRFAlgorithmIdentifierType::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter*) {
  TElXMLDOMElement* e = NewEnc11Element(document, "PRF");
  e->SetAttribute("Algorithm", FAlgorithm);
  return e;
}

// Iteration count and key length stay 0, which SaveToXMLEx refuses: without a load the caller has
// to set both, and a salt.
TElXMLKeyInfoPBKDF2DerivationMethod::TElXMLKeyInfoPBKDF2DerivationMethod() { FAlgorithm = Enc11("pbkdf2"); }

void TElXMLKeyInfoPBKDF2DerivationMethod::LoadFromXML(TElXMLDOMElement* element) {
  TElXMLKeyInfoKeyDerivationMethod::LoadFromXML(element);
  if (FAlgorithm != Enc11("pbkdf2")) DerivedKeyInvalidElement();
  TElXMLDOMElement* params = Enc11Descendant(element, "PBKDF2-params");
  if (!params) DerivedKeyInvalidElement();
  TElXMLDOMElement* count = Enc11Descendant(params, "IterationCount");
  TElXMLDOMElement* length = Enc11Descendant(params, "KeyLength");
  if (!count || !length) DerivedKeyInvalidElement();
  // Each field is stored as soon as it passes, so a later failure, such as a missing PRF, leaves
  // the object partly updated.
  FIterationCount = BoundedCount(count, XMLPBKDF2MaxIterationCount);
  FKeyLength = BoundedCount(length, XMLPBKDF2MaxKeyLength);
  TElXMLDOMElement* salt = Enc11Descendant(params, "Salt");
  if (!salt) DerivedKeyInvalidElement();
  FSalt.LoadFromXML(salt);
  TElXMLDOMElement* prf = Enc11Descendant(params, "PRF");
  if (!prf) DerivedKeyInvalidElement();
  FPRF.LoadFromXML(prf);
}

TElXMLDOMElement* TElXMLKeyInfoPBKDF2DerivationMethod::SaveToXMLEx(TElXMLDOMDocument* document,
                                                                   TElXMLCustomFormatter* f) {
  // Tested before an element exists, so this throw leaves nothing to free.
  if (FIterationCount == 0 || FKeyLength == 0) DerivedKeyInvalidElement();
  TElXMLDOMElement* e = TElXMLKeyInfoKeyDerivationMethod::SaveToXMLEx(document, f);
  try {
    TElXMLDOMElement* params = NewEnc11Element(document, "PBKDF2-params");
    // Attached before it is filled, so that the catch needs to delete e alone, for instance when
    // an empty salt makes the next call throw.
    e->AppendChild(params);
    // The children follow the schema's order: Salt, IterationCount, KeyLength, PRF.
    params->AppendChild(FSalt.SaveToXMLEx(document, f));
    TElXMLDOMElement* count = NewEnc11Element(document, "IterationCount");
    SetElementText(count, IntToStr(FIterationCount));
    params->AppendChild(count);
    TElXMLDOMElement* length = NewEnc11Element(document, "KeyLength");
    SetElementText(length, IntToStr(FKeyLength));
    params->AppendChild(length);
    params->AppendChild(FPRF.SaveToXMLEx(document, f));
  } catch (...) {
    delete e;
    throw;
  }
  return e;
}

ByteArray TElXMLKeyInfoPBKDF2DerivationMethod::DeriveKey(ByteSpan password, int32_t) {
  // Used for its key derivation alone: nothing is encrypted, and the pseudo-random function is set
  // below from FPRF.
  TElPKCS5PBE pbe(SB_ALGORITHM_CNT_AES128, SB_ALGORITHM_DGST_SHA256, true);
  const std::string& prf = FPRF.GetAlgorithm();
  int32_t id = 0;
  // The SHA-1 form belongs to the XML Signature namespace, the three longer ones to dsig-more, so
  // the prefix cannot be shared.
  if (prf == std::string(SXMLDSigNamespace) + "hmac-sha1") id = SB_ALGORITHM_MAC_HMACSHA1;
  else if (prf == std::string(SXMLDSigMoreNamespace) + "hmac-sha256") id = SB_ALGORITHM_MAC_HMACSHA256;
  else if (prf == std::string(SXMLDSigMoreNamespace) + "hmac-sha384") id = SB_ALGORITHM_MAC_HMACSHA384;
  else if (prf == std::string(SXMLDSigMoreNamespace) + "hmac-sha512") id = SB_ALGORITHM_MAC_HMACSHA512;
  else throw EElXMLSecurityError(SXMLHashNotSupportedCode, "Hash algorithm not supported");
  pbe.SetPseudoRandomFunction(id);
  pbe.SetSalt(FSalt.GetSpecified());
  pbe.SetIterationCount(FIterationCount);
  // The length is passed in bits: a KeyLength of 32 becomes 256. A loaded length is at most 1024,
  // so its product stays within 8192.
  SecureBytes key = pbe.DeriveKey(password, FKeyLength * 8);
  return ByteArray(key.begin(), key.end());
}

// A ConcatKDF method is made at once, so SaveToXML has a method to write before any load.
TElXMLKeyInfoDerivedKeyData::TElXMLKeyInfoDerivedKeyData(bool ownsObjects)
    : TElXMLKeyInfoData(ownsObjects),
      FKeyMaterial(std::make_unique<TElSymmetricKeyMaterial>()),
      FKeyDerivationMethod(std::make_unique<TElXMLKeyInfoConcatKDFDerivationMethod>()) {}

TElXMLKeyInfoDerivedKeyData::TElXMLKeyInfoDerivedKeyData(bool ownsObjects, TElCustomCryptoProviderManager* manager,
                                                         TElCustomCryptoProvider* provider)
    : TElXMLKeyInfoData(ownsObjects, manager),
      FKeyMaterial(TElSymmetricKeyMaterial::CreateWithManager(manager, provider)),
      FKeyDerivationMethod(std::make_unique<TElXMLKeyInfoConcatKDFDerivationMethod>()) {}

TElXMLKeyInfoDerivedKeyData::~TElXMLKeyInfoDerivedKeyData() = default;

// Attributes are replaced on each load, but the names and the method keep their former values when
// the element has no child for them. If a child occurs twice, the later one counts.
void TElXMLKeyInfoDerivedKeyData::LoadFromXML(TElXMLDOMElement* element) {
  CheckEnc11Element(element, "DerivedKey");
  FId = element->GetAttribute("Id");
  FType = element->GetAttribute("Type");
  FRecipient = element->GetAttribute("Recipient");
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    auto* e = dynamic_cast<TElXMLDOMElement*>(c);
    // Text nodes and elements of other namespaces are passed over, for example a ReferenceList
    // from the older XML Encryption namespace. An unknown name within xenc11 is an error below.
    if (!e || (e->GetNamespaceURI() != SXMLEnc11Namespace && e->GetPrefix() != "xenc11")) continue;
    const std::string name = e->GetLocalName();
    if (name == "KeyDerivationMethod") {
      const std::string alg = e->GetAttribute("Algorithm");
      std::unique_ptr<TElXMLKeyInfoKeyDerivationMethod> method;
      if (alg == Enc11("ConcatKDF")) method = std::make_unique<TElXMLKeyInfoConcatKDFDerivationMethod>();
      else if (alg == Enc11("pbkdf2")) method = std::make_unique<TElXMLKeyInfoPBKDF2DerivationMethod>();
      else DerivedKeyInvalidElement();
      // Installed before it is loaded: if its parameters are bad, the exception leaves this object
      // with the new, half-filled method.
      FKeyDerivationMethod = std::move(method);
      FKeyDerivationMethod->LoadFromXML(e);
    } else if (name == "DerivedKeyName") {
      FDerivedKeyName = GetTextContent(e);
    } else if (name == "MasterKeyName") {
      FMasterKeyName = GetTextContent(e);
    } else {
      DerivedKeyInvalidElement();
    }
  }
}

// Returns an unattached element that the caller owns. The method goes first and the names after
// it, which is the order the schema sets.
TElXMLDOMElement* TElXMLKeyInfoDerivedKeyData::SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  TElXMLDOMElement* dk = NewEnc11Element(document, "DerivedKey");
  try {
    DeclarePrefixListNamespaces(dk, "xenc11", SXMLEnc11Namespace);
    if (!FId.empty()) dk->SetAttribute("Id", FId);
    if (!FType.empty()) dk->SetAttribute("Type", FType);
    if (!FRecipient.empty()) dk->SetAttribute("Recipient", FRecipient);
    dk->AppendChild(FKeyDerivationMethod->SaveToXMLEx(document, f));
    for (auto [name, value] : {std::pair{"DerivedKeyName", &FDerivedKeyName}, std::pair{"MasterKeyName", &FMasterKeyName}}) {
      // An empty name is left out rather than written as an empty element.
      if (value->empty()) continue;
      TElXMLDOMElement* e = NewEnc11Element(document, name);
      SetElementText(e, *value);
      dk->AppendChild(e);
    }
  } catch (...) {
    delete dk;
    throw;
  }
  return dk;
}

}  // namespace ovik
