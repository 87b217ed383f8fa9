// Changes to a signature already in the container: a time-stamp added, a
// higher level reached, validation data added to a XAdES signature; and
// the one-pass frame that opens the input, runs one of them and saves.
#include <algorithm>
#include <functional>

#include "components/asic/asic_processor.h"
#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/timestamp_client.h"
#include "containers/asic/asic_container.h"
#include "containers/asic/asic_signatures.h"
#include "pki/cades/cades_processor.h"
#include "pki/cms/signature/cms_signature.h"
#include "xml/xades/xades_processor.h"

namespace ovik {

namespace {

// A failure below the component layer becomes one of its exceptions with
// the given text, keeping its code.
template <class F>
void ChangeGuarded(const char* Text, F Body) {
  try {
    Body();
  } catch (const CoreException&) {
    throw;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, Text);
  }
}

// The current record is the changed one while the change runs.
class TCurrentRecord {
public:
  TCurrentRecord(CAdESComponentBase& Owner, CAdESSignatureBase* Record) : FOwner(Owner) {
    // The destructor puts the new-signature record back, also when an exception leaves the scope.
    // It does not bring back whatever record was current before.
    Owner.SetCurrentSignature(Record);
  }
  ~TCurrentRecord() { FOwner.SetCurrentSignature(FOwner.GetNewSignature()); }

private:
  CAdESComponentBase& FOwner;
};

constexpr int32_t SB_ERROR_ASIC_TIMESTAMP_FAILED = SB_ERROR_FACILITY_PKI + 3;

}  // namespace

// Turns a flat record index into the object behind it by counting through the signers of the CAdES
// files, then the entries of the XAdES files, then the time-stamps. The record list must be filled
// in this same order, or Record and the native object would belong to different signatures.
// Example: CAdES files with 2 and 1 signers and a XAdES file with 2 entries leave first at 3 after
// the CAdES loop, so index 4 is entry 4 - 3 = 1, and index 5 is the first time-stamp.
CASiCProcessor::TSignatureAt CASiCProcessor::LocateSignature(int32_t SigIndex) {
  CASiCSignatureCollection* list = GetASiCSignatures();
  if (SigIndex < 0 || SigIndex >= list->GetCount() || !FContainer)
    CDavUtils::RaiseException("Index out of bounds");
  TSignatureAt at;
  at.Record = list->GetSignature(SigIndex);
  int32_t first = 0;
  for (int32_t i = 0; i < FContainer->GetCAdESSignatureCount(); ++i) {
    TElASiCCAdESSignature* f = FContainer->GetCAdESSignatures(i);
    if (SigIndex < first + f->GetSignerCount()) {
      at.CAdES = f;
      at.Signer = f->GetSigners(SigIndex - first);
      return at;
    }
    first += f->GetSignerCount();
  }
  for (int32_t i = 0; i < FContainer->GetXAdESSignatureCount(); ++i) {
    TElASiCXAdESSignature* f = FContainer->GetXAdESSignatures(i);
    if (SigIndex < first + f->GetEntryCount()) {
      at.XAdES = f;
      at.Entry = f->GetEntries(SigIndex - first);
      return at;
    }
    first += f->GetEntryCount();
  }
  // A time-stamp file counts as one record and leaves Signer and Entry null; the callers use that
  // to refuse operations that need a signature.
  if (SigIndex - first < FContainer->GetTimestampCount()) {
    at.Timestamp = FContainer->GetTimestamps(SigIndex - first);
    return at;
  }
  CDavUtils::RaiseException("Index out of bounds");
}

void CASiCProcessor::ChangeSignatureOnePass(int32_t SigIndex, const std::function<void()>& Worker) {
  // Only a negative index can be refused this early. The upper bound is known once the records are
  // filled, and LocateSignature checks it.
  if (SigIndex < 0) CDavUtils::RaiseException("Index out of bounds");
  // Declared before the guarded work, so it runs after success and failure alike. A destructor is
  // noexcept by default, and an exception escaping from CloseContainer would end the program,
  // hence the catch-all.
  struct Close {
    CASiCProcessor& P;
    ~Close() {
      P.ClearNativeStorages();
      try {
        P.CloseContainer();
      } catch (...) {
        // the change was saved or its failure is already on its way
      }
    }
  } close{*this};
  ChangeGuarded("Operation failed", [&] {
    OpenContainer();
    FillFiles();
    FillSignatures();
    if (GetAutoValidateSignatures() && GetASiCSignatures()->GetCount() > 0) ValidateAllSignatures();
    NotifyContainerLoaded();
    // LocateSignature needs the open container and the filled record list, so Worker comes after
    // both. An exception from Worker skips SaveContainer, and the change is not written.
    Worker();
    SaveContainer(FContainer.get(), false);
  });
}

void CASiCProcessor::TimestampSignature(int32_t SigIndex, int32_t TimestampType) {
  TSignatureAt at = LocateSignature(SigIndex);
  TCurrentRecord current(*this, at.Record);
  ChangeGuarded("Timestamping failed", [&] {
    if (at.Signer) {
      TElCMSSignature* cms = at.Signer->GetSignature();
      CTimestampClientInt* client = GetTSPClient();
      int32_t added = -1;
      // A CMS signature takes its time-stamps by kind: 3 and 5 have calls of their own, the others
      // go through AddValidationTimestamp with differing types. For example, 7 asks for cvtArchive
      // and 9 for cvtArchive3.
      switch (TimestampType) {
        case 3: added = cms->Timestamp(client); break;
        case 4: added = cms->AddValidationTimestamp(client, cvtESC); break;
        case 5: added = cms->TimestampContent(client); break;
        case 6: added = cms->AddValidationTimestamp(client, cvtCertsAndCRLs); break;
        case 7: added = cms->AddValidationTimestamp(client, cvtArchive); break;
        case 8: added = cms->AddValidationTimestamp(client, cvtArchive2); break;
        case 9: added = cms->AddValidationTimestamp(client, cvtArchive3); break;
        default: CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "Invalid timestamp type");
      }
      if (added < 0)
        CDavUtils::RaiseException(SB_ERROR_ASIC_TIMESTAMP_FAILED,
                                  "Timestamping failed: 0x" + CDavUtils::IntToHex(added, 5));
      at.CAdES->MarkChanged();
    } else if (at.Entry) {
      if (!at.Record->GetXAdES())
        CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The signature is not a XAdES signature");
      ApplyXAdESProcessorSettings(at.Entry->GetXAdESProcessor());
      AddXAdESTimestamp(at.Entry->GetXAdESProcessor(), at.Record, TimestampType);
      at.XAdES->MarkChanged();
    } else {
      CDavUtils::RaiseException("Timestamping failed");
    }
  });
}

void CASiCProcessor::UpgradeSignature(int32_t SigIndex, int32_t ToLevel) {
  TSignatureAt at = LocateSignature(SigIndex);
  TCurrentRecord current(*this, at.Record);
  ChangeGuarded("Operation failed", [&] {
    if (at.Signer) {
      UpgradeCAdESSigner(at, ToLevel);
    } else if (at.Entry) {
      if (!at.Record->GetXAdES())
        CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The signature is not a XAdES signature");
      // Worked out first because it raises for a level that has no XAdES form, before the
      // processor or the native storages are touched.
      const int32_t form = CASiCUtils::GetXAdESFormFromASiCLevel(ToLevel);
      ApplyXAdESProcessorSettings(at.Entry->GetXAdESProcessor());
      UpdateNativeStorages();
      // Empties the native storages when the lambda ends, by return or by exception, which is not
      // before UpgradeXAdESSignature has finished with them.
      struct Empty {
        CASiCProcessor& P;
        ~Empty() { P.ClearNativeStorages(); }
      } empty{*this};
      UpgradeXAdESSignature(at.Entry->GetXAdESProcessor(), at.Record, form);
      at.XAdES->MarkChanged();
    } else {
      CDavUtils::RaiseException("Operation failed");
    }
  });
}

void CASiCProcessor::UpgradeCAdESSigner(TSignatureAt& At, int32_t ToLevel) {
  // These levels put validation data or references to it into the signature, unlike the T levels,
  // which add a time-stamp. For them the signature is validated first unless its record already
  // has result 0.
  static const int32_t kNeedValidation[] = {aslC,        aslXType1,         aslXType2,         aslXLType1,
                                            aslXLType2,  aslBaselineLT,     aslBaselineLTA,    aslExtendedC,
                                            aslExtendedXType1, aslExtendedXType2, aslExtendedXLType1,
                                            aslExtendedXLType2, aslExtendedA};
  if (At.Record->GetSignatureValidationResult() != 0 &&
      std::find(std::begin(kNeedValidation), std::end(kNeedValidation), ToLevel) != std::end(kNeedValidation)) {
    try {
      FContainer->ValidateSignature(At.CAdES);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  }
  TElCMSSignature* cms = At.Signer->GetSignature();
  // The content carries this signer's digest of what the file covers, for
  // the upgrades that check the value first.
  TElZipArchiveDirectoryEntry* covered = FContainer->GetSignatureForm() == asfASiCS ? FContainer->GetDataObject()
                                         : At.CAdES->GetManifest()                 ? At.CAdES->GetManifest()->GetEntry()
                                                                                   : nullptr;
  // The digest is taken with this signer's own algorithm, since the signers of one file may differ
  // in it. Earlier hashes are cleared so that only this one remains. Without a covered entry or a
  // digest the content is left as it is.
  if (TElCMSContent* content = At.CAdES->GetMessage() ? At.CAdES->GetMessage()->GetContent() : nullptr) {
    const ByteArray digest = covered ? FContainer->GetEntryDigest(covered, cms->GetDigestAlgorithm()) : ByteArray();
    if (!digest.empty()) {
      content->SetIsDigest(false);
      content->ClearContentHashes();
      content->AddContentHash(cms->GetDigestAlgorithm(), {}, digest);
    }
  }
  TElCustomTSPClient* tsp = GetTimestampServer().empty() ? nullptr : GetTSPClient();
  TElCAdESSignatureProcessor processor(cms);
  // The storages are refilled before the processor gets them. It receives the trusted certificates
  // by address, so that storage has to stay filled until the upgrade call below returns.
  UpdateNativeStorages();
  processor.SetTrustedCertificates(&GetNativeTrustedCertificates());
  processor.SetOfflineMode(GetOfflineMode());
  processor.SetCheckRevocation(GetRevocationCheck() != 0);
  processor.SetIgnoreChainValidationErrors(GetIgnoreChainValidationErrors());
  processor.SetForceCompleteChainValidation(GetForceCompleteChainValidation());
  processor.SetGracePeriod(GetGracePeriod());
  if (GetValidationMomentValue() != 0) processor.SetValidationMoment(GetValidationMomentValue());
  TElCAdESRevocationInfo& known = processor.GetKnownRevocationInfo();
  GetNativeKnownCertificates().ExportTo(&known.GetCertificates());
  for (int32_t i = 0; i < GetNativeKnownCRLs().GetCount(); ++i) known.GetCRLs().Add(GetNativeKnownCRLs().GetCRL(i).get());
  for (int32_t i = 0; i < GetNativeKnownOCSPs().GetCount(); ++i)
    known.AddOCSPResponse(GetNativeKnownOCSPs().GetResponse(i));
  // A signature already time-stamped needs no new signature time-stamp.
  TElCustomTSPClient* refs = processor.IsT() ? nullptr : tsp;
  // Where a call takes two clients, the first serves the signature time-stamp and the second the
  // further one. A signature that already has the T time-stamp thus passes null and tsp, while the
  // T levels take tsp directly because that time-stamp is what was asked for. Levels not named
  // here, such as aslBES, are refused.
  switch (ToLevel) {
    case aslT:
    case aslBaselineT:
    case aslExtendedT: processor.UpgradeToT(tsp); break;
    case aslC:
    case aslExtendedC: processor.UpgradeToC(refs, true); break;
    case aslXType1:
    case aslExtendedXType1: processor.UpgradeToXType1(refs, tsp); break;
    case aslXType2:
    case aslExtendedXType2: processor.UpgradeToXType2(refs, tsp); break;
    case aslXLType1:
    case aslExtendedXLType1: processor.UpgradeToXLType1(refs, tsp); break;
    case aslXLType2:
    case aslExtendedXLType2: processor.UpgradeToXLType2(refs, tsp); break;
    case aslBaselineLT: processor.UpgradeToBaselineLT(refs); break;
    case aslBaselineLTA: processor.UpgradeToBaselineLTA(refs, tsp); break;
    case aslExtendedA: processor.UpgradeToExtendedA(refs, tsp); break;
    default: CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Unsupported signature level");
  }
  // Reached only after the upgrade went through, so the record takes its log and chain result from
  // the same run that changed the signature.
  At.Record->UpdateValidationResult(processor.GetValidationLog(), processor.GetChainValidity(),
                                    processor.GetChainValidityReasons());
  At.CAdES->MarkChanged();
}

// Shared body of the three methods below: What 0 adds time-stamp validation data, 1 the
// references, and any other number the values. CAdES signers and time-stamps have no entry and are
// refused.
void CASiCProcessor::AddXAdESValidationDataOf(int32_t SigIndex, int32_t What) {
  TSignatureAt at = LocateSignature(SigIndex);
  TCurrentRecord current(*this, at.Record);
  ChangeGuarded("Operation failed", [&] {
    if (!at.Entry) CDavUtils::RaiseException("Operation failed");
    if (!at.Record->GetXAdES())
      CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The signature is not a XAdES signature");
    TElXAdESProcessor* p = at.Entry->GetXAdESProcessor();
    ApplyXAdESProcessorSettings(p);
    UpdateNativeStorages();
    struct Empty {
      CASiCProcessor& P;
      ~Empty() { P.ClearNativeStorages(); }
    } empty{*this};
    if (What == 0) AddTimestampValidationData(p, at.Record);
    else if (What == 1) AddValidationDataRefs(p, at.Record);
    else AddValidationDataValues(p, at.Record);
    at.XAdES->MarkChanged();
  });
}

void CASiCProcessor::AddXAdESTimestampValidationData(int32_t SigIndex) { AddXAdESValidationDataOf(SigIndex, 0); }
void CASiCProcessor::AddXAdESValidationDataRefs(int32_t SigIndex) { AddXAdESValidationDataOf(SigIndex, 1); }
void CASiCProcessor::AddXAdESValidationDataValues(int32_t SigIndex) { AddXAdESValidationDataOf(SigIndex, 2); }

}  // namespace ovik
