#include "host/deployment_errors.h"

#include <gtest/gtest.h>

#include <set>

namespace tw {
namespace {

using enum DeploymentAction;

// Installer outputs as Add-AppxPackage prints them (Windows PowerShell 5.1, English and Chinese
// Windows), each with the code and the action the wizard takes.
TEST(DeploymentErrors, InstallerTextsGiveTheirCodeAndAction) {
  const struct {
    const char* name;
    std::string output;
    std::optional<uint32_t> code;
    DeploymentAction action;
  } rows[] = {
      {"English, with the error line and the note",
       "Add-AppxPackage : Deployment failed with HRESULT: 0x80073D02, The package could not be installed because "
       "resources it\nmodifies are currently in use.\nerror 0x80073D02: Unable to install because the following apps "
       "need to be closed\nOpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0.\nNOTE: For additional information, look for "
       "[ActivityId] 1646cfef-972e-0001-bae2-46162e97d401 in the Event Log or use\nthe command line Get-AppPackageLog "
       "-ActivityID 1646cfef-972e-0001-bae2-46162e97d401\nAt line:1 char:1",
       0x80073D02, retryAfterStop},
      {"Chinese",
       "Add-AppxPackage : 部署失败，原因是 HRESULT: 0x80073D06, 无法安装程序包，因为已安装此程序包的更高版本。\n"
       "错误 0x80073D06: 由于已安装了更高版本，因此无法安装程序包 OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0。\n"
       "注意: 有关其他信息，请在事件日志中查找 [ActivityId] 0bc1c0d0-0f28-0000-e7be-c20b280fd501，或使用命令行 "
       "Get-AppPackageLog -ActivityID 0bc1c0d0-0f28-0000-e7be-c20b280fd501",
       0x80073D06, checkRegistered},
      {"mixed: English prefix, Chinese body",
       "Add-AppxPackage : Deployment failed with HRESULT: 0x80073CFB, 已安装提供的程序包，并且已阻止重新安装该程序包。",
       0x80073CFB, checkRegistered},
      {"Chinese without the error line", "Add-AppxPackage : 部署失败，原因是 HRESULT: 0x80073CF0, 无法打开包。", 0x80073CF0,
       redownload},
      {"error line only", "error 0x800B0100: 应用包必须具有数字签名才能安装。", 0x800B0100, redownload},
      // Another copy of the same signed file would meet the same untrusted root.
      {"Chinese error line only, untrusted root", "错误 0x800B0109: 根证书不受信任。", 0x800B0109, explain},
      {"registration refused for the firewall",
       "Deployment failed with HRESULT: 0x80073CF6, 无法注册程序包。\nerror 0x800706D9: 注册 windows.firewallRules "
       "扩展时出错：终结点映射器中没有更多的终结点可用。",
       0x80073CF6, firewallRepairThenRetry},
      {"registration refused for another reason", "Deployment failed with HRESULT: 0x80073CF6, Package could not be registered.",
       0x80073CF6, explain},
      {"policy, full-width colon", "部署失败，原因是 HRESULT：0x80073CFF, 若要安装此应用程序，你需要具有开发人员许可证。",
       0x80073CFF, explain},
      {"bare code", "0x80073D01", 0x80073D01, explain},
      {"bare code in a sentence", "安装被拒绝（0x80070070）", 0x80070070, explain},
      {"unknown code", "Deployment failed with HRESULT: 0x80073CF9, Install failed.", 0x80073CF9, explain},
      {"no code at all", "exit status 1", std::nullopt, explain},
      {"lower-case digits are not Windows' form", "部署失败 0x80073d0a", std::nullopt, explain},
      {"the HRESULT wins over an earlier inner code", "error 0xC000003A: blocked\nHRESULT: 0x80073CF9", 0x80073CF9,
       explain},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(findDeploymentHresult(r.output), r.code);
    EXPECT_EQ(deploymentAction(r.output), r.action);
    EXPECT_EQ(deploymentHresultOf(makeError("安装失败：" + r.output)), r.code);
  }
}

TEST(DeploymentErrors, TheTableHoldsEveryCodeOnceWithASentence) {
  const std::set<uint32_t> wanted = {0x80073D02, 0x80073D06, 0x80073CFB, 0x80073CF0, 0x800B0100, 0x800B0109,
                                     0x80073CF6, 0x80073CFF, 0x80073D01, 0x80073CFD, 0x80073CF3, 0x80073CF4,
                                     0x80070070, 0x80073D10, 0x80073D19, 0x80070005, 0x80073D0A};
  std::set<std::pair<uint32_t, uint32_t>> keys;
  std::set<uint32_t> codes;
  for (const DeploymentCode& c : deploymentCodes()) {
    SCOPED_TRACE(hresultHex(c.hresult));
    EXPECT_TRUE(keys.insert({c.hresult, c.inner}).second) << "listed twice";
    codes.insert(c.hresult);
    EXPECT_NE(std::string(c.name).find("_"), std::string::npos);
    // A sentence says what happened and what to do: at least two clauses, ending in a full stop.
    const std::string s = c.sentence;
    EXPECT_GE(s.size(), 30u);
    EXPECT_EQ(s.substr(s.size() - 3), "。");
    // The sentence must not name another code, or the error text would classify differently.
    const std::optional<uint32_t> named = findDeploymentHresult(s);
    EXPECT_TRUE(!named || *named == c.hresult || *named == c.inner);
  }
  EXPECT_EQ(codes, wanted);
}

TEST(DeploymentErrors, TheErrorTextLeadsWithTheSentenceAndKeepsTheOutputWithoutTheNote) {
  const std::string output =
      "Add-AppxPackage : 部署失败，原因是 HRESULT: 0x80073CFF, 若要安装此应用程序，你需要具有开发人员许可证。\n"
      "注意: 有关其他信息，请在事件日志中查找 [ActivityId] 0bc1c0d0-0f28-0000-e7be-c20b280fd501，或使用命令行 "
      "Get-AppPackageLog -ActivityID 0bc1c0d0-0f28-0000-e7be-c20b280fd501\n所在位置 行:1 字符: 1";
  const std::string text = describeInstallFailure("exit status 1", output);
  const DeploymentCode* row = classifyDeployment(output);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(text, std::string(row->sentence) +
                      "\n\n0x80073CFF（ERROR_INSTALL_POLICY_FAILURE）\nexit status 1\nAdd-AppxPackage : 部署失败，原因是 "
                      "HRESULT: 0x80073CFF, 若要安装此应用程序，你需要具有开发人员许可证。\n所在位置 行:1 字符: 1");
  EXPECT_EQ(deploymentActivityId(output), "0bc1c0d0-0f28-0000-e7be-c20b280fd501");
  EXPECT_NE(logNoteOf(output).find("Get-AppPackageLog"), std::string::npos);
  // The text of the error classifies as the output did: the flow acts on it.
  EXPECT_EQ(deploymentHresultOf(makeError(text)), 0x80073CFFu);

  // An unknown code keeps the text it had: the run's error and the output.
  EXPECT_EQ(describeInstallFailure("exit status 1", "HRESULT: 0x80073CF9, Install failed."),
            "exit status 1\nHRESULT: 0x80073CF9, Install failed.");
  // A missing framework is named as Windows names it.
  const std::string dep = describeInstallFailure(
      "exit status 1", "HRESULT: 0x80073CF3\nProvide the framework \"Microsoft.VCLibs.140.00.UWPDesktop\" published by");
  EXPECT_NE(dep.find("缺少的组件：Microsoft.VCLibs.140.00.UWPDesktop。"), std::string::npos) << dep;
  // An activity id that is not a GUID never reaches a command.
  EXPECT_EQ(deploymentActivityId("[ActivityId] 0bc1c0d0'; calc; '0000-e7be-c20b280fd50"), std::nullopt);
}

}  // namespace
}  // namespace tw
