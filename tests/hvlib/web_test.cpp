/*
 * Exercises the HvWeb client stack from the inside out. URL encoding, request paths, multipart
 * bodies, Content-Type, response heads and URLs are tested first, with no sockets. Next,
 * HvHttpClient talks to an in-process HttpListener whose per-test lambda picks each reply. Those
 * tests cover Content-Length handling, the Digest retry loop through an HvIAuthPrompt, redirects,
 * time-outs and a shared cancel flag. Last, XML-RPC requests are serialized through the registry
 * from HvMakeXmlRpcRegistry, responses are parsed, and HvQueryIsAvailable and HvCallApplicationApi
 * run against a simulated server whose data and faults can be swapped between calls.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "hvlib/web/hv_http_client.h"
#include "hvlib/web/hv_service.h"
#include "hvlib/web/hv_xml_rpc.h"
#include "hvlib/xml/hv_base64.h"
#include "hvlib/xml/hv_xml_serializer.h"
#include "sim/http/http_listener.h"
#include "sim/http/sim_http_server.h"

using namespace HvSystem;
using namespace HvWeb;
using torvin::sim::HttpListener;
using torvin::sim::HttpReply;
using torvin::sim::HttpRequest;

// --- Pure parts

TEST(UrlEncoding, EscapesTheSetAndBlanks) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Blanks become '+', CR and LF become %0d%0a, and the reserved set is percent-encoded. Bytes
    // at or above 0x80 and the unreserved marks "-_.~*" pass through unchanged.
    const Case cases[] = {
        {"1 2", "1+2"},
        {"a/b", "a%2fb"},
        {"50%", "50%25"},
        {"\"<>%\\^[]'+$,@:;/!#?=&",
         "%22%3c%3e%25%5c%5e%5b%5d%27%2b%24%2c%40%3a%3b%2f%21%23%3f%3d%26"},
        {"äx-_.~*", "äx-_.~*"},
        {"a\r\nb", "a%0d%0ab"},
    };
    // Hex digits come out lowercase, for example '/' gives %2f. Streaming c.in after the check
    // names the failing case in the gtest output.
    for (const Case& c : cases) EXPECT_EQ(HvUrlEncoder::Encode(std::string(c.in)), c.out) << c.in;
    // The wide overload follows the same rules: U+00E9 stays a single character and is not turned
    // into UTF-8 escapes.
    EXPECT_EQ(HvUrlEncoder::Encode(std::wstring(L"x y/\u00e9")), L"x+y%2f\u00e9");
}

// Only GET puts parameters into the path. Values are encoded but names are not, so "my name" keeps
// its blank.
TEST(RequestPath, GetAppendsEncodedValuesNamesUnchanged) {
    HvHttpParameters p{{"x", "1 2"}, {"y", "a/b"}};
    EXPECT_EQ(HvBuildRequestPath("/a/b", p, HvHttpMode::Get), "/a/b?x=1+2&y=a%2fb");
    // A target that already has a query gets '&' instead of a second '?'.
    EXPECT_EQ(HvBuildRequestPath("/a/b?z=0", p, HvHttpMode::Get), "/a/b?z=0&x=1+2&y=a%2fb");
    // Multipart posts carry their fields in the body, so the target stays as given.
    EXPECT_EQ(HvBuildRequestPath("/a/b", p, HvHttpMode::MultipartPost), "/a/b");
    EXPECT_EQ(HvBuildRequestPath("/p", {{"my name", "v"}}, HvHttpMode::Get), "/p?my name=v");
    // The url-encoded body uses the same value encoding as the query, with no leading '?'.
    EXPECT_EQ(HvBuildUrlEncodedBody({{"a", "50%"}, {"b", "c d"}}), "a=50%25&b=c+d");
}

TEST(Multipart, BoundaryFormatBodyAndReuse) {
    // Twenty-six dashes, then each value as four uppercase hex digits: 0x1 is padded to 0001,
    // giving 26 + 12 = 38 characters.
    EXPECT_EQ(HvHttpMultipartForm::MakeBoundary(0xABCD, 0x1, 0xFFFF),
              "--------------------------ABCD0001FFFF");
    HvHttpMultipartForm form;
    std::string b = form.Boundary();
    EXPECT_EQ(b.size(), 38u);
    EXPECT_EQ(b.find_first_not_of('-'), 26u);
    // A form keeps one boundary for its lifetime, so header and body always agree.
    EXPECT_EQ(form.Boundary(), b);
    EXPECT_EQ(
        form.Body({{"f", "v"}}),
        "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n--" + b + "--");
    HvHttpClient client("h", 1);
    client.AddHeader("X-B", "2");
    client.AddHeader("X-A", "1");
    // Content-Type comes first, then the custom headers sorted by name: X-A precedes X-B even
    // though it was added later.
    std::string first = client.HeaderBlock(HvHttpMode::MultipartPost);
    EXPECT_EQ(first, "Content-Type: multipart/form-data; charset=utf-8; boundary=" +
                         client.Form().Boundary() + "\r\nX-A: 1\r\nX-B: 2\r\n");
    // A second block for the same mode repeats the first, because the client's form reuses its
    // boundary.
    EXPECT_EQ(client.HeaderBlock(HvHttpMode::MultipartPost), first);
    EXPECT_EQ(
        client.HeaderBlock(HvHttpMode::UrlEncodedPost),
        "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\nX-A: 1\r\nX-B: 2\r\n");
    // A CR LF inside a value would start a new header line, so AddHeader throws instead of storing
    // it.
    EXPECT_THROW(client.AddHeader("X-C", "a\r\nInjected: 1"), HvArgumentException);
}

// An empty header defaults to text/plain and utf-8. Parameter names match in any case, quotes and
// extra blanks are stripped, and other parameters are ignored.
TEST(ContentType, Parsing) {
    struct Case {
        const char* header;
        const char* media;
        const char* charset;
    };
    const Case cases[] = {
        {"", "text/plain", "utf-8"},
        {"text/xml", "text/xml", "utf-8"},
        {"text/xml; charset=ISO-8859-1", "text/xml", "ISO-8859-1"},
        {"text/html;  Charset=\"utf-16\" ; q=1", "text/html", "utf-16"},
        {"a/b; foo=bar", "a/b", "utf-8"},
    };
    for (const Case& c : cases) {
        HvContentType ct = HvParseContentType(c.header);
        EXPECT_EQ(ct.mediaType, c.media) << c.header;
        EXPECT_EQ(ct.charset, c.charset) << c.header;
    }
}

// ContentLength yields a value only for one plain non-negative integer. It yields nothing for a
// missing value, trailing junk, a sign, a second differing header, or a chunked transfer encoding.
// The header name matches in any case, and the blank after the colon is optional.
TEST(ResponseHead, ContentLengthRules) {
    struct Case {
        std::vector<const char*> lines;
        std::optional<std::int64_t> length;
    };
    const Case cases[] = {
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n"}, 12},
        {{"HTTP/1.1 200 OK\r\n", "content-length:0\r\n"}, 0},
        {{"HTTP/1.1 200 OK\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 12x\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: -1\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "Content-Length: 6\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "Transfer-Encoding: chunked\r\n"},
         std::nullopt},
        // A later response (after a challenge) starts over.
        {{"HTTP/1.1 401 x\r\n", "Content-Length: 5\r\n", "HTTP/1.1 200 OK\r\n"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh parser per case, so no header state leaks between cases.
        HvWeb::HvHttpHeadParser p;
        for (const char* l : c.lines) p.FeedLine(l);
        // The last line fed labels the failing case.
        EXPECT_EQ(p.ContentLength(), c.length) << c.lines.back();
    }
    HvWeb::HvHttpHeadParser p;
    // Lines are accepted without a trailing CR LF as well.
    p.FeedLine("HTTP/1.1 404 Not Found");
    EXPECT_EQ(p.Status(), 404);
    p.FeedLine("HTTP/1.1 abc");
    // A status line whose code is not numeric leaves Status empty.
    EXPECT_FALSE(p.Status());
}

TEST(HttpUrl, Parsing) {
    // https implies port 443, and the path keeps its query.
    auto u = HvParseHttpUrl("https://example.com/a/b?c=1");
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->secure);
    EXPECT_EQ(u->host, "example.com");
    EXPECT_EQ(u->port, 443);
    EXPECT_EQ(u->path, "/a/b?c=1");
    // The brackets around an IPv6 literal are dropped from host, and a missing path becomes "/".
    u = HvParseHttpUrl("http://[::1]:8080");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->host, "::1");
    EXPECT_EQ(u->port, 8080);
    EXPECT_EQ(u->path, "/");
    // A host goes into the request line and the Host header: no blank or control character,
    // DEL included.
    for (const char* bad :
         {"ftp://x/", "http://", "http://h:0/", "http://h:99999/", "h/x", "http://u:p@h/",
          "http://h/a b", "http://h\x7fx/", "http://h\tx/", "https://\x7f:8443"})
        EXPECT_FALSE(HvParseHttpUrl(bad)) << bad;
}

// --- The client against a scripted server

namespace {

// Records every request in arrival order and lets the test's script choose the reply from the
// request and its 1-based count. seen and script are declared before listener, so the listener is
// destroyed first and its handler never outlives them.
struct ScriptedServer {
    std::vector<HttpRequest> seen;
    std::function<HttpReply(const HttpRequest&, int)> script;
    HttpListener listener{[this](const HttpRequest& r) {
        seen.push_back(r);
        return script(r, static_cast<int>(seen.size()));
    }};
    // Port 0 lets the system pick a free port, which listener.Port() then reports.
    ScriptedServer() { EXPECT_TRUE(listener.Start(0)); }
};

// The charset is deliberately not utf-8, so a test can tell a charset read from the reply from the
// default.
HttpReply Ok(std::string body = "hello") {
    HttpReply r;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "text/xml; charset=iso-8859-1");
    return r;
}

// Counts how often credentials were asked for and checks that retriesSoFar equals the number of
// earlier asks. Answers u1, u2, ... in turn; answer false means the user declined.
struct ScriptedPrompt : HvIAuthPrompt {
    int asked = 0;
    bool answer = true;
    bool AskRetry(const HvAuthChallenge& c, std::string& user, std::string& password) override {
        ++asked;
        EXPECT_EQ(c.retriesSoFar, asked - 1);
        user = "u" + std::to_string(asked);  // a new name per answer, to tell them apart
        password = "p";
        return answer;
    }
};

}  // namespace

TEST(HttpClient, GetSendsEncodedPathAndReadsResponse) {
    ScriptedServer s;
    s.script = [](const HttpRequest&, int) { return Ok(); };
    // No Connect call: Send opens a connection for this request and closes it afterwards, as
    // IsConnected shows below.
    HvHttpClient c("127.0.0.1", s.listener.Port());
    c.AddHeader("X-Test", "1");
    HvHttpResponse r = c.Send("/a/b", {{"x", "1 2"}, {"y", "a/b"}});
    ASSERT_EQ(s.seen.size(), 1u);
    EXPECT_EQ(s.seen[0].method, "GET");
    EXPECT_EQ(s.seen[0].target, "/a/b?x=1+2&y=a%2fb");
    EXPECT_EQ(s.seen[0].Header("X-Test"), "1");
    EXPECT_EQ(s.seen[0].Header("User-Agent"), HvHttpClient::kUserAgent);
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(r.body, "hello");
    // 5 is the size of "hello".
    EXPECT_EQ(r.contentLength, 5);
    EXPECT_EQ(r.mediaType, "text/xml");
    EXPECT_EQ(r.charset, "iso-8859-1");
    EXPECT_FALSE(c.IsConnected());
}

TEST(HttpClient, PostsCarryTheirBodies) {
    ScriptedServer s;
    s.script = [](const HttpRequest&, int) { return Ok(); };
    HvHttpClient c("127.0.0.1", s.listener.Port());
    c.Connect();
    c.Send("/f", {{"a", "x y"}, {"b", "&"}}, HvHttpMode::UrlEncodedPost);
    c.Send("/m", {{"field", "va\"lue"}}, HvHttpMode::MultipartPost);
    c.Send("/m", {{"field", "2"}}, HvHttpMode::MultipartPost);
    c.Disconnect();
    ASSERT_EQ(s.seen.size(), 3u);
    EXPECT_EQ(s.seen[0].method, "POST");
    EXPECT_EQ(s.seen[0].body, "a=x+y&b=%26");
    EXPECT_EQ(s.seen[0].Header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    // Read after all three sends and compared with both multipart requests: every post reuses the
    // client form's one boundary.
    std::string boundary = c.Form().Boundary();
    for (int i : {1, 2})
        EXPECT_EQ(s.seen[i].Header("Content-Type"),
                  "multipart/form-data; charset=utf-8; boundary=" + boundary);
    // The simulator's own multipart parser decodes the body, and the quote in the value survives
    // intact.
    auto fields = torvin::sim::ParseMultipartForm(s.seen[1].Header("Content-Type"), s.seen[1].body);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->at("field"), "va\"lue");
}

TEST(HttpClient, ContentLengthRules) {
    struct Case {
        const char* name;
        HttpReply reply;
        const char* error;  // nullptr: success
    };
    // Ok("") still sends Content-Length: 0, which must read as a valid empty body, not as a
    // missing length.
    HttpReply empty = Ok("");
    HttpReply noLength = Ok("body");
    noLength.omitContentLength = true;
    HttpReply shortBody = Ok("0123456789");
    // shortBody makes the server send fewer bytes than it announced.
    shortBody.shortBody = true;
    const Case cases[] = {
        {"empty body", empty, nullptr},
        {"no length", noLength, "[HvWeb::HvHttpClient] Content-Length not available."},
        {"short", shortBody, "[HvWeb::HvHttpClient] Content-length does not match actuall length."},
    };
    for (const Case& c : cases) {
        ScriptedServer s;
        // The reply is copied out of c for every request the server sees.
        s.script = [&](const HttpRequest&, int) { return c.reply; };
        HvHttpClient client("127.0.0.1", s.listener.Port());
        try {
            // An empty parameter list makes this a GET of "/".
            HvHttpResponse r = client.Send("/", {});
            EXPECT_EQ(c.error, nullptr) << c.name;
            EXPECT_EQ(r.contentLength, 0) << c.name;
            EXPECT_EQ(r.body, "") << c.name;
        } catch (const HvHttpException& e) {
            ASSERT_NE(c.error, nullptr) << c.name << ": " << e.what();
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
    }
}

TEST(HttpClient, AuthenticationRetries) {
    // The server wants Digest credentials and takes only those of the user named "u<accept>";
    // the prompt answers "u1", "u2", ... in turn.
    struct Case {
        int accept;
        bool answer;
        bool hasPrompt;
        int expectedAsks;
        const char* error;
    };
    const Case cases[] = {
        {3, true, true, 3, nullptr},
        {4, true, true, 3,
         "[HvWeb::HvHttpClient] SendRequest failed : unable to authenticate user.  Max retries "
         "reached."},
        {1, false, true, 1,
         "[HvWeb::HvHttpClient] SendRequest failed : unable to authenticate user."},
        {1, true, false, 0,
         "[HvWeb::HvHttpClient] SendRequest failed : unable to authenticate user."},
    };
    for (const Case& c : cases) {
        ScriptedServer s;
        std::set<std::string> users;  // whose credentials arrived
        s.script = [&](const HttpRequest& r, int) {
            std::string auth = r.Header("Authorization");
            std::size_t u = auth.find("username=\"");
            if (auth.rfind("Digest ", 0) == 0 && u != std::string::npos) {
                // The offset 10 is the length of `username="`. The name runs to the next quote.
                std::string user = auth.substr(u + 10, auth.find('"', u + 10) - u - 10);
                users.insert(user);
                if (user == "u" + std::to_string(c.accept)) return Ok();
            }
            HttpReply no = Ok("no");
            no.status = 401;
            no.headers.emplace_back("WWW-Authenticate", "Digest realm=\"x\", nonce=\"abc\"");
            return no;
        };
        ScriptedPrompt prompt;
        prompt.answer = c.answer;
        HvHttpClient client("127.0.0.1", s.listener.Port());
        if (c.hasPrompt) client.SetAuthPrompt(&prompt);
        try {
            EXPECT_EQ(client.Send("/", {}).statusCode, 200);
            EXPECT_EQ(c.error, nullptr);
        } catch (const HvWebException& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(prompt.asked, c.expectedAsks) << c.accept;
        // Every answer the user gave was sent.
        std::set<std::string> answered;
        // When the prompt declines, answered stays empty, showing that declined credentials never
        // reach the server.
        for (int i = 1; i <= prompt.asked && c.answer; ++i)
            answered.insert("u" + std::to_string(i));
        EXPECT_EQ(users, answered) << c.accept;
    }
}

TEST(HttpClient, AsksOnlyForCredentialsItWillSend) {
    // Over plain HTTP: what each challenge leads to.
    struct Case {
        int status;
        const char* challenge;   // nullptr: no WWW-Authenticate header
        const char* sentScheme;  // the scheme of the credentials sent; nullptr: never asked
        const char* error;       // part of the error text; nullptr: success
    };
    // Basic is refused over plain HTTP without asking, both for 401 and for a proxy's 407. Bearer
    // or a missing challenge leaves no usable scheme. Digest is asked for once and sent.
    const Case cases[] = {
        {401, "Basic realm=\"x\"", nullptr, "Basic authentication"},
        {401, "Basic realm=\"x\"", nullptr, "only answered over HTTPS"},
        {401, "Bearer realm=\"x\"", nullptr, "no authentication scheme"},
        {401, nullptr, nullptr, "no authentication scheme"},
        {401, "Digest realm=\"x\", nonce=\"n\"", "Digest ", nullptr},
        // Quoted commas are no challenge separators; Digest wins over Basic.
        {401, "Basic realm=\"a,b\", Digest realm=\"x\", qop=\"auth,auth-int\", nonce=\"n\"",
         "Digest ", nullptr},
        {407, "Basic realm=\"proxy\"", nullptr, "Basic authentication"},
    };
    for (const Case& c : cases) {
        ScriptedServer s;
        std::string sent;
        s.script = [&](const HttpRequest& r, int) {
            std::string auth = r.Header("Authorization");
            if (!auth.empty()) {
                // Keeps the scheme word with its trailing blank, for example "Digest ", so it
                // compares directly with sentScheme.
                sent = auth.substr(0, auth.find(' ') + 1);
                return Ok();
            }
            HttpReply no = Ok("no");
            no.status = c.status;
            if (c.challenge != nullptr)
                no.headers.emplace_back(c.status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate",
                                        c.challenge);
            return no;
        };
        ScriptedPrompt prompt;
        HvHttpClient client("127.0.0.1", s.listener.Port());
        client.SetAuthPrompt(&prompt);
        std::string label = std::to_string(c.status) + " " + (c.challenge ? c.challenge : "-");
        try {
            EXPECT_EQ(client.Send("/", {}).statusCode, 200) << label;
            EXPECT_EQ(c.error, nullptr) << label;
        } catch (const HvWebException& e) {
            ASSERT_NE(c.error, nullptr) << label << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        // The prompt runs only when the client will actually send what it is given.
        EXPECT_EQ(prompt.asked, c.sentScheme ? 1 : 0) << label;
        EXPECT_EQ(sent, c.sentScheme ? c.sentScheme : "") << label;
    }

    // A 403 is the server's refusal, not a challenge: no prompt, the caller gets the status.
    ScriptedServer s;
    s.script = [](const HttpRequest&, int) {
        HttpReply r = Ok("forbidden");
        r.status = 403;
        r.headers.emplace_back("WWW-Authenticate", "Digest realm=\"x\", nonce=\"n\"");
        return r;
    };
    ScriptedPrompt prompt;
    HvHttpClient client("127.0.0.1", s.listener.Port());
    client.SetAuthPrompt(&prompt);
    EXPECT_EQ(client.Send("/", {}).statusCode, 403);
    EXPECT_EQ(prompt.asked, 0);
    // One request: a 403 is never retried, even with a Digest challenge attached.
    EXPECT_EQ(s.seen.size(), 1u);
}

TEST(HttpClient, RedirectsAreFollowedForGetOnly) {
    // Each redirect status is tried on a fresh server.
    for (int status : {301, 302, 303, 307, 308}) {
        ScriptedServer s;
        s.script = [&](const HttpRequest& r, int) {
            if (r.target == "/there") return Ok("arrived");
            HttpReply moved = Ok("moved");
            moved.status = status;
            moved.headers.emplace_back("Location", "/there");
            return moved;
        };
        HvHttpClient client("127.0.0.1", s.listener.Port());
        // The POST returns the redirect status itself and is not sent again.
        HvHttpResponse post = client.Send("/here", {{"f", "v"}}, HvHttpMode::MultipartPost);
        EXPECT_EQ(post.statusCode, status);
        ASSERT_EQ(s.seen.size(), 1u) << status << ": the POST went out again";
        HvHttpResponse get = client.Send("/here", {});
        EXPECT_EQ(get.body, "arrived") << status;
        // The GET adds two requests: the first reaches /here and the second follows Location to
        // /there.
        EXPECT_EQ(s.seen.size(), 3u) << status;
    }
}

TEST(HttpClient, TransportFailuresAreWebExceptions) {
    int port;
    {
        HttpListener l([](const HttpRequest&) { return Ok(); });
        ASSERT_TRUE(l.Start(0));
        port = l.Port();
    }
    HvHttpClient closed("127.0.0.1", port);
    // Zero retries makes the refused connect fail at once.
    closed.SetConnectRetries(0);
    EXPECT_THROW(closed.Send("/", {}), HvWebException);

    ScriptedServer slow;
    slow.script = [](const HttpRequest&, int) {
        HttpReply r = Ok("late");
        // The body arrives after 3 s, which is well past the 1 s time-out.
        r.bodyDelayMs = 3000;
        return r;
    };
    HvHttpClient c("127.0.0.1", slow.listener.Port());
    c.SetTimeout(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.Send("/", {}), HvWebException);
    // Under 2900 ms means the time-out ended the request before the delayed body could arrive.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

TEST(HttpClient, StalledRequestEndsAtItsTimeout) {
    // A server that accepts and then neither reads nor answers. The small request goes out at
    // once and then nothing moves; the large one stalls with the socket buffers full.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int timeout = 2;
    // 10 bytes fit in the socket buffers at once. 16 << 20 = 16 MiB does not, so that write itself
    // stalls.
    for (std::size_t size : {std::size_t(10), std::size_t(16) << 20}) {
        HvHttpClient c("127.0.0.1", ntohs(a.sin_port));
        c.SetTimeout(timeout);
        auto start = std::chrono::steady_clock::now();
        try {
            c.Send("/", {{"f", std::string(size, 'x')}}, HvHttpMode::MultipartPost);
            ADD_FAILURE() << "no error";
        } catch (const HvWebException& e) {
            // The error names the idle time-out of 2 seconds.
            EXPECT_NE(std::string(e.what()).find("nothing sent or received for 2 seconds"),
                      std::string::npos)
                << e.what();
        }
        // Before the bound of the whole exchange (four times the time-out), with room for a
        // slow build (sanitizers, a loaded machine) to build and push the large request.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(timeout * 3))
            << size;
    }
    ::close(fd);
}

TEST(HttpClient, CancelFlagEndsTheRequestUnderWayAndEveryLaterOne) {
    // A server that accepts and never answers: only the time-out would end the request.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    // Shared with the client by pointer: setting it from another thread is how a request gets
    // cancelled.
    std::atomic<bool> cancel{false};
    HvHttpClient c("127.0.0.1", ntohs(a.sin_port));
    // 60 s is far longer than the test may take, so only the cancel flag can end the request in
    // time.
    c.SetTimeout(60);
    c.SetCancelFlag(&cancel);
    // Sets the flag 300 ms in, while Send is already waiting for a reply.
    std::thread quit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    auto start = std::chrono::steady_clock::now();
    try {
        c.Send("/", {});
        ADD_FAILURE() << "no error";
    } catch (const HvWebException& e) {
        EXPECT_NE(std::string(e.what()).find("cancelled"), std::string::npos) << e.what();
    }
    quit.join();
    // Far below the time-out: the transport looks at the flag about once a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // With the flag set no request starts, and an XML-RPC call says why it failed.
    EXPECT_THROW(c.Send("/", {}), HvWebException);
    HvServiceEndpoint e;
    e.host = "127.0.0.1";
    e.port = ntohs(a.sin_port);
    e.secure = false;
    e.cancel = &cancel;
    // HvQueryIsAvailable does not throw; it reports the failure in availability.error, which names
    // the cancellation.
    HvAvailability availability = HvQueryIsAvailable(e);
    EXPECT_FALSE(availability.ok);
    EXPECT_NE(availability.error.find("cancelled"), std::string::npos) << availability.error;
    ::close(fd);
}

// --- XML-RPC

namespace {

// Uses the XML-RPC registry, since the default serializer has no converter for HvXmlRpcRequest.
std::string RequestDocument(HvXmlRpcRequest& r) {
    HvXml::HvXmlDataSerializer s(HvMakeXmlRpcRegistry());
    return s.Serialize(&r);
}

}  // namespace

TEST(XmlRpc, RequestWireForm) {
    HvXmlRpcRequest r("h", "/p");
    r.SetEmail("me@x.com");
    r.SetPassword("");
    r.SetMethodName("IsAvailable");
    // With IsSecure false the email goes out as plain text. Parameters is written as an empty map.
    EXPECT_EQ(RequestDocument(r),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<sdata><cobject "
              "type=\"Halvane.Web.Services.XmlRpcRequest\"><item name=\"IsSecure\"><sobject "
              "type=\"bool\" value=\"false\"/></item><item name=\"Email\"><sobject type=\"string\" "
              "value=\"me@x.com\"/></item><item name=\"Password\"><sobject type=\"string\" "
              "value=\"\"/></item><item name=\"MethodName\"><sobject type=\"string\" "
              "value=\"IsAvailable\"/></item><item name=\"Parameters\"><cobject "
              "type=\"map\"/></item></cobject></sdata>\n");
    r.SetIsSecure(true);
    std::string secure = RequestDocument(r);
    // With IsSecure true the email is replaced by its HvEncipherCredential form, and the plain
    // address appears nowhere.
    EXPECT_NE(secure.find("value=\"" + HvXml::HvEncipherCredential("me@x.com") + "\""),
              std::string::npos);
    EXPECT_EQ(secure.find("me@x.com"), std::string::npos);
    // The empty password stays empty, since enciphering "" yields "".
    EXPECT_NE(secure.find("<item name=\"Password\"><sobject type=\"string\" value=\"\"/>"),
              std::string::npos);
}

// Items are found by name, not by position. StatusMessage marked isNull reads as "", and the
// Status item, which is absent here, also reads as "".
TEST(XmlRpc, ResponseItemsReadByName) {
    auto reg = HvMakeXmlRpcRegistry();
    const std::string doc =
        "<sdata><cobject type=\"Halvane.Web.Services.XmlRpcResponse\">"
        "<item name=\"ReturnValue\"><sobject type=\"int\" value=\"7\"/></item>"
        "<item name=\"StatusMessage\"><sobject type=\"string\" isNull=\"true\"/></item>"
        "<item name=\"HasReturnValue\"><sobject type=\"bool\" value=\"true\"/></item>"
        "</cobject></sdata>";
    auto r = DynamicPointerCast<HvXmlRpcResponse>(HvXml::HvParseObject(doc, *reg));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->HasReturnValue());
    EXPECT_EQ(r->Status(), "");
    EXPECT_EQ(r->StatusMessage(), "");
    EXPECT_EQ(r->ReturnValue()->ToString(), "7");
}

class XmlRpcAgainstSim : public ::testing::Test {
  protected:
    // Each test gets a fresh simulated server on a free port, reporting itself as available and
    // expecting these credentials.
    void SetUp() override {
        torvin::sim::SimWebData data;
        data.available = true;
        server = std::make_unique<torvin::sim::SimHttpServer>(data);
        ASSERT_TRUE(server->Start(0));
        endpoint.host = "127.0.0.1";
        endpoint.port = server->Port();
        endpoint.secure = false;
        endpoint.timeoutSeconds = 5;
        endpoint.email = "ann@example.com";
        endpoint.password = "s3cret";
    }
    std::unique_ptr<torvin::sim::SimHttpServer> server;
    HvServiceEndpoint endpoint;
};

TEST_F(XmlRpcAgainstSim, IsAvailableWithEncipheredCredentials) {
    HvAvailability a = HvQueryIsAvailable(endpoint);
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.available);
    auto calls = server->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "IsAvailable");
    // isSecure is true even though endpoint.secure is false: the credentials are enciphered on the
    // wire while the transport is plain HTTP.
    EXPECT_TRUE(calls[0].isSecure);
    EXPECT_NE(calls[0].emailOnWire, "ann@example.com");
    EXPECT_EQ(calls[0].email, "ann@example.com");
    EXPECT_EQ(calls[0].password, "s3cret");

    torvin::sim::SimWebData off;
    off.available = false;
    // SetData changes the server's answer without a restart. ok still reports a successful call,
    // and available carries the new answer.
    server->SetData(off);
    a = HvQueryIsAvailable(endpoint);
    EXPECT_TRUE(a.ok);
    EXPECT_FALSE(a.available);
}

TEST_F(XmlRpcAgainstSim, StatusMapping) {
    struct Case {
        int status;
        const char* message;
    };
    const Case cases[] = {
        {404, "[HvWeb::HvXmlRpcRequest] Server not found.  Please check the url."},
        {403,
         "[HvWeb::HvXmlRpcRequest] Access to server is forbidden.  Please check with network "
         "administrator."},
        {302,
         "[HvWeb::HvXmlRpcRequest] Unexpected redirect from target server.  Please check with "
         "network administrator."},
        {500, "[HvWeb::HvXmlRpcRequest] Invalid HTTP response status [500]; status must be 200."},
    };
    for (const Case& c : cases) {
        torvin::sim::SimHttpFaults f;
        f.status = c.status;
        // The fault makes the simulator answer with c.status instead of a normal reply.
        server->SetFaults(f);
        try {
            HvCallApplicationApi(endpoint, "IsAvailable", {});
            ADD_FAILURE() << c.status;
        } catch (const HvHttpException& e) {
            EXPECT_STREQ(e.what(), c.message);
            // The exception keeps the HTTP status next to its message.
            EXPECT_EQ(e.Status(), c.status);
        }
    }
    // The redirect was reported, not followed: every request reached this server.
    for (const HttpRequest& r : server->Requests())
        EXPECT_EQ(r.Path(), torvin::sim::SimHttpServer::kApiPath);
}

TEST_F(XmlRpcAgainstSim, UnknownMethodAndBrokenAnswers) {
    // An unknown method is not an exception: the response comes back without a return value and
    // with Status "Error".
    auto r = HvCallApplicationApi(endpoint, "NoSuchMethod", {});
    EXPECT_FALSE(r->HasReturnValue());
    EXPECT_EQ(r->Status(), "Error");

    torvin::sim::SimHttpFaults f;
    f.omitContentLength = true;
    server->SetFaults(f);
    HvAvailability a = HvQueryIsAvailable(endpoint);
    EXPECT_FALSE(a.ok);
    // The HTTP client's error text reaches the caller unchanged.
    EXPECT_EQ(a.error, "[HvWeb::HvHttpClient] Content-Length not available.");
}

TEST(XmlRpcEndpoint, BaseUrls) {
    std::string error;
    // A bare host means https on port 443.
    auto e = HvParseServiceBaseUrl("web.example.com", &error);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->secure);
    EXPECT_EQ(e->port, 443);
    // Any path after the host is dropped; only the scheme, host and port are kept.
    e = HvParseServiceBaseUrl("http://127.0.0.1:8080/ignored");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->secure);
    EXPECT_EQ(e->port, 8080);
    EXPECT_FALSE(HvParseServiceBaseUrl("gopher://x", &error));
    // The error message names the rejected input.
    EXPECT_NE(error.find("gopher://x"), std::string::npos);
}
