#pragma once
// The command line: one bundle is opened as the current local job; other
// files, or all files of one folder, are packed into a new bundle.
#include <string>
#include <vector>

namespace ovik {

class TForm2;

// Args: the arguments without the program's own path. A named file that is
// missing raises "Error - DMS document does not exist!" + " " + its path; a
// file another process holds locked raises EFOpenError.
void ReadParamData(TForm2& Form, const std::vector<std::string>& Args);

// Opens the named files with exclusive access (the one named Base
// read-write, the others read-only) and makes them the window's job through
// CreateOpenQCFGFiles. Errors as ReadParamData's.
void OpenFilesAsJob(TForm2& Form, const std::string& Base, const std::vector<std::string>& Names);

// Folder (ending in "/") + n, n the smallest number for which the folder
// holds no file n + ".zip.qcfg" in any letter case.
std::string FreeFolderBundleBase(const std::string& Folder);

}  // namespace ovik
