#pragma once
// Settings of the Linux stand-in for the Windows crypto calls: where the
// file-backed stores live, the CA bundle shown in "Root", the switches that
// take a late-bound library away, and the hooks through which a PIN prompt
// and a certificate-selection dialog reach the UI layer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ovik::sysapi {

// Folder of the user locations' stores: the one set, else
// $XDG_DATA_HOME/ovik/certstore, else ~/.local/share/ovik/certstore.
std::string GetUserStoreRoot();
// Folder of the machine locations' stores; /var/lib/ovik/certstore unless set.
std::string GetMachineStoreRoot();
// Empty returns to the default.
void SetUserStoreRoot(const std::string& Folder);
void SetMachineStoreRoot(const std::string& Folder);

// The bundle "Root" lists read-only: /etc/ssl/certs/ca-certificates.crt
// unless set; an empty name lists none.
std::string GetRootBundleFile();
void SetRootBundleFile(const std::string& FileName);

// A library switched off behaves as if it were not installed: loading it
// fails. Names are taken without case, with or without ".dll".
void SetLibraryAvailable(const std::string& Name, bool Available);
bool IsLibraryAvailable(const std::string& Name);

// Asks the user for the PIN of a protected key; false when the user cancels.
// Without a hook the answer is a cancel.
using TSysPinPrompt = std::function<bool(const std::string& Container, std::string& Pin)>;
void SetPinPrompt(TSysPinPrompt Prompt);
TSysPinPrompt GetPinPrompt();

// The selection dialog: gets the SHA-1s (hex) on offer, returns the indexes
// chosen (empty when cancelled).
using TSysCertSelector = std::function<std::vector<size_t>(const std::vector<std::string>& Candidates,
                                                           bool MultiSelect)>;
void SetCertSelector(TSysCertSelector Selector);
TSysCertSelector GetCertSelector();

}  // namespace ovik::sysapi
