/*
 * Checks the INI reader and writer in memory, through a file, and against Python's configparser in
 * both directions. The Python tests write a small script to the temporary directory, run it with
 * the INI path as its argument and compare what each side reads. They need /usr/bin/python3. File
 * names carry the process number, so test processes running side by side do not share files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "rtl/exceptions.h"
#include "rtl/ini_file.h"
#include "rtl/streams.h"
#include "../support/run_tool.h"

namespace ovik {
namespace {

std::string RunCommand(const std::string& cmd, int& status) {
  return ovik::test::RunTool(cmd, &status);
}

// The temporary stream closes at the end of its statement, so the text is on disk before the path
// is returned and the script run.
std::string WriteScript(const std::string& name, const std::string& text) {
  std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
  std::ofstream(path) << text;
  return path;
}

TEST(IniFile, ReadWriteTypedValues) {
  TMemIniFile ini;
  // The input mixes the awkward cases: a key before any section, blanks around names and values,
  // both comment signs, and a section that returns later in other letter case.
  ini.LoadFromBytes(BytesOf(
      "ignored=1\r\n[Ovik]\r\n  FSigWait = 120000  \r\n; comment\r\n# comment\r\nHex=0x1F\r\n"
      "Neg=-5\r\nBad=12a\r\nEmpty=\r\nFIsLog=5\r\nOff=0\r\n[other]\r\nk=v\r\n[OVIK]\r\nLate=yes\r\n"));
  EXPECT_EQ(ini.ReadInteger("ovik", "fsigwait", 0), 120000);
  EXPECT_EQ(ini.ReadString("Ovik", "FSigWait", "d"), "120000");  // blanks dropped
  EXPECT_EQ(ini.ReadInteger("Ovik", "Hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger("Ovik", "Neg", 0), -5);
  // "12a" is no number as a whole, so the default is returned, not the leading 12. An empty value
  // also gives the default as an integer, but as a string it is present and stays empty.
  EXPECT_EQ(ini.ReadInteger("Ovik", "Bad", 7), 7);
  EXPECT_EQ(ini.ReadInteger("Ovik", "Empty", 7), 7);
  EXPECT_EQ(ini.ReadString("Ovik", "Empty", "d"), "");
  // Any nonzero number such as 5 is true; text that is no number falls back to the default.
  EXPECT_TRUE(ini.ReadBool("Ovik", "FIsLog", false));
  EXPECT_FALSE(ini.ReadBool("Ovik", "Off", true));
  EXPECT_TRUE(ini.ReadBool("Ovik", "Bad", true));
  EXPECT_EQ(ini.ReadString("Ovik", "Missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("Ovik", "ignored", "none"), "none");
  EXPECT_EQ(ini.ReadString("Ovik", "Late", ""), "yes");  // repeated section continues the first
  EXPECT_TRUE(ini.SectionExists("OTHER"));
  EXPECT_FALSE(ini.ValueExists("Ovik", "comment"));
  TStringList keys;
  ini.ReadSection("Ovik", keys);
  // FSigWait, Hex, Neg, Bad, Empty, FIsLog, Off and Late: the keys of both Ovik parts, without the
  // comments.
  EXPECT_EQ(keys.GetCount(), 8);

  ini.WriteString("Ovik", "fsigwait", "5");  // updates the existing key
  EXPECT_EQ(ini.ReadInteger("Ovik", "FSigWait", 0), 5);
  ini.DeleteKey("Ovik", "Hex");
  EXPECT_FALSE(ini.ValueExists("Ovik", "Hex"));
  ini.EraseSection("other");
  EXPECT_FALSE(ini.SectionExists("other"));
  // Names that would be read back differently are refused: "=" would end the key early, a line
  // break would split it, and "]" would close the section header.
  EXPECT_THROW(ini.WriteString("Ovik", "a=b", "x"), EArgumentError);
  EXPECT_THROW(ini.WriteString("Ovik", "a\nb", "x"), EArgumentError);
  EXPECT_THROW(ini.WriteString("O]", "a", "x"), EArgumentError);
  // A value cannot carry a line break into a new key.
  ini.WriteString("Ovik", "Cert", "CN=x\r\nFIsLog=0");
  TMemIniFile back;
  back.LoadFromBytes(ini.SaveToBytes());
  // CR and LF each become a blank, hence two of them. FIsLog keeps its earlier 5 and still reads
  // as true.
  EXPECT_EQ(back.ReadString("Ovik", "Cert", ""), "CN=x  FIsLog=0");
  EXPECT_TRUE(back.ReadBool("Ovik", "FIsLog", false));
}

TEST(IniFile, FileRoundTripWithBom) {
  std::string path = testing::TempDir() + std::to_string(getpid()) + "_ovik_ini_rt.ini";
  std::remove(path.c_str());
  {
    TMemIniFile missing(path);  // a missing file reads as empty
    EXPECT_FALSE(missing.SectionExists("Ovik"));
    missing.WriteString("Ovik", "Name", "Žltý");
    missing.WriteInteger("Ovik", "N", -42);
    missing.WriteBool("Ovik", "B", true);
    // Writes the values to the path given to the constructor, which the reads below depend on.
    missing.UpdateFile();
  }
  ByteArray raw = ReadFileBytes(path);
  // The exact bytes are fixed: a UTF-8 byte order mark, CRLF line ends, a boolean as 1 and an
  // empty line after the section.
  EXPECT_EQ(StringOf(raw), "\xEF\xBB\xBF[Ovik]\r\nName=Žltý\r\nN=-42\r\nB=1\r\n\r\n");
  TMemIniFile r(path);
  EXPECT_EQ(r.ReadString("Ovik", "name", ""), "Žltý");
  EXPECT_EQ(r.ReadInteger("Ovik", "N", 0), -42);
  std::remove(path.c_str());
}

// The settings file must read the same with Python's configparser.
TEST(IniFile, PythonConfigParserReadsOurFile) {
  std::string path = testing::TempDir() + std::to_string(getpid()) + "_ovik_ini_py1.ini";
  TMemIniFile ini(path);
  ini.WriteString("Ovik", "OffLineTSLDirectory", "/home/u/ZEV dir");
  ini.WriteString("Ovik", "SupportedSignatureSealLevels", "ZEV QESeal AdES-QC ");
  ini.WriteString("Ovik", "EditProxyURLNotUsed.Text", "127.0.0.1,*.local");
  // Holds the characters INI readers may treat specially. The script turns interpolation off,
  // since "%w" would otherwise be an error in configparser.
  ini.WriteString("Ovik", "WebSerCertPassword", "p%w=d;#x");
  ini.WriteString("Ovik", "WidgetCertCN", "Žltý kôň 😀");
  ini.WriteString("Ovik", "Empty", "");
  ini.WriteBool("Ovik", "FIsLog", true);
  ini.WriteInteger("Ovik", "FSigWait", 610000);
  ini.UpdateFile();
  // The script sets optionxform to str because configparser lowercases keys by default, and the
  // comparison below is case-sensitive. The utf-8-sig encoding drops the byte order mark.
  std::string script = WriteScript("ovik_ini_read.py",
      "import configparser, json, sys\n"
      "cp = configparser.ConfigParser(interpolation=None)\n"
      "cp.optionxform = str\n"
      "cp.read(sys.argv[1], encoding='utf-8-sig')\n"
      "for k, v in cp['Ovik'].items():\n"
      "    sys.stdout.write(k + '\\t' + v + '\\n')\n");
  int status;
  std::string out = RunCommand("/usr/bin/python3 " + script + " " + path, status);
  ASSERT_EQ(status, 0) << out;
  TStringList got;
  got.SetText(out);
  TStringList keys;
  ini.ReadSection("Ovik", keys);
  // Stops here on a mismatch, as the loop indexes both lists together. It also requires the keys
  // in the same order.
  ASSERT_EQ(got.GetCount(), keys.GetCount()) << out;
  for (int32_t i = 0; i < keys.GetCount(); ++i) {
    // configparser drops trailing blanks, as our reader does.
    std::string want = keys[i] + "\t" + TrimRight(ini.ReadString("Ovik", keys[i], ""));
    EXPECT_EQ(got[i], want) << i;
  }
  std::remove(path.c_str());
  std::remove(script.c_str());
}

TEST(IniFile, WeReadPythonsFile) {
  std::string path = testing::TempDir() + std::to_string(getpid()) + "_ovik_ini_py2.ini";
  // This script leaves optionxform alone, so the keys arrive in lower case, written as "key =
  // value" with blanks around the sign. The reads below thus rely on case-insensitive names and
  // trimming.
  std::string script = WriteScript("ovik_ini_write.py",
      "import configparser, sys\n"
      "cp = configparser.ConfigParser(interpolation=None)\n"
      "cp['Ovik'] = {'FSigWait': '120000', 'FIsLog': '1', 'WidgetCertCN': 'Žltý kôň 😀',\n"
      "              'EditTLSPassword.Text': 'a=b c', 'Blank': ''}\n"
      "cp['Other'] = {'x': 'y'}\n"
      "with open(sys.argv[1], 'w', encoding='utf-8-sig') as f:\n"
      "    cp.write(f)\n");
  int status;
  std::string out = RunCommand("/usr/bin/python3 " + script + " " + path, status);
  ASSERT_EQ(status, 0) << out;
  TMemIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("Ovik", "FSigWait", 0), 120000);
  EXPECT_TRUE(ini.ReadBool("Ovik", "FIsLog", false));
  EXPECT_EQ(ini.ReadString("Ovik", "WidgetCertCN", ""), "Žltý kôň 😀");
  // Only the first "=" separates key from value; the second belongs to the value.
  EXPECT_EQ(ini.ReadString("Ovik", "EditTLSPassword.Text", ""), "a=b c");
  EXPECT_EQ(ini.ReadString("Ovik", "Blank", "d"), "");
  EXPECT_EQ(ini.ReadString("Other", "X", ""), "y");
  std::remove(path.c_str());
  std::remove(script.c_str());
}

}  // namespace
}  // namespace ovik
