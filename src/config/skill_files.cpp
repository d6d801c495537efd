#include "config/skill_files.h"

namespace tw {
namespace embedded {
std::span<const unsigned char> skillQuillmarshImageSkillMd();
std::span<const unsigned char> skillQuillmarshImageGenImagePs1();
}  // namespace embedded

std::span<const SkillFileEntry> skillFiles() {
  static constexpr SkillFileEntry entries[] = {
      {"skills", true, nullptr},
      {"skills/quillmarsh-image", true, nullptr},
      {"skills/quillmarsh-image/SKILL.md", false, &embedded::skillQuillmarshImageSkillMd},
      {"skills/quillmarsh-image/scripts", true, nullptr},
      {"skills/quillmarsh-image/scripts/gen_image.ps1", false, &embedded::skillQuillmarshImageGenImagePs1},
  };
  return entries;
}

}  // namespace tw
