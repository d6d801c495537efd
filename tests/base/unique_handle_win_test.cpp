// The one owner of Windows handles: ownership moves, each value is closed once, every "none"
// value reads the same, and a real kernel object is really closed.
#include "base/unique_handle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tw {
namespace {

// A stand-in for a system close function that remembers what it was given; 13 is refused.
std::vector<int> closed;
bool recordClose(int value) {
  closed.push_back(value);
  return value != 13;
}
using Owned = UniqueAny<int, recordClose, -1>;

class UniqueAnyTest : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

TEST_F(UniqueAnyTest, MovesHandOwnershipOver) {
  {
    Owned a(5);
    Owned b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(a.get(), -1);
    EXPECT_TRUE(b);
    EXPECT_EQ(b.get(), 5);

    Owned c(9);
    c = std::move(b);  // the 9 it held goes now, the 5 stays open
    EXPECT_EQ(closed, std::vector<int>{9});
    EXPECT_FALSE(b);
    EXPECT_EQ(c.get(), 5);
  }
  // Only the last owner closed the 5, and only once.
  EXPECT_EQ(closed, (std::vector<int>{9, 5}));
}

TEST_F(UniqueAnyTest, ResetAndReleaseCloseEachValueOnce) {
  {
    Owned a(5);
    a.reset(7);
    EXPECT_EQ(closed, std::vector<int>{5});
    a.reset();
    a.reset();
    EXPECT_EQ(closed, (std::vector<int>{5, 7}));
    EXPECT_FALSE(a);

    a.reset(8);
    EXPECT_EQ(a.release(), 8);  // handed over: not closed here
    EXPECT_FALSE(a);

    *a.put() = 11;  // as a function that writes its result through a pointer
    EXPECT_EQ(a.get(), 11);
    *a.put() = 12;  // the 11 goes first
    EXPECT_EQ(closed, (std::vector<int>{5, 7, 11}));
  }
  EXPECT_EQ(closed, (std::vector<int>{5, 7, 11, 12}));
}

TEST_F(UniqueAnyTest, CloseAnswersWhatTheSystemSaid) {
  Owned accepted(5), refused(13), empty;
  EXPECT_TRUE(accepted.close());
  EXPECT_FALSE(refused.close());
  EXPECT_TRUE(empty.close());  // nothing to give back is no failure
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(refused);  // closed all the same: never tried twice
  EXPECT_EQ(closed, (std::vector<int>{5, 13}));
}

TEST(UniqueHandle, EveryNoneValueReadsAsNone) {
  const HANDLE invalid = INVALID_HANDLE_VALUE;
  // Each kind's failure values: the owner holds none, its get() gives the kind's own "none".
  {
    SCOPED_TRACE("kernel handle, null");
    Handle h(nullptr);
    EXPECT_FALSE(h);
    EXPECT_EQ(h.get(), nullptr);
  }
  {
    SCOPED_TRACE("kernel handle, INVALID_HANDLE_VALUE (CreateFileW's failure)");
    Handle h(invalid);
    EXPECT_FALSE(h);
    EXPECT_EQ(h.get(), nullptr);
    h.reset(invalid);
    EXPECT_FALSE(h);
  }
  {
    SCOPED_TRACE("find handle, INVALID_HANDLE_VALUE");
    FindHandle h(invalid);
    EXPECT_FALSE(h);
    EXPECT_EQ(h.get(), invalid);
  }
  {
    SCOPED_TRACE("find handle, null");
    FindHandle h(nullptr);
    EXPECT_FALSE(h);
    EXPECT_EQ(h.get(), invalid);
  }
  {
    SCOPED_TRACE("activation context, INVALID_HANDLE_VALUE (CreateActCtxW's failure)");
    ActivationContext c(invalid);
    EXPECT_FALSE(c);
    EXPECT_EQ(c.get(), invalid);
  }
  {
    SCOPED_TRACE("registry key, null");
    RegistryKey k;
    EXPECT_FALSE(k);
    EXPECT_EQ(k.get(), nullptr);
  }
}

bool isOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != FALSE;
}

TEST(UniqueHandle, ARealEventIsClosedByItsLastOwner) {
  const HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    Handle first(raw);
    {
      Handle second(std::move(first));
      EXPECT_FALSE(first);
      ASSERT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw)) << "the owner's end did not close the event";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }

  // close() reports the system's answer, and the owner is empty afterwards.
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  const HANDLE value = event.get();
  EXPECT_TRUE(event.close());
  EXPECT_FALSE(event);
  EXPECT_FALSE(isOpen(value));
}

TEST(UniqueHandle, ARealRegistryKeyIsClosed) {
  RegistryKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_QUERY_VALUE, key.put()), ERROR_SUCCESS);
  ASSERT_TRUE(key);
  DWORD subkeys = 0;
  EXPECT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  const HKEY value = key.get();
  EXPECT_TRUE(key.close());
  EXPECT_NE(RegQueryInfoKeyW(value, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS)
      << "the key still answers after its owner closed it";
}

}  // namespace
}  // namespace tw
