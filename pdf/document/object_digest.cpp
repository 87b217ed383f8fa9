/*
 * Computes the digest of a signature reference over the parsed objects of a document rather than
 * over its file bytes. ComputeReferenceDigest picks the hash and starts a run, which covers either
 * the whole document or the named form fields. Objects are fed in recursively as a type byte, a
 * length or count and the content, and most containers are first reduced to a digest of their own.
 * A set of the objects being visited, a depth counter and digests remembered on the objects keep
 * loops and shared objects in hand. The order of every update is part of the result, so moving one
 * changes the digest.
 */
#include "pdf/document/object_digest.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "crypto/front/hash_function.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/security_handler.h"
#include "pdf/document/signature_records.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"

namespace ovik {
namespace {

constexpr int32_t kDigestMD5 = 0x7102;
constexpr int32_t kDigestSHA1 = 0x7101;
// Deep enough for long outline or annotation chains, shallow enough for an
// 8 MiB stack even in instrumented builds (about 5.5 KiB a level there): a
// deeper chain is refused as a malformed document.
constexpr int kMaxDigestDepth = 1024;

using Hash = std::unique_ptr<TElHashFunction>;

// Null for a missing entry, an unresolved reference or another type, so callers need one test
// only.
TElPDFDictionary* DigestDict(TElPDFObject* o) { return dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(o)); }

class ObjectDigestRun {
public:
  ObjectDigestRun(TElPDFSecurityHandler* handler, int32_t algorithm)
      : FHandler(handler), FDocument(handler->GetDocument()), FAlgorithm(algorithm) {}

  // Frees the records that Remember attached. As a destructor it also runs when a malformed
  // document ends the run with an exception, so no stale digest reaches the next run.
  ~ObjectDigestRun() {
    // Remembered digests live for one run only.
    for (TElPDFObject* o : FHandler->GetSignatureReferences()) {
      delete o->GetObjectHash();
      o->SetObjectHash(nullptr);
    }
  }

  ByteArray DocMDP();
  ByteArray FieldMDP(const TElStringList& names);

private:
  Hash NewHash() { return TElHashFunction::CreateInManager(FAlgorithm, {}, FHandler->GetCryptoProviderManager(), nullptr); }
  // The hash of no input, used as a fixed-length separator and end mark.
  ByteArray EmptyDigest() { return NewHash()->Finish(); }
  static void Byte(TElHashFunction& h, uint8_t b) { h.Update(&b, 1); }
  // Writes the low 32 bits, highest byte first: 300 becomes 00 00 01 2C and -1 becomes FF FF FF
  // FF.
  static void Int(TElHashFunction& h, int64_t v) {
    const uint32_t u = uint32_t(v);
    const uint8_t b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
    h.Update(b, 4);
  }
  // The length in front keeps neighbouring values apart: without it "ab" then "c" would hash like
  // "a" then "bc".
  static void Counted(TElHashFunction& h, ByteSpan bytes) {
    Int(h, int64_t(bytes.size()));
    h.UpdateBytes(bytes);
  }
  // The name Page enters as 04, then 00 00 00 04, then its four letters.
  static void NameOf(TElHashFunction& h, const std::string& name) {
    Byte(h, 0x04);
    Counted(h, ByteSpan(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  }
  static void Cycle(TElHashFunction& h) {
    const uint8_t m[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    h.Update(m, 4);
  }
  // Counts first and then tests, so level 1024 passes and 1025 is refused. Each caller must create
  // its DepthGuard right after this, or the count would never come down.
  void Enter() {
    if (++FDepth > kMaxDigestDepth) RaiseInvalidDocument(0xB0052, "Object nesting too deep");
  }
  bool OnPath(TElPDFObject* o) const { return FPath.count(o) != 0; }
  // The first digest stored for an object stays. The object is listed with the handler so that the
  // destructor can find the record and free it.
  void Remember(TElPDFObject* o, const ByteArray& digest) {
    if (o->GetObjectHash()) return;
    auto* record = new TElPDFObjectHash();
    record->SetDigest(digest);
    o->SetObjectHash(record);
    FHandler->GetSignatureReferences().push_back(o);
  }

  void Object(TElHashFunction& h, TElPDFObject* object, bool stripBlanks);
  bool EntryValue(TElHashFunction& h, TElPDFDictionary* dict, const std::string& key, bool inherit, bool nullIfMissing,
                  bool stripBlanks);
  TElPDFObject* Lookup(TElPDFDictionary* dict, const std::string& key, bool inherit);
  void FormField(TElHashFunction& h, TElPDFDictionary* field);
  void Action(TElHashFunction& h, TElPDFDictionary* action);
  void Page(TElHashFunction& h, TElPDFDictionary* page);
  void PageAnnotations(TElHashFunction& h, TElPDFDictionary* page);
  void Annotation(TElHashFunction& h, TElPDFDictionary* annotation);
  void Pages(TElHashFunction& h);
  void EmbeddedFiles(TElHashFunction& h);

  TElPDFSecurityHandler* FHandler;
  TElPDFDocument* FDocument;
  int32_t FAlgorithm;
  std::unordered_set<TElPDFObject*> FPath;
  int FDepth = 0;
};

struct DepthGuard {
  explicit DepthGuard(int& d) : D(d) {}
  ~DepthGuard() { --D; }
  int& D;
};

// Feeds one object into h. Dictionaries, arrays and streams are hashed apart and enter h as a
// digest, while simple values go in directly. stripBlanks affects only a string passed in itself,
// because nested calls pass false.
void ObjectDigestRun::Object(TElHashFunction& h, TElPDFObject* object, bool stripBlanks) {
  TElPDFObject* o = ResolvePDFObject(object);
  // A missing object or a reference that leads nowhere adds nothing to the hash.
  if (!o || dynamic_cast<TElPDFRef*>(o)) return;
  if (o->GetObjectHash()) {
    h.UpdateBytes(o->GetObjectHash()->GetDigest());
    return;
  }
  Enter();
  DepthGuard guard(FDepth);
  // Must be tested before the array branch, since a dictionary passes that cast as well.
  if (auto* d = dynamic_cast<TElPDFDictionary*>(o)) {
    // A page met through some other object gets the page digest, not that of a plain dictionary,
    // so entries that Page leaves out stay out here too.
    if (auto* type = dynamic_cast<TElPDFName*>(ResolvePDFObject(d->GetValue("Type"))); type && type->GetName() == "Page") {
      Page(h, d);
      return;
    }
    Hash s = NewHash();
    Byte(*s, 0x06);
    if (OnPath(d)) {
      Cycle(*s);
    } else {
      FPath.insert(d);
      std::vector<std::string> keys;
      for (int32_t i = 0; i < d->GetCount(); ++i) keys.push_back(d->GetKey(i));
      // Sorting makes the digest independent of the order in which the file lists the keys, and
      // dropping repeats keeps the count equal to the keys hashed.
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      Int(*s, int64_t(keys.size()));
      Hash k = NewHash();
      for (const std::string& key : keys) {
        NameOf(*k, key);
        Object(*k, d->GetValue(key), false);
      }
      // s now holds the type byte, the key count and the digest of all names and values: for two
      // keys 06, 00 00 00 02 and that digest.
      s->UpdateBytes(k->Finish());
      FPath.erase(d);
    }
    const ByteArray digest = s->Finish();
    h.UpdateBytes(digest);
    Remember(d, digest);
  } else if (auto* st = dynamic_cast<TElPDFStream*>(o)) {
    Hash s = NewHash();
    Byte(*s, 0x08);
    if (OnPath(st)) return;  // the marker goes nowhere: nothing reaches h
    FPath.insert(st);
    TElPDFDictionary* sd = st->GetDictionary();
    Hash k = NewHash();
    int32_t found = 0;
    // Only these entries of the stream dictionary count, in this order; the number found goes in
    // ahead of their digest.
    for (const char* key : {"F", "FFilter", "Filter", "Length"}) {
      TElPDFObject* v = sd ? sd->GetValue(key) : nullptr;
      if (!v) continue;
      ++found;
      NameOf(*k, key);
      Object(*k, v, false);
    }
    Int(*s, found);
    s->UpdateBytes(k->Finish());
    // The bytes are taken as stored, with filters still applied, so packing the same content
    // differently changes the digest.
    ByteArray data = st->GetEncodedData();
    Int(*s, int64_t(data.size()));
    s->UpdateBytes(data);
    FPath.erase(st);
    h.UpdateBytes(s->Finish());
    // Resources goes into h after the stream's finished digest, not into it, and adds nothing when
    // absent.
    if (sd) EntryValue(h, sd, "Resources", false, false, false);
  } else if (auto* a = dynamic_cast<TElPDFArray*>(o)) {
    Hash s = NewHash();
    Byte(*s, 0x07);
    if (OnPath(a)) {
      Cycle(*s);
    } else {
      // The count covers all items, so an item that adds no bytes of its own still affects the
      // result.
      Int(*s, a->GetCount());
      FPath.insert(a);
      Hash e = NewHash();
      for (int32_t i = 0; i < a->GetCount(); ++i) Object(*e, a->GetItem(i), false);
      s->UpdateBytes(e->Finish());
      FPath.erase(a);
    }
    h.UpdateBytes(s->Finish());
  } else if (auto* str = dynamic_cast<TElPDFString*>(o)) {
    ByteArray v = str->GetValue();
    if (stripBlanks)
      v.erase(std::remove_if(v.begin(), v.end(), [](uint8_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }),
              v.end());
    // An empty string, or one left empty by the stripping, adds not even its type byte. "A B" with
    // stripping enters as 05, 00 00 00 02 and the letters AB.
    if (v.empty()) return;
    Byte(h, 0x05);
    Counted(h, v);
  } else if (auto* n = dynamic_cast<TElPDFName*>(o)) {
    NameOf(h, n->GetName());
  } else if (auto* num = dynamic_cast<TElPDFReal*>(o)) {
    Byte(h, num->IsInteger() ? 0x01 : 0x02);
    // Reals are rounded to whole numbers, so 1.2 and 1.3 both enter as 02, 00 00 00 01; the type
    // byte still tells them from the integer 1.
    Int(h, num->IsInteger() ? num->GetIntValue() : RoundHalfUp(num->GetValue()));
  } else if (auto* b = dynamic_cast<TElPDFBoolean*>(o)) {
    Byte(h, 0x03);
    Byte(h, b->GetValue() ? 1 : 0);
  } else if (dynamic_cast<TElPDFNull*>(o)) {
    Byte(h, 0x00);
  }
}

TElPDFObject* ObjectDigestRun::Lookup(TElPDFDictionary* dict, const std::string& key, bool inherit) {
  std::unordered_set<TElPDFDictionary*> seen;
  // The set ends the climb when a Parent chain loops, and the nesting cap ends it when the chain
  // is too long. Without inherit just the first dictionary is searched.
  for (int depth = 0; dict && depth < PDF_MAX_NESTING && seen.insert(dict).second; ++depth) {
    if (TElPDFObject* v = dict->GetValue(key)) return v;
    if (!inherit) break;
    dict = DigestDict(dict->GetValue("Parent"));
  }
  return nullptr;
}

// Hashes the value without its key, so callers rely on a fixed order of calls. A missing value
// returns false even when a null byte was written for it, and an inherited search stops at the
// first dictionary that has the key, even if the value does not resolve.
bool ObjectDigestRun::EntryValue(TElHashFunction& h, TElPDFDictionary* dict, const std::string& key, bool inherit,
                                 bool nullIfMissing, bool stripBlanks) {
  TElPDFObject* v = Lookup(dict, key, inherit);
  if (v && ResolvePDFObject(v) && !dynamic_cast<TElPDFRef*>(ResolvePDFObject(v))) {
    Object(h, v, stripBlanks);
    return true;
  }
  if (nullIfMissing) Byte(h, 0x00);
  return false;
}

void ObjectDigestRun::Action(TElHashFunction& h, TElPDFDictionary* action) {
  Hash a = NewHash();
  // The order of this list is the order of hashing; absent entries leave no trace.
  for (const char* key : {"S", "D", "F", "NewWindow", "O", "P", "B", "Base", "Sound", "Vol", "Annot", "T", "H", "N",
                          "JS", "URI"})
    EntryValue(*a, action, key, false, false, false);
  h.UpdateBytes(a->Finish());
}

void ObjectDigestRun::FormField(TElHashFunction& h, TElPDFDictionary* field) {
  Enter();
  DepthGuard guard(FDepth);
  Hash f = NewHash();
  if (TElPDFObject* t = Lookup(field, "T", true); dynamic_cast<TElPDFString*>(ResolvePDFObject(t))) Object(*f, t, false);
  if (TElPDFObject* ft = Lookup(field, "FT", true); dynamic_cast<TElPDFName*>(ResolvePDFObject(ft))) Object(*f, ft, false);
  EntryValue(*f, field, "DV", true, true, false);
  // The value enters only when the field has no Lock and its own V is a dictionary whose P is 1. A
  // missing P reads as 2 and so leaves the value out.
  if (!field->GetValue("Lock")) {
    TElPDFDictionary* ownV = DigestDict(field->GetValue("V"));
    if (ownV && GetDictInteger(ownV, "P", 2, false) == 1) {
      TElPDFObject* v = Lookup(field, "V", true);
      if (!v || dynamic_cast<TElPDFRef*>(ResolvePDFObject(v)) || !ResolvePDFObject(v)) v = Lookup(field, "AS", true);
      if (v && ResolvePDFObject(v) && !dynamic_cast<TElPDFRef*>(ResolvePDFObject(v)))
        Object(*f, v, false);
      else
        Byte(*f, 0x00);
    }
  }
  if (TElPDFDictionary* a = DigestDict(Lookup(field, "A", true))) Action(*f, a);
  auto* ff = dynamic_cast<TElPDFReal*>(ResolvePDFObject(Lookup(field, "Ff", true)));
  Byte(*f, 0x01);
  // Clears the lowest bit, the read-only flag, so that making a field read-only does not change
  // its digest: Ff 3 hashes as 2. A missing Ff hashes like 0.
  Int(*f, ff ? (RoundHalfUp(ff->GetValue()) & ~int64_t(1)) : 0);
  auto* flags = dynamic_cast<TElPDFReal*>(ResolvePDFObject(field->GetValue("F")));
  Byte(*f, 0x01);
  // Keeps the low seven bits of the annotation flags, which drops the locked flag of value 128: F
  // 132 hashes as 4. Unlike Ff, F is not inherited.
  Int(*f, flags ? (RoundHalfUp(flags->GetValue()) & 127) : 0);
  if (TElPDFDictionary* lock = DigestDict(field->GetValue("Lock"))) Object(*f, lock, false);
  h.UpdateBytes(f->Finish());
}

void ObjectDigestRun::Page(TElHashFunction& h, TElPDFDictionary* page) {
  if (page->GetObjectHash()) {
    h.UpdateBytes(page->GetObjectHash()->GetDigest());
    return;
  }
  FPath.insert(page);
  Hash p = NewHash();
  EntryValue(*p, page, "MediaBox", true, false, false);
  // A page without a CropBox uses its MediaBox instead, which is therefore hashed a second time.
  if (!EntryValue(*p, page, "CropBox", true, false, false)) EntryValue(*p, page, "MediaBox", true, false, false);
  if (!page->GetValue("Resources") && Lookup(page, "Resources", true)) {
    // Inherited resources are not hashed; zeros of one digest's length, 16 bytes for MD5 and 20
    // for SHA-1, stand in for them. If no ancestor has resources either, the branch below writes a
    // null byte.
    const ByteArray zeros(FAlgorithm == kDigestMD5 ? 16 : 20, 0);
    p->UpdateBytes(zeros);
  } else {
    EntryValue(*p, page, "Resources", false, true, false);
  }
  EntryValue(*p, page, "Contents", false, true, false);
  EntryValue(*p, page, "Rotate", true, true, false);
  EntryValue(*p, page, "AA", false, false, false);
  const ByteArray digest = p->Finish();
  h.UpdateBytes(digest);
  // Later links to this page, such as the destination of an annotation, reuse the digest instead
  // of walking the page again.
  Remember(page, digest);
  FPath.erase(page);
}

// Marks the annotation as being visited while its entries are hashed, so an entry that leads back
// to it yields the loop marker instead of endless recursion.
void ObjectDigestRun::Annotation(TElHashFunction& h, TElPDFDictionary* annotation) {
  FPath.insert(annotation);
  Hash n = NewHash();
  EntryValue(*n, annotation, "T", false, false, false);
  // Missing flags hash exactly like an explicit F of 0.
  if (!EntryValue(*n, annotation, "F", false, false, false)) {
    Byte(*n, 0x01);
    Int(*n, 0);
  }
  if (TElPDFDictionary* a = DigestDict(annotation->GetValue("A"))) Action(*n, a);
  if (TElPDFDictionary* aa = DigestDict(annotation->GetValue("AA"))) Action(*n, aa);
  for (const char* key : {"Dest", "QuadPoints", "Inklist", "Name", "FS", "Sound", "AP"})
    EntryValue(*n, annotation, key, false, false, false);
  h.UpdateBytes(n->Finish());
  FPath.erase(annotation);
}

void ObjectDigestRun::PageAnnotations(TElHashFunction& h, TElPDFDictionary* page) {
  TElPDFObject* entry = page->GetValue("Annots");
  if (!entry) return;
  auto* annots = dynamic_cast<TElPDFArray*>(ResolvePDFObject(entry));
  // A page without Annots is fine, but an entry that is not an array, or an item that is not a
  // dictionary, makes the document invalid rather than being skipped.
  if (!annots || dynamic_cast<TElPDFDictionary*>(annots)) RaiseInvalidDocument(0xB0052, "Invalid annotation");
  std::vector<TElPDFDictionary*> list;
  for (int32_t i = 0; i < annots->GetCount(); ++i) {
    TElPDFDictionary* a = DigestDict(annots->GetItem(i));
    if (!a) RaiseInvalidDocument(0xB0052, "Invalid annotation");
    list.push_back(a);
  }
  // Sorting takes the order in the file out of the digest; annotations that compare equal keep
  // their array order.
  std::stable_sort(list.begin(), list.end(), [](TElPDFDictionary* a, TElPDFDictionary* b) {
    return TElPDFSecurityHandler::CompareFieldDictionaries(a, b) < 0;
  });
  for (TElPDFDictionary* a : list) {
    // Widgets are form fields and always count, while other annotations count only when the
    // handler's flag, set in ComputeReferenceDigest, asks for them.
    if (GetDictName(a, "Subtype", "", false) == "Widget")
      FormField(h, a);
    else if (FHandler->GetDigestAnnotations())
      Annotation(h, a);
  }
}

void ObjectDigestRun::Pages(TElHashFunction& h) {
  TElPDFDictionary* catalog = FDocument->GetCatalog();
  TElPDFDictionary* root = catalog ? DigestDict(catalog->GetValue("Pages")) : nullptr;
  if (!root) return;
  // Each node once and no deeper than the nesting cap: a /Kids loop or an
  // unresolvable kid is skipped.
  std::vector<TElPDFDictionary*> pages;
  // Returning true descends into the kids. A node of any other type, or with none, is treated as a
  // page.
  WalkKidsTree(root, [&](TElPDFDictionary* node) {
    auto* type = dynamic_cast<TElPDFName*>(ResolvePDFObject(node->GetValue("Type")));
    if (type && type->GetName() == "Pages") return true;
    pages.push_back(node);
    return false;
  });
  for (TElPDFDictionary* page : pages) {
    // The page comes first so that its digest is already remembered when its annotations refer
    // back to it.
    Page(h, page);
    PageAnnotations(h, page);
  }
}

void ObjectDigestRun::EmbeddedFiles(TElHashFunction& h) {
  Hash g = NewHash();
  TElPDFDictionary* catalog = FDocument->GetCatalog();
  TElPDFDictionary* names = catalog ? DigestDict(catalog->GetValue("Names")) : nullptr;
  TElPDFDictionary* tree = names ? DigestDict(names->GetValue("EmbeddedFiles")) : nullptr;
  std::vector<std::pair<std::string, std::pair<TElPDFString*, TElPDFObject*>>> pairs;
  for (TElPDFDictionary* node : CollectNameTreeNodes(tree)) {
    auto* list = dynamic_cast<TElPDFArray*>(ResolvePDFObject(node->GetValue("Names")));
    if (!list || dynamic_cast<TElPDFDictionary*>(list)) continue;
    // Keys and values alternate; a last key without a value is dropped, so five items give two
    // pairs.
    for (int32_t i = 0; i + 1 < list->GetCount(); i += 2)
      if (auto* key = dynamic_cast<TElPDFString*>(list->GetItem(i)))
        pairs.push_back({DecodePDFTextString(key->GetValue()), {key, list->GetItem(i + 1)}});
  }
  // Ordering by decoded key text makes the digest independent of how the name tree is split into
  // nodes; equal keys keep tree order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [text, kv] : pairs) {
    TElPDFDictionary* spec = DigestDict(kv.second);
    if (!spec) continue;
    Hash x = NewHash();
    Object(*x, kv.first, false);
    Object(*x, spec, false);
    g->UpdateBytes(x->Finish());
  }
  // One digest goes out even when no file is embedded, so this section has the same length in each
  // case.
  h.UpdateBytes(g->Finish());
}

// Hashes, in order, the catalog digest, the info digest, a separator, the pages, a separator, the
// embedded files and a last separator. A missing catalog or info dictionary still yields its
// digest, so the layout holds.
ByteArray ObjectDigestRun::DocMDP() {
  Hash h = NewHash();
  const ByteArray z = EmptyDigest();
  TElPDFDictionary* catalog = FDocument->GetCatalog();
  Hash c = NewHash();
  if (catalog) {
    EntryValue(*c, catalog, "AA", false, false, false);
    EntryValue(*c, catalog, "Legal", false, false, false);
  }
  NameOf(*c, "DocMDP");
  h->UpdateBytes(c->Finish());
  Hash i = NewHash();
  if (TElPDFDictionary* info = FDocument->GetInfoDictionary())
    for (const char* key : {"Title", "Author", "Keywords", "Subject"}) EntryValue(*i, info, key, false, false, true);
  h->UpdateBytes(i->Finish());
  h->UpdateBytes(z);
  Pages(*h);
  h->UpdateBytes(z);
  EmbeddedFiles(*h);
  h->UpdateBytes(z);
  return h->Finish();
}

ByteArray ObjectDigestRun::FieldMDP(const TElStringList& names) {
  TElPDFDictionary* trailer = FDocument->GetPDFFile()->GetTrailer();
  // Root and AcroForm must be references. When the form cannot be reached the result is an empty
  // array, not the digest of nothing.
  if (!trailer || !dynamic_cast<TElPDFRef*>(trailer->GetValue("Root"))) return {};
  TElPDFDictionary* catalog = DigestDict(trailer->GetValue("Root"));
  if (!catalog || !dynamic_cast<TElPDFRef*>(catalog->GetValue("AcroForm"))) return {};
  TElPDFDictionary* form = DigestDict(catalog->GetValue("AcroForm"));
  auto* fields = form ? dynamic_cast<TElPDFArray*>(ResolvePDFObject(form->GetValue("Fields"))) : nullptr;
  if (!form || !fields || dynamic_cast<TElPDFDictionary*>(fields)) return {};
  Hash h = NewHash();
  // The list of names sets the order, and a name listed twice is hashed twice. Only entries
  // directly in Fields are compared, by their own T, and those that are not references are passed
  // over.
  for (int32_t n = 0; n < names.GetCount(); ++n)
    for (int32_t i = 0; i < fields->GetCount(); ++i) {
      if (!dynamic_cast<TElPDFRef*>(fields->GetItem(i))) continue;
      TElPDFDictionary* field = DigestDict(fields->GetItem(i));
      auto* t = field ? dynamic_cast<TElPDFString*>(ResolvePDFObject(field->GetValue("T"))) : nullptr;
      if (t && t->GetText() == names[n]) FormField(*h, field);
    }
  // Closes the hash even if no field matched, so an empty list of names still gives a full-length
  // digest.
  h->UpdateBytes(EmptyDigest());
  return h->Finish();
}

}  // namespace

ByteArray ComputeReferenceDigest(TElPDFSecurityHandler* handler, TElPDFSignature* signature,
                                 TElPDFSigRefEntry& reference) {
  (void)signature;
  if (reference.FDigestMethod != prmMD5 && reference.FDigestMethod != prmSHA1)
    throw EElPDFSecurityHandlerError(PDF_ERROR_UNSUPPORTED_DIGEST, "Unsupported digest algorithm");
  ObjectDigestRun run(handler, reference.FDigestMethod == prmMD5 ? kDigestMD5 : kDigestSHA1);
  if (reference.FTransformMethod == prtDocMDP) {
    // Must be set before the run, as PageAnnotations reads it. With P 3 a signed document may
    // still have annotations changed, so they are left out.
    handler->SetDigestAnnotations(reference.FP != 3);
    return run.DocMDP();
  }
  if (reference.FTransformMethod == prtFieldMDP) return run.FieldMDP(reference.FFields);
  // Other transform methods produce no digest, which the caller sees as an empty array.
  return {};
}

}  // namespace ovik
