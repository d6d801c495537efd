// One owner for every kind of Windows handle the program holds: the value, the function that gives
// it back, and the values that mean "none" are the type; the rest (move, reset, release) is written
// once. Header-only, like win32.h, so that the clean-up program can use it without the base library.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <objbase.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace tw {

// Owns one `T` that `Close` gives back (answering whether the system took it). Every value in
// `Invalid` means "nothing owned"; the first is what an empty owner holds, so that whichever of
// them a function returns on failure, `get()` and the bool test read the same.
template <class T, bool (*Close)(T), std::intptr_t... Invalid>
class UniqueAny {
  static_assert(sizeof...(Invalid) > 0, "an owner needs at least one value that means none");

 public:
  UniqueAny() = default;
  explicit UniqueAny(T value) noexcept : value_(held(value)) {}
  UniqueAny(UniqueAny&& other) noexcept : value_(other.release()) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  ~UniqueAny() { reset(); }

  T get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return !isNone(value_); }

  // Takes `value` and then closes what was held before, as std::unique_ptr does.
  void reset(T value = none()) noexcept {
    const T old = std::exchange(value_, held(value));
    if (!isNone(old)) Close(old);
  }
  // Hands the value over without closing it.
  [[nodiscard]] T release() noexcept { return std::exchange(value_, none()); }
  // Where a function writes a new value (RegOpenKeyExW's last argument); what was held is closed first.
  T* put() noexcept {
    reset();
    return &value_;
  }
  // Closes now and answers whether the system took it back: a file's last write can fail only here.
  [[nodiscard]] bool close() noexcept { return isNone(value_) || Close(release()); }

 private:
  static std::intptr_t bits(T value) noexcept {
    if constexpr (std::is_pointer_v<T>)
      return reinterpret_cast<std::intptr_t>(value);
    else
      return static_cast<std::intptr_t>(value);
  }
  static T none() noexcept {
    constexpr std::intptr_t values[] = {Invalid...};
    constexpr std::intptr_t first = values[0];
    if constexpr (std::is_pointer_v<T>)
      return reinterpret_cast<T>(first);
    else
      return static_cast<T>(first);
  }
  static bool isNone(T value) noexcept { return ((bits(value) == Invalid) || ...); }
  static T held(T value) noexcept { return isNone(value) ? none() : value; }

  T value_ = none();
};

// The functions that give each kind back; each answers whether the system took the value.
inline bool closeKernelHandle(HANDLE h) { return CloseHandle(h) != FALSE; }
inline bool closeFindHandle(HANDLE h) { return FindClose(h) != FALSE; }
template <class T>
bool freeLocalMemory(T block) {
  return LocalFree(reinterpret_cast<HLOCAL>(block)) == nullptr;
}
template <class T>
bool freeCoTaskMemory(T block) {
  CoTaskMemFree(block);
  return true;  // the call answers nothing
}
inline bool closeRegistryKey(HKEY key) { return RegCloseKey(key) == ERROR_SUCCESS; }
template <class T>
bool deleteGdiObject(T object) {
  return DeleteObject(object) != FALSE;
}
inline bool deleteMemoryDc(HDC dc) { return DeleteDC(dc) != FALSE; }
inline bool releaseActivationContext(HANDLE context) {
  ReleaseActCtx(context);
  return true;  // the call answers nothing
}
inline bool freeModule(HMODULE module) { return FreeLibrary(module) != FALSE; }
inline bool unmapFileView(const void* view) { return UnmapViewOfFile(view) != FALSE; }
inline bool deleteAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) {
  DeleteProcThreadAttributeList(list);
  return true;  // the call answers nothing
}

// A kernel object (file, process, thread, event, pipe, token, mapping). INVALID_HANDLE_VALUE (what
// CreateFileW and CreateNamedPipeW return on failure) is held as no handle, so one test serves
// every source.
using Handle = UniqueAny<HANDLE, closeKernelHandle, 0, -1>;
// What FindFirstFileExW returns; INVALID_HANDLE_VALUE is its failure.
using FindHandle = UniqueAny<HANDLE, closeFindHandle, -1, 0>;
// A block the system allocated with LocalAlloc for the caller (FormatMessageW's text,
// CommandLineToArgvW's list, a SID string).
template <class T>
using LocalMemory = UniqueAny<T, freeLocalMemory<T>, 0>;
// A block the shell allocated with CoTaskMemAlloc for the caller (SHGetKnownFolderPath's path).
template <class T>
using CoTaskMemory = UniqueAny<T, freeCoTaskMemory<T>, 0>;
using RegistryKey = UniqueAny<HKEY, closeRegistryKey, 0>;
// A font, brush, pen or bitmap; it must not be selected into a device context when it goes.
template <class T>
using GdiObject = UniqueAny<T, deleteGdiObject<T>, 0>;
// A device context the program made (CreateCompatibleDC), not one borrowed from a window.
using MemoryDc = UniqueAny<HDC, deleteMemoryDc, 0>;
// What CreateActCtxW returns; INVALID_HANDLE_VALUE is its failure.
using ActivationContext = UniqueAny<HANDLE, releaseActivationContext, -1, 0>;
// A reference to a module from LoadLibraryExW.
using Module = UniqueAny<HMODULE, freeModule, 0>;
// A view from MapViewOfFile.
using FileView = UniqueAny<const void*, unmapFileView, 0>;
// A list InitializeProcThreadAttributeList filled (in the caller's buffer, which must outlive it).
using AttributeList = UniqueAny<LPPROC_THREAD_ATTRIBUTE_LIST, deleteAttributeList, 0>;

// A window's device context from GetDC. ReleaseDC needs the window as well, and must run on the
// thread that asked, so this owner is a local that neither moves nor copies.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;

  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

}  // namespace tw

#endif
