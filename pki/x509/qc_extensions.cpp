/*
 * Reads and writes subject directory attributes and qualified certificate statements. Directory
 * attributes are collected in Attributes as encoded values and saved from there. For qualified
 * statements, the OID selects the field to fill, and a statement with an unknown OID is kept raw
 * in the custom list. WriteQualifiedStatements rebuilds the value from those fields in a fixed
 * order, custom statements first, so the order read is not preserved. An unset flag, a zero
 * retention period or an empty string or list stands for an absent statement.
 */
#include "pki/x509/qc_extensions.h"

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "pki/x509/extension_der.h"
#include "pki/x509/extensions.h"
#include "rtl/text.h"

namespace ovik {

using namespace x509der;

namespace {

const ByteArray kSDA = {0x55, 0x1D, 0x09};
const ByteArray kQC = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x03};
// 0.4.0.1862.1.n
ByteArray Etsi(uint8_t n) { return {0x04, 0x00, 0x8E, 0x46, 0x01, n}; }
const ByteArray kTrConformity = {0x60, 0x86, 0x18, 0x01, 0x3D, 0x00, 0x01, 0xA7, 0x4E, 0x01, 0x01};

// The cast is unchecked, so a caller must first have tested the tag as a primitive INTEGER (0x02).
int32_t IntegerValue(const TElASN1CustomTag* Tag) {
  return int32_t(ASN1ReadInteger(static_cast<const TElASN1SimpleTag*>(Tag)));
}

}  // namespace

// --- subject directory attributes ------------------------------------------------

void TElSubjectDirectoryAttributesExtension::Clear() {
  TElCustomExtension::Clear();
  Attributes->Clear();
}

ByteArray TElSubjectDirectoryAttributesExtension::GetOID() const { return kSDA; }

void TElSubjectDirectoryAttributesExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return;
  for (int32_t i = 0; i < seq->GetCount(); ++i) {
    TElASN1ConstrainedTag* attr = AsConstructed(seq->GetField(i), 0x30);
    ByteArray type;
    TElASN1ConstrainedTag* values = attr && attr->GetCount() == 2 ? AsConstructed(attr->GetField(1), 0x31) : nullptr;
    if (!values || !PrimitiveContent(attr->GetField(0), 0x06, type)) continue;
    // k is the index of the entry about to be added: with two attributes present, k is 2 and the
    // count becomes 3. The slot must exist before its type and values are set.
    int32_t k = Attributes->GetCount();
    Attributes->SetCount(k + 1);
    Attributes->SetAttributeType(k, type);
    for (int32_t v = 0; v < values->GetCount(); ++v)
      Attributes->GetValues(k)->push_back(values->GetField(v)->SaveToBytes());
  }
}

ByteArray TElExtensionWriter::WriteSubjectDirectoryAttributes() {
  const auto& e = FExtensions->SubjectDirectoryAttributes;
  TElASN1ConstrainedTag tag;
  SaveAttributes(&tag, e.Attributes.get(), 0x30);
  // Critical is passed as false whatever the extension object says.
  return WriteExtension(kSDA, false, tag.SaveToBytes());
}

// --- qualified statements ------------------------------------------------------------

void TElQualifiedStatementsExtension::Clear() {
  Compliance = SSCD = false;
  LimitCurrency.clear();
  LimitAmount = LimitExponent = RetentionPeriod = 0;
  PdsLocations.clear();
  Types.clear();
  Legislations.clear();
  TrConformity.clear();
  FCustomStatements.clear();
}

ByteArray TElQualifiedStatementsExtension::GetOID() const { return kQC; }

TElQualifiedStatement* TElQualifiedStatementsExtension::GetCustomStatement(int32_t Index) const {
  if (Index < 0 || Index >= GetCustomStatementCount()) throw EElCertificateError("List index out of bounds");
  return FCustomStatements[size_t(Index)].get();
}

// The extension keeps ownership. Each statement has its own allocation, so the pointer survives
// later additions but not clearing the list.
TElQualifiedStatement* TElQualifiedStatementsExtension::AddCustomStatement() {
  FCustomStatements.push_back(std::make_unique<TElQualifiedStatement>());
  return FCustomStatements.back().get();
}

void TElQualifiedStatementsExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  TElASN1ConstrainedTag* seq = AsConstructed(ParseOne(tree, FValue), 0x30);
  if (!seq) return RaiseIfCritical();
  for (int32_t i = 0; i < seq->GetCount(); ++i) {
    TElASN1ConstrainedTag* st = AsConstructed(seq->GetField(i), 0x30);
    if (!st) {
      RaiseIfCritical();
      continue;
    }
    ByteArray id;
    if (!PrimitiveContent(st->GetField(0), 0x06, id)) continue;
    // info is null for a statement that carries just its OID, which is enough for Compliance and
    // SSCD; the branches that need it test its shape first.
    TElASN1CustomTag* info = st->GetField(1);
    if (id == Etsi(1)) {
      Compliance = true;
    } else if (id == Etsi(4)) {
      SSCD = true;
    } else if (id == Etsi(2)) {
      TElASN1ConstrainedTag* limit = AsConstructed(info, 0x30);
      // The limit must be exactly currency, amount and exponent. Types are checked before a field
      // is assigned, so a malformed limit leaves the earlier values alone.
      if (!limit || limit->GetCount() != 3 || !limit->GetField(1)->CheckType(0x02, false) ||
          !limit->GetField(2)->CheckType(0x02, false)) {
        RaiseIfCritical();
        continue;
      }
      // The currency is a letter code or a number. A number is kept as decimal text, 978 as "978",
      // which the writer recognises and turns back into an INTEGER.
      TElASN1CustomTag* cur = limit->GetField(0);
      if (cur->CheckType(0x13, false))
        LimitCurrency = ASN1ReadString(Content(cur), 0x13);
      else if (cur->CheckType(0x02, false))
        LimitCurrency = IntToStr(IntegerValue(cur));
      else {
        RaiseIfCritical();
        continue;
      }
      // Amount and exponent stay separate: under the ETSI definition 5 and 3 mean 5 times 10 to
      // the power 3, or 5000.
      LimitAmount = IntegerValue(limit->GetField(1));
      LimitExponent = IntegerValue(limit->GetField(2));
    } else if (id == Etsi(3)) {
      if (!info || !info->CheckType(0x02, false)) {
        RaiseIfCritical();
        continue;
      }
      RetentionPeriod = IntegerValue(info);
    } else if (id == Etsi(5)) {
      TElASN1ConstrainedTag* list = AsConstructed(info, 0x30);
      if (!list) {
        RaiseIfCritical();
        continue;
      }
      for (int32_t k = 0; k < list->GetCount(); ++k) {
        TElASN1ConstrainedTag* loc = AsConstructed(list->GetField(k), 0x30);
        if (!loc) {
          RaiseIfCritical();
          continue;
        }
        // In the encoding the URL precedes the language, but the stored entry has the language
        // first: language "de" and URL "U" give "de=U". A location with other types is dropped.
        ByteArray url, lang;
        if (PrimitiveContent(loc->GetField(0), 0x16, url) && PrimitiveContent(loc->GetField(1), 0x13, lang))
          PdsLocations.push_back(StringOf(lang) + "=" + StringOf(url));
      }
    } else if (id == Etsi(6) || id == Etsi(7)) {
      TElASN1ConstrainedTag* list = AsConstructed(info, 0x30);
      if (!list) {
        RaiseIfCritical();
        continue;
      }
      // The two statements share one list shape; id decides whether an element must be an OID or a
      // PrintableString, and elements of another type are skipped.
      for (int32_t k = 0; k < list->GetCount(); ++k) {
        ByteArray c;
        if (id == Etsi(6) && PrimitiveContent(list->GetField(k), 0x06, c))
          Types.push_back(OIDToStr(c));
        else if (id == Etsi(7) && PrimitiveContent(list->GetField(k), 0x13, c))
          Legislations.push_back(StringOf(c));
      }
    } else if (id == kTrConformity) {
      ByteArray c;
      if (!PrimitiveContent(info, 0x0C, c)) {
        RaiseIfCritical();
        continue;
      }
      TrConformity = ASN1ReadString(c, 0x0C);
    } else {
      TElQualifiedStatement* s = AddCustomStatement();
      s->StatementID = std::move(id);
      if (info) {
        s->InfoTag = info->GetTagId();
        // Turning the header off makes SaveToBytes give the content alone, since the tag is kept
        // in InfoTag. An info of 30 03 02 01 05 is stored as tag 0x30 and content 02 01 05, and
        // WritePrimitive puts the header back on writing. The node's own flag is restored
        // afterwards.
        bool header = info->GetWriteHeader();
        info->SetWriteHeader(false);
        s->StatementInfo = info->SaveToBytes();
        info->SetWriteHeader(header);
      }
    }
  }
}

ByteArray TElExtensionWriter::WriteQualifiedStatements() {
  const auto& e = FExtensions->QualifiedStatements;
  ByteArrayList items;
  for (int32_t i = 0; i < e.GetCustomStatementCount(); ++i) {
    const TElQualifiedStatement* s = e.GetCustomStatement(i);
    ByteArray info = s->StatementInfo.empty() ? ByteArray() : WritePrimitive(s->InfoTag, s->StatementInfo);
    items.push_back(WriteListSequence({WriteOID(s->StatementID), info}));
  }
  if (e.Compliance) items.push_back(WriteListSequence({WriteOID(Etsi(1))}));
  // An empty currency means no limit, whatever LimitAmount and LimitExponent hold.
  if (!e.LimitCurrency.empty()) {
    int32_t numeric;
    ByteArray currency = TryStrToInt(e.LimitCurrency, numeric) ? WriteIntegerValue(numeric)
                                                               : WritePrintableStringText(e.LimitCurrency);
    items.push_back(WriteListSequence(
        {WriteOID(Etsi(2)),
         WriteListSequence({currency, WriteIntegerValue(e.LimitAmount), WriteIntegerValue(e.LimitExponent)})}));
  }
  if (e.RetentionPeriod != 0)
    items.push_back(WriteListSequence({WriteOID(Etsi(3)), WriteIntegerValue(e.RetentionPeriod)}));
  if (e.SSCD) items.push_back(WriteListSequence({WriteOID(Etsi(4))}));
  if (!e.PdsLocations.empty()) {
    ByteArrayList locs;
    for (const std::string& entry : e.PdsLocations) {
      // The first '=' splits the entry, so later ones stay in the URL: "de=U?a=b" gives "de" and
      // "U?a=b". An entry without '=' is all URL and gets "EN".
      size_t eq = entry.find('=');
      bool hasLang = eq != std::string::npos && eq > 0;
      std::string lang = hasLang ? entry.substr(0, eq) : "EN";
      std::string url = hasLang ? entry.substr(eq + 1) : entry;
      locs.push_back(WriteListSequence({WriteIA5StringText(url), WritePrintableStringText(lang)}));
    }
    items.push_back(WriteListSequence({WriteOID(Etsi(5)), WriteListSequence(locs)}));
  }
  if (!e.Types.empty()) {
    ByteArrayList oids;
    for (const std::string& t : e.Types) {
      ByteArray oid;
      // Bad OID text stops the whole write with an exception rather than dropping the entry.
      if (!TryStrToOID(t, oid)) throw EElOIDError("Invalid object identifier");
      oids.push_back(WriteOID(oid));
    }
    items.push_back(WriteListSequence({WriteOID(Etsi(6)), WriteListSequence(oids)}));
  }
  if (!e.Legislations.empty()) {
    ByteArrayList codes;
    for (const std::string& c : e.Legislations) codes.push_back(WritePrintableStringText(c));
    items.push_back(WriteListSequence({WriteOID(Etsi(7)), WriteListSequence(codes)}));
  }
  if (!e.TrConformity.empty())
    items.push_back(WriteListSequence({WriteOID(kTrConformity), WriteUTF8String(e.TrConformity)}));
  return WriteExtension(kQC, e.GetCritical(), WriteListSequence(items));
}

}  // namespace ovik
