#pragma once
// Small helpers of the job module: folder listing, RFC 2047 encoded words
// for file names in HTTP headers, the text before a bar, the system folders
// and the date-time text of the validation report.
#include <string>

#include "rtl/datetime.h"
#include "rtl/string_list.h"

namespace ovik {

// Names (without folder) of the entries matching Pattern (a folder and a
// file-name pattern with "*" and "?"): folders only (not "." and "..") or
// everything but folders. Into List, or a new list when none is given.
TStringList* ListDirectory(const std::string& Pattern, bool FoldersOnly, TStringList* List);

// One B-encoded word of the whole text, or the text itself when it is
// printable ASCII. Charset empty: UTF-8, named "utf-8".
std::string EncodeMimeWord(const std::string& Text, const std::string& Charset);
// The text of a whole "=?charset?b|q?data?=" word, or of several such words
// separated by white space, joined without it; any other text unchanged.
// A malformed word raises EConvertError.
std::string DecodeMimeWord(const std::string& Text);

// The text up to its first "|" (the whole text without one).
std::string TextBeforeBar(const std::string& Text);

// The platform has no system folder of its own: the current folder, with "/".
std::string SystemFolder();
// Nor a program-files folder: empty.
std::string ProgramFilesFolder();

// "YYYY-MM-DD hh:mm:ss", with ".mmm" when the milliseconds are not zero;
// empty for zero.
std::string DateTimeText(TDateTime Value);

}  // namespace ovik
