// writeConfig against a real file system, in a home folder whose name needs wide paths and
// quoting ("张三 O'Neil"). Runs natively and, in the Windows build, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/log.h"
#include "base/fs_path.h"
#include "base/text.h"
#include "config/auth_json.h"
#include "config/config_toml.h"
#include "base/file_io.h"
#include "config/skill_files.h"
#include "config/write_config.h"
#include "support/test_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

using testing::exists;
using testing::put;
using testing::slurp;

std::string embeddedText(std::string_view entryPath) {
  for (const SkillFileEntry& e : skillFiles()) {
    if (e.path == entryPath && e.bytes) {
      const auto b = e.bytes();
      return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }
  }
  ADD_FAILURE() << "no embedded file " << entryPath;
  return {};
}

// Makes a file unwritable for this process, the way a user would: the read-only attribute
// (Windows) or permission bits (POSIX). Where those do not stop this user (Wine and POSIX both
// let root write such files) a stand-in that really refuses writes is used: a handle that denies
// sharing for write (Windows), or the immutable flag (Linux). Returns a note of what was used,
// or an empty text when nothing works here.
class Unwritable {
 public:
  explicit Unwritable(const std::string& path) : path_(path) {
#ifdef _WIN32
    const std::wstring wide = toWide(path);
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE probe = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      how_ = "read-only attribute";
      return;
    }
    CloseHandle(probe);
    lock_ = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (lock_ != INVALID_HANDLE_VALUE) how_ = "read-only attribute not enforced here; a deny-write handle";
#else
    chmod(path.c_str(), 0444);
    if (!writable()) {
      how_ = "permission bits";
      return;
    }
    int fd = open(path.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      if (ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && !writable()) {
        immutable_ = true;
        how_ = "root ignores permission bits; the immutable flag";
      }
    }
    if (fd >= 0) close(fd);
#endif
  }
  ~Unwritable() {
#ifdef _WIN32
    if (lock_ != INVALID_HANDLE_VALUE) CloseHandle(lock_);
    SetFileAttributesW(toWide(path_).c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    if (immutable_) {
      int fd = open(path_.c_str(), O_RDONLY);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) close(fd);
    }
    chmod(path_.c_str(), 0644);
#endif
  }
  const std::string& how() const { return how_; }

 private:
#ifdef _WIN32
  HANDLE lock_ = INVALID_HANDLE_VALUE;
#else
  bool writable() const {
    const int fd = open(path_.c_str(), O_WRONLY);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }
  bool immutable_ = false;
#endif
  std::string path_;
  std::string how_;
};

class WriteConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = joinPath(pathToUtf8(fs::temp_directory_path()),
                     "tw-config-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    home_ = joinPath(root_, "张三 O'Neil");
    codex_ = joinPath(home_, ".codex");
    ASSERT_FALSE(createDirectories(home_).failed());
    testing::setEnv("USERPROFILE", home_);
    testing::setEnv("CODEX_HOME", "");
    log_ = joinPath(root_, "debug.log");
    setDebugLogPath(log_);
  }
  void TearDown() override {
    setDebugLogPath({});
    std::error_code ec;
    fs::remove_all(pathFromUtf8(root_), ec);
  }
  std::string file(std::string_view name) const { return joinPath(codex_, name); }
  std::string logText() const { return exists(log_) ? slurp(log_) : std::string(); }

  std::string root_, home_, codex_, log_;
};

const char* const kSkillMd = "skills/quillmarsh-image/SKILL.md";
const char* const kScript = "skills/quillmarsh-image/scripts/gen_image.ps1";

TEST_F(WriteConfigTest, FirstRunWritesTheWholeSetAndASecondRunKeepsConfigToml) {
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-first")), "<nil>");
  EXPECT_EQ(slurp(file("config.toml")), defaultConfigToml());
  EXPECT_EQ(slurp(file("auth.json")), "{\n  \"auth_mode\": \"apikey\",\n  \"OPENAI_API_KEY\": \"qm-first\"\n}");
  EXPECT_EQ(slurp(file(kSkillMd)), embeddedText(kSkillMd));
  EXPECT_EQ(slurp(file(kScript)), embeddedText(kScript));
  // One line: the home it wrote, for whoever reads the log when Codex reads somewhere else.
  const std::string log = logText();
  EXPECT_TRUE(contains(log, "] Codex 主目录：" + codex_ + "\n")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(stat(file("auth.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the key is readable by others";
#endif

  // A later key change reaches auth.json only; the user's edits of the wizard's config.toml stay.
  const std::string edited = defaultConfigToml() + "# my note\n";
  put(file("config.toml"), edited);
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-second")), "<nil>");
  EXPECT_EQ(slurp(file("config.toml")), edited);
  EXPECT_EQ(slurp(file("auth.json")), "{\n  \"auth_mode\": \"apikey\",\n  \"OPENAI_API_KEY\": \"qm-second\"\n}");
}

TEST_F(WriteConfigTest, ExistingFilesAreMergedOrReplacedAndExtraFilesStay) {
  ASSERT_FALSE(createDirectories(joinPath(codex_, "skills/quillmarsh-image/scripts")).failed());
  const std::string userConfig = "\xEF\xBB\xBF# mine\r\nmodel = \"o3\"\r\n[mcp_servers.x]\r\ncommand = \"npx\"\r\n";
  put(file("config.toml"), userConfig);
  put(file("auth.json"), "{\"tokens\": {\"id_token\": \"a very long earlier value that must not survive\"}}\n");
  put(file(kSkillMd), "edited by the user");
  put(file("skills/quillmarsh-image/notes.txt"), "keep me");

  ASSERT_EQ(errorTextOrNil(writeConfig("qm-k")), "<nil>");
  EXPECT_EQ(slurp(file("config.toml")), mergeConfigToml(userConfig));
  EXPECT_EQ(slurp(file("auth.json")), "{\n  \"auth_mode\": \"apikey\",\n  \"OPENAI_API_KEY\": \"qm-k\"\n}");
  EXPECT_EQ(slurp(file(kSkillMd)), embeddedText(kSkillMd));
  EXPECT_EQ(slurp(file("skills/quillmarsh-image/notes.txt")), "keep me");
}

TEST_F(WriteConfigTest, HostileKeyIsEscapedInAuthJson) {
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-a&b\"c\\d<e>\tf\x01g\xffh\u2028")), "<nil>");
  EXPECT_EQ(slurp(file("auth.json")),
            "{\n  \"auth_mode\": \"apikey\",\n"
            "  \"OPENAI_API_KEY\": \"qm-a\\u0026b\\\"c\\\\d\\u003ce\\u003e\\tf\\u0001g\xEF\xBF\xBDh\\u2028\"\n}");
}

TEST_F(WriteConfigTest, EmptyUserProfileFailsAndWritesNothing) {
  testing::setEnv("USERPROFILE", "");
  EXPECT_EQ(errorTextOrNil(writeConfig("qm-k")), "无法获取用户主目录：%userprofile% is not defined");
  EXPECT_FALSE(exists(codex_));
}

TEST_F(WriteConfigTest, FileNamedCodexFailsAndWritesNothing) {
  put(codex_, "not a directory");
  const std::string err = errorTextOrNil(writeConfig("qm-k"));
  std::printf("%s\n", err.c_str());
  EXPECT_TRUE(startsWith(err, "无法创建 .codex 目录：mkdir " + codex_ + ": ")) << err;
  EXPECT_GT(err.size(), ("无法创建 .codex 目录：mkdir " + codex_ + ": ").size()) << "no system reason: " << err;
  EXPECT_EQ(slurp(codex_), "not a directory");
}

// CODEX_HOME decides where Codex reads, so it decides where the set goes; a value that is not an
// existing folder is refused with a sentence naming both, and nothing is created anywhere.
TEST_F(WriteConfigTest, CodexHomeVariableNamesTheFolderOrStopsTheRun) {
  const std::string named = joinPath(root_, "codex 家");
  const std::string missing = joinPath(root_, "typo");
  const std::string plainFile = joinPath(root_, "a-file");
  put(plainFile, "x");
  ASSERT_FALSE(createDirectories(named).failed());
  put(joinPath(named, "config.toml"), "model = \"o3\"\n");

  InstallRecord run;
  testing::setEnv("CODEX_HOME", named);
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-k", &run)), "<nil>");
  EXPECT_EQ(slurp(joinPath(named, "config.toml")), mergeConfigToml("model = \"o3\"\n"));
  EXPECT_TRUE(exists(joinPath(named, "auth.json")));
  EXPECT_TRUE(exists(joinPath(named, kSkillMd)));
  EXPECT_FALSE(exists(codex_)) << "wrote where Codex does not read";
  EXPECT_TRUE(startsWith(run.configCopy, joinPath(named, "config.toml."))) << run.configCopy;
  EXPECT_TRUE(contains(logText(), "] Codex 主目录：" + named + "（来自环境变量 CODEX_HOME）\n")) << logText();

  struct Case {
    std::string value, sentence;
  } cases[] = {
      {missing, "环境变量 CODEX_HOME 指向的文件夹「" + missing + "」不存在。"},
      {plainFile, "环境变量 CODEX_HOME 指向的文件夹「" + plainFile + "」无法作为文件夹打开（"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    testing::setEnv("CODEX_HOME", c.value);
    const std::string err = errorTextOrNil(writeConfig("qm-k"));
    EXPECT_TRUE(startsWith(err, c.sentence)) << err;
    EXPECT_TRUE(contains(err, "请改正或删除这个环境变量后重新运行本工具。")) << err;
    const Result<CodexHome> found = findCodexHome();
    EXPECT_FALSE(found.has_value());
    EXPECT_FALSE(exists(codex_));
  }
  EXPECT_FALSE(exists(missing)) << "a mistyped folder was created";
  EXPECT_EQ(slurp(plainFile), "x");
}

// The user's lines the merge takes out of effect are named in the log and kept in the record.
TEST_F(WriteConfigTest, SettingsTakenOutAreLoggedAndRecorded) {
  ASSERT_FALSE(createDirectories(codex_).failed());
  const std::string user = "forced_login_method = \"chatgpt\"\nprofile = \"work\"\n[profiles.work]\nmodel = \"o3\"\n";
  put(file("config.toml"), user);
  InstallRecord run;
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-k", &run)), "<nil>");
  const std::string log = logText();
  EXPECT_TRUE(contains(log, "] config.toml：已停用 forced_login_method = \"chatgpt\"：")) << log;
  EXPECT_TRUE(contains(log, "] config.toml：已停用 profile = \"work\"：")) << log;
  const std::string record = serializeInstallRecord(run);
  EXPECT_TRUE(contains(record, "config-key\tforced_login_method\tset\tforced_login_method = \"chatgpt\"\n")) << record;
  EXPECT_TRUE(contains(record, "config-key\tprofile\tset\tprofile = \"work\"\n")) << record;
  // The .bak holds the user's file as it was.
  ASSERT_FALSE(run.configCopy.empty());
  EXPECT_EQ(slurp(run.configCopy), user);
}

TEST_F(WriteConfigTest, FileNamedSkillsIsLoggedAndTheRunSucceeds) {
  ASSERT_FALSE(createDirectories(codex_).failed());
  put(file("skills"), "x");
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-k")), "<nil>");
  EXPECT_EQ(slurp(file("config.toml")), defaultConfigToml());
  EXPECT_TRUE(exists(file("auth.json")));
  EXPECT_EQ(slurp(file("skills")), "x");
  const std::string log = logText();
  EXPECT_TRUE(contains(log, "] 写入 skills 失败（不影响主流程）：mkdir " + file("skills") + ": ")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;  // the home's line and this one
}

TEST_F(WriteConfigTest, ConfigTomlThatCannotBeReadGetsTheDefaultOrFails) {
  // A directory of that name: the read fails, and so does writing the default text.
  ASSERT_FALSE(createDirectories(file("config.toml")).failed());
  const std::string err = errorTextOrNil(writeConfig("qm-k"));
  EXPECT_TRUE(startsWith(err, "写入 config.toml 失败：open " + file("config.toml") + ": ")) << err;
  EXPECT_FALSE(exists(file("auth.json")));
  EXPECT_FALSE(exists(file("skills")));
}

TEST_F(WriteConfigTest, ReadOnlyConfigToml) {
  ASSERT_FALSE(createDirectories(codex_).failed());
  {
    // With the marker there is nothing to write, so a read-only file is no obstacle.
    const std::string ours = "# [model_providers.quillmarsh]\nmodel_provider = \"other\"\n";
    put(file("config.toml"), ours);
    Unwritable readOnly(file("config.toml"));
    if (readOnly.how().empty()) GTEST_SKIP() << "no way to make a file unwritable for this user here";
    std::printf("config.toml made unwritable by: %s\n", readOnly.how().c_str());
    ASSERT_EQ(errorTextOrNil(writeConfig("qm-k")), "<nil>");
    EXPECT_EQ(slurp(file("config.toml")), ours);
    EXPECT_TRUE(exists(file("auth.json")));
  }
  {
    // Without it the merge cannot be written, and auth.json is not touched.
    put(file("config.toml"), "foo = 1\n");
    put(file("auth.json"), "old");
    Unwritable readOnly(file("config.toml"));
    ASSERT_FALSE(readOnly.how().empty());
    const std::string err = errorTextOrNil(writeConfig("qm-new"));
    std::printf("%s\n", err.c_str());
    EXPECT_TRUE(startsWith(err, "写入 config.toml 失败：open " + file("config.toml") + ": ")) << err;
    EXPECT_GT(err.size(), ("写入 config.toml 失败：open " + file("config.toml") + ": ").size()) << err;
    EXPECT_EQ(slurp(file("config.toml")), "foo = 1\n");
    EXPECT_EQ(slurp(file("auth.json")), "old");
  }
}

TEST_F(WriteConfigTest, RewrittenFilesKeepTheirAttributes) {
  ASSERT_FALSE(createDirectories(codex_).failed());
  put(file("auth.json"), "old");
#ifdef _WIN32
  const std::wstring wide = toWide(file("auth.json"));
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));
  if (!(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN))
    GTEST_SKIP() << "this file system does not keep the hidden attribute";
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-k")), "<nil>");
  EXPECT_TRUE(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN);
#else
  chmod(file("auth.json").c_str(), 0640);
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-k")), "<nil>");
  struct stat st;
  ASSERT_EQ(stat(file("auth.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
  EXPECT_TRUE(contains(slurp(file("auth.json")), "qm-k"));
}

// The names in the Codex home other than the ones a run always leaves (config.toml, auth.json,
// skills): kept copies, and any temporary file a failed write left behind.
std::vector<std::string> extraNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pathFromUtf8(dir), ec)) {
    const std::string name = pathToUtf8(e.path().filename());
    if (name != "config.toml" && name != "auth.json" && name != "skills") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "<name>.yyyyMMdd-HHmmss.bak" or "<name>.yyyyMMdd-HHmmss-N.bak".
bool isKeptCopyName(const std::string& name, const std::string& of) {
  if (!startsWith(name, of + ".") || !endsWith(name, ".bak")) return false;
  const std::string stamp = name.substr(of.size() + 1, name.size() - of.size() - 5);
  if (stamp.size() < 15 || stamp[8] != '-') return false;
  for (size_t i = 0; i < 15; ++i)
    if (i != 8 && !std::isdigit(static_cast<unsigned char>(stamp[i]))) return false;
  return stamp.size() == 15 || (stamp[15] == '-' && stamp.size() > 16);
}

TEST_F(WriteConfigTest, ReplacedFilesAreKeptOnceAndASecondRunTouchesNothing) {
  ASSERT_FALSE(createDirectories(codex_).failed());
  const std::string userConfig = "# mine\r\nmodel = \"o3\"\r\n[mcp_servers.x]\r\ncommand = \"npx\"\r\n";
  const std::string chatgptAuth = "{\"tokens\": {\"id_token\": \"signed in with ChatGPT\"}}\n";
  put(file("config.toml"), userConfig);
  put(file("auth.json"), chatgptAuth);

  ASSERT_EQ(errorTextOrNil(writeConfig("qm-k")), "<nil>");
  const std::string merged = slurp(file("config.toml"));
  EXPECT_EQ(merged, mergeConfigToml(userConfig));
  std::vector<std::string> names = extraNames(codex_);
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  EXPECT_TRUE(isKeptCopyName(names[0], "auth.json")) << names[0];
  EXPECT_TRUE(isKeptCopyName(names[1], "config.toml")) << names[1];
  EXPECT_EQ(slurp(joinPath(codex_, names[0])), chatgptAuth);
  EXPECT_EQ(slurp(joinPath(codex_, names[1])), userConfig);
  const std::string log = logText();
  for (const std::string& name : names)
    EXPECT_TRUE(contains(log, "] 已保留原文件副本：" + joinPath(codex_, name) + "\n")) << log;

  // The same key again: config.toml is the wizard's and auth.json holds the same bytes, so no copy.
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-k")), "<nil>");
  EXPECT_EQ(slurp(file("config.toml")), merged);
  EXPECT_EQ(extraNames(codex_), names);

  // Two new keys within the same second: each earlier auth.json is kept, none overwritten.
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-new1")), "<nil>");
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-new2")), "<nil>");
  names = extraNames(codex_);
  std::vector<std::string> kept;
  for (const std::string& name : names)
    if (startsWith(name, "auth.json.")) kept.push_back(slurp(joinPath(codex_, name)));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{serializeAuthFile({"apikey", "qm-k"}),
                                            serializeAuthFile({"apikey", "qm-new1"}), chatgptAuth}));
  for (const std::string& name : names)
    EXPECT_TRUE(isKeptCopyName(name, "auth.json") || isKeptCopyName(name, "config.toml")) << name;
}

// The second file is valid only if every kind of number in it is read as TOML means it: a
// number the parser refused would make the file "invalid" and the merge would go ahead.
TEST_F(WriteConfigTest, AMergeThatWouldBreakAValidFileWritesNothing) {
  ASSERT_FALSE(createDirectories(codex_).failed());
  for (const std::string userConfig :
       {"model_providers = { other = { base_url = \"https://x\" } }\n",
        "temperature = 0.7\ntop_p = 1e-3\nbig = 6.02E+23\nneg = -0.0\nlimit = inf\nnothing = nan\n"
        "hex = 0xDEAD_beef\nsep = 1_000.5\nwhen = 1979-05-27T07:32:00Z\n"
        "model_providers = { other = { base_url = \"https://x\", weight = 2.5 } }\n"}) {
    put(file("config.toml"), userConfig);
    put(file("auth.json"), "old");
    const std::string err = errorTextOrNil(writeConfig("qm-k"));
    EXPECT_EQ(err, "写入 config.toml 失败：现有的 config.toml 无法自动加入中转站设置，原文件未改动。"
                   "请将该文件改名备份后重新运行本工具。");
    // Where the merged text breaks, and why, is for support staff only.
    EXPECT_TRUE(contains(logText(), "] config.toml 合并后的内容不是有效的 TOML（第 ")) << logText();
    EXPECT_EQ(slurp(file("config.toml")), userConfig);
    EXPECT_EQ(slurp(file("auth.json")), "old");
    EXPECT_EQ(extraNames(codex_), std::vector<std::string>{});
  }
}

#ifndef _WIN32
// A file that is there but cannot be read (here a link that leads to itself; on a real machine a
// file another program or the system denies for now) is never taken for a missing one: the
// step fails with its own text and nothing is written over the user's file.
TEST_F(WriteConfigTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  ASSERT_FALSE(createDirectories(codex_).failed());
  for (const char* name : {"config.toml", "auth.json"}) {
    put(file("config.toml"), "foo = 1\n");
    put(file("auth.json"), "old");
    ASSERT_EQ(unlink(file(name).c_str()), 0);
    ASSERT_EQ(symlink(file(name).c_str(), file(name).c_str()), 0);
    const std::string err = errorTextOrNil(writeConfig("qm-k"));
    EXPECT_EQ(err, std::string("读取 ") + name + " 失败：open " + file(name) + ": " + strerror(ELOOP));
    struct stat st;
    ASSERT_EQ(lstat(file(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    if (std::string(name) == "auth.json") {
      EXPECT_EQ(slurp(file("config.toml")), mergeConfigToml("foo = 1\n"));
    } else {
      EXPECT_EQ(slurp(file("auth.json")), "old");
    }
    ASSERT_EQ(unlink(file(name).c_str()), 0);
    for (const std::string& extra : extraNames(codex_)) fs::remove(pathFromUtf8(joinPath(codex_, extra)));
  }
}

// Dotfile managers keep config.toml elsewhere and link it into the Codex home: the link stays a
// link and the file it points to gets the new text.
TEST_F(WriteConfigTest, ALinkedConfigTomlStaysALink) {
  ASSERT_FALSE(createDirectories(codex_).failed());
  const std::string real = joinPath(root_, "dotfiles-config.toml");
  put(real, "foo = 1\n");
  ASSERT_EQ(symlink(real.c_str(), file("config.toml").c_str()), 0);
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-k")), "<nil>");
  struct stat st;
  ASSERT_EQ(lstat(file("config.toml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(real), mergeConfigToml("foo = 1\n"));
}

// A write that the system stops part way (here the file-size limit; on a real machine a full
// disk or quota): the user's file stays whole and no copy or temporary file is left behind.
TEST_F(WriteConfigTest, AWriteCutOffMidWayLeavesTheOriginalWhole) {
  ASSERT_FALSE(createDirectories(codex_).failed());
  constexpr size_t limit = 16 * 1024;
  auto userConfigOf = [](size_t size) {
    std::string text = "# mine\nmodel = \"o3\"\n";
    while (text.size() < size) text += "[mcp_servers.s" + std::to_string(text.size()) + "]\ncommand = \"npx\"\n";
    return text.substr(0, text.rfind('\n', size) + 1);
  };
  const std::string oldAuth = "{\"OPENAI_API_KEY\": \"sk-earlier\"}";
  struct Case {
    const char* what;
    std::string userConfig;
    bool wholeRun;
  } cases[] = {
      {"writeConfig, the kept copy is cut", userConfigOf(3 * limit), true},
      {"writeConfig, the copy fits and the new file is cut", userConfigOf(limit - 60), true},
      {"writeWholeFile alone", userConfigOf(3 * limit), false},
  };
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
  for (const Case& c : cases) {
    put(file("config.toml"), c.userConfig);
    put(file("auth.json"), oldAuth);
    const std::string merged = mergeConfigToml(c.userConfig);
    ASSERT_GT(merged.size(), limit) << c.what;
    struct rlimit cut = saved;
    cut.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    const Status s = c.wholeRun ? writeConfig("qm-k") : writeWholeFile(file("config.toml"), merged, 0644);
    setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_TRUE(s.failed()) << c.what << ": the write was not stopped";
    std::printf("%s: %s\n", c.what, s->message.c_str());
    EXPECT_TRUE(contains(s->message, strerror(EFBIG))) << c.what << ": " << s->message;
    EXPECT_EQ(slurp(file("config.toml")), c.userConfig) << c.what;
    EXPECT_EQ(slurp(file("auth.json")), oldAuth) << c.what;
    EXPECT_EQ(extraNames(codex_), std::vector<std::string>{}) << c.what;
  }
  signal(SIGXFSZ, savedHandler);
  EXPECT_FALSE(contains(logText(), "已保留原文件副本")) << logText();

  // With room again the same run merges and keeps the original.
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-k")), "<nil>");
  EXPECT_EQ(slurp(file("config.toml")), mergeConfigToml(cases[2].userConfig));
  bool keptOriginal = false;
  for (const std::string& name : extraNames(codex_))
    if (isKeptCopyName(name, "config.toml")) keptOriginal = slurp(joinPath(codex_, name)) == cases[2].userConfig;
  EXPECT_TRUE(keptOriginal);
}
#endif

}  // namespace
}  // namespace tw
