// ovik-probe pdf object TEXT | pdf inflate FILE [...] | pdf perms P [--rev R]; the
// file commands (info, objects, rewrite) are in cmd_pdfio.cpp, the document
// commands (pages, catalog, set-xmp, dss) in cmd_pdfdoc.cpp, the verifier's
// (verify, revision, unsign) in cmd_pdfverify.cpp, the signer's in
// cmd_pdfsigner.cpp, external and two-step signing in cmd_pdfexternal.cpp.
#include <map>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_permissions.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

extern const char* kPdfFileUsage;
int RunPdfFile(const Args& a);
int RunPdfDocument(const Args& a);
int RunPdfEncryption(const Args& a);
int RunPdfFonts(const Args& a);
int RunPdfSignatures(const Args& a);
int RunPdfVerifier(const Args& a);
int RunPdfSigner(const Args& a);
int RunPdfUpdate(const Args& a);
int RunPdfUtils(const Args& a);
int RunPdfExternal(const Args& a);

namespace {

const char* kUsage =
    "pdf object TEXT|- | pdf inflate FILE [--predictor N --columns C --colors K --bpc B] | "
    "pdf perms P [--rev R] | pdf info FILE [--pass P] | pdf objects FILE | "
    "pdf rewrite FILE OUT [--incremental] [--xref table|stream] | "
    "pdf pages FILE | pdf catalog FILE | pdf set-xmp FILE XMP OUT | pdf dss FILE | "
    "pdf enckey FILE (--password P | --cert P12:PW) | pdf decrypt FILE OUT (--password P | --cert P12:PW) | "
    "pdf encrypt FILE OUT (--user U --owner O | --recipient CERT.pem...) "
    "(--rc4-40|--rc4-128|--aes128|--aes256|--aes256-r5) "
    "[--cleartext-metadata] [--perms P] | pdf attachments FILE | pdf extract FILE INDEX OUT | "
    "pdf font-sample OUT.pdf (--std NAME | --ttf FILE.ttf) TEXT | pdf text-width NAME TEXT | "
    "pdf image-sample OUT.pdf (--jpeg F | --jp2 F | --raw F W H | --stencil F W H [--invert]) [--mask F W H] | "
    "pdf signatures FILE [--password P] | pdf signed-version FILE INDEX OUT | "
    "pdf handler-sign DATA P12:PW OUT [--subfilter S] [--hash H] | pdf sign IN OUT --p12 F:PW [--password P] ... | "
    "pdf remove-signature IN OUT INDEX MODE | pdf remove-field IN OUT INDEX MODE | "
    "pdf attach IN OUT FILE [--mime TYPE] [--desc TEXT] | pdf detach IN OUT INDEX | "
    "pdf verify FILE [--trust CA.pem]... [--crl F.der]... [--ocsp F.der]... [--offline] [--moment TIME] "
    "[--no-validate] | pdf revision FILE INDEX OUT | pdf unsign FILE OUT INDEX MODE | "
    "pdf signer IN OUT --p12 F:PW [--level bes|epes|ltv|dts] [--tsa URL] [--config NAME=VALUE]... "
    "[--widget NAME=VALUE]... [--widget-text \"TEXT;X;Y;SIZE\"]... [--widget-data OPS]... [--trust CA.pem] "
    "[--offline] [--tsa-cmd CMD] [--crl F.der]... [--ocsp F.der]... "
    "[--profile NAME] [--policy OID:HASHALG:HASHHEX] [--commitments LIST] [--output-intents LIST] | "
    "pdf update IN OUT INDEX [--kind lt|lta|timestamp] [--tsa-cmd CMD] [--crl F.der]... [--ocsp F.der]... "
    "[--profile NAME] [--trust CA.pem]... | pdf fonts | "
    "pdf options assembly|signature|pades|intents|extension|colorspace|build TEXT | "
    "pdf sign-external IN OUT --cert CERT.pem --sign-cmd CMD [--method 0|1] | "
    "pdf sign-async-begin IN OUT STATE [--cert CERT.pem] | pdf sign-async-end IN OUT REPLY | "
    "pdf test-dc-service STATE REPLY --p12 F:PW";

// One direct object; "N G R" at the top is read as a reference too.
int RunObject(const Args& a) {
  if (a.size() != 2) return Usage(kUsage);
  ByteArray text = a[1] == "-" ? ReadAllStdin() : BytesOf(a[1]);
  TElMemoryStream in(text);
  TElPDFFile file(&in);
  TElPDFObject* obj = file.ParseObject(in);
  if (!obj) throw EElPDFParseError(PDF_ERROR_UNEXPECTED_EOF, "Unexpected EOF");
  // "]", ">>" and "endobj" only close something.
  if (dynamic_cast<TPDFEndA*>(obj) || dynamic_cast<TPDFEndD*>(obj) || dynamic_cast<TPDFEndObj*>(obj))
    throw EElPDFParseError(PDF_ERROR_BAD_OBJECT, "Bad object");
  if (auto* n = dynamic_cast<TElPDFReal*>(obj); n && n->IsInteger()) {
    int64_t back = in.GetPosition();
    auto* g = dynamic_cast<TElPDFReal*>(file.ParseObject(in));
    TElPDFObject* r = g && g->IsInteger() ? file.ParseObject(in) : nullptr;
    if (dynamic_cast<TElPDFRef*>(r)) obj = file.MakeReference(n, g, r);
    else in.SetPosition(back);
  }
  if (in.GetPosition() < in.GetSize()) {
    std::fprintf(stderr, "ovik-probe: text after the object at offset %lld\n",
                 static_cast<long long>(in.GetPosition()));
    return 1;
  }
  TElMemoryStream out;
  obj->SaveToStream(out);
  PrintLine(obj->ClassName());
  WriteStdout(out.Bytes());
  return 0;
}

int RunInflate(const Args& a) {
  if (a.size() < 2 || a.size() % 2 != 0) return Usage(kUsage);
  std::map<std::string, int32_t> opts = {{"--predictor", 1}, {"--columns", 1}, {"--colors", 1}, {"--bpc", 8}};
  for (size_t i = 2; i < a.size(); i += 2) {
    auto it = opts.find(a[i]);
    if (it == opts.end()) return Usage(kUsage);
    it->second = StrToInt(a[i + 1]);
  }
  ByteArray data = ReadFileArg(a[1]);
  TElPDFFile file(nullptr);
  TElPDFStream* s = CreatePDFStream(&file);
  TElPDFDictionary* d = s->GetDictionary();
  SetDictName(d, "Filter", "FlateDecode");
  auto* parms = new TElPDFDictionary(&file);
  SetDictInteger(parms, "Predictor", opts["--predictor"]);
  SetDictInteger(parms, "Columns", opts["--columns"]);
  SetDictInteger(parms, "Colors", opts["--colors"]);
  SetDictInteger(parms, "BitsPerComponent", opts["--bpc"]);
  d->AddEntry("DecodeParms", parms);
  s->SetData(data);
  WriteStdout(s->GetDecodedData());
  return 0;
}

int RunPerms(const Args& a) {
  if (a.size() != 2 && !(a.size() == 4 && a[2] == "--rev")) return Usage(kUsage);
  int64_t p = StrToInt64(a[1]);
  if (p < INT32_MIN || p > int64_t(UINT32_MAX)) return Usage(kUsage);
  int32_t rev = a.size() == 4 ? StrToInt(a[3]) : 3;
  TElPDFPermissions perms;
  perms.LoadFromValue(uint32_t(p), rev, false);
  const std::pair<const char*, bool> flags[] = {
      {"modify", perms.GetModify()},         {"extract", perms.GetExtract()},
      {"annotations", perms.GetAnnotations()}, {"fill-in-forms", perms.GetFillInForms()},
      {"extract-accessibility", perms.GetExtractAccessibility()}, {"assemble", perms.GetAssemble()},
      {"print", perms.GetPrint()},           {"high-quality-print", perms.GetHighQualityPrint()}};
  for (auto [name, on] : flags) PrintLine(std::string(name) + ": " + (on ? "yes" : "no"));
  PrintLine("P: " + IntToStr(int32_t(perms.SaveToValue(rev, false))));
  return 0;
}

int RunPdf(const Args& a) {
  if (a.empty()) return Usage(kUsage);
  if (a[0] == "object") return RunObject(a);
  if (a[0] == "inflate") return RunInflate(a);
  if (a[0] == "perms") return RunPerms(a);
  if (a[0] == "info" || a[0] == "objects" || a[0] == "rewrite") return RunPdfFile(a);
  if (a[0] == "font-sample" || a[0] == "text-width" || a[0] == "image-sample") return RunPdfFonts(a);
  if (a[0] == "pages" || a[0] == "catalog" || a[0] == "set-xmp" || a[0] == "dss") return RunPdfDocument(a);
  if (a[0] == "enckey" || a[0] == "decrypt" || a[0] == "encrypt" || a[0] == "attachments" ||
      a[0] == "extract")
    return RunPdfEncryption(a);
  if (a[0] == "signatures" || a[0] == "signed-version" || a[0] == "handler-sign" || a[0] == "sign" ||
      a[0] == "remove-signature" || a[0] == "remove-field" || a[0] == "attach" || a[0] == "detach")
    return RunPdfSignatures(a);
  if (a[0] == "verify" || a[0] == "revision" || a[0] == "unsign") return RunPdfVerifier(a);
  if (a[0] == "signer") return RunPdfSigner(a);
  if (a[0] == "update") return RunPdfUpdate(a);
  if (a[0] == "fonts" || a[0] == "options") return RunPdfUtils(a);
  if (a[0] == "sign-external" || a[0] == "sign-async-begin" || a[0] == "sign-async-end" ||
      a[0] == "test-dc-service")
    return RunPdfExternal(a);
  return Usage(kUsage);
}

ProbeCommand pdfCmd("pdf", kUsage, RunPdf);

}  // namespace
}  // namespace ovik::probe
