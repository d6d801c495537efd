#include "relay/failure_words.h"

namespace tw {
namespace {

// The values of winhttp.h, spelled out so that the portable build needs no Windows header;
// the Windows build checks them against the header (winhttp_win32.cpp).
struct Words {
  unsigned long code;
  const char* sentence;
};
constexpr Words kWords[] = {
    {12002, "连接服务器超时，网络可能很慢或不稳定，请换一个网络或稍后重试。"},                             // TIMEOUT
    {12007, "无法解析服务器的域名，请检查网络连接和 DNS 设置（或是否需要设置代理）。"},                   // NAME_NOT_RESOLVED
    {12029, "无法连接到服务器，请检查网络连接、防火墙或代理设置（HTTPS_PROXY）。"},                       // CANNOT_CONNECT
    {12030, "与服务器的连接意外中断，请检查网络是否稳定后重试。"},                                       // CONNECTION_ERROR
    {12152, "服务器返回了无法识别的响应，可能是代理或网络设备干扰了连接。"},                               // INVALID_SERVER_RESPONSE
    {12175, "与服务器建立安全连接失败（证书或加密设置有问题），请检查系统时间是否正确，或是否有软件拦截了 HTTPS。"},  // SECURE_FAILURE
    {12157, "与服务器建立安全连接失败，请通过 Windows 更新更新系统后重试。"},                             // SECURE_CHANNEL_ERROR
    {12037, "服务器证书显示已过期或尚未生效，多半是这台电脑的日期和时间不对：请在「设置 → 时间和语言」中校准时间后重试。"},  // SECURE_CERT_DATE_INVALID
    {12038, "服务器证书与网址不符，连接可能被网络设备或代理劫持，请换一个网络后重试。"},                   // SECURE_CERT_CN_INVALID
    {12045, "服务器证书的颁发机构不受这台电脑信任，请通过 Windows 更新更新根证书，或检查是否有软件拦截了 HTTPS。"},  // SECURE_INVALID_CA
    {12057, "无法检查服务器证书是否已吊销，请检查网络或代理设置后重试。"},                               // SECURE_CERT_REV_FAILED
    {12169, "服务器证书无效，请检查系统时间是否正确，或是否有软件拦截了 HTTPS。"},                         // SECURE_INVALID_CERT
    {12170, "服务器证书已被吊销，请联系中转站客服。"},                                                     // SECURE_CERT_REVOKED
};

}  // namespace

std::string winHttpFailureWords(unsigned long code) {
  for (const Words& w : kWords)
    if (w.code == code) return w.sentence;
  return {};
}

std::string downloadStatusWords(int status) {
  if (status == 403) return "：下载服务器拒绝提供安装包，请联系中转站客服。";
  if (status == 404) return "：下载服务器上没有这个安装包，请联系中转站客服。";
  if (status == 407) return "：代理服务器拒绝了请求（需要身份验证），请检查 HTTPS_PROXY 中的用户名和密码。";
  if (status >= 500 && status <= 599) return "：下载服务器出现故障，请稍后重试；问题持续时请联系中转站客服。";
  return {};
}

}  // namespace tw
