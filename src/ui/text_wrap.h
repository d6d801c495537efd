// Places to wrap in dialog texts. A system message box (and DrawText's size calculation) makes its
// text area as wide as the widest word, so one long token or URL can push a box and its buttons
// off the screen. The line feeds added here are for display only; callers log the exact text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tw {

// The displayed width of a piece of text, in the unit of `maxWidth`.
using TextWidth = std::function<int(std::string_view)>;

// `text` with a line feed inserted inside every run wider than `maxWidth`, so that no line piece
// of a run is wider (a single character wider than that still gets a line of its own). A run is
// what a line cannot be broken within: characters other than white space and CJK text, which
// the system wraps by itself. A break goes after the last URL or path separator in the second
// half of a piece when there is one, else where the width runs out. Nothing else changes.
std::string breakLongRuns(std::string_view text, int maxWidth, const TextWidth& widthOf);

}  // namespace tw
