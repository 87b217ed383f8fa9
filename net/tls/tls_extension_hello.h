#pragma once
// Hello and negotiation extensions: server_name, max_fragment_length,
// supported_groups, ec_point_formats, signature_algorithms and ALPN.
#include <memory>
#include <string>
#include <vector>

#include "net/tls/tls_extension.h"

namespace ovik {

using TElByteArrayList = std::vector<ByteArray>;

class TElSSLServerName {
public:
  uint8_t NameType = 0;  // 0 host name, 1 any other type
  std::string Name;
};

class TElServerNameSSLExtension
    : public TElFixedSSLExtension<0, true, true, kInClientHelloAndEncryptedExtensions, tedClientHello> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;
  void Clear() override;

  TElSSLServerName* GetServerNames(int32_t Index) const { return FServerNames.at(size_t(Index)).get(); }
  int32_t GetCount() const noexcept { return int32_t(FServerNames.size()); }
  int32_t AddServerName();
  void DeleteServerName(int32_t Index);

private:
  std::vector<std::unique_ptr<TElSSLServerName>> FServerNames;
};

class TElMaxFragmentLengthSSLExtension
    : public TElFixedSSLExtension<1, true, true, kInClientHelloAndEncryptedExtensions, tedClientHello> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;
  void Clear() override;

  // 0 = 512 bytes, 1 = 1024, 2 = 2048, 3 = 4096, 4 = no limit.
  uint8_t GetFragmentLength() const noexcept { return FFragmentLength; }
  void SetFragmentLength(uint8_t Value) noexcept { FFragmentLength = Value; }

private:
  uint8_t FFragmentLength = 3;
};

class TElECCurvesSSLExtension
    : public TElFixedSSLExtension<10, true, true, kInClientHelloAndEncryptedExtensions, tedClientHello> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;

  void SetCurveEnabled(int32_t Group, bool Enable);
  bool GetCurveEnabled(int32_t Group) const;
  int32_t GetCurves(int32_t Index) const { return FCurves.at(size_t(Index)); }
  int32_t GetCurveCount() const noexcept { return int32_t(FCurves.size()); }

private:
  std::vector<int32_t> FCurves;
};

class TElECPointsSSLExtension : public TElFixedSSLExtension<11, true, false> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;

  // A list holds at most 255 formats; enabling one more is ignored.
  void SetPointFormatEnabled(uint8_t Format, bool Enable);
  bool GetPointFormatEnabled(uint8_t Format) const;
  const ByteArray& GetPointFormats() const noexcept { return FPointFormats; }

private:
  ByteArray FPointFormats;
};

class TElSignatureAlgorithmsSSLExtension
    : public TElFixedSSLExtension<13, true, true, kInClientHello | kInCertificateRequest, tedClientHello> {
public:
  // Raises EElSSLError (illegal_parameter) when the declared list runs past
  // the body.
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;
  // Empties both lists; the base fields stay.
  void Clear() override;

  int32_t GetCount() const noexcept { return int32_t(FHashAlgorithms.size()); }
  void SetCount(int32_t Value);
  int32_t GetHashAlgorithm(int32_t Index) const { return FHashAlgorithms.at(size_t(Index)); }
  void SetHashAlgorithm(int32_t Index, int32_t Value) { FHashAlgorithms.at(size_t(Index)) = Value; }
  int32_t GetSignatureAlgorithm(int32_t Index) const { return FSignatureAlgorithms.at(size_t(Index)); }
  void SetSignatureAlgorithm(int32_t Index, int32_t Value) { FSignatureAlgorithms.at(size_t(Index)) = Value; }
  int32_t GetSignatureScheme(int32_t Index) const {
    return GetHashAlgorithm(Index) * 256 + GetSignatureAlgorithm(Index);
  }
  void SetSignatureScheme(int32_t Index, int32_t Scheme);
  void SetDefaults(bool TLS13);

private:
  std::vector<int32_t> FHashAlgorithms;
  std::vector<int32_t> FSignatureAlgorithms;
};

class TElAppLayerProtocolNegotiationSSLExtension
    : public TElFixedSSLExtension<16, true, true, kInClientHelloAndEncryptedExtensions, tedClientHello> {
public:
  void SetExtensionData(ByteSpan Data) override;
  ByteArray GetExtensionData() override;
  void Assign(const TElCustomSSLExtension& Source) override;
  void Clear() override;

  // Names longer than 255 bytes cannot be written; GetExtensionData refuses
  // them.
  TElByteArrayList& ProtocolNames() noexcept { return FProtocolNames; }
  const TElByteArrayList& ProtocolNames() const noexcept { return FProtocolNames; }

private:
  TElByteArrayList FProtocolNames;
};

}  // namespace ovik
