#pragma once
// Trust-list and listed-certificate downloads over HTTP(S) for the
// validator's trust-list manager: https servers are judged by the
// validator that asked, like every other retrieval download.
#include <cstdint>
#include <string>

#include "pki/validation/ctl.h"

namespace ovik {

class TElHTTPCTLDownloader : public TElCTLDownloader {
public:
  int32_t Download(const std::string& URL, TElX509CertificateValidator* Validator, int64_t MaxSize,
                   ByteArray& Body) override;
};

// Installs the process-wide downloader with the trust-list manager.
void RegisterHTTPCTLDownloader();

}  // namespace ovik
