/*
 * Holds algorithm settings between the XML and the crypto layer behind one abstract base. An
 * object is filled by LoadFromXML or by its setters, then either written back by SaveToXMLEx or
 * asked by the digest code for hash parameters. The setters only store values, and checks take
 * place when an element is loaded or a value is converted.
 */
#pragma once
// Parameters carried inside SignatureMethod and DigestMethod: RSASSA-PSS
// (RSAPSSParams) and the GOST R 34.11-94 parameter set (ParametersR3411).
#include <memory>
#include <string>

#include "names/rdn.h"
#include "xml/core/xml_nsmap.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

class TElXMLAlgorithmParameters : public TElXMLCustomElement {
public:
  // The caller owns the copy, which is independent of the original and lets code duplicate
  // parameters without knowing their concrete class.
  virtual std::unique_ptr<TElXMLAlgorithmParameters> Clone() const = 0;
  // Parameter list for the hash function's constructor, or nil.
  virtual std::unique_ptr<TElRelativeDistinguishedName> GetHashParameters() const = 0;
};

class TElXMLRSAPSSParameters : public TElXMLAlgorithmParameters {
public:
  // The virtual call resolves to this class's own Clear while the constructor runs.
  TElXMLRSAPSSParameters() { Clear(); }
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  // Nil when every value is the default one.
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  std::unique_ptr<TElXMLAlgorithmParameters> Clone() const override;
  // These settings shape the signature padding and not the hash calculation, so the hash gets no
  // parameters.
  std::unique_ptr<TElRelativeDistinguishedName> GetHashParameters() const override { return nullptr; }

  TElXMLDigestMethod GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  // Does not adjust the salt length: changing the default object to SHA-512 leaves the salt at 32,
  // which SaveToXMLEx then writes out explicitly.
  void SetHashAlgorithm(TElXMLDigestMethod v) noexcept { FHashAlgorithm = v; }
  int32_t GetMGF() const noexcept { return FMGF; }
  void SetMGF(int32_t v) noexcept { FMGF = v; }
  int32_t GetSaltLength() const noexcept { return FSaltLength; }
  void SetSaltLength(int32_t v) noexcept { FSaltLength = v; }
  int32_t GetTrailerField() const noexcept { return FTrailerField; }
  void SetTrailerField(int32_t v) noexcept { FTrailerField = v; }

private:
  TElXMLDigestMethod FHashAlgorithm = xdmSHA256;
  int32_t FMGF = SB_XML_MGF1;
  // In bytes; the default of 32 is the digest length of SHA-256. These initial values repeat those
  // in Clear and have to agree with them.
  int32_t FSaltLength = 32;
  int32_t FTrailerField = 1;
};

class TElXMLGOSTR3411Parameters : public TElXMLAlgorithmParameters {
public:
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  // Null when no parameter set is stored.
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  std::unique_ptr<TElXMLAlgorithmParameters> Clone() const override;
  std::unique_ptr<TElRelativeDistinguishedName> GetHashParameters() const override;

  const std::string& GetParamSet() const noexcept { return FParamSet; }
  void SetParamSet(const std::string& v) { FParamSet = v; }

private:
  // Identifier in text form, as loaded or set; empty means that no parameter set was given.
  std::string FParamSet;
};

// Byte length of the digest of a digest method.
int32_t DigestMethodSize(TElXMLDigestMethod method);

}  // namespace ovik
