/*
 * Performs HTTP requests with libcurl on a small pool of reusable handles. Do takes a handle, sets
 * every option for this request, runs the transfer in the calling thread and gives the handle back
 * before it judges the outcome. During the transfer curl calls back to collect body and headers
 * and to ask whether the context has ended. Each transfer's state lives on the stack of Do; the
 * pool is what concurrent calls share, guarded by a mutex.
 */
#include "io/https_client.h"

#include <cstdlib>
#include <cstring>

#include "kit/env.h"
#include "kit/format.h"
#include "kit/strings.h"

namespace tv::https {
namespace {

// Runs once per process, as a static in the Client constructor, and so before that client creates
// its first handle.
struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct Transfer {
  const Context* ctx;
  size_t max_body;
  bool too_large = false;
  Response* response;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // A body of exactly max_body bytes still passes: with a limit of 10 and 8 held, 2 more fit and 3
  // end the transfer. The flag lets Do tell this from other write errors.
  if (t->response->body.size() + len > t->max_body) {
    t->too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  t->response->body.append(data, len);
  return len;
}

// curl calls this once per header line, and the data is not null-terminated, so everything works
// on the view's length.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  // A new status line (after a redirect or a 100 Continue) starts a new header set.
  if (line.rfind("HTTP/", 0) == 0) {
    t->response->headers.clear();
    // "HTTP/1.1 404 Not Found": the reason is what follows the code.
    size_t code = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, so the reason starts at 13. HTTP/2
    // status lines have no reason, which leaves it empty.
    size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    std::string_view text = reason == std::string_view::npos ? "" : line.substr(reason + 1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    t->response->reason = std::string(text);
    return len;
  }
  size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is passed over. The split is at the
  // first colon, so a value may contain more of them.
  if (colon == std::string_view::npos) return len;
  t->response->headers.push_back({std::string(Trim(line.substr(0, colon), " \t\r\n")),
                                  std::string(Trim(line.substr(colon + 1), " \t\r\n"))});
  return len;
}

// A non-zero return makes curl abort. This is how a cancelled context stops a transfer that is
// still under way.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Err() ? 1 : 0;
}

std::string CaBundle(const Options& o) {
  if (!o.ca_bundle.empty()) return o.ca_bundle;
  return GetEnvOr("TIVORAN_CA_BUNDLE", "");
}

}  // namespace

const Error& ErrBodyTooLarge() {
  static const Error e = NewError("response body too large");
  return e;
}

// Compares names without regard to case and returns the first match. A missing header and one with
// an empty value both give "".
std::string Response::HeaderValue(std::string_view name) const {
  for (const auto& h : headers)
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0)
      return h.value;
  return "";
}

Client::Client(Options options) : options_(std::move(options)) {
  static GlobalInit init;
}

Client::~Client() {
  for (CURL* h : idle_) curl_easy_cleanup(h);
}

// The handle used last goes out first. The reset clears its options, including pointers into the
// finished call that used it, but keeps its open connections for reuse.
CURL* Client::Take() {
  {
    std::lock_guard l(mu_);
    if (!idle_.empty()) {
      CURL* h = idle_.back();
      idle_.pop_back();
      curl_easy_reset(h);
      return h;
    }
  }
  return curl_easy_init();
}

// Keeps at most 8 idle handles; beyond that the handle and its connections are closed.
void Client::Give(CURL* handle) {
  std::lock_guard l(mu_);
  if (idle_.size() < 8)
    idle_.push_back(handle);
  else
    curl_easy_cleanup(handle);
}

Result<Response> Client::Do(const Context& ctx, const Request& req) {
  if (Error e = ctx.Err()) return e;
  CURL* h = Take();
  if (!h) return NewError("curl: cannot create a handle");
  Response resp;
  Transfer t{&ctx, options_.max_body, false, &resp};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its time-outs, which does not suit a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // No proxy from the environment: outside calls go where their setting says.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(options_.max_redirects));
  curl_easy_setopt(
      h, CURLOPT_CONNECTTIMEOUT_MS,
      long(
          std::chrono::duration_cast<std::chrono::milliseconds>(options_.connect_timeout).count()));
  // The shorter of the client's time-out and the context's remaining time wins, and zero means the
  // client sets none. With 30 s configured and 5 s left, the limit is 5 s and counts as the
  // deadline. A deadline already passed becomes 1 ms, because curl reads 0 as no limit.
  Duration limit = options_.timeout;
  bool limit_is_deadline = false;
  if (auto dl = ctx.Deadline()) {
    Duration left = *dl - ctx.clock().Now();
    if (limit == Duration::zero() || left < limit) {
      limit = std::max(left, Duration(std::chrono::milliseconds(1)));
      limit_is_deadline = true;
    }
  }
  if (limit > Duration::zero())
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     long(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options_.verify ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options_.verify ? 2L : 0L);
  std::string ca = CaBundle(options_);
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // curl calls the progress function only when progress is switched on.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    // Naming HEAD as a custom method would change just the word sent, and curl would still wait
    // for a body.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  // POST, PUT and PATCH set a body even when it is empty, so that a length of 0 is sent. curl does
  // not copy the data, so req.body must stay unchanged until the transfer ends; the explicit size
  // allows zero bytes in it.
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
  }
  curl_slist* headers = nullptr;
  bool has_content_type = false;
  for (const auto& hd : req.headers) {
    if (strcasecmp(hd.name.c_str(), "Content-Type") == 0) has_content_type = true;
    // To curl, "Name:" with nothing after it means leaving the header out; "Name;" sends it with
    // an empty value.
    std::string line = hd.name + (hd.value.empty() ? ";" : ": " + hd.value);
    headers = curl_slist_append(headers, line.c_str());
  }
  // curl would add a form content type of its own to a body; only the caller's counts.
  if (!has_content_type) headers = curl_slist_append(headers, "Content-Type:");
  // Removes the Expect header, with which curl would otherwise pause before sending larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  // The status must be read before Give, after which another thread may take the handle and reset
  // it.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  Give(h);

  if (rc == CURLE_OK) return resp;
  // Checked ahead of the general error text, since curl itself reports only a failed write here.
  if (t.too_large) return ErrBodyTooLarge();
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Err()) return ctx.Err();
  if (rc == CURLE_OPERATION_TIMEDOUT && ctx.Err()) return ctx.Err();
  // curl's timer, set from the context's deadline, may fire a moment before the context's own.
  if (rc == CURLE_OPERATION_TIMEDOUT && limit_is_deadline) return DeadlineExceeded();
  // The buffer usually says more than the code's fixed text but may be left empty.
  std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  // The query is left out: signed addresses carry credentials there.
  std::string where = req.url.substr(0, req.url.find('?'));
  return Errorf("%s %s: %s", req.method, where, detail);
}

// The shared client is never destroyed, so calls made while the process exits still find it.
Client& Shared() {
  static Client* client = new Client();
  return *client;
}

}  // namespace tv::https
