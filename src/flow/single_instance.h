// One wizard per logon session: a named mutex, whose answer decides whether this run may go on.
#pragma once

namespace tw {

// What CreateMutexW's answer says: whether it gave a handle, and the thread's last error right
// after it. Another instance holds the name when the mutex already existed (ERROR_ALREADY_EXISTS),
// and also when it exists but this run may not open it (ERROR_ACCESS_DENIED: a wizard started
// with 以管理员身份运行 made it, and its default security admits only elevated callers). Any
// other failure lets the run go on, so that a lock that cannot be made never stops the wizard.
bool anotherInstanceHoldsLock(bool gotHandle, unsigned long lastError);

// Windows only. True when this process holds the lock (taken now, or by an earlier call of this
// process), false when another instance holds it. The handle stays open until the process ends.
bool acquireSingleInstanceLock();

}  // namespace tw
