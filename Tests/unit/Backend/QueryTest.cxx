// The query: what is asked, what is made of an answer, and when it is asked again.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../PlatformSDK/TempDirectory.h"
#include "BSW/BasicFun/TimeUtils.h"
#include "Backend/AllowedAddress.h"
#include "Backend/BackOff.h"
#include "Backend/QuorvalenBackendServer.h"
#include "Backend/TransferLoop.h"
#include "ScriptedServer.h"

using namespace Quorvalen;
using namespace std::chrono_literals;
using Line = ScriptedServer::Line;

namespace {

constexpr auto kLongestTest = 60s;
constexpr const char* kNothingNewer = R"({"code":0,"message":"","data":null})";
const QueryRequest kRequest = {"K9031", "RRU01", "H200", "S4.0.9.10"};

std::string Package(const std::string& key, const std::string& value) {
  std::vector<std::pair<std::string, std::string>> members = {
      {"softVersion", R"("S4.1.0.00")"},
      {"fileName", R"("a.zip")"},
      {"url", R"("https://cdn.example/a.zip")"},
      {"size", "18446744073"},
      {"md5", R"("d41d8cd98f00b204e9800998ecf8427e")"},
      {"releaseNote", R"("Gr\u00fc\u00dfe")"}};
  std::string text;
  for (const auto& [name, usual] : members) {
    if (name != key || !value.empty()) text += ",\"" + name + "\":" + (name == key ? value : usual);
  }
  return R"({"code":0,"message":"","data":{)" + text.substr(1) + R"(},"later":[{"x":1}]})";
}

class Queries : public ::testing::Test {
 protected:
  Queries() : m_settings(Settings()), m_loop(m_settings), m_server(m_loop) { EXPECT_TRUE(m_loop.Start()); }

  static TransferSettings Settings() {
    TransferSettings settings;
    settings.firstQueryWait = 20ms;
    settings.longestQueryWait = 100ms;
    settings.queryRetries = 3;
    return settings;
  }
  QuorvalenBackendServer::ResultCallback Collect() {
    return [this](const QueryResult& result) {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_results.push_back(result);
      m_news.notify_all();
    };
  }
  // The results once there are `count`.
  std::vector<QueryResult> Results(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    EXPECT_TRUE(m_news.wait_for(lock, kLongestTest, [&] { return m_results.size() >= count; }));
    return m_results;
  }
  // The one result of one question.
  QueryResult Ask(const std::string& host) {
    m_results.clear();
    EXPECT_TRUE(m_server.Query(host, kRequest, Collect()));
    return Results(1).at(0);
  }

  std::mutex m_mutex;
  std::condition_variable m_news;
  std::vector<QueryResult> m_results;
  TransferSettings m_settings;
  TransferLoop m_loop;
  QuorvalenBackendServer m_server;
};

}  // namespace

TEST_F(Queries, AskWithDeviceAndVersionAndGiveThePackage) {
  ScriptedServer backend(
      [](const HttpQuestion&, const Line& line) { line.Answer("200 OK", "", Package("", "")); });
  const QueryResult found = Ask(backend.Url("/"));
  EXPECT_EQ(found.error, "");
  ASSERT_TRUE(found.package);
  EXPECT_EQ(found.package->softVersion, "S4.1.0.00");
  EXPECT_EQ(found.package->size, 18446744073U);
  EXPECT_EQ(found.package->releaseNote, "Gr\u00fc\u00dfe");
  const HttpQuestion question = backend.Questions().at(0);
  EXPECT_EQ(question.line, "POST /ota/v1/query HTTP/1.1");
  EXPECT_EQ(question.Header("content-type"), "application/json");
  EXPECT_EQ(question.body,
            R"({"productCode":"K9031","deviceId":"RRU01","hardVersion":"H200","softVersion":"S4.0.9.10"})");
  backend.SetScript([](const HttpQuestion&, const Line& line) { line.Answer("200 OK", "", kNothingNewer); });
  const QueryResult none = Ask(backend.Url());
  EXPECT_EQ(none.error, "");
  EXPECT_FALSE(none.package);
}

TEST_F(Queries, AreAskedAgainWithGrowingWaitsAndNotForEver) {
  std::vector<std::chrono::steady_clock::time_point> times;
  ScriptedServer backend([&](const HttpQuestion&, const Line& line) {
    times.push_back(std::chrono::steady_clock::now());
    line.Answer("503 Service Unavailable", "", kNothingNewer);
  });
  ASSERT_TRUE(m_server.Query(backend.Url(), kRequest, Collect()));
  const std::vector<QueryResult> results = Results(4);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NE(results[i].error.find("HTTP 503"), std::string::npos) << results[i].error;
    EXPECT_EQ(results[i].willRetry, i < 3);
  }
  backend.SetScript([](const HttpQuestion&, const Line& line) { line.Answer("403 Forbidden", "", ""); });
  for (size_t i = 1; i < 4; ++i) EXPECT_GE(times[i] - times[i - 1], i == 1 ? 20ms : 40ms);
  EXPECT_FALSE(Ask(backend.Url()).willRetry);
  EXPECT_FALSE(Ask("http://backend.example").willRetry);
  EXPECT_NE(Ask("https://user@backend.example").error.find("names a user"), std::string::npos);
}

TEST_F(Queries, AreReplacedWhileTheyWaitAndEndWithoutACallback) {
  ScriptedServer backend(
      [](const HttpQuestion&, const Line& line) { line.Answer("500 Internal Server Error", "", ""); });
  m_loop.RunAndWait([] {});
  ASSERT_TRUE(m_server.Query(backend.Url(), kRequest, [](const QueryResult&) { FAIL() << "was cancelled"; }));
  EXPECT_FALSE(m_server.Query(backend.Url(), kRequest, Collect()));
  m_server.Cancel();
  EXPECT_TRUE(Ask(backend.Url()).willRetry);
  backend.SetScript([](const HttpQuestion&, const Line& line) { line.WaitForHangUp(); });
  ASSERT_TRUE(m_server.Query(backend.Url("/hang"), kRequest, Collect()));
  while (backend.Questions().empty() || backend.Questions().back().line.find("/hang") == std::string::npos)
    XSleep(1);
  const auto start = std::chrono::steady_clock::now();
  m_loop.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_FALSE(m_server.Query(backend.Url(), kRequest, Collect()));
}

// Whichever comes first: the wire is free again, by an answer or by the cancel.
TEST_F(Queries, MayBeCancelledWhileTheyAreAsked) {
  constexpr int kRounds = 100;
  ScriptedServer backend(
      [](const HttpQuestion&, const Line& line) { line.Answer("200 OK", "", kNothingNewer); });
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> isReady{false};
    std::thread canceller([&] {
      isReady = true;
      m_server.Cancel();
    });
    while (!isReady) {
    }
    EXPECT_TRUE(m_server.Query(backend.Url(), kRequest, nullptr));
    canceller.join();
    const auto limit = std::chrono::steady_clock::now() + kLongestTest;
    bool isFree = false;
    while (!isFree && std::chrono::steady_clock::now() < limit) {
      isFree = m_server.Query("http://backend.example", kRequest, nullptr);
    }
    ASSERT_TRUE(isFree) << "round " << round;
    m_server.Cancel();
  }
}

TEST_F(Queries, ReceiveNoEndlessAnswer) {
  ScriptedServer backend([&](const HttpQuestion&, const Line& line) {
    line.Send("HTTP/1.1 200 OK\r\n\r\n");
    while (line.Send(std::string(100'000, ' '))) {
    }
  });
  const QueryResult result = Ask(backend.Url());
  EXPECT_NE(result.error.find("longer than 65536 bytes"), std::string::npos) << result.error;
  EXPECT_FALSE(result.willRetry);
}

// A name server that takes questions and gives no answer, in a network of its own.
TEST_F(Queries, StopInTheMiddleOfANameLookUp) {
  if (geteuid() != 0) GTEST_SKIP() << "a network of its own takes root";
  m_loop.Stop();
  EXPECT_EXIT(
      {
        TempDirectory directory;
        WriteText(directory / "resolv.conf", "nameserver 127.0.0.1\n");
        const bool alone =
            unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 &&
            mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount((directory / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
        const UniqueFd nameServer(socket(AF_INET, SOCK_DGRAM, 0));
        ifreq loopback{};
        loopback.ifr_name[0] = 'l';
        loopback.ifr_name[1] = 'o';
        loopback.ifr_flags = IFF_UP;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!alone || ioctl(nameServer.Get(), SIOCSIFFLAGS, &loopback) != 0 ||
            bind(nameServer.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          _exit(2);
        }
        TransferLoop loop;
        QuorvalenBackendServer server(loop);
        char question = 0;
        const bool asked = loop.Start() && server.Query("https://backend.example", kRequest, nullptr) &&
                           recv(nameServer.Get(), &question, 1, 0) == 1;
        const auto start = std::chrono::steady_clock::now();
        loop.Stop();
        _exit(asked && std::chrono::steady_clock::now() - start < 300ms ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BackendAnswer, IsAnErrorWhenItIsNotExactlyAnAnswer) {
  const std::string valid = Package("", "");
  const std::vector<std::string> bad = {"",
                                        "garbage",
                                        "[]",
                                        "0",
                                        "null",
                                        "{}",
                                        kNothingNewer + std::string("x"),
                                        kNothingNewer + std::string("\0x", 2),
                                        R"({"code":0,"message":"","data":[]})",
                                        R"({"code":0,"message":"","data":"x"})",
                                        R"({"code":0,"message":""})",
                                        R"({"code":"0","data":null})",
                                        R"({"code":0.0,"data":null})",
                                        R"({"code":NaN,"data":null})",
                                        R"({"code":0.00000000000000001e-2147483639,"data":null})",
                                        R"({"code":0,"code":0,"data":null})",
                                        R"({"code":0,"data":null,"data":{}})",
                                        R"({"code":[[[[[[[[[[0]]]]]]]]]],"data":null})",
                                        std::string(60'000, '['),
                                        "{\"a\xf4",
                                        std::string(70'000, ' ') + valid,
                                        valid.substr(0, valid.size() - 1),
                                        Package("softVersion", "4"),
                                        Package("softVersion", R"("")"),
                                        Package("softVersion", R"("a\u0000b")"),
                                        Package("softVersion", "\"\xff\""),
                                        Package("softVersion", R"("a\nb")"),
                                        Package("fileName", R"("\u001b[2J.zip")"),
                                        Package("fileName", R"("../x")"),
                                        Package("fileName", R"("a/b")"),
                                        Package("fileName", "null"),
                                        Package("url", R"("ftp://x/")"),
                                        Package("url", R"("http://x.example/")"),
                                        Package("url", "{}"),
                                        Package("size", "0"),
                                        Package("size", "-1"),
                                        Package("size", "1.5"),
                                        Package("size", "1e3"),
                                        Package("size", R"("1")"),
                                        Package("size", "1e999"),
                                        Package("size", "18446744073709551616"),
                                        Package("size", "18446744073709551615"),
                                        Package("size", ""),
                                        Package("md5", R"("D41D8CD98F00B204E9800998ECF8427E")"),
                                        Package("md5", R"("x")"),
                                        Package("releaseNote", "7")};
  for (const std::string& text : bad) {
    const QueryResult result = QuorvalenBackendServer::ParseAnswer(text);
    EXPECT_NE(result.error, "") << text;
    EXPECT_FALSE(result.package) << text;
  }
  for (const std::string& good : {valid, Package("releaseNote", ""), Package("releaseNote", "null"),
                                  Package("releaseNote", R"("first\nsecond")")}) {
    EXPECT_EQ(QuorvalenBackendServer::ParseAnswer(good).error, "");
  }
  const std::string refused =
      QuorvalenBackendServer::ParseAnswer(R"({"code":-7,"message":"no","data":null})").error;
  EXPECT_NE(refused.find("code -7: no"), std::string::npos) << refused;
  EXPECT_EQ(
      QuorvalenBackendServer::ParseAnswer(R"({"code":-7,"message":"a\nb","data":null})").error.find('\n'),
      std::string::npos);
}

TEST(AllowedAddress, IsHttpsOrTheDeviceItself) {
  std::string error;
  for (const char* url : {"https://backend.example/x?y=z", "http://127.0.0.1:8080/", "http://127.9.8.7/",
                          "http://[::1]/", "http://localhost/", "HTTP://LOCALHOST:1/"}) {
    EXPECT_TRUE(IsAllowedAddress(url, error)) << url << ": " << error;
  }
  for (const char* url : {"",
                          "backend.example",
                          "/x",
                          "http://backend.example/",
                          "http://127.0.0.1.evil.example/",
                          "http://localhost@evil.example/",
                          "http://localhost.evil.example/",
                          "http://127.0.0.1%2eevil.example/",
                          "http://127.0.0.1:80@evil.example/",
                          "http://[::ffff:127.0.0.1]/",
                          "http://[::]/",
                          "http://0.0.0.0/",
                          "http://128.0.0.1/",
                          "http://evil.example/#@127.0.0.1/",
                          "http://evil.example\\@127.0.0.1/",
                          "ftp://127.0.0.1/?secret",
                          "file:///etc/passwd",
                          "https://user:secret@backend.example/",
                          "https://a b/",
                          "https://a/\r\nX: y"}) {
    EXPECT_FALSE(IsAllowedAddress(url, error)) << url;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

TEST(AllowedAddress, IsLoggedWithoutWhatGivesAccess) {
  for (const auto& [url, shown] : std::vector<std::pair<std::string, std::string>>{
           {"https://cdn.example/a.zip", "https://cdn.example/a.zip"},
           {"https://cdn.example:444/a.zip?sig=secret&b=c", "https://cdn.example:444/a.zip"},
           {"https://cdn.example?u=x@y/z", "https://cdn.example"},
           {"https://cdn.example/a@b#secret?x", "https://cdn.example/a@b"},
           {"https://user:se@cret@cdn.example/a@b", "https://cdn.example/a@b"},
           {"https:///user:secret@cdn.example/", "https:///cdn.example/"},
           {"secret@cdn.example", "cdn.example"},
           {"?secret", ""},
           {"https://", "https://"}}) {
    EXPECT_EQ(AddressForLog(url), shown);
  }
}

TEST(BackOff, GrowsWithJitterBetweenItsBounds) {
  BackOff backOff(1s, 60s);
  std::vector<std::chrono::milliseconds> late;
  for (int round = 0; round < 20; ++round) {
    for (const auto lower : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
      const auto wait = backOff.Next(0ms);
      EXPECT_GE(wait, lower);
      EXPECT_LE(wait, std::min<std::chrono::milliseconds>(2 * lower, 60s));
      if (lower == 30s) late.push_back(wait);
    }
    backOff.Reset();
  }
  EXPECT_NE(*std::min_element(late.begin(), late.end()), *std::max_element(late.begin(), late.end()));
  EXPECT_EQ(backOff.Next(100s), 100s);
}
