#include <gtest/gtest.h>

#include "fake_operations.h"
#include "flow/key_stage.h"

namespace tw {
namespace {

using testing::FakeWorld;
using testing::LogFile;

TEST(KeyStageTest, CleaningAndFormRules) {
  enum Verdict { valid, wrongForm, unreadable };
  struct Case {
    std::string raw, cleaned;
    Verdict verdict;
  } cases[] = {
      {"  qm-123456789  ", "qm-123456789", valid},
      {"\u3000\u00a0qm-abcdefgh\r\n", "qm-abcdefgh", valid},
      {"\r\nqm-abcdefg\r\n", "qm-abcdefg", valid},                   // exactly 10 bytes
      {"qm-abcdef", "qm-abcdef", wrongForm},                       // 9 bytes
      {"qm-qm-abcdefgh", "qm-abcdefgh", valid},                     // doubled prefix
      {"qm-qm-qm-abcdefgh", "qm-abcdefgh", valid},                  // tripled prefix
      {"QM-abcdefghij", "QM-abcdefghij", wrongForm},               // letter case matters
      {"", "", wrongForm},
      {"sk-abcdefghijk", "sk-abcdefghijk", wrongForm},
      {"qm-ab cd\tef", "qm-ab cd\tef", valid},                      // inner white space stays
      // As chat apps and web pages hand keys over: invisible format characters anywhere.
      {"qm-abc\u200bdef123", "qm-abcdef123", valid},                // zero-width space inside
      {"\ufeffqm-abcdef123", "qm-abcdef123", valid},                // byte order mark first
      {"qm-abc\u00addef\u2060123\u200d", "qm-abcdef123", valid},     // soft hyphen, word joiner, ZWJ
      {"\u200b qm-abcdef123 \u200b", "qm-abcdef123", valid},         // white space behind the invisible ones
      // Typed with a Chinese input method in full-width mode.
      {"\uff51\uff4d\uff0d\uff41\uff42\uff43\uff11\uff12\uff13\uff14", "qm-abc1234", valid},
      {"qm\uff0dabcdef123", "qm-abcdef123", valid},                   // only the hyphen full-width
      {"\u3000\uff51\uff4d-abcdef123\u3000", "qm-abcdef123", valid},
      {"\uff31\uff2d-abcdefghij", "QM-abcdefghij", wrongForm},        // full-width capitals stay capitals
      {"\uff51\uff4d-\uff51\uff4d-abcdefgh", "qm-abcdefgh", valid},  // doubled prefix, after folding
      // What cleaning cannot make a key of: its own message.
      {"qm-密钥", "qm-密钥", unreadable},
      {"qm-密钥x", "qm-密钥x", unreadable},
      {"qm-abcdefg\u010a", "qm-abcdefg\u010a", unreadable},             // U+010A: its low byte is a line feed
      {"qm-abcdefg\x7f", "qm-abcdefg\x7f", unreadable},
      {"qm-abc\x07" "xyzgh", "qm-abc\x07" "xyzgh", unreadable},  // BEL
      {"qm-abc\u00a0defgh", "qm-abc\u00a0defgh", unreadable},           // no-break space inside
      {"qm-abcdefg\xff", "qm-abcdefg\ufffd", unreadable},                // a broken byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const std::string cleaned = cleanKey(c.raw, "qm-");
    EXPECT_EQ(cleaned, c.cleaned);
    EXPECT_EQ(keyHasUnreadableCharacters(cleaned), c.verdict == unreadable);
    if (c.verdict != unreadable) {
      EXPECT_EQ(keyHasValidForm(cleaned, "qm-"), c.verdict == valid);
    }
  }
}

TEST(KeyStageTest, EachWrongKeyGetsTheMessageThatSaysWhatIsWrong) {
  FakeWorld w;
  w.okCancelAnswers = {DialogResult::canceled};
  w.textAnswers = {{DialogResult::ok, "qm-\u5bc6\u94a5x"},
                   {DialogResult::ok, "QM-abcdefghij"},
                   {DialogResult::ok, "\ufeff\uff51\uff4d\uff0d\uff4b\uff45\uff59\u200b123456\r\n"}};
  w.keyChecks = {{ok, false}};
  const auto key = runKeyStage(w.ops(), "qm-", "u");

  // The cleaned key is what the relay saw and what the flow stores.
  EXPECT_EQ(key, std::optional<std::string>("qm-key123456"));
  EXPECT_EQ(w.validatedKeys, std::vector<std::string>{"qm-key123456"});
  std::vector<std::string> errors;
  for (const auto& d : w.dialogs)
    if (d.kind == "error") errors.push_back(d.title + "|" + d.text);
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "输入错误|API Key 中含有无法识别的字符（如中文或特殊符号）。\n请回到个人主页重新复制密钥后粘贴。",
                        "输入错误|API Key 格式不正确。\n请输入以 qm- 开头的密钥。"}));
}

TEST(KeyStageTest, RoundsThroughEveryDialogUntilAKeyIsAccepted) {
  LogFile log;
  FakeWorld w;
  w.okCancelAnswers = {DialogResult::canceled,  // dashboard offer: already have a key
                       DialogResult::canceled,  // check incomplete, first time: re-enter
                       DialogResult::ok};       // check incomplete, second time: go on unverified
  w.textAnswers = {{DialogResult::ok, "qm-short"},       // wrong form
                   {DialogResult::ok, "qm-refused-key"},  // refused by the relay
                   {DialogResult::ok, "qm-unverified1"},  // check incomplete → re-enter
                   {DialogResult::ok, "qm-unverified2"}};
  w.keyChecks = {{makeError("服务器返回状态码 401，密钥无效或已失效"), true},
                 {makeError("网络请求失败：timeout"), false},
                 {makeError("网络请求失败：timeout"), false}};
  const auto key = runKeyStage(w.ops(), "qm-", "https://dash/tools/dashboard.html");

  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, "qm-unverified2");
  EXPECT_EQ(w.validatedKeys, (std::vector<std::string>{"qm-refused-key", "qm-unverified1", "qm-unverified2"}));
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "browser:https://dash/tools/dashboard.html"), 0);

  std::vector<std::string> seq;
  for (const auto& d : w.dialogs) seq.push_back(d.title);
  EXPECT_EQ(seq, (std::vector<std::string>{"获取 API Key", "输入 API Key", "输入错误", "输入 API Key", "正在验证 API Key",
                                           "验证失败", "输入 API Key", "正在验证 API Key", "验证未完成",
                                           "输入 API Key", "正在验证 API Key", "验证未完成"}));
  const auto& offer = w.dialogs[0];
  EXPECT_EQ(offer.text, texts::dashboardOffer);
  EXPECT_EQ(offer.okLabel, "打开个人主页");
  EXPECT_EQ(offer.cancelLabel, "已有密钥，直接输入");
  EXPECT_EQ(offer.icon, DialogIcon::information);
  EXPECT_EQ(w.dialogs[1].text, "请将 API Key 粘贴到下方：\n（以 qm- 开头，可在个人主页的「令牌」页面新建并复制）");
  EXPECT_EQ(w.dialogs[2].text, "API Key 格式不正确。\n请输入以 qm- 开头的密钥。");
  EXPECT_EQ(w.dialogs[2].icon, DialogIcon::error);
  EXPECT_EQ(w.dialogs[4].text, "0");  // the checking window: maximum 0
  EXPECT_EQ(w.dialogs[5].text,
            "API Key 无效：\n\n服务器返回状态码 401，密钥无效或已失效\n\n请确认从个人主页复制的密钥完整正确，然后重新输入。");
  EXPECT_EQ(w.dialogs[8].text,
            "暂时无法连接服务器验证密钥（可能是网络波动）：\n\n网络请求失败：timeout\n\n是否仍然使用该密钥继续配置？");
  EXPECT_EQ(w.dialogs[8].okLabel, "继续配置");
  EXPECT_EQ(w.dialogs[8].cancelLabel, "重新输入");
  EXPECT_EQ(w.dialogs[8].icon, DialogIcon::warning);
  // The checking window shows its fixed text and is closed after each check.
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "progress-text:正在连接服务器验证密钥..."), 3);
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "progress-close"), 3);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"进入获取 API Key 界面"});
}

TEST(KeyStageTest, DashboardOfferAndSilentEnds) {
  {
    FakeWorld w;  // OK on the dashboard offer opens it; the entry box cancelled ends the stage
    w.okCancelAnswers = {DialogResult::ok};
    EXPECT_FALSE(runKeyStage(w.ops(), "qm-", "https://dash/tools/dashboard.html").has_value());
    EXPECT_EQ(w.calls, std::vector<std::string>{"browser:https://dash/tools/dashboard.html"});
    EXPECT_EQ(w.dialogs.back().kind, "text");
  }
  {
    FakeWorld w;  // a dashboard offer that failed to appear ends the run without another word
    w.okCancelAnswers = {DialogResult::failed};
    EXPECT_FALSE(runKeyStage(w.ops(), "qm-", "u").has_value());
    EXPECT_EQ(w.dialogs.size(), 1u);
  }
  {
    FakeWorld w;  // a check-incomplete prompt failing to appear counts as re-enter
    w.okCancelAnswers = {DialogResult::canceled, DialogResult::failed};
    w.textAnswers = {{DialogResult::ok, "qm-0123456789"}, {DialogResult::ok, "qm-9876543210"}};
    w.keyChecks = {{makeError("x"), false}};
    EXPECT_EQ(runKeyStage(w.ops(), "qm-", "u"), std::optional<std::string>("qm-9876543210"));
  }
}

}  // namespace
}  // namespace tw
