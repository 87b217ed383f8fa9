// Probe commands of the record façades:
//   facade cert FILE [--password P] [--key FILE] [--set PROP=VALUE]... PROP...
//       loads FILE through the façade's path constructor (with the password,
//       with the key file), writes the properties in order, then prints each
//       PROP as PROP=value (bytes in upper-case hex, enumerations as ordinals,
//       Booleans as true/false). A failure prints
//       Exception=CLASS: MESSAGE (and Reason=CLASS: MESSAGE when it carries
//       one); a failed load ends there, a failed write goes on; exit 3.
//   facade crl FILE [--stream]
//   facade ocsp FILE [--stream]
//       the same, every property printed, through the location constructor,
//       or the stream constructor over the opened file.
//   facade new pdfsig|widget|asicsig|archived [--set PROP=VALUE]... PROP...
//       the same on a new owned record (a PDF signature, its widget, an
//       ASiC signature, a container entry); a write goes to the property's
//       setter from text (Booleans true/false, bytes in hex, numbers and
//       enumerations as decimal ordinals).
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <map>
#include <memory>
#include <string>

#include "components/asic/asic_record_facades.h"
#include "components/pdf/pdf_facades.h"
#include "components/pki/records/certificate_facade.h"
#include "components/pki/records/revocation_facade.h"
#include "cert_setters.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/text.h"

namespace {
namespace facade_cmd {

using namespace ovik;
using ovik::probe::Args;

const char* const kUsage =
    "facade cert FILE [--password P] [--key FILE] [--set PROP=VALUE]... PROP... | facade crl FILE [--stream] | "
    "facade ocsp FILE [--stream] | facade new pdfsig|widget|asicsig|archived [--set PROP=VALUE]... PROP...";

// The getter's return type picks the overload, and with it the printed form: bytes 0A FF print as
// 0AFF, a bool as a word. Scoped enumerations convert to none of these, so a getter returning one
// needs an explicit int32_t cast in its table.
std::string Text(bool v) { return v ? "true" : "false"; }
std::string Text(int32_t v) { return std::to_string(v); }
std::string Text(const ByteArray& v) { return BinaryToHex(v); }
std::string Text(const std::string& v) { return v; }
std::string Text(int64_t v) { return std::to_string(v); }

// Prints what was raised; the reason of a RozozuRazivuzeException too.
void PrintRaised(const std::exception& e) {
  probe::PrintLine("Exception=" + ExceptionClassName(e) + ": " + e.what());
  auto* wrapped = dynamic_cast<const RozozuRazivuzeException*>(&e);
  // A null reason must stop here, since rethrowing a null exception pointer is undefined.
  if (!wrapped || !wrapped->GetReason()) return;
  // A stored exception can be inspected only by throwing it again. Just one level is printed: a
  // reason inside the reason is not followed.
  try {
    std::rethrow_exception(wrapped->GetReason());
  } catch (const std::exception& inner) {
    probe::PrintLine("Reason=" + ExceptionClassName(inner) + ": " + inner.what());
  }
}

// Maps a property name to a function that returns its text. The map is sorted by name, which fixes
// the order in which AllNames lists the properties.
template <class F>
using Getters = std::map<std::string, std::function<std::string(const F&)>>;
// Builds the key and the getter call from one token, so the printed name and the method called
// cannot drift apart. The generic lambda lets every record type share the macro.
#define OVIK_GET(Name) {#Name, [](const auto& f) { return Text(f.Get##Name()); }}

// Built on the first call and shared afterwards, like the other tables. A property missing here is
// answered with "not a property" and exit 1, even if the façade has a getter for it.
const Getters<TsbxCertificate>& CertGetters() {
  static const Getters<TsbxCertificate> g = {
      OVIK_GET(Bytes), OVIK_GET(CA), OVIK_GET(CAKeyID), OVIK_GET(CRLDistributionPoints), OVIK_GET(Curve),
      OVIK_GET(Fingerprint), OVIK_GET(FriendlyName), OVIK_GET(HashAlgorithm), OVIK_GET(Issuer),
      OVIK_GET(IssuerRDN), OVIK_GET(KeyAlgorithm), OVIK_GET(KeyBits), OVIK_GET(KeyFingerprint),
      OVIK_GET(KeyUsage), OVIK_GET(KeyValid), OVIK_GET(OCSPLocations), OVIK_GET(OCSPNoCheck), OVIK_GET(Origin),
      OVIK_GET(PolicyIDs), OVIK_GET(PrivateKeyBytes), OVIK_GET(PrivateKeyExists),
      OVIK_GET(PrivateKeyExtractable), OVIK_GET(PublicKeyBytes), OVIK_GET(SelfSigned), OVIK_GET(SerialNumber),
      OVIK_GET(SigAlgorithm), OVIK_GET(Subject), OVIK_GET(SubjectAlternativeName), OVIK_GET(SubjectKeyID),
      OVIK_GET(SubjectRDN), OVIK_GET(ValidFrom), OVIK_GET(ValidTo),
      {"QualifiedStatements", [](const TsbxCertificate& f) { return Text(int32_t(f.GetQualifiedStatements())); }},
  };
  return g;
}

// Revocation prints the whole table, so an entry added here also adds a line to the output of each
// successful `facade crl` run.
const Getters<TsbxCRL>& CRLGetters() {
  static const Getters<TsbxCRL> g = {OVIK_GET(Bytes),    OVIK_GET(CAKeyID),    OVIK_GET(EntryCount),
                                     OVIK_GET(Issuer),   OVIK_GET(IssuerRDN),  OVIK_GET(Location),
                                     OVIK_GET(NextUpdate), OVIK_GET(SigAlgorithm), OVIK_GET(TBS),
                                     OVIK_GET(ThisUpdate)};
  return g;
}

// As with the CRL table, each entry is a line of the `facade ocsp` output.
const Getters<TsbxOCSPResponse>& OCSPGetters() {
  static const Getters<TsbxOCSPResponse> g = {OVIK_GET(Bytes),    OVIK_GET(EntryCount), OVIK_GET(Issuer),
                                              OVIK_GET(IssuerRDN), OVIK_GET(Location),  OVIK_GET(ProducedAt)};
  return g;
}
// The entries written out by hand cast their value to int32_t so that it prints as its ordinal.
const Getters<TsbxASiCSignature>& ASiCSignatureGetters() {
  static const Getters<TsbxASiCSignature> g = {
      OVIK_GET(CertificateIndex), OVIK_GET(ChainValidationDetails), OVIK_GET(ClaimedSigningTime),
      OVIK_GET(ContentType), OVIK_GET(FileName), OVIK_GET(HashAlgorithm), OVIK_GET(IssuerRDN),
      OVIK_GET(PolicyHash), OVIK_GET(PolicyHashAlgorithm), OVIK_GET(PolicyID), OVIK_GET(PolicyURI),
      OVIK_GET(SerialNumber), OVIK_GET(SignatureBytes), OVIK_GET(SignedFiles), OVIK_GET(SubjectKeyID),
      OVIK_GET(SubjectRDN), OVIK_GET(Timestamped), OVIK_GET(ValidatedSigningTime), OVIK_GET(ValidationLog),
      {"ChainValidationResult", [](const auto& f) { return Text(int32_t(f.GetChainValidationResult())); }},
      {"Level", [](const auto& f) { return Text(int32_t(f.GetLevel())); }},
      {"SignatureType", [](const auto& f) { return Text(int32_t(f.GetSignatureType())); }},
      {"SignatureValidationResult", [](const auto& f) { return Text(int32_t(f.GetSignatureValidationResult())); }},
  };
  return g;
}

// Holds more names than ArchivedFileSetters: Size or Signed, for instance, can be printed but not
// written with --set.
const Getters<TsbxArchivedFile>& ArchivedFileGetters() {
  static const Getters<TsbxArchivedFile> g = {
      OVIK_GET(CompressedSize), OVIK_GET(Directory), OVIK_GET(EncryptionAlgorithm), OVIK_GET(EncryptionKeyLength),
      OVIK_GET(FileName), OVIK_GET(Folder), OVIK_GET(LocalPath), OVIK_GET(MTime), OVIK_GET(NewFile), OVIK_GET(Path),
      OVIK_GET(SignatureCount), OVIK_GET(Signed), OVIK_GET(Size),
      {"Action", [](const auto& f) { return Text(int32_t(f.GetAction())); }},
      {"DataSource", [](const auto& f) { return Text(int32_t(f.GetDataSource())); }},
      {"EncryptionType", [](const auto& f) { return Text(int32_t(f.GetEncryptionType())); }},
  };
  return g;
}
// Page and FullSignatureName are among the names that can be read here but have no entry in
// PDFSignatureSetters.
const Getters<TsbxPDFSignature>& PDFSignatureGetters() {
  static const Getters<TsbxPDFSignature> g = {
      OVIK_GET(AllowedChanges), OVIK_GET(AuthorName), OVIK_GET(CertificateIndex), OVIK_GET(Certification),
      OVIK_GET(ChainValidationDetails), OVIK_GET(ChainValidationResult), OVIK_GET(ClaimedSigningTime),
      OVIK_GET(ContactInfo), OVIK_GET(CoverageEndsAt), OVIK_GET(CustomData), OVIK_GET(EmptyField),
      OVIK_GET(FilterName), OVIK_GET(FullSignatureName), OVIK_GET(HashAlgorithm), OVIK_GET(Height),
      OVIK_GET(Level), OVIK_GET(Location), OVIK_GET(OffsetX), OVIK_GET(OffsetY), OVIK_GET(Page),
      OVIK_GET(PolicyHash), OVIK_GET(PolicyHashAlgorithm), OVIK_GET(PolicyID), OVIK_GET(Reason),
      OVIK_GET(SignatureBytes), OVIK_GET(SignatureName), OVIK_GET(SignatureValidationResult),
      OVIK_GET(SubjectRDN), OVIK_GET(Timestamped), OVIK_GET(ValidatedSigningTime), OVIK_GET(ValidationLog),
      OVIK_GET(Width),
  };
  return g;
}

// Each name here also has an entry in PDFWidgetSetters, so any widget property can be written and
// read back in one command.
const Getters<TsbxPDFWidget>& PDFWidgetGetters() {
  static const Getters<TsbxPDFWidget> g = {
      OVIK_GET(AlgorithmCaption), OVIK_GET(AlgorithmInfo), OVIK_GET(BackgroundData), OVIK_GET(BackgroundHeight),
      OVIK_GET(BackgroundImageHeight), OVIK_GET(BackgroundImageType), OVIK_GET(BackgroundImageWidth),
      OVIK_GET(BackgroundMask), OVIK_GET(BackgroundPosition), OVIK_GET(BackgroundStyle),
      OVIK_GET(BackgroundWidth), OVIK_GET(CompressWidgetData), OVIK_GET(CustomAppearance),
      OVIK_GET(CustomBackgroundContentStream), OVIK_GET(CustomVisualStatusMatrix), OVIK_GET(DateFormat),
      OVIK_GET(FontName), OVIK_GET(Header), OVIK_GET(HideDefaultText), OVIK_GET(IgnoreExistingAppearance),
      OVIK_GET(InvertMask), OVIK_GET(Invisible), OVIK_GET(PagesToPlaceOn), OVIK_GET(PositionAnchor),
      OVIK_GET(RenderOptions), OVIK_GET(Rotate), OVIK_GET(ShowDate), OVIK_GET(ShowVisualStatus),
      OVIK_GET(SignerCaption), OVIK_GET(SignerInfo),
  };
  return g;
}
#undef OVIK_GET

// The write side of Getters: the function takes the record and the text after '='. NewRecord
// treats a name that is not in the table as a usage error.
template <class F>
using Setters = std::map<std::string, std::function<void(F&, const std::string&)>>;
// Decimal ordinals only; anything else is refused before the setter runs.
int32_t Ordinal(const std::string& v) {
  // The limit of nine digits keeps the largest value, 999999999, below the int32_t maximum of
  // 2147483647, so stoi cannot overflow. Signs and spaces are refused too: "-1" throws, while
  // "007" gives 7.
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("not an ordinal: " + v);
  return std::stoi(v);
}

// A write from text by the setter's parameter type: text as it is, Booleans
// as true/false, bytes in hex, numbers and enumerations as decimal ordinals.
template <class F, class T>
void SetFromText(F& f, void (F::*Set)(T), const std::string& v) {
  using D = std::remove_cvref_t<T>;
  // The branch is chosen at compile time, as the other branches would not compile for the setter's
  // type. D drops const and reference, so a setter taking const std::string& also lands here.
  if constexpr (std::is_same_v<D, std::string>) {
    (f.*Set)(v);
  } else if constexpr (std::is_same_v<D, bool>) {
    // Spellings such as "True" or "1" throw, and are not silently taken as false.
    if (v != "true" && v != "false") throw std::invalid_argument("not a Boolean: " + v);
    (f.*Set)(v == "true");
  } else if constexpr (std::is_same_v<D, ByteSpan>) {
    // The array is named because a ByteSpan does not own its bytes: they have to live until the
    // setter returns.
    const ByteArray b = HexToBinary(v);
    (f.*Set)(ByteSpan(b));
  } else {
    (f.*Set)(D(Ordinal(v)));
  }
}
// decltype(f) is a reference type, which cannot stand before ::, hence remove_reference_t.
// SetFromText deduces F from both the record and the member pointer, so a setter has to be
// declared in the record class itself: one inherited from a base would make the two disagree and
// not compile.
#define OVIK_SET(Name) \
  {#Name, [](auto& f, const std::string& v) { SetFromText(f, &std::remove_reference_t<decltype(f)>::Set##Name, v); }}

// Enumerations such as Level need no cast here, unlike in the getter table, because SetFromText
// converts the ordinal to the setter's parameter type.
const Setters<TsbxASiCSignature>& ASiCSignatureSetters() {
  static const Setters<TsbxASiCSignature> s = {
      OVIK_SET(ClaimedSigningTime), OVIK_SET(ContentType), OVIK_SET(FileName), OVIK_SET(HashAlgorithm),
      OVIK_SET(PolicyHash), OVIK_SET(PolicyHashAlgorithm), OVIK_SET(PolicyID), OVIK_SET(PolicyURI), OVIK_SET(Level),
      OVIK_SET(SignatureType)};
  return s;
}

// Action and DataSource are given as ordinals: --set Action=1 passes the enumeration value 1.
const Setters<TsbxArchivedFile>& ArchivedFileSetters() {
  static const Setters<TsbxArchivedFile> s = {OVIK_SET(FileName), OVIK_SET(LocalPath), OVIK_SET(MTime),
                                              OVIK_SET(Action), OVIK_SET(DataSource)};
  return s;
}

// Numeric properties go through Ordinal, so an offset or size written from here cannot be
// negative.
const Setters<TsbxPDFSignature>& PDFSignatureSetters() {
  static const Setters<TsbxPDFSignature> s = {
      OVIK_SET(AllowedChanges), OVIK_SET(AuthorName), OVIK_SET(Certification), OVIK_SET(ClaimedSigningTime),
      OVIK_SET(ContactInfo), OVIK_SET(CustomData), OVIK_SET(EmptyField), OVIK_SET(FilterName),
      OVIK_SET(HashAlgorithm), OVIK_SET(Height), OVIK_SET(Level), OVIK_SET(Location), OVIK_SET(OffsetX),
      OVIK_SET(OffsetY), OVIK_SET(PolicyHash), OVIK_SET(PolicyHashAlgorithm), OVIK_SET(PolicyID),
      OVIK_SET(Reason), OVIK_SET(SignatureName), OVIK_SET(Width),
  };
  return s;
}

// Byte properties are given in hex and the flags as true or false, as the parameter type of each
// setter decides.
const Setters<TsbxPDFWidget>& PDFWidgetSetters() {
  static const Setters<TsbxPDFWidget> s = {
      OVIK_SET(AlgorithmCaption), OVIK_SET(AlgorithmInfo), OVIK_SET(BackgroundData), OVIK_SET(BackgroundHeight),
      OVIK_SET(BackgroundImageHeight), OVIK_SET(BackgroundImageType), OVIK_SET(BackgroundImageWidth),
      OVIK_SET(BackgroundMask), OVIK_SET(BackgroundPosition), OVIK_SET(BackgroundStyle),
      OVIK_SET(BackgroundWidth), OVIK_SET(CompressWidgetData), OVIK_SET(CustomAppearance),
      OVIK_SET(CustomBackgroundContentStream), OVIK_SET(CustomVisualStatusMatrix), OVIK_SET(DateFormat),
      OVIK_SET(FontName), OVIK_SET(Header), OVIK_SET(HideDefaultText), OVIK_SET(IgnoreExistingAppearance),
      OVIK_SET(InvertMask), OVIK_SET(Invisible), OVIK_SET(PagesToPlaceOn), OVIK_SET(PositionAnchor),
      OVIK_SET(RenderOptions), OVIK_SET(Rotate), OVIK_SET(ShowDate), OVIK_SET(ShowVisualStatus),
      OVIK_SET(SignerCaption), OVIK_SET(SignerInfo),
  };
  return s;
}
#undef OVIK_SET

// `status` carries in the result of earlier writes: a failing getter raises it to 3 and printing
// goes on, and a later success does not reset it. An unknown name ends the run with 1 at once,
// whatever the status was, after the lines already printed.
template <class F>
int PrintProperties(const F& f, const Getters<F>& getters, const Args& names, int status) {
  for (const std::string& n : names) {
    auto it = getters.find(n);
    if (it == getters.end()) {
      std::fprintf(stderr, "not a property: %s\n", n.c_str());
      return 1;
    }
    try {
      // The getter runs before PrintLine is entered, so one that throws leaves no half-written
      // "NAME=" line.
      probe::PrintLine(n + "=" + it->second(f));
    } catch (const std::exception& e) {
      PrintRaised(e);
      status = 3;
    }
  }
  return status;
}

// Parses the whole command line before loading anything, so a usage error shows up before the file
// is touched. Writes are collected and applied after the load, and names are printed last:
// `Subject --set X=1` still writes before it prints.
int Cert(const Args& a) {
  std::string password, key;
  // Tells an empty password given on the command line from none at all, as the two lead to
  // different constructors.
  bool hasPassword = false;
  std::vector<std::pair<std::string, std::string>> sets;
  Args props;
  for (size_t i = 2; i < a.size(); ++i) {
    // An option that lacks its value skips its own branch and falls to the "--" test below, which
    // answers with the usage text.
    bool last = i + 1 >= a.size();
    if (a[i] == "--password" && !last) {
      password = a[++i];
      hasPassword = true;
    } else if (a[i] == "--key" && !last) {
      key = a[++i];
    } else if (a[i] == "--set" && !last) {
      const std::string& item = a[++i];
      // Splits at the first '=', so the value may hold more of them: "Subject=CN=a" gives
      // "Subject" and "CN=a". "X=" is a write of empty text.
      size_t eq = item.find('=');
      if (eq == std::string::npos) return probe::Usage(kUsage);
      sets.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    } else if (a[i].rfind("--", 0) == 0) {
      return probe::Usage(kUsage);
    } else {
      props.push_back(a[i]);
    }
  }
  std::unique_ptr<TsbxCertificate> f;
  try {
    // The key file decides first, and its constructor gets the password even when that is empty.
    // An empty --key value counts as no key.
    if (!key.empty()) f = std::make_unique<TsbxCertificate>(a[1], key, password);
    else if (hasPassword) f = std::make_unique<TsbxCertificate>(a[1], password);
    else f = std::make_unique<TsbxCertificate>(a[1]);
  } catch (const std::exception& e) {
    PrintRaised(e);
    return 3;
  }
  int status = 0;
  // Writes run in command-line order, so a repeated property ends with its last successful write.
  // One failure does not stop the others, but the exit code stays 3.
  for (const auto& [name, value] : sets) {
    try {
      probe::SetCertificateProperty(*f, name, value);
    } catch (const std::exception& e) {
      PrintRaised(e);
      status = 3;
    }
  }
  return PrintProperties(*f, CertGetters(), props, status);
}

// The names come out in the map's sorted order, not in the order the table lists them.
template <class F>
Args AllNames(const Getters<F>& g) {
  Args names;
  for (const auto& [name, get] : g) names.push_back(name);
  return names;
}

// Accepts exactly FILE or FILE --stream, and takes no property names: the complete table is
// printed. The same template serves CRLs and OCSP responses, whose classes both offer a path and a
// stream constructor.
template <class F>
int Revocation(const Args& a, const Getters<F>& getters) {
  bool stream = a.size() == 3 && a[2] == "--stream";
  if (a.size() != 2 && !stream) return probe::Usage(kUsage);
  std::unique_ptr<F> f;
  try {
    if (stream) {
      // The stream lives only for this block and is gone before PrintProperties reads a value, so
      // the record has to be complete once constructed. The cast makes the argument a plain
      // TElStream&, so the overload is chosen by the base type.
      TElFileStream s(a[1], fmOpenRead);
      f = std::make_unique<F>(static_cast<TElStream&>(s));
    } else {
      f = std::make_unique<F>(a[1]);
    }
  } catch (const std::exception& e) {
    PrintRaised(e);
    return 3;
  }
  return PrintProperties(*f, getters, AllNames(getters), 0);
}

// Unlike Cert, this writes while it parses, since there is no load to wait for. A usage error late
// in the line can therefore follow exceptions already printed for earlier writes. Names are still
// collected and printed after the last write.
template <class F>
int NewRecord(const Args& a, const Getters<F>& getters, const Setters<F>& setters) {
  F f;
  int status = 0;
  Args props;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--set" && i + 1 < a.size()) {
      const std::string& item = a[++i];
      const size_t eq = item.find('=');
      // An item without '=' is mapped to end(), so it shares the usage answer with an unknown
      // property. Only a failure inside the setter counts as a raised exception with exit 3.
      auto it = eq == std::string::npos ? setters.end() : setters.find(item.substr(0, eq));
      if (it == setters.end()) return probe::Usage(kUsage);
      try {
        it->second(f, item.substr(eq + 1));
      } catch (const std::exception& e) {
        PrintRaised(e);
        status = 3;
      }
    } else if (a[i].rfind("--", 0) == 0) {
      return probe::Usage(kUsage);
    } else {
      props.push_back(a[i]);
    }
  }
  return PrintProperties(f, getters, props, status);
}

// The size test guards a[1], which holds the record kind for `new` and the file for the other
// commands. `new` with an unknown kind matches none of the later tests and ends in the usage text.
int Command(const Args& a) {
  if (a.size() < 2) return probe::Usage(kUsage);
  if (a[0] == "new" && a[1] == "asicsig") return NewRecord(a, ASiCSignatureGetters(), ASiCSignatureSetters());
  if (a[0] == "new" && a[1] == "archived") return NewRecord(a, ArchivedFileGetters(), ArchivedFileSetters());
  if (a[0] == "new" && a[1] == "pdfsig") return NewRecord(a, PDFSignatureGetters(), PDFSignatureSetters());
  if (a[0] == "new" && a[1] == "widget") return NewRecord(a, PDFWidgetGetters(), PDFWidgetSetters());
  if (a[0] == "cert") return Cert(a);
  if (a[0] == "crl") return Revocation(a, CRLGetters());
  if (a[0] == "ocsp") return Revocation(a, OCSPGetters());
  return probe::Usage(kUsage);
}

// Constructed at program start, as a namespace-scope object, which ties the name "facade" to
// Command without a call from elsewhere in this code.
ovik::probe::ProbeCommand facadeCommand("facade", kUsage, Command);

}  // namespace facade_cmd
}  // namespace
