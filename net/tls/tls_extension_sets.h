/*
 * Creates, owns and looks up the extension objects for one side of a handshake. Every fixed member
 * is built by a default member initialiser that calls Member(), which also records a raw pointer
 * in FMembers, so whole-set code can loop over the objects without naming them. The two derived
 * sets add their own members the same way, after those of the base. FindExtension is the virtual
 * step from a type code and message to a member, which lets one block reader in the base serve
 * both sets. Extensions with no member go to FOtherExtensions, which the set owns too.
 */
#pragma once
// Extension sets: one object of every known extension class, the list of
// unrecognised extensions, and the reading of a received extension block into
// the set. A TLS client sends a TElClientSSLExtensions and receives a
// TElServerSSLExtensions; a TLS server the other way round.
#include <memory>
#include <string>
#include <vector>

#include "net/tls/tls_extension.h"
#include "net/tls/tls_extension_cert.h"
#include "net/tls/tls_extension_hello.h"
#include "net/tls/tls_extension_legacy.h"
#include "net/tls/tls_extension_tls13.h"
#include "names/rdn.h"
#include "rtl/object.h"

namespace ovik {

class TElCustomSSLExtensions {
public:
  TElCustomSSLExtensions();
  virtual ~TElCustomSSLExtensions() = default;
  // FMembers holds raw pointers to the objects this set owns, so a member-wise copy would point
  // into the other set. Assign carries values between sets instead.
  TElCustomSSLExtensions(const TElCustomSSLExtensions&) = delete;
  TElCustomSSLExtensions& operator=(const TElCustomSSLExtensions&) = delete;

  // Source is typed as the base, so a client set can be handed a server set. An override can count
  // on the base members only, until it has checked the actual class.
  virtual void Assign(const TElCustomSSLExtensions& Source);
  // State that is no extension object, such as FRequestedCAs or FServerItems, cannot be reached
  // through FMembers, so it falls to the overrides in the derived sets.
  virtual void Clear();
  virtual void DisableAll();

  // at() checks the index, so one past the end throws std::out_of_range, and so does a negative
  // one: -1 becomes the largest size_t value. The set keeps ownership of the object returned.
  TElCustomSSLExtension* GetOtherExtensions(int32_t Index) const { return FOtherExtensions.at(size_t(Index)).get(); }
  int32_t GetOtherCount() const noexcept { return int32_t(FOtherExtensions.size()); }
  void SetOtherCount(int32_t Count);

  // The member that receives an extension of this type code in that message,
  // or nullptr when the set keeps it as an unrecognised extension.
  virtual TElCustomSSLExtension* FindExtension(int32_t Type, TSBSSLExtensionDisposition Message) const;
  // Reads a received block (2-byte total length and frames) into the set: each
  // known extension is decoded by its member and enabled, every other one is
  // appended to the unrecognised list. A block whose framing does not add up,
  // or that holds a type twice, raises EElSSLError (decode_error /
  // illegal_parameter) before any member changes. The decoded objects, in
  // block order, go to Received when it is given.
  void LoadFromBlock(ByteSpan Block, bool SenderIsServer, TSBSSLExtensionDisposition Message,
                     std::vector<TElCustomSSLExtension*>* Received = nullptr);

  // The getters below lend out objects that the set owns. The methods are const but the objects
  // are not, so a holder of a const set can still change an extension through the pointer.
  TElServerNameSSLExtension* GetServerName() const noexcept { return FServerName.get(); }
  TElMaxFragmentLengthSSLExtension* GetMaxFragmentLength() const noexcept { return FMaxFragmentLength.get(); }
  TElTrustedCAsSSLExtension* GetTrustedCAs() const noexcept { return FTrustedCAs.get(); }
  TElTruncatedHMACSSLExtension* GetTruncatedHMAC() const noexcept { return FTruncatedHMAC.get(); }
  TElClientCertURLsSSLExtension* GetClientCertURLs() const noexcept { return FClientCertURLs.get(); }
  TElUserNameSSLExtension* GetUserName() const noexcept { return FUserName.get(); }
  TElECCurvesSSLExtension* GetECCurves() const noexcept { return FECCurves.get(); }
  TElECPointsSSLExtension* GetECPoints() const noexcept { return FECPoints.get(); }
  TElCertificateStatusSSLExtension* GetCertificateStatus() const noexcept { return FCertificateStatus.get(); }
  TElCertHashTypesSSLExtension* GetCertHashTypes() const noexcept { return FCertHashTypes.get(); }
  TElRenegotiationInfoSSLExtension* GetRenegotiationInfo() const noexcept { return FRenegotiationInfo.get(); }
  TElHeartbeatHelloSSLExtension* GetHeartbeat() const noexcept { return FHeartbeat.get(); }
  TElSignatureAlgorithmsSSLExtension* GetSignatureAlgorithms() const noexcept { return FSignatureAlgorithms.get(); }
  TElSRPSSLExtension* GetSRP() const noexcept { return FSRP.get(); }
  TElExtendedMasterSecretSSLExtension* GetExtendedMasterSecret() const noexcept { return FExtendedMasterSecret.get(); }
  TElAppLayerProtocolNegotiationSSLExtension* GetALPN() const noexcept { return FALPN.get(); }
  TElUseSRTPSSLExtension* GetSRTP() const noexcept { return FSRTP.get(); }
  TElSupportedVersionsSSLExtension* GetSupportedVersions() const noexcept { return FSupportedVersions.get(); }
  TElCookieSSLExtension* GetCookie() const noexcept { return FCookie.get(); }
  TElOIDFiltersSSLExtension* GetOIDFilters() const noexcept { return FOIDFilters.get(); }

  // The client sends a session_ticket extension (its stored ticket).
  bool GetUseSessionTicket() const noexcept { return FUseSessionTicket; }
  void SetUseSessionTicket(bool Value) noexcept { FUseSessionTicket = Value; }
  bool GetEarlyData() const noexcept { return FEarlyData; }
  void SetEarlyData(bool Value) noexcept { FEarlyData = Value; }

protected:
  // Registers a member for the whole-set operations, in member order.
  template <class T>
  std::unique_ptr<T> Member() {
    // The object lives on the heap, so its address does not change when the unique_ptr is moved
    // into the field, and the pointer stored in FMembers stays good.
    auto m = std::make_unique<T>();
    FMembers.push_back(m.get());
    return m;
  }

private:
  // Has to stay above the fields that call Member(): members are initialised in declaration order,
  // so a field placed before it would push into a vector that does not exist yet. The pointers do
  // not own. A derived set's objects are destroyed before this base part, so a base destructor
  // must not walk the list.
  std::vector<TElCustomSSLExtension*> FMembers;
  // Owning pointers, kept apart from FMembers, so an operation on the whole set has to visit both
  // lists.
  std::vector<std::unique_ptr<TElCustomSSLExtension>> FOtherExtensions;

  // The order of these fields is the order of FMembers: this one becomes entry 0 and FOIDFilters
  // entry 19. Moving a field changes the order in which loops over that list meet its object.
  std::unique_ptr<TElServerNameSSLExtension> FServerName = Member<TElServerNameSSLExtension>();
  std::unique_ptr<TElMaxFragmentLengthSSLExtension> FMaxFragmentLength = Member<TElMaxFragmentLengthSSLExtension>();
  std::unique_ptr<TElTrustedCAsSSLExtension> FTrustedCAs = Member<TElTrustedCAsSSLExtension>();
  std::unique_ptr<TElTruncatedHMACSSLExtension> FTruncatedHMAC = Member<TElTruncatedHMACSSLExtension>();
  std::unique_ptr<TElClientCertURLsSSLExtension> FClientCertURLs = Member<TElClientCertURLsSSLExtension>();
  std::unique_ptr<TElUserNameSSLExtension> FUserName = Member<TElUserNameSSLExtension>();
  std::unique_ptr<TElECCurvesSSLExtension> FECCurves = Member<TElECCurvesSSLExtension>();
  std::unique_ptr<TElECPointsSSLExtension> FECPoints = Member<TElECPointsSSLExtension>();
  std::unique_ptr<TElCertificateStatusSSLExtension> FCertificateStatus = Member<TElCertificateStatusSSLExtension>();
  std::unique_ptr<TElCertHashTypesSSLExtension> FCertHashTypes = Member<TElCertHashTypesSSLExtension>();
  std::unique_ptr<TElRenegotiationInfoSSLExtension> FRenegotiationInfo = Member<TElRenegotiationInfoSSLExtension>();
  std::unique_ptr<TElHeartbeatHelloSSLExtension> FHeartbeat = Member<TElHeartbeatHelloSSLExtension>();
  std::unique_ptr<TElSignatureAlgorithmsSSLExtension> FSignatureAlgorithms =
      Member<TElSignatureAlgorithmsSSLExtension>();
  std::unique_ptr<TElSRPSSLExtension> FSRP = Member<TElSRPSSLExtension>();
  std::unique_ptr<TElExtendedMasterSecretSSLExtension> FExtendedMasterSecret =
      Member<TElExtendedMasterSecretSSLExtension>();
  std::unique_ptr<TElAppLayerProtocolNegotiationSSLExtension> FALPN =
      Member<TElAppLayerProtocolNegotiationSSLExtension>();
  std::unique_ptr<TElUseSRTPSSLExtension> FSRTP = Member<TElUseSRTPSSLExtension>();
  std::unique_ptr<TElSupportedVersionsSSLExtension> FSupportedVersions = Member<TElSupportedVersionsSSLExtension>();
  std::unique_ptr<TElCookieSSLExtension> FCookie = Member<TElCookieSSLExtension>();
  std::unique_ptr<TElOIDFiltersSSLExtension> FOIDFilters = Member<TElOIDFiltersSSLExtension>();

  // Plain flags are not in FMembers, so a loop over the members neither resets nor copies them;
  // they need handling by name.
  bool FUseSessionTicket = false;
  bool FEarlyData = false;
};

// What a client sends (and a server receives).
class TElClientSSLExtensions : public TElCustomSSLExtensions {
public:
  TElClientSSLExtensions();
  void Assign(const TElCustomSSLExtensions& Source) override;
  void Clear() override;
  void DisableAll() override;
  // Type 51 belongs to a TElClientKeyShareSSLExtension here and to a TElServerKeyShareSSLExtension
  // in the server set, so the base alone cannot resolve it.
  TElCustomSSLExtension* FindExtension(int32_t Type, TSBSSLExtensionDisposition Message) const override;

  // The acceptable CA names read from a certificate request.
  TElRelativeDistinguishedName* GetRequestedCAs(int32_t Index) const;
  int32_t GetRequestedCACount() const noexcept { return int32_t(FRequestedCAs.size()); }
  // Takes ownership and stores whatever it is given, a null pointer included, so pass a real
  // object. Indexes follow the order of the calls.
  void AddRequestedCA(std::unique_ptr<TElRelativeDistinguishedName> Name) { FRequestedCAs.push_back(std::move(Name)); }
  void ClearRequestedCAs() { FRequestedCAs.clear(); }

  bool GetFallbackSCSV() const noexcept { return FFallbackSCSV; }
  void SetFallbackSCSV(bool Value) noexcept { FFallbackSCSV = Value; }

  TElCertificateTypeRequest* GetServerCertificateTypes() const noexcept { return FServerCertificateTypes.get(); }
  TElCertificateTypeRequest* GetClientCertificateTypes() const noexcept { return FClientCertificateTypes.get(); }
  TElClientKeyShareSSLExtension* GetKeyShare() const noexcept { return FKeyShare.get(); }
  TElPreSharedKeySSLExtension* GetPreSharedKey() const noexcept { return FPreSharedKey.get(); }
  TElPSKExchangeModesSSLExtension* GetPSKExchangeModes() const noexcept { return FPSKExchangeModes.get(); }
  TElCertificateAuthoritiesSSLExtension* GetCertificateAuthorities() const noexcept {
    return FCertificateAuthorities.get();
  }

private:
  // Separate from the names inside FCertificateAuthorities: clearing one list leaves the other as
  // it was.
  std::vector<std::unique_ptr<TElRelativeDistinguishedName>> FRequestedCAs;
  // In TLS the fallback signal travels as a cipher suite value and not as an extension, so it is a
  // flag with no entry in FMembers.
  bool FFallbackSCSV = false;
  // The base part is built first, so these objects follow the base ones in FMembers. This field
  // and the next are instances of one class, so code walking that list cannot tell them apart by
  // class.
  std::unique_ptr<TElCertificateTypeRequest> FServerCertificateTypes = Member<TElCertificateTypeRequest>();
  std::unique_ptr<TElCertificateTypeRequest> FClientCertificateTypes = Member<TElCertificateTypeRequest>();
  std::unique_ptr<TElClientKeyShareSSLExtension> FKeyShare = Member<TElClientKeyShareSSLExtension>();
  std::unique_ptr<TElPreSharedKeySSLExtension> FPreSharedKey = Member<TElPreSharedKeySSLExtension>();
  std::unique_ptr<TElPSKExchangeModesSSLExtension> FPSKExchangeModes = Member<TElPSKExchangeModesSSLExtension>();
  std::unique_ptr<TElCertificateAuthoritiesSSLExtension> FCertificateAuthorities =
      Member<TElCertificateAuthoritiesSSLExtension>();
};

// What a server sends (and a client receives).
class TElServerSSLExtensions : public TElCustomSSLExtensions {
public:
  TElServerSSLExtensions();
  void Assign(const TElCustomSSLExtensions& Source) override;
  void Clear() override;
  void DisableAll() override;
  // Message matters here as well as Type: the set holds two TElCertificateStatusSSLExtension
  // objects, and the ServerHello acknowledgement must land in a different one from the status of a
  // Certificate entry.
  TElCustomSSLExtension* FindExtension(int32_t Type, TSBSSLExtensionDisposition Message) const override;

  // Objects the server engine keeps with the set; SelectedItem is -1 for none.
  std::vector<std::unique_ptr<TObject>>& ServerItems() noexcept { return FServerItems; }
  // Destroys the items but leaves FSelectedItem alone; an index set earlier stays until
  // SetSelectedItem changes it.
  void ClearServerItems() { FServerItems.clear(); }
  int32_t GetSelectedItem() const noexcept { return FSelectedItem; }
  // The value is not checked against the size of FServerItems, so the caller keeps it in range.
  void SetSelectedItem(int32_t Value) noexcept { FSelectedItem = Value; }
  bool GetStrictCertificate() const noexcept { return FStrictCertificate; }
  void SetStrictCertificate(bool Value) noexcept { FStrictCertificate = Value; }
  const std::string& GetPreSharedIdentityHint() const noexcept { return FPreSharedIdentityHint; }
  void SetPreSharedIdentityHint(std::string Value) { FPreSharedIdentityHint = std::move(Value); }

  TElCertificateTypeResponse* GetServerCertificateType() const noexcept { return FServerCertificateType.get(); }
  TElCertificateTypeResponse* GetClientCertificateType() const noexcept { return FClientCertificateType.get(); }
  TElServerKeyShareSSLExtension* GetKeyShare() const noexcept { return FKeyShare.get(); }
  TElPreSharedKeySSLExtension* GetPreSharedKey() const noexcept { return FPreSharedKey.get(); }
  // The status of a TLS 1.3 Certificate entry (the first status member holds
  // the ServerHello acknowledgement).
  TElCertificateStatusSSLExtension* GetCertificateEntryStatus() const noexcept { return FCertificateEntryStatus.get(); }
  TElCertificateAuthoritiesSSLExtension* GetCertificateAuthorities() const noexcept {
    return FCertificateAuthorities.get();
  }

private:
  // Items are held as TObject, so code that reads one back has to know its real class.
  std::vector<std::unique_ptr<TObject>> FServerItems;
  bool FStrictCertificate = false;
  std::string FPreSharedIdentityHint;
  std::unique_ptr<TElCertificateTypeResponse> FServerCertificateType = Member<TElCertificateTypeResponse>();
  std::unique_ptr<TElCertificateTypeResponse> FClientCertificateType = Member<TElCertificateTypeResponse>();
  std::unique_ptr<TElServerKeyShareSSLExtension> FKeyShare = Member<TElServerKeyShareSSLExtension>();
  // The client set uses this class too. Its GetServerSide() state decides whether the body is a
  // single selected index or the lists of identities and binders.
  std::unique_ptr<TElPreSharedKeySSLExtension> FPreSharedKey = Member<TElPreSharedKeySSLExtension>();
  // -1 and not 0, because 0 is the index of the first item.
  int32_t FSelectedItem = -1;
  // A second object of a class the base already holds. With one shared object, the status of a
  // Certificate entry would overwrite the ServerHello acknowledgement.
  std::unique_ptr<TElCertificateStatusSSLExtension> FCertificateEntryStatus =
      Member<TElCertificateStatusSSLExtension>();
  std::unique_ptr<TElCertificateAuthoritiesSSLExtension> FCertificateAuthorities =
      Member<TElCertificateAuthoritiesSSLExtension>();
};

}  // namespace ovik
