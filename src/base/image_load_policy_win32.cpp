#include "base/image_load_policy.h"

#include "base/win32.h"

namespace tw {

DWORD restrictImageLoadsWith(SetMitigationPolicyFn set) {
  if (!set) return ERROR_PROC_NOT_FOUND;
  PROCESS_MITIGATION_IMAGE_LOAD_POLICY policy{};
  policy.NoRemoteImages = 1;
  policy.NoLowMandatoryLabelImages = 1;
  policy.PreferSystem32Images = 1;
  if (set(ProcessImageLoadPolicy, &policy, sizeof policy)) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}

// Looked up by name: imported, the call would keep the program from starting on a Windows
// without it, and the import table stays the Known DLLs' functions the program always had.
DWORD restrictImageLoads() {
  return restrictImageLoadsWith(systemFunction<SetMitigationPolicyFn>(L"kernel32.dll", "SetProcessMitigationPolicy"));
}

}  // namespace tw
