#include "host/commands.h"

#include <initializer_list>

#include "base/fixed_names.h"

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

// The app's processes are those whose image lies in the folder of an installed package of the
// app. Their names prove nothing: codex.exe is also the Codex CLI, node_repl an editor's agent
// server, crashpad_handler.exe the crash reporter of most Electron and Chromium programs. A
// process whose path cannot be read (another user's, an elevated one) could not be ended anyway.
constexpr std::string_view appProcessLines[] = {
    R"($roots = @(Get-AppxPackage -Name '*OpenAI.Codex*' -ErrorAction SilentlyContinue | ForEach-Object { $_.InstallLocation } | Where-Object { $_ } | ForEach-Object { $_.TrimEnd('\') + '\' }))",
    R"(function Get-AppProcess {)",
    R"(    if ($roots.Count -eq 0) { return })",
    R"(    Get-Process -ErrorAction SilentlyContinue | Where-Object {)",
    R"(        $path = $null)",
    R"(        try { $path = $_.Path } catch {})",
    R"(        $path -and @($roots | Where-Object { $path.StartsWith($_, [StringComparison]::OrdinalIgnoreCase) }).Count -gt 0)",
    R"(    })",
    R"(})",
};

std::string withAppProcesses(std::initializer_list<std::string_view> body) {
  std::string out;
  for (std::string_view l : appProcessLines) out += "\n" + std::string(l);
  for (std::string_view l : body) out += "\n" + std::string(l);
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

std::string runningQuery() { return withAppProcesses({"@(Get-AppProcess).Count"}); }

std::string stopScript() {
  return withAppProcesses({
      R"(Get-AppProcess | Stop-Process -Force -ErrorAction SilentlyContinue)",
      R"($deadline = (Get-Date).AddSeconds(20))",
      R"(while ((Get-Date) -lt $deadline) {)",
      R"(    if (-not (Get-AppProcess)) { break })",
      R"(    Start-Sleep -Milliseconds 500)",
      R"(})",
      R"(exit 0)",
  });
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

std::string installCommand(std::string_view packagePath) {
  return "try{[Console]::OutputEncoding=[System.Text.Encoding]::UTF8}catch{}; Add-AppxPackage -Path '" +
         psSingleQuoteEscape(packagePath) + "'";
}

std::string appVolumeQuery() { return "(Get-AppxDefaultVolume -ErrorAction SilentlyContinue).PackageStorePath"; }

std::string deploymentLogQuery(std::string_view activityId) {
  return "try{[Console]::OutputEncoding=[System.Text.Encoding]::UTF8}catch{}; Get-AppPackageLog -ActivityID '" +
         psSingleQuoteEscape(activityId) +
         "' -ErrorAction SilentlyContinue | Select-Object -First 12 | ForEach-Object { [string]$_.Id + ' ' + $_.Message }";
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

std::string cleanupTaskNamePrefix() { return std::string(legacyCleanupTaskName) + "-"; }

std::string legacyTaskLeftNote() { return "旧的共用清理计划任务不能确认属于当前用户，已保留："; }

std::string cleanupTaskScript(std::string_view programPath, std::string_view family) {
  // One task per user: the name, the trigger and the principal carry the user's SID, which
  // names local, Microsoft, domain and Entra ID accounts alike (a standard user may neither
  // replace another user's task nor register a logon trigger for every user). The action is
  // the wizard's windowless program, quoted because the profile's path may hold blanks, and the
  // family of the package this run found, which the program asks Windows about. A laptop on
  // battery must run it too. Errors come back as UTF-8 text for the log.
  //
  // The one shared task of earlier versions goes once the new one is registered, and only when
  // the SID its definition stores is this user's. Principal.UserId of Get-ScheduledTask is a
  // bare account name even then, and translating a name back can pick another account (a PC
  // named like its user, a local account named like a domain one) or fail (Entra ID): the task's
  // own XML is read instead, and a task whose owner it cannot prove is left and named in the log.
  const std::string legacy = psSingleQuoteEscape(legacyCleanupTaskName);
  std::string action = "$action = New-ScheduledTaskAction -Execute '\"" + psSingleQuoteEscape(programPath) + "\"'";
  if (!family.empty()) action += " -Argument '" + psSingleQuoteEscape(family) + "'";
  return joinLines({
                            R"(try{[Console]::OutputEncoding=[System.Text.Encoding]::UTF8}catch{})",
                            R"($sid = [Security.Principal.WindowsIdentity]::GetCurrent().User.Value)",
                            "$taskName = '" + psSingleQuoteEscape(cleanupTaskNamePrefix()) + "' + $sid",
                            action,
                            R"($trigger = New-ScheduledTaskTrigger -AtLogOn -User $sid)",
                            R"($principal = New-ScheduledTaskPrincipal -UserId $sid -LogonType Interactive -RunLevel Limited)",
                            R"($settings = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries -ExecutionTimeLimit (New-TimeSpan -Minutes 1))",
                            R"(Register-ScheduledTask -TaskName $taskName -Action $action -Trigger $trigger -Principal $principal -Settings $settings -Force -ErrorAction Stop | Out-Null)",
                            "$old = Get-ScheduledTask -TaskPath '\\' -TaskName '" + legacy + "' -ErrorAction SilentlyContinue",
                            R"(if ($old) {)",
                            R"(    $owners = @())",
                            "    try { $owners = @(([xml](Export-ScheduledTask -TaskPath '\\' -TaskName '" + legacy +
                                "' -ErrorAction Stop)).Task.Principals.Principal | ForEach-Object { $_.UserId }) } catch {}",
                            R"(    if ($owners.Count -eq 1 -and $owners[0] -is [string] -and $owners[0] -eq $sid) {)",
                            "        Unregister-ScheduledTask -TaskPath '\\' -TaskName '" + legacy + "' -Confirm:$false",
                            R"(    } else {)",
                            "        '" + psSingleQuoteEscape(legacyTaskLeftNote()) + "' + ($owners -join ', ')",
                            R"(    })",
                            R"(})",
                        },
                        true, true);
}

std::string cleanupTaskRemovalScript() {
  return joinLines({
                       R"(try{[Console]::OutputEncoding=[System.Text.Encoding]::UTF8}catch{})",
                       R"($sid = [Security.Principal.WindowsIdentity]::GetCurrent().User.Value)",
                       "$taskName = '" + psSingleQuoteEscape(cleanupTaskNamePrefix()) + "' + $sid",
                       R"(if (Get-ScheduledTask -TaskPath '\' -TaskName $taskName -ErrorAction SilentlyContinue) {)",
                       R"(    Unregister-ScheduledTask -TaskPath '\' -TaskName $taskName -Confirm:$false -ErrorAction Stop)",
                       R"(})",
                   },
                   true, true);
}

}  // namespace tw
