// What log lines show of secrets: the values that go under the system's
// secret names hidden in each text a line may hold (JSON, JSON in a string,
// form bodies, cookie fields, links), everything else shown; temporary
// links without their last segment, and text that never throws.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/JsonParse.h"
#include "platform/http/Url.h"
#include "utils/LMLogRedaction.h"

namespace {

using platform::Json;

TEST(LogRedaction, EachSecretNameIsHiddenInEveryFormAndNoLookAlikeIs) {
  // Hidden everywhere, hidden only as a URL-encoded parameter, kept.
  enum class Shown { H, P, K };
  using enum Shown;
  struct Case {
    const char* name;
    Shown shown;
  };
  // The names of the account, cloud, storage, push, statistics, reporting
  // and crash services' requests, replies, cookies and stored settings, and
  // names that only look like theirs.
  const Case names[] = {
      {"passToken", H}, {"serviceToken", H}, {"pass_token", H}, {"PASS-TOKEN", H}, {"ssecurity", H}, {"sSecurity", H},
      {"psecurity", H}, {"casecurity", H}, {"passport_ca_token", H}, {"ick", H}, {"token", H}, {"access_token", H},
      {"refresh_token", H}, {"apptoken", H}, {"devicetoken", H}, {"deviceToken", H}, {"regsecret", H},
      {"secretIOS", H}, {"KoSDKAppSecretIOS", H}, {"KoSDKAppKey", H}, {"app_key", H}, {"appKey", H}, {"api_key", H},
      {"APIKey", H}, {"X-Blackbox-API-Key", H}, {"X-BLACKBOX-DEVELOPER-TOKEN", H}, {"X-Blackbox-Beta-Token", H},
      {"beta_token", H}, {"beta_tester_token", H}, {"secure_key", H}, {"ckey", H}, {"ckeyhint", H}, {"_sign", H},
      {"sig", H}, {"signature", H}, {"clientSign", H}, {"_caSign", H}, {"pwd", H}, {"password", H}, {"hash", H},
      {"ticket", H}, {"Authorization", H}, {"Cookie", H}, {"credentials", H}, {"KoPassport_PassToken", H},
      {"KOPUSH_SDK_S_ASSIGNED_REG_SECRET", H}, {"KOPUSH_SDK_C_ASSIGNED_DEVICE_TOKEN", H}, {"t", P}, {"code", P},
      {"key", K}, {"KEY", K}, {"signal", K}, {"keyboard", K}, {"designer", K}, {"sign_up", K}, {"monkey", K},
      {"tokenizer", K}, {"hashtag", K}, {"collapse_key", K}, {"setKey", K}, {"max_custom_key_value_pairs", K},
      {"userId", K}, {"cUserId", K}, {"deviceId", K}, {"sid", K}, {"regid", K}, {"regat", K}, {"nonce", K},
      {"result", K}, {"description", K}, {"passInfo", K}, {"session_id", K}, {"icon_hash", K}, {"fileSha1", K},
  };
  for (const auto& c : names) {
    const std::string name = c.name;
    const bool hidden = c.shown == H;
    const bool hiddenAsParameter = c.shown != K;
    const char* value = hidden ? "(hidden)" : "v4lue";
    const char* parameterValue = hiddenAsParameter ? "(hidden)" : "v4lue";

    const Json json = lumora::LMLoggableJSON(Json{{"data", {{name, "v4lue"}}}});
    EXPECT_EQ(json["data"][name], Json(value)) << name;

    const Json inString = lumora::LMLoggableJSON(Json{{"payload", Json{{name, "v4lue"}, {"n", 1}}.dump()}});
    ASSERT_TRUE(inString["payload"].is_string()) << name;
    EXPECT_EQ(platform::parseJson(inString["payload"].get<std::string>())[name], Json(value)) << name;

    EXPECT_EQ(lumora::LMLoggableForm("a=1&" + name + "=v4lue"), "a=1&" + name + "=" + parameterValue) << name;
    EXPECT_EQ(lumora::LMLoggableURL("https://h/p?" + name + "=v4lue&x=1#" + name + "=v4lue"),
              "https://h/p?" + name + "=" + parameterValue + "&x=1#" + name + "=" + parameterValue)
        << name;
    EXPECT_EQ(lumora::LMLoggableCookieHeader("Cookie: a=1; " + name + "=v4lue"),
              "Cookie: a=1; " + name + "=" + value)
        << name;
  }
}

TEST(LogRedaction, SecretsAreHiddenAtAnyDepthAndTheRestIsKept) {
  Json reply{{"code", 0},
             {"data",
              {{"list", Json::array({{{"serviceToken", "t"}, {"name", "n"}, {"t", 1700000000}}})},
               {"kss", {{"secure_key", {{"nested", 1}}}, {"blocks", Json::array({{{"sha1", "ab"}}})}}},
               {"url", "HTTPS://files.example/f?token=t&w=2"},
               {"mfs", {{"tmpUrl", "http://127.0.0.1:9/lum/file/tmp/Xk29?e=1"}, {"size", 3}}}}}};
  Json expected{{"code", 0},
                {"data",
                 {{"list", Json::array({{{"serviceToken", "(hidden)"}, {"name", "n"}, {"t", 1700000000}}})},
                  {"kss", {{"secure_key", "(hidden)"}, {"blocks", Json::array({{{"sha1", "ab"}}})}}},
                  {"url", "HTTPS://files.example/f?token=(hidden)&w=2"},
                  {"mfs", {{"tmpUrl", "http://127.0.0.1:9/lum/file/tmp/(hidden)"}, {"size", 3}}}}}};
  EXPECT_EQ(lumora::LMLoggableJSON(reply), expected);
}

TEST(LogRedaction, JsonHeldInAStringIsRedactedWithinAndStaysAString) {
  // A push message's payload: its secret hidden, its other fields shown.
  const Json push{{"payload", R"({"regsecret":"s3cret","alias":"alice","links":["/auth/x?t=tick&y=1"]})"}};
  const Json shown = lumora::LMLoggableJSON(push);
  ASSERT_TRUE(shown["payload"].is_string());
  EXPECT_EQ(platform::parseJson(shown["payload"].get<std::string>()),
            (Json{{"regsecret", "(hidden)"}, {"alias", "alice"}, {"links", Json::array({"/auth/x?t=(hidden)&y=1"})}}));

  // JSON in a string in JSON in a string.
  const Json inner{{"passToken", "pt"}, {"k", 1}};
  const Json twice{{"outer", Json{{"inner", inner.dump()}}.dump()}};
  const Json outer = platform::parseJson(lumora::LMLoggableJSON(twice)["outer"].get<std::string>());
  EXPECT_EQ(platform::parseJson(outer["inner"].get<std::string>()), (Json{{"passToken", "(hidden)"}, {"k", 1}}));

  // Texts with nothing secret in them, and texts that only look like JSON,
  // stay exactly as written.
  for (const char* text : {R"({ "b": 1,  "a": [2, 3] })", "[1, 2]", "{not json", "[ERROR] no reply", "{}"}) {
    EXPECT_EQ(lumora::LMLoggableJSON(Json{{"v", text}}), (Json{{"v", text}})) << text;
  }
}

TEST(LogRedaction, LinksKeepTheirQueryButNotItsSecretsNorAPassword) {
  const std::pair<const char*, const char*> links[] = {
      {"https://h/cb#access_token=t&expires_in=1", "https://h/cb#access_token=(hidden)&expires_in=1"},
      {"https://h/p?signature=s&x=1", "https://h/p?signature=(hidden)&x=1"},
      {"/auth/verifyPhone?t=tick", "/auth/verifyPhone?t=(hidden)"},
      {"/pass/notification#t=tick", "/pass/notification#t=(hidden)"},
      {"http://127.0.0.1:8765/sts?sid=lumora&nonce=1&clientSign=s",
       "http://127.0.0.1:8765/sts?sid=lumora&nonce=1&clientSign=(hidden)"},
      {"lumora://oauth?code=998877&state=s1", "lumora://oauth?code=(hidden)&state=s1"},
      {"https://h/p?pass%54oken=x&flag&&v=", "https://h/p?pass%54oken=(hidden)&flag&&v="},
      {"https://alice:s3cret@h:8443/p?x=1", "https://alice:(hidden)@h:8443/p?x=1"},
      {"ftp://u:p@h", "ftp://u:(hidden)@h"},
      {"https://alice@h/p", "https://alice@h/p"},
      {"https://h/p/a:b@c", "https://h/p/a:b@c"},
      {"https://h/p#top", "https://h/p#top"},
      {"https://h/p", "https://h/p"},
      // A link in a parameter: redacted within, and encoded again only then.
      {"https://h/login?callback=https%3A%2F%2Fh%2Fsts%3Fsid%3Dlumora%26clientSign%3Ds",
       "https://h/login?callback=https://h/sts%3Fsid%3Dlumora%26clientSign%3D(hidden)"},
      {"https://h/login?callback=https%3A%2F%2Fh%2Fsts%3Fsid%3Dlumora",
       "https://h/login?callback=https%3A%2F%2Fh%2Fsts%3Fsid%3Dlumora"},
  };
  for (const auto& [given, shown] : links) {
    EXPECT_EQ(lumora::LMLoggableURL(given), shown) << given;
    EXPECT_EQ(lumora::LMLoggableJSON(Json{{"location", given}}), (Json{{"location", shown}})) << given;
  }
  for (const char* text : {"what? a plain text", "ok", "a=b&token=t"}) {
    EXPECT_EQ(lumora::LMLoggableJSON(Json{{"location", text}}), (Json{{"location", text}})) << text;
  }

  EXPECT_EQ(lumora::LMLoggableLink("https://files.example/tmp/AbC123?e=1#x"), "https://files.example/tmp/(hidden)");
  EXPECT_EQ(lumora::LMLoggableLink("https://u:p@files.example/tmp/AbC123"),
            "https://u:(hidden)@files.example/tmp/(hidden)");
  EXPECT_EQ(lumora::LMLoggableLink("https://files.example"), "https://files.example");
}

TEST(LogRedaction, LinksNestedPastABoundAreHiddenWholeNotFollowed) {
  // "/?a=/?a=...": each value a link of its own, a hundred thousand deep.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "/?a=";
  deep += "x";
  const std::string shown = lumora::LMLoggableURL(deep);
  EXPECT_NE(shown.find("(hidden)"), std::string::npos);
  EXPECT_LT(shown.size(), 1000u);
  // Within the bound, each level is encoded as a value of the one around it.
  EXPECT_EQ(lumora::LMLoggableURL("/?a=/?token=t"), "/?a=/%3Ftoken%3D(hidden)");
  EXPECT_EQ(lumora::LMLoggableURL("/?a=/?a=/?token=t"), "/?a=/%3Fa%3D/%253Ftoken%253D(hidden)");
}

TEST(LogRedaction, FormBodiesHideSecretFieldsOnly) {
  EXPECT_EQ(lumora::LMLoggableForm("user=alice&sid=lumora&pwd=p%40ss&captCode=1234&_json=true"),
            "user=alice&sid=lumora&pwd=(hidden)&captCode=1234&_json=true");
  EXPECT_EQ(lumora::LMLoggableForm("qs=%3Fsid%3Dl&_sign=s&code=998877&trust=true"),
            "qs=%3Fsid%3Dl&_sign=(hidden)&code=(hidden)&trust=true");
  EXPECT_EQ(lumora::LMLoggableForm("name=a+b&pass%54oken=x&pass+token=y"),
            "name=a+b&pass%54oken=(hidden)&pass+token=y");
  for (const char* body : {"", "a", "a=&=b&&", "=", "&"}) EXPECT_EQ(lumora::LMLoggableForm(body), body) << body;

  // The statistics form's network samples: JSON in a field, its links
  // redacted, the field encoded again.
  const std::string samples = R"([{"url":"https://h/p?serviceToken=tok-0123&x=1","code":200}])";
  const std::string shown =
      lumora::LMLoggableForm("app_id=1&app_key=k&net_value=" + platform::http::percentEncoded(samples));
  ASSERT_TRUE(shown.starts_with("app_id=1&app_key=(hidden)&net_value=")) << shown;
  const auto decoded = platform::http::percentDecoded(shown.substr(shown.find("net_value=") + 10));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(platform::parseJson(*decoded),
            platform::parseJson(R"([{"url":"https://h/p?serviceToken=(hidden)&x=1","code":200}])"));
}

TEST(LogRedaction, CookieFieldsHideTheSessionsCookiesOnly) {
  EXPECT_EQ(lumora::LMLoggableCookieHeader("Cookie: userId=1001; serviceToken=st; passToken=pt; deviceId=d"),
            "Cookie: userId=1001; serviceToken=(hidden); passToken=(hidden); deviceId=d");
  EXPECT_EQ(lumora::LMLoggableCookieHeader("ick=abc; sdkVersion=1.0"), "ick=(hidden); sdkVersion=1.0");
  EXPECT_EQ(lumora::LMLoggableCookieHeader(
                "Set-Cookie: passToken=pt; Path=/; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Secure; HttpOnly"),
            "Set-Cookie: passToken=(hidden); Path=/; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Secure; HttpOnly");
  // Set-Cookie fields joined into one line.
  EXPECT_EQ(lumora::LMLoggableCookieHeader("serviceToken=a; Expires=Wed, 21 Oct 2026 07:28:00 GMT, cUserId=c; "
                                           "Path=/,passport_ca_token=x"),
            "serviceToken=(hidden); Expires=Wed, 21 Oct 2026 07:28:00 GMT, cUserId=c; "
            "Path=/,passport_ca_token=(hidden)");
  for (const char* field : {"", "Cookie:", "a", "a=b:c; d", ";;"}) {
    EXPECT_EQ(lumora::LMLoggableCookieHeader(field), field) << field;
  }
}

// One line that a terminal shows as it is: invalid UTF-8 replaced, the C1
// and bidirectional controls of a name as JSON escapes.
TEST(LogRedaction, TextIsOnePrintableLineAndInvalidUtf8NeverThrows) {
  const Json push{{"ssecurity", "k"},
                  {"userId", 1},
                  {"name", std::string("a\xff")},
                  {"file", "rtl\xE2\x80\xAEgpj.exe.JPG\xC2\x9B"}};
  std::string text;
  EXPECT_NO_THROW(text = lumora::LMLoggableJSONText(push));
  EXPECT_EQ(text,
            "{\"file\":\"rtl\\u202egpj.exe.JPG\\u009b\",\"name\":\"a\xef\xbf\xbd\",\"ssecurity\":\"(hidden)\","
            "\"userId\":1}");
  EXPECT_NO_THROW(text = lumora::LMLoggableJSONText(Json{{"p", std::string("{\"token\":\"t\",\"n\":\"\xff\"}")}}));
}

}  // namespace
