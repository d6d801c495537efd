// The skill carried inside the program: the tree's order and the files' form.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/skill_files.h"

namespace tw {
namespace {

// Takes file entries only. In a directory entry bytes is null, which the tree-order test below
// checks, so calling it there would go through a null pointer.
std::string bytesOf(const SkillFileEntry& e) {
  const auto b = e.bytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string embedded(std::string_view path) {
  for (const SkillFileEntry& e : skillFiles())
    if (e.path == path) return bytesOf(e);
  // ADD_FAILURE records the failure but does not stop the test, so the caller goes on with an
  // empty text and its own checks fail as well.
  ADD_FAILURE() << "missing " << path;
  return {};
}

TEST(SkillFilesTest, TreeIsVisitedDepthFirstInByteOrder) {
  std::vector<std::string> seen;
  for (const SkillFileEntry& e : skillFiles()) {
    seen.push_back(std::string(e.path) + (e.isDirectory ? "/" : ""));
    EXPECT_EQ(e.isDirectory, e.bytes == nullptr) << e.path;
  }
  // A parent comes before its children, and byte order puts "SKILL.md" ahead of "scripts" because
  // 'S' (0x53) sorts before 's' (0x73).
  EXPECT_EQ(seen, (std::vector<std::string>{"skills/", "skills/quillmarsh-image/", "skills/quillmarsh-image/SKILL.md",
                                            "skills/quillmarsh-image/scripts/",
                                            "skills/quillmarsh-image/scripts/gen_image.ps1"}));
}

TEST(SkillFilesTest, EmbeddedBytesAreTheAssets) {
  for (const SkillFileEntry& e : skillFiles()) {
    if (e.isDirectory) continue;
    // Binary mode keeps Windows from turning CR LF into LF on reading, which would hide a
    // difference from the embedded bytes.
    std::ifstream in(std::string(TW_SOURCE_DIR) + "/assets/" + std::string(e.path), std::ios::binary);
    ASSERT_TRUE(in.good()) << e.path;
    EXPECT_EQ(bytesOf(e), std::string(std::istreambuf_iterator<char>(in), {})) << e.path;
  }
}

TEST(SkillFilesTest, FileForms) {
  struct Case {
    const char* path;
    bool bom;
  } cases[] = {{"skills/quillmarsh-image/SKILL.md", false},
               {"skills/quillmarsh-image/scripts/gen_image.ps1", true}};
  for (const Case& c : cases) {
    const std::string text = embedded(c.path);
    // SKILL.md has to go without a BOM because its front matter must start at the first byte;
    // Windows PowerShell needs one to read a script as UTF-8 rather than in the ANSI code page.
    EXPECT_EQ(startsWith(text, "\xEF\xBB\xBF"), c.bom) << c.path;
    EXPECT_FALSE(contains(text, "\r")) << c.path << " has CR";
    EXPECT_TRUE(endsWith(text, "\n") && !endsWith(text, "\n\n")) << c.path << " must end with one LF";
    EXPECT_EQ(sanitizeUtf8(text), text) << c.path << " is not valid UTF-8";
  }
}

TEST(SkillFilesTest, SkillMdFrontMatterAndSectionsInOrder) {
  const std::string md = embedded("skills/quillmarsh-image/SKILL.md");
  EXPECT_TRUE(startsWith(md, "---\nname: \"quillmarsh-image\"\ndescription: \"")) << md.substr(0, 80);
  EXPECT_TRUE(contains(md, "\"\nmetadata:\n  short-description: 生成图片（通过已配置的接口）\n---\n"));
  const char* headings[] = {"\n# 生成图片\n",       "\n## 怎么调用\n",     "\n## 参数\n",
                            "\n## ⚠️ 第一次调用必须先申请联网批准\n", "\n## 使用要点\n",
                            "\n## 关于尺寸 —— 重要\n", "\n## 写 prompt 的建议\n", "\n## 出错时\n"};
  size_t at = 0;
  for (const char* h : headings) {
    const size_t found = md.find(h, at);
    // Must stop the test here: npos + 1 wraps to 0, and the next search would start again from the
    // top.
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << h;
    // Steps past the leading line feed only. In "\n# A\n## B\n" the feed that ends the first
    // heading also begins the second, so skipping the whole match would miss an adjacent heading.
    at = found + 1;
  }
  EXPECT_TRUE(contains(md, "\n```powershell\npowershell -NoProfile -ExecutionPolicy Bypass -File "
                           "\"$env:USERPROFILE\\.codex\\skills\\quillmarsh-image\\scripts\\gen_image.ps1\" "
                           "-Prompt \"<图片描述>\" -Out \"<保存路径.png>\"\n```\n"));
}

}  // namespace
}  // namespace tw
