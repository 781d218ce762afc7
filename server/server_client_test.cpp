// The server client against the loopback HTTPS stand-in: base addresses,
// request bodies, status rules, the answer limit and the time limit.
#include "server/server_client.h"

#include <gtest/gtest.h>

#include "server/testing/app_server.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The returned lookup owns its map, so it stays valid after the caller's temporaries are gone. A
// variable set to "" is returned as empty text, not as absent; the last address case depends on
// that difference.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(BaseUrl, EnvironmentThenConfigurationUnlessPinned) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string configured;
    std::string want_start, want_after;
  };
  const std::string built_in = "https://built.in";
  const Case cases[] = {
      {{}, "", built_in, built_in},
      {{{words::kBaseUrlEnv, "  https://env.example///  "}}, "", "https://env.example", "https://env.example"},
      {{{words::kBaseUrlEnv, " / "}}, "   ", built_in, built_in},
      {{}, " https://conf.example// ", built_in, "https://conf.example"},
      {{{words::kBaseUrlEnv, "https://env.example"}}, "https://conf.example", "https://env.example",
       "https://conf.example"},
      {{{words::kBaseUrlEnv, "https://env.example"}, {words::kBaseUrlPinnedEnv, "1"}}, "https://conf.example",
       "https://env.example", "https://env.example"},
      {{{words::kBaseUrlPinnedEnv, ""}}, "https://conf.example", built_in, "https://conf.example"},
  };
  for (const auto& c : cases) {
    auto env = env_of(c.env);
    ServerClient client(env, built_in);
    EXPECT_EQ(client.base_url(), c.want_start) << c.configured;
    client.apply_configured_address(c.configured, env);
    EXPECT_EQ(client.base_url(), c.want_after) << c.configured;
  }
}

TEST(RunId, IsSixteenHexDigits) {
  std::string a = new_run_id(), b = new_run_id();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // With 64 random bits behind each id, two equal ones in a row point to a broken source, not to
  // chance.
  EXPECT_NE(a, b);
}

class ServerClientTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.start(); }
  ServerClient client(std::chrono::milliseconds timeout = 15s) {
    return ServerClient(env_of({{words::kBaseUrlEnv, server_.base() + "/"}}), "https://unused.invalid",
                        {.timeout = timeout, .ca_pem = server_.ca_pem()});
  }
  // Declared before server_, whose initializer uses its path, and therefore destroyed after it.
  test_util::TempDir dir_;
  testing::AppServer server_{dir_.path()};
};

TEST_F(ServerClientTest, FetchConfigSendsItsFourMembersAndReturnsTheTextAsItIs) {
  std::string content_type, raw_body;
  server_.on_config([&](const httplib::Request& req, httplib::Response& res) {
    content_type = req.get_header_value("Content-Type");
    raw_body = req.body;
    // In this raw literal \n is a JSON escape, which decoding turns into a real line break. The
    // blanks around the text must survive, as removing them is left to verify_envelope_signature.
    res.set_content(R"({"config":" ZW52\nZWxvcGU= ","other":1})", "application/json");
  });
  auto c = client();
  auto got = c.fetch_config("dev-1", "0123456789abcdef", "20261026");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, " ZW52\nZWxvcGU= ");
  // Comparing the whole text also fixes the member order. With plain json instead of ordered_json
  // the keys would be sorted and appVersion would come first.
  EXPECT_EQ(raw_body, R"({"device":"dev-1","run":"0123456789abcdef","appVersion":"20261026","os":"windows"})");
  EXPECT_EQ(content_type, "application/json");
}

TEST_F(ServerClientTest, StatusRules) {
  struct Case {
    int status;
    std::string body;
    std::string want_error;  // "" = success
  };
  // The first three rows reach the same error by different ways: no body at all, an empty text,
  // and no such member. An `error` that is empty or not text gives way to the status code, and 302
  // is treated like any other status outside 2xx.
  const Case cases[] = {
      {204, "", "/v1/config: server sent no configuration"},
      {200, R"({"config":""})", "/v1/config: server sent no configuration"},
      {200, R"({"nothing":1})", "/v1/config: server sent no configuration"},
      {200, R"({"config":7})", "/v1/config: config is not text"},
      {201, R"({"config":"abc"})", ""},
      {500, R"({"error":"maintenance"})", "/v1/config: maintenance"},
      {500, R"({"error":""})", "/v1/config: server request failed with status 500"},
      {500, "<html>oops</html>", "/v1/config: server request failed with status 500"},
      {404, R"({"error":5})", "/v1/config: server request failed with status 404"},
      {302, "", "/v1/config: server request failed with status 302"},
  };
  auto c = client();
  for (const auto& k : cases) {
    // The handler is replaced for each row. It may hold `k` by reference because the request ends
    // within the same turn of the loop.
    server_.on_config([&](const httplib::Request&, httplib::Response& res) {
      res.status = k.status;
      if (!k.body.empty()) res.set_content(k.body, "application/json");
    });
    auto got = c.fetch_config("d", "r", "v");
    if (k.want_error.empty()) {
      EXPECT_TRUE(got) << k.status << " " << k.body;
    } else {
      ASSERT_FALSE(got) << k.status << " " << k.body;
      EXPECT_EQ(got.error().text(), k.want_error);
    }
  }
}

TEST_F(ServerClientTest, AnswersAreCutAtOneMebibyte) {
  // Valid JSON only when read up to the limit exactly.
  std::string answer = "1" + std::string(kAnswerLimit - 1, ' ') + "]]]]";
  // The "1" and 1,048,575 blanks fill the limit exactly, and JSON allows blanks after a value. One
  // byte more would let in the first "]" and make the answer invalid.
  server_.on_config([&](const httplib::Request&, httplib::Response& res) { res.set_content(answer, "application/json"); });
  auto c = client();
  json out;
  auto r = c.post_json(Context::background(), words::kConfigPath, {{"a", 1}}, &out);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(out, 1);

  server_.on_config([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"config":")" + std::string(2 * kAnswerLimit, 'A') + R"("})", "application/json");
  });
  auto long_config = c.fetch_config("d", "r", "v");
  ASSERT_FALSE(long_config);
  // The cut falls inside the config string, which then never closes. The message counts the bytes
  // kept, not the more than 2 MiB sent.
  EXPECT_NE(long_config.error().text().find("not valid JSON (1048576 bytes)"), std::string::npos)
      << long_config.error().text();
}

TEST_F(ServerClientTest, ARequestEndsAtItsTimeLimit) {
  server_.on_config(server_.held([](const httplib::Request&, httplib::Response& res) { res.status = 204; }));
  // Here the limit comes from the client's own options; fetch_config runs on the background
  // context.
  auto c = client(300ms);
  auto got = c.fetch_config("d", "r", "v");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_timeout()) << got.error().text();

  server_.on_run(server_.held([](const httplib::Request&, httplib::Response& res) { res.status = 204; }));
  auto slow = client(15s);
  // The client would allow 15 s, so the timeout can only come from the 200 ms that send_run puts
  // on its context.
  auto sent = slow.send_run({{"v", 2}}, 200ms);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().is_timeout()) << sent.error().text();
  server_.release();
}

TEST_F(ServerClientTest, AnUnreachableServerIsATransportError) {
  // The test counts on nothing listening on port 1 of the loopback address, so the connection is
  // refused at once. post_json hands transport errors on unchanged, which keeps their kind
  // testable.
  ServerClient c(env_of({{words::kBaseUrlEnv, "https://127.0.0.1:1"}}), "", {.ca_pem = server_.ca_pem()});
  auto got = c.fetch_config("d", "r", "v");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().has_kind(ErrorKind::kRefused)) << got.error().text();
}

}  // namespace
}  // namespace tobrin::server
