// The image-load restriction both programs ask for at start: what is asked of Windows, and that a
// Windows without it only yields an error code to log.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/image_load_policy.h"
#include "base/win32.h"

namespace tw {
namespace {

struct Asked {
  int calls = 0;
  PROCESS_MITIGATION_POLICY policy{};
  SIZE_T length = 0;
  DWORD flags = 0;
};
Asked asked;
DWORD answerError = ERROR_SUCCESS;  // what the fake system answers

BOOL WINAPI fakeSet(PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T length) {
  ++asked.calls;
  asked.policy = policy;
  asked.length = length;
  asked.flags = static_cast<PROCESS_MITIGATION_IMAGE_LOAD_POLICY*>(buffer)->Flags;
  if (answerError == ERROR_SUCCESS) return TRUE;
  SetLastError(answerError == ERROR_GEN_FAILURE ? ERROR_SUCCESS : answerError);  // a failure without a code
  return FALSE;
}

TEST(ImageLoadPolicyTest, AsksForTheThreeRestrictionsAndReportsEveryFailureAsACode) {
  constexpr DWORD noRemote = 0x1, noLowLabel = 0x2, system32First = 0x4;
  struct Row {
    const char* name;
    SetMitigationPolicyFn set;
    DWORD systemAnswer;
    DWORD expected;
    int calls;
  };
  const std::vector<Row> rows = {
      {"applied", fakeSet, ERROR_SUCCESS, ERROR_SUCCESS, 1},
      {"a Windows that does not know the policy", fakeSet, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, 1},
      {"refused without an error code", fakeSet, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, 1},
      {"a Windows without the call", nullptr, ERROR_SUCCESS, ERROR_PROC_NOT_FOUND, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    asked = {};
    answerError = row.systemAnswer;
    EXPECT_EQ(restrictImageLoadsWith(row.set), row.expected);
    EXPECT_EQ(asked.calls, row.calls);
    if (row.calls == 0) continue;
    EXPECT_EQ(asked.policy, ProcessImageLoadPolicy);
    EXPECT_EQ(asked.length, sizeof(PROCESS_MITIGATION_IMAGE_LOAD_POLICY));
    EXPECT_EQ(asked.flags, noRemote | noLowLabel | system32First);
  }
}

TEST(ImageLoadPolicyTest, TheSystemHoldsThePolicyOnceAsked) {
  ASSERT_EQ(restrictImageLoads(), static_cast<DWORD>(ERROR_SUCCESS));
  using GetFn = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
  const auto get = systemFunction<GetFn>(L"kernel32.dll", "GetProcessMitigationPolicy");
  ASSERT_NE(get, nullptr);
  if (systemFunction<const char*(CDECL*)()>(L"ntdll.dll", "wine_get_version"))
    GTEST_SKIP() << "Wine accepts the policy and keeps nothing (both calls are stubs): only Windows can show it";
  PROCESS_MITIGATION_IMAGE_LOAD_POLICY held{};
  ASSERT_TRUE(get(GetCurrentProcess(), ProcessImageLoadPolicy, &held, sizeof held)) << GetLastError();
  EXPECT_EQ(held.NoRemoteImages, 1u);
  EXPECT_EQ(held.NoLowMandatoryLabelImages, 1u);
  EXPECT_EQ(held.PreferSystem32Images, 1u);
}

}  // namespace
}  // namespace tw
