# Test files compiled on their own, outside the unity units: each defines a
# file-local helper whose name another test file of the same program uses too
# (one file of each such pair stays in the units), or brings in a macro that
# breaks its neighbours, or opens a helper namespace (using namespace) whose
# names would take the place of a neighbour's. A clash shows as a
# "redefinition" or "ambiguous" error in a Unity/unity_N_cxx.cxx unit, or as
# a test that passes alone (-DOVIK_UNITY=OFF) and fails in the unit.
set(OVIK_TESTS_UNITY_SKIP
  tests/crypto/pgp_public_key_test.cpp          # alone, so the other units stay as they are
  tests/keystores/pkcs11/dyn_struct_test.cpp    # the system pkcs11.h: CK* macros
  tests/keystores/windows/cert_store_test.cpp   # using namespace sysapi
  tests/pki/cms/cades_codec_test.cpp            # cades_test::Fixture hides cms_test's
  tests/pki/cms/cades_fixture_test.cpp          # cades_test::Fixture hides cms_test's
  tests/pki/cms/cades_sign_test.cpp             # Temp
  tests/pki/cms/cms_signature_test.cpp          # kOIDCountersignature
  tests/pki/cms/message_encryptor_test.cpp      # At
  tests/pki/cms/message_key_transport_test.cpp  # At
  tests/pki/cms/message_signer_test.cpp         # At, Dir
  tests/pki/cms/pkcs7_enveloped_test.cpp        # kIssuerSerial, kKtri
  tests/xmldoc/expr_test.cpp                    # Eval, TEval
  tests/xmldoc/probe_roundtrip_test.cpp         # Shell
  tests/xmldoc/record_dom_test.cpp              # Load
  tests/xmldoc/xpath_test.cpp                   # Case, Eval, Load, ShellQuote
)
list(TRANSFORM OVIK_TESTS_UNITY_SKIP PREPEND ${CMAKE_SOURCE_DIR}/)
set_source_files_properties(${OVIK_TESTS_UNITY_SKIP} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
