/*
 * Gives the steps of a reference's transform chain one shape: each class takes its input as
 * octets, as an element with a context node, or as a node set, through three overrides of
 * TElXMLTransform. Four kinds publish a ClassInfo and answer for themselves which algorithm URIs
 * they accept; the unsupported kind has no ClassInfo and says yes to any URI. The verifier tells
 * kinds apart by dynamic type, so the class of a step matters there and not just its URI. Two free
 * functions help callers recognise a signature element and turn a node into a selection.
 */
#pragma once
// Canonicalisation, enveloped-signature, Base64, null and unsupported
// transforms.
#include "xml/dsig/xml_transform.h"

namespace ovik {

// TElXMLVerifier takes a chain made of nothing but this kind to leave a SignedProperties whole,
// without running it. A derived class that filtered nodes would pass that test too and break the
// conclusion.
class TElXMLC14NTransform : public TElXMLTransform {
public:
  // Being explicit keeps a bare method value from turning silently into a transform where one is
  // expected.
  explicit TElXMLC14NTransform(TElXMLCanonicalizationMethod method = xcmCanon);
  static const TElXMLTransformClass& ClassInfo();

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  std::unique_ptr<TElXMLTransform> Clone() const override;
  // Absorbs a neighbouring inclusive 1.0 canonicalisation: the folded form
  // keeps comments only when every absorbed one did.
  bool Merge(TElXMLTransform* other, bool atFront) override;
  std::string GetDefaultAlgorithmURI() const override;
  bool IsAlgorithmSupported(const std::string& uri) const override;
  int32_t TransformData(const ByteArray& data) override;
  int32_t TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) override;
  int32_t TransformNodeSet(const TElXMLNodeSelection* selection) override;
  // What TransformElement makes, handed to sink in pieces.
  void WriteElement(TElXMLDOMNode* node, TElXMLDOMNode* context, const TElXMLCanonicalSink& sink) const;

  TElXMLCanonicalizationMethod GetCanonicalizationMethod() const noexcept { return FMethod; }
  void SetCanonicalizationMethod(TElXMLCanonicalizationMethod method);
  const std::string& GetInclusiveNamespacesPrefixList() const noexcept { return FPrefixList; }
  void SetInclusiveNamespacesPrefixList(const std::string& list);
  const std::string& GetInclusiveNamespacesPrefix() const noexcept { return FNSPrefix; }
  void SetInclusiveNamespacesPrefix(const std::string& p) { FNSPrefix = p; }

private:
  // Exclusive canonicalisation comes as two methods, with and without comments, and both must
  // answer true here: an InclusiveNamespaces prefix list has meaning only for them.
  bool IsExclusive() const noexcept { return FMethod == xcmExclCanon || FMethod == xcmExclCanonComment; }
  TElXMLCanonicalizationMethod FMethod = xcmCanon;
  std::string FPrefixList;
  std::string FNSPrefix = "ec";
  int32_t FAbsorbed = 0;
};

// A signature inside the content it signs cannot cover its own bytes, because writing the digest
// and signature values would change the very input they were computed from. This step takes the
// signature out before the digest.
class TElXMLEnvelopedSignatureTransform : public TElXMLTransform {
public:
  TElXMLEnvelopedSignatureTransform();
  static const TElXMLTransformClass& ClassInfo();
  std::unique_ptr<TElXMLTransform> Clone() const override;
  bool Merge(TElXMLTransform* other, bool atFront) override;
  std::string GetDefaultAlgorithmURI() const override;
  bool IsAlgorithmSupported(const std::string& uri) const override;
  int32_t TransformData(const ByteArray& data) override;
  int32_t TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) override;
  int32_t TransformNodeSet(const TElXMLNodeSelection* selection) override;

private:
  // Takes out of the selection every copy of the signature that holds
  // this transform.
  void RemoveOwnSignature(TElXMLNodeSelection& selection) const;
};

class TElXMLBase64Transform : public TElXMLTransform {
public:
  TElXMLBase64Transform();
  static const TElXMLTransformClass& ClassInfo();
  std::unique_ptr<TElXMLTransform> Clone() const override;
  std::string GetDefaultAlgorithmURI() const override;
  bool IsAlgorithmSupported(const std::string& uri) const override;
  int32_t TransformData(const ByteArray& data) override;
  int32_t TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) override;
  int32_t TransformNodeSet(const TElXMLNodeSelection* selection) override;

  bool GetEncode() const noexcept { return FEncode; }
  void SetEncode(bool v) noexcept { FEncode = v; }

private:
  // False is the decoding direction, the one XML-DSig defines for this transform; true turns the
  // step round.
  bool FEncode = false;
};

class TElXMLNullTransform : public TElXMLTransform {
public:
  TElXMLNullTransform();
  static const TElXMLTransformClass& ClassInfo();
  std::unique_ptr<TElXMLTransform> Clone() const override;
  std::string GetDefaultAlgorithmURI() const override;
  bool IsAlgorithmSupported(const std::string& uri) const override;
  int32_t TransformData(const ByteArray& data) override;
  int32_t TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) override;
  int32_t TransformNodeSet(const TElXMLNodeSelection* selection) override;
};

// Stands for an Algorithm no registered kind accepts; never registered.
class TElXMLUnsupportedTransform : public TElXMLTransform {
public:
  std::unique_ptr<TElXMLTransform> Clone() const override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  // Saying yes to any URI is why this kind has to stay unregistered: a lookup by algorithm that
  // met it would stop here, whatever the URI.
  bool IsAlgorithmSupported(const std::string&) const override { return true; }
  int32_t TransformData(const ByteArray& data) override;
  int32_t TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) override;
  int32_t TransformNodeSet(const TElXMLNodeSelection* selection) override;
};

// A ds:Signature, or an EBICS AuthSignature.
bool IsSignatureElement(const TElXMLDOMNode* node);
// The selection of everything a node stands for: a whole document, or an
// element's subtree seen under context.
std::unique_ptr<TElXMLNodeSelection> SelectionOfNode(TElXMLDOMNode* node, TElXMLDOMNode* context);

}  // namespace ovik
