/*
 * Parses one ContentInfo through TElPKCS7Message and copies out the parts that PFX reading needs,
 * for plain data or encrypted data.
 */
#include "pki/pfx/pfx_content_info.h"

#include "pki/cms/pkcs7/pkcs7_enveloped_data.h"
#include "pki/cms/pkcs7/pkcs7_message.h"

namespace ovik {

bool LoadPFXContentInfo(ByteSpan Encoding, TElPFXContentInfo& Info) {
  TElPKCS7Message msg;
  if (msg.LoadFromBuffer(Encoding) != 0) return false;
  // Reset only after a successful parse, so a failure leaves Info untouched. Any other content
  // type still returns true, with Kind at ckOther.
  Info = {};
  if (msg.GetContentType() == pckData) {
    Info.Kind = TElPFXContentInfo::ckData;
    Info.Data = msg.GetData();
  } else if (msg.GetContentType() == pckEncryptedData) {
    const TElPKCS7EncryptedContent* content = msg.GetEncryptedData()->GetEncryptedContent();
    Info.Kind = TElPFXContentInfo::ckEncryptedData;
    Info.AlgorithmOID = content->GetContentEncryptionAlgorithm();
    Info.AlgorithmParams = content->GetContentEncryptionAlgorithmParams();
    Info.EncryptedContent = content->GetEncryptedContent();
  }
  return true;
}

}  // namespace ovik
