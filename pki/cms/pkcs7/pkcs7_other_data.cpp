/*
 * Reads and writes the DigestedData, CompressedData and TimeStampedData contents of a message,
 * turning an ASN.1 tree into the three container objects and back. Each reader checks its SEQUENCE
 * step by step and returns a result code at the first mismatch, so a failed read can leave its
 * container partly filled. Each writer appends one SEQUENCE to the given tag, and the order of its
 * Add calls is the order of the elements. Compressed and timestamped content travels as data
 * sources, while digested content is copied into memory through ReadEncapsulatedContent.
 */
#include "pki/cms/pkcs7/pkcs7_other_data.h"

#include <algorithm>
#include <cstring>

#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/pkcs7/pkcs7_tags.h"

namespace ovik {

using namespace pkcs7;

// False has two meanings: for a malformed element Size stays as it came in, for too small a buffer
// it holds the length needed. ContentType is set as soon as the OID is read, so it is valid in the
// second case too.
bool ReadEncapsulatedContent(const TElASN1CustomTag* Tag, void* Buffer, int64_t& Size, ByteArray& ContentType) {
  const TElASN1ConstrainedTag* seq = AsC(Tag, 0x30);
  if (!seq || seq->GetCount() < 1 || seq->GetCount() > 2) return false;
  const TElASN1SimpleTag* oid = AsS(Child(seq, 0), 0x06);
  if (!oid) return false;
  ContentType = oid->GetContent();
  // Detached form: a type with no content is accepted and has length 0.
  if (seq->GetCount() == 1) {
    Size = 0;
    return true;
  }
  const TElASN1ConstrainedTag* wrapper = AsC(Child(seq, 1), 0xA0);
  if (!wrapper || wrapper->GetCount() < 1) return false;
  const TElASN1CustomTag* x = Child(wrapper, 0);
  ByteArray content;
  // A primitive value gives its content octets and a constructed OCTET STRING its joined segments.
  // Another constructed value, such as a SEQUENCE, is taken with its own header.
  if (!x->GetIsConstrained()) {
    content = static_cast<const TElASN1SimpleTag*>(x)->GetContent();
  } else if (x->GetTagNumber() == 4) {
    if (!JoinSegments(x, content)) return false;
  } else {
    content = EncodingOf(x);
  }
  int64_t need = int64_t(content.size());
  // A null Buffer passes only when there is nothing to copy. With 20 octets of content, a call
  // with Size 0 gives false and Size 20; a second call with 20 octets of room copies them.
  if (Size < need || (!Buffer && need > 0)) {
    Size = need;
    return false;
  }
  if (need > 0) std::memcpy(Buffer, content.data(), size_t(need));
  Size = need;
  return true;
}

int32_t TElPKCS7Message::ProcessDigestedData(const TElASN1CustomTag* Content) {
  constexpr int32_t bad = SB_PKCS7_ERROR_INVALID_DIGESTED_DATA;
  TElPKCS7DigestedData* dd = FDigestedData.get();
  const TElASN1ConstrainedTag* seq = AsC(Content, 0x30);
  if (!seq || seq->GetCount() != 4) return bad;
  const TElASN1SimpleTag* version = AsS(Child(seq, 0), 0x02);
  if (!version) return bad;
  if (!IsVersion(version, 0)) return SB_PKCS7_ERROR_INVALID_DIGESTED_DATA_VERSION;
  const TElASN1CustomTag* alg = Child(seq, 1);
  int32_t rc = ProcessAlgorithmIdentifier(alg, dd->DigestAlgorithm, dd->DigestAlgorithmParams);
  if (rc != 0) return rc;
  // More than the OID in the AlgorithmIdentifier means that parameters were present; the writer
  // repeats that form.
  dd->DigestAlgorithmWithNull = ChildCount(alg) > 1;
  const TElASN1CustomTag* eci = Child(seq, 2);
  if (!AsC(eci)) return bad;
  ByteArray type;
  int64_t size = 0;
  // A size query whose result is not tested: without a buffer it is false for any non-empty
  // content. A malformed element leaves size at 0 and is refused by the second call.
  ReadEncapsulatedContent(eci, nullptr, size, type);
  ByteArray content(size_t(size), 0);
  if (!ReadEncapsulatedContent(eci, content.data(), size, type)) return bad;
  dd->ContentType = std::move(type);
  dd->Content = std::move(content);
  const TElASN1SimpleTag* digest = AsS(Child(seq, 3), 0x04);
  if (!digest) return bad;
  dd->Digest = digest->GetContent();
  return 0;
}

void TElPKCS7Message::SaveDigestedData(TElASN1ConstrainedTag* Tag) {
  TElPKCS7DigestedData* dd = FDigestedData.get();
  TElASN1ConstrainedTag* seq = AddC(Tag, 0x30, FUseUndefSize);
  AddVersion(seq, dd->Version);
  SaveAlgorithmIdentifier(AddC(seq, 0x30), dd->DigestAlgorithm, dd->DigestAlgorithmParams, 0,
                          dd->DigestAlgorithmWithNull);
  TElASN1ConstrainedTag* eci = AddC(seq, 0x30);
  AddS(eci, 0x06, dd->ContentType.empty() ? SB_OID_PKCS7_DATA() : dd->ContentType);
  AddS(AddC(eci, 0xA0), 0x04, dd->Content);
  AddS(seq, 0x04, dd->Digest);
}

int32_t TElPKCS7Message::ProcessCompressedData(const TElASN1CustomTag* Content) {
  constexpr int32_t bad = SB_PKCS7_ERROR_INVALID_COMPRESSED_DATA;
  TElPKCS7CompressedData* cd = FCompressedData.get();
  const TElASN1ConstrainedTag* seq = AsC(Content, 0x30);
  // Version, algorithm and encapsulated content are all mandatory, so exactly three elements are
  // expected.
  if (!seq || seq->GetCount() != 3) return bad;
  if (!IsVersion(AsS(Child(seq, 0), 0x02), 0)) return bad;
  cd->FVersion = 0;
  const TElASN1ConstrainedTag* alg = AsC(Child(seq, 1), 0x30);
  const TElASN1ConstrainedTag* eci = AsC(Child(seq, 2), 0x30);
  if (!alg || !eci) return bad;
  const TElASN1SimpleTag* algOID = AsS(Child(alg, 0), 0x06);
  if (!algOID || algOID->GetContent() != SB_OID_PKCS7_COMPRESSION_ZLIB()) return bad;
  const TElASN1SimpleTag* type = AsS(Child(eci, 0), 0x06);
  const TElASN1ConstrainedTag* wrapper = AsC(Child(eci, 1), 0xA0);
  if (eci->GetCount() < 2 || !type || !wrapper) return bad;
  cd->FContentType = type->GetContent();
  // Parts are appended below, so those of an earlier read have to go first.
  cd->ClearCompressedContentParts();
  bool segmented = false;
  for (int32_t i = 0; i < wrapper->GetCount(); ++i) {
    const TElASN1CustomTag* c = Child(wrapper, i);
    if (const TElASN1SimpleTag* s = AsS(c, 0x04)) {
      cd->AddCompressedContentPart(s->GetDataSource());
    } else if (AsC(c, 0x24)) {
      // A constructed OCTET STRING gives one part per segment. Only one level is accepted: a
      // segment that is itself constructed ends the read with the content error.
      segmented = true;
      for (int32_t j = 0; j < ChildCount(c); ++j) {
        const TElASN1SimpleTag* seg = AsS(Child(c, j), 0x04);
        if (!seg) return SB_PKCS7_ERROR_INVALID_COMPRESSED_DATA_CONTENT;
        cd->AddCompressedContentPart(seg->GetDataSource());
      }
    } else {
      return SB_PKCS7_ERROR_INVALID_COMPRESSED_DATA_CONTENT;
    }
  }
  // Content read as one OCTET STRING is written back as one.
  if (!segmented) cd->FFragmentSize = 0;
  return 0;
}

void TElPKCS7Message::SaveCompressedData(TElASN1ConstrainedTag* Tag) {
  TElPKCS7CompressedData* cd = FCompressedData.get();
  TElASN1ConstrainedTag* seq = AddC(Tag, 0x30, FUseUndefSize);
  AddVersion(seq, 0);
  // The algorithm is written as a bare OID without parameters; the reader looks at the OID alone.
  AddS(AddC(seq, 0x30), 0x06, SB_OID_PKCS7_COMPRESSION_ZLIB());
  TElASN1ConstrainedTag* eci = AddC(seq, 0x30, FUseUndefSize);
  AddS(eci, 0x06, cd->FContentType.empty() ? SB_OID_PKCS7_DATA() : cd->FContentType);
  TElASN1ConstrainedTag* wrapper = AddC(eci, 0xA0, FUseUndefSize);
  // Zero or a negative fragment size means one primitive OCTET STRING holding all parts in a row.
  if (cd->FFragmentSize <= 0) {
    cd->Parts().WriteTo(AddS(wrapper, 0x04, {}));
    return;
  }
  TElPKCS7ContentParts& parts = cd->Parts();
  const TElASN1DataSource* first = parts.First();
  if (parts.GetCount() == 1 && first->GetUnknownSize()) {
    // Size known only when read: the stream writer cuts it as it goes.
    TElASN1SimpleTag* body = AddS(wrapper, 0x24, {});
    // The length cannot be written ahead of the data here, so a single tag carries the source and
    // the chunk size instead of one child per segment.
    body->SetChunkSize(cd->FFragmentSize);
    first->Clone(*body->GetDataSource());
    return;
  }
  // Segments of at most FragmentSize octets; a stream region is cut into
  // regions of the same stream, so that nothing is loaded.
  TElASN1ConstrainedTag* segments = AddC(wrapper, 0x24, true);
  // From here on the step is above zero, which the loops below need in order to end.
  const int64_t step = cd->FFragmentSize;
  TElStream* stream = parts.GetCount() == 1 ? first->GetStream() : nullptr;
  if (stream) {
    // With a step of 65536 and a region of 150000 octets the segments start at 0, 65536 and
    // 131072, and the last one has 18928 octets.
    for (int64_t at = 0, size = first->GetSize(); at < size; at += step)
      AddS(segments, 0x04, {})->GetDataSource()->InitStream(stream, first->GetRegionOffset() + at,
                                                            std::min(step, size - at));
    return;
  }
  // Joining first makes the cuts independent of the part borders: two parts of 40000 octets at a
  // step of 65536 give segments of 65536 and 14464.
  ByteArray all = parts.Joined();
  for (size_t at = 0; at < all.size(); at += size_t(step))
    AddS(segments, 0x04, ByteSpan(all).subspan(at, std::min(all.size() - at, size_t(step))));
}

int32_t TElPKCS7Message::ProcessTimestampedData(const TElASN1CustomTag* Content) {
  constexpr int32_t bad = SB_PKCS7_ERROR_INVALID_TIMESTAMPED_DATA;
  TElPKCS7TimestampedData* td = FTimestampedData.get();
  const TElASN1ConstrainedTag* seq = AsC(Content, 0x30);
  if (!seq || seq->GetCount() < 1) return bad;
  const TElASN1SimpleTag* version = AsS(Child(seq, 0), 0x02);
  if (!version) return bad;
  if (!IsVersion(version, 1)) return SB_PKCS7_ERROR_INVALID_TIMESTAMPED_DATA_VERSION;
  int32_t n = seq->GetCount();
  // p is the index of the next element not yet consumed; each optional element found moves it on.
  // With version, URI, metadata, content and evidence (n = 5) it goes 1, 2, 3, 4 and ends on the
  // evidence. With version, content and evidence (n = 3) it goes 1, 2.
  int32_t p = 1;
  if (const TElASN1SimpleTag* uri = n >= 2 ? AsS(Child(seq, 1), 0x16) : nullptr) {
    td->SetDataURI(uri->GetContent());
    p = 2;
  } else {
    td->SetDataURI({});
  }
  // The last element is reserved for the evidence, so optional elements are looked for only below
  // n - 1.
  const TElASN1ConstrainedTag* meta = p < n - 1 ? AsC(Child(seq, p), 0x30) : nullptr;
  td->SetMetaDataAvailable(meta != nullptr);
  if (meta) {
    const TElASN1SimpleTag* hp = AsS(Child(meta, 0), 0x01);
    if (!hp) return bad;
    td->SetHashProtected(IsVersion(hp, 0xFF));
    // File name and media type are both optional and told apart by tag, UTF8String (0x0C) and
    // IA5String (0x16); i moves only past those present. What follows may be one SET at most,
    // which is checked for its tag but not stored.
    int32_t i = 1;
    const TElASN1SimpleTag* name = AsS(Child(meta, i), 0x0C);
    td->SetFileName(name ? name->GetContent() : ByteArray());
    if (name) ++i;
    const TElASN1SimpleTag* media = AsS(Child(meta, i), 0x16);
    td->SetMediaType(media ? media->GetContent() : ByteArray());
    if (media) ++i;
    // otherMetaData: a SET of attributes when present.
    if (i < meta->GetCount() && (meta->GetCount() - i != 1 || !AsC(Child(meta, i), 0x31))) return bad;
    ++p;
  }
  // Done even when no content follows, so that a detached message does not show the parts of an
  // earlier read.
  td->ClearContentParts();
  if (p < n - 1) {
    const TElASN1CustomTag* c = Child(seq, p);
    if (const TElASN1SimpleTag* s = AsS(c, 0x04)) {
      td->AddContentPart(s->GetDataSource());
      ++p;
    } else if (AsC(c, 0x24)) {
      for (int32_t j = 0; j < ChildCount(c); ++j)
        if (const TElASN1SimpleTag* seg = AsS(Child(c, j), 0x04)) td->AddContentPart(seg->GetDataSource());
      ++p;
    }
  }
  const TElASN1ConstrainedTag* evidence = AsC(Child(seq, p), 0xA0);
  // The evidence has to be the last element. An element that none of the steps above consumed
  // leaves p short of n - 1 and fails here.
  if (p != n - 1 || !evidence) return bad;
  td->ClearTimestamps();
  for (int32_t i = 0; i < evidence->GetCount(); ++i) {
    const TElASN1ConstrainedTag* t = AsC(Child(evidence, i), 0x30);
    if (!t || t->GetCount() < 1 || !AsC(Child(t, 0), 0x30)) return bad;
    TElPKCS7TimestampAndCRL* item = td->GetTimestamp(td->AddTimestamp());
    // Timestamp and CRL are kept as encoded octets and not parsed, which lets the writer put them
    // back byte for byte.
    item->SetEncodedTimestamp(EncodingOf(Child(t, 0)));
    if (t->GetCount() > 1) {
      if (t->GetCount() != 2 || !AsC(Child(t, 1), 0x30)) return bad;
      item->SetEncodedCRL(EncodingOf(Child(t, 1)));
    }
    item->SetEncodedValue(EncodingOf(t));
  }
  return 0;
}

void TElPKCS7Message::SaveTimestampedData(TElASN1ConstrainedTag* Tag) {
  TElPKCS7TimestampedData* td = FTimestampedData.get();
  TElASN1ConstrainedTag* seq = AddC(Tag, 0x30, FUseUndefSize);
  AddVersion(seq, 1);
  // An empty URI, file name or media type counts as absent and is left out, matching the reader,
  // which stores an empty array for a missing one.
  if (!td->GetDataURI().empty()) AddS(seq, 0x16, td->GetDataURI());
  if (td->GetMetaDataAvailable()) {
    TElASN1ConstrainedTag* meta = AddC(seq, 0x30);
    AddS(meta, 0x01, ByteArray{uint8_t(td->GetHashProtected() ? 0xFF : 0x00)});
    if (!td->GetFileName().empty()) AddS(meta, 0x0C, td->GetFileName());
    if (!td->GetMediaType().empty()) AddS(meta, 0x16, td->GetMediaType());
  }
  // No parts means detached content: the element is omitted, not written empty.
  if (td->GetContentPartCount() > 0) td->Parts().WriteTo(AddS(seq, 0x04, {}));
  TElASN1ConstrainedTag* evidence = AddC(seq, 0xA0);
  for (int32_t i = 0; i < td->GetTimestampCount(); ++i) {
    TElPKCS7TimestampAndCRL* item = td->GetTimestamp(i);
    TElASN1ConstrainedTag* t = AddC(evidence, 0x30);
    // The entry is rebuilt from its timestamp and CRL; the encoded value kept by the reader is not
    // used here.
    AddRaw(t, item->GetEncodedTimestamp());
    if (!item->GetEncodedCRL().empty()) AddRaw(t, item->GetEncodedCRL());
  }
}

}  // namespace ovik
