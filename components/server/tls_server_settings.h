#pragma once
// The TLS settings of a server component and their translation into a
// threaded TLS server: suite and curve list texts, and the "TLSExtensions"
// switches applied to the extension set every connection starts from.
#include <string>

#include "components/product/net_settings.h"

namespace ovik {

class TElSimpleSSLServer;
class TElSSLServer;
class TElServerSSLExtensions;

class CTLSServerSettings : public CTLSSettings {
public:
  CTLSServerSettings();

  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  // Suites, curves, versions, options, renegotiation mode, then TLS on for
  // the explicit, implicit and mixed modes.
  void ApplyForServer(TElSimpleSSLServer& Server);
  // The same for one connection's engine, without the TLS switch.
  void ApplyForLowerLevelServer(TElSSLServer& Server);
  // Either target may be null.
  static void ChangeCiphersuites(TElSimpleSSLServer* Server, TElSSLServer* LowerLevelServer, const std::string& Value);
  static void ChangeECCurves(TElSimpleSSLServer* Server, TElSSLServer* LowerLevelServer, const std::string& Value);
  // "+name", "-name" or "*name", optionally "(parameter)"; entries with any
  // other first character are skipped. Maximum fragment length stays off
  // unless the client asked for it; before the client's hello is known
  // (PeerSentMFL null) it is left as it is.
  static void ApplyExtensionSwitches(TElServerSSLExtensions& Extensions, const std::string& Text,
                                     const bool* PeerSentMFL);
};

}  // namespace ovik
