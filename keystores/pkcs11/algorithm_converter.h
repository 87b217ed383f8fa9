/*
 * Declares a lock-guarded, ordered table of mechanism rows and an unguarded list of curves.
 * Lookups in the table return indexes, references or pointers into it, which callers go on using
 * after the lock is released.
 */
#pragma once
// The mapping between the library's algorithm identifiers and PKCS#11
// mechanisms, and the sizes of the EC curves a token may name.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/object.h"
#include "rtl/threads.h"

namespace ovik {

struct TElPKCS11AlgorithmInfo {
  bool Generate = false, Encrypt = false, Sign = false, SignRecover = false, Digest = false,
       Wrap = false, Derive = false;
  uint32_t Algorithm = 0;
  uint32_t Mechanism = 0;
  // Holds 0x80000000 in built-in rows without a key type, such as digests and HMACs; 0 is a real
  // key type, RSA.
  uint32_t KeyType = 0;
  int32_t Mode = 0;
  bool Padding = false;
  // This default stands for no particular hash.
  uint32_t HashAlgorithm = 0x7FFF;
};

class TElPKCS11AlgorithmConverter : public TObject {
public:
  TElPKCS11AlgorithmConverter();
  void AddAlgorithm(uint32_t Mechanism, uint32_t KeyType, bool Generate, bool Encrypt, bool Sign,
                    bool SignRecover, bool Digest, bool Wrap, bool Derive, uint32_t Algorithm,
                    int32_t Mode, bool Padding, uint32_t HashAlgorithm);
  void Clear();
  int32_t GetCount();
  // Throws EListError for an index out of range, including the -1 of a failed search.
  const TElPKCS11AlgorithmInfo& GetAlgorithmInfo(int32_t index);
  int32_t FindMechanism(uint32_t Algorithm, int32_t Mode, int32_t Operation, bool Padding);
  void ListMechanisms(uint32_t Algorithm, int32_t Mode,
                      std::vector<const TElPKCS11AlgorithmInfo*>& list);
  int32_t FindSignatureMechanism(uint32_t Algorithm, uint32_t HashAlgorithm);

private:
  // Rows are held by pointer so that their addresses survive growth of the vector.
  std::vector<std::unique_ptr<TElPKCS11AlgorithmInfo>> FRows;
  TElSharedResource FLock;
};

TElPKCS11AlgorithmConverter& GetPKCS11AlgorithmConverter();

struct TElPKCS11KnownECCurveInfo {
  std::string Name;
  ByteArray OID;  // content octets
  int32_t Bits = 0;
};

class TElPKCS11ECParamsDirectory : public TObject {
public:
  TElPKCS11ECParamsDirectory();
  void AddCurve(const std::string& name, ByteSpan oid, int32_t bits);
  int32_t GetCurveBits(ByteSpan oid) const;
  // GetCurve accepts 0 up to this count less one and throws std::out_of_range otherwise.
  int32_t GetCount() const noexcept { return static_cast<int32_t>(FCurves.size()); }
  const TElPKCS11KnownECCurveInfo& GetCurve(int32_t i) const { return FCurves.at(static_cast<size_t>(i)); }

private:
  std::vector<TElPKCS11KnownECCurveInfo> FCurves;
};

}  // namespace ovik
