// What CreateMutexW's answer means for a second run. Only real Windows shows the elevated case
// itself: a mutex made by a wizard started with 以管理员身份运行 refuses a normal run's open.
#include <gtest/gtest.h>

#include "flow/single_instance.h"

namespace tw {
namespace {

TEST(SingleInstanceTest, WhoHoldsTheLock) {
  const struct {
    const char* what;
    bool gotHandle;
    unsigned long lastError;
    bool another;
  } cases[] = {
      {"created it", true, 0, false},
      {"created it, an older error left over", true, 5, false},
      {"it existed", true, 183, true},
      {"it exists, made by an elevated run", false, 5, true},
      {"the name belongs to another kind of object", false, 6, false},
      {"no handle for another reason", false, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(anotherInstanceHoldsLock(c.gotHandle, c.lastError), c.another);
  }
}

}  // namespace
}  // namespace tw
