#pragma once
// The error class of the ASiC container and its records.
#include <cstdint>

#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElASiCError, ERozozuRazivuzeError);

// Codes of the OpenDocument manifest model.
constexpr int32_t SB_ASIC_ERROR_INVALID_XML_ELEMENT = 0xB4001;
constexpr int32_t SB_ASIC_ERROR_NO_XML_ELEMENT = 0xB4002;
constexpr int32_t SB_ASIC_ERROR_NO_XML_DOCUMENT = 0xB4003;
constexpr int32_t SB_ASIC_ERROR_INDEX_OUT_OF_BOUNDS = 0xB4004;
// Codes of the container: one per failure, each with its own text.
constexpr int32_t SB_ASIC_ERROR_NOT_ASICS = 0xB4005;
constexpr int32_t SB_ASIC_ERROR_NOT_ASICE = 0xB4006;
constexpr int32_t SB_ASIC_ERROR_INVALID_META_INF = 0xB4007;
constexpr int32_t SB_ASIC_ERROR_SERVICE_ENTRY_TOO_LARGE = 0xB4008;
constexpr int32_t SB_ASIC_ERROR_DOCTYPE = 0xB4009;
constexpr int32_t SB_ASIC_ERROR_ASICS_ONE_DOCUMENT = 0xB400A;
constexpr int32_t SB_ASIC_ERROR_ONE_TIMESTAMP = 0xB400B;
constexpr int32_t SB_ASIC_ERROR_ONE_CADES = 0xB400C;
constexpr int32_t SB_ASIC_ERROR_ONE_XADES = 0xB400D;
constexpr int32_t SB_ASIC_ERROR_TIMESTAMP_PATH_TAKEN = 0xB400E;
constexpr int32_t SB_ASIC_ERROR_CADES_PATH_TAKEN = 0xB400F;
constexpr int32_t SB_ASIC_ERROR_XADES_PATH_TAKEN = 0xB4010;
constexpr int32_t SB_ASIC_ERROR_INVALID_PARAMETER = 0xB4011;
constexpr int32_t SB_ASIC_ERROR_NO_XADES_ENTRIES = 0xB4012;
constexpr int32_t SB_ASIC_ERROR_NO_CADES_SIGNERS = 0xB4013;
constexpr int32_t SB_ASIC_ERROR_MANIFEST_WITHOUT_SIGNATURE = 0xB4014;
constexpr int32_t SB_ASIC_ERROR_NO_MANIFEST = 0xB4015;
constexpr int32_t SB_ASIC_ERROR_INVALID_MANIFEST_ROOT = 0xB4016;
constexpr int32_t SB_ASIC_ERROR_TOO_MANY_SIGNATURE_REFERENCES = 0xB4017;
constexpr int32_t SB_ASIC_ERROR_INVALID_SIGNATURE_REFERENCE = 0xB4018;
constexpr int32_t SB_ASIC_ERROR_UNKNOWN_SIGNATURE_MIME_TYPE = 0xB4019;
constexpr int32_t SB_ASIC_ERROR_INVALID_DATA_OBJECT_REFERENCE = 0xB401A;
constexpr int32_t SB_ASIC_ERROR_NO_TIMESTAMP_CLIENT = 0xB401B;
constexpr int32_t SB_ASIC_ERROR_HASH_NOT_CALCULATED = 0xB401C;
constexpr int32_t SB_ASIC_ERROR_TIMESTAMPING_FAILED = 0xB401D;
constexpr int32_t SB_ASIC_ERROR_INVALID_SIGNATURE_ROOT = 0xB401E;
constexpr int32_t SB_ASIC_ERROR_INVALID_XADES_METHOD = 0xB401F;
constexpr int32_t SB_ASIC_ERROR_INVALID_XADES_ENTRY = 0xB4020;

// Namespaces of the container's XML files.
inline constexpr const char* kASiCNamespace = "http://uri.etsi.org/02918/v1.2.1#";
inline constexpr const char* kOpenDocumentManifestNamespace = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
inline constexpr const char* kXAdES132Namespace = "http://uri.etsi.org/01903/v1.3.2#";
inline constexpr const char* kXMLSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

inline constexpr const char* kASiCSMimeType = "application/vnd.etsi.asic-s+zip";
inline constexpr const char* kASiCEMimeType = "application/vnd.etsi.asic-e+zip";

// Limits on what is read into memory from a container before parsing.
constexpr int64_t kASiCMaxMimeTypeSize = 256;
constexpr int64_t kASiCMaxServiceFileSize = int64_t(16) << 20;

}  // namespace ovik
