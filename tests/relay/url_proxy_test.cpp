#include <gtest/gtest.h>

#include "relay/http.h"
#include "relay/proxy.h"
#include "relay/url.h"

namespace tw {
namespace {

Url url(const char* text) {
  Result<Url> u = parseUrl(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : Url{};
}

TEST(ParseUrl, PartsAndDefaults) {
  Url u = url("HTTPS://User:p%40ss@Example.COM:8443/a/b?q=1#frag");
  EXPECT_EQ(u.scheme, "https");
  EXPECT_EQ(u.host, "example.com");
  EXPECT_EQ(u.port, 8443);
  EXPECT_EQ(u.user, "User");
  EXPECT_EQ(u.password, "p@ss");
  EXPECT_EQ(u.target, "/a/b?q=1");
  Url v6 = url("http://[::1]/");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, 80);
  EXPECT_EQ(hostPort(v6), "[::1]:80");
  EXPECT_EQ(url("https://h?x").target, "/?x");
  for (const char* bad : {"ftp://h/", "http:///x", "http://h:0/", "http://h:99999/", "http://h/a b", "no-scheme"})
    EXPECT_FALSE(parseUrl(bad)) << bad;
}

TEST(ResolveLocation, AbsoluteRootRelativeAndRelative) {
  Url base = url("https://a.test:444/dir/file?q");
  EXPECT_EQ(resolveLocation(base, "http://b.test/x")->host, "b.test");
  EXPECT_EQ(resolveLocation(base, "//c.test/y")->scheme, "https");
  Url root = *resolveLocation(base, "/other");
  EXPECT_EQ(root.host, "a.test");
  EXPECT_EQ(root.port, 444);
  EXPECT_EQ(root.target, "/other");
  EXPECT_EQ(resolveLocation(base, "next.msix")->target, "/dir/next.msix");
}

TEST(Proxy, ChoiceTable) {
  struct Case {
    const char* target;
    ProxyEnv env;
    const char* want;  // "host:port", "direct" or "error"
  } cases[] = {
      {"https://relay.test/v1", {"http://p.test:3128", "", ""}, "p.test:3128"},
      {"http://relay.test/v1", {"http://p.test:3128", "", ""}, "direct"},  // https proxy only for https
      {"http://relay.test/v1", {"", "p2.test:8080", ""}, "p2.test:8080"},   // no scheme means http
      {"http://relay.test/v1", {"", "http://p2.test", ""}, "p2.test:80"},
      {"https://127.0.0.1:8443/", {"http://p.test:1", "", ""}, "direct"},  // loopback never proxied
      {"https://localhost/", {"http://p.test:1", "", ""}, "direct"},
      {"https://[::1]/", {"http://p.test:1", "", ""}, "direct"},
      {"https://relay.test/", {"http://p.test:1", "", "*"}, "direct"},
      {"https://relay.test/", {"http://p.test:1", "", "other.test, relay.test"}, "direct"},
      {"https://api.relay.test/", {"http://p.test:1", "", "relay.test"}, "direct"},  // domain covers subdomains
      {"https://notrelay.test/", {"http://p.test:1", "", "relay.test"}, "p.test:1"},
      {"https://relay.test/", {"http://p.test:1", "", ".relay.test"}, "p.test:1"},    // subdomains only
      {"https://api.relay.test/", {"http://p.test:1", "", "*.relay.test"}, "direct"},
      {"https://RELAY.test/", {"http://p.test:1", "", "Relay.Test"}, "direct"},
      {"https://relay.test:8443/", {"http://p.test:1", "", "relay.test:443"}, "p.test:1"},
      {"https://relay.test/", {"http://p.test:1", "", "relay.test:443"}, "direct"},
      {"https://10.1.2.3/", {"http://p.test:1", "", "10.1.2.3"}, "direct"},
      {"https://10.1.2.4/", {"http://p.test:1", "", "10.1.2.3"}, "p.test:1"},
      {"https://[fe80::1]/", {"http://p.test:1", "", "[fe80::1]"}, "direct"},
      {"https://relay.test/", {"socks5://p.test:1", "", ""}, "error"},
      {"https://relay.test/", {"https://p.test:1", "", ""}, "error"},
      {"https://relay.test/", {"http://p.test:bad", "", ""}, "error"},
      {"https://relay.test/", {"  ", "", ""}, "direct"},
  };
  for (const Case& c : cases) {
    Result<std::optional<ProxyServer>> got = proxyForUrl(url(c.target), c.env);
    std::string text = !got ? "error" : !*got ? "direct" : (*got)->host + ":" + std::to_string((*got)->port);
    EXPECT_EQ(text, c.want) << c.target << " via '" << c.env.httpsProxy << "'/'" << c.env.httpProxy << "' no='"
                            << c.env.noProxy << "'";
  }
}

TEST(Proxy, CredentialsAreDecodedAndNeverInTheErrorText) {
  auto got = proxyForUrl(url("https://relay.test/"), {"http://us%20er:s3cr%3At@p.test:3128", "", ""});
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE((*got)->hasCredentials);
  EXPECT_EQ((*got)->user, "us er");
  EXPECT_EQ((*got)->password, "s3cr:t");
  auto bad = proxyForUrl(url("https://relay.test/"), {"http://u:s3cret@p.test:x", "", ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.find("s3cret"), std::string::npos);
}

TEST(RequestHeaders, AnythingButVisibleAsciiSpaceAndTabIsRefusedWithoutEchoingTheValue) {
  for (std::string value : {std::string("Bearer qm-abc\ndef"), std::string("Bearer qm-abc\rdef"),
                            std::string("Bearer qm-abc\0def", 17), std::string("Bearer qm-abc\u010adef"),
                            std::string("Bearer qm-abc\u00e9def"), std::string("Bearer qm-abc\x7f"),
                            std::string("Bearer qm-abc\x1b[0m"), std::string("Bearer qm-abc\xc4")}) {
    HttpRequest r;
    r.url = "https://relay.test/v1/models";
    r.headers = {{"Authorization", value}};
    Status st = checkRequestHeaders(r);
    ASSERT_TRUE(st.failed());
    EXPECT_EQ(st->message.find("qm-abc"), std::string::npos) << st->message;
    EXPECT_EQ(st->message.rfind("GET https://relay.test/v1/models: ", 0), 0u) << st->message;
  }
  HttpRequest good;
  good.headers = {{"Authorization", "Bearer qm-abcdef"}, {"Range", "bytes=0-1"}, {"X-Edges", " \t!~"}};
  EXPECT_TRUE(checkRequestHeaders(good).ok());
  HttpRequest badName;
  badName.headers = {{"X Bad", "v"}};
  EXPECT_TRUE(checkRequestHeaders(badName).failed());
}

TEST(UrlForDisplay, HidesPasswordsOnly) {
  EXPECT_EQ(urlForDisplay("http://u:secret@h:1/p?x=1"), "http://u:xxxxx@h:1/p?x=1");
  EXPECT_EQ(urlForDisplay("https://h/p"), "https://h/p");
}

}  // namespace
}  // namespace tw
