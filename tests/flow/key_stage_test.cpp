#include <gtest/gtest.h>

#include "fake_operations.h"
#include "flow/key_stage.h"
#include "flow/wizard.h"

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
  w.okCancelAnswers = {DialogResult::canceled,  // K1: already have a key
                       DialogResult::canceled,  // K6 first time: re-enter
                       DialogResult::ok};       // K6 second time: go on unverified
  w.textAnswers = {{DialogResult::ok, "qm-short"},       // K3
                   {DialogResult::ok, "qm-refused-key"},  // K5
                   {DialogResult::ok, "qm-unverified1"},  // K6 → re-enter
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
  const auto& k1 = w.dialogs[0];
  EXPECT_EQ(k1.text, texts::k1Text);
  EXPECT_EQ(k1.okLabel, "打开个人主页");
  EXPECT_EQ(k1.cancelLabel, "已有密钥，直接输入");
  EXPECT_EQ(k1.icon, DialogIcon::information);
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
    FakeWorld w;  // K1 OK opens the dashboard; K2 cancelled ends the stage
    w.okCancelAnswers = {DialogResult::ok};
    EXPECT_FALSE(runKeyStage(w.ops(), "qm-", "https://dash/tools/dashboard.html").has_value());
    EXPECT_EQ(w.calls, std::vector<std::string>{"browser:https://dash/tools/dashboard.html"});
    EXPECT_EQ(w.dialogs.back().kind, "text");
  }
  {
    FakeWorld w;  // K1 that failed to appear ends the run without another word
    w.okCancelAnswers = {DialogResult::failed};
    EXPECT_FALSE(runKeyStage(w.ops(), "qm-", "u").has_value());
    EXPECT_EQ(w.dialogs.size(), 1u);
  }
  {
    FakeWorld w;  // K6 failing to appear counts as re-enter
    w.okCancelAnswers = {DialogResult::canceled, DialogResult::failed};
    w.textAnswers = {{DialogResult::ok, "qm-0123456789"}, {DialogResult::ok, "qm-9876543210"}};
    w.keyChecks = {{makeError("x"), false}};
    EXPECT_EQ(runKeyStage(w.ops(), "qm-", "u"), std::optional<std::string>("qm-9876543210"));
  }
}

// A transport that answers from a script and remembers what it was asked.
struct ScriptedHttp {
  int status = 200;
  std::string body;
  std::optional<Error> failure;
  std::vector<HttpRequest> seen;
  size_t bodyRead = 0;
  bool closed = false;

  HttpTransport transport() {
    return [this](const HttpRequest& r) -> Result<HttpResponse> {
      seen.push_back(r);
      if (failure) return fail(*failure);
      HttpResponse resp;
      resp.status = status;
      resp.body.read = [this](std::span<char> buf) {
        const size_t n = std::min({buf.size(), body.size() - bodyRead, size_t(100)});  // small chunks
        std::copy_n(body.data() + bodyRead, n, buf.data());
        bodyRead += n;
        return BodyRead{n, bodyRead == body.size(), ok};
      };
      resp.body.close = [this] { closed = true; };
      return resp;
    };
  }
};

TEST(KeyStageTest, ValidateAPIKeyOutcomes) {
  {
    ScriptedHttp h;
    const KeyCheck c = validateAPIKey(h.transport(), "https://api.example/v1", "qm-abc");
    EXPECT_FALSE(c.error);
    ASSERT_EQ(h.seen.size(), 1u);
    EXPECT_EQ(h.seen[0].method, "GET");
    EXPECT_EQ(h.seen[0].url, "https://api.example/v1/models");
    EXPECT_EQ(h.seen[0].headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer qm-abc"}}));
    EXPECT_EQ(h.seen[0].timeLimit, std::chrono::milliseconds(10000));
    EXPECT_TRUE(h.closed);
  }
  for (int status : {401, 403}) {
    ScriptedHttp h;
    h.status = status;
    h.body = "denied";
    const KeyCheck c = validateAPIKey(h.transport(), "b", "k");
    ASSERT_TRUE(c.error);
    EXPECT_TRUE(c.refused);
    EXPECT_EQ(c.error->message, "服务器返回状态码 " + std::to_string(status) + "，密钥无效或已失效");
    EXPECT_EQ(h.bodyRead, 0u);
    EXPECT_TRUE(h.closed);
  }
  {
    // 500 with a long page: cut at byte 512 even inside a character, then trimmed.
    ScriptedHttp h;
    h.status = 500;
    h.body = "  \n" + std::string(508, 'x') + "错误页面";  // 3 + 508 = 511: "错" is cut after its first byte
    const KeyCheck c = validateAPIKey(h.transport(), "b", "k");
    ASSERT_TRUE(c.error);
    EXPECT_FALSE(c.refused);
    EXPECT_EQ(c.error->message, "服务器返回异常状态码 500：" + std::string(508, 'x') + "\xE9");
    EXPECT_LE(h.bodyRead, 600u);
    EXPECT_TRUE(h.closed);
  }
  {
    ScriptedHttp h;
    h.failure = makeError("GET \"https://api.example/v1/models\": timeout");
    const KeyCheck c = validateAPIKey(h.transport(), "https://api.example/v1", "qm-secret");
    ASSERT_TRUE(c.error);
    EXPECT_FALSE(c.refused);
    EXPECT_EQ(c.error->message, "网络请求失败：GET \"https://api.example/v1/models\": timeout");
    ASSERT_TRUE(c.error->cause);
  }
}

}  // namespace
}  // namespace tw
