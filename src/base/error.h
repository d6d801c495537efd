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

// None on success, else the error.
using Status = std::optional<Error>;
inline constexpr std::nullopt_t ok = std::nullopt;

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(makeError(std::move(text))); }

// The text a log line shows for an outcome: the error's text, or "<nil>" for success.
inline std::string errorTextOrNil(const Status& s) { return s ? s->message : std::string("<nil>"); }

}  // namespace tw
