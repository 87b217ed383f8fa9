// ovik-probe zip list FILE | zip extract FILE DIR | zip create OUT.zip [--store] FILE...
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "containers/zip/zip_writer.h"
#include "probe.h"

namespace ovik::probe {
namespace {

// Lists, unpacks and builds ZIP archives. Run picks the job from the first argument and the
// argument count, and each job works with its own reader or writer. Building first expands the
// given paths into a flat file list, then queues one open stream per file, and writes the archive
// last, so a path that cannot be found ends the command before any output is saved.
const char* kUsage = "zip list FILE | zip extract FILE DIR | zip create OUT.zip [--store] FILE...";

// One line per entry of the archive: name, method, compressed size, size,
// CRC-32 in hex and the UTF-8 flag, separated by tabs.
int List(const std::string& file) {
  TElZipReader reader;
  reader.OpenFile(file, true);
  for (auto* e : reader.GetAllEntries()) {
    if (!e->CentralHeaderRead() && !e->LocalHeaderRead()) continue;
    // Holds the numeric columns only; the path is joined as a string, so a long name is not cut.
    char line[160];
    std::snprintf(line, sizeof line, "\t%u\t%lld\t%lld\t%08x\t%d", e->GetCompressionMethod(),
                  static_cast<long long>(e->GetCompressedSize()), static_cast<long long>(e->GetSize()),
                  e->GetCRC32(), (e->GetFlags() & ZIP_FLAG_UTF8) ? 1 : 0);
    PrintLine(e->GetStoredPath() + line);
  }
  return 0;
}

int Extract(const std::string& file, const std::string& dir) {
  TElZipReader reader;
  reader.OpenFile(file, true);
  reader.Extract(reader.GetDirectory(), dir);
  return 0;
}

// Depth first: a directory adds the files below it but no entry of its own. stat follows symbolic
// links, so a link counts as its target.
void Collect(const std::string& path, std::vector<std::string>& files) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw EFOpenError("Cannot open " + path);
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") names.push_back(n);
    ::closedir(d);
  }
  // readdir promises no order; sorting keeps the entry order the same between runs.
  std::sort(names.begin(), names.end());
  for (auto& n : names) Collect(path + "/" + n, files);
}

int Create(const Args& a) {
  std::string out = a[1];
  bool store = false;
  std::vector<std::string> files;
  // --store may stand anywhere after OUT.zip and covers all files.
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--store") {
      store = true;
      continue;
    }
    Collect(a[i], files);
  }
  TElZipWriter writer;
  writer.CreateArchive();
  writer.UseUTF8Filenames = true;
  writer.SetCompressionAlgorithm(store ? 0 : 8);
  writer.SetCompressionLevel(6);
  // The writer gets raw pointers, so this list keeps the streams alive until SaveToFile is done.
  std::vector<std::unique_ptr<TElFileStream>> sources;
  for (auto& f : files) {
    // Only the stored name is trimmed, "././a/b" to "a/b"; the file is opened by its full path.
    std::string name = f;
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    sources.push_back(std::make_unique<TElFileStream>(f, fmOpenRead));
    writer.AddFromStream(sources.back().get(), name);
  }
  writer.SaveToFile(out);
  return 0;
}

int Run(const Args& a) {
  if (a.size() == 2 && a[0] == "list") return List(a[1]);
  if (a.size() == 3 && a[0] == "extract") return Extract(a[1], a[2]);
  if (a.size() >= 3 && a[0] == "create") return Create(a);
  return Usage(kUsage);
}

ProbeCommand cmd("zip", kUsage, Run);

}  // namespace
}  // namespace ovik::probe
