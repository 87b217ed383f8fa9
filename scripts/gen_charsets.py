#!/usr/bin/python3
"""Generates the single-byte charset tables, the Big5 table and the ASCII
transliteration list of charsets from mappings that ship on Debian:
glibc iconv (through libc), Python's codecs, ICU's uconv, Perl's Encode and
GNU recode (Debian package recode, needed only to run this script).

Each table is taken from the first source in its list whose mapping gives
exactly the identity run and table range the charset is declared with; a
source that does not fit is passed over. Run from the repository root:

    /usr/bin/python3 scripts/gen_charsets.py

The generated .cpp files are committed; the build does not run this script.
"""
import codecs
import ctypes
import ctypes.util
import os
import subprocess
import sys
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "charsets")

# class, base (A: derived from TPlASCII, T: from TPlTableCharset, 8: from
# TPlISO_8859_8), aliases, category, description, identity run end, table range
MEMBERS = [
    ('TPlISO_8859_2', 'A', 'iso-8859-2,csISOLatin2,iso_8859-2,iso_8859-2:1987,iso8859-2,iso-ir-101,l2,latin2,28592', 'Central European', 'Central European (ISO-8859-2)', '0xA0', '0xA1-0xFF'),
    ('TPlISO_8859_3', 'A', 'iso-8859-3,csISOLatin3,ISO_8859-3,ISO_8859-3:1988,iso-ir-109,l3,latin3,28593', 'South European', 'South European (ISO-8859-3)', '0xA0', '0xA1-0xFF'),
    ('TPlISO_8859_4', 'A', 'iso-8859-4,csISOLatin4,ISO_8859-4,ISO_8859-4:1988,iso-ir-110,l4,latin4,28594', 'Central European', 'Baltic (ISO-8859-4)', '0xA0', '0xA1-0xFF'),
    ('TPlISO_8859_5', 'A', 'iso-8859-5,csISOLatin5,csISOLatinCyrillic,cyrillic,ISO_8859-5,ISO_8859-5:1988,iso-ir-144,l5,latin5,28595', 'Cyrillic', 'Cyrillic (ISO-8859-5)', '0xA0', '0xA1-0xFF'),
    ('TPlISO_8859_6', 'A', 'iso-8859-6,arabic,csISOLatinArabic,ECMA-114,ISO_8859-6,ISO_8859-6:1987,iso-ir-127,28596', 'Arabic', 'Arabic (ISO-8859-6)', '0xA0', '0xA4-0xF2'),
    ('TPlISO_8859_7', 'A', 'iso-8859-7,csISOLatinGreek,ECMA-118,ELOT_928,greek,greek8,ISO_8859-7,ISO_8859-7:1987,iso-ir-126,28597', 'South European', 'Greek (ISO-8859-7)', '0xA0', '0xA1-0xFE'),
    ('TPlISO_8859_8', 'A', 'iso-8859-8,csISOLatinHebrew,hebrew,ISO_8859-8,ISO_8859-8:1988,iso-ir-138,visual,28598', 'Hebrew', 'Hebrew-Visual (ISO-8859-8)', '0xA0', '0xA2-0xFE'),
    ('TPlISO_8859_8i', '8', 'iso-8859-8-i,logical,38598', 'Hebrew', 'Hebrew-Logical (ISO-8859-8-i)', '0xA0', '0xA2-0xFE'),
    ('TPlISO_8859_9', 'A', 'iso-8859-9,ISO_8859-9,ISO_8859-9:1989,iso-ir-148,28599', 'South European', 'Turkish (ISO-8859-9)', '0xCF', '0xD0-0xFF'),
    ('TPlISO_8859_10', 'A', 'iso-8859-10,iso_8859-10:1992,iso_8859-10,latin6,l6,csISOLatin6,iso-ir-157', 'Central European', 'Nordic (ISO-8859-10)', '0xA0', '0xA1-0xFF'),
    ('TPlISO_8859_11', 'A', 'iso-8859-11', 'South-West Asian', 'Thai (ISO-8859-11/TIS-620)', '0xA0', '0xA1-0xFB'),
    ('TPlISO_8859_13', 'A', 'iso-8859-13,iso_8859-13:1998,iso_8859-13,latin7,l7', 'Central European', 'Baltic (ISO-8859-13)', '0xA0', '0xA1-0xFF'),
    ('TPlISO_8859_14', 'A', 'iso-8859-14,iso_8859-14:1998,iso_8859-14,latin8,l8,iso-celtic,iso-ir-199', 'Western European', 'Celtic (ISO-8859-14)', '0xA0', '0xA1-0xFF'),
    ('TPlISO_8859_15', 'A', 'iso-8859-15,iso_8859-15:1998,iso_8859-15,latin9,l9,Latin-9', 'Western European', 'Western European (ISO-8859-15)', '0xA3', '0xA4-0xFF'),
    ('TPlISO_8859_16', 'A', 'iso-8859-16,iso_8859-16:2001,iso_8859-16,latin10,l10,iso-ir-226', 'South European', 'Romanian (ISO-8859-16)', '0xA0', '0xA1-0xFF'),
    ('TPlCP1250', 'A', 'windows-1250,x-cp1250,cp1250,1250', 'Central European', 'Central European (Windows-1250)', '0x7F', '0x80-0xFF'),
    ('TPlCP1251', 'A', 'windows-1251,x-cp1251,cp1251,1251', 'Cyrillic', 'Cyrillic (Windows-1251)', '0x7F', '0x80-0xFF'),
    ('TPlCP1252', 'A', 'windows-1252,x-cp1252,cp1252,1252', 'Western European', 'Western European (Windows-1252)', '0x7F', '0x80-0xFF'),
    ('TPlCP1253', 'A', 'windows-1253,x-cp1253,cp1253,1253', 'South European', 'Greek (Windows-1253)', '0x7F', '0x80-0xFE'),
    ('TPlCP1254', 'A', 'windows-1254,x-cp1254,cp1254,1254', 'South European', 'Turkish (Windows-1254)', '0x7F', '0x80-0xFF'),
    ('TPlCP1255', 'A', 'windows-1255,x-cp1255,cp1255,1255', 'Hebrew', 'Hebrew (Windows-1255)', '0x7F', '0x80-0xFE'),
    ('TPlCP1256', 'A', 'windows-1256,x-cp1256,cp1256,1256', 'Arabic', 'Arabic (Windows-1256)', '0x7F', '0x80-0xFF'),
    ('TPlCP1257', 'A', 'windows-1257,x-cp1257,cp1257,1257', 'Central European', 'Baltic (Windows-1257)', '0x7F', '0x80-0xFF'),
    ('TPlCP1258', 'A', 'windows-1258,x-cp1258,cp1258,1258', 'South-West Asian', 'Vietnamese (Windows-1258)', '0x7F', '0x80-0xFF'),
    ('TPlCP437', 'A', 'ibm437,ibm-437,cp437,cspc8,codepage437,csPC8CodePage437,437', 'United States', 'United States (IBM-437)', '0x7F', '0x80-0xFF'),
    ('TPlCP500', 'T', 'ibm500,ebcdic-cp-be,ebcdic-cp-ch,ibm-500,cp500,csIBM500,500', 'Central European', 'Baltic (IBM-500)', '0x03', '0x04-0xFF'),
    ('TPlCP737', 'A', 'ibm737,ibm-737,cp737,737', 'South European', 'Greek (IBM-737)', '0x7F', '0x80-0xFF'),
    ('TPlCP775', 'A', 'ibm775,ibm-775,cp775,csPC775Baltic,775', 'Central European', 'Baltic (IBM-775)', '0x7F', '0x80-0xFF'),
    ('TPlCP850', 'A', 'ibm850,ibm-850,cp850,850,csPC850Multilingual', 'Western European', 'Western European (IBM-850)', '0x7F', '0x80-0xFF'),
    ('TPlCP852', 'A', 'ibm852,ibm-852,dos-852,cp852,852,csPCp852', 'Central European', 'DOS Latin-2 (IBM-852)', '0x7F', '0x80-0xFF'),
    ('TPlCP857', 'A', 'ibm857,ibm-857,cp857,857,csIBM857', 'South European', 'Turkish (IBM-857)', '0x7F', '0x80-0xFF'),
    ('TPlCP861', 'A', 'ibm861,cp-is,ibm-861,cp861,861,csIBM861', 'Central European', 'Icelandic (IBM-861)', '0x7F', '0x80-0xFF'),
    ('TPlCP862', 'A', 'dos-862,ibm862,cp862,862,csPC862LatinHebrew', 'Hebrew', 'Hebrew (IBM-862)', '0x7F', '0x80-0xFF'),
    ('TPlCP866', 'A', 'dos-866,ibm866,csIBM866,cp866,866', 'Cyrillic', 'Cyrillic/Russian (IBM-866)', '0x7F', '0x80-0xFF'),
    ('TPlCP869', 'A', 'dos-869,ibm869,cp-gr,cp869,869,csIBM869', 'South European', 'Greek, Modern (IBM-869)', '0x7F', '0x86-0xFF'),
    ('TPlCP874', 'A', 'windows-874,cp874,dos-874,ibm874,tis-620,874', 'South-West Asian', 'Thai (ISO-8859-11/TIS-620/Windows-874)', '0x7F', '0x80-0xFB'),
    ('TPlCP037', 'T', 'ibm037,ebcdic-cp-us,ebcdic-cp-ca,ebcdic-cp-wt,ebcdic-cp-nl,cp37,cp037,cpibm37,csIBM037,ccsid-37,ebdic-037,codepage037,037', 'United States', 'IBM US/Canada (IBM-037)', '0x03', '0x04-0xFF'),
    ('TPlCP424', 'T', 'x-ebcdic-hebrew,ibm-424,cp424,ibm424,424,ebcdic-cp-he,csIBM424', 'Hebrew', 'IBM EBCDIC Israel (Hebrew)', '0x03', '0x04-0xFF'),
    ('TPlCP853', 'A', 'ibm853,ibm-853,dos-853,cp853,853', 'Central European', 'DOS Multilingual Latin (IBM-853)', '0x7F', '0x80-0xFF'),
    ('TPlCP855', 'A', 'ibm855,ibm-855,dos-855,cp855,855,csIBM855', 'Cyrillic', 'DOS Cyrillic (IBM-855)', '0x7F', '0x80-0xFF'),
    ('TPlCP856', 'A', 'ibm856,ibm-856,cp856,856', 'Hebrew', 'Hebrew (IBM-856)', '0x7F', '0x80-0xFF'),
    ('TPlCP860', 'A', 'ibm860,ibm-860,cp860,860,csIBM860', 'South European', 'DOS Portuguese (IBM-860)', '0x7F', '0x80-0xFF'),
    ('TPlCP863', 'A', 'dos-863,ibm863,csIBM863,cp863,863', 'United States', 'DOS Canada F (IBM-863)', '0x7F', '0x80-0xFF'),
    ('TPlCP864', 'A', 'dos-864,ibm864,csIBM864,cp864,864', 'Arabic', 'DOS Arabic (IBM-864)', '0x24', '0x25-0xFE'),
    ('TPlCP865', 'A', 'dos-865,ibm865,csIBM865,cp865,865', 'North European', 'DOS Nordic (IBM-865)', '0x7F', '0x80-0xFF'),
    ('TPlCP875', 'T', 'ibm875,ibm-875,cp875,875', 'South European', 'Greek (IBM-875)', '0x03', '0x04-0xFF'),
    ('TPlCP1006', 'A', 'x-ibm-1006,cp1006,ibm-1006,ibm1006,1006', 'South-West Asian', 'IBM AIX Pakistan (Urdu)', '0xA0', '0xA1-0xFF'),
    ('TPlCP1131', 'T', 'ibm-1131,cp1131,ibm1131,1131', 'Cyrillic', 'Belarusian (IBM)', '0x19', '0x1A-0xFF'),
    ('TPlCP1133', 'A', 'ibm-1133,cp1133,cp-1133,ibm1133,1133', 'Southeast Asian', 'ISO-8 Lao (IBM)', '0xA0', '0xA1-0xFE'),
    ('TPlKOI8R', 'A', 'koi8-r,csKOI8R,koi,koi8,koi8r,20866', 'Cyrillic', 'Cyrillic (KOI8-R)', '0x7F', '0x80-0xFF'),
    ('TPlKOI8U', 'A', 'koi8-u,csKOI8U,koi8u,21866', 'Cyrillic', 'Cyrillic/Ukrainian (KOI8-U)', '0x7F', '0x80-0xFF'),
    ('TPlKOI8RU', 'A', 'koi8-ru,csKOI8RU,koi8ru', 'Cyrillic', 'Cyrillic/Russian-Belarusian-Ukrainian (KOI8-RU)', '0x7F', '0x80-0xFF'),
    ('TPlKOI8T', 'A', 'koi8-t', 'Cyrillic', 'Cyrillic/Tajik (KOI8-T)', '0x7F', '0x80-0xFF'),
    ('TPlBigFive', 'T', 'big5,csBig5,cn-big5,x-x-big5', 'Chinese', 'Chinese Traditional (Big5)', '0x7F', 'lead 0xA1-0xF9 (two-byte)'),
    ('TPlGeorgianAcademy', 'A', 'georgian-academy', 'South European', 'Georgian (Academy)', '0x81', '0x82-0xFF'),
    ('TPlGeorgianPS', 'A', 'georgian-ps', 'South European', 'Georgian (PS)', '0x81', '0x82-0xFF'),
    ('TPlGEOSTD8', 'A', 'geostd8,geo8-gov', 'South European', 'Georgian (GEOSTD8)', '0x7F', '0x80-0xFF'),
    ('TPlARMSCII_8', 'A', 'armscii-8', 'South European', 'Armenian (ARMSCII-8)', '0xA0', '0xA1-0xFF'),
    ('TPlVISCII', 'T', 'viscii,csVISCII,viscii1.1-1', 'South-West Asian', 'Vietnamese (VISCII)', '0x01', '0x02-0xFF'),
    ('TPlAtariST', 'A', 'atarist,atari,x-atarist', 'Western European', 'AtariST', '0x7F', '0x80-0xFF'),
    ('TPlHPRoman8', 'A', 'hp-roman8,roman8,r8,csHPRoman8,X-roman8', 'Western European', 'HP Roman-8', '0xA0', '0xA1-0xFE'),
    ('TPlNextStep', 'A', 'nextstep,x-nextstep,next', 'Western European', 'NeXTSTEP', '0x7F', '0x80-0xFD'),
    ('TPlMacCeltic', 'A', 'x-mac-celtic,macceltic', 'Central European', 'Celtic (Mac)', '0x7F', '0x80-0xFF'),
    ('TPlMacCentralEuropean', 'A', 'x-mac-ce,mac-ce,x-mac-centeuro,cmac,macce,maccentraleurope,10029,x-mac-latin2', 'Central European', 'Central European (Mac)', '0x7F', '0x80-0xFF'),
    ('TPlMacCroatian', 'A', 'x-mac-croatian,10082,maccroatian', 'Central European', 'Croatian (Mac)', '0x7F', '0x80-0xFF'),
    ('TPlMacCyrillic', 'A', 'x-mac-cyrillic,10007,maccyrillic,maccyr,x-mac-ukraine,10017,macukraine,macukr', 'Cyrillic', 'Cyrillic (Mac)', '0x7F', '0x80-0xFF'),
    ('TPlMacGaelic', 'A', 'x-mac-gaelic,macgaelic', 'North European', 'Gaelic (Mac)', '0x7F', '0x80-0xFF'),
    ('TPlMacGreek', 'A', 'x-mac-greek,10006,macgreek', 'South European', 'Greek (Mac)', '0x7F', '0x80-0xFF'),
    ('TPlMacHebrew', 'A', 'x-mac-hebrew,10005,machebrew', 'Hebrew', 'Hebrew (Mac)', '0x7F', '0x80-0xFA'),
    ('TPlMacIcelandic', 'A', 'x-mac-icelandic,10079,maciceland', 'Central European', 'Icelandic (Mac)', '0x7F', '0x80-0xFF'),
    ('TPlMacRoman', 'A', 'macintosh,x-mac-roman,csMacintosh,mac,macroman,applemac,10000', 'Western European', 'Roman (Mac)', '0x7F', '0x80-0xFF'),
    ('TPlMacRomanian', 'A', 'x-mac-romanian,10010,macromania', 'South European', 'Romanian (Mac)', '0x7F', '0x80-0xFF'),
    ('TPlMacThai', 'A', 'x-mac-thai,10021,macthai', 'South-West Asian', 'Thai (Mac)', '0x7F', '0x80-0xFB'),
    ('TPlMacTurkish', 'A', 'x-mac-turkish,10081,macturkish', 'South European', 'Turkish (Mac)', '0x7F', '0x80-0xFF'),
]

# Where each mapping comes from, in order of preference. ("glibc", NAME) is
# decoded through iconv(3); ("python", CODEC); ("icu", NAME) through uconv;
# ("perl", NAME) through Encode; ("recode", NAME) through GNU recode.
SOURCES = {
    "TPlISO_8859_2": [("glibc", "ISO-8859-2"), ("python", "iso8859_2")],
    "TPlISO_8859_3": [("glibc", "ISO-8859-3"), ("python", "iso8859_3")],
    "TPlISO_8859_4": [("glibc", "ISO-8859-4"), ("python", "iso8859_4")],
    "TPlISO_8859_5": [("glibc", "ISO-8859-5"), ("python", "iso8859_5")],
    "TPlISO_8859_6": [("glibc", "ISO-8859-6"), ("python", "iso8859_6")],
    "TPlISO_8859_7": [("glibc", "ISO-8859-7"), ("python", "iso8859_7")],
    "TPlISO_8859_8": [("glibc", "ISO-8859-8"), ("python", "iso8859_8")],
    "TPlISO_8859_8i": [],
    "TPlISO_8859_9": [("glibc", "ISO-8859-9"), ("python", "iso8859_9")],
    "TPlISO_8859_10": [("glibc", "ISO-8859-10"), ("python", "iso8859_10")],
    "TPlISO_8859_11": [("glibc", "ISO-8859-11"), ("python", "iso8859_11")],
    "TPlISO_8859_13": [("glibc", "ISO-8859-13"), ("python", "iso8859_13")],
    "TPlISO_8859_14": [("glibc", "ISO-8859-14"), ("python", "iso8859_14")],
    "TPlISO_8859_15": [("glibc", "ISO-8859-15"), ("python", "iso8859_15")],
    "TPlISO_8859_16": [("glibc", "ISO-8859-16"), ("python", "iso8859_16")],
    "TPlCP1250": [("glibc", "CP1250"), ("python", "cp1250")],
    "TPlCP1251": [("glibc", "CP1251"), ("python", "cp1251")],
    "TPlCP1252": [("glibc", "CP1252"), ("python", "cp1252")],
    "TPlCP1253": [("glibc", "CP1253"), ("python", "cp1253")],
    "TPlCP1254": [("glibc", "CP1254"), ("python", "cp1254")],
    "TPlCP1255": [("glibc", "CP1255"), ("python", "cp1255")],
    "TPlCP1256": [("glibc", "CP1256"), ("python", "cp1256")],
    "TPlCP1257": [("glibc", "CP1257"), ("python", "cp1257")],
    "TPlCP1258": [("glibc", "CP1258"), ("python", "cp1258")],
    "TPlCP437": [("glibc", "IBM437"), ("python", "cp437")],
    "TPlCP500": [("glibc", "IBM500"), ("python", "cp500")],
    "TPlCP737": [("glibc", "CP737"), ("python", "cp737")],
    "TPlCP775": [("glibc", "CP775"), ("python", "cp775")],
    "TPlCP850": [("glibc", "IBM850"), ("python", "cp850")],
    "TPlCP852": [("glibc", "IBM852"), ("python", "cp852")],
    "TPlCP857": [("glibc", "IBM857"), ("python", "cp857")],
    "TPlCP861": [("glibc", "IBM861"), ("python", "cp861")],
    "TPlCP862": [("glibc", "IBM862"), ("python", "cp862")],
    "TPlCP866": [("glibc", "IBM866"), ("python", "cp866")],
    "TPlCP869": [("glibc", "IBM869"), ("python", "cp869")],
    "TPlCP874": [("glibc", "CP874"), ("python", "cp874")],
    "TPlCP037": [("glibc", "IBM037"), ("python", "cp037")],
    "TPlCP424": [("glibc", "IBM424"), ("python", "cp424")],
    "TPlCP853": [],
    "TPlCP855": [("glibc", "IBM855"), ("python", "cp855")],
    "TPlCP856": [("glibc", "IBM856"), ("python", "cp856")],
    "TPlCP860": [("glibc", "IBM860"), ("python", "cp860")],
    "TPlCP863": [("glibc", "IBM863"), ("python", "cp863")],
    "TPlCP864": [("glibc", "IBM864"), ("python", "cp864")],
    "TPlCP865": [("glibc", "IBM865"), ("python", "cp865")],
    "TPlCP875": [("python", "cp875"), ("glibc", "IBM875")],
    "TPlCP1006": [("python", "cp1006"), ("icu", "ibm-1006")],
    "TPlCP1131": [("icu", "ibm-1131")],
    "TPlCP1133": [("glibc", "IBM1133")],
    "TPlKOI8R": [("glibc", "KOI8-R"), ("python", "koi8_r")],
    "TPlKOI8U": [("glibc", "KOI8-U"), ("python", "koi8_u")],
    "TPlKOI8RU": [("glibc", "KOI8-RU")],
    "TPlKOI8T": [("glibc", "KOI8-T"), ("python", "koi8_t")],
    "TPlBigFive": [],
    "TPlGeorgianAcademy": [("glibc", "GEORGIAN-ACADEMY")],
    "TPlGeorgianPS": [("glibc", "GEORGIAN-PS")],
    "TPlGEOSTD8": [],
    "TPlARMSCII_8": [("glibc", "ARMSCII-8")],
    "TPlVISCII": [("glibc", "VISCII")],
    "TPlAtariST": [("recode", "AtariST")],
    "TPlHPRoman8": [("glibc", "HP-ROMAN8"), ("python", "hp_roman8")],
    "TPlNextStep": [("perl", "nextstep")],
    "TPlMacCeltic": [],
    "TPlMacCentralEuropean": [("glibc", "MAC-CENTRALEUROPE"), ("python", "mac_latin2"), ("icu", "macos-29-10.2")],
    "TPlMacCroatian": [("python", "mac_croatian"), ("perl", "MacCroatian")],
    "TPlMacCyrillic": [("icu", "macos-7_3-10.2"), ("glibc", "MAC-CYRILLIC")],
    "TPlMacGaelic": [],
    "TPlMacGreek": [("python", "mac_greek"), ("perl", "MacGreek")],
    "TPlMacHebrew": [("perl", "MacHebrew")],
    "TPlMacIcelandic": [("glibc", "MAC-IS"), ("python", "mac_iceland"), ("perl", "MacIcelandic")],
    "TPlMacRoman": [("python", "mac_roman"), ("glibc", "MACINTOSH")],
    "TPlMacRomanian": [("python", "mac_romanian"), ("perl", "MacRomanian")],
    "TPlMacThai": [("perl", "MacThai")],
    "TPlMacTurkish": [("python", "mac_turkish"), ("glibc", "MAC-TURKISH"), ("perl", "MacTurkish")],
}

# Values a source must give for the table to be the named revision.
REQUIRED = {
    "TPlMacRoman": {0xDB: 0x20AC},
    "TPlMacCyrillic": {0xA2: 0x0490, 0xB6: 0x0491, 0xFF: 0x20AC},
}

# --- decoding one byte at a time through each source ------------------------

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                        ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
_libc.iconv_close.argtypes = [ctypes.c_void_p]


def glibc_decode(name, data):
    """Code points of `data` decoded whole, or None when it does not decode."""
    cd = _libc.iconv_open(b"UTF-32LE", name.encode())
    if cd in (None, ctypes.c_void_p(-1).value):
        return None
    try:
        inbuf = ctypes.create_string_buffer(data, len(data))
        out = ctypes.create_string_buffer(64)
        inp = ctypes.c_char_p(ctypes.addressof(inbuf))
        inleft = ctypes.c_size_t(len(data))
        outp = ctypes.c_char_p(ctypes.addressof(out))
        outleft = ctypes.c_size_t(64)
        if _libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp), ctypes.byref(outleft)) == ctypes.c_size_t(-1).value:
            return None
        if inleft.value != 0:
            return None
        # Flush characters held back for a possible combining mark.
        if _libc.iconv(cd, None, None, ctypes.byref(outp), ctypes.byref(outleft)) == ctypes.c_size_t(-1).value:
            return None
        raw = out.raw[:64 - outleft.value]
        return [int.from_bytes(raw[i:i + 4], "little") for i in range(0, len(raw), 4)]
    finally:
        _libc.iconv_close(cd)


def table_glibc(name):
    if glibc_decode(name, b"A") is None:
        return None
    res = []
    for b in range(256):
        cps = glibc_decode(name, bytes([b]))
        res.append(cps[0] if cps and len(cps) == 1 else None)
    return res


def table_python(name):
    try:
        codecs.lookup(name)
    except LookupError:
        return None
    res = []
    for b in range(256):
        try:
            s = bytes([b]).decode(name)
            res.append(ord(s) if len(s) == 1 else None)
        except UnicodeDecodeError:
            res.append(None)
    return res


def table_icu(name):
    res = []
    for b in range(256):
        p = subprocess.run(["uconv", "-f", name, "-t", "UTF-32LE", "--callback", "stop"],
                           input=bytes([b]), capture_output=True)
        if p.returncode != 0 or len(p.stdout) != 4:
            res.append(None)
        else:
            res.append(int.from_bytes(p.stdout, "little"))
    return res


def table_perl(name):
    script = r'''
use Encode;
my $e = find_encoding($ARGV[0]) or exit 3;
for my $b (0..255) {
  my $s = chr($b);
  my $u = eval { $e->decode($s, Encode::FB_CROAK) };
  if (defined $u && length($u) == 1) { printf "%d\n", ord($u); } else { print "-\n"; }
}
'''
    p = subprocess.run(["perl", "-e", script, name], capture_output=True, text=True)
    if p.returncode != 0:
        return None
    return [None if x == "-" else int(x) for x in p.stdout.split()]


def table_recode(name):
    res = []
    for b in range(256):
        try:
            p = subprocess.run(["recode", f"{name}..UCS-4BE"], input=bytes([b]), capture_output=True)
        except FileNotFoundError:
            return None
        if p.returncode != 0 or len(p.stdout) != 4:
            res.append(None)
        else:
            res.append(int.from_bytes(p.stdout, "big"))
    return res


def source_table(kind, name):
    return {"glibc": table_glibc, "python": table_python, "icu": table_icu, "perl": table_perl,
            "recode": table_recode}[kind](name)


def ranges_of(tab):
    """Identity run end, first and last byte of the table part."""
    direct = -1
    while direct + 1 < 256 and tab[direct + 1] == direct + 1:
        direct += 1
    defined = [b for b in range(direct + 1, 256) if tab[b] is not None]
    if not defined:
        return direct, None, None
    return direct, defined[0], defined[-1]


def clamp(tab, direct, first, last):
    """The source mapping forced into the declared ranges: bytes up to the
    identity run end map to themselves, bytes outside the table range are
    undefined."""
    out = list(tab)
    for b in range(256):
        if b <= direct:
            out[b] = b
        elif b < first or b > last:
            out[b] = None
    return out


def pick_table(cls, direct, first, last, log):
    fallback = None
    for kind, name in SOURCES.get(cls, []):
        tab = source_table(kind, name)
        if tab is None:
            log.append(f"{cls}: {kind} {name} not available")
            continue
        # U+FFFD in a source means "undefined" here.
        tab = [None if v == 0xFFFD else v for v in tab]
        got = ranges_of(tab)
        req = REQUIRED.get(cls, {})
        if any(tab[b] != v for b, v in req.items()):
            log.append(f"{cls}: {kind} {name} is another revision")
            continue
        if got != (direct, first, last):
            log.append(f"{cls}: {kind} {name} gives ranges {got}, wanted {(direct, first, last)}")
            if fallback is None:
                fallback = (kind, name, tab)
            continue
        return kind, name, tab
    if fallback is None:
        return None
    kind, name, tab = fallback
    out = clamp(tab, direct, first, last)
    changed = [f"{b:02X}" for b in range(256) if out[b] != tab[b]]
    log.append(f"{cls}: {kind} {name} clamped to the declared ranges; bytes changed: {' '.join(changed)}")
    return kind, name + " (clamped)", out


def glibc_name(cls):
    for kind, name in SOURCES.get(cls, []):
        if kind == "glibc":
            return name
    return None


# --- the ASCII transliteration list -------------------------------------------

# (first code point, last code point, replacements) as the list is published:
# one replacement character per code point.
TRANSLIT = [
    (0x00A0, 0x00A2, " !c"), (0x00A4, 0x00A6, "$Y|"), (0x00A9, 0x00AB, "Ca<"), (0x00AD, 0x00AE, "-R"),
    (0x00B2, 0x00B3, "23"), (0x00B7, 0x00BB, ".,1o>"), (0x00C0, 0x00D6, "AAAAAAACEEEEIIIIDNOOOOO"),
    (0x00D8, 0x00DD, "OUUUUY"), (0x00E0, 0x00EF, "aaaaaaaceeeeiiii"), (0x00F1, 0x00F6, "nooooo"),
    (0x00F8, 0x00FD, "ouuuuy"),
    (0x00FF, 0x0131, "yAaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi"),
    (0x0134, 0x0137, "JjKk"), (0x0139, 0x013E, "LlLlLl"), (0x0141, 0x0148, "LlNnNnNn"),
    (0x014C, 0x017E, "OoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZz"),
    (0x01AC, 0x01AC, "b"), (0x0130, 0x0130, "D"), (0x0118, 0x0119, "Ff"), (0x0114, 0x0114, "I"),
    (0x0161, 0x0161, "l"), (0x0178, 0x0178, "O"), (0x01A0, 0x01A1, "Oo"), (0x01AB, 0x01AB, "t"),
    (0x01AE, 0x01B0, "TUu"), (0x01B6, 0x01B6, "z"), (0x01CD, 0x01DC, "AaIiOoUuUuUuUuUu"),
    (0x01DE, 0x01DF, "Aa"), (0x01E4, 0x01ED, "GgGgKkOoOo"), (0x01F0, 0x01F0, "j"), (0x0261, 0x0261, "g"),
    (0x02B9, 0x02BA, "'\""), (0x02BC, 0x02BC, "'"), (0x02C4, 0x02C4, "^"), (0x02C6, 0x02C6, "^"),
    (0x02C8, 0x02C8, "'"), (0x02CB, 0x02CB, "`"), (0x02CD, 0x02CD, "_"), (0x02DC, 0x02DC, "~"),
    (0x0300, 0x0300, "`"), (0x0302, 0x0303, "^~"), (0x030E, 0x030E, "\""), (0x0331, 0x0332, "__"),
    (0x2000, 0x2006, "       "), (0x2010, 0x2011, "--"), (0x2013, 0x2014, "--"), (0x2018, 0x201A, "'',"),
    (0x201C, 0x201E, "\"\"\""), (0x2022, 0x2022, "."), (0x2026, 0x2026, "."), (0x2032, 0x2032, "'"),
    (0x2035, 0x2035, "`"), (0x2039, 0x203A, "<>"), (0x2122, 0x2122, "T"),
] + [(c, c, chr(c - 0xFEE0)) for c in range(0xFF01, 0xFF5F) if c != 0xFF1F]


def latin_letter_fold(cp, repl):
    """True when `cp` is a Latin letter whose base letter is `repl`: only such
    folds are kept, so that no mark, symbol or punctuation turns into ASCII
    syntax (a fullwidth solidus must never become a path separator)."""
    if not repl.isascii() or not repl.isalpha():
        return False
    name = unicodedata.name(chr(cp), "")
    if not unicodedata.category(chr(cp)).startswith("L"):
        return False
    words = name.split()
    if "LATIN" not in words or "LETTER" not in words:
        return False
    i = words.index("LETTER") + 1
    while i < len(words) and words[i] in ("DOTLESS", "SMALL", "CAPITAL", "SCRIPT"):
        i += 1
    if i >= len(words):
        return False
    base = {"ETH": "D", "AE": "A", "OE": "O"}.get(words[i], words[i])
    if len(base) != 1:
        return False
    upper = "CAPITAL" in words
    return repl == (base.upper() if upper else base.lower())


def translit_entries(log):
    entries, seen = [], set()
    total = 0
    for lo, hi, repl in TRANSLIT:
        assert hi - lo + 1 == len(repl), (hex(lo), repl)
        for i, cp in enumerate(range(lo, hi + 1)):
            total += 1
            r = repl[i]
            if cp in seen:
                continue  # an earlier entry for the code point wins
            if not latin_letter_fold(cp, r):
                log.append(f"transliteration U+{cp:04X} -> {r!r} dropped")
                continue
            seen.add(cp)
            entries.append((cp, r))
    assert total == 371, total
    return entries


def big5_tables(log):
    """Lead-byte table and one sub-table per lead byte, from Python's big5."""
    subs = []
    for lead in range(0xA1, 0xFA):
        row = {}
        for trail in range(0x40, 0xFF):
            try:
                s = bytes([lead, trail]).decode("big5")
            except UnicodeDecodeError:
                continue
            if len(s) == 1 and ord(s) != 0xFFFD:
                row[trail] = ord(s)
        if row:
            subs.append((lead, row))
    # Of two pairs that read as one character, the first stored sub-table's
    # is written: lead A2 goes last, so that U+5341 and U+5345 are written as
    # the ideographs' own pairs A4 51 and A4 CA (as glibc's BIG5 writes them),
    # not as their duplicates A2 CC and A2 CE; A2 keeps its other characters.
    subs.sort(key=lambda s: s[0] == 0xA2)
    log.append(f"Big5: {len(subs)} lead bytes with pairs")
    return subs


HEADER = "// Generated by scripts/gen_charsets.py from Debian's mapping data; do not edit.\n"


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def emit_array(name, values, ctype="uint16_t", per_line=12, fmt="0x{:04X}"):
    lines = [f"const {ctype} {name}[] = {{"]
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(fmt.format(v) for v in values[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    log = []
    built = []  # (member row, kind, name, table)
    for row in MEMBERS:
        cls, base, aliases, cat, desc, direct, table = row
        if cls == "TPlBigFive" or cls == "TPlISO_8859_8i":
            built.append((row, None, None, None))
            continue
        d = int(direct, 16)
        first, last = (int(x, 16) for x in table.split("-"))
        picked = pick_table(cls, d, first, last, log)
        if picked is None:
            log.append(f"{cls}: LEFT OUT (no Debian source has this mapping)")
            continue
        kind, name, tab = picked
        log.append(f"{cls}: from {kind} {name}")
        built.append((row, kind, name, tab))

    # Header with the class declarations.
    h = [HEADER.rstrip(), "#pragma once",
         "// Single-byte table charsets (and Big5): names, display texts and one static",
         "// conversion table per class.",
         '#include "charsets/table_charset.h"', "", "namespace ovik {", "",
         "#define OVIK_TABLE_CHARSET_CLASS(Name, Base)                      \\",
         "  class Name : public Base {                                      \\",
         "  public:                                                         \\",
         "    std::string GetAliases() override;                            \\",
         "    std::string GetCategory() override;                           \\",
         "    std::string GetDescription() override;                        \\",
         "    std::string GetClassNameText() override;                      \\",
         "    TPlConversionTable* GetConversionTable() override;            \\",
         "  }", ""]
    for row, kind, name, tab in built:
        cls, base = row[0], row[1]
        if cls == "TPlISO_8859_8i":
            h += ["class TPlISO_8859_8i : public TPlISO_8859_8 {", "public:",
                  "  std::string GetAliases() override;", "  std::string GetCategory() override;",
                  "  std::string GetDescription() override;", "  std::string GetClassNameText() override;", "};"]
            continue
        parent = "TPlASCII" if base == "A" else "TPlTableCharset"
        h.append(f"OVIK_TABLE_CHARSET_CLASS({cls}, {parent});")
    h += ["", "#undef OVIK_TABLE_CHARSET_CLASS", "", "}  // namespace ovik", ""]
    with open(os.path.join(OUT, "single_byte_charsets.h"), "w") as f:
        f.write("\n".join(h))

    c = [HEADER.rstrip(), '#include "charsets/single_byte_charsets.h"', "",
         '#include "charsets/charset_registry_internal.h"', "", "namespace ovik {", "",
         "extern TPlConversionTable gBig5Table;", "", "namespace {", ""]
    for row, kind, name, tab in built:
        cls, base, aliases, cat, desc, direct, table = row
        if tab is None:
            continue
        d = int(direct, 16)
        first, last = (int(x, 16) for x in table.split("-"))
        vals = [0xFFFD if tab[b] is None else tab[b] for b in range(first, last + 1)]
        c.append(f"// {cls}: {kind} {name}")
        c.append(emit_array(f"k{cls[3:]}ToUCS", vals))
        c.append(f"const TPlConversionSubTable k{cls[3:]}Sub[1] = {{{{k{cls[3:]}ToUCS, nullptr, nullptr, 0x{first:02X}, 0x{last:02X}, 0, 0}}}};")
        c.append("")
    c += ["}  // namespace", ""]
    for row, kind, name, tab in built:
        cls, base, aliases, cat, desc, direct, table = row
        if tab is not None:
            c.append(f"TPlConversionTable g{cls[3:]}Table{{{direct}, 1, k{cls[3:]}Sub, 0, nullptr}};")
    c.append("")
    for row, kind, name, tab in built:
        cls, base, aliases, cat, desc, direct, table = row
        c.append(f"std::string {cls}::GetAliases() {{ return {cstr(aliases)}; }}")
        c.append(f"std::string {cls}::GetCategory() {{ return {cstr(cat)}; }}")
        c.append(f"std::string {cls}::GetDescription() {{ return {cstr(desc)}; }}")
        c.append(f"std::string {cls}::GetClassNameText() {{ return {cstr(cls)}; }}")
        if cls == "TPlBigFive":
            c.append(f"TPlConversionTable* {cls}::GetConversionTable() {{ return &gBig5Table; }}")
        elif cls != "TPlISO_8859_8i":
            c.append(f"TPlConversionTable* {cls}::GetConversionTable() {{ return &g{cls[3:]}Table; }}")
        c.append("")
    c += ["namespace charsets_internal {", "", "void RegisterSingleByteCharsets() {"]
    for row, kind, name, tab in built:
        c.append(f"  RegisterCharset(PlCharsetClassOf<{row[0]}>());")
    c += ["}", "", "}  // namespace charsets_internal", "", "}  // namespace ovik", ""]
    with open(os.path.join(OUT, "single_byte_charsets.cpp"), "w") as f:
        f.write("\n".join(c))

    # Big5.
    subs = big5_tables(log)
    b = [HEADER.rstrip(), "// Big5 from Python's big5 codec: a lead-byte table and one sub-table per", "// lead byte.",
         '#include "charsets/table_charset.h"', "", "namespace ovik {", "", "namespace {", ""]
    leads = [lead for lead, _ in subs]
    lead_index = {lead: i + 1 for i, lead in enumerate(leads)}
    lead_to_ucs = [lead_index.get(x, 0xFFFD) for x in range(0xA1, 0xFA)]
    bits = [0] * 32
    for lead in leads:
        bits[lead >> 3] |= 1 << (lead & 7)
    b.append(emit_array("kLeadToUCS", lead_to_ucs))
    b.append(emit_array("kLeadBytes", bits, ctype="uint8_t", per_line=16, fmt="0x{:02X}"))
    for lead, row in subs:
        lo, hi = min(row), max(row)
        b.append(emit_array(f"kBig5_{lead:02X}", [row.get(t, 0xFFFD) for t in range(lo, hi + 1)]))
    b.append(f"const TPlConversionSubTable kBig5Sub[{len(subs) + 1}] = {{")
    b.append("    {kLeadToUCS, nullptr, kLeadBytes, 0xA1, 0xF9, 0, 0},")
    for lead, row in subs:
        lo, hi = min(row), max(row)
        b.append(f"    {{kBig5_{lead:02X}, nullptr, nullptr, 0x{lo:02X}, 0x{hi:02X}, 0, 0x{lead:02X}}},")
    b.append("};")
    b += ["", "}  // namespace", "", f"TPlConversionTable gBig5Table{{0x7F, {len(subs) + 1}, kBig5Sub, 0, nullptr}};",
          "", "}  // namespace ovik", ""]
    with open(os.path.join(OUT, "big5_table.cpp"), "w") as f:
        f.write("\n".join(b))

    # Transliterations.
    entries = translit_entries(log)
    t = [HEADER.rstrip(), '#include "charsets/table_charset.h"', "", "namespace ovik {", "",
         "const TPlTransliteration kAsciiTransliterations[] = {"]
    for i in range(0, len(entries), 6):
        t.append("    " + " ".join(f"{{0x{cp:04X}, '{r}'}}," for cp, r in entries[i:i + 6]))
    t += ["};", "", f"const int32_t kAsciiTransliterationCount = {len(entries)};", "", "}  // namespace ovik", ""]
    with open(os.path.join(OUT, "ascii_translit.cpp"), "w") as f:
        f.write("\n".join(t))

    # Where a table differs from glibc's mapping of the same charset (the
    # tests compare every other byte with iconv).
    dev = ["# charset glibc-name bytes-that-differ (hex); generated by scripts/gen_charsets.py"]
    for row, kind, name, tab in built:
        g = glibc_name(row[0])
        if tab is None or g is None:
            continue
        gt = table_glibc(g)
        if gt is None:
            continue
        gt = [None if v == 0xFFFD else v for v in gt]
        diff = [f"{b:02X}" for b in range(256) if gt[b] != tab[b]]
        dev.append(" ".join([row[2].split(",")[0], g] + diff))
    os.makedirs(os.path.join(ROOT, "tests", "data", "xml", "core"), exist_ok=True)
    with open(os.path.join(ROOT, "tests", "data", "xml", "core", "charset_glibc_tables.txt"), "w") as f:
        f.write("\n".join(dev) + "\n")

    with open(os.path.join(ROOT, "scripts", "gen_charsets.log"), "w") as f:
        f.write("\n".join(log) + "\n")
    print("\n".join(l for l in log if "dropped" not in l))


if __name__ == "__main__":
    main()
