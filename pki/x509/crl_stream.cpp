// The streaming CRL reader: one pass of the tag-path stream processor over
// the bytes. Handlers fill the header and append entries as they are met;
// no tree of the list is built.
#include "pki/x509/crl_stream.h"

#include <algorithm>
#include <vector>

#include "asn1/stream_processor.h"
#include "asn1/time_texts.h"
#include "crypto/keyfile/der_reader.h"
#include "pki/x509/crl.h"

namespace ovik {

namespace crl_internal {

bool ReadTime(uint8_t Tag, ByteSpan Content, TDateTime& Value) {
  size_t digits = Tag == 0x17 ? 12 : Tag == 0x18 ? 14 : 0;
  if (!digits || Content.size() != digits + 1 || Content[digits] != 'Z' ||
      !std::all_of(Content.begin(), Content.begin() + long(digits), [](uint8_t c) { return c >= '0' && c <= '9'; }))
    return false;
  std::string text(Content.begin(), Content.end());
  try {
    Value = Tag == 0x17 ? UTCTimeToDateTime(text) : GeneralizedTimeToDateTime(text);
    return true;
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
}

namespace {

bool WellFormed(ByteSpan Data, int Depth) {
  if (Depth > 64) return false;
  keyfile::DERReader r(Data);
  keyfile::DERElement e;
  while (!r.AtEnd()) {
    if (!r.Next(e) || e.Tag == 0x00) return false;
    if (e.Tag == 0x03 && e.Content.empty()) return false;  // a BIT STRING needs its unused-bits octet
    if ((e.Tag & 0x20) && !WellFormed(e.Content, Depth + 1)) return false;
  }
  return true;
}

}  // namespace

bool IsWellFormedDER(ByteSpan Data) { return WellFormed(Data, 0); }

}  // namespace crl_internal

namespace {

// Fields of the tbsCertList in their order; the walk keeps the next one it
// may meet, so optional fields need no separate table of positions.
enum TbsField { tfVersion, tfAlgorithm, tfIssuer, tfThisUpdate, tfNextUpdate, tfEntries, tfExtensions, tfEnd };

int64_t MinimalHeader(int64_t ContentSize) {
  int64_t header = 2;
  if (ContentSize >= 0x80)
    for (int64_t n = ContentSize; n; n >>= 8) ++header;
  return header;
}

[[noreturn]] void Malformed() { throw EElCRLError(SB_CRL_ERROR_INVALID_FORMAT, "Invalid CRL"); }

}  // namespace

int32_t TElCertificateRevocationList::WalkStreamed() {
  using Action = int32_t;
  constexpr Action kEnter = 0, kSkip = 1, kStop = 2;
  const uint8_t* base = FData.data();
  auto content = [&](const TElASN1TagInfo* t) {
    return ByteSpan(base + t->GetContentOffset(), size_t(t->ContentSize));
  };
  auto element = [&](const TElASN1TagInfo* t) { return ByteSpan(base + t->Offset, size_t(t->TotalSize)); };

  int32_t error = 0;
  TbsField next = tfVersion;
  bool entryOpen = false;  // the last entry still lacks its revocation date
  bool signatureRead = false;
  auto stop = [&](int32_t Code, Action& A) {
    error = Code;
    A = kStop;
  };
  auto closeEntry = [&] {
    if (entryOpen) Malformed();
  };

  TElASN1SmartStreamProcessor sp;
  sp.AllowUnknownPaths = false;
  // Every element the walk visits is held to DER: definite, minimal header,
  // a single identifier octet, and starting right where its elder sibling
  // (or its parent's content) ends, so nothing hides between elements.
  std::vector<int64_t> ends;  // by level: where the last element seen there ends
  sp.OnPathMatched = [&](TElASN1SmartStreamProcessor*, TElASN1TagPath*, TElASN1TagInfo* t, int32_t&) {
    const size_t level = size_t(t->Level);
    if (ends.size() <= level) ends.resize(level + 1, 0);
    const int64_t start = t->Index > 0 ? ends[level] : t->Parent && !t->Parent->IsRoot ? t->Parent->GetContentOffset() : 0;
    // It must also fit its parent, and the CertificateList must be the whole
    // input, checked as each element is met: the tree reader meets framing
    // errors in the same order.
    const bool top = !t->Parent || t->Parent->IsRoot;
    const int64_t end = t->Offset + t->TotalSize;
    const int64_t limit = top ? int64_t(FData.size()) : t->Parent->GetContentOffset() + t->Parent->ContentSize;
    if (t->Indefinite || t->Offset != start || t->HeaderSize != MinimalHeader(t->ContentSize) || end > limit ||
        (top && end != limit) || FData[size_t(t->Offset)] != uint8_t(t->TagId))
      Malformed();
    ends[level] = end;
  };
  const std::string list = "SEQUENCE,true,0,0", tbs = list + ":SEQUENCE,true,0,0";
  const std::string entry = tbs + ":SEQUENCE,true,3,5:SEQUENCE,true,0,2147483647";

  sp.AddPath(list);
  sp.AddPath(tbs, [&](auto*, auto*, TElASN1TagInfo* t, Action&) {
    FTBSOffset = int32_t(t->Offset);
    FTBSSize = int32_t(t->TotalSize);
  });
  sp.AddPath(tbs + ":INTEGER,false,0,0", [&](auto*, auto*, TElASN1TagInfo* t, Action& a) {
    ByteSpan v = content(t);
    if (v.size() != 1 || (v[0] != 1 && v[0] != 2)) return stop(SB_CRL_ERROR_INVALID_FORMAT, a);
    FVersion = 2;
    next = tfAlgorithm;
  });
  // The signature algorithm, the issuer and the revoked list.
  sp.AddPath(tbs + ":SEQUENCE,true,0,5", [&](auto*, auto*, TElASN1TagInfo* t, Action& a) {
    a = kSkip;
    if (next <= tfAlgorithm) {
      if (!ReadSignatureAlgorithm(element(t))) return stop(SB_CRL_ERROR_BAD_SIGNATURE_ALGORITHM, a);
      next = tfIssuer;
    } else if (next == tfIssuer) {
      if (!crl_internal::IsWellFormedDER(element(t)) || !FIssuer.LoadFromBuffer(element(t)))
        return stop(SB_CRL_ERROR_INVALID_FORMAT, a);
      next = tfThisUpdate;
    } else if (next == tfNextUpdate || next == tfEntries) {
      FEntriesOffset = int32_t(t->GetContentOffset());
      FEntriesSize = int32_t(t->ContentSize);
      next = tfExtensions;
      a = kEnter;
    } else {
      stop(SB_CRL_ERROR_INVALID_FORMAT, a);
    }
  });
  auto onTime = [&](auto*, auto*, TElASN1TagInfo* t, Action& a) {
    TDateTime* target = next == tfThisUpdate ? &FThisUpdate : next == tfNextUpdate ? &FNextUpdate : nullptr;
    if (!target || !crl_internal::ReadTime(uint8_t(t->TagId), content(t), *target))
      return stop(SB_CRL_ERROR_INVALID_FORMAT, a);
    next = TbsField(next + 1);
  };
  sp.AddPath(tbs + ":UTCTIME,false,2,4", onTime);
  sp.AddPath(tbs + ":GENERALIZEDTIME,false,2,4", onTime);
  sp.AddPath(tbs + ":160,true,3,6", [&](auto*, auto*, TElASN1TagInfo* t, Action& a) {
    a = kSkip;
    closeEntry();
    if (next < tfNextUpdate || next > tfExtensions) return stop(SB_CRL_ERROR_INVALID_FORMAT, a);
    if (FVersion != 2) return stop(SB_CRL_ERROR_UNSUPPORTED_VERSION, a);
    if (!crl_internal::IsWellFormedDER(element(t)) || FExtensions->LoadFromBuffer(content(t)) != 0)
      return stop(SB_CRL_ERROR_INVALID_FORMAT, a);
    next = tfEnd;
  });

  sp.AddPath(entry, [&](auto*, auto*, auto*, Action&) {
    closeEntry();
    entryOpen = true;
    FItems.push_back(std::make_unique<TElRevocationItem>(this));
  });
  sp.AddPath(entry + ":INTEGER,false,0,0", [&](auto*, auto*, TElASN1TagInfo* t, Action& a) {
    ByteSpan serial = content(t);
    if (!keyfile::DERIsMinimalInteger(serial)) return stop(SB_CRL_ERROR_INVALID_FORMAT, a);
    FItems.back()->FSerialNumber.assign(serial.begin(), serial.end());
  });
  auto date = [&](auto*, auto*, TElASN1TagInfo* t, Action& a) {
    if (!crl_internal::ReadTime(uint8_t(t->TagId), content(t), FItems.back()->FRevocationDate))
      return stop(SB_CRL_ERROR_INVALID_FORMAT, a);
    entryOpen = false;
  };
  sp.AddPath(entry + ":UTCTIME,false,1,1", date);
  sp.AddPath(entry + ":GENERALIZEDTIME,false,1,1", date);
  sp.AddPath(entry + ":SEQUENCE,true,2,2", [&](auto*, auto*, TElASN1TagInfo* t, Action& a) {
    a = kSkip;
    if (!NoteEntryExtensions(int32_t(FItems.size()) - 1, element(t))) return stop(SB_CRL_ERROR_INVALID_FORMAT, a);
    // Checked and located only; read on first request.
    FItems.back()->FExtensionsOffset = int32_t(t->Offset);
    FItems.back()->FExtensionsSize = int32_t(t->TotalSize);
  });

  // The signed copy of the algorithm must be the one the signature claims;
  // whatever else stands there is a wrong algorithm.
  auto outerAlgorithm = [&](auto*, auto*, TElASN1TagInfo* t, Action& a) {
    a = kSkip;
    closeEntry();
    if (next < tfNextUpdate) return stop(SB_CRL_ERROR_INVALID_FORMAT, a);
    ByteSpan e = element(t);
    if (!std::equal(e.begin(), e.end(), FSignatureAlgorithmEncoding.begin(), FSignatureAlgorithmEncoding.end()))
      stop(SB_CRL_ERROR_INVALID_SIGNATURE, a);
  };
  sp.AddPath(list + ":*,true,1,1", outerAlgorithm);
  sp.AddPath(list + ":*,false,1,1", outerAlgorithm);
  sp.AddPath(list + ":BIT STRING,false,2,2", [&](auto*, auto*, TElASN1TagInfo* t, Action& a) {
    ByteSpan bits = content(t);
    if (bits.empty() || bits[0] > 7) return stop(SB_CRL_ERROR_INVALID_FORMAT, a);
    if (bits[0] == 0) bits = bits.subspan(1);
    FSignature.assign(bits.begin(), bits.end());
    signatureRead = true;
  });

  int64_t used = sp.Process(FData.data(), int64_t(FData.size()), true);
  if (used < 0) return error ? error : SB_CRL_ERROR_INVALID_FORMAT;
  // The CertificateList must be the whole input: octets after it would be
  // carried along unsigned.
  if (!signatureRead || used != int64_t(FData.size())) return SB_CRL_ERROR_INVALID_FORMAT;
  return 0;
}

}  // namespace ovik
