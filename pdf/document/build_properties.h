/*
 * Declares a common build record, two variants that each add one entry, and a container that
 * saves, loads, copies and resets the four records together. The container reaches the variants
 * through the base class, so the virtual methods carry the whole behaviour and a new entry has to
 * be handled in all five of them.
 */
#pragma once
// The /Prop_Build records of a signature dictionary: which software made
// the signature (Filter, PubSec, App, SigQ).
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/datetime.h"
#include "rtl/string_list.h"

namespace ovik {

class TElPDFDictionary;
class TElPDFDocument;

class TElPDFBuildData {
public:
  // Qualified because a virtual call in a constructor wouldn't reach a derived class anyway;
  // derived fields rely on their own initializers.
  TElPDFBuildData() { TElPDFBuildData::Reset(); }
  virtual ~TElPDFBuildData() = default;

  // A new dictionary of the document's file with the entries that are set.
  virtual TElPDFDictionary* SaveToDictionary(TElPDFDocument* document);
  virtual void LoadFromDictionary(TElPDFDictionary* dict);
  virtual void Reset();
  virtual void AssignTo(TElPDFBuildData& dest) const;
  virtual bool IsEmpty() const;

  // Sets the value and its mark together. Setting false is thus different from setting nothing:
  // after SetPreRelease(false) the record is no longer empty and the entry is saved.
  void SetPreRelease(bool v) noexcept { FPreRelease = v, FPreReleaseSet = true; }
  void SetNonEFontNoWarn(bool v) noexcept { FNonEFontNoWarn = v, FNonEFontNoWarnSet = true; }
  void SetTrustedMode(bool v) noexcept { FTrustedMode = v, FTrustedModeSet = true; }
  bool GetPreRelease() const noexcept { return FPreRelease; }
  bool GetNonEFontNoWarn() const noexcept { return FNonEFontNoWarn; }
  bool GetTrustedMode() const noexcept { return FTrustedMode; }
  // Whether the flag was given, as opposed to holding its default.
  bool GetPreReleaseSet() const noexcept { return FPreReleaseSet; }
  bool GetNonEFontNoWarnSet() const noexcept { return FNonEFontNoWarnSet; }
  bool GetTrustedModeSet() const noexcept { return FTrustedModeSet; }

  std::string FName;
  TElStringList FOS;
  // Zero means no date, and likewise no R or V below, so a zero can't be stored as an entry: an R
  // of 0 read from a file is not written back.
  TDateTime FDate = 0;
  int32_t FR = 0;
  int32_t FV = 0;

private:
  bool FPreRelease = false, FPreReleaseSet = false;
  // Reads as true until set, so a caller who must tell the default from a given value has to ask
  // GetNonEFontNoWarnSet.
  bool FNonEFontNoWarn = true, FNonEFontNoWarnSet = false;
  bool FTrustedMode = false, FTrustedModeSet = false;
};

class TElPDFApplicationBuildData : public TElPDFBuildData {
public:
  TElPDFDictionary* SaveToDictionary(TElPDFDocument* document) override;
  void LoadFromDictionary(TElPDFDictionary* dict) override;
  void Reset() override;
  void AssignTo(TElPDFBuildData& dest) const override;
  bool IsEmpty() const override;

  std::string FREx;
};

// Adds the Preview flag, which follows the same pairing of value and mark as the base flags.
class TElPDFSigQBuildData : public TElPDFBuildData {
public:
  TElPDFDictionary* SaveToDictionary(TElPDFDocument* document) override;
  void LoadFromDictionary(TElPDFDictionary* dict) override;
  void Reset() override;
  void AssignTo(TElPDFBuildData& dest) const override;
  bool IsEmpty() const override;

  void SetPreview(bool v) noexcept { FPreview = v, FPreviewSet = true; }
  bool GetPreview() const noexcept { return FPreview; }
  bool GetPreviewSet() const noexcept { return FPreviewSet; }

private:
  bool FPreview = false, FPreviewSet = false;
};

class TElPDFBuildProperties {
public:
  // Returns a new dictionary for the document's file even when there is nothing to save; call
  // IsEmpty first to avoid an empty one.
  TElPDFDictionary* Save(TElPDFDocument* document);
  // Resets first; nil leaves every record reset.
  void Load(TElPDFDictionary* dict);
  void Reset();
  void Assign(const TElPDFBuildProperties& source);
  bool IsEmpty() const;

  // The getters return references to the members, so edits take effect directly and the references
  // last as long as this object.
  TElPDFApplicationBuildData& GetApp() noexcept { return FApp; }
  TElPDFBuildData& GetFilter() noexcept { return FFilter; }
  TElPDFBuildData& GetPubSec() noexcept { return FPubSec; }
  TElPDFSigQBuildData& GetSigQ() noexcept { return FSigQ; }

private:
  TElPDFApplicationBuildData FApp;
  TElPDFBuildData FFilter;
  TElPDFBuildData FPubSec;
  TElPDFSigQBuildData FSigQ;
};

}  // namespace ovik
