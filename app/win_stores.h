#pragma once
// The Windows-form certificate stores for the application.

namespace ovik {

// Lets the chain validator read the user's system stores and lets keys of
// those stores sign, through the Win32 crypto provider; called once at
// start-up.
void UseWinStores();

}  // namespace ovik
