// Which signature of a signed file "the" signature is, and its DId.
#include <memory>

#include "app/did.h"
#include "app/doc_mng.h"
#include "components/pdf/pdf_verifier.h"
#include "containers/asic/asic_container.h"
#include "containers/asic/asic_signatures.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/signature_records.h"
#include "pdf/pades/pades_handler.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/tsp/tsp_info.h"
#include "rtl/text.h"
#include "xml/dsig/xml_signature.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/xades/xades_processor.h"

namespace ovik {

namespace {

// Null stands for a message without signers, so callers test the result before use. The pointer
// comes from Msg, and callers keep the message alive until they have read the signature value.
TElCMSSignature* LastSigner(TElSignedCMSMessage& Msg) {
  const int32_t n = Msg.GetSignatureCount();
  return n == 0 ? nullptr : Msg.GetSignature(n - 1);
}

// An empty value yields an empty DId, because the SHA-256 of no bytes would look like a real
// identifier shared by each unsigned file.
ByteArray DIdOfValue(const ByteArray& Value) { return Value.empty() ? ByteArray() : MakeDIdSHA256(Value); }

ByteArray CMSFileDId(TElStream& Stream) {
  Stream.Seek(0, soBeginning);
  TElSignedCMSMessage msg;
  msg.Open(&Stream);
  Stream.Seek(0, soBeginning);
  TElCMSSignature* s = LastSigner(msg);
  return s ? DIdOfValue(s->GetSignatureValue()) : ByteArray();
}

// The comparison is exact and case-sensitive. "ETSI.RFC3161" is the sub-filter of document
// time-stamps, so these count as signatures too, while "adbe.pkcs7.detached" does not.
bool IsPAdESSubFilter(const std::string& s) {
  return s == "ETSI.CAdES.detached" || s == "PBAD.PAdES" || s == "ETSI.RFC3161";
}

std::string UpperExt(const std::string& Name) { return UpperCase(ExtractFileExt(Name)); }

// The best signature met so far: strictly later signing times win.
struct TNewest {
  // Starting from zero means a signature without a signing time can't win, and DId stays empty
  // when nothing better is offered.
  TDateTime Time = 0;
  ByteArray DId;
  // On equal times the first offer stays. As files are offered from the last one backwards, a tie
  // within one group goes to the file with the higher index.
  void Offer(TDateTime T, const ByteArray& Value) {
    if (T > Time && !Value.empty()) {
      Time = T;
      DId = MakeDIdSHA256(Value);
    }
  }
};

void OfferCAdES(TElASiCCAdESSignature* F, TNewest& Best) {
  TElSignedCMSMessage* msg = F->GetMessage();
  TElCMSSignature* s = msg ? LastSigner(*msg) : nullptr;
  if (s) Best.Offer(s->GetSigningTime(), s->GetSignatureValue());
}

void OfferXAdES(TElASiCXAdESSignature* F, TNewest& Best) {
  // Only the last entry of the file is considered. An empty file gives null here and is dropped by
  // the next test.
  TElASiCXAdESSignatureEntry* e = F->GetEntryCount() > 0 ? F->GetEntries(F->GetEntryCount() - 1) : nullptr;
  if (e == nullptr || e->GetVerifier() == nullptr || e->GetXAdESProcessor() == nullptr) return;
  TElXMLSignatureValue* value = e->GetVerifier()->GetSignature()->GetSignatureValue();
  if (value) Best.Offer(e->GetXAdESProcessor()->GetSigningTime(), value->GetValue());
}

void OfferTimestamp(TElASiCTimestamp* F, TNewest& Best) {
  TElClientTSPInfo* info = F->GetTokenInfo();
  if (info == nullptr || F->GetContent().empty()) return;
  // The time comes from the token info, but the signature value has to be parsed out of the token
  // itself. The stream is declared before the message that reads it, so it is destroyed after it.
  TElMemoryStream token(F->GetContent());
  TElSignedCMSMessage msg;
  msg.Open(&token);
  TElCMSSignature* s = LastSigner(msg);
  if (s) Best.Offer(info->GetTime(), s->GetSignatureValue());
}

}  // namespace

ByteArray PDFSignatureDId(TElStream& Stream) {
  Stream.Seek(0, soBeginning);
  CPDFVerifier v(nullptr, nullptr);
  v.SetInputStream(&Stream);
  v.SetAutoValidateSignatures(false);
  v.SetOfflineMode(true);
  v.Do_Open(false);
  // Declared after the verifier, so it runs first on return or exception: the document is closed
  // while the stream still exists, then the stream is rewound for the caller. The catch matters
  // because an exception leaving a destructor ends the program.
  struct Closer {
    CPDFVerifier& V;
    TElStream& S;
    ~Closer() {
      try {
        V.Do_Close(false);
      } catch (...) {
        // nothing was changed; the document is dropped either way
      }
      S.Seek(0, soBeginning);
    }
  } closer{v, Stream};
  TElPDFDocument* doc = v.GetPDFDocument();
  // Legacy sub-filters are passed over: the newest PAdES signature counts.
  for (int32_t i = doc->GetSignatureCount() - 1; i >= 0; --i) {
    // The cast gives null for other handler types, and the loop moves on to the next older
    // signature.
    auto* h = dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(doc->GetSignature(i)->GetHandler());
    if (h == nullptr || !IsPAdESSubFilter(h->GetSubFilter()) || h->GetCMSMessage() == nullptr) continue;
    TElCMSSignature* s = LastSigner(*h->GetCMSMessage());
    if (s == nullptr) continue;
    ByteArray value = s->GetSignatureValue();
    if (!value.empty()) return MakeDIdSHA256(value);
  }
  return {};
}

ByteArray ASiCSignatureDId(TElStream& Stream, const std::string& SigName) {
  Stream.Seek(0, soBeginning);
  TElASiCContainer c;
  c.OpenStream(&Stream);
  struct Closer {
    TElASiCContainer& C;
    TElStream& S;
    ~Closer() {
      try {
        C.Close();
      } catch (...) {
        // opened read-only; nothing to keep
      }
      S.Seek(0, soBeginning);
    }
  } closer{c, Stream};
  TNewest best;
  const std::string ext = UpperExt(SigName);
  const bool all = SigName.empty();
  // One group from its last file; with a name only that file counts and
  // the search ends there.
  auto walk = [&](int32_t Count, auto At, auto Offer) {
    for (int32_t i = Count - 1; i >= 0; --i) {
      auto* f = At(i);
      if (!all && !SameText(f->GetFileName(), SigName)) continue;
      Offer(f, best);
      // A named file ends the search even when it offered nothing, for example for lack of a
      // signer. The result is then empty, not another file's DId.
      if (!all) return true;
    }
    return false;
  };
  // Without a name, walk returns false for each group, so all three compete in one TNewest. With
  // "META-INF/signature.p7s" the extension admits the CAdES group alone.
  if ((all || ext == ".P7S" || ext == ".P7M") &&
      walk(c.GetCAdESSignatureCount(), [&](int32_t i) { return c.GetCAdESSignatures(i); }, OfferCAdES))
    return best.DId;
  if ((all || ext == ".XML") &&
      walk(c.GetXAdESSignatureCount(), [&](int32_t i) { return c.GetXAdESSignatures(i); }, OfferXAdES))
    return best.DId;
  if (all || ext == ".TST") walk(c.GetTimestampCount(), [&](int32_t i) { return c.GetTimestamps(i); }, OfferTimestamp);
  return best.DId;
}

ByteArray SignatureDId(const std::string& FileName, TElStream& Stream) {
  const std::string ext = UpperExt(FileName);
  if (ext == ".ASICE" || ext == ".SCE" || ext == ".ASICS" || ext == ".SCS") return ASiCSignatureDId(Stream);
  // These extensions don't say what the file is, so its content is probed first. Only the yes or
  // no counts here; isS is not used further.
  if (ext == ".ZIP" || ext == ".TMP") {
    bool isS = false;
    return IsASiCStream(Stream, isS) ? ASiCSignatureDId(Stream) : ByteArray();
  }
  // A detached ".P7S" needs no content to name its signature value.
  if (ext == ".P7S" || ext == ".P7M" || ext == ".TST") return CMSFileDId(Stream);
  if (ext == ".PDF") return PDFSignatureDId(Stream);
  return {};
}

}  // namespace ovik
