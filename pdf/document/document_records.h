#pragma once
// Small records the document fills while it reads a file: requirements,
// page geometry, name-tree pairs, and the legal content attestation it
// writes for a certification signature. They point into the file's objects
// and own none of them.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf/model/pdf_containers.h"
#include "pdf/model/pdf_object.h"

namespace ovik {

class TElPDFIndirect;

class TElPDFRequirementHandler {
public:
  std::string FType;
  std::string FScript;
};

class TElPDFRequirement {
public:
  std::string FType;
  std::vector<std::unique_ptr<TElPDFRequirementHandler>> FHandlers;
};

class TElPDFPageInfo {
public:
  bool HasNoCropBox() const noexcept;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FRotate = 0;
  std::array<double, 4> FCropBox{};
  std::array<double, 4> FMediaBox{};
  double FUserUnit = 1.0;
  TElPDFDictionary* FPage = nullptr;
};

class TElPDFNameValuePair {
public:
  TElPDFNameValuePair(TElPDFObject* key, TElPDFObject* value) : FName(key), FValue(value) {}
  TElPDFObject* FName;
  TElPDFObject* FValue;
};

// The pairs of a name tree's /Names array: a string key at each even
// position and the element after it, sorted by key bytes; an odd last
// element is left out.
std::vector<TElPDFNameValuePair> ReadNameValuePairs(TElPDFArray* names);

// A set of objects by address, for the walks that take each node once:
// open addressing in one table, so that a walk over thousands of nodes
// allocates a few times instead of once a node.
class TElPDFObjectSet {
public:
  // Whether the object was not in the set yet.
  bool Insert(const TElPDFObject* object);
  bool Contains(const TElPDFObject* object) const noexcept;
  void Clear() noexcept;
  size_t Size() const noexcept { return FCount; }

private:
  size_t Slot(const TElPDFObject* object) const noexcept;
  void Grow();
  std::vector<const TElPDFObject*> FSlots;
  size_t FCount = 0;
};

// Walks a tree of dictionaries linked by /Kids depth first, in array order,
// each node once: a loop, or a chain deeper than the nesting cap, ends there.
// `visit` returns whether the node's own /Kids are walked.
void WalkKidsTree(TElPDFDictionary* root, const std::function<bool(TElPDFDictionary*)>& visit);

// The root of a name tree and its /Kids, depth first, each node once.
std::vector<TElPDFDictionary*> CollectNameTreeNodes(TElPDFDictionary* root);
// The indirect object a direct object belongs to; nullptr when none.
TElPDFIndirect* IndirectOwnerOf(TElPDFObject* object);

// Counts of the catalog's /Legal dictionary; -1 means not stated.
class TElPDFLegalContentAttestation {
public:
  static constexpr int kCountCount = 20;
  // The /Legal keys of the counts, in the order they are written.
  static const char* const kCountKeys[kCountCount];

  int32_t& Count(int index) { return FCounts.at(size_t(index)); }
  int32_t GetCount(int index) const { return FCounts.at(size_t(index)); }
#define OVIK_LEGAL_COUNT(Name, Index)                                  \
  int32_t Get##Name() const noexcept { return FCounts[Index]; }       \
  void Set##Name(int32_t v) noexcept { FCounts[Index] = v; }
  OVIK_LEGAL_COUNT(JavaScriptActions, 0)
  OVIK_LEGAL_COUNT(LaunchActions, 1)
  OVIK_LEGAL_COUNT(URIActions, 2)
  OVIK_LEGAL_COUNT(MovieActions, 3)
  OVIK_LEGAL_COUNT(SoundActions, 4)
  OVIK_LEGAL_COUNT(HideAnnotationActions, 5)
  OVIK_LEGAL_COUNT(GoToRemoteActions, 6)
  OVIK_LEGAL_COUNT(AlternateImages, 7)
  OVIK_LEGAL_COUNT(ExternalStreams, 8)
  OVIK_LEGAL_COUNT(TrueTypeFonts, 9)
  OVIK_LEGAL_COUNT(ExternalRefXobjects, 10)
  OVIK_LEGAL_COUNT(ExternalOPIdicts, 11)
  OVIK_LEGAL_COUNT(NonEmbeddedFonts, 12)
  OVIK_LEGAL_COUNT(DevDepGS_OP, 13)
  OVIK_LEGAL_COUNT(DevDepGS_HT, 14)
  OVIK_LEGAL_COUNT(DevDepGS_TR, 15)
  OVIK_LEGAL_COUNT(DevDepGS_UCR, 16)
  OVIK_LEGAL_COUNT(DevDepGS_BG, 17)
  OVIK_LEGAL_COUNT(DevDepGS_FL, 18)
  OVIK_LEGAL_COUNT(Annotations, 19)
#undef OVIK_LEGAL_COUNT
  bool GetOptionalContent() const noexcept { return FOptionalContent; }
  void SetOptionalContent(bool v) noexcept { FOptionalContent = v; }
  const std::string& GetAttestation() const noexcept { return FAttestation; }
  void SetAttestation(const std::string& v) { FAttestation = v; }
  bool GetEnabled() const noexcept { return FEnabled; }
  void SetEnabled(bool v) noexcept { FEnabled = v; }

private:
  std::array<int32_t, kCountCount> FCounts = MinusOnes();
  bool FOptionalContent = false;
  std::string FAttestation;
  bool FEnabled = false;
  static std::array<int32_t, kCountCount> MinusOnes() {
    std::array<int32_t, kCountCount> a{};
    a.fill(-1);
    return a;
  }
};

}  // namespace ovik
