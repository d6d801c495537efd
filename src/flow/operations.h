// Everything the wizard flow asks of the rest of the program, as one record: the real program
// wires it to the Windows implementations in one place, tests wire it to fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "flow/install_checks.h"
#include "relay/key_check.h"
#include "ui/dialogs.h"

namespace tw {

struct Operations {
  Dialogs ui;
  std::function<Status(const std::string& title, const std::string& text, const std::function<Status()>& task)>
      runWithProgress;

  // Start-up.
  std::function<void()> deleteLog;
  std::function<bool()> acquireSingleInstanceLock;

  // Key stage.
  std::function<KeyCheck(const std::string& key)> validateApiKey;
  std::function<void(const std::string& url)> openBrowser;
  std::function<Result<std::string>(const std::string& path)> readFile;  // a key file, whole
  std::function<Status(const std::string& path)> deleteKeyFile;          // /deletekeyfile, at the end

  // App and system.
  std::function<bool()> isCodexInstalled;
  std::function<bool()> isCodexRunning;
  std::function<std::string()> msixEnvironmentWarning;
  std::function<Status(const std::string& key)> writeConfig;
  // After a written configuration: the wizard's copy, its record and its entry in Settings → Apps.
  // A failure is logged only: the user's setup works without them.
  std::function<void()> registerInstall;
  std::function<Status()> ensureFirewallServiceRunning;
  std::function<bool()> isArm64Host;

  // Package choice and installation.
  std::function<std::optional<std::string>()> executablePath;               // none when unavailable
  std::function<std::optional<int64_t>(const std::string& path)> fileSize;  // none when unreadable
  std::function<std::optional<std::string>()> tempDir;  // none when there is no usable folder
  std::function<std::string(const std::string& dir, const std::string& name)> joinPath;
  std::function<std::string(const std::string& path)> parentDir;
  // checkSize, when given, is called with the probe's size and the bytes of it an earlier run
  // left on the disk, before anything is written; its error stops the download as it is.
  using SizeCheck = std::function<Status(int64_t size, int64_t onDisk)>;
  std::function<Status(const std::string& url, const std::string& path, const SizeCheck& checkSize)>
      downloadWithProgress;
  std::function<std::optional<DiskSpace>(const std::string& folder)> diskSpace;  // none when unknown
  // The folder Windows installs new packages into (the default app volume); none when unknown.
  std::function<std::optional<std::string>()> appVolume;
  std::function<Result<std::string>(const std::string& packagePath)> packageManifest;  // AppxManifest.xml
  std::function<std::optional<WindowsVersion>()> windowsVersion;
  std::function<Status(const std::string& packagePath)> installTask;
  std::function<void(const std::string& path)> deleteFile;

  // After installation.
  std::function<void()> firstLaunchTask;
  std::function<Status()> createDesktopShortcut;
  std::function<void()> killCodex;
  std::function<Status()> launchCodex;
  std::function<void(std::chrono::milliseconds)> sleep;
};

}  // namespace tw
