/*
 * Exercises the sim's HTTP request parser and its multipart form parser on byte-exact inputs. The
 * request test feeds every prefix of a buffer that holds one POST with a body followed by a second
 * request, so each split point of an incremental read is covered. The other tests feed malformed
 * heads, headers and bodies and expect Error or no result.
 */
#include <gtest/gtest.h>

#include "sim/http/http_request.h"

using namespace torvin::sim;

TEST(SimRequestParser, SameRequestWhateverTheSplit) {
    const std::string wire =
        "POST /p?q=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n\r\n";
    // firstEnd is the offset just after "hello"; each shorter prefix is Incomplete, and each
    // longer one, including those holding part or all of the GET, parses the same POST.
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        ParseResult r = ParseHttpRequest(std::string_view(wire).substr(0, cut));
        const std::size_t firstEnd = wire.find("hello") + 5;
        if (cut < firstEnd) {
            EXPECT_EQ(r.status, ParseStatus::Incomplete) << cut;
            continue;
        }
        ASSERT_EQ(r.status, ParseStatus::Complete) << cut;
        EXPECT_EQ(r.consumed, firstEnd);  // the next request's bytes are left alone
        EXPECT_EQ(r.request.method, "POST");
        // Path drops the query "?q=1", and Header finds the header written as Host when asked for
        // "host".
        EXPECT_EQ(r.request.Path(), "/p");
        EXPECT_EQ(r.request.Header("host"), "x");
        EXPECT_EQ(r.request.body, "hello");
    }
}

TEST(SimRequestParser, Errors) {
    // The bad inputs are: a request line with too few parts, a header without a colon, a protocol
    // other than HTTP, a non-numeric Content-Length, chunked transfer encoding, and two
    // Content-Length headers.
    for (const char* bad : {"GET\r\n\r\n", "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
                            "GET / FTP/1.0\r\n\r\n", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
                            "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                            "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"})
        EXPECT_EQ(ParseHttpRequest(bad).status, ParseStatus::Error) << bad;
    // A head one byte over kMaxRequestHead fails even though it never reaches its blank line.
    EXPECT_EQ(ParseHttpRequest(std::string(kMaxRequestHead + 1, 'a')).status, ParseStatus::Error);
    // With 10 passed as the third argument, a declared Content-Length of 99 is an error before any
    // body bytes arrive.
    EXPECT_EQ(ParseHttpRequest("POST / HTTP/1.1\r\nContent-Length: 99\r\n\r\n", kMaxRequestHead, 10)
                  .status,
              ParseStatus::Error);
}

TEST(SimMultipart, FieldsAndMalformedBodies) {
    // The boundary is found even with another parameter ahead of it.
    const std::string ct = "multipart/form-data; charset=utf-8; boundary=BB";
    auto f = ParseMultipartForm(
        ct,
        "--BB\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
        "--BB\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nx\r\ny\r\n--BB--");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->at("a"), "1");
    // A field's value runs up to the CRLF before the next delimiter, so a CRLF inside the value is
    // kept.
    EXPECT_EQ(f->at("b"), "x\r\ny");
    // No form comes back without a boundary parameter, when the body's delimiter differs from the
    // boundary, or when the closing delimiter is missing.
    EXPECT_FALSE(ParseMultipartForm("multipart/form-data", "--BB--"));
    EXPECT_FALSE(ParseMultipartForm(ct, "--XX--"));
    EXPECT_FALSE(
        ParseMultipartForm(ct, "--BB\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end"));
}
