// The real dialogs: Win32 message boxes and the dialog layer's own windows. The record itself
// (ui/dialogs.h) stays free of Windows so that the flow and its tests build everywhere.
#pragma once

#include <string>

#include "ui/dialogs.h"

namespace tw {

Dialogs nativeDialogs();

// A long text in a scrollable, read-only box with one button; false when the box never appeared.
[[nodiscard]] bool showTextNative(const std::string& title, const std::string& text, const std::string& closeLabel);

}  // namespace tw
