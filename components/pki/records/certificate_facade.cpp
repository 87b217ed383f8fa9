#include "components/pki/records/certificate_facade.h"

namespace ovik {

TsbxCertificate::TsbxCertificate(ByteSpan Bytes, int32_t StartIndex, int32_t Count, const std::string& Password)
    : TsbxRecord(OwnedTag{}, LoadInner(Bytes, StartIndex, Count, Password)) {}

TsbxCertificate::TsbxCertificate(ByteSpan CertBytes, int32_t CertStartIndex, int32_t CertCount, ByteSpan KeyBytes,
                                 int32_t KeyStartIndex, int32_t KeyCount, const std::string& Password)
    : TsbxRecord(OwnedTag{},
                 LoadInner(CertBytes, CertStartIndex, CertCount, KeyBytes, KeyStartIndex, KeyCount, Password)) {}

TsbxCertificate::TsbxCertificate(ByteSpan Bytes, int32_t StartIndex, int32_t Count)
    : TsbxRecord(OwnedTag{}, LoadInner(Bytes, StartIndex, Count)) {}

TsbxCertificate::TsbxCertificate(const std::string& Path, const std::string& Password)
    : TsbxRecord(OwnedTag{}, LoadInner(Path, Password)) {}

TsbxCertificate::TsbxCertificate(const std::string& CertPath, const std::string& KeyPath, const std::string& Password)
    : TsbxRecord(OwnedTag{}, LoadInner(CertPath, KeyPath, Password)) {}

TsbxCertificate::TsbxCertificate(const std::string& Path) : TsbxRecord(OwnedTag{}, LoadInner(Path)) {}

TsbxCertificate::TsbxCertificate(TElStream& Stream) : TsbxRecord(OwnedTag{}, LoadInner(Stream)) {}

TsbxCertificate::TsbxCertificate(TElStream& Stream, const std::string& Password)
    : TsbxRecord(OwnedTag{}, LoadInner(Stream, Password)) {}

TsbxCertificate::TsbxCertificate(TElStream& CertStream, TElStream* KeyStream, const std::string& Password)
    : TsbxRecord(OwnedTag{}, LoadInner(CertStream, KeyStream, Password)) {}

}  // namespace ovik
