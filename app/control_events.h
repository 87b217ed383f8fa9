#pragma once
// Joins the key-store bar and the settings page to the window: the form's
// hooks and the events of the toolkit's named controls.
#include <string>

namespace ovik {

class TForm2;

// Sets the form's reload, close-storage and show/hide hooks, and gives the
// signing flow the key store and the network settings.
void UseKeyStoreAndNetSettings(TForm2& Form);
// Runs the handler of a control the user changed ("CheckBoxIsOnline",
// "ButtonCopy", "PopupBoxKeySt", ...) or of an action ("ActionReload");
// false when the name has none here.
bool RunControlEvent(TForm2& Form, const std::string& Name);

}  // namespace ovik
