// The dialog layer's own windows (the text entry box and the progress window). Internal.
#pragma once

#include <string>

#include "ui/dialogs.h"

namespace tw {

TextAnswer askTextNative(const std::string& title, const std::string& prompt);
ProgressHandle openProgressNative(const std::string& title, int maximum);

}  // namespace tw
