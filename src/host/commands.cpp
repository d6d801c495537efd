#include "host/commands.h"

#include <initializer_list>

namespace tw {
namespace {

// Lines joined by line feeds; "leading" puts one before the first, "trailing" one after each.
std::string joinLines(std::initializer_list<std::string_view> lines, bool leading, bool trailing) {
  std::string out = leading ? "\n" : "";
  bool first = true;
  for (std::string_view l : lines) {
    if (!first && !trailing) out += '\n';
    out += l;
    if (trailing) out += '\n';
    first = false;
  }
  return out;
}

}  // namespace

std::string psSingleQuoteEscape(std::string_view value) {
  static constexpr std::string_view typographic[] = {"\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size();) {
    if (value[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool doubled = false;
    for (std::string_view q : typographic) {
      if (value.substr(i, q.size()) == q) {
        out += q;
        out += q;
        i += q.size();
        doubled = true;
        break;
      }
    }
    if (!doubled) out += value[i++];
  }
  return out;
}

std::string packageFamilyQuery() {
  return "(Get-AppxPackage -Name '*OpenAI.Codex*' | Select-Object -First 1).PackageFamilyName";
}

std::string stopScript() {
  return joinLines({
                            R"($names = '^(ChatGPT|Codex|node_repl|codex-computer-use|crashpad_handler)$')",
                            R"(Get-Process -ErrorAction SilentlyContinue |)",
                            R"(    Where-Object { $_.ProcessName -match $names } |)",
                            R"(    Stop-Process -Force -ErrorAction SilentlyContinue)",
                            R"($deadline = (Get-Date).AddSeconds(20))",
                            R"(while ((Get-Date) -lt $deadline) {)",
                            R"(    $alive = Get-Process -ErrorAction SilentlyContinue | Where-Object { $_.ProcessName -match $names })",
                            R"(    if (-not $alive) { break })",
                            R"(    Start-Sleep -Milliseconds 500)",
                            R"(})",
                            R"(exit 0)",
                        },
                        true, false);
}

std::string accountQuery() { return "[Security.Principal.WindowsIdentity]::GetCurrent().User.Value"; }

std::string uacQuery() {
  return R"((Get-ItemProperty 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System' -ErrorAction SilentlyContinue).EnableLUA)";
}

std::string serviceStatusQuery() { return "(Get-Service -Name mpssvc -ErrorAction SilentlyContinue).Status"; }

std::string repairScript() {
  return joinLines({
                       R"($ErrorActionPreference = 'SilentlyContinue')",
                       R"(foreach ($s in 'BFE','mpssvc') {)",
                       R"(  sc.exe config $s start= auto | Out-Null)",
                       R"(  Set-ItemProperty -Path ("HKLM:\SYSTEM\CurrentControlSet\Services\" + $s) -Name Start -Value 2 -Force)",
                       R"(  Start-Service -Name $s)",
                       R"(})",
                   },
                   false, false);
}

std::string elevationLine(std::string_view encodedRepairScript) {
  return "Start-Process powershell -Verb RunAs -Wait -WindowStyle Hidden -ArgumentList "
         "'-NoProfile','-EncodedCommand','" +
         std::string(encodedRepairScript) + "'";
}

std::string installCommand(std::string_view packagePath) {
  return "try{[Console]::OutputEncoding=[System.Text.Encoding]::UTF8}catch{}; Add-AppxPackage -Path '" +
         psSingleQuoteEscape(packagePath) + "'";
}

std::string shortcutIconLine(std::string_view iconPath) {
  return "$shortcut.IconLocation = '" + psSingleQuoteEscape(iconPath) + ", 0'\n";
}

std::string iconSearchBlock() {
  return joinLines({
                            R"($iconPath = '')",
                            R"($alias = Get-ChildItem "$env:LOCALAPPDATA\Microsoft\WindowsApps" -Filter '*codex*' -ErrorAction SilentlyContinue | Select-Object -First 1)",
                            R"(if ($alias) { $iconPath = $alias.FullName })",
                            R"(if (-not $iconPath) {)",
                            R"(    $pkg = Get-AppxPackage -Name '*Codex*' -ErrorAction SilentlyContinue | Select-Object -First 1)",
                            R"(    if ($pkg) {)",
                            R"(        $exe = Get-ChildItem $pkg.InstallLocation -Filter '*.exe' -Recurse -ErrorAction SilentlyContinue | Select-Object -First 1)",
                            R"(        if ($exe) { $iconPath = $exe.FullName })",
                            R"(    })",
                            R"(})",
                            R"(if ($iconPath) { $shortcut.IconLocation = "$iconPath, 0" })",
                        },
                        true, true);
}

std::string shortcutScript(std::string_view appEntry, std::string_view iconPath) {
  const std::string iconBlock = iconPath.empty() ? iconSearchBlock() : shortcutIconLine(iconPath);
  return joinLines({
                            "$aumid = '" + psSingleQuoteEscape(appEntry) + "'",
                            R"($shell = New-Object -ComObject WScript.Shell)",
                            R"($desktop = [System.Environment]::GetFolderPath('Desktop'))",
                            R"($shortcut = $shell.CreateShortcut("$desktop\ChatGPT.lnk"))",
                            R"($shortcut.TargetPath = 'explorer.exe')",
                            R"($shortcut.Arguments = "shell:AppsFolder\$aumid")",
                            iconBlock + "$shortcut.Save()",
                        },
                        true, true);
}

std::string cleanupCommand() {
  // The shortcut was saved where the system keeps the Desktop, which OneDrive backup or a
  // redirected folder moves away from %USERPROFILE%\Desktop; Join-Path fails on an empty
  // answer rather than pointing at the root of the drive.
  return R"(if (-not (Get-AppxPackage -Name "*OpenAI.Codex*")) { $lnk = Join-Path ([Environment]::GetFolderPath('Desktop')) 'ChatGPT.lnk'; if (Test-Path -LiteralPath $lnk) { Remove-Item -LiteralPath $lnk -Force } })";
}

std::string cleanupTaskScript() {
  // The action's argument is read back with the Windows command-line rules, so the double
  // quotes inside the clean-up command are escaped as \" (the command has no backslash
  // before a quote nor at its end); unescaped, they would be stripped and the command broken.
  // A logon trigger for any user may be registered only by an elevated caller: the trigger
  // and the principal name the user who runs the wizard. Errors come back as UTF-8 text for
  // the log, as the install command's do.
  return joinLines({
                            R"(try{[Console]::OutputEncoding=[System.Text.Encoding]::UTF8}catch{})",
                            R"($taskName = 'Quillmarsh-CodexShortcutCleanup')",
                            "$ps = '" + psSingleQuoteEscape(cleanupCommand()) + "'",
                            R"($action = New-ScheduledTaskAction -Execute 'powershell.exe' -Argument ('-NoProfile -WindowStyle Hidden -Command "' + $ps.Replace('"', '\"') + '"'))",
                            R"($user = [Security.Principal.WindowsIdentity]::GetCurrent().Name)",
                            R"($trigger = New-ScheduledTaskTrigger -AtLogOn -User $user)",
                            R"($principal = New-ScheduledTaskPrincipal -UserId $user -LogonType Interactive -RunLevel Limited)",
                            R"($settings = New-ScheduledTaskSettingsSet -ExecutionTimeLimit (New-TimeSpan -Minutes 1))",
                            R"(Register-ScheduledTask -TaskName $taskName -Action $action -Trigger $trigger -Principal $principal -Settings $settings -Force | Out-Null)",
                        },
                        true, true);
}

}  // namespace tw
