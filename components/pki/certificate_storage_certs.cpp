// What the certificate storage does with the certificates of an open
// storage: selection by filter or picker, chains, adding and removing,
// importing whole files and exporting.
#include <memory>

#include "asn1/oid_tables.h"
#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pki/certificate_storage.h"
#include "components/pki/records/pki_utils.h"
#include "names/rdn.h"
#include "pki/io/cert_formats.h"
#include "pki/io/cert_storage_io.h"
#include "pki/x509/cert_lookup.h"
#include "pki/x509/certificate_chain.h"
#include "pki/x509/system_store.h"
#include "rtl/datetime.h"

namespace ovik {

namespace {
const ByteArray kCommonNameOID{0x55, 0x04, 0x03};

// Two digits per byte, a last odd digit dropped; anything that is not a
// hexadecimal digit is refused rather than read as 0.
ByteArray FilterHex(const std::string& Text) {
  auto digit = [&](char c) -> int {
    int v = HexDigitValue(c);
    if (v < 0) CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Invalid hexadecimal value in filter: " + Text);
    return v;
  };
  ByteArray r;
  for (size_t i = 0; i + 1 < Text.size(); i += 2) r.push_back(uint8_t(digit(Text[i]) * 16 + digit(Text[i + 1])));
  if (Text.size() % 2) digit(Text.back());
  return r;
}

bool FilterBool(const std::string& Value) { return CDavUtils::StringsTextEqual(Value, "true") || Value == "1"; }

void FilterName(TElRelativeDistinguishedName& Name, const std::string& Value) {
  Name.Clear();
  if (Value.find('=') != std::string::npos) StringToRDN(Name, Value);
  else Name.Add(kCommonNameOID, ByteArray(Value.begin(), Value.end()));
}

struct PickerSettings {
  bool UI = false;
  int64_t Window = 0;
  std::string Title, Display;
  int32_t ColumnFlags = 0;
  bool Multi = true;
  bool Current = false;
};

int32_t FingerprintAlgorithm(size_t Bytes) {
  switch (Bytes) {
    case 16: return SB_ALGORITHM_DGST_MD5;
    case 20: return SB_ALGORITHM_DGST_SHA1;
    case 32: return SB_ALGORITHM_DGST_SHA256;
    case 64: return SB_ALGORITHM_DGST_SHA512;
    default: return SB_ALGORITHM_UNKNOWN;
  }
}
}  // namespace

void CCertificateStorage::Do_Select(const std::string& Filter, bool PrivateKeyNeeded, int32_t MaxCount) {
  CheckOpen();
  ClearSelection();
  PickerSettings ui;
  TElCertificateLookup lookup;
  TSBLookupCriteria criteria = 0;
  bool all = Filter == "*";
  if (!all) {
    bool hasAnd = Filter.find('&') != std::string::npos, hasOr = Filter.find('|') != std::string::npos;
    if (hasAnd && hasOr)
      CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Either | or & should be used as separator, but not both");
    if (Filter.empty()) return;
    TSBLookupOptions options = 1u << loCompareRDNAsStrings;
    if (hasAnd) options |= 1u << loMatchAll;
    for (const std::string& piece : CDavUtils::StringSplit(Filter, hasAnd ? '&' : '|', true)) {
      StringArray parts = CDavUtils::StringSplit(piece, ':', true);
      if (parts.size() != 2) continue;
      std::string key = CDavUtils::StringToLower(CDavUtils::StringTrim(parts[0]));
      std::string value = CDavUtils::StringTrim(parts[1]);
      if (key == "ui") ui.UI = FilterBool(value);
      else if (key == "hwnd") ui.Window = CDavUtils::StrToInt64Def(value, 0);
      else if (key == "uititle") ui.Title = value;
      else if (key == "uidisplaystring") ui.Display = value;
      else if (key == "uicolumnflags") ui.ColumnFlags = int32_t(CDavUtils::StrToInt64Def(value, 0));
      else if (key == "uimultiselect") ui.Multi = FilterBool(value);
      else if (key == "current") ui.Current = FilterBool(value);
      else if (key == "cakeyid") {
        lookup.SetAuthorityKeyIdentifier(FilterHex(value));
        criteria |= 1u << lcAuthorityKeyIdentifier;
      } else if (key == "subjectkeyid") {
        lookup.SetSubjectKeyIdentifier(FilterHex(value));
        criteria |= 1u << lcSubjectKeyIdentifier;
      } else if (key == "serialnumber") {
        lookup.SetSerialNumber(FilterHex(value));
        criteria |= 1u << lcSerialNumber;
      } else if (key == "keyusage") {
        lookup.SetKeyUsage(CPKIUtils::ConvertKeyUsageBack2(int32_t(CDavUtils::StrToInt64Def(value, 0))));
        criteria |= 1u << lcKeyUsage;
      } else if (key == "fingerprint") {
        ByteArray hash = FilterHex(value);
        lookup.SetCertificateHashAlgorithm(FingerprintAlgorithm(hash.size()));
        lookup.SetCertificateHash(hash);
        criteria |= 1u << lcCertificateHash;
      } else if (key == "email") {
        lookup.GetEmailAddresses().Add(value);
        criteria |= 1u << lcEmail;
      } else if (key == "subject") {
        FilterName(lookup.GetSubjectRDN(), value);
        criteria |= 1u << lcSubject;
      } else if (key == "issuer") {
        FilterName(lookup.GetIssuerRDN(), value);
        criteria |= 1u << lcIssuer;
      }
    }
    lookup.SetOptions(options);
    lookup.SetCriteria(criteria);
  }

  // Validity is compared in UTC, as certificates state it.
  const TDateTime now = NowUTC();
  auto take = [&](const TElX509Certificate& c) {
    if (PrivateKeyNeeded && !c.GetPrivateKeyExists()) return true;
    if (ui.Current && (now < c.GetValidFrom() || now > c.GetValidTo())) return true;
    auto rec = std::make_unique<CCertificate>();
    rec->AssignCert(&c);
    FSelectedCertificates->AddOwnedElement(std::move(rec));
    return MaxCount < 1 || FSelectedCertificates->GetCount() < MaxCount;
  };
  auto walk = [&](TElCustomCertStorage& s) {
    if (criteria == 0) {
      for (int32_t i = 0; i < s.GetCount(); ++i)
        if (TElCertificateRef c = s.GetCertificate(i); c && !take(*c)) return;
      return;
    }
    for (int32_t i = lookup.FindFirst(s); i >= 0; i = lookup.FindNext(s))
      if (TElCertificateRef c = s.GetCertificate(i); c && !take(*c)) return;
  };
  if (ui.UI) {
    if (!FSystemStorage) CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Unsupported filter parameter");
    TElMemoryCertStorage picked;
    bool any = ui.Multi && ui.Title.empty() && ui.Display.empty()
                   ? FSystemStorage->Select(ui.Window, picked)
                   : FSystemStorage->SelectEx(ui.Window, ui.Title, ui.Display, ui.ColumnFlags, ui.Multi, picked);
    if (any) walk(picked);
    return;
  }
  walk(*FStorage);
}

void CCertificateStorage::Do_SelectChain(int32_t Index) {
  CheckOpen();
  ClearSelection();
  if (Index < 0 || Index >= FStorage->GetCount())
    CDavUtils::RaiseIndexOutOfBoundsException(Index, "Certificate index is out of bounds");
  TElCertificateRef start = FStorage->GetCertificate(Index);
  std::unique_ptr<TElX509CertificateChain> chain = FStorage->BuildChain(start.get());
  if (!chain) return;
  for (int32_t i = 0; i < chain->GetCount(); ++i) {
    auto rec = std::make_unique<CCertificate>();
    rec->AssignCert(chain->GetCertificate(i));
    FSelectedCertificates->AddOwnedElement(std::move(rec));
  }
}

void CCertificateStorage::AddOne(const TElX509Certificate& Cert) {
  if (FSystemStorage) {
    // Certificates go only to a store that was named: an unnamed target must
    // never turn into the trusted roots.
    std::string store = FStoreName;
    if (store.empty()) {
      std::vector<std::string> names = FSystemStorage->GetSystemStores();
      if (!names.empty()) store = names[0];
    }
    if (store.empty()) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "No system store is named for the certificate");
    if (FContainerName.empty()) FSystemStorage->AddToStore(&Cert, store, true, FKeyExportable, FKeyProtected);
    else FSystemStorage->AddToStoreWithKeyContainer(&Cert, false, store, FContainerName);
    return;
  }
  FStorage->Add(&Cert, true);
}

void CCertificateStorage::AddBytes(ByteSpan Data) {
  const char* prompt = "Read password for certificate file";
  if (DetectCertificateFormat(Data) == cfPFX) {
    TElMemoryCertStorage temp;
    int32_t r = LoadFromBufferPFX(temp, Data.data(), int32_t(Data.size()), "");
    if (r == 7955) {
      TElMemoryCertStorage retry;
      std::string pass = RequestPassword(prompt);
      r = LoadFromBufferPFX(retry, Data.data(), int32_t(Data.size()), pass);
      WipeText(pass);
      if (r == 0) retry.ExportTo(&temp);
    }
    if (r != 0) CDavUtils::RaiseException(kStorageInvalidPassword, "Invalid password");
    for (int32_t i = 0; i < temp.GetCount(); ++i) AddOne(*temp.GetCertificate(i));
  } else {
    TElX509Certificate cert;
    int32_t r = LoadFromBufferAuto(cert, Data.data(), int32_t(Data.size()), "");
    if (r == 7426 || r == 7955) {
      std::string pass = RequestPassword(prompt);
      r = LoadFromBufferAuto(cert, Data.data(), int32_t(Data.size()), pass);
      WipeText(pass);
    }
    if (r != 0) CDavUtils::RaiseException(kStorageInvalidPassword, "Invalid password");
    AddOne(cert);
  }
  Resync();
}

void CCertificateStorage::Do_Add(ByteSpan Data) {
  CheckOpen();
  ClearSelection();
  AddBytes(Data);
}

void CCertificateStorage::Do_AddFromFile(const std::string& Filename) {
  CheckOpen();
  ClearSelection();
  AddBytes(ReadFileBytes(Filename));
}

void CCertificateStorage::Do_AddFromStream(TElStream& Stream) {
  CheckOpen();
  ClearSelection();
  int64_t left = Stream.GetSize() - Stream.GetPosition();
  ByteArray data(size_t(left > 0 ? left : 0));
  if (!data.empty()) Stream.ReadBuffer(data.data(), int64_t(data.size()));
  AddBytes(data);
}

void CCertificateStorage::Do_AddPinned() {
  CheckOpen();
  if (!FPinnedCert)
    CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "This operation requires a certificate to be pinned");
  ClearSelection();
  AddOne(*FPinnedCert->GetNativeCertificate());
  Resync();
}

void CCertificateStorage::Do_Remove(int32_t Index) {
  CheckOpen();
  if (Index < 0 || Index >= FStorage->GetCount() || Index >= int32_t(FLinks.size()))
    CDavUtils::RaiseIndexOutOfBoundsException(Index, "Certificate index is out of bounds");
  ClearSelection();
  for (int32_t i = 0; i < FStorage->GetCount(); ++i)
    if (FStorage->GetCertificate(i) == FLinks[size_t(Index)]) {
      FStorage->Remove(i);
      break;
    }
  Resync();
}

void CCertificateStorage::Do_Clear() {
  CheckOpen();
  ClearSelection();
  FStorage->Clear();
  Rebuild();
}

void CCertificateStorage::ImportData(ByteSpan Data, const std::string& Password, bool Clear) {
  CheckOpen();
  ClearSelection();
  // Read into a storage of its own first: a bad input leaves the storage as
  // it was, even when it was to be cleared.
  TElMemoryCertStorage temp;
  try {
    TSBCertFileFormat fmt = DetectCertificateFormat(Data);
    int32_t r = 0;
    switch (fmt) {
      case cfDER: {
        TElX509Certificate cert;
        if (LoadFromBufferAuto(cert, Data.data(), int32_t(Data.size()), Password) != 0)
          CDavUtils::RaiseException(kStorageUnsupportedFormat, "Unsupported certificate storage format");
        temp.Add(&cert, false);
        break;
      }
      case cfPEM: r = LoadFromBufferPEM(temp, Data.data(), int32_t(Data.size()), Password); break;
      case cfPFX: r = LoadFromBufferPFX(temp, Data.data(), int32_t(Data.size()), Password); break;
      case cfSPC: r = LoadFromBufferPKCS7(temp, Data.data(), int32_t(Data.size())); break;
      default:
        try {
          r = LoadFromBufferPKCS7(temp, Data.data(), int32_t(Data.size()));
        } catch (const std::exception&) {
          r = -1;
        }
        if (r != 0) CDavUtils::RaiseException(kStorageUnsupportedFormat, "Unsupported certificate storage format");
    }
    if (r != 0) CDavUtils::RaiseException(r, "Unsupported certificate storage format");
    if (Clear) FStorage->Clear();
    for (int32_t i = 0; i < temp.GetCount(); ++i) AddOne(*temp.GetCertificate(i));
  } catch (const CoreException&) {
    Rebuild();
    throw;
  } catch (const std::exception& e) {
    Rebuild();
    CBaseUtils::RaiseException(&e, "Failed to import a certificates");
  }
  Rebuild();
}

void CCertificateStorage::Do_ImportBytes(ByteSpan Bytes, const std::string& Password, bool Clear) {
  ImportData(Bytes, Password, Clear);
}

void CCertificateStorage::Do_ImportFromFile(const std::string& Path, const std::string& Password, bool Clear) {
  CheckOpen();
  ByteArray data;
  try {
    data = ReadFileBytes(Path);
  } catch (const std::exception& e) {
    ClearSelection();
    CBaseUtils::RaiseException(&e, "Failed to import a certificates");
  }
  ImportData(data, Password, Clear);
}

void CCertificateStorage::Do_ImportFromStream(TElStream& CertStream, const std::string& Password, bool Clear) {
  CheckOpen();
  int64_t left = CertStream.GetSize() - CertStream.GetPosition();
  ByteArray data(size_t(left > 0 ? left : 0));
  if (!data.empty()) CertStream.ReadBuffer(data.data(), int64_t(data.size()));
  ImportData(data, Password, Clear);
}

ByteArray CCertificateStorage::ExportData(const std::string& Password, int32_t Format) {
  CheckOpen();
  TSBCertFileFormat fmt = CPKIUtils::ConvertCertFileFormat(Format);
  TElMemoryCertStorage selection;
  TElCustomCertStorage* source = FStorage.get();
  if (FSelectedCertificates->GetCount() > 0) {
    for (int32_t i = 0; i < FSelectedCertificates->GetCount(); ++i)
      selection.Add(FSelectedCertificates->GetCertificate(i)->GetNativeCertificate(), true);
    source = &selection;
  }
  ByteArray out;
  switch (fmt) {
    case cfDER:
      if (source->GetCount() != 1)
        CDavUtils::RaiseException(kStorageSingleCertificate, "Storage of this type can only contain one certificate");
      return ToByteArray(source->GetCertificate(0)->GetCertificateBytes());
    case cfPEM: {
      TElMemoryStream ms;
      if (SaveToStreamPEM(*source, ms, Password)) out = ms.Bytes();
      return out;
    }
    case cfPFX: {
      TElMemoryStream ms;
      if (SaveToStreamPFX(*source, ms, Password) == 0) out = ms.Bytes();
      return out;
    }
    default: {
      TElMemoryStream ms;
      if (SaveToStream(*source, ms)) out = ms.Bytes();
      return out;
    }
  }
}

ByteArray CCertificateStorage::Do_ExportBytes(const std::string& Password, int32_t Format) {
  return ExportData(Password, Format);
}

void CCertificateStorage::Do_ExportToFile(const std::string& CertFile, const std::string& Password, int32_t Format) {
  ByteArray data = ExportData(Password, Format);
  WriteFileBytes(CertFile, data);
}

void CCertificateStorage::Do_ExportToStream(TElStream& CertStream, const std::string& Password, int32_t Format) {
  ByteArray data = ExportData(Password, Format);
  if (!data.empty()) CertStream.WriteBuffer(data.data(), int64_t(data.size()));
}

}  // namespace ovik
