#pragma once
// The process-wide maker of empty CRL objects, so that layers which load
// revocation data create them in one configured class.
#include <atomic>
#include <cstdint>
#include <memory>

#include "pki/x509/crl.h"

namespace ovik {

class TElCRLObjectFactory {
public:
  TElCRLObjectFactory() = default;
  TElCRLObjectFactory(const TElCRLObjectFactory&) = delete;
  TElCRLObjectFactory& operator=(const TElCRLObjectFactory&) = delete;

  // 0 and 2 make TElCertificateRevocationList, 1 makes TElRawCRL; any other
  // mode raises EElCRLError 8716.
  std::unique_ptr<TElAbstractCRL> CreateCRL() const;

  uint8_t GetMode() const noexcept { return FMode.load(); }
  void SetMode(uint8_t Value) noexcept { FMode.store(Value); }

private:
  std::atomic<uint8_t> FMode{0};
};

// Created on first use, freed at shut-down.
TElCRLObjectFactory* GetCRLObjectFactory();

}  // namespace ovik
