/*
 * Translates between integer codes, comma-separated words and the core enumerations for
 * XML-signature and XAdES settings, and reads and writes three XAdES element lists through textual
 * configuration keys. A list access runs inside Guarded, which splits the name into key and index,
 * treats the Count key apart, checks the key, and only then fetches the element to read or change.
 * Lists grow one element at a time, so a caller has to write element 0 before element 1. Free XML
 * for commitment qualifiers goes through ParseConfigXML, which applies the size, document type and
 * nesting limits before content reaches a list. Nothing is kept between calls; the lists and the
 * scratch document belong to the caller.
 */
#include "components/ades/xml_utils.h"

#include <functional>

#include "asn1/oid_tables.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "pki/x509/certificate.h"
#include "rtl/string_list.h"
#include "rtl/text.h"
#include "rtl/trace.h"
#include "xml/xades/xades_roles.h"

namespace ovik {

// Ranks exist to be compared, so the gaps and the start at 8 matter less than the order.
// XAdES_E_X_Long is the one form that holds a rank alone: 13, between X at 12 and X_L at 14. A
// value outside the switch gets 0, below every known form.
int32_t XAdESFormRank(TSBXAdESForm Form) noexcept {
  switch (Form) {
    case XAdES_BES: case XAdES_E_BES: return 8;
    case XAdES: case XAdES_EPES: case XAdES_E_EPES: return 9;
    case XAdES_T: case XAdES_E_T: return 10;
    case XAdES_C: case XAdES_E_C: return 11;
    case XAdES_X: case XAdES_E_X: return 12;
    case XAdES_E_X_Long: return 13;
    case XAdES_X_L: case XAdES_E_X_L: return 14;
    case XAdES_A: case XAdES_E_A: return 15;
  }
  return 0;
}

// Forms that are already plain, and values the switch does not know, come back unchanged. For
// XAdES_E_X_Long the result ranks higher than the input, 14 against 13, so it makes a difference
// whether ranks are compared before or after this call.
TSBXAdESForm XAdESPlainForm(TSBXAdESForm Form) noexcept {
  switch (Form) {
    case XAdES_E_BES: return XAdES_BES;
    case XAdES_E_EPES: return XAdES_EPES;
    case XAdES_E_T: return XAdES_T;
    case XAdES_E_C: return XAdES_C;
    case XAdES_E_X: return XAdES_X;
    case XAdES_E_X_Long: case XAdES_E_X_L: return XAdES_X_L;
    case XAdES_E_A: return XAdES_A;
    default: return Form;
  }
}

// Codes equal the enumeration's own ordinals, without a shift. A value past the last known method
// gives 0, which GetCanonicalizationMethodNative accepts as the first enumerator, so 0 cannot be
// read as an error mark here.
int32_t CXMLUtils::GetCanonicalizationMethod(TElXMLCanonicalizationMethod Value) noexcept {
  return Value <= xcmCanonComment_v1_1 ? int32_t(Value) : 0;
}

TElXMLCanonicalizationMethod CXMLUtils::GetCanonicalizationMethodNative(int32_t Value) {
  // The range check has to come before the cast, which would turn any integer into an enumerator
  // without complaint.
  if (Value < 0 || Value > int32_t(xcmCanonComment_v1_1))
    CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Unsupported canonicalization method");
  return TElXMLCanonicalizationMethod(Value);
}

// Codes are the ordinal plus one, which leaves 0 free to mean an unknown version.
// GetXAdESVersionNative subtracts the one again and raises on 0, so the unknown code does not
// convert back.
int32_t CXMLUtils::GetXAdESVersion(TSBXAdESVersion Value) noexcept {
  return Value <= XAdES_v1_4_1 ? int32_t(Value) + 1 : 0;
}

TSBXAdESVersion CXMLUtils::GetXAdESVersionNative(int32_t Value) {
  if (Value < 1 || Value > 4) CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Unsupported XAdES version");
  return TSBXAdESVersion(Value - 1);
}

int32_t CXMLUtils::GetXAdESForm(TSBXAdESForm Value) noexcept { return Value <= XAdES_E_A ? int32_t(Value) + 1 : 0; }

// Accepts 1 to 16 and undoes the shift made by GetXAdESForm: code 1 becomes ordinal 0 and code 16
// becomes ordinal 15. If a form is added to the enumeration, this bound and the one in
// GetXAdESForm have to move together.
TSBXAdESForm CXMLUtils::GetXAdESFormNative(int32_t Value) {
  if (Value < 1 || Value > 16) CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Unsupported XAdES form");
  return TSBXAdESForm(Value - 1);
}

// These codes do not follow the enumeration's order, so each is spelled out and arithmetic on them
// is meaningless. Types without a case report 0.
int32_t CXMLUtils::GetXAdESTimestampType(TSBXAdESTimestampType Value) noexcept {
  switch (Value) {
    case xttIndividualDataObjects: return 10;
    case xttAllDataObjects: return 11;
    case xttSignature: return 12;
    case xttRefsOnly: return 13;
    case xttSigAndRefs: return 14;
    case xttArchive: return 7;
    default: return 0;
  }
}

namespace {

constexpr int32_t kUnsupportedKeyTypeCode = SB_ERROR_FACILITY_XMLSIG + 5;
constexpr int32_t kUnsupportedHashCode = SB_ERROR_FACILITY_XMLSIG + 4;

// One row per hash. The RSA and PSS columns are always filled and can use the enumeration type;
// DSA and EC are plain int so that they can hold -1.
struct SigMethodRow {
  int32_t Hash;
  TElXMLSignatureMethod RSA, PSS;
  int DSA, EC;  // -1: the key cannot sign with this hash
};

const SigMethodRow kSigMethods[] = {
    {SB_ALGORITHM_DGST_SHA1, xsmRSA_SHA1, xsmRSA_PSS_SHA1_MGF1, xsmDSS, xsmECDSA_SHA1},
    {SB_ALGORITHM_DGST_MD5, xsmRSA_MD5, xsmRSA_PSS_MD5_MGF1, -1, -1},
    {SB_ALGORITHM_DGST_SHA224, xsmRSA_SHA224, xsmRSA_PSS_SHA224_MGF1, -1, xsmECDSA_SHA224},
    {SB_ALGORITHM_DGST_SHA256, xsmRSA_SHA256, xsmRSA_PSS_SHA256_MGF1, xsmDSA_SHA256, xsmECDSA_SHA256},
    {SB_ALGORITHM_DGST_SHA384, xsmRSA_SHA384, xsmRSA_PSS_SHA384_MGF1, -1, xsmECDSA_SHA384},
    {SB_ALGORITHM_DGST_SHA512, xsmRSA_SHA512, xsmRSA_PSS_SHA512_MGF1, -1, xsmECDSA_SHA512},
    {SB_ALGORITHM_DGST_RIPEMD160, xsmRSA_RIPEMD160, xsmRSA_PSS_RIPEMD160_MGF1, -1, xsmECDSA_RIPEMD160},
    {SB_ALGORITHM_DGST_WHIRLPOOL, xsmRSA_Whirlpool, xsmRSA_PSS_Whirlpool_MGF1, -1, xsmECDSA_Whirlpool},
};

// The shared list parse: each piece must be a word the caller knows;
// false when one is not.
bool ParseWordList(const std::string& Value, const std::function<bool(const std::string&)>& Word) {
  // Lowering the case here means the words compared by callers must be written in lower case, or
  // they never match.
  std::string rest = LowerCase(Trim(Value));
  // Both an empty text and "none" succeed without calling Word, so the caller keeps its initial
  // value. "none" is special only when it stands alone: in "crl,none" it is passed to Word like
  // any other piece.
  if (rest.empty() || rest == "none") return true;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string piece = Trim(rest.substr(0, comma));
    // Word may already have accepted earlier pieces when a later one fails, so callers must drop
    // what they gathered once the result is false. An empty piece fails too, as in "crl,,ocsp" or
    // ",crl".
    if (piece.empty() || !Word(piece)) return false;
    if (comma == std::string::npos) break;
    // After a trailing comma nothing is left and the loop ends normally, so "crl," is accepted and
    // means the same as "crl".
    rest = Trim(rest.substr(comma + 1));
  }
  return true;
}

struct DetailWord {
  const char* Word;
  uint32_t Bits;
};

const DetailWord kRefsWords[] = {
    {"certificate", 1u << xvrdCertificates},   {"crl", 1u << xvrdCRLs},
    {"ocsp", 1u << xvrdOCSPResponses},         {"attrcertificate", 1u << xvrdAttrCertificates},
    {"attrcrl", 1u << xvrdAttrCRLs},           {"attrocsp", 1u << xvrdAttrOCSPResponses},
    {"responderidbyname", 1u << xvrdResponderIDByName},
};
const DetailWord kValuesWords[] = {
    {"certificate", 1u << xvvdCertificates},   {"crl", 1u << xvvdCRLs},
    {"ocsp", 1u << xvvdOCSPResponses},         {"attrcertificate", 1u << xvvdAttrCertificates},
    {"attrcrl", 1u << xvvdAttrCRLs},           {"attrocsp", 1u << xvvdAttrOCSPResponses},
    {"allowduplication", 1u << xvvdAllowCertsDuplication},
};
// Here "allowduplication" stands for three flags at once, while in the other two tables it is a
// single flag.
const DetailWord kTimestampWords[] = {
    {"certificate", 1u << xtvdCertificates},
    {"crl", 1u << xtvdCRLs},
    {"ocsp", 1u << xtvdOCSPResponses},
    {"allowduplication",
     (1u << xtvdAllowCertsDuplication) | (1u << xtvdAllowCRLsDuplication) | (1u << xtvdAllowOCSPResponsesDuplication)},
};

// Writes words in table order, whatever order they were read in. A word covering several bits is
// written only when all of them are set: a value with just xtvdAllowCertsDuplication gives no
// "allowduplication", and that bit is lost if the text is read back. Bits without a word are left
// out as well, and 0 gives an empty text.
template <size_t N>
std::string DetailsToString(uint32_t Value, const DetailWord (&Words)[N]) {
  std::string out;
  for (const DetailWord& w : Words)
    if ((Value & w.Bits) == w.Bits) out += (out.empty() ? "" : ",") + std::string(w.Word);
  return out;
}

// Combines the bits of the listed words, so repeating a word has no effect. One unknown word
// discards the whole list in favour of Default, while an empty text or "none" is a valid list and
// gives 0, not Default.
template <size_t N>
uint32_t DetailsFromString(const std::string& Value, uint32_t Default, const DetailWord (&Words)[N]) {
  uint32_t out = 0;
  bool ok = ParseWordList(Value, [&](const std::string& piece) {
    for (const DetailWord& w : Words)
      if (piece == w.Word) {
        out |= w.Bits;
        return true;
      }
    return false;
  });
  return ok ? out : Default;
}

}  // namespace

TElXMLSignatureMethod CXMLUtils::GetSignatureMethodBasedOnCertificate(const TElX509Certificate* Cert,
                                                                      int32_t HashAlgorithm, bool UsePSS) {
  // A null certificate or one without key material leaves key null; each dynamic_cast then yields
  // null and the call ends in the unsupported key type error.
  const TElPublicKeyMaterial* key = Cert ? Cert->GetKeyMaterial() : nullptr;
  enum { kRSA, kDSA, kEC } kind;
  if (dynamic_cast<const TElRSAKeyMaterial*>(key)) kind = kRSA;
  else if (dynamic_cast<const TElDSAKeyMaterial*>(key)) kind = kDSA;
  else if (dynamic_cast<const TElECKeyMaterial*>(key)) kind = kEC;
  else CDavUtils::RaiseException(kUnsupportedKeyTypeCode, "Unsupported key type");
  for (const SigMethodRow& row : kSigMethods) {
    if (row.Hash != HashAlgorithm) continue;
    // UsePSS matters for RSA keys only; for DSA and EC keys it is ignored.
    int m = kind == kRSA ? int(UsePSS ? row.PSS : row.RSA) : kind == kDSA ? row.DSA : row.EC;
    // A known hash the key type cannot use leaves the loop and raises the same error as a hash
    // missing from the table. A DSA key with SHA-384 finds its row, reads -1 and ends there, while
    // an EC key with the same hash gets xsmECDSA_SHA384.
    if (m < 0) break;
    return TElXMLSignatureMethod(m);
  }
  CDavUtils::RaiseException(kUnsupportedHashCode, "Unsupported hash algorithm");
}

std::string CXMLUtils::RefsTimestampTypeToString(TSBXAdESReferenceTimestampType Value) {
  switch (Value) {
    case xrttRefsOnly: return "RefsOnly";
    case xrttSigAndRefs: return "SigAndRefs";
    case xrttBoth: return "SigAndRefs,RefsOnly";
    default: return "";
  }
}

// Order and repetition do not matter: "RefsOnly,SigAndRefs" gives xrttBoth just as the text
// written by RefsTimestampTypeToString does, and "RefsOnly,RefsOnly" stays xrttRefsOnly. An empty
// text gives xrttNone; Default is returned only when a word is unknown or a piece is empty.
TSBXAdESReferenceTimestampType CXMLUtils::RefsTimestampTypeFromString(const std::string& Value,
                                                                      TSBXAdESReferenceTimestampType Default) {
  TSBXAdESReferenceTimestampType out = xrttNone;
  bool sig = false, refs = false;
  bool ok = ParseWordList(Value, [&](const std::string& piece) {
    if (piece == "sigandrefs") {
      sig = true;
      out = refs ? xrttBoth : xrttSigAndRefs;
    } else if (piece == "refsonly") {
      refs = true;
      out = sig ? xrttBoth : xrttRefsOnly;
    } else {
      return false;
    }
    return true;
  });
  return ok ? out : Default;
}

std::string CXMLUtils::ValidationDataRefsDetailsToString(uint32_t Value) { return DetailsToString(Value, kRefsWords); }
uint32_t CXMLUtils::ValidationDataRefsDetailsFromString(const std::string& Value, uint32_t Default) {
  return DetailsFromString(Value, Default, kRefsWords);
}
std::string CXMLUtils::ValidationDataValuesDetailsToString(uint32_t Value) {
  return DetailsToString(Value, kValuesWords);
}
uint32_t CXMLUtils::ValidationDataValuesDetailsFromString(const std::string& Value, uint32_t Default) {
  return DetailsFromString(Value, Default, kValuesWords);
}
std::string CXMLUtils::TimestampValidationDataDetailsToString(uint32_t Value) {
  return DetailsToString(Value, kTimestampWords);
}
uint32_t CXMLUtils::TimestampValidationDataDetailsFromString(const std::string& Value, uint32_t Default) {
  return DetailsFromString(Value, Default, kTimestampWords);
}

// Turns a prefix list separated by semicolons or commas into one separated by spaces, so "ds;ec"
// becomes "ds ec". Runs of spaces inside the list are not collapsed: "ds, ec" keeps two.
std::string CXMLUtils::NormalizePrefix(const std::string& Value) {
  std::string s = Value;
  for (char& c : s)
    if (c == ';' || c == ',') c = ' ';
  s = Trim(s);
  // The order of these two tests matters: "#auto" maps to an empty text, which must not then be
  // turned into "#default". A value made up of separators alone is empty by now and becomes
  // "#default".
  if (s.empty()) return "#default";
  if (s == "#auto") return "";
  return s;
}

// --- list-valued keys ----------------------------------------------------------

namespace {

[[noreturn]] void IndexOutOfBound() { CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Property index out of bound"); }
[[noreturn]] void UnknownListKey(const std::string& Name) {
  CDavUtils::RaiseException("Unknown config property name: " + Name);
}

// The key and its index ("Key[2]"); a name without brackets is index 0.
void SplitIndexedName(const std::string& Name, std::string& Key, int32_t& Index) {
  size_t open = Name.find('[');
  // Since the name ends in ']' and holds a '[', the bracket found lies before the last character,
  // so the length computed below cannot wrap around. For "Key[2]" the bracket is at 3 and the
  // length is 6 - 3 - 2 = 1, which picks out "2".
  if (Name.size() > 3 && Name.back() == ']' && open != std::string::npos) {
    Key = Trim(Name.substr(0, open));
    Index = CDavUtils::StrToInt(Trim(Name.substr(open + 1, Name.size() - open - 2)));
  } else {
    Key = Name;
    Index = 0;
  }
}

// Runs a list operation; failures other than the framework's own become
// "Invalid value" with their message.
template <class F>
auto Guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const CoreException&) {
    // Rethrown as it is, so that the error code and message raised by the helpers inside the
    // operation reach the caller without the "Invalid value" wrapping.
    throw;
  } catch (const std::exception& e) {
    CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Invalid value: " + std::string(e.what()));
  }
}

std::string LinesOf(const std::vector<std::string>& Lines) {
  TStringList l;
  for (const std::string& s : Lines) l.Add(s);
  // Trimming removes any line break at the end of the joined text, but also white space at the
  // start of the first line and the end of the last.
  return Trim(l.GetText());
}

std::vector<std::string> LinesFrom(const std::string& Text) {
  TStringList l;
  l.SetText(Text);
  std::vector<std::string> out;
  for (int32_t i = 0; i < l.GetCount(); ++i) out.push_back(l.Get(i));
  return out;
}

// Out is written only on success; after a false result it holds whatever it held before, so the
// caller must not read it.
bool BoolText(const std::string& Value, bool& Out) {
  std::string v = LowerCase(Trim(Value));
  if (v == "true" || v == "1" || v == "yes") Out = true;
  else if (v == "false" || v == "0" || v == "no") Out = false;
  else return false;
  return true;
}

// The Count key of a list: fewer removes from the end; count and count + 1
// change nothing.
template <class List>
void SetListCount(List& L, const std::string& Value) {
  int32_t n = CDavUtils::StrToInt(Trim(Value));
  // With three elements, "1" deletes the elements at 2 and then 1, "3" and "4" are accepted
  // without effect, and "5" or a negative number raises. Raising the count never creates elements;
  // ItemForWrite does that.
  if (n < 0 || n > L.GetCount() + 1) IndexOutOfBound();
  while (L.GetCount() > n) L.Delete(L.GetCount() - 1);
}

// The element an index names; an index equal to the count appends one.
template <class List, class Make>
auto ItemForWrite(List& L, int32_t Index, Make make) {
  if (Index < 0 || Index > L.GetCount()) IndexOutOfBound();
  // With two elements, index 2 appends and index 3 raises, so no gaps can arise. The new element
  // stays in the list even if the value meant for it is refused afterwards.
  if (Index == L.GetCount()) L.Add(make());
  return L.GetItem(Index);
}

template <class List>
auto ItemForRead(List& L, int32_t Index) {
  // Unlike a write, a read at the count itself is an error, so looking up a property never
  // lengthens the list.
  if (Index < 0 || Index >= L.GetCount()) IndexOutOfBound();
  return L.GetItem(Index);
}

bool HasPrefix(const std::string& Name, const char* Prefix) { return StartsText(Prefix, Name); }

// Element keys in the order of the getters' and setters' cases.
const char* const kDataObjectFormatKeys[] = {"DataObjectFormatObjectReference",
                                             "DataObjectFormatMimeType",
                                             "DataObjectFormatEncoding",
                                             "DataObjectFormatDescription",
                                             "DataObjectFormatObjectIdentifier",
                                             "DataObjectFormatObjectIdentifierDescription",
                                             "DataObjectFormatObjectIdentifierDocumentationReferences",
                                             "DataObjectFormatObjectIdentifierQualifier"};
// The position of each key is the case number in both switches, and the last key is served by
// their default branch. A key appended here without a new case would silently be treated as the
// qualifiers XML.
const char* const kCommitmentKeys[] = {"CommitmentTypeIndicationAllSignedDataObjects",
                                       "CommitmentTypeIndicationObjectReference",
                                       "CommitmentTypeIndicationIdentifier",
                                       "CommitmentTypeIndicationIdentifierDescription",
                                       "CommitmentTypeIndicationIdentifierDocumentationReferences",
                                       "CommitmentTypeIndicationIdentifierQualifier",
                                       "CommitmentTypeIndicationQualifiersXML"};

template <size_t N>
int KeyIndex(const std::string& Key, const char* const (&Keys)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (SameText(Key, Keys[i])) return int(i);
  return -1;
}

}  // namespace

// The prefix only tells which list a name belongs to. A name with the right prefix and an unknown
// ending passes here and is refused later by the getter or setter.
bool CXMLUtils::IsDataObjectFormatConfigProp(const std::string& Name) { return HasPrefix(Name, "DataObjectFormat"); }
bool CXMLUtils::IsCommitmentTypeIndicationConfigProp(const std::string& Name) {
  return HasPrefix(Name, "CommitmentTypeIndication");
}
bool CXMLUtils::IsQualifyingPropertiesReferenceConfigProp(const std::string& Name) {
  return HasPrefix(Name, "QualifyingPropertiesReference");
}

std::string CXMLUtils::IdentifierQualifierToString(TSBXAdESQualifierType Value) {
  switch (Value) {
    case xqtOIDAsURN: return "OIDAsURN";
    case xqtOIDAsURI: return "OIDAsURI";
    default: return "";
  }
}

// Any other text, the empty one included, gives xqtNone without an error, so assigning a misspelt
// word clears the qualifier.
TSBXAdESQualifierType CXMLUtils::IdentifierQualifierFromString(const std::string& Value) {
  if (SameText(Value, "OIDAsURN")) return xqtOIDAsURN;
  if (SameText(Value, "OIDAsURI")) return xqtOIDAsURI;
  return xqtNone;
}

std::string CXMLUtils::GetDataObjectFormatConfigProp(TElXMLDataObjectFormatList& List, const std::string& Name) {
  return Guarded([&]() -> std::string {
    std::string key;
    int32_t index;
    SplitIndexedName(Name, key, index);
    // An index on the Count key is parsed but has no effect on the answer.
    if (SameText(key, "DataObjectFormatCount")) return IntToStr(List.GetCount());
    const int k = KeyIndex(key, kDataObjectFormatKeys);
    if (k < 0) UnknownListKey(Name);
    TElXMLDataObjectFormat* f = ItemForRead(List, index);
    switch (k) {
      case 0: return f->GetObjectReference();
      case 1: return f->GetMimeType();
      case 2: return f->GetEncoding();
      case 3: return f->GetDescription();
      case 4: return f->GetObjectIdentifier()->GetIdentifier();
      case 5: return f->GetObjectIdentifier()->GetDescription();
      case 6: return LinesOf(f->GetObjectIdentifier()->GetDocumentationReferences());
      default: return IdentifierQualifierToString(f->GetObjectIdentifier()->GetQualifier());
    }
  });
}

void CXMLUtils::SetDataObjectFormatConfigProp(TElXMLDataObjectFormatList& List, const std::string& Name,
                                              const std::string& Value) {
  Guarded([&]() {
    std::string key;
    int32_t index;
    SplitIndexedName(Name, key, index);
    if (SameText(key, "DataObjectFormatCount")) return SetListCount(List, Value);
    using Setter = void (*)(TElXMLDataObjectFormat*, const std::string&);
    // The lambdas capture nothing, which lets them convert to plain function pointers and keeps
    // the table static. The keys repeat those in kDataObjectFormatKeys, so a new property must be
    // added in both places and in the getter's switch.
    static const struct {
      const char* Key;
      Setter Set;
    } kKeys[] = {
        {"DataObjectFormatObjectReference", [](TElXMLDataObjectFormat* f, const std::string& v) { f->SetObjectReference(v); }},
        {"DataObjectFormatMimeType", [](TElXMLDataObjectFormat* f, const std::string& v) { f->SetMimeType(v); }},
        {"DataObjectFormatEncoding", [](TElXMLDataObjectFormat* f, const std::string& v) { f->SetEncoding(v); }},
        {"DataObjectFormatDescription", [](TElXMLDataObjectFormat* f, const std::string& v) { f->SetDescription(v); }},
        {"DataObjectFormatObjectIdentifier",
         [](TElXMLDataObjectFormat* f, const std::string& v) { f->GetObjectIdentifier()->SetIdentifier(v); }},
        {"DataObjectFormatObjectIdentifierDescription",
         [](TElXMLDataObjectFormat* f, const std::string& v) { f->GetObjectIdentifier()->SetDescription(v); }},
        {"DataObjectFormatObjectIdentifierDocumentationReferences",
         [](TElXMLDataObjectFormat* f, const std::string& v) {
           f->GetObjectIdentifier()->GetDocumentationReferences() = LinesFrom(v);
         }},
        {"DataObjectFormatObjectIdentifierQualifier",
         [](TElXMLDataObjectFormat* f, const std::string& v) {
           f->GetObjectIdentifier()->SetQualifier(IdentifierQualifierFromString(v));
         }},
    };
    for (const auto& k : kKeys)
      if (SameText(key, k.Key)) {
        // The element is fetched or created only after the key has matched, so an unknown name
        // raises without leaving an empty element behind.
        k.Set(ItemForWrite(List, index, [] { return std::make_unique<TElXMLDataObjectFormat>(XAdES_v1_3_2); }), Value);
        return;
      }
    UnknownListKey(Name);
  });
}

std::string CXMLUtils::GetCommitmentTypeIndicationConfigProp(TElXMLCommitmentTypeIndicationList& List,
                                                             const std::string& Name) {
  // The return type is spelled out because the branches return string literals as well as strings,
  // which deduction would reject.
  return Guarded([&]() -> std::string {
    std::string key;
    int32_t index;
    SplitIndexedName(Name, key, index);
    if (SameText(key, "CommitmentTypeIndicationCount")) return IntToStr(List.GetCount());
    const int k = KeyIndex(key, kCommitmentKeys);
    if (k < 0) UnknownListKey(Name);
    TElXMLCommitmentTypeIndication* c = ItemForRead(List, index);
    switch (k) {
      case 0: return c->GetAllSignedDataObjects() ? "True" : "False";
      case 1: return LinesOf(c->GetObjectReferences());
      case 2: return c->GetCommitmentTypeId()->GetIdentifier();
      case 3: return c->GetCommitmentTypeId()->GetDescription();
      case 4: return LinesOf(c->GetCommitmentTypeId()->GetDocumentationReferences());
      case 5: return IdentifierQualifierToString(c->GetCommitmentTypeId()->GetQualifier());
      default: return GetXAdESAnyTypeListAsXML(c->GetCommitmentTypeQualifiers());
    }
  });
}

void CXMLUtils::SetCommitmentTypeIndicationConfigProp(TElXMLCommitmentTypeIndicationList& List,
                                                      TElXMLDOMDocument* TmpXMLDocument, const std::string& Name,
                                                      const std::string& Value) {
  Guarded([&]() {
    std::string key;
    int32_t index;
    SplitIndexedName(Name, key, index);
    if (SameText(key, "CommitmentTypeIndicationCount")) return SetListCount(List, Value);
    const int k = KeyIndex(key, kCommitmentKeys);
    // This check has to precede ItemForWrite, which may append an element.
    if (k < 0) UnknownListKey(Name);
    TElXMLCommitmentTypeIndication* c =
        ItemForWrite(List, index, [] { return std::make_unique<TElXMLCommitmentTypeIndication>(XAdES_v1_3_2); });
    switch (k) {
      case 0: {
        bool b;
        // Text that is not a Boolean is not an error for this key: it is traced as a warning and
        // the flag stays as it was, which for an element just appended is its initial state.
        if (BoolText(Value, b)) c->SetAllSignedDataObjects(b);
        else
          GlobalTrace().Write(llWarning, "Components", "XAdES", "CXMLUtils", "SetCommitmentTypeIndicationConfigProp",
                              "The value of " + Name + " (" + Value + ") is not a Boolean; the value is kept");
        break;
      }
      case 1: c->GetObjectReferences() = LinesFrom(Value); break;
      case 2: c->GetCommitmentTypeId()->SetIdentifier(Value); break;
      case 3: c->GetCommitmentTypeId()->SetDescription(Value); break;
      case 4: c->GetCommitmentTypeId()->GetDocumentationReferences() = LinesFrom(Value); break;
      case 5: c->GetCommitmentTypeId()->SetQualifier(IdentifierQualifierFromString(Value)); break;
      default:
        // Replaces all qualifiers of the element rather than adding to them. This is the only key
        // that needs TmpXMLDocument.
        SetXAdESAnyTypeListFromXML(Value, TmpXMLDocument, c->GetCommitmentTypeQualifiers(),
                                   std::make_unique<TElXMLCommitmentTypeQualifier>(XAdES_v1_3_2),
                                   "CommitmentTypeQualifier");
    }
  });
}

std::string CXMLUtils::GetQualifyingPropertiesReferenceConfigProp(TElXMLQualifyingPropertiesReferenceList& List,
                                                                  const std::string& Name) {
  return Guarded([&]() -> std::string {
    std::string key;
    int32_t index;
    SplitIndexedName(Name, key, index);
    if (SameText(key, "QualifyingPropertiesReferenceCount")) return IntToStr(List.GetCount());
    bool id = SameText(key, "QualifyingPropertiesReferenceID");
    if (!id && !SameText(key, "QualifyingPropertiesReferenceURI")) UnknownListKey(Name);
    auto* r = dynamic_cast<xades::TElXMLQualifyingPropertiesReference*>(ItemForRead(List, index));
    // An element of another type reads as an empty text, whereas the setter raises for it.
    if (!r) return "";
    return id ? r->GetId() : r->GetURI();
  });
}

void CXMLUtils::SetQualifyingPropertiesReferenceConfigProp(TElXMLQualifyingPropertiesReferenceList& List,
                                                           const std::string& Name, const std::string& Value) {
  Guarded([&]() {
    std::string key;
    int32_t index;
    SplitIndexedName(Name, key, index);
    if (SameText(key, "QualifyingPropertiesReferenceCount")) return SetListCount(List, Value);
    bool id = SameText(key, "QualifyingPropertiesReferenceID");
    if (!id && !SameText(key, "QualifyingPropertiesReferenceURI")) UnknownListKey(Name);
    auto* r = dynamic_cast<xades::TElXMLQualifyingPropertiesReference*>(ItemForWrite(
        List, index, [] { return std::make_unique<xades::TElXMLQualifyingPropertiesReference>(XAdES_v1_3_2); }));
    if (!r) CDavUtils::RaiseInvalidObjectTypeException();
    if (id) r->SetId(Value);
    else r->SetURI(Value);
  });
}

// Joins the items' XML without a separator, so several items give a sequence of elements and not a
// document with one root. Items without content are skipped.
std::string CXMLUtils::GetXAdESAnyTypeListAsXML(const TElXMLAnyTypeList& List) {
  std::string out;
  for (int32_t i = 0; i < List.GetCount(); ++i)
    if (TElXMLDOMElement* e = List.GetItem(i)->GetContent()) out += e->GetOuterXML();
  return out;
}

namespace {

// Counts the element levels below Node; text and comments do not count. Limit shrinks by one per
// level and bounds the recursion, so a very deep tree is not walked to its end.
int32_t ElementDepth(TElXMLDOMNode* Node, int32_t Limit) {
  int32_t deepest = 0;
  for (TElXMLDOMNode* c = Node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    // A further element at the last permitted step is answered with a value that ends up above the
    // caller's limit. Starting from 32, this point is reached 31 levels below the start; a child
    // there returns 2, and the 31 levels above add up to 33.
    if (Limit <= 1) return Limit + 1;
    deepest = std::max(deepest, 1 + ElementDepth(c, Limit - 1));
  }
  return deepest;
}

}  // namespace

void CXMLUtils::ParseConfigXML(TElXMLDOMElement* Holder, const std::string& XML) {
  // Size and forbidden declarations are checked on the raw text, before the parser sees it.
  // Exactly 64 KiB still passes. The search that follows looks at the whole text, so the two
  // strings are refused inside comments and CDATA sections too.
  if (XML.size() > kMaxConfigXMLSize) CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "XML value too large");
  // Entity declarations could only come with a document type; none is
  // accepted here, so no entity reaches outside the text.
  if (XML.find("<!DOCTYPE") != std::string::npos || XML.find("<!ENTITY") != std::string::npos)
    CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Document type declarations are not allowed");
  Holder->SetInnerXML(XML);
  // Nesting can only be measured on the parsed tree, so by now Holder has content; it is emptied
  // before raising so that a caller does not keep the refused XML.
  if (ElementDepth(Holder, kMaxConfigXMLDepth) > kMaxConfigXMLDepth) {
    Holder->ClearChildren();
    CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "XML value nested too deeply");
  }
}

void CXMLUtils::SetXAdESAnyTypeListFromXML(const std::string& XML, TElXMLDOMDocument* TmpXMLDocument,
                                           TElXMLAnyTypeList& List, std::unique_ptr<TElXMLAnyType> TemplItem,
                                           const std::string& ItemName) {
  // Cleared before parsing, so refused XML leaves an empty list and not the previous items.
  List.Clear();
  std::unique_ptr<TElXMLDOMElement> holder(TmpXMLDocument->CreateElement(" "));
  ParseConfigXML(holder.get(), XML);
  // These pointers do not own their elements; they stay valid only while holder lives. Only direct
  // children count, and they are matched by local name, so a namespace prefix makes no difference.
  std::vector<TElXMLDOMElement*> items;
  for (TElXMLDOMNode* c = holder->GetFirstChild(); c; c = c->GetNextSibling())
    if (c->GetNodeType() == ELEMENT_NODE && c->GetLocalName() == ItemName)
      items.push_back(static_cast<TElXMLDOMElement*>(c));
  // Without a matching element the whole text becomes the content of a single item, inside an
  // element named "temp". It is parsed a second time because the first tree belongs to holder and
  // is freed with it. Once at least one match exists, other siblings are dropped instead.
  if (items.empty()) {
    std::unique_ptr<TElXMLDOMElement> wrap(TmpXMLDocument->CreateElement("temp"));
    ParseConfigXML(wrap.get(), XML);
    TemplItem->SetContent(wrap.release());
    List.Add(std::move(TemplItem));
    return;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    std::unique_ptr<TElXMLAnyType> item;
    // The template itself goes to the last item, so each clone is taken while it still has no
    // content. With three elements, items 0 and 1 are clones and item 2 is the template; moving it
    // out earlier would leave nothing to clone.
    if (i + 1 < items.size()) item.reset(static_cast<TElXMLAnyType*>(TemplItem->Clone().release()));
    else item = std::move(TemplItem);
    // A deep copy is needed because the original is destroyed together with holder when the method
    // returns.
    item->SetContent(static_cast<TElXMLDOMElement*>(items[i]->CloneNodeTo(true, TmpXMLDocument)));
    List.Add(std::move(item));
  }
}

}  // namespace ovik
