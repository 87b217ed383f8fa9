#pragma once
// The error class of the ASiC container and its records.
#include <cstdint>

#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElASiCError, ERozozuRazivuzeError);

// Codes of the OpenDocument manifest model; the container's own messages carry none.
constexpr int32_t SB_ASIC_ERROR_INVALID_XML_ELEMENT = 0xB4001;
constexpr int32_t SB_ASIC_ERROR_NO_XML_ELEMENT = 0xB4002;
constexpr int32_t SB_ASIC_ERROR_NO_XML_DOCUMENT = 0xB4003;
constexpr int32_t SB_ASIC_ERROR_INDEX_OUT_OF_BOUNDS = 0xB4004;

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
