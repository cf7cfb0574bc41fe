#pragma once

#include "web/HeaderBlock.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace corvanta {

// Why an exchange ended without an answer. The window shows each with its number (700 to
// 718), which users know; the numbers 703, 706, 708 and 709 are no longer given.
enum class TransportFailure {
    None,
    NoPlatform,        // 700: this system makes no network requests (the library did not start)
    BadUrl,            // 701: the address is no usable http or https address
    NoSession,         // 702: no session (handles, the proxy setting) could be made
    NoRequest,         // 704: the request could not be set up
    NoTimeouts,        // 705: the time-outs could not be set
    NoCredentials,     // 707: the proxy's or server's credentials could not be set
    BadHeaders,        // 710: the header lines cannot be sent
    SendFailed,        // 711: no connection, or the request could not be sent
    NoResponse,        // 712: no answer came (or only redirects, without end)
    ReadFailed,        // 713: the answer's body stopped coming or broke off
    Cancelled,         // 714: the cancel flag ended it
    TooLarge,          // 715: the body is longer than maxBodyBytes
    RedirectToHttp,    // 716: a redirect from https to http was refused
    RedirectElsewhere, // 716: a redirect to an address that is not http(s) was refused
    Certificate,       // 717: the server's certificate is not trusted
    Deadline,          // 718: the whole exchange took longer than its deadline
};

// One complete HTTP or HTTPS exchange. Fill in the inputs, call webFetch, read the
// outputs. On failure webFetch returns an empty text, sets `failure`, empties statusText
// and leaves every other field as it was.
struct WebExchange {
    // Inputs.
    std::string url;               // with scheme, http or https
    int method = 0;                // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE,
                                   // 6 TRACE, 7 CONNECT; anything else GET
    std::string postText;          // body as text (up to its first NUL); used when
                                   // postBytes is empty
    std::string postBytes;         // body as bytes; wins when not empty
    std::string extraHeaders;      // the caller's header lines, CR LF separated; like the
                                   // cookie, sent only to the url's scheme, host and port
    bool noRedirect = false;       // true: do not follow redirects; a redirect to a target
                                   // that is not http(s), or from https to http, ends the
                                   // exchange with RedirectElsewhere or RedirectToHttp
    std::string serverUser;        // basic authentication at the server, when both
    std::string serverPassword;    //   user and password are given
    std::string proxyAddress;      // host:port or a proxy URL (see ProxyAddress.h); empty:
                                   // the environment's proxy as libcurl reads it (http_proxy,
                                   // HTTPS_PROXY, ALL_PROXY, NO_PROXY), else a direct connection
    std::string proxyUser;         // basic authentication at the proxy, when both
    std::string proxyPassword;     //   user and password are given
    int timeoutSeconds = 0;        // per phase; below 1 means 30 seconds
    int deadlineSeconds = 0;       // the whole exchange, redirects included; below 1 means
                                   // kDefaultDeadlineSeconds; ends with Deadline
    bool mergeCookies = true;      // merge received cookies into sendCookies
    bool addDefaultHeaders = true; // add the missing default request lines
    // Which defaults: Browser also leaves Accept-Encoding to the library when the block has no
    // such line, so that the answer may come compressed in any coding the library decodes.
    HeaderDefaults defaultHeaders = HeaderDefaults::Classic;
    bool normalizeHeaders = true;  // bring header names into canonical case
    bool ignoreCertErrors = false; // accept any server certificate (unsafe)
    // When set, the exchange watches this flag and ends with Cancelled soon after it becomes
    // true (within one poll interval, 25 ms), wherever it is.
    const std::atomic<bool>* cancel = nullptr;
    // The most body bytes accepted; a longer answer ends the exchange with TooLarge as soon as
    // it is seen to be longer. 0: no limit.
    std::size_t maxBodyBytes = 0;
    // false: the body is handed to the text and not kept in responseBytes, so that a large
    // answer is held once (the program's own requests read only the text).
    bool keepResponseBytes = true;

    // Inputs that the exchange may update.
    std::string sendCookies;      // "a=1; b=2"; replaced by the merged cookies
    std::string receivedCookies;  // the response's cookies are appended
    std::string redirectLocation; // the response's Location value, when it has one

    // Outputs.
    std::string responseHeaders; // raw header block of the final response
    std::string statusText;      // the final response's status line after the version:
                                 // "200 OK"; empty when the exchange failed
    std::string responseBytes;   // the body as received (after the content coding the
                                 // library offered, when it offered one, is undone)
    // Why the exchange failed; None when it did not.
    TransportFailure failure = TransportFailure::None;
    int requestsSent = 0; // requests of this exchange that went out on a connection,
                          // one more for each redirect followed (0: none did)
};

// Performs the exchange and returns the response body as UTF-8 text (decoded by its
// declared charset), or an empty text when the exchange failed. Safe on any number of
// threads at once; nothing is shared between calls.
std::string webFetch(WebExchange& exchange);

// Like webFetch, but on the calling thread's kept connections: an exchange that follows
// another to the same service on the same thread goes out on the connection that one left
// open (TLS sessions are resumed too) instead of opening a new one. A kept connection that
// the service has closed meanwhile is replaced without failing the exchange. The library's
// cookie engine stays off, so each request carries exactly its own exchange's Cookie line;
// nothing else of one exchange reaches the next. The kept connections close when the
// thread ends.
std::string webFetchKeepingConnection(WebExchange& exchange);

// The overall deadline of an exchange unless the caller sets one: 2 minutes.
inline constexpr int kDefaultDeadlineSeconds = 120;

// The most body bytes the program's own requests accept: 16 MiB.
inline constexpr std::size_t kOwnRequestMaxBodyBytes = 16u * 1024u * 1024u;

// The program's own requests: a body-less exchange with the given cookie text, accepting
// at most kOwnRequestMaxBodyBytes of body.
std::string webFetch(const std::string& url, int method, const std::string& sendCookies);

} // namespace corvanta
