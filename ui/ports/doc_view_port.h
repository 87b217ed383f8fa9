#pragma once
// The View tab's document view, for the application: a file of the job's
// temporary folder shown by its kind, an HTML page built in memory, and a
// picture of what is shown.
#include <string>

namespace ovik {

class IDocView {
public:
  virtual ~IDocView() = default;
  // Shows the file by its extension; the page may load only files inside
  // Folder (the job's temporary folder).
  virtual void ShowFile(const std::string& FileName, const std::string& Folder) = 0;
  // Shows a page that loads nothing.
  virtual void ShowHTML(const std::string& Html) = 0;
  // Empties the view.
  virtual void ClearView() = 0;
  // Whether a picture of the view can be taken.
  virtual bool HasSnapshot() = 0;
  // Saves a picture of the view (format by extension); false when there is
  // nothing to capture or the file cannot be written.
  virtual bool SaveSnapshot(const std::string& FileName) = 0;
  // Prints the picture stretched onto one page; PrintToFile: a PDF file
  // instead of the printer. False when nothing was printed.
  virtual bool PrintSnapshot(const std::string& PrintToFile) = 0;
  // The image formats a snapshot can be saved in ("png", "jpg", ...).
  virtual std::string SnapshotFilter() const = 0;
};

}  // namespace ovik
