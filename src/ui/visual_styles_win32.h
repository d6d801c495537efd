// What the whole process sets up once for its windows: the common controls version 6 (the themed
// look) through an activation context made at run time, and DPI awareness. Internal to the dialog
// layer; dialog metrics and layout are in dialog_support_win32.h.
#pragma once

#include <windows.h>

#include <string>

namespace tw::win32ui {

// While alive, the calling thread creates themed (common controls v6) and DPI-aware windows.
// The activation context is made once per process at run time: the program has no manifest.
class ThreadDialogScope {
 public:
  ThreadDialogScope();
  ~ThreadDialogScope();
  ThreadDialogScope(const ThreadDialogScope&) = delete;
  ThreadDialogScope& operator=(const ThreadDialogScope&) = delete;

 private:
  ULONG_PTR cookie_ = 0;
  bool activated_ = false;
  void* oldDpiContext_ = nullptr;
};

// comctl32 loaded (from System32 or the side-by-side store, never elsewhere) with its classes
// registered; false when it could not be loaded.
bool commonControlsReady();
// Whether the version 6 activation context is in use, and where the comctl32 in use lives.
bool visualStylesActive();
std::wstring commonControlsPath();

}  // namespace tw::win32ui
