// Recovery of a file whose cross-reference cannot be trusted: the entries
// are rebuilt from a scan of every "N G obj" in the file. Rescans after
// damage are bounded in number, so the work stays a small multiple of one
// pass over the file.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_parser.h"
#include "pdf/model/pdf_stream.h"

namespace ovik {
namespace {

// Nested rescans of one recovery, each limited to the bytes before the
// damage that ended the one before.
constexpr int32_t kMaxRescans = 8;

bool IsInteger(TElPDFObject* o) {
  auto* n = dynamic_cast<TElPDFReal*>(o);
  return n && n->IsInteger();
}

// The last three objects read, where they started, and whether each was an
// indirect object (kept when the object itself is gone).
struct Recent {
  TElPDFObject* Obj[3] = {nullptr, nullptr, nullptr};
  int64_t Start[3] = {0, 0, 0};
  bool Indirect[3] = {false, false, false};
  void Push(TElPDFObject* o, int64_t start) {
    Obj[0] = Obj[1], Start[0] = Start[1], Indirect[0] = Indirect[1];
    Obj[1] = Obj[2], Start[1] = Start[2], Indirect[1] = Indirect[2];
    Obj[2] = o, Start[2] = start, Indirect[2] = dynamic_cast<TElPDFIndirect*>(o) != nullptr;
  }
};

// Whether what the scan parsed of an object must stay: an XRef stream is
// read at the end, and an indirect /Length was read through the object
// table, which may keep what it read among the objects of this one.
bool KeptAfterScan(TElPDFIndirect* ind) {
  auto* s = dynamic_cast<TElPDFStream*>(ind->GetValue());
  if (!s) return false;
  TElPDFDictionary* d = s->GetDictionary();
  return !d || GetDictName(d, "Type", "", false) == "XRef" || dynamic_cast<TElPDFRef*>(d->GetValue("Length"));
}

// Where an entry places its object: an offset, or an object stream, where
// that stream lies, and the index in it. A stream written again elsewhere
// holds other objects under the same indices.
using TPlace = std::tuple<bool, int64_t, int32_t, int32_t>;
TPlace PlaceOf(const TElPDFXrefEntry& e, const TElPDFXRefs& table) {
  if (!e.FCompressed) return TPlace{false, e.FOffset, 0, 0};
  const int32_t at = table.IndexOf(e.FObjStmNumber, 0);
  const TElPDFXrefEntry* stream = at >= 0 ? table.GetEntry(at) : nullptr;
  const int64_t lies = stream && !stream->FCompressed ? stream->FOffset : -1;
  return TPlace{true, lies, e.FObjStmNumber, e.FObjStmIndex};
}

}  // namespace

void TElPDFFile::RebuildXRefs(TElStream& stream) {
  FRescans = 0;
  ScanObjects(stream, stream.GetSize());
}

bool TElPDFFile::ScanObjects(TElStream& stream, int64_t end) {
  Materialize();
  // The references made so far, with where their entries place them: a
  // rebuild while objects are read (one of them not where its entry says)
  // keeps those the scan finds where they were, so that what was read of
  // them is what the table gives after it.
  std::unordered_map<uint64_t, std::pair<TElPDFRef*, TPlace>> made;
  for (int32_t i = 0; i < FObjects->GetCount(); ++i) {
    auto* ref = static_cast<TElPDFRef*>(FObjects->GetItem(i));
    const int32_t at = FXRefs->IndexOf(ref->GetNumber(), ref->GetGeneration());
    if (at >= 0) made.emplace(PDFObjectKey(ref->GetNumber(), ref->GetGeneration()),
                              std::make_pair(ref, PlaceOf(*FXRefs->GetEntry(at), *FXRefs)));
  }
  bool scanning = FScanning;
  FScanning = true;
  bool r;
  try {
    r = ScanObjectsFrom(stream, end, 0);
  } catch (...) {
    FScanning = scanning;
    throw;
  }
  FScanning = scanning;
  if (r && FObjects->GetCount() > 0) {
    FObjects->Clear();
    BuildObjectTable();
    for (int32_t i = 0; i < FObjects->GetCount(); ++i) {
      auto* ref = static_cast<TElPDFRef*>(FObjects->GetItem(i));
      auto was = made.find(PDFObjectKey(ref->GetNumber(), ref->GetGeneration()));
      const int32_t at = FXRefs->IndexOf(ref->GetNumber(), ref->GetGeneration());
      if (was != made.end() && at >= 0 && was->second.second == PlaceOf(*FXRefs->GetEntry(at), *FXRefs))
        FObjects->SetItem(i, was->second.first);
    }
  }
  return r;
}

// A scan that steps over every damage it meets rather than stopping there.
bool TElPDFFile::ScanPastDamage(TElStream& stream, int64_t end, int nesting) {
  FRescans = kMaxRescans;
  return ScanObjectsFrom(stream, end, nesting);
}

bool TElPDFFile::ScanObjectsFrom(TElStream& stream, int64_t end, int nesting) {
  FXRefs->Clear();
  FRebuiltSections.clear();
  size_t ownedBefore = FOwnedObjects.size();
  int64_t limit = FindEOFMarker(stream, end, 0);
  if (limit > end) return false;
  TElPDFParser p(this, stream);
  p.SetPosition(0);
  Recent recent;
  TElPDFXRef* lastSection = nullptr;
  int32_t catalogNumber = -1, catalogGeneration = 0;
  // Where the scan last found each object, and for each number the last
  // copy it found of any generation.
  std::unordered_map<uint64_t, int64_t> found;
  std::unordered_map<int32_t, int64_t> latest;
  // The object streams found, where each starts, in the order found, and
  // the sections found before the end marker.
  std::vector<std::pair<int32_t, int64_t>> objectStreams;
  TElPDFNumberSet objectStreamNumbers;
  std::vector<TElPDFXRef*> tables;
  bool parsedAny = false;
  // `mark`: how many objects the file owned before o was read.
  auto note = [&](TElPDFObject* o, int64_t start, size_t mark) {
    recent.Push(o, start);
    if (auto* x = dynamic_cast<TElPDFXRef*>(o)) {
      lastSection = x;
      if (!x->GetIsStream()) FRebuiltSections.push_back(start);
      if (start < limit && !x->GetIsStream()) tables.push_back(x);
    }
    auto* ind = dynamic_cast<TElPDFIndirect*>(recent.Obj[2]);
    if (ind && IsInteger(recent.Obj[0]) && IsInteger(recent.Obj[1])) {
      int64_t n = static_cast<TElPDFReal*>(recent.Obj[0])->GetIntValue();
      int64_t g = static_cast<TElPDFReal*>(recent.Obj[1])->GetIntValue();
      if (n >= 0 && n <= INT32_MAX && g >= 0 && g <= INT32_MAX) {
        ind->SetNumber(int32_t(n));
        ind->SetGeneration(int32_t(g));
        const int64_t at = recent.Start[0];
        auto* d = dynamic_cast<TElPDFDictionary*>(ind->GetValue());
        auto* s = dynamic_cast<TElPDFStream*>(ind->GetValue());
        if (s && g == 0 && s->GetDictionary() && GetDictName(s->GetDictionary(), "Type", "", false) == "ObjStm") {
          objectStreams.emplace_back(int32_t(n), at);
          objectStreamNumbers.Insert(int32_t(n));
        }
        if (s && s->GetDictionary() && GetDictName(s->GetDictionary(), "Type", "", false) == "XRef")
          FRebuiltSections.push_back(at);
        if (d && GetDictName(d, "Type", "", false) == "Catalog") {
          catalogNumber = int32_t(n);
          catalogGeneration = int32_t(g);
        }
        // The object is read again from where it was found: what the scan
        // made of it, and of its number and generation, goes now rather
        // than staying beside it.
        if (!KeptAfterScan(ind)) {
          size_t from = mark;
          if (from >= 2 && FOwnedObjects[from - 1].get() == recent.Obj[1] &&
              FOwnedObjects[from - 2].get() == recent.Obj[0])
            from -= 2;
          FOwnedObjects.resize(from);
          recent.Obj[0] = recent.Obj[1] = recent.Obj[2] = nullptr;
        }
        // After the objects went: the entry is owned by the file too.
        FXRefs->Add(int32_t(n), int32_t(g), at, false, true);
        found[PDFObjectKey(int32_t(n), int32_t(g))] = at;
        latest[int32_t(n)] = at;
      }
    }
  };
  while (p.GetPosition() < limit) {
    TElPDFObject* o;
    const size_t mark = FOwnedObjects.size();
    try {
      o = p.Next();
    } catch (const EFatalError&) {
      throw;
    } catch (const Exception& e) {
      // Nesting past the limit and an object that needs itself to be read
      // are no damage to step over but hostile input.
      if (dynamic_cast<const EElPDFError*>(&e) && !dynamic_cast<const EElPDFParseError*>(&e)) throw;
      int64_t failed = p.GetLastStart();
      // Bytes before the header: the scan starts again at "%PDF".
      if (!parsedAny) {
        int64_t header = FindHeader(end);
        if (header <= failed) throw;
        p.SetPosition(header);
        continue;
      }
      if (IsPDFKeywordAt(p, failed, "startxref") &&
          (recent.Indirect[2] || dynamic_cast<TElPDFComment*>(recent.Obj[2]))) {
        TElPDFXRef* x = nullptr;
        try {
          x = ReadXRefStreamAt(stream, recent.Start[0]);
        } catch (const EElPDFError&) {
        }
        FUsesXRefStreams = true;
        if (x && !FTrailer) FTrailer = x->GetTrailer();
        p.SetPosition(failed + 9);
        recent.Push(nullptr, failed);
        continue;
      }
      if (failed > 0 && ++FRescans <= kMaxRescans) {
        bool ok;
        try {
          ok = ScanObjectsFrom(stream, failed, nesting + 1);
        } catch (const EElPDFError&) {
          ok = false;
        }
        if (ok) return true;
        // The nested scan cleared what this one found.
        return ScanPastDamage(stream, end, nesting);
      }
      // Past the bound, damage is stepped over: the scan goes on at the
      // next line.
      int64_t next = failed + 1;
      ByteArray rest = p.ReadAt(failed, 4096);
      for (size_t k = 0; k < rest.size(); ++k)
        if (rest[k] == '\r' || rest[k] == '\n') {
          next = failed + int64_t(k) + 1;
          break;
        }
      p.SetPosition(next);
      recent.Push(nullptr, failed);
      continue;
    }
    if (!o) break;
    parsedAny = true;
    if (p.GetLastStart() >= limit) break;
    note(o, p.GetLastStart(), mark);
  }
  if (!FTrailer && lastSection) FTrailer = lastSection->GetTrailer();
  // The tail after the last end marker: whole objects only.
  while (true) {
    TElPDFObject* o;
    const size_t mark = FOwnedObjects.size();
    try {
      o = p.Next();
    } catch (const EFatalError&) {
      throw;
    } catch (const Exception&) {
      break;
    }
    if (!o) break;
    note(o, p.GetLastStart(), mark);
  }
  // Cross-reference streams met on the way make compressed objects
  // reachable, the newest stream first: an object it places in an object
  // stream is read from there unless the scan found it written after that
  // stream, and an older stream no longer speaks for it. The offsets found
  // by the scan stay over the offsets the streams list.
  TElPDFNumberSet decided;
  TElPDFXRefs* table = FXRefs;
  TElPDFXRefs* rows = nullptr;
  // The object streams some section places where the scan found them.
  std::set<std::pair<int32_t, int64_t>> listed;
  auto noteListed = [&](const TElPDFXRefs& section) {
    for (int32_t k = 0; k < section.GetCount(); ++k) {
      const TElPDFXrefEntry& e = *section.GetEntry(k);
      if (!e.FCompressed && e.FGeneration == 0 && objectStreamNumbers.Contains(e.FNumber))
        listed.emplace(e.FNumber, e.FOffset);
    }
  };
  // Reads one section into the scratch rows, the rebuilt table untouched; a
  // section that cannot be read gives what it gave before it failed.
  auto readSection = [&](const std::function<void()>& parse) {
    if (!rows) rows = new TElPDFXRefs(this);
    rows->Clear();
    FXRefs = rows;
    try {
      parse();
    } catch (const EFatalError&) {
      FXRefs = table;
      throw;
    } catch (const Exception&) {
    }
    FXRefs = table;
  };
  for (size_t i = FOwnedObjects.size(); i-- > ownedBefore;) {
    auto* s = dynamic_cast<TElPDFStream*>(FOwnedObjects[i].get());
    if (!s || !s->GetDictionary() || GetDictName(s->GetDictionary(), "Type", "", false) != "XRef") continue;
    readSection([&] {
      TElPDFXRef* x = ParseXRefStream(s);
      if (!FTrailer) FTrailer = x->GetTrailer();
    });
    if (s->GetSourceOffset() < limit) noteListed(*rows);
    for (int32_t k = 0; k < rows->GetCount(); ++k) {
      const TElPDFXrefEntry& e = *rows->GetEntry(k);
      if (!decided.Insert(e.FNumber)) continue;
      if (!e.FCompressed) {
        FXRefs->Add(e.FNumber, e.FGeneration, e.FOffset, false, false);
        continue;
      }
      auto at = latest.find(e.FNumber);
      const bool later = at != latest.end() && at->second > s->GetSourceOffset();
      FXRefs->AddCompressed(e.FNumber, e.FGeneration, e.FObjStmNumber, e.FObjStmIndex, false, !later);
    }
  }
  if (!objectStreams.empty())
    for (TElPDFXRef* x : tables) {
      readSection([&] {
        bool rebuild = false, irregular = false;
        ParseXRefTable(x, x->GetSourceOffset(), false, rebuild, irregular);
      });
      noteListed(*rows);
    }
  // A copy an object stream holds is the object's own copy too, as a reader
  // of the whole file meets it: the last copy found of a number wins, where
  // its stream lies, unless that stream was itself written again later.
  // Only a stream a section lists counts, and the headers read are bounded:
  // past the bound, the older streams' copies are not taken.
  struct Held {
    int64_t At;
    int32_t Stream, Index;
  };
  std::unordered_map<int32_t, Held> held;
  int64_t left = FMaxRebuildHeldObjects;
  for (size_t i = objectStreams.size(); i-- > 0 && left > 0;) {
    const auto [number, at] = objectStreams[i];
    if (!listed.count(objectStreams[i])) continue;
    const size_t mark = FOwnedObjects.size();
    try {
      TElPDFIndirect* ind = ReadStreamObjectAt(stream, at);
      auto* s = ind ? static_cast<TElPDFStream*>(ind->GetValue()) : nullptr;
      // The whole header counts, read or not: a stream it cannot be read
      // from costs what it claims.
      const int64_t claimed = s && s->GetDictionary() ? GetDictInteger(s->GetDictionary(), "N", 0, false) : 0;
      if (claimed > left) {
        left = 0;
      } else if (s) {
        left -= std::max<int64_t>(claimed, 0);
        ByteArray data;
        const auto pairs = ReadObjectStreamHeader(s, data);
        for (size_t k = pairs.size(); k-- > 0;) held.emplace(pairs[k].first, Held{at, number, int32_t(k)});
      }
      if (ind && !KeptAfterScan(ind)) FOwnedObjects.resize(mark);
    } catch (const EFatalError&) {
      throw;
    } catch (const Exception&) {
    }
  }
  // A stream never lies in an object stream: a stream naming its own
  // number among those it holds keeps its own copy.
  for (const auto& [number, copy] : held) {
    if (number == copy.Stream) continue;
    auto stream = found.find(PDFObjectKey(copy.Stream, 0));
    if (stream == found.end() || stream->second != copy.At) continue;
    auto plain = found.find(PDFObjectKey(number, 0));
    if (plain != found.end() && plain->second > copy.At) continue;
    FXRefs->AddCompressed(number, 0, copy.Stream, copy.Index, false, true);
  }
  // No trailer anywhere: one that names the catalog found.
  if (!FTrailer && catalogNumber >= 0) {
    FTrailer = new TElPDFDictionary(this);
    auto* root = new TElPDFRef(this);
    root->SetReference(catalogNumber, catalogGeneration);
    FTrailer->SetValue("Size", [&] {
      auto* n = new TElPDFReal(this);
      n->SetIntValue(int64_t(GetMaxObjectNumber()) + 1);
      return n;
    }());
    FTrailer->SetValue("Root", root);
  }
  std::sort(FRebuiltSections.begin(), FRebuiltSections.end());
  FRebuiltSections.erase(std::unique(FRebuiltSections.begin(), FRebuiltSections.end()), FRebuiltSections.end());
  FRequiresRewrite = true;
  FRebuilt = true;
  return true;
}

int64_t TElPDFFile::FindHeader(int64_t end) {
  int64_t range = std::min(FStream->GetSize(), end);
  if (range < 64) return -1;
  TElPDFParser p(this, *FStream);
  for (int64_t at = 0; at < range; at += 1020) {
    ByteArray w = p.ReadAt(at, std::min<int64_t>(1024, range - at));
    static const char kHeader[] = "%PDF";
    auto it = std::search(w.begin(), w.end(), kHeader, kHeader + 4);
    if (it != w.end()) return at + (it - w.begin());
    if (at + 1024 >= range) break;
  }
  return -1;
}

}  // namespace ovik
