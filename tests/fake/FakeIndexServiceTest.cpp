/*
 * Starts a FakeIndexService on a loopback port and checks it from the client side: the JSON index
 * answer for each keyword and period, the cookie rule, request recording, scripted raw answers,
 * injected faults, proxy and server credentials, CONNECT tunnelling, TLS, the standalone
 * executable and an added round-trip delay. Most tests use httplib clients through the
 * FakeServiceTest fixture, whose SetUp starts the service and whose post() sends an empty form
 * body with the accepted cookie by default. Where exact bytes, framing, partial answers or the way
 * a connection ends matter, RawClient speaks HTTP over a plain socket instead. Expected bodies
 * come from FakeIndexService::successBody and expectedAverages, so the tests compare the wire with
 * the service's own formulas.
 */
#include "FakeIndexService.h"

#include "support/TestText.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace corvanta::fake;
using corvanta::kChina;
using corvanta::kCookie;
using namespace std::chrono_literals;

namespace {

// A raw loopback connection with a generous receive time-out, so a broken service fails
// the test instead of hanging it.
class RawClient {
public:
    // Connects at construction; a failed connect is only recorded in connected_, and the
    // destructor closes the socket either way.
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(fd_); }

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE
        // in the test process; a short write counts as failure.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Waits (at most `limit`) until the bytes waiting to be read hold `text`, reading none.
    bool waitForText(const std::string& text, std::chrono::milliseconds limit) {
        // MSG_PEEK leaves the bytes queued for a later readToEnd, and MSG_DONTWAIT returns at once
        // when nothing has arrived, so the loop polls every 5 ms. Each pass looks again at the
        // first 64 KiB queued, from its start.
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string seen(65536, '\0');
        while (std::chrono::steady_clock::now() < end) {
            const ssize_t n = ::recv(fd_, seen.data(), seen.size(), MSG_PEEK | MSG_DONTWAIT);
            if (n > 0 && seen.substr(0, static_cast<size_t>(n)).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Reads until the peer closes; lastError is 0 after an orderly close.
    std::string readToEnd() {
        std::string out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                continue;
            }
            // An orderly close gives n == 0 and stores 0. A failed recv keeps its errno, such as
            // ECONNRESET after a reset or the time-out error after 20 seconds, so tests can tell
            // these endings apart.
            lastError = n == 0 ? 0 : errno;
            return out;
        }
    }
    // Reads one answer framed by Content-Length (no chunked answers are expected).
    // Bytes of a later answer that came with it stay for the next call.
    std::string readAnswer() {
        // Starts from the bytes the previous call read too far. Once the head is complete, the
        // body length comes from a "Content-Length: " that lies inside the head, matched with
        // exactly this spelling; without one the body counts as empty. Example: a head ending at
        // offset 40 with Content-Length: 3 needs 40 + 4 + 3 = 47 bytes, and anything after byte 47
        // goes to leftover_.
        std::string out = std::exchange(leftover_, {});
        char buf[65536];
        for (;;) {
            const auto headEnd = out.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const auto cl = out.find("Content-Length: ");
                const size_t length =
                    cl != std::string::npos && cl < headEnd ? std::stoul(out.substr(cl + 16)) : 0;
                if (out.size() >= headEnd + 4 + length) {
                    leftover_ = out.substr(headEnd + 4 + length);
                    out.resize(headEnd + 4 + length);
                    return out;
                }
            }
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // On close or error the partial text gathered so far is returned, so an empty result
            // means nothing arrived.
            if (n <= 0)
                return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    // Reads exactly n bytes and nothing beyond them; it returns fewer only when the peer closes or
    // recv fails.
    std::string readExactly(size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }
    // -1 until readToEnd has run; then 0 for an orderly close, or the errno of the failed recv.
    int lastError = -1;
    // Bytes that readAnswer read past the answer it returned; the next readAnswer starts with
    // them.
    std::string leftover_;

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Builds the index path from an already percent-encoded word; area is always 0.
std::string indexTarget(const std::string& encodedWord, int days) {
    return "/api/SearchApi/index?word=" + encodedWord + "&area=0&days=" + std::to_string(days);
}

// Everything after the first blank line of a raw answer, or empty when no complete head arrived.
std::string bodyOf(const std::string& answer) {
    const auto p = answer.find("\r\n\r\n");
    return p == std::string::npos ? "" : answer.substr(p + 4);
}

class FakeServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.start()); }

    // Each call opens a new client and connection. An empty cookie sends no Cookie header at all,
    // which is how tests send a request without one.
    httplib::Result post(const std::string& target, const std::string& cookie = kCookie) {
        httplib::Client client("127.0.0.1", service.port());
        client.set_read_timeout(20, 0);
        httplib::Headers headers;
        if (!cookie.empty())
            headers.emplace("Cookie", cookie);
        return client.Post(target.c_str(), headers, "", "application/x-www-form-urlencoded");
    }

    FakeIndexService service;
};

} // namespace

// ---------------------------------------------------------------- the index answer

TEST_F(FakeServiceTest, AnswersEachKeywordWithItsOwnAverages) {
    struct Case {
        std::string keyword, encoded;
        int days;
        std::string jsonName;
    };
    const Case cases[] = {
        {kChina, "%E4%B8%AD%E5%9B%BD", 7, "\"" + kChina + "\""},
        {"abc", "%61%62%63", 30, "\"abc\""},
        {"a b", "%61%20%62", 365, "\"a b\""},
        {"q\"\\", "%71%22%5C", 7, "\"q\\\"\\\\\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        auto res = post(indexTarget(c.encoded, c.days));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json;charset=utf-8");
        const Averages a = FakeIndexService::expectedAverages(c.keyword, c.days);
        // The all average is the sum of the pc and wise averages.
        EXPECT_EQ(a.all, a.pc + a.wise);
        EXPECT_EQ(res->body, FakeIndexService::successBody(c.keyword, c.days));
        EXPECT_NE(res->body.find("\"generalRatio\":[{\"word\":[{\"name\":" + c.jsonName +
                                 ",\"wordType\":1}],\"all\":{\"avg\":" + std::to_string(a.all) +
                                 ",\"yoy\":"),
                  std::string::npos);
        EXPECT_NE(res->body.find("\"pc\":{\"avg\":" + std::to_string(a.pc) + ",\"yoy\":"),
                  std::string::npos);
        EXPECT_NE(res->body.find("\"wise\":{\"avg\":" + std::to_string(a.wise) + ",\"yoy\":"),
                  std::string::npos);
        EXPECT_TRUE(res->body.starts_with("{\"status\":0,\"data\":{\"userIndexes\":["));
        // The logid value is taken from the body itself, so this checks only that logid is the
        // last field, directly after a closing quote and brace.
        EXPECT_TRUE(res->body.ends_with("\"},\"logid\":" +
                                        res->body.substr(res->body.rfind("\"logid\":") + 8)));
        // The body is a single line, with no pretty-printing.
        EXPECT_EQ(res->body.find('\n'), std::string::npos);
    }
    // The period takes part in the averages.
    const Averages week = FakeIndexService::expectedAverages("abc", 7);
    const Averages year = FakeIndexService::expectedAverages("abc", 365);
    // Equal all and pc averages for 7 and 365 days would mean the period is ignored.
    EXPECT_FALSE(week.all == year.all && week.pc == year.pc);
}

TEST_F(FakeServiceTest, GetIsAnsweredLikePost) {
    httplib::Client client("127.0.0.1", service.port());
    // The same target and cookie sent by GET, with no body, must give the POST answer.
    auto res = client.Get(indexTarget("%61", 7).c_str(), {{"Cookie", kCookie}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, FakeIndexService::successBody("a", 7));
}

TEST_F(FakeServiceTest, CookieRuleDecidesBetweenAnswerAndRefusal) {
    const std::string refusal = "{\"status\":10000,\"data\":\"\",\"message\":\"not login\"}";
    struct Case {
        std::string accepted, sent;
        bool accepted_;
    };
    // Each case holds the accepted cookie, the Cookie header sent, and whether a success answer is
    // expected. The accepted pair passes when it appears among other pairs; an empty accepted
    // cookie turns the check off, even when no cookie is sent.
    const Case cases[] = {
        {kCookie, "", false},
        {kCookie, "BDUSS=other", false},
        {kCookie, "a=1; " + kCookie + "; b=2", true},
        {"", "", true},
        {"", "anything=1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accepted + " / " + c.sent);
        service.setAcceptedCookie(c.accepted);
        auto res = post(indexTarget("%61", 7), c.sent);
        ASSERT_TRUE(res);
        // Refusals also come with status 200; only the JSON status tells them apart.
        EXPECT_EQ(res->status, 200);
        if (c.accepted_)
            EXPECT_EQ(res->body, FakeIndexService::successBody("a", 7));
        else
            EXPECT_EQ(res->body, refusal);
    }
}

TEST_F(FakeServiceTest, ErrorStatusesForRateLimitAndUnknownKeywords) {
    const std::string block = "{\"status\":10001,\"data\":\"\",\"message\":\"request block\"}";
    const std::string bad = "{\"status\":10002,\"data\":\"\",\"message\":\"bad request\"}";
    // Keywords on the unknown list get status 10002, and so do an empty word and a days value that
    // is not a number.
    service.setUnknownKeywords({"nope"});
    EXPECT_EQ(post(indexTarget("%6E%6F%70%65", 7))->body, bad);
    EXPECT_EQ(post(indexTarget("%61", 7))->body, FakeIndexService::successBody("a", 7));
    EXPECT_EQ(post("/api/SearchApi/index?word=&area=0&days=7")->body, bad);
    EXPECT_EQ(post("/api/SearchApi/index?word=a&area=0&days=x")->body, bad);

    // A fault overrides the keyword: with Fault::UnknownKeyword even "a" is refused.
    service.setFault(Fault::UnknownKeyword);
    EXPECT_EQ(post(indexTarget("%61", 7))->body, bad);
    service.setFault(Fault::RateLimited);
    EXPECT_EQ(post(indexTarget("%61", 7))->body, block);
    // A refused cookie is reported before the rate limit.
    EXPECT_EQ(post(indexTarget("%61", 7), "x=1")->body.substr(0, 15), "{\"status\":10000");
}

// ---------------------------------------------------------------- recording

TEST_F(FakeServiceTest, RecordsKeepAliveRequestsByteForByte) {
    // A lowercase host, spacing kept inside a header value and a body containing a NUL byte, so
    // the record must keep raw bytes and header text unchanged.
    const std::string first = "POST " + indexTarget("%61", 7) +
                              " HTTP/1.1\r\n"
                              "host: 127.0.0.1\r\n"
                              "X-Odd-CASE:   spaced value  \r\n"
                              "Cookie: " +
                              kCookie +
                              "\r\n"
                              "Content-Length: 5\r\n"
                              "\r\n" +
                              std::string("he\0lo", 5);
    // A chunked body with a chunk extension and a trailer. raw must keep the framing while body
    // holds the decoded "abcde".
    const std::string second = "POST /other HTTP/1.1\r\n"
                               "Transfer-Encoding: chunked\r\n"
                               "\r\n"
                               "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nTrailer: t\r\n\r\n";
    RawClient client(service.port());
    ASSERT_TRUE(client.connected());
    // Both requests in one write: the reader must split them correctly.
    ASSERT_TRUE(client.send(first + second));
    const std::string a1 = client.readAnswer();
    const std::string a2 = client.readAnswer();
    EXPECT_TRUE(a1.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(bodyOf(a1), FakeIndexService::successBody("a", 7));
    // The second request goes to a path the service does not serve and gets 404, yet it is still
    // recorded.
    EXPECT_TRUE(a2.starts_with("HTTP/1.1 404 "));

    // Waits for both records instead of reading requests() at once.
    ASSERT_TRUE(service.waitForRequests(2, 10s));
    const auto recorded = service.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].raw, first);
    EXPECT_EQ(recorded[0].requestLine, "POST " + indexTarget("%61", 7) + " HTTP/1.1");
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].target, indexTarget("%61", 7));
    EXPECT_EQ(recorded[0].headerLines,
              (std::vector<std::string>{"host: 127.0.0.1", "X-Odd-CASE:   spaced value  ",
                                        "Cookie: " + kCookie, "Content-Length: 5"}));
    EXPECT_EQ(recorded[0].body, std::string("he\0lo", 5));
    EXPECT_EQ(recorded[1].raw, second);
    EXPECT_EQ(recorded[1].body, "abcde");
    // Both requests came on one connection, so their connection ids must match.
    EXPECT_EQ(recorded[0].connection, recorded[1].connection);
    EXPECT_FALSE(recorded[0].tls);

    service.clearRequests();
    EXPECT_TRUE(service.requests().empty());
    // After clearing, no request arrives within 20 ms, so the wait must fail.
    EXPECT_FALSE(service.waitForRequests(1, 20ms));
}

TEST_F(FakeServiceTest, MalformedRequestsGetBadRequestAndAreNotRecorded) {
    RawClient client(service.port());
    // "12x" is not a valid Content-Length: the answer is 400, and readToEnd returning shows the
    // connection then ends.
    ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n"));
    EXPECT_TRUE(client.readToEnd().starts_with("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_TRUE(service.requests().empty());
}

// ---------------------------------------------------------------- scripted answers

TEST_F(FakeServiceTest, ScriptedAnswersAreWrittenExactlyAndInOrder) {
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    // The explicit length 58 keeps the NUL inside "a\0b": 17 + 17 + 19 bytes of header lines, 2
    // for the blank line and 3 for the body that Content-Length: 3 announces.
    const std::string finalAnswer = std::string("HTTP/1.1 200 OK\r\nlocation: /next\r\n"
                                                "Content-Length: 3\r\n\r\na\0b",
                                                58);
    // A RawAnswer is a list of byte pieces, each paired with a number (0 or 30 here); the final
    // answer is split at byte 20 into two pieces. KeepOpen leaves the connection open for the next
    // script.
    service.queueRawAnswer(
        RawAnswer{{{interim, 0}, {finalAnswer.substr(0, 20), 30}, {finalAnswer.substr(20), 30}},
                  RawEnd::KeepOpen});
    // Content-Length promises 10 bytes, but only 5 follow before Close; the client must see the
    // short body and an orderly close.
    service.queueRawAnswer("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nshort",
                           RawEnd::Close);
    // Reset ends the third connection so that readToEnd fails with ECONNRESET; the bytes read are
    // not checked.
    service.queueRawAnswer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", RawEnd::Reset);
    EXPECT_EQ(service.pendingRawAnswers(), 3u);

    {
        RawClient client(service.port());
        ASSERT_TRUE(client.send("GET /anything HTTP/1.1\r\n\r\n"));
        std::string got;
        // readAnswer first returns the 100 Continue answer (no Content-Length, so an empty body),
        // then the final answer; the loop gathers both and stops early if the connection ends.
        while (got.size() < interim.size() + finalAnswer.size()) {
            const std::string more = client.readAnswer();
            if (more.empty())
                break;
            got += more;
        }
        EXPECT_EQ(got, interim + finalAnswer);
        // KeepOpen: the next request on the same connection gets the next script.
        ASSERT_TRUE(client.send("POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
        EXPECT_EQ(client.readToEnd(), "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nshort");
        EXPECT_EQ(client.lastError, 0);
    }
    {
        RawClient client(service.port());
        ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
        client.readToEnd();
        EXPECT_EQ(client.lastError, ECONNRESET);
    }
    // All three scripts are used up and each of the three requests is recorded.
    EXPECT_EQ(service.pendingRawAnswers(), 0u);
    EXPECT_EQ(service.requests().size(), 3u);

    // With the queue empty the service answers normally again.
    EXPECT_EQ(post(indexTarget("%61", 7))->body, FakeIndexService::successBody("a", 7));
}

// ---------------------------------------------------------------- faults

TEST_F(FakeServiceTest, StallsEndWhenTheServiceStops) {
    // A separate service for each fault, so stop() can be called without touching the fixture's
    // service.
    for (Fault fault : {Fault::StallBeforeHeaders, Fault::StallMidBody}) {
        FakeIndexService stalling;
        ASSERT_TRUE(stalling.start());
        FaultConfig cfg;
        cfg.fault = fault;
        cfg.stallMs = 0; // until stopped
        stalling.setFault(cfg);
        RawClient client(stalling.port());
        ASSERT_TRUE(client.send("POST " + indexTarget("%61", 7) + " HTTP/1.1\r\nCookie: " +
                                kCookie + "\r\nContent-Length: 0\r\n\r\n"));
        ASSERT_TRUE(stalling.waitForRequests(1, 10s));
        const std::string full = FakeIndexService::successBody("a", 7);
        // The half body is on its way before the service stops (a busy machine may take
        // its time to send it); before the headers there is nothing to wait for.
        if (fault == Fault::StallMidBody)
            ASSERT_TRUE(client.waitForText(full.substr(0, full.size() / 2), 10s));
        else
            std::this_thread::sleep_for(100ms);
        std::string got;
        // readToEnd runs on its own thread because it returns only when the connection ends, which
        // stop() must cause.
        std::thread reader([&] { got = client.readToEnd(); });
        stalling.stop();
        reader.join();
        EXPECT_EQ(client.lastError, 0) << "the connection ended by time-out, not by stop()";
        if (fault == Fault::StallBeforeHeaders) {
            EXPECT_EQ(got, "");
        } else {
            EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
            // The head announces the full body length even though only half the body is sent
            // before the stall.
            EXPECT_NE(got.find("Content-Length: " + std::to_string(full.size())),
                      std::string::npos);
            EXPECT_EQ(bodyOf(got), full.substr(0, full.size() / 2));
        }
    }
}

TEST_F(FakeServiceTest, StopEndsALongLatencyWait) {
    FakeIndexService slow;
    ASSERT_TRUE(slow.start());
    // 600 000 ms, far beyond the client's 20-second receive time-out. An orderly close with
    // nothing read therefore shows that stop() cut the wait short.
    slow.setLatencyMs(600000);
    RawClient client(slow.port());
    ASSERT_TRUE(client.send("GET " + indexTarget("%61", 7) + " HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(slow.waitForRequests(1, 10s));
    std::string got;
    std::thread reader([&] { got = client.readToEnd(); });
    slow.stop();
    reader.join();
    EXPECT_EQ(got, "");
    EXPECT_EQ(client.lastError, 0);
    EXPECT_FALSE(slow.running());
}

TEST_F(FakeServiceTest, ManyClientsAtOnceEachGetTheirOwnAnswer) {
    // More simultaneous keep-alive clients than the inner server has worker threads.
    constexpr int kClients = 24;
    std::vector<std::string> bodies(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", service.port());
            client.set_keep_alive(true);
            client.set_read_timeout(20, 0);
            for (int round = 0; round < 3; ++round) {
                // The keyword is "k" followed by i, so each thread's answers name its own keyword;
                // three rounds reuse one keep-alive connection.
                auto res = client.Post(indexTarget("%6B" + std::to_string(i), 30).c_str(),
                                       {{"Cookie", kCookie}}, "", "text/plain");
                bodies[i] += res ? res->body : "<failed>";
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kClients; ++i) {
        const std::string one = FakeIndexService::successBody("k" + std::to_string(i), 30);
        // Any mix-up between connections would put another client's body into this sequence.
        EXPECT_EQ(bodies[i], one + one + one) << i;
    }
    EXPECT_EQ(service.requests().size(), 3u * kClients);
}

TEST_F(FakeServiceTest, TimedStallAnswersNothingThenCloses) {
    FaultConfig cfg;
    cfg.fault = Fault::StallBeforeHeaders;
    // Stalls for 50 before closing: nothing arrives and the close is orderly.
    cfg.stallMs = 50;
    service.setFault(cfg);
    RawClient client(service.port());
    ASSERT_TRUE(client.send("GET " + indexTarget("%61", 7) + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.readToEnd(), "");
    EXPECT_EQ(client.lastError, 0);
}

TEST_F(FakeServiceTest, ResetFaultResetsTheConnection) {
    // With ResetConnection the index request gets no bytes at all, only a reset.
    service.setFault(Fault::ResetConnection);
    RawClient client(service.port());
    ASSERT_TRUE(client.send("POST " + indexTarget("%61", 7) + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.readToEnd(), "");
    EXPECT_EQ(client.lastError, ECONNRESET);
    // Other paths are not affected by faults.
    httplib::Client other("127.0.0.1", service.port());
    auto res = other.Get("/elsewhere");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

TEST_F(FakeServiceTest, BodyFaultsShapeTheAnswer) {
    const std::string full = FakeIndexService::successBody("a", 7);
    const Averages avg = FakeIndexService::expectedAverages("a", 7);
    // Markers for each series' average, used to see which series a spoiled body still holds.
    const std::string allAvg = "all\":{\"avg\":" + std::to_string(avg.all) + ",\"yoy\":";
    const std::string pcAvg = "pc\":{\"avg\":" + std::to_string(avg.pc) + ",\"yoy\":";
    const std::string wiseAvg = "wise\":{\"avg\":" + std::to_string(avg.wise) + ",\"yoy\":";

    auto ask = [&](FaultConfig cfg) {
        service.setFault(cfg);
        auto res = post(indexTarget("%61", 7));
        EXPECT_TRUE(res);
        return res ? *res : httplib::Response{};
    };
    auto has = [](const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    };

    FaultConfig cfg;
    cfg.fault = Fault::MissingSeries;
    // MissingSeries drops only the named series, and the status stays 0.
    for (Series s : {Series::All, Series::Pc, Series::Wise}) {
        cfg.missingSeries = s;
        const std::string body = ask(cfg).body;
        EXPECT_EQ(has(body, allAvg), s != Series::All);
        EXPECT_EQ(has(body, pcAvg), s != Series::Pc);
        EXPECT_EQ(has(body, wiseAvg), s != Series::Wise);
        EXPECT_TRUE(body.starts_with("{\"status\":0,"));
    }

    cfg = {};
    cfg.fault = Fault::TruncatedJson;
    auto res = ask(cfg);
    // Content-Length matches the cut body, so the client receives a complete HTTP answer whose
    // JSON is cut. The default cut keeps the all series but not pc; truncateAt = 10 keeps exactly
    // the first 10 bytes.
    EXPECT_EQ(res.get_header_value("Content-Length"), std::to_string(res.body.size()));
    EXPECT_TRUE(full.starts_with(res.body));
    EXPECT_LT(res.body.size(), full.size());
    EXPECT_TRUE(has(res.body, allAvg));
    EXPECT_FALSE(has(res.body, pcAvg));
    cfg.truncateAt = 10;
    EXPECT_EQ(ask(cfg).body, full.substr(0, 10));

    cfg = {};
    cfg.fault = Fault::MalformedJson;
    const std::string malformed = ask(cfg).body;
    EXPECT_NE(malformed, full);
    EXPECT_TRUE(has(malformed, allAvg) && has(malformed, pcAvg) && has(malformed, wiseAvg));
    // Malformed JSON keeps every average but has a doubled brace after "data".
    EXPECT_TRUE(has(malformed, "\"data\":{{"));

    cfg = {};
    cfg.fault = Fault::ServerError;
    cfg.serverErrorStatus = 503;
    EXPECT_EQ(ask(cfg).status, 503);

    // The body is padded to exactly oversizedBytes (3 MiB + 7 = 3 145 735 bytes): the success body
    // loses its last closing brace and gains a padding field of x's. In chunked mode no
    // Content-Length header is sent.
    for (bool chunked : {false, true}) {
        cfg = {};
        cfg.fault = Fault::OversizedBody;
        cfg.oversizedBytes = 3 * 1024 * 1024 + 7;
        cfg.oversizedChunked = chunked;
        res = ask(cfg);
        EXPECT_EQ(res.body.size(), cfg.oversizedBytes);
        EXPECT_TRUE(res.body.starts_with(full.substr(0, full.size() - 1) + ",\"padding\":\"xxx"));
        EXPECT_TRUE(res.body.ends_with("xx\"}"));
        EXPECT_EQ(res.has_header("Content-Length"), !chunked);
    }

    cfg = {};
    cfg.fault = Fault::SetCookies;
    // Each value becomes its own Set-Cookie header, in order, and the body stays the success body.
    cfg.setCookies = {"A=1; path=/", "B=2"};
    res = ask(cfg);
    EXPECT_EQ(res.body, full);
    ASSERT_EQ(res.get_header_value_count("Set-Cookie"), 2u);
    EXPECT_EQ(res.get_header_value("Set-Cookie", 0), "A=1; path=/");
    EXPECT_EQ(res.get_header_value("Set-Cookie", 1), "B=2");
}

// The faults that spoil an answer's body spoil the list form's answer (several keywords a
// request, as the program asks) as they spoil the plain form's.
TEST_F(FakeServiceTest, BodyFaultsSpoilTheListFormsAnswerToo) {
    // [[{"name":"a","wordType":1}],[{"name":"b","wordType":1}]]
    const std::string target =
        indexTarget("%5B%5B%7B%22name%22%3A%22a%22%2C%22wordType%22%3A1%7D%5D%2C%5B%7B%22name"
                    "%22%3A%22b%22%2C%22wordType%22%3A1%7D%5D%5D",
                    7);
    const auto clean = post(target);
    ASSERT_TRUE(clean);
    const std::string full = clean->body;
    // The clean answer must name "b", so both keywords of the list were answered before the
    // spoiled answers are compared with it.
    ASSERT_NE(full.find("\"name\":\"b\""), std::string::npos) << full;

    struct Case {
        Fault fault;
        const char* name;
    };
    for (const Case& c :
         {Case{Fault::TruncatedJson, "truncated"}, Case{Fault::MalformedJson, "malformed"},
          Case{Fault::OversizedBody, "oversized"}}) {
        SCOPED_TRACE(c.name);
        FaultConfig cfg;
        cfg.fault = c.fault;
        // Set for every case, but only OversizedBody uses it.
        cfg.oversizedBytes = 2 * 1024 * 1024;
        service.setFault(cfg);
        const auto res = post(target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_NE(res->body, full);
        if (c.fault == Fault::OversizedBody)
            EXPECT_EQ(res->body.size(), cfg.oversizedBytes);
        else
            EXPECT_TRUE(res->body.size() < full.size() || res->body.find("{{") != std::string::npos)
                << res->body;
    }
    FaultConfig cookies;
    cookies.fault = Fault::SetCookies;
    cookies.setCookies = {"A=1"};
    service.setFault(cookies);
    const auto res = post(target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Set-Cookie"), "A=1");
}

TEST_F(FakeServiceTest, MetaCharsetPageIsEncodedInItsDeclaredCharset) {
    struct Case {
        std::string charset, text, bytes;
    };
    // Each case holds the declared charset, the UTF-8 text given to the service and the bytes
    // expected in the page; the utf-8 case expects the text unchanged.
    const Case cases[] = {
        {"gb2312", kChina, "\xD6\xD0\xB9\xFA"},
        {"utf-8", kChina, kChina},
        {"iso-8859-1", "caf\xC3\xA9", "caf\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        FaultConfig cfg;
        cfg.fault = Fault::MetaCharsetPage;
        cfg.pageCharset = c.charset;
        cfg.pageText = c.text;
        service.setFault(cfg);
        auto res = post(indexTarget("%61", 7));
        ASSERT_TRUE(res);
        // The Content-Type header carries no charset, so the meta tag is the only declaration of
        // the encoding.
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
        EXPECT_NE(res->body.find("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
                                 c.charset + "\">"),
                  std::string::npos);
        EXPECT_NE(res->body.find("<body>" + c.bytes + "</body>"), std::string::npos);
    }
}

TEST_F(FakeServiceTest, RedirectsThroughTheGivenNumberOfHops) {
    FaultConfig cfg;
    cfg.fault = Fault::Redirect;
    // Two redirects before the real answer.
    cfg.redirectHops = 2;
    service.setFault(cfg);

    // Value of the Location header up to its line end; 12 is the length of "\r\nLocation: ". Empty
    // when the header is absent.
    auto location = [](const std::string& answer) {
        const auto p = answer.find("\r\nLocation: ");
        return p == std::string::npos ? ""
                                      : answer.substr(p + 12, answer.find("\r\n", p + 2) - p - 12);
    };
    // Follow the hops by hand on one keep-alive connection: the Location must keep the
    // original percent-encoding.
    RawClient client(service.port());
    std::string target = indexTarget("%61", 7);
    std::vector<std::string> locations;
    // Up to four rounds: with two hops the third answer is the real one and the loop stops, giving
    // three recorded requests.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(client.send("POST " + target + " HTTP/1.1\r\nCookie: " + kCookie +
                                "\r\nContent-Length: 0\r\n\r\n"));
        const std::string answer = client.readAnswer();
        if (!answer.starts_with("HTTP/1.1 302 Found\r\n")) {
            EXPECT_EQ(bodyOf(answer), FakeIndexService::successBody("a", 7));
            break;
        }
        locations.push_back(location(answer));
        ASSERT_TRUE(locations.back().starts_with(service.baseUrl()));
        // The next request uses the path part of the absolute Location.
        target = locations.back().substr(service.baseUrl().size());
    }
    EXPECT_EQ(locations,
              (std::vector<std::string>{service.baseUrl() + indexTarget("%61", 7) + "&hop=1",
                                        service.baseUrl() + indexTarget("%61", 7) + "&hop=2"}));
    EXPECT_EQ(service.requests().size(), 3u);

    // With relativeRedirect, a request for hop 1 gets only the path for hop 2, without the base
    // URL.
    cfg.relativeRedirect = true;
    service.setFault(cfg);
    RawClient relative(service.port());
    ASSERT_TRUE(relative.send("GET " + indexTarget("%61", 7) + "&hop=1 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(location(relative.readAnswer()), indexTarget("%61", 7) + "&hop=2");
}

// ---------------------------------------------------------------- proxy and credentials

TEST_F(FakeServiceTest, AnswersAbsoluteFormLikeAProxy) {
    // An absolute-form target is answered like an origin-form one and recorded exactly as sent.
    const std::string target = "http://example.invalid:81" + indexTarget("%61", 30);
    RawClient client(service.port());
    ASSERT_TRUE(client.send("POST " + target + " HTTP/1.1\r\nHost: example.invalid:81\r\nCookie: " +
                            kCookie + "\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(bodyOf(client.readAnswer()), FakeIndexService::successBody("a", 30));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target, target);
}

TEST_F(FakeServiceTest, ProxyCredentialsAreChallengedThenAccepted) {
    service.setProxyCredentials("pu", "pp");
    const std::string request =
        "GET http://127.0.0.1" + indexTarget("%61", 7) + " HTTP/1.1\r\nCookie: " + kCookie + "\r\n";
    RawClient client(service.port());
    ASSERT_TRUE(client.send(request + "\r\n"));
    // An absolute-form request without Proxy-Authorization gets 407 with a Basic challenge. On the
    // same connection a wrong password gets 407 again, and the right one gets the answer.
    const std::string challenge = client.readAnswer();
    EXPECT_TRUE(challenge.starts_with("HTTP/1.1 407 Proxy Authentication Required\r\n"));
    EXPECT_NE(challenge.find("\r\nProxy-Authenticate: Basic realm=\"fake\"\r\n"),
              std::string::npos);
    ASSERT_TRUE(client.send(request + "Proxy-Authorization: Basic cHU6cHg=\r\n\r\n")); // pu:px
    EXPECT_TRUE(client.readAnswer().starts_with("HTTP/1.1 407 "));
    ASSERT_TRUE(client.send(request + "Proxy-Authorization: Basic cHU6cHA=\r\n\r\n")); // pu:pp
    EXPECT_EQ(bodyOf(client.readAnswer()), FakeIndexService::successBody("a", 7));
    // Origin-form requests are not proxy requests.
    EXPECT_EQ(post(indexTarget("%61", 7))->status, 200);
}

TEST_F(FakeServiceTest, ServerCredentialsAreChallengedThenAccepted) {
    service.setServerCredentials("user", "secret");
    auto res = post(indexTarget("%61", 7));
    ASSERT_TRUE(res);
    // Without credentials the index request gets 401 and a Basic challenge.
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Basic realm=\"fake\"");

    httplib::Client client("127.0.0.1", service.port());
    // set_basic_auth sends the user and password with the request, which the service accepts.
    client.set_basic_auth("user", "secret");
    res = client.Post(indexTarget("%61", 7).c_str(), {{"Cookie", kCookie}}, "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, FakeIndexService::successBody("a", 7));
}

TEST_F(FakeServiceTest, ConnectTunnelsToLoopbackTargetsOnly) {
    // A second service acting as the tunnel's far end.
    FakeIndexService target;
    ASSERT_TRUE(target.start());
    {
        RawClient client(service.port());
        ASSERT_TRUE(client.send("CONNECT 127.0.0.1:" + std::to_string(target.port()) +
                                " HTTP/1.1\r\nHost: x\r\n\r\n"));
        const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
        // readExactly takes only the 200 head, so none of the tunnelled answer is consumed before
        // readAnswer.
        const std::string got = client.readExactly(established.size());
        ASSERT_EQ(got, established);
        ASSERT_TRUE(client.send("GET " + indexTarget("%62", 7) + " HTTP/1.1\r\nCookie: " + kCookie +
                                "\r\n\r\n"));
        EXPECT_EQ(bodyOf(client.readAnswer()), FakeIndexService::successBody("b", 7));
    }
    // The proxy records only the CONNECT; the tunnelled GET is recorded by the target service.
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].requestLine,
              "CONNECT 127.0.0.1:" + std::to_string(target.port()) + " HTTP/1.1");
    ASSERT_TRUE(target.waitForRequests(1, 10s));
    EXPECT_EQ(target.requests()[0].target, indexTarget("%62", 7));

    // Non-loopback targets, by name or by address, are refused with 403; after
    // setAllowConnect(false) the loopback target is refused too.
    for (const std::string& where : {std::string("example.com:80"), std::string("10.0.0.1:80")}) {
        RawClient client(service.port());
        ASSERT_TRUE(client.send("CONNECT " + where + " HTTP/1.1\r\n\r\n"));
        EXPECT_TRUE(client.readAnswer().starts_with("HTTP/1.1 403 ")) << where;
    }
    service.setAllowConnect(false);
    RawClient refused(service.port());
    ASSERT_TRUE(
        refused.send("CONNECT 127.0.0.1:" + std::to_string(target.port()) + " HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(refused.readAnswer().starts_with("HTTP/1.1 403 "));
}

// ---------------------------------------------------------------- TLS

TEST(FakeServiceTls, ServesTheAnswerOverHttpsWithATrustableCertificate) {
    FakeIndexService::Options options;
    options.tls = true;
    FakeIndexService service(options);
    ASSERT_TRUE(service.start());
    EXPECT_TRUE(service.baseUrl().starts_with("https://127.0.0.1:"));
    const std::string pem = service.certificatePem();
    ASSERT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));

    // A store holding only the service's certificate, so verification succeeds only if that
    // certificate covers each host name tried.
    X509_STORE* store = X509_STORE_new();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    ASSERT_NE(cert, nullptr);
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
    BIO_free(bio);

    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        httplib::SSLClient client(host, service.port());
        // set_ca_cert_store takes over a reference to the store, so each client gets its own via
        // X509_STORE_up_ref; the test's reference is released by X509_STORE_free after the last
        // client.
        X509_STORE_up_ref(store);
        client.set_ca_cert_store(store);
        client.enable_server_certificate_verification(true);
        auto res = client.Post(indexTarget("%E4%B8%AD%E5%9B%BD", 7).c_str(), {{"Cookie", kCookie}},
                               "", "application/x-www-form-urlencoded");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->body, FakeIndexService::successBody(kChina, 7));
    }

    // Through a plain service acting as the proxy: CONNECT, then TLS inside the tunnel.
    FakeIndexService proxy;
    ASSERT_TRUE(proxy.start());
    httplib::SSLClient tunnelled("localhost", service.port());
    X509_STORE_up_ref(store);
    tunnelled.set_ca_cert_store(store);
    tunnelled.enable_server_certificate_verification(true);
    // With a proxy set, the HTTPS client first sends CONNECT to the plain service and then runs
    // TLS through the tunnel.
    tunnelled.set_proxy("127.0.0.1", proxy.port());
    auto res = tunnelled.Get(indexTarget("%61", 7).c_str(), {{"Cookie", kCookie}});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->body, FakeIndexService::successBody("a", 7));
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    X509_STORE_free(store);

    const auto recorded = service.requests();
    // Three requests reached the TLS service: the two direct posts and the tunnelled GET.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_TRUE(recorded[0].tls);
    EXPECT_EQ(recorded[0].target, indexTarget("%E4%B8%AD%E5%9B%BD", 7));
}

// ---------------------------------------------------------------- the executable

TEST(FakeIndexExecutable, ServesUntilTerminatedAndRejectsBadOptions) {
    // Forks, sends the child's standard output into a pipe and runs the executable; 127 marks a
    // failed exec. Returns the read end of the pipe.
    auto run = [](std::vector<std::string> args, pid_t& pid) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::vector<char*> argv{const_cast<char*>(CORVANTA_FAKE_INDEX_EXE)};
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(CORVANTA_FAKE_INDEX_EXE, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        return out[0];
    };
    auto exitCode = [](pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    pid_t pid = 0;
    const int out = run({"--port", "0", "--accept-cookie", "k=v", "--fault", "rate-limited"}, pid);
    std::string firstLine;
    char c;
    // Reads the first printed line byte by byte: the base URL with the port the system chose for
    // --port 0.
    while (::read(out, &c, 1) == 1 && c != '\n')
        firstLine += c;
    ASSERT_TRUE(firstLine.starts_with("http://127.0.0.1:")) << firstLine;
    const int port = std::stoi(firstLine.substr(17));
    httplib::Client client("127.0.0.1", port);
    // No cookie is sent, so the refusal comes before the rate-limit fault.
    auto refused = client.Post(indexTarget("%61", 7).c_str(), "", "text/plain");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->body.substr(0, 15), "{\"status\":10000");
    auto limited =
        client.Post(indexTarget("%61", 7).c_str(), {{"Cookie", "k=v"}}, "", "text/plain");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->body.substr(0, 15), "{\"status\":10001");
    ::kill(pid, SIGTERM);
    // SIGTERM must end the executable with exit code 0.
    EXPECT_EQ(exitCode(pid), 0);
    ::close(out);

    // Each bad option (unknown fault, a port above 65535, an unknown flag) must give exit code 2.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--fault", "nonsense"},
          std::vector<std::string>{"--port", "70000"}, std::vector<std::string>{"--bogus"}}) {
        const int o = run(bad, pid);
        EXPECT_EQ(exitCode(pid), 2) << bad[0];
        ::close(o);
    }
}

// ---------------------------------------------------------------- mixed faults

// Every fault of the Mixed mode goes to a share of the keywords, fixed by the keyword, and
// each keyword's request gets its fault's answer.
TEST_F(FakeServiceTest, MixedModeGivesEachKeywordItsOwnFault) {
    FaultConfig mixed;
    mixed.fault = Fault::Mixed;
    // stallMs lets the stall faults end on their own, and oversizedBytes keeps the oversized
    // answer small enough to check here.
    mixed.stallMs = 100;
    mixed.oversizedBytes = 1000;
    service.setFault(mixed);

    std::map<Fault, std::string> keywordOf;
    std::map<Fault, int> count;
    // 2000 keywords spread over the faults; asking twice checks the choice depends only on the
    // keyword. emplace keeps the first keyword found for each fault.
    for (int i = 0; i < 2000; ++i) {
        const std::string keyword = "m" + std::to_string(i);
        const Fault fault = FakeIndexService::mixedFaultFor(keyword);
        EXPECT_EQ(fault, FakeIndexService::mixedFaultFor(keyword));
        ++count[fault];
        keywordOf.emplace(fault, keyword);
    }
    ASSERT_EQ(keywordOf.size(), 10u) << "None and each of the nine faults";
    for (const auto& [fault, n] : count) {
        if (fault == Fault::None)
            EXPECT_GT(n, 1000) << "most keywords are answered normally";
        else
            EXPECT_TRUE(n > 20 && n < 150) << static_cast<int>(fault) << ": " << n;
    }

    for (const auto& [fault, keyword] : keywordOf) {
        SCOPED_TRACE(static_cast<int>(fault));
        RawClient client(service.port());
        // Connection: close makes readToEnd return once an answer is complete.
        ASSERT_TRUE(client.send("POST " + indexTarget(keyword, 7) + " HTTP/1.1\r\nCookie: " +
                                kCookie + "\r\nConnection: close\r\n\r\n"));
        const std::string answer = client.readToEnd();
        const std::string body = bodyOf(answer);
        const std::string full = FakeIndexService::successBody(keyword, 7);
        switch (fault) {
        case Fault::None:
            EXPECT_EQ(body, full);
            break;
        case Fault::StallBeforeHeaders:
            EXPECT_EQ(answer, "");
            break;
        case Fault::StallMidBody:
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200"));
            EXPECT_LT(body.size(), full.size());
            break;
        case Fault::ResetConnection:
            EXPECT_EQ(client.lastError, ECONNRESET);
            break;
        case Fault::ServerError:
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 500")) << answer;
            break;
        case Fault::RateLimited:
            EXPECT_NE(body.find("\"status\":10001"), std::string::npos) << body;
            break;
        case Fault::OversizedBody:
            EXPECT_EQ(body.size(), 1000u);
            break;
        default: // the three broken or partial answers
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200"));
            EXPECT_NE(body, full);
            EXPECT_FALSE(body.empty());
        }
    }
}

// ---------------------------------------------------------------- round-trip delay

// With a round trip of R, a new connection's first answer comes 2 R after the client
// connects (set-up, then the request's own round trip), and each later answer on the
// connection one R after its request; the bytes are unchanged. Only lower bounds are
// checked: a loaded machine may be slower, never faster.
TEST(FakeServiceRoundTrip, HoldsEveryChunkHalfARoundTripEachWay) {
    FakeIndexService::Options options;
    // R is 200, so a first answer takes at least 2 R = 400 ms and a later one at least 200 ms; the
    // bounds checked are 390 ms and 190 ms.
    options.rttMs = 200;
    FakeIndexService service(options);
    ASSERT_TRUE(service.start());
    using Clock = std::chrono::steady_clock;
    const std::string request = "POST " + indexTarget("%61", 7) +
                                " HTTP/1.1\r\nCookie: " + kCookie + "\r\nContent-Length: 0\r\n\r\n";

    const auto connected = Clock::now();
    RawClient client(service.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(request));
    EXPECT_EQ(bodyOf(client.readAnswer()), FakeIndexService::successBody("a", 7));
    EXPECT_GE(Clock::now() - connected, 390ms);

    const auto sent = Clock::now();
    ASSERT_TRUE(client.send(request));
    EXPECT_EQ(bodyOf(client.readAnswer()), FakeIndexService::successBody("a", 7));
    EXPECT_GE(Clock::now() - sent, 190ms);
    EXPECT_EQ(service.requests().size(), 2u);

    // TLS through the delay.
    options.tls = true;
    FakeIndexService secure(options);
    ASSERT_TRUE(secure.start());
    httplib::SSLClient tls("127.0.0.1", secure.port());
    // Certificate verification is off; this part checks only that TLS works through the delay.
    tls.enable_server_certificate_verification(false);
    auto res = tls.Post(indexTarget("%61", 7).c_str(), {{"Cookie", kCookie}}, "",
                        "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->body, FakeIndexService::successBody("a", 7));
}
