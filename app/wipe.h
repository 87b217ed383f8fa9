#pragma once
// Temporary files are overwritten with the wipe pattern before they are
// truncated and deleted, so that no document stays readable on disk.
#include <memory>
#include <string>

#include "rtl/streams.h"

namespace ovik {

// Overwrites the stream's content with the wipe pattern (unless content
// wiping is off) and truncates it to zero. Nothing for no stream.
// EWriteError "Error write to: " + file name when a write writes nothing.
void WipeStream(TElStream* Stream);
// Wipes the file stream; with Delete also frees it (Stream becomes none)
// and deletes its file.
void WipeFreeAndDelete(std::unique_ptr<TElFileStream>& Stream, bool Delete);
// Wipes and deletes the file when the name is not empty and a file of that
// name exists; a symbolic link is only removed, the file it names is left
// alone. The open error propagates; errors while wiping or deleting do not.
void WipeAndDeleteFile(const std::string& FileName);
// Wipes the file open as Fd (a regular file: the very one the caller
// checked) and then deletes FileName, but only while that name still stands
// for this file itself (same device and inode, no link put in its place): a
// name that now stands for anything else is left as it is. Fd stays open,
// the caller's. Errors while wiping or deleting do not propagate.
void WipeAndDeleteOpenFile(int Fd, const std::string& FileName);
// Wipes and deletes every file below Folder (ending in "/") and removes
// every subfolder, keeping Folder itself. The walk never follows a symbolic
// link: a link is removed as it stands. Errors end the clean-up silently.
void WipeDirectory(const std::string& Folder);

}  // namespace ovik
