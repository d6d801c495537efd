// The one error value of the program: a complete text, optionally wrapping the error that caused it.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tw {

struct Error {
  std::string message;                 // the whole text, shown or logged unchanged
  std::shared_ptr<const Error> cause;  // the wrapped error, when there is one
  // The system's number for what went wrong (a Win32 error on Windows, errno elsewhere), when the
  // error came from a system call; 0 otherwise. Lets a caller tell a full disk from other faults
  // without reading the text, which is in the user's language.
  unsigned long code = 0;

  const std::string& text() const { return message; }
};

inline Error makeError(std::string text) { return Error{std::move(text), nullptr}; }

// "prefix" + cause text, keeping the cause attached (the "%w" of a message format).
inline Error wrapError(std::string prefix, Error cause) {
  std::string text = std::move(prefix) + cause.message;
  return Error{std::move(text), std::make_shared<const Error>(std::move(cause))};
}

// The success value of a Status, so that `return ok;` reads as what it means.
struct Ok {
  explicit constexpr Ok(int) {}
};
inline constexpr Ok ok{0};

// The outcome of an operation that gives back nothing but whether it worked. It has no conversion
// to bool on purpose: every read says `ok()` or `failed()`, never a bare `if (status)` whose
// sense a reader has to look up.
class [[nodiscard]] Status {
 public:
  Status() = default;  // success: for a record's member filled in later
  Status(Ok) {}
  Status(Error e) : error_(std::move(e)) {}

  bool ok() const { return !error_; }
  bool failed() const { return error_.has_value(); }
  // Only on a failed status.
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }
  const Error* operator->() const { return &*error_; }

 private:
  std::optional<Error> error_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(makeError(std::move(text))); }

#ifdef _WIN32
// The system's own text for a Win32 error, in the user's language, without the trailing line end;
// `fallback` followed by the code when the system has none. With a module (an HMODULE, such as
// winhttp.dll, which carries its own messages) its message table is asked first.
std::string windowsErrorText(unsigned long code, const char* fallback = "Win32 error ", void* module = nullptr);
#endif

// The text a log line shows for an outcome: the error's text, or "<nil>" for success.
inline std::string errorTextOrNil(const Status& s) { return s.failed() ? s->message : std::string("<nil>"); }

}  // namespace tw
