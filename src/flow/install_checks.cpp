#include "flow/install_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "template/zip.h"

namespace tw {
namespace {

// The attributes of each element with this local name (any namespace prefix), in order.
std::vector<std::vector<std::pair<std::string, std::string>>> elements(std::string_view xml, std::string_view local) {
  std::vector<std::vector<std::pair<std::string, std::string>>> out;
  for (size_t lt = xml.find('<'); lt != std::string_view::npos; lt = xml.find('<', lt + 1)) {
    size_t p = lt + 1;
    size_t nameEnd = p;
    while (nameEnd < xml.size() && !std::strchr(" \t\r\n/>", xml[nameEnd])) ++nameEnd;
    std::string_view name = xml.substr(p, nameEnd - p);
    if (const size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (name != local) continue;
    std::vector<std::pair<std::string, std::string>> attrs;
    p = nameEnd;
    while (p < xml.size() && xml[p] != '>') {
      while (p < xml.size() && std::strchr(" \t\r\n/", xml[p])) ++p;
      const size_t eq = xml.find('=', p);
      if (eq == std::string_view::npos || xml.find('>', p) < eq) break;
      const std::string attr = trimSpace(xml.substr(p, eq - p));
      size_t q = eq + 1;
      while (q < xml.size() && std::strchr(" \t\r\n", xml[q])) ++q;
      if (q >= xml.size() || (xml[q] != '"' && xml[q] != '\'')) break;
      const size_t close = xml.find(xml[q], q + 1);
      if (close == std::string_view::npos) break;
      attrs.emplace_back(attr, std::string(xml.substr(q + 1, close - q - 1)));
      p = close + 1;
    }
    out.push_back(std::move(attrs));
  }
  return out;
}

std::string attribute(const std::vector<std::pair<std::string, std::string>>& attrs, std::string_view name) {
  for (const auto& [k, v] : attrs)
    if (k == name) return v;
  return {};
}

std::optional<WindowsVersion> parseVersion(std::string_view text) {
  unsigned a = 0, b = 0, c = 0;
  if (std::sscanf(std::string(text).c_str(), "%u.%u.%u", &a, &b, &c) != 3) return std::nullopt;
  return WindowsVersion{a, b, c};
}

bool atLeast(const WindowsVersion& running, const WindowsVersion& needed) {
  if (running.major != needed.major) return running.major > needed.major;
  if (running.minor != needed.minor) return running.minor > needed.minor;
  return running.build >= needed.build;
}

std::string versionText(const WindowsVersion& v) {
  // Windows 11 kept 10.0 and starts at build 22000; older ones are named by their number only.
  const char* product = v.major != 10 ? "Windows" : v.build >= 22000 ? "Windows 11" : "Windows 10";
  char text[64];
  std::snprintf(text, sizeof text, "%s（版本号 %u.%u.%u）", product, v.major, v.minor, v.build);
  return text;
}

int64_t mebibytesUp(int64_t bytes) { return (bytes + 1048575) / 1048576; }
int64_t mebibytesDown(int64_t bytes) { return bytes / 1048576; }

}  // namespace

Result<std::string> readPackageManifest(std::span<const unsigned char> msix) {
  Result<ZipArchive> zip = openZip(msix);
  if (!zip) return fail(zip.error());
  for (const ZipEntry& e : zip->entries) {
    if (e.name != "AppxManifest.xml") continue;
    Result<std::vector<unsigned char>> bytes = readZipEntry(*zip, e);
    if (!bytes) return fail(bytes.error());
    return std::string(bytes->begin(), bytes->end());
  }
  return fail("安装包中没有 AppxManifest.xml");
}

Result<PackageRequirements> parsePackageManifest(std::string_view xml) {
  const auto identities = elements(xml, "Identity");
  if (identities.empty()) return fail("清单中没有 Identity 元素");
  PackageRequirements needs;
  needs.architecture = asciiLower(attribute(identities.front(), "ProcessorArchitecture"));
  for (const auto& family : elements(xml, "TargetDeviceFamily"))
    needs.families.emplace_back(attribute(family, "Name"), attribute(family, "MinVersion"));
  return needs;
}

std::optional<std::string> packageUnfitReason(const PackageRequirements& needs, const WindowsVersion& running,
                                              bool arm64Host) {
  const std::string& arch = needs.architecture;
  // An ARM64 Windows 11 runs x64 apps under emulation; Windows 10 on ARM does not.
  const bool archFits = arch.empty() || arch == "neutral" || arch == "x86" ||
                        (arch == "x64" && (!arm64Host || running.build >= 22000)) ||
                        ((arch == "arm64" || arch == "arm") && arm64Host);
  if (!archFits)
    return "这个安装包是为 " + arch + " 处理器制作的，与这台电脑（" + (arm64Host ? "ARM64" : "x64") +
           "）不符，无法安装。请联系中转站客服获取适合这台电脑的安装包。";

  std::optional<WindowsVersion> lowest;
  for (const auto& [name, minVersion] : needs.families) {
    if (name != "Windows.Desktop" && name != "Windows.Universal") continue;
    const std::optional<WindowsVersion> v = parseVersion(minVersion);
    if (!v) return std::nullopt;  // a form we do not know: the installer decides
    if (atLeast(running, *v)) return std::nullopt;
    if (!lowest || atLeast(*lowest, *v)) lowest = v;
  }
  if (!lowest) return std::nullopt;
  return "ChatGPT 需要 " + versionText(*lowest) + "或更新的系统，这台电脑是 " + versionText(running) +
         "。请通过「设置 → Windows 更新」升级系统后重新运行本工具。";
}

std::optional<std::string> spaceShortage(int64_t size, int64_t onDisk, const std::optional<DiskSpace>& temp,
                                         const std::optional<DiskSpace>& install) {
  if (size <= 0) return std::nullopt;
  const int64_t download = std::max<int64_t>(0, size - std::max<int64_t>(0, onDisk));
  auto line = [](const std::string& what, const std::string& volume, int64_t need, int64_t free) {
    char text[256];
    std::snprintf(text, sizeof text, "%s %s 需要约 %lld MB 可用空间，当前只有 %lld MB。", what.c_str(), volume.c_str(),
                  static_cast<long long>(mebibytesUp(need)), static_cast<long long>(mebibytesDown(free)));
    return std::string(text);
  };
  std::string lines;
  if (temp && install && asciiLower(temp->volume) == asciiLower(install->volume)) {
    // The package stays until the installer has copied it out: both at once on one drive.
    if (temp->freeBytes < download + size)
      lines = line("下载并安装 ChatGPT 时，磁盘", temp->volume, download + size, temp->freeBytes);
  } else {
    if (temp && temp->freeBytes < download)
      lines = line("下载安装包时，临时文件夹所在的磁盘", temp->volume, download, temp->freeBytes);
    if (install && install->freeBytes < size)
      lines += (lines.empty() ? "" : "\n") + line("安装 ChatGPT 时，Windows 安装应用的磁盘", install->volume, size,
                                                   install->freeBytes);
  }
  if (lines.empty()) return std::nullopt;
  return "磁盘空间不足。\n" + lines + "\n请清理磁盘空间后重新运行本工具。";
}

}  // namespace tw
