// The real dialogs: Win32 message boxes and the dialog layer's own windows. The record itself
// (ui/dialogs.h) stays free of Windows so that the flow and its tests build everywhere.
#pragma once

#include "ui/dialogs.h"

namespace tw {

Dialogs nativeDialogs();

}  // namespace tw
