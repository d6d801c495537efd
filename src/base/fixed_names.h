// Names and places of the Codex desktop app (shown to users as ChatGPT) that the wizard relies on.
#pragma once

namespace tw {
inline constexpr const char* productName = "Tarnwell";
inline constexpr const char* singleInstanceMutexName = "Quillmarsh-Tarnwell-SingleInstance";
inline constexpr const char* debugLogFileName = "tarnwell-debug.log";

inline constexpr const char* codexPackageFamilyFallback = "OpenAI.Codex_2p2nqsd0c76g0";
inline constexpr const char* codexAppEntrySuffix = "!App";
inline constexpr const char* appsFolderPrefix = "shell:AppsFolder\\";

inline constexpr const char* codexHomeDirName = ".codex";

inline constexpr const char* desktopShortcutName = "ChatGPT.lnk";
inline constexpr const char* iconFolderName = "Quillmarsh";  // under %APPDATA%
inline constexpr const char* iconFileName = "chatgpt.ico";
// The one task of earlier versions, shared by every user; each user's task now adds "-<SID>".
inline constexpr const char* legacyCleanupTaskName = "Quillmarsh-CodexShortcutCleanup";
inline constexpr const char* cleanupProgramFolder = "Programs\\Quillmarsh";  // under %LOCALAPPDATA%
inline constexpr const char* cleanupProgramName = "CodexShortcutCleanup.exe";

inline constexpr const char* packageFileX64 = "ChatGPT-x64.msix";
inline constexpr const char* packageFileArm64 = "ChatGPT-arm64.msix";
inline constexpr const char* packageDownloadPath = "/tools/install/codex/Windows/";
}  // namespace tw
