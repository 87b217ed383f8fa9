#!/usr/bin/python3
# Writes xml_codec_tables.cpp: the upper halves of the single-byte character
# sets that the XML codecs read on their own. Run from xml/core/.
names = [("iso-8859-2", ["iso-8859-2", "iso_8859-2", "latin2", "l2", "iso8859-2"]),
         ("iso-8859-15", ["iso-8859-15", "iso_8859-15", "latin-9", "latin9", "iso8859-15"]),
         ("windows-1250", ["windows-1250", "cp1250"]),
         ("windows-1252", ["windows-1252", "cp1252"])]
out = []
out.append("// Upper halves (0x80-0xFF) of the built-in single-byte character sets;\n// generated with Python's codecs module. 0 marks an unmapped byte.\n")
out.append('#include "xml/core/xml_codec_tables.h"\n\nnamespace ovik::xmlcodec {\n\n')
for n, al in names:
    vals = []
    for b in range(0x80, 0x100):
        try:
            vals.append(ord(bytes([b]).decode(n)))
        except UnicodeDecodeError:
            vals.append(0)
    ident = n.replace('-', '_')
    out.append("const uint16_t k%s[128] = {\n" % ident)
    for i in range(0, 128, 8):
        out.append("    " + ", ".join("0x%04X" % v for v in vals[i:i + 8]) + ",\n")
    out.append("};\n")
out.append("\nconst SingleByteTable kSingleByteTables[] = {\n")
out.append('    {"iso-8859-1", {"iso-8859-1", "iso_8859-1", "latin1", "l1", "iso8859-1", "iso-ir-100", "cp819", "ibm819"}, nullptr, 256},\n')
out.append('    {"us-ascii", {"us-ascii", "ascii", "iso646-us", "ansi_x3.4-1968", "us", "ibm367", "cp367"}, nullptr, 128},\n')
for n, al in names:
    ident = n.replace('-', '_')
    out.append('    {"%s", {%s}, k%s, 256},\n' % (n, ", ".join('"%s"' % a for a in al), ident))
out.append("};\nconst size_t kSingleByteTableCount = sizeof(kSingleByteTables) / sizeof(kSingleByteTables[0]);\n\n}  // namespace ovik::xmlcodec\n")
open("xml_codec_tables.cpp", "w").write("".join(out))
