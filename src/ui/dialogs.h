// The dialog layer: native message boxes, the text entry box and the progress window.
// Callers reach it through the Dialogs record so that tests can put a fake in its place.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tw {

enum class DialogIcon { error = 0, warning = 1, information = 2 };

// canceled is DialogCanceled (Cancel, Esc or the close box); failed means the box never appeared.
enum class DialogResult { ok, canceled, failed };

struct [[nodiscard]] TextAnswer {
  DialogResult result = DialogResult::failed;
  std::string text;  // what was typed, exactly; meaningful only when result is ok
};

// One open progress window. Every operation is safe from any thread and does nothing once the
// window is gone (closed by the user, by close(), or never created).
struct ProgressHandle {
  bool opened = false;  // false when the window could not be created
  // The window's native handle (HWND) while it is open, for a system prompt that must belong to
  // the window the user sees; null for a window that was never created.
  void* window = nullptr;
  std::function<void(const std::string&)> setText = [](const std::string&) {};
  std::function<void(int)> setValue = [](int) {};
  std::function<void()> close = [] {};  // returns when the window and its thread are gone
};

using OpenProgress = std::function<ProgressHandle(const std::string& title, int maximum)>;

struct Dialogs {
  std::function<DialogResult(const std::string& title, const std::string& text, const std::string& okLabel,
                             const std::string& cancelLabel, DialogIcon icon)>
      askOkCancel;
  // Without an OK label the button keeps the system's own caption.
  std::function<void(const std::string& title, const std::string& text, const std::optional<std::string>& okLabel,
                     DialogIcon icon)>
      showInfo;
  std::function<void(const std::string& title, const std::string& text, DialogIcon icon)> showError;
  std::function<TextAnswer(const std::string& title, const std::string& prompt)> askText;
  OpenProgress openProgress;  // maximum 0 means a range of 0 to 100
};

}  // namespace tw
