#pragma once
// Saving certificates with their keys as PFX files, and a single certificate
// in its PFX and SPC (a PKCS#7 SignedData holding only the certificate)
// forms. The certificate's own SaveToBytes and SaveToFile reach these once
// InstallCertificateFormatWriter has run.
#include <cstdint>
#include <span>
#include <string>

#include "pki/pfx/pkcs12_message.h"
#include "rtl/bytes.h"

namespace ovik {

class TElStream;
class TElX509Certificate;

// The algorithm sets a PFX is written with: by default PBES2 with AES-256
// and PBKDF2-HMAC-SHA-256 for keys and certificates and a SHA-256 MAC; the
// legacy set, for readers that know nothing newer, uses triple-DES key bags,
// 40-bit RC2 certificate bags and a SHA-1 MAC.
enum TSBPFXAlgorithms : uint8_t { pfxaDefault, pfxaLegacy };
void SetPFXAlgorithms(TElPKCS12Message& Message, TSBPFXAlgorithms Algorithms);

// The count of the MAC and of the PKCS#12 PBE schemes in new files.
constexpr int32_t PFXSaveIterations = 2048;

// The certificates, each with its private key where it holds one that may be
// exported, as a DER PFX; raises EElPKCS12Error with the writer's code.
ByteArray SavePFX(std::span<const TElX509Certificate* const> Certificates, const std::string& Password,
                  TSBPFXAlgorithms Algorithms = pfxaDefault);

// One certificate as a PFX, with its key when GetExportKeyInPFX; PKCS#12
// result codes, 7956 with the needed Size when Buffer is nullptr or short.
// Algorithms left out are the default set's.
int32_t SaveToBufferPFX(const TElX509Certificate& Certificate, void* Buffer, int32_t& Size,
                        const std::string& Password);
int32_t SaveToBufferPFX(const TElX509Certificate& Certificate, void* Buffer, int32_t& Size,
                        const std::string& Password, int32_t KeyAlgorithm, int32_t CertAlgorithm);
int32_t SaveToBufferPFX(const TElX509Certificate& Certificate, void* Buffer, int32_t& Size,
                        const std::string& Password, int32_t KeyAlgorithm, int32_t CertAlgorithm,
                        int32_t PBESAlgorithm, int32_t PBESHashAlgorithm);
// The stream receives the PFX only on 0.
int32_t SaveToStreamPFX(const TElX509Certificate& Certificate, TElStream& Stream, const std::string& Password);
int32_t SaveToStreamPFX(const TElX509Certificate& Certificate, TElStream& Stream, const std::string& Password,
                        int32_t KeyAlgorithm, int32_t CertAlgorithm);

// 0, or 20487 with the needed Size when Buffer is nullptr or short.
int32_t SaveToBufferSPC(const TElX509Certificate& Certificate, void* Buffer, int32_t& Size);
int32_t SaveToStreamSPC(const TElX509Certificate& Certificate, TElStream& Stream);

// Makes TElX509Certificate::SaveToBytes and SaveToFile write cfPFX and cfSPC.
void InstallCertificateFormatWriter();

}  // namespace ovik
