#include <windows.h>

#include "base/fixed_names.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "base/win32.h"
#include "flow/single_instance.h"

namespace tw {

bool acquireSingleInstanceLock() {
  // main asks before it opens the /log copy, and the flow asks again: the second answer is the first.
  static Handle held;
  if (held) return true;
  // Resolved by name so that a system without the function can never stop the wizard.
  using CreateMutexFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
  static const auto createMutex = systemFunction<CreateMutexFn>(L"kernel32.dll", "CreateMutexW");
  if (!createMutex) return true;
  Handle mutex(createMutex(nullptr, FALSE, toWide(singleInstanceMutexName).c_str()));
  const DWORD error = GetLastError();
  if (anotherInstanceHoldsLock(static_cast<bool>(mutex), error)) return false;
  // Kept until the process ends: the system releases the name then.
  held = std::move(mutex);
  return true;
}

}  // namespace tw
