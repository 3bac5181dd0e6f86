/*
 * Runs blocking HTTP requests through libcurl, whose functions are bound at run time into one
 * table of pointers. A request is first checked for what can be refused offline, then borrows a
 * pair of curl handles from the client's pool and runs one transfer per hop; redirects are
 * followed by hand so that the policy applies to them. The callbacks and the loop that drives a
 * transfer share one Hop: the callbacks fill in head and body and note why they stopped, and the
 * loop turns that note into an Error. A status such as 404 is no error here: the caller gets the
 * head and judges it. One deadline and one cancel token cover the whole call, redirects included.
 */
#include "base/http.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>

namespace roost::http {

namespace {

// Limits the handles kept between calls, not the calls that may run at once: if ten calls end
// together on an empty pool, eight handles stay and two are destroyed.
constexpr std::size_t max_idle_handles = 8;
// Compared after each block is appended: a file of exactly 8388608 bytes is accepted, one byte
// more is refused.
constexpr std::uint64_t max_ca_file_bytes = 8 * 1024 * 1024;
// How often a transfer wakes to look at its cancel token while nothing arrives.
constexpr int cancel_poll_ms = 25;

// Works on ASCII alone, unlike std::tolower, so the locale cannot change how header names compare.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first because std::equal reads as many characters from b as a has.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The characters HTTP allows in a field name. Space and colon are not among them, so neither "X
// Id" nor "X:Id" passes as a name.
bool is_token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); });
}

// Horizontal tab is the one control character a field value may hold.
bool is_valid_header_value(std::string_view value) {
    // A CR or LF in a value would end the header line and begin another one, so control characters
    // are refused. The cast matters where char is signed: a byte such as 0xC3 would be negative
    // there and count as below 0x20.
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Stricter than a header value, as a tab is refused too. Bytes from 0x80 up pass.
bool is_valid_token(std::string_view token) {
    return std::none_of(token.begin(), token.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// These texts are fixed and quote nothing of the request; specifics go into the error's detail. In
// run() the two size kinds get their text from too_large() instead, which names the limit.
std::string_view default_message(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::ClientUnavailable:
        return "The secure network client is unavailable.";
    case ErrorKind::InvalidUrl:
        return "The address is not a valid http or https URL.";
    case ErrorKind::InvalidHeader:
        return "A request header holds characters that cannot be sent.";
    case ErrorKind::InsecureCredentials:
        return "Credentials are sent only over https or to this computer.";
    case ErrorKind::ConnectFailed:
        return "Could not connect to the server.";
    case ErrorKind::TimedOut:
        return "The request timed out.";
    case ErrorKind::Tls:
        return "The secure connection to the server could not be verified.";
    case ErrorKind::TooLargeAnnounced:
    case ErrorKind::TooLargeStreamed:
        return "The response is too large.";
    case ErrorKind::RedirectRefused:
        return "The server redirected to an address that is not allowed.";
    case ErrorKind::TooManyRedirects:
        return "The server redirected too many times.";
    case ErrorKind::Cancelled:
        return "The request was cancelled.";
    case ErrorKind::Aborted:
        return "The transfer was stopped.";
    case ErrorKind::Transfer:
        return "The connection failed during the exchange with the server.";
    case ErrorKind::Status:
        return "The server refused the request.";
    case ErrorKind::Other:
        break;
    }
    return "The request failed.";
}

Error make_error(ErrorKind kind, std::string detail = {}) {
    return Error{kind, std::string(default_message(kind)), std::move(detail)};
}

Error too_large(ErrorKind kind, std::uint64_t cap) {
    return Error{kind, fmt::format("The response is larger than {} bytes.", cap), {}};
}

// Diagnostics come from libcurl and may quote what they were given; every
// secret the request carries is cut out before the text leaves this file.
std::string scrub(std::string text, std::span<std::string const> secrets) {
    for (auto const& secret : secrets) {
        // An empty string is found at every position, so the loop below would never end on one.
        if (secret.empty())
            continue;
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
            text.replace(at, secret.size(), "<redacted>");
    }
    return text;
}

// Codes not listed become Other. CURLE_WRITE_ERROR is one of them: a callback that refuses data
// for a reason of its own leaves that reason in Hop::stop, which run() reads before it asks here.
ErrorKind kind_of(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return ErrorKind::ConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return ErrorKind::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return ErrorKind::Tls;
    // This is what libcurl reports when on_progress() returns non-zero, which it does only for a
    // cancelled token.
    case CURLE_ABORTED_BY_CALLBACK:
        return ErrorKind::Cancelled;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
        return ErrorKind::Transfer;
    // The scheme was checked before the transfer; this is how libcurl refuses
    // an answer that is no HTTP at all.
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ErrorKind::Transfer;
    case CURLE_URL_MALFORMAT:
        return ErrorKind::InvalidUrl;
    default:
        return ErrorKind::Other;
    }
}

// libcurl is opened when the first request needs it instead of being
// linked. Linked, it brought twenty-odd libraries (TLS, Kerberos, LDAP, SSH,
// IDN) into the program's start, where each of the web engine's symbol
// lookups had to pass them: about 30 ms before the window could show.
struct CurlLibrary {
    // decltype takes the type of a function without using the function, so these members do not
    // make the program need libcurl at link time.
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    // Variadic, so the compiler cannot check an argument against its option. A numeric flag has to
    // be passed as a long: 1L, not 1.
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_dup) url_dup = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    // Empty once every function is bound and the library is initialised.
    std::string failure;
};

// Returns a table in either case; when failure is not empty, the pointers must not be called. The
// dlopen handle is left open on success because the pointers stay in use until the program ends.
CurlLibrary open_curl_library() {
    CurlLibrary library;
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a request, and
    // RTLD_LOCAL keeps libcurl's names out of the lookups of libraries loaded later.
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        char const* reason = ::dlerror();
        library.failure = fmt::format("libcurl could not be loaded: {}", reason ? reason : "unknown reason");
        return library;
    }
    std::string missing;
    // Only the first missing name is kept for the message. Binding goes on after it; the null slot
    // is not called, as failure is then set.
    auto bind = [&](auto& slot, char const* name) {
        void* symbol = ::dlsym(handle, name);
        if (!symbol && missing.empty())
            missing = name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    bind(library.global_init, "curl_global_init");
    bind(library.easy_init, "curl_easy_init");
    bind(library.easy_cleanup, "curl_easy_cleanup");
    bind(library.easy_reset, "curl_easy_reset");
    bind(library.easy_setopt, "curl_easy_setopt");
    bind(library.easy_getinfo, "curl_easy_getinfo");
    bind(library.easy_strerror, "curl_easy_strerror");
    bind(library.free, "curl_free");
    bind(library.multi_init, "curl_multi_init");
    bind(library.multi_cleanup, "curl_multi_cleanup");
    bind(library.multi_add_handle, "curl_multi_add_handle");
    bind(library.multi_remove_handle, "curl_multi_remove_handle");
    bind(library.multi_perform, "curl_multi_perform");
    bind(library.multi_poll, "curl_multi_poll");
    bind(library.multi_wakeup, "curl_multi_wakeup");
    bind(library.multi_info_read, "curl_multi_info_read");
    bind(library.slist_append, "curl_slist_append");
    bind(library.slist_free_all, "curl_slist_free_all");
    bind(library.url, "curl_url");
    bind(library.url_dup, "curl_url_dup");
    bind(library.url_cleanup, "curl_url_cleanup");
    bind(library.url_get, "curl_url_get");
    bind(library.url_set, "curl_url_set");
    // global_init is reached only when nothing is missing, since it could itself be the null slot.
    if (!missing.empty())
        library.failure = fmt::format("libcurl could not be loaded: it has no {}", missing);
    else if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        library.failure = "libcurl could not be initialised";
    return library;
}

// Opened once, by the first caller; every function below that touches a
// curl object runs only after a request or a client found it ready.
CurlLibrary const& curl() {
    // The language runs this initialiser once and lets other threads wait for it, so
    // curl_global_init() is not run twice from here. A failure is kept as well: later calls report
    // it again without another attempt.
    static CurlLibrary const library = open_curl_library();
    return library;
}

std::optional<Error> curl_unavailable() {
    if (curl().failure.empty())
        return std::nullopt;
    return make_error(ErrorKind::ClientUnavailable, curl().failure);
}

// A file that cannot be read and one above the limit both give nullopt; an empty file gives an
// empty string.
std::optional<std::string> read_small_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string data;
    char buffer[16384];
    // The last read usually comes up short and fails, yet its bytes count, hence the test of
    // gcount(). A file of 20000 bytes gives 16384, then a failed read with 3616, then a failed
    // read with 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        data.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (data.size() > max_ca_file_bytes)
            return std::nullopt;
    }
    // Reaching the end sets eofbit and failbit; badbit marks a real read error, which must not
    // pass for a shorter file.
    if (in.bad())
        return std::nullopt;
    return data;
}

// The deleters in this file call through the library table, so the handles they guard may exist
// only once curl() has loaded without failure.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
    void operator()(char* text) const { curl().free(text); }
};

// libcurl allocates the text and wants it back through curl_free(). It is given an owner before
// the copy is made, because the copy can throw. A part that the URL does not have gives nullopt.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl().url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> owned(raw);
    return std::string(raw);
}

// One URL as this client understands it: http or https, with a host.
struct ParsedUrl {
    // Kept so that a redirect's Location can be resolved against this URL.
    UrlHandle handle;
    // The URL as libcurl writes it back after parsing, which may differ from what the caller
    // typed. This text is what gets requested and reported.
    std::string text;
    std::string scheme;
    // An IPv6 host keeps its brackets, as in "[::1]".
    std::string host;
    // Makes the request count as credentialed in run(), and makes a redirect target refused.
    bool has_user = false;
};

// With a base, the text is set on a copy of it, so a relative reference is resolved: "/b" on a
// base with the path "/a" keeps scheme and host and takes the path "/b". The base itself is not
// changed. Without a base the text needs its own scheme, since no flag lets libcurl guess one.
Result<ParsedUrl> parse_url(std::string_view text, CURLU* base = nullptr) {
    UrlHandle handle(base ? curl().url_dup(base) : curl().url());
    if (!handle)
        return std::unexpected(make_error(ErrorKind::Other, "out of memory"));
    // A string_view need not end in a zero byte, which curl_url_set() requires.
    std::string owned(text);
    if (curl().url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK)
        return std::unexpected(make_error(ErrorKind::InvalidUrl));
    ParsedUrl parsed;
    auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
    auto host = url_part(handle.get(), CURLUPART_HOST);
    auto full = url_part(handle.get(), CURLUPART_URL);
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty() || !full)
        return std::unexpected(make_error(ErrorKind::InvalidUrl));
    parsed.scheme = std::move(*scheme);
    parsed.host = std::move(*host);
    parsed.text = std::move(*full);
    parsed.has_user = url_part(handle.get(), CURLUPART_USER).has_value();
    parsed.handle = std::move(handle);
    return parsed;
}

// Text that is no number gives nullopt, which finish_head() treats as no announcement; on_body()
// still counts the bytes. A number too large for 64 bits becomes UINT64_MAX instead of wrapping
// round to a small value that would pass the cap.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    value = trim_ows(value);
    if (value.empty())
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests whether n * 10 + digit would overflow without computing it. On a scale with the
        // maximum 255 and the digit 6, n may be at most (255 - 6) / 10 = 24: 24 gives 246, while
        // 25 would give 256.
        if (n > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        n = n * 10 + digit;
    }
    return n;
}

// GET and PUT leave the same state however often they arrive; a POST, a
// PATCH and a DELETE of this program's peers do not (a second create, a
// revision that moved on, a resource gone).
bool resendable(Method method) {
    return method == Method::Get || method == Method::Put;
}

// Other 3xx codes, such as 300 and 304, are left to the caller as ordinary answers.
bool is_followable_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks of one hop share with the loop that runs it.
struct Hop {
    // The most body bytes this hop may take in; received never passes it.
    std::uint64_t cap = 0;
    // When false, a redirect status is handed to the caller like any other answer.
    bool may_follow = false;
    // Either handler or body is set, never both: stream() passes the one and send() the other.
    StreamHandler const* handler = nullptr;
    CancelToken const* cancel = nullptr;
    std::string* body = nullptr;

    ResponseHead head;
    // Set at the blank line that ends a final head. Header lines after that are trailers.
    bool head_done = false;
    // The head is a redirect that run() will follow, so the handler is not told of this hop and
    // its body is refused.
    bool intermediate = false;
    std::uint64_t received = 0;
    // Why a callback or the driving loop ended the transfer. It outranks curl's own code, which
    // for a refused write says no more than CURLE_WRITE_ERROR.
    std::optional<ErrorKind> stop;
};

// Returns false to stop the transfer.
bool finish_head(Hop& hop) {
    hop.head_done = true;
    // Decided before the handler is called, so on_head sees only the answer that ends the chain. A
    // redirect status without a Location is such an answer.
    if (hop.may_follow && is_followable_status(hop.head.status) && hop.head.headers.contains("location")) {
        hop.intermediate = true;
        return true;
    }
    // If the header is repeated, the largest number counts: 10 and 500 give 500, and the cap is
    // checked against that.
    for (auto value : hop.head.headers.get_all("content-length")) {
        auto length = parse_content_length(value);
        if (length && (!hop.head.content_length || *length > *hop.head.content_length))
            hop.head.content_length = length;
    }
    // Refused here, before a single byte of the body is taken in.
    if (hop.head.content_length && *hop.head.content_length > hop.cap) {
        hop.stop = ErrorKind::TooLargeAnnounced;
        return false;
    }
    // Comes after the size check, so on_head is not called for an answer whose announced length is
    // already too large.
    if (hop.handler && hop.handler->on_head && hop.handler->on_head(hop.head) == Continue::No) {
        hop.stop = ErrorKind::Aborted;
        return false;
    }
    return true;
}

// libcurl calls this for each header line, line end included and without a closing zero byte.
// Returning anything but the full length stops the transfer, which is how a false from
// finish_head() takes effect.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        // A new head: after a 1xx answer, or the first one.
        hop.head.headers.clear();
        hop.head.content_length.reset();
        hop.head_done = false;
        // The code follows the first space both in "HTTP/1.1 204 No Content" and in "HTTP/2 204";
        // its digits give 2 * 100 + 0 * 10 + 4. A line without three digits there leaves the
        // status 0.
        auto space = line.find(' ');
        int status = 0;
        if (space != std::string_view::npos) {
            auto code = line.substr(space + 1, 3);
            if (code.size() == 3 &&
                std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
                status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        }
        hop.head.status = status;
        return length;
    }
    if (hop.head_done)
        return length; // trailers of a chunked body
    if (line.empty()) {
        // This blank line closes an interim head such as 103. The final head is still to come, and
        // its status line clears what was gathered so far.
        if (hop.head.status >= 100 && hop.head.status < 200)
            return length;
        return finish_head(hop) ? length : 0;
    }
    // A line without a name before a colon is skipped and does not fail the transfer.
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return length;
    hop.head.headers.add(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    std::size_t length = size * count;
    // Returning 0 ends the transfer with CURLE_WRITE_ERROR, which run() accepts for an
    // intermediate hop.
    if (hop.intermediate)
        return 0; // the body of a redirect we follow is of no interest
    // Written as a subtraction because received + length could overflow under a huge cap; received
    // is at most cap, so the difference cannot wrap. With a cap of 100 and 90 bytes received, a
    // chunk of 20 exceeds the 10 left and is dropped whole.
    if (length > hop.cap - hop.received) {
        hop.stop = ErrorKind::TooLargeStreamed;
        return 0;
    }
    hop.received += length;
    std::string_view chunk(data, length);
    if (hop.handler) {
        // received already includes this chunk. A total of 0 tells the handler that no length was
        // announced.
        Progress progress{hop.received, hop.head.content_length.value_or(0)};
        if (hop.handler->on_chunk && hop.handler->on_chunk(chunk, progress) == Continue::No) {
            hop.stop = ErrorKind::Aborted;
            return 0;
        }
    } else {
        hop.body->append(chunk);
    }
    return length;
}

// Catches a cancel while curl_multi_perform() is at work; the loop in run() looks at the token
// only between its calls.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& hop = *static_cast<Hop*>(user);
    if (hop.cancel && hop.cancel->cancelled()) {
        hop.stop = ErrorKind::Cancelled;
        return 1;
    }
    return 0;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append() returns the head of the list, which from the second line on is the pointer
// already held. A plain reset(next) would then free the very list it keeps, hence the release()
// first. On failure the old list is untouched and still owned.
bool append(Slist& list, std::string const& line) {
    curl_slist* next = curl().slist_append(list.get(), line.c_str());
    if (!next)
        return false;
    list.release();
    list.reset(next);
    return true;
}

std::string loopback_noproxy() {
    std::string loopback = "localhost,127.0.0.0/8,::1";
    char const* env = std::getenv("no_proxy");
    if (!env || !*env)
        env = std::getenv("NO_PROXY");
    if (env && std::string_view(env) == "*")
        return "*";
    if (env && *env)
        return std::string(env) + "," + loopback;
    return loopback;
}

} // namespace

std::string_view to_string(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::ClientUnavailable:
        return "client_unavailable";
    case ErrorKind::InvalidUrl:
        return "invalid_url";
    case ErrorKind::InvalidHeader:
        return "invalid_header";
    case ErrorKind::InsecureCredentials:
        return "insecure_credentials";
    case ErrorKind::ConnectFailed:
        return "connect_failed";
    case ErrorKind::TimedOut:
        return "timed_out";
    case ErrorKind::Tls:
        return "tls";
    case ErrorKind::TooLargeAnnounced:
        return "too_large_announced";
    case ErrorKind::TooLargeStreamed:
        return "too_large_streamed";
    case ErrorKind::RedirectRefused:
        return "redirect_refused";
    case ErrorKind::TooManyRedirects:
        return "too_many_redirects";
    case ErrorKind::Cancelled:
        return "cancelled";
    case ErrorKind::Aborted:
        return "aborted";
    case ErrorKind::Transfer:
        return "transfer";
    case ErrorKind::Status:
        return "status";
    case ErrorKind::Other:
        break;
    }
    return "other";
}

// run() hands data() of the result to libcurl as a C string, so each return value has to stay a
// string literal with its closing zero byte.
std::string_view to_string(Method method) {
    switch (method) {
    case Method::Get:
        return "GET";
    case Method::Post:
        return "POST";
    case Method::Put:
        return "PUT";
    case Method::Patch:
        return "PATCH";
    case Method::Delete:
        return "DELETE";
    }
    return "GET";
}

// A repeated name gets an entry of its own, in order of arrival; nothing is merged or replaced.
void Headers::add(std::string name, std::string value) {
    m_entries.push_back({std::move(name), std::move(value)});
}

// The first entry wins when a name is repeated. The view points into that entry, so it must not
// outlive the Headers object or a change to it.
std::optional<std::string_view> Headers::get(std::string_view name) const& {
    for (auto const& entry : m_entries) {
        if (equals_ignoring_case(entry.name, name))
            return entry.value;
    }
    return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const& {
    std::vector<std::string_view> values;
    for (auto const& entry : m_entries) {
        if (equals_ignoring_case(entry.name, name))
            values.push_back(entry.value);
    }
    return values;
}

bool Headers::contains(std::string_view name) const {
    return get(name).has_value();
}

Request Request::get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

Request Request::del(std::string url) {
    Request request;
    request.method = Method::Delete;
    request.url = std::move(url);
    return request;
}

// Content-Type is an ordinary header here; run() leaves it out once a redirect has dropped the
// body.
Request Request::with_json(Method method, std::string url, std::string json) {
    Request request;
    request.method = method;
    request.url = std::move(url);
    request.body = std::move(json);
    request.headers.push_back({"Content-Type", "application/json"});
    return request;
}

// Nothing is checked at this point. run() validates name and value and answers InvalidHeader
// before it connects.
Request& Request::header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

// The token is kept apart from the headers: run() writes the Authorization line from it and counts
// the request as credentialed. A second call replaces the first token.
Request& Request::bearer(std::string token) {
    bearer_token = std::move(token);
    return *this;
}

// run() does not produce this kind itself; it is for a caller that does not accept the status it
// was given.
Error status_error(ResponseHead const& head) {
    return Error{ErrorKind::Status, fmt::format("The server answered with status {}.", head.status), {}};
}

// Decides whether credentials may travel over plain http. It looks at the text alone and resolves
// nothing, so a name other than localhost counts as remote even if it leads to this machine.
bool is_loopback_host(std::string_view host) {
    if (equals_ignoring_case(host, "localhost"))
        return true;
    // URL hosts carry IPv6 addresses in brackets, which inet_pton() does not accept.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

// Idle transfer handles; each keeps the connections it opened, so a peer that
// is called again is reached without a new handshake.
struct Client::Pool {
    // The multi handle holds the cached connections, the easy handle the options of one transfer.
    // These are plain pointers, so a pair must have one holder at a time: the idle list, or the
    // call that took it.
    struct Handle {
        CURLM* multi = nullptr;
        CURL* easy = nullptr;
    };

    // Guards idle. noproxy needs no lock, as the Client constructor sets it and it is only read
    // afterwards.
    std::mutex mutex;
    std::vector<Handle> idle;
    std::string noproxy;

    ~Pool() {
        for (auto& handle : idle)
            destroy(handle);
    }

    // Also takes a half-made pair, as take() passes one when one of the two allocations failed.
    // The easy handle goes before the multi handle.
    static void destroy(Handle& handle) {
        if (handle.easy)
            curl().easy_cleanup(handle.easy);
        if (handle.multi)
            curl().multi_cleanup(handle.multi);
        handle = {};
    }

    std::optional<Handle> take() {
        {
            std::lock_guard lock(mutex);
            // The handle returned last is taken first, as its connections are the likeliest to be
            // still open.
            if (!idle.empty()) {
                Handle handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        // Made after the lock is released, so other calls do not wait while curl allocates.
        Handle handle{curl().multi_init(), curl().easy_init()};
        if (!handle.multi || !handle.easy) {
            destroy(handle);
            return std::nullopt;
        }
        return handle;
    }

    void give_back(Handle handle) {
        std::lock_guard lock(mutex);
        if (idle.size() < max_idle_handles)
            idle.push_back(handle);
        else
            destroy(handle);
    }
};

Client::Client(ClientOptions options, std::string ca_blob)
    : m_options(std::move(options)), m_ca_blob(std::move(ca_blob)), m_pool(std::make_unique<Pool>()) {
    m_pool->noproxy = loopback_noproxy();
}

// Defined here, where Pool is a complete type, because destroying the pool pointer needs its
// destructor.
Client::~Client() = default;

Result<std::unique_ptr<Client>> Client::create(ClientOptions options) {
    // If this stays empty, run() sets no CA option and libcurl uses its defaults. A blob takes the
    // place of the default bundle, so the system's certificates are read in along with the extra
    // file; otherwise only servers signed by the extra one might verify.
    std::string blob;
    if (options.extra_ca_file || options.system_ca_file) {
        std::optional<std::filesystem::path> system = options.system_ca_file;
        if (!system) {
            // Only this probe needs libcurl now; other clients open it with
            // their first request.
            if (auto unavailable = curl_unavailable())
                return std::unexpected(std::move(*unavailable));
            CURL* probe = curl().easy_init();
            if (!probe)
                return std::unexpected(make_error(ErrorKind::ClientUnavailable, "out of memory"));
            char* path = nullptr;
            // The path belongs to the probe handle, so it is copied before the cleanup below.
            if (curl().easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path)
                system = std::filesystem::path(path);
            curl().easy_cleanup(probe);
        }
        if (system) {
            auto bundle = read_small_file(*system);
            // A missing default bundle still leaves libcurl's CA folder; a
            // bundle named by the caller must be there.
            if (!bundle && options.system_ca_file)
                return std::unexpected(
                    make_error(ErrorKind::ClientUnavailable, "the CA bundle could not be read"));
            if (bundle)
                blob = std::move(*bundle);
        }
        if (options.extra_ca_file) {
            auto extra = read_small_file(*options.extra_ca_file);
            if (!extra)
                return std::unexpected(
                    make_error(ErrorKind::ClientUnavailable, "the extra CA file could not be read"));
            if (extra->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
                return std::unexpected(
                    make_error(ErrorKind::ClientUnavailable, "the extra CA file holds no PEM certificate"));
            // A PEM marker has to begin its own line. Without the break, a bundle that lacks a
            // final newline would run its END line into the next BEGIN line.
            if (!blob.empty() && blob.back() != '\n')
                blob.push_back('\n');
            blob += *extra;
        }
    }
    return std::unique_ptr<Client>(new Client(std::move(options), std::move(blob)));
}

Result<Response> Client::send(Request const& request) {
    Response response;
    // On failure, whatever part of the body had arrived is dropped together with response.
    auto head = run(request, nullptr, &response.body);
    if (!head)
        return std::unexpected(std::move(head.error()));
    // Assigns only the head part of the Response; the body that run() filled stays in place.
    static_cast<ResponseHead&>(response) = std::move(*head);
    return response;
}

Result<ResponseHead> Client::stream(Request const& request, StreamHandler const& handler) {
    return run(request, &handler, nullptr);
}

Result<ResponseHead> Client::run(Request const& request, StreamHandler const* handler, std::string* body) {
    using Clock = std::chrono::steady_clock;

    // Has to come first, since even parse_url() calls into libcurl.
    if (auto unavailable = curl_unavailable())
        return std::unexpected(std::move(*unavailable));

    // 1. Everything that can be refused without a connection.
    auto url = parse_url(request.url);
    if (!url)
        return std::unexpected(std::move(url.error()));

    std::vector<std::string> secrets;
    bool credentialed = url->has_user;
    if (request.bearer_token) {
        if (!is_valid_token(*request.bearer_token))
            return std::unexpected(make_error(ErrorKind::InvalidHeader));
        credentialed = true;
        secrets.push_back(*request.bearer_token);
    }
    // Short values would make the scrubbed diagnostics unreadable and are no
    // secrets; every credential value is scrubbed whatever its length.
    constexpr std::size_t scrub_min_length = 8;
    for (auto const& header : request.headers) {
        if (!is_valid_header_name(header.name) || !is_valid_header_value(header.value))
            return std::unexpected(make_error(ErrorKind::InvalidHeader));
        bool credential = equals_ignoring_case(header.name, "authorization") ||
                          equals_ignoring_case(header.name, "proxy-authorization");
        credentialed = credentialed || credential;
        if (credential || header.value.size() >= scrub_min_length)
            secrets.push_back(header.value);
    }
    // Made once, for the first URL only: a credentialed request follows no redirect, so it reaches
    // no other address.
    if (credentialed && url->scheme != "https" && !is_loopback_host(url->host))
        return std::unexpected(make_error(ErrorKind::InsecureCredentials));
    if (request.cancel && request.cancel->cancelled())
        return std::unexpected(make_error(ErrorKind::Cancelled));

    auto const timeout = request.timeout.value_or(m_options.total_timeout);
    // Fixed once for the whole call. With a timeout of 30 s and a first hop that takes 20 s, the
    // next hop has 10 s left.
    auto const deadline = Clock::now() + timeout;
    auto const cap = request.max_body_bytes.value_or(m_options.max_body_bytes);
    auto const& policy = m_options.redirects;
    // Copied because url is replaced at each redirect, while the policy compares with where the
    // call began.
    std::string const first_scheme = url->scheme;

    auto handle = m_pool->take();
    if (!handle)
        return std::unexpected(make_error(ErrorKind::ClientUnavailable, "out of memory"));
    // Gives the handle back on each way out from here on, the error returns included.
    struct Return {
        Pool& pool;
        Pool::Handle handle;
        ~Return() {
            // Drops the pointers into this call's stack; the connections stay.
            curl().easy_reset(handle.easy);
            pool.give_back(handle);
        }
    } give_back{*m_pool, *handle};
    CURL* easy = handle->easy;
    CURLM* multi = handle->multi;

    Method method = request.method;
    bool send_body = request.body.has_value();
    std::uint32_t redirects = 0;

    // 2. One transfer per hop; a redirect that the policy allows starts the next.
    for (;;) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Also keeps a zero away from CURLOPT_TIMEOUT_MS, where it would mean no limit at all. The
        // cast drops fractions, so 0.4 ms left counts as timed out.
        if (remaining.count() <= 0)
            return std::unexpected(make_error(ErrorKind::TimedOut));

        // New for each hop, so neither the headers nor the byte count of a redirect carries over
        // to the next answer.
        Hop hop;
        hop.cap = cap;
        hop.may_follow = !credentialed && policy.max_redirects > 0;
        hop.handler = handler;
        hop.cancel = request.cancel;
        hop.body = body;
        if (body)
            body->clear();

        Slist headers;
        // A name with a bare colon tells libcurl to leave that header out. Otherwise it could
        // announce a larger body with "Expect: 100-continue" and wait for the server's go-ahead.
        bool built = append(headers, "Expect:");
        // A POST, PUT or PATCH without a body goes without the form type
        // libcurl would give it on its own.
        if (!send_body && method != Method::Get && method != Method::Delete)
            built = built && append(headers, "Content-Type:");
        for (auto const& header : request.headers) {
            // The caller's type described a body that this hop does not send, as after a redirect
            // that turned a POST into a GET.
            if (!send_body && equals_ignoring_case(header.name, "content-type"))
                continue;
            // For an empty value libcurl wants "Name;" in order to send the header; "Name:" would
            // remove it.
            built = built && append(headers, header.value.empty() ? header.name + ";"
                                                                  : header.name + ": " + header.value);
        }
        if (request.bearer_token)
            built = built && append(headers, "Authorization: Bearer " + *request.bearer_token);
        if (!built)
            return std::unexpected(make_error(ErrorKind::Other, "out of memory"));

        char error_buffer[CURL_ERROR_SIZE] = {};
        // Clears what an earlier hop has set, such as a custom method, and keeps the open
        // connections. It has to come before the options below.
        curl().easy_reset(easy);
        curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
        curl().easy_setopt(easy, CURLOPT_URL, url->text.c_str());
        curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Keeps libcurl from using signals for its timeouts, which would affect the whole process
        // and its other threads.
        curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl().easy_setopt(easy, CURLOPT_VERBOSE, 0L);
        // libcurl must not follow by itself, or the redirect policy in step 5 would be bypassed.
        curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl().easy_setopt(easy, CURLOPT_NOPROXY, m_pool->noproxy.c_str());
        // libcurl sends a request again, unasked, when a kept connection
        // closes before the answer's first byte ("Connection died, retrying
        // a fresh connect"). The service may have run it by then, so a
        // request that must not run twice takes a connection of its own,
        // which is never sent again: a lost answer stays lost.
        if (!resendable(method))
            curl().easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        // Connecting may not take longer than the call has left: with a limit of 10 s and 4 s
        // remaining, it gets 4 s.
        curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(std::min(m_options.connect_timeout, remaining).count()));
        curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_blob ca{};
        if (!m_ca_blob.empty()) {
            // NOCOPY lets libcurl read m_ca_blob in place, so the string must stay unchanged while
            // transfers run.
            ca = curl_blob{m_ca_blob.data(), m_ca_blob.size(), CURL_BLOB_NOCOPY};
            curl().easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
        }
        if (m_options.user_agent)
            curl().easy_setopt(easy, CURLOPT_USERAGENT, m_options.user_agent->c_str());
        curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
        curl().easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
        curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
        curl().easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
        curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl().easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
        curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

        // With a null pointer libcurl would ask its read callback for the body; an empty string
        // with size 0 sends a body of no bytes.
        static char const empty_body[] = "";
        char const* body_data = send_body ? request.body->data() : empty_body;
        auto body_size = static_cast<curl_off_t>(send_body ? request.body->size() : 0);
        switch (method) {
        case Method::Get:
            curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Delete:
            curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
            if (send_body) {
                // The size is given because the body may contain zero bytes. libcurl does not copy
                // the data, so request must stay alive until the transfer is over.
                curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
                curl().easy_setopt(easy, CURLOPT_POSTFIELDS, body_data);
            }
            break;
        case Method::Post:
        case Method::Put:
        case Method::Patch:
            // POSTFIELDS makes the transfer a POST; the custom request changes only the method
            // name that is sent.
            if (method != Method::Post)
                curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, to_string(method).data());
            curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
            curl().easy_setopt(easy, CURLOPT_POSTFIELDS, body_data);
            break;
        }

        // 3. Drive the transfer, looking at the cancel token between waits.
        CURLcode code = CURLE_OK;
        if (curl().multi_add_handle(multi, easy) != CURLM_OK)
            return std::unexpected(make_error(ErrorKind::Other, "the transfer could not start"));
        // Gives the token a way to cut a poll short. curl_multi_wakeup() may be called from
        // another thread, unlike the other multi functions used here.
        if (request.cancel)
            request.cancel->set_wake([multi] { curl().multi_wakeup(multi); });
        for (;;) {
            int running = 0;
            if (curl().multi_perform(multi, &running) != CURLM_OK) {
                // This code maps to ErrorKind::Other, as kind_of() does not list it.
                code = CURLE_FAILED_INIT;
                break;
            }
            // No running transfer means this one has ended, well or badly; only its DONE message
            // tells which. The queue is read until empty, so nothing is left for the next user of
            // the handle.
            if (running == 0) {
                int left = 0;
                while (CURLMsg* message = curl().multi_info_read(multi, &left)) {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                        code = message->data.result;
                }
                break;
            }
            if (request.cancel && request.cancel->cancelled()) {
                hop.stop = ErrorKind::Cancelled;
                code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // Returns on socket activity, on a wake-up or after 25 ms, so a cancel is noticed soon
            // even without the wake-up.
            if (curl().multi_poll(multi, nullptr, 0, cancel_poll_ms, nullptr) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
        }
        // The function holds multi, which goes back to the pool when this call returns, so it must
        // be taken off the token first.
        if (request.cancel)
            request.cancel->set_wake({});
        // Detached before hop, headers and error_buffer go out of scope, since the easy handle
        // still points at them.
        curl().multi_remove_handle(multi, easy);

        // 4. How the hop ended.
        if (hop.stop) {
            switch (*hop.stop) {
            case ErrorKind::TooLargeAnnounced:
            case ErrorKind::TooLargeStreamed:
                return std::unexpected(too_large(*hop.stop, cap));
            default:
                return std::unexpected(make_error(*hop.stop));
            }
        }
        // For a redirect to be followed, a write error is the expected end, caused by on_body()
        // refusing the body. Another code is still a failure there.
        if (code != CURLE_OK && !(hop.intermediate && code == CURLE_WRITE_ERROR)) {
            // libcurl does not fill the buffer for each failure, so the general text of the code
            // takes its place when it is empty.
            std::string detail =
                error_buffer[0] ? std::string(error_buffer) : std::string(curl().easy_strerror(code));
            // The URL may carry a user name or a key in its query, and libcurl may quote it.
            secrets.push_back(url->text);
            return std::unexpected(make_error(kind_of(code), scrub(std::move(detail), secrets)));
        }

        hop.head.url = url->text;
        if (!hop.intermediate)
            return std::move(hop.head);

        // 5. Follow the redirect, within the policy.
        if (++redirects > policy.max_redirects)
            return std::unexpected(make_error(ErrorKind::TooManyRedirects));
        // finish_head() marks a hop as intermediate only if this header is present, so the
        // optional holds a value. The view lies in hop.head and is used before the hop ends.
        auto location = hop.head.headers.get("location");
        auto next = parse_url(*location, url->handle.get());
        if (!next)
            return std::unexpected(make_error(ErrorKind::RedirectRefused));
        // Under Same, each target keeps the scheme of the first URL. Otherwise a call that began
        // with http may go to either scheme, and one that began with https only to https.
        bool allowed = policy.schemes == RedirectPolicy::Schemes::Same
                           ? next->scheme == first_scheme
                           : (first_scheme == "http" || next->scheme == "https");
        if (!allowed || next->has_user)
            return std::unexpected(make_error(ErrorKind::RedirectRefused));
        int status = hop.head.status;
        // 303 asks for the result by GET, whatever was sent. 301 and 302 turn only a POST into a
        // GET, so a PUT stays a PUT; 307 and 308 keep method and body.
        if ((status == 303 && method != Method::Get) ||
            ((status == 301 || status == 302) && method == Method::Post)) {
            method = Method::Get;
            send_body = false;
        }
        url = std::move(next);
    }
}

} // namespace roost::http
