#pragma once
// What one CryptoAPI provider (or CNG) offers: its name, type, verification
// context and the algorithms it enumerates, mapped to the system's algorithm
// identifiers through CryptoAPIAlgorithmTable. The provider's support
// queries ask these records.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keystores/windows/sysapi/win_types.h"

namespace ovik {

class TElWin32AlgorithmInfo {
public:
  int32_t FAlgorithm = 0;
  uint32_t FAlgID = 0;
  uint32_t FBits = 0;
  bool FCanGenerate = false;
  bool FCanEncrypt = false;
  bool FCanSign = false;
  bool FCanHash = false;
  bool FCanAgree = false;
  uint32_t FDefaultKeySize = 0;
  uint32_t FBlockSize = 0;
  std::string FName;
  bool FFIPSCompliant = false;
};

// One row of CryptoAPIAlgorithmTable.
struct TCryptoAPIAlgorithmRow {
  uint32_t AlgID;
  int32_t Algorithm;  // 0x7FFF: the system has none
  uint32_t Capabilities;  // 1 generate, 2 encrypt, 4 sign, 8 hash, 16 agree
  uint32_t DefaultKeySize;
  uint32_t BlockSize;
  bool FIPS;
};
// The 50 rows, in their order (SHA-1 appears twice).
const std::vector<TCryptoAPIAlgorithmRow>& CryptoAPIAlgorithmTable();

// Constant byte strings the provider's operations share: little-endian
// ALG_IDs, the start of a SIMPLEBLOB header, padding scheme names.
inline constexpr uint8_t kCALG_RSA_KEYX_LE[4] = {0x00, 0xA4, 0x00, 0x00};
inline constexpr uint8_t kCALG_DES_LE[4] = {0x01, 0x66, 0x00, 0x00};
inline constexpr uint8_t kCALG_3DES_LE[4] = {0x03, 0x66, 0x00, 0x00};
inline constexpr uint8_t kCALG_RC2_LE[4] = {0x02, 0x66, 0x00, 0x00};
inline constexpr uint8_t kCALG_RC4_LE[4] = {0x01, 0x68, 0x00, 0x00};
inline constexpr uint8_t kCALG_AES_128_LE[4] = {0x0E, 0x66, 0x00, 0x00};
inline constexpr uint8_t kCALG_AES_192_LE[4] = {0x0F, 0x66, 0x00, 0x00};
inline constexpr uint8_t kCALG_AES_256_LE[4] = {0x10, 0x66, 0x00, 0x00};
inline constexpr uint8_t kCALG_AES_LE[4] = {0x11, 0x66, 0x00, 0x00};
inline constexpr uint8_t kSimpleBlobHeader[4] = {1, 2, 0, 0};
inline constexpr char kSchemePKCS1[] = "pkcs#1";
inline constexpr char kSchemePKCS5[] = "pkcs#5";
inline constexpr char kSchemeOAEP[] = "oaep";
inline constexpr char kSchemePSS[] = "pss";

class TElWin32ProviderInfo {
public:
  TElWin32ProviderInfo() = default;
  ~TElWin32ProviderInfo();
  TElWin32ProviderInfo(const TElWin32ProviderInfo&) = delete;
  TElWin32ProviderInfo& operator=(const TElWin32ProviderInfo&) = delete;

  // With Open false, true at once; else AcquireProvider and RefreshAlgorithms.
  bool Init(uint32_t ProviderType, const std::string& ProviderName, bool Open, bool FIPSCompliant);
  bool InitCNG(bool Refresh, bool FIPSCompliant);
  // Opens the verification context; false on failure (and for CNG).
  bool AcquireProvider();
  void ReleaseProvider();
  void RefreshAlgorithms();
  void ClearAlgorithms();
  // The first entry that fits, or nullptr. Mode is not used.
  TElWin32AlgorithmInfo* FindAlgorithm(int32_t Algorithm, int32_t Mode, int32_t Operation, bool FIPSOnly,
                                       int32_t KeyBits) const;
  bool IsAlgorithmSupported(int32_t Algorithm, int32_t Mode, int32_t Operation, bool FIPSOnly) const;

  bool GetIsCNG() const noexcept { return FIsCNG; }
  uint32_t GetCSPType() const noexcept { return FCSPType; }
  const std::string& GetCSPName() const noexcept { return FCSPName; }
  uint64_t GetHandle() const noexcept { return FHandle; }
  bool GetOwnsHandle() const noexcept { return FOwnsHandle; }
  void SetOwnsHandle(bool Value) noexcept { FOwnsHandle = Value; }
  bool GetFIPSCompliant() const noexcept { return FFIPSCompliant; }
  int32_t GetAlgorithmCount() const noexcept { return int32_t(FAlgorithms.size()); }
  TElWin32AlgorithmInfo* GetAlgorithm(int32_t Index) const;

private:
  void AddAlgorithm(uint32_t AlgID, uint32_t Bits, const std::string& Name);

  bool FIsCNG = false;
  uint32_t FCSPType = 0;
  std::string FCSPName;
  uint64_t FHandle = 0;
  std::vector<std::unique_ptr<TElWin32AlgorithmInfo>> FAlgorithms;
  bool FOwnsHandle = true;
  bool FFIPSCompliant = false;
};

}  // namespace ovik
