/*
 * Reads and writes the SignedData content: encapsulated content, certificate and revocation sets,
 * and signers. ProcessSignedData walks the SEQUENCE in order, first collecting the content parts,
 * then deriving the header octets around them, then reading the sets and the signers. Set entries
 * that cannot be read are named in a list and kept as raw octets, so that the writer can put them
 * back at their places. SaveSignedData builds the same structure from the model, and the bare
 * SaveToBuffer and SaveToStream go through it by way of the owner.
 */
#include "pki/cms/pkcs7/pkcs7_signed_data.h"

#include <string>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/pkcs7/pkcs7_tags.h"
#include "rtl/exceptions.h"

namespace ovik {

using namespace pkcs7;

// --- certificate and revocation sets ------------------------------------------

TElPKCS7CertificateSets::TElPKCS7CertificateSets()
    : FCertificates(std::make_unique<TElMemoryCertStorage>()), FOCSPs(std::make_unique<TElOCSPResponseStorage>()) {}
TElPKCS7CertificateSets::~TElPKCS7CertificateSets() = default;

// Rebuilds the cached encodings from the current lists. Both are cleared first, so a set without
// entries ends up empty and not as a header of length 0.
void TElPKCS7CertificateSets::RecalculateEncodedSets() {
  FEncodedCertificates.clear();
  FEncodedCRLs.clear();
  if (FCertificates->GetCount() > 0 || !FKeptCertificates.empty()) {
    auto tag = TElASN1ConstrainedTag::CreateInstance();
    SaveCertificates(FCertificates.get(), tag.get(), &FKeptCertificates);
    // The helper fills a generic tag; the context tag [0] or [1] that the set has inside
    // SignedData is put on afterwards.
    tag->SetTagId(0xA0);
    FEncodedCertificates = tag->SaveToBytes();
  }
  if (!FCRLs.empty() || FOCSPs->GetCount() > 0 || !FKeptRevocations.empty()) {
    auto tag = TElASN1ConstrainedTag::CreateInstance();
    SaveCRLs(&FCRLs, FOCSPs.get(), tag.get(), &FKeptRevocations);
    tag->SetTagId(0xA1);
    FEncodedCRLs = tag->SaveToBytes();
  }
}

// Reads the optional sets from Index on and returns the index of the element after them, where the
// signers are expected.
int32_t TElPKCS7CertificateSets::Read(const TElASN1CustomTag* Seq, int32_t Index) {
  int32_t n = ChildCount(Seq);
  FUnread.clear();
  FKeptCertificates.clear();
  FKeptRevocations.clear();
  // A set counts only when another element follows it. With six elements and both sets present
  // Index goes 3, 4, 5; with five and only certificates it goes 3, 4.
  if (AsC(Child(Seq, Index), 0xA0) && n > Index + 1) {
    ProcessCertificates(Child(Seq, Index), FCertificates.get(), &FUnread, &FKeptCertificates);
    FEncodedCertificates = EncodingOf(Child(Seq, Index));
    ++Index;
  }
  if (AsC(Child(Seq, Index), 0xA1) && n > Index + 1) {
    ProcessCRLs(Child(Seq, Index), &FCRLs, FOCSPs.get(), &FUnread, &FKeptRevocations);
    FEncodedCRLs = EncodingOf(Child(Seq, Index));
    ++Index;
  }
  return Index;
}

void TElPKCS7CertificateSets::Write(TElASN1ConstrainedTag* Seq) {
  // Kept entries alone are enough to write a set, so one in which nothing could be read does not
  // vanish. Certificates have to precede revocations, as Read expects.
  if (FCertificates->GetCount() > 0 || !FKeptCertificates.empty())
    SaveCertificates(FCertificates.get(), AddC(Seq, 0xA0), &FKeptCertificates);
  if (!FCRLs.empty() || FOCSPs->GetCount() > 0 || !FKeptRevocations.empty())
    SaveCRLs(&FCRLs, FOCSPs.get(), AddC(Seq, 0xA1), &FKeptRevocations);
}

namespace {

// Names the entry Item at Entry of Set as not read, and keeps it as it came.
void NameUnread(std::vector<std::string>* Unread, TElPKCS7KeptEntries* Kept, const char* Set, int32_t Entry,
                const TElASN1CustomTag* Item, const std::string& What) {
  // The text counts entries from 1, while the kept position counts from 0, as PlaceKept needs it.
  if (Unread) Unread->push_back(std::string(Set) + " entry " + std::to_string(Entry + 1) + ": " + What);
  if (Kept) Kept->push_back({Entry, EncodingOf(Item)});
}

// Puts the entries of Kept back among the children Tag was given, each at
// its place as read (after the others when the set has shrunk).
void PlaceKept(TElASN1ConstrainedTag* Tag, const TElPKCS7KeptEntries* Kept) {
  if (!Kept || Kept->empty()) return;
  // The children are taken as encodings before Clear drops them, then added again as raw octets.
  std::vector<ByteArray> written;
  for (int32_t i = 0; i < Tag->GetCount(); ++i) written.push_back(EncodingOf(Tag->GetField(i)));
  Tag->Clear();
  size_t w = 0, k = 0;
  // A merge of two ordered lists: Kept is in rising order because the readers go through the set
  // front to back. If entry 1 of three was not read, written holds the first and third; place 0
  // takes the first, place 1 the kept one, place 2 the third.
  for (int32_t place = 0; w < written.size() || k < Kept->size(); ++place) {
    if (k < Kept->size() && ((*Kept)[k].Position <= place || w == written.size()))
      AddRaw(Tag, (*Kept)[k++].Encoding);
    else
      AddRaw(Tag, written[w++]);
  }
}

// Falls back to a fixed text when the exception carries no message, so that an entry in the unread
// list does not end at the colon.
std::string Reason(const std::exception& E) { return E.what()[0] ? E.what() : "does not load"; }

}  // namespace

void ProcessCertificates(const TElASN1CustomTag* Tag, TElMemoryCertStorage* Storage,
                         std::vector<std::string>* Unread, TElPKCS7KeptEntries* Kept) {
  while (Storage->GetCount() > 0) Storage->Remove(0);
  TElX509Certificate cert;
  for (int32_t i = 0; i < ChildCount(Tag); ++i) {
    const TElASN1CustomTag* item = Child(Tag, i);
    if (item->GetTagId() != 0x30) {
      // attribute and other certificate choices
      NameUnread(Unread, Kept, "certificates", i, item, "a choice other than an X.509 certificate, not read");
      continue;
    }
    // Caught per entry, so one bad certificate costs only itself and the rest of the set is still
    // read.
    try {
      ByteArray der = EncodingOf(item);
      cert.LoadFromBuffer(der);
      Storage->Add(&cert, true);
    } catch (const std::exception& e) {
      DefaultExceptionHandler();
      NameUnread(Unread, Kept, "certificates", i, item, "certificate not read: " + Reason(e));
    }
  }
}

void ProcessCRLs(const TElASN1CustomTag* Tag, TElPKCS7CRLList* CRLs, TElOCSPResponseStorage* OCSPs,
                 std::vector<std::string>* Unread, TElPKCS7KeptEntries* Kept) {
  CRLs->clear();
  for (int32_t i = 0; i < ChildCount(Tag); ++i) {
    const TElASN1CustomTag* item = Child(Tag, i);
    // The tag decides the kind: a SEQUENCE is a CRL, while [1] holds another format as an OID
    // followed by a body.
    if (AsC(item, 0x30)) {
      try {
        auto crl = std::make_shared<TElCertificateRevocationList>();
        // A CRL that does not load is skipped like one that raises.
        if (crl->LoadFromBuffer(EncodingOf(item)) == 0)
          CRLs->push_back(std::move(crl));
        else
          NameUnread(Unread, Kept, "crls", i, item, "CRL not read");
      } catch (const std::exception& e) {
        DefaultExceptionHandler();
        NameUnread(Unread, Kept, "crls", i, item, "CRL not read: " + Reason(e));
      }
      continue;
    }
    const TElASN1ConstrainedTag* other = AsC(item, 0xA1);
    const TElASN1SimpleTag* format = other && other->GetCount() == 2 ? AsS(Child(other, 0), 0x06) : nullptr;
    if (!format) {
      NameUnread(Unread, Kept, "crls", i, item, "neither a CRL nor another revocation format, not read");
      continue;
    }
    ByteArray oid = format->GetContent();
    // Both OCSP forms are taken, the bare basic response and the full one; another format is kept
    // raw under its OID.
    if (oid != SB_OID_OCSP_BASIC_RESPONSE() && oid != SB_OID_RI_OCSP_RESPONSE()) {
      NameUnread(Unread, Kept, "crls", i, item, "revocation format " + OIDToStr(oid) + ", not read");
      continue;
    }
    // Without a response store a known OCSP entry is passed over and not listed as unread.
    if (!OCSPs) continue;
    // An entry that is no SEQUENCE holds no response at all: the set is
    // malformed and the SignedData reader fails.
    const TElASN1CustomTag* body = Child(other, 1);
    // Thrown outside the try below, so it leaves this function and ProcessSignedData turns it into
    // a result code.
    if (!AsC(body, 0x30)) throw EElOCSPError("Invalid OCSP response");
    // A response whose content does not load is left out, as a CRL that does
    // not is: the signatures it does not speak for are read and verified all
    // the same.
    try {
      TElOCSPResponse response;
      response.Load(EncodingOf(body));
      OCSPs->Add(&response);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      DefaultExceptionHandler();
      NameUnread(Unread, Kept, "crls", i, item, "OCSP response not read: " + Reason(e));
    }
  }
}

// Tag has to come in empty: PlaceKept counts all its children as entries of the set. The same
// holds for SaveCRLs.
void SaveCertificates(TElMemoryCertStorage* Storage, TElASN1ConstrainedTag* Tag, const TElPKCS7KeptEntries* Kept) {
  for (int32_t i = 0; i < Storage->GetCount(); ++i) {
    TElCertificateRef cert = Storage->GetCertificate(i);
    AddRaw(Tag, ByteSpan(cert->GetCertificateBinary(), size_t(cert->GetCertificateSize())));
  }
  PlaceKept(Tag, Kept);
}

void SaveCRLs(const TElPKCS7CRLList* CRLs, const TElOCSPResponseStorage* OCSPs, TElASN1ConstrainedTag* Tag,
              const TElPKCS7KeptEntries* Kept) {
  // CRLs go first, then OCSP responses. A set read as CRL, OCSP, CRL therefore comes out as CRL,
  // CRL, OCSP.
  for (const TElPKCS7CRLRef& crl : *CRLs) AddRaw(Tag, crl->GetCRLBinary());
  for (int32_t i = 0; OCSPs && i < OCSPs->GetCount(); ++i) {
    const TElOCSPResponse* r = OCSPs->GetResponse(i);
    int32_t size = 0;
    // The call without a buffer only asks for the size; the second one fills the array. A response
    // that fails to save is left out before its [1] wrapper is created.
    r->SaveToBuffer(nullptr, size);
    ByteArray bytes(static_cast<size_t>(size));
    if (size > 0 && !r->SaveToBuffer(bytes.data(), size)) continue;
    TElASN1ConstrainedTag* other = AddC(Tag, 0xA1);
    // The OID has to match the form just saved, since the reader picks entries by it.
    AddS(other, 0x06, r->IsBasicResponseOnly() ? SB_OID_OCSP_BASIC_RESPONSE() : SB_OID_RI_OCSP_RESPONSE());
    AddRaw(other, bytes);
  }
  PlaceKept(Tag, Kept);
}

// --- the object -------------------------------------------------------------------

TElPKCS7SignedData::TElPKCS7SignedData(TElPKCS7Message* Owner) : FOwner(Owner) {}
TElPKCS7SignedData::~TElPKCS7SignedData() = default;

// Raises EListError for a bad index, so the result is not null.
TElPKCS7Signer* TElPKCS7SignedData::GetSigner(int32_t Index) const {
  TElPKCS7Signer* s = FSigners.Find(Index);
  if (!s) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return s;
}

void TElPKCS7SignedData::RecalculateCachedData(bool Content, bool Sets) {
  if (Sets) RecalculateEncodedSets();
  if (Content) RecalculateContentPrefix();
}

// Computes the octets before and after the content for the current model and flags. With id-data
// (11 octets encoded) and 5 octets of content, definite lengths give 30 14, the OID, A0 07, 04 05
// and no suffix.
void TElPKCS7SignedData::RecalculateContentPrefix() {
  bool undef = FOwner && FOwner->GetUseUndefSize();
  bool implicit = FOwner && FOwner->GetUseImplicitContent();
  ByteArray oid = WriteOID(FContentType.empty() ? SB_OID_PKCS7_DATA() : FContentType);
  int64_t size = GetDataSource()->GetSize();
  FContentSuffix.clear();
  // Without content the whole element is just the OID in its SEQUENCE. It goes into the prefix,
  // end marker included, and the suffix stays empty.
  if (size == 0) {
    FContentPrefix = undef ? ByteArray{0x30, 0x80} : ASN1EncodeTagHeader(0x30, int64_t(oid.size()));
    FContentPrefix.insert(FContentPrefix.end(), oid.begin(), oid.end());
    if (undef) FContentPrefix.insert(FContentPrefix.end(), {0, 0});
    return;
  }
  // The headers the writer puts around the content octets.
  ByteArray inner = implicit ? ASN1EncodeTagHeader(0xA0, size) : ASN1EncodeTagHeader(0x04, size);
  ByteArray wrapper;
  // Implicit content sits directly under A0, so there is no OCTET STRING header and no separate
  // wrapper to close. Otherwise the wrapper length covers the inner header plus the content.
  if (!implicit) {
    wrapper = undef ? ByteArray{0xA0, 0x80} : ASN1EncodeTagHeader(0xA0, int64_t(inner.size()) + size);
    if (undef) FContentSuffix = {0, 0};
  }
  ByteArray body = oid;
  body.insert(body.end(), wrapper.begin(), wrapper.end());
  body.insert(body.end(), inner.begin(), inner.end());
  if (undef) {
    FContentPrefix = {0x30, 0x80};
    // One 00 00 for each indefinite level: two octets when only the SEQUENCE is open, four when
    // the explicit wrapper is too.
    FContentSuffix.insert(FContentSuffix.end(), {0, 0});
  } else {
    FContentPrefix = ASN1EncodeTagHeader(0x30, int64_t(body.size()) + size);
  }
  FContentPrefix.insert(FContentPrefix.end(), body.begin(), body.end());
}

// Lets the message write the SignedData into a scratch tag, giving the element without its
// ContentInfo. Without an owner the scratch stays empty, and the two save methods below then
// return false or write nothing.
std::unique_ptr<TElASN1ConstrainedTag> TElPKCS7SignedData::BuildBare() {
  auto scratch = TElASN1ConstrainedTag::CreateInstance();
  if (FOwner) FOwner->SaveSignedData(scratch.get());
  return scratch;
}

bool TElPKCS7SignedData::SaveToBuffer(void* Buffer, int64_t& Size) {
  auto scratch = BuildBare();
  TElASN1CustomTag* seq = scratch->GetField(0);
  if (!seq) return false;
  return seq->SaveToBuffer(Buffer, Size);
}

void TElPKCS7SignedData::SaveToStream(TElStream* Stream) {
  auto scratch = BuildBare();
  if (TElASN1CustomTag* seq = scratch->GetField(0)) seq->SaveToStream(Stream);
}

// --- EncapsulatedContentInfo ------------------------------------------------------

bool ProcessEncapsulatedContentInfo(const TElASN1CustomTag* Tag, TElPKCS7SignedData* Target, bool ReadOnly,
                                    ByteArray& ContentType) {
  const TElASN1ConstrainedTag* seq = AsC(Tag, 0x30);
  if (!seq || seq->GetCount() < 1 || seq->GetCount() > 2) return false;
  const TElASN1SimpleTag* oid = AsS(Child(seq, 0), 0x06);
  if (!oid) return false;
  ContentType = oid->GetContent();
  // Detached signature: the type alone is valid and adds no parts.
  if (seq->GetCount() == 1) return true;
  const TElASN1ConstrainedTag* wrapper = AsC(Child(seq, 1), 0xA0);
  if (!wrapper || wrapper->GetCount() < 1) return false;
  const TElASN1CustomTag* x = Child(wrapper, 0);
  // The source is added whatever the primitive tag is, and no raw copy is kept.
  if (!x->GetIsConstrained()) {
    Target->FContentConstructed = false;
    Target->AddContentPart(static_cast<const TElASN1SimpleTag*>(x)->GetDataSource());
    return true;
  }
  // In read-only mode each segment becomes a part of its own instead of being joined in memory.
  // This handles one level of segments, so a constructed segment is refused.
  if (ReadOnly && x->GetTagNumber() == 4) {
    for (int32_t i = 0; i < ChildCount(x); ++i) {
      const TElASN1CustomTag* seg = Child(x, i);
      if (seg->GetIsConstrained()) return false;
      Target->AddContentPart(static_cast<const TElASN1SimpleTag*>(seg)->GetDataSource());
    }
    Target->FContentConstructed = true;
    return true;
  }
  ByteArray whole = EncodingOf(x);
  if (x->GetTagNumber() == 4) {
    ByteArray joined;
    if (!JoinSegments(x, joined)) return false;
    Target->AddContentBytes(joined);
  } else {
    Target->AddContentBytes(whole);
  }
  // Keeps the element with its header and segment borders, which joining loses; SaveSignedData can
  // write it back when raw content is to be preserved.
  Target->FRawContent = std::move(whole);
  Target->FContentConstructed = true;
  return true;
}

namespace {

void Put(ByteArray& To, const ByteArray& What) { To.insert(To.end(), What.begin(), What.end()); }

}  // namespace

// Derives the octets around the content from the element as read, in contrast to
// RecalculateContentPrefix, which works from the flags. The parts must already be collected,
// because their total size enters the DER form.
void TElPKCS7SignedData::ComputePrefix(const TElASN1CustomTag* E) {
  ByteArray p, x, o;
  bool u = false;
  uint8_t t = 0x04;
  const TElASN1SimpleTag* oid = AsS(Child(E, 0), 0x06);
  int64_t s = FContentParts.TotalSize();
  if (ChildCount(E) == 1 && oid) {
    // Without content the whole encoding serves as prefix, for the DER variant too.
    p = EncodingOf(E);
    FContentPrefix = p;
    FContentSuffix.clear();
    FDERContentPrefix = p;
    return;
  }
  const TElASN1ConstrainedTag* wrapper = AsC(Child(E, 1), 0xA0);
  if (ChildCount(E) >= 2 && oid && wrapper) {
    o = EncodingOf(oid);
    if (E->GetIndefiniteLength()) {
      // An indefinite length adds 80 to the prefix and 00 00 to the suffix; u records that the DER
      // prefix then has to be worked out separately.
      p = {0x30, 0x80};
      x = {0, 0};
      u = true;
    } else {
      p = ASN1EncodeTagHeader(0x30, E->GetContentSize());
    }
    Put(p, o);
    if (wrapper->GetIndefiniteLength()) {
      p.insert(p.end(), {0xA0, 0x80});
      x.insert(x.begin(), {0, 0});
      u = true;
    } else {
      Put(p, ASN1EncodeTagHeader(0xA0, wrapper->GetContentSize()));
    }
    if (const TElASN1CustomTag* c = Child(wrapper, 0)) {
      t = c->GetTagId();
      if (!c->GetIndefiniteLength()) {
        if (!c->GetIsConstrained())
          Put(p, ASN1EncodeTagHeader(t, static_cast<const TElASN1SimpleTag*>(c)->GetDataSource()->GetSize()));
        else if (c->GetTagNumber() == 4)
          Put(p, ASN1EncodeTagHeader(t, c->GetContentSize()));
      } else {
        if (!c->GetIsConstrained()) {
          p.insert(p.end(), {t, 0x80});
          x.insert(x.begin(), {0, 0});
        }
        u = true;
      }
    }
  }
  FContentPrefix = p;
  FContentSuffix = x;
  // With definite lengths throughout, the headers as read also serve as the DER prefix.
  if (!u) {
    FDERContentPrefix = p;
    return;
  }
  // Built from the inside out, since each length includes the headers within it. Read as 30 80,
  // OID, A0 80, 04 05 with an 11-octet OID and 5 content octets, it gives 04 05, then A0 07, then
  // 30 14, while FContentPrefix keeps the indefinite form.
  ByteArray h = ASN1EncodeTagHeader(t, s);
  ByteArray w = ASN1EncodeTagHeader(0xA0, s + int64_t(h.size()));
  Put(w, h);
  ByteArray body = o;
  Put(body, w);
  FDERContentPrefix = ASN1EncodeTagHeader(0x30, s + int64_t(body.size()));
  Put(FDERContentPrefix, body);
}

// --- reader and writer of the message -------------------------------------------------

int32_t TElPKCS7Message::ProcessSignedData(const TElASN1CustomTag* Content) {
  TElPKCS7SignedData* sd = FSignedData.get();
  // Cleared here because Read assigns an encoding only for a set that is present.
  sd->FSets.FEncodedCertificates.clear();
  sd->FSets.FEncodedCRLs.clear();
  const TElASN1ConstrainedTag* seq = AsC(Content, 0x30);
  // Version, digest algorithms, content and signers are mandatory; the two sets between the last
  // two are optional.
  if (!seq || seq->GetCount() < 4) return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;
  const TElASN1SimpleTag* version = AsS(Child(seq, 0), 0x02);
  if (!version) return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;
  // Remembered from the input so that saving repeats the indefinite or definite form.
  FUseUndefSize = seq->GetIndefiniteLength();
  const int32_t v = VersionUpTo(version, 5);
  if (v < 0) return SB_PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION;
  sd->FVersion = v;

  const TElASN1ConstrainedTag* digests = AsC(Child(seq, 1), 0x31);
  if (!digests) return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;
  // The first algorithm decides about NULL parameters for the whole set on writing. The set itself
  // is not stored; the writer derives it from the signers.
  if (const TElASN1ConstrainedTag* first = AsC(Child(digests, 0), 0x30))
    sd->FDigestAlgorithmsWithNull = first->GetCount() > 1;

  const TElASN1ConstrainedTag* eci = AsC(Child(seq, 2), 0x30);
  if (!eci) return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;
  sd->ClearContentParts();
  ByteArray type;
  if (!ProcessEncapsulatedContentInfo(eci, sd, TreeReadOnly(), type)) return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;
  sd->FContentType = std::move(type);
  // Has to follow the content reader, which fills the parts that the prefix is computed from.
  sd->ComputePrefix(eci);

  int32_t i = 3;
  // A malformed OCSP entry raises inside Read; readers report by code, so it becomes one here.
  try {
    i = sd->FSets.Read(seq, i);
  } catch (const std::exception&) {
    DefaultExceptionHandler();
    return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;
  }
  const TElASN1ConstrainedTag* signers = AsC(Child(seq, i), 0x31);
  if (!signers) return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;
  return ProcessSigners(signers, &sd->FSigners);
}

// Lists each digest algorithm once, in the order of first use: signers with SHA-256, SHA-256 and
// SHA-1 give two entries.
void SaveDigestAlgorithms(TElASN1ConstrainedTag* Set, const TElPKCS7SignerList& Signers, bool WithNull) {
  std::vector<ByteArray> seen;
  for (const auto& s : Signers) {
    const ByteArray& alg = s->GetDigestAlgorithm();
    bool dup = false;
    for (const ByteArray& a : seen) dup = dup || a == alg;
    if (dup) continue;
    seen.push_back(alg);
    SaveAlgorithmIdentifier(AddC(Set, 0x30), alg, {}, 0, WithNull);
  }
}

void TElPKCS7Message::SaveSignedData(TElASN1ConstrainedTag* Tag) {
  TElPKCS7SignedData* sd = FSignedData.get();
  TElASN1ConstrainedTag* seq = AddC(Tag, 0x30, FUseUndefSize);
  AddVersion(seq, uint8_t(sd->FVersion));
  SaveDigestAlgorithms(AddC(seq, 0x31), sd->FSigners, sd->FDigestAlgorithmsWithNull);
  // Raw content exists only after reading a constructed value outside read-only mode. Prefix, raw
  // octets and suffix are then joined and added as one ready element.
  if (sd->FPreserveRawContent && !sd->FRawContent.empty()) {
    ByteArray eci = sd->FContentPrefix;
    Put(eci, sd->FRawContent);
    Put(eci, sd->FContentSuffix);
    AddRaw(seq, eci);
  } else {
    TElASN1ConstrainedTag* eci = AddC(seq, 0x30, FUseUndefSize);
    AddS(eci, 0x06, sd->FContentType.empty() ? SB_OID_PKCS7_DATA() : sd->FContentType);
    TElASN1DataSource* part = sd->GetDataSource();
    // Empty content is written as detached, with the type alone, in line with the size 0 case of
    // RecalculateContentPrefix.
    if (part->GetSize() > 0) {
      TElASN1SimpleTag* content;
      if (FUseImplicitContent) {
        // Implicit form: the octets sit directly in a primitive [0] tag, without an OCTET STRING
        // inside.
        content = AddS(eci, 0xA0, {});
      } else {
        content = AddS(AddC(eci, 0xA0, FUseUndefSize), 0x04, {});
      }
      part->Clone(*content->GetDataSource());
    }
  }
  // The sets go between content and signers, where ProcessSignedData looks for them from index 3
  // on.
  sd->FSets.Write(seq);
  SaveSigners(AddC(seq, 0x31), sd->FSigners);
}

}  // namespace ovik
