#include "speedtest/client/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kit/env.h"
#include "kit/format.h"
#include "speedtest/client/http/errors.h"
#include "speedtest/log/log.h"

namespace tv::speedtest::http {

struct Client::Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // holds the handle's connection cache
  std::string origin;      // scheme, host and port of the last exchange: where its connection goes
  std::chrono::steady_clock::time_point lastUsed;

  ~Handle() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
};

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "GET" -> "Get", as transport errors name the method.
std::string MethodWord(const std::string& m) {
  std::string out = m;
  for (size_t i = 1; i < out.size(); ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  return out;
}

bool ValidHeaderName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 32 || c >= 127 || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  return true;
}

bool ValidHeaderValue(const std::string& value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

// "https://host:443" of a URL, the scheme and host in lower case and the port always written, so
// that one server's exchanges find the handle whose connection goes there.
std::string OriginOf(const std::string& url) {
  CURLU* u = curl_url();
  std::string origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    origin =
        std::string(scheme ? scheme : "") + "://" + (host ? host : "") + ":" + (port ? port : "");
    for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return origin;
}

bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The state of one exchange, shared with libcurl's callbacks.
struct Exchange {
  Request* req;
  ResponseHandler* handler;
  const Transport* transport;
  CURL* easy;
  Response resp;
  Header pending;  // headers of the answer being received
  int pending_status = 0;
  bool headers_done = false;
  bool head_sent = false;
  Error abort;  // why a callback stopped the exchange

  static size_t OnHeaderLine(char* data, size_t size, size_t n, void* p) {
    auto* x = static_cast<Exchange*>(p);
    std::string_view line(data, size * n);
    if (x->headers_done) return size * n;  // trailers
    if (line.starts_with("HTTP/")) {
      x->pending = Header();
      auto sp = line.find(' ');
      x->pending_status =
          sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      return size * n;
    }
    if (line == "\r\n" || line == "\n") {
      int code = x->pending_status;
      if (code >= 100 && code < 200) return size * n;  // interim answer
      if (x->transport->followRedirects && IsRedirect(code) && x->pending.Has("Location"))
        return size * n;
      x->headers_done = true;
      x->resp.status = code;
      x->resp.header = std::move(x->pending);
      char* eff = nullptr;
      curl_easy_getinfo(x->easy, CURLINFO_EFFECTIVE_URL, &eff);
      x->resp.url = eff ? eff : x->req->url;
      if (Error err = x->handler->OnHeaders(x->resp)) {
        x->abort = err;
        return 0;
      }
      return size * n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() &&
             (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
      x->pending.Add(name, std::string(value));
    }
    return size * n;
  }

  static size_t OnBodyData(char* data, size_t size, size_t n, void* p) {
    auto* x = static_cast<Exchange*>(p);
    size_t len = size * n;
    if (!x->headers_done || len == 0) return len;
    if (Error err = x->handler->OnBody(data, len)) {
      x->abort = err;
      return 0;
    }
    return len;
  }

  static size_t OnReadBody(char* dst, size_t size, size_t n, void* p) {
    auto* x = static_cast<Exchange*>(p);
    if (!x->head_sent) {
      // libcurl sends the head before it reads any of the body.
      x->head_sent = true;
      long head = 0;
      curl_easy_getinfo(x->easy, CURLINFO_REQUEST_SIZE, &head);
      x->req->body->OnHeadSent(head);
    }
    auto r = x->req->body->Fill(dst, size * n);
    if (!r.ok()) {
      x->abort = r.error();
      return CURL_READFUNC_ABORT;
    }
    return *r;
  }
};

class BufferingHandler : public ResponseHandler {
 public:
  explicit BufferingHandler(int64_t limit) : limit_(limit) {}
  Error OnBody(const char* data, size_t n) override {
    if (limit_ > 0 && static_cast<int64_t>(body.size() + n) > limit_)
      return NewError("http: response body too large");
    body.append(data, n);
    return {};
  }
  std::string body;

 private:
  int64_t limit_;
};

}  // namespace

DoAroundFunc DefaultDoAround = [](Request& req,
                                  const RoundTripFunc& roundTrip) -> Result<Response> {
  auto start = std::chrono::steady_clock::now();
  if (log::HTTP) log::I.Printf("---> %s %s", req.method, req.url);
  Result<Response> r = roundTrip(req);
  if (r.ok() && log::HTTP) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    log::I.Printf("<--- %d %s (%d ms)", r->status, req.url, ms);
  }
  return r;
};

Transport DefaultTransport() {
  Transport t;
  t.caBundle = GetEnvOr("TIVORAN_CA_BUNDLE", t.caBundle);
  return t;
}

Client::Client(Duration timeout, Transport t) : timeout_(timeout), transport_(std::move(t)) {}

Client::~Client() {
  for (Handle* h : idle_) delete h;
}

void Client::CloseIdleConnections() {
  std::vector<Handle*> idle;
  {
    std::lock_guard l(mu_);
    idle.swap(idle_);
  }
  for (Handle* h : idle) delete h;
}

Client::Handle* Client::Acquire(const std::string& origin) {
  std::vector<Handle*> stale;
  Handle* h = nullptr;
  {
    // Handles (and their connections) idle for longer than the idle time-out are closed here.
    std::lock_guard l(mu_);
    auto now = std::chrono::steady_clock::now();
    std::erase_if(idle_, [&](Handle* i) {
      bool old =
          transport_.idleConnTimeout.count() > 0 && now - i->lastUsed > transport_.idleConnTimeout;
      if (old) stale.push_back(i);
      return old;
    });
    // Idle connections are kept per server: a handle of another server holds no connection that
    // this exchange could use, and taking it would cost a new connection (TCP and TLS set-up,
    // which a ping then measures) while leaving that server's connection unused.
    auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                           [&](const Handle* i) { return i->origin == origin; });
    if (it != idle_.rend()) {
      h = *it;
      idle_.erase(std::next(it).base());
    }
  }
  for (Handle* s : stale) delete s;
  if (h) return h;
  h = new Handle;
  h->easy = curl_easy_init();
  h->multi = curl_multi_init();
  h->origin = origin;
  return h;
}

void Client::Release(Handle* h) {
  h->lastUsed = std::chrono::steady_clock::now();
  {
    std::lock_guard l(mu_);
    if (transport_.maxIdleConns <= 0 || static_cast<int>(idle_.size()) < transport_.maxIdleConns) {
      idle_.push_back(h);
      return;
    }
  }
  delete h;
}

Result<Response> Client::Do(Request& req) {
  BufferingHandler buf(transport_.maxBufferedBody);
  Result<Response> r = Do(req, buf);
  if (r.ok()) r->body = std::move(buf.body);
  return r;
}

Result<Response> Client::Do(Request& req, ResponseHandler& handler) {
  return DefaultDoAround(req, [&](Request& r) { return RoundTrip(r, handler); });
}

Result<Response> Client::RoundTrip(Request& req, ResponseHandler& handler) {
  auto failure = [&](const std::string& why) {
    return Errorf("%s %q: %s", MethodWord(req.method), req.url, why);
  };
  if (Error e = req.ctx.Err()) return Wrap(e, failure(e.Message()).Message());
  // Header texts come partly from outside (tokens, addresses): a line break or another control
  // character would smuggle further lines into the request, so such a request is not sent.
  for (const auto& [name, value] : req.header.Fields()) {
    if (!ValidHeaderName(name)) return failure(Sprintf("invalid header field name %q", name));
    if (!ValidHeaderValue(value))
      return failure(Sprintf("invalid header field value for %q", name));
  }

  Handle* h = Acquire(OriginOf(req.url));
  CURL* e = h->easy;
  curl_easy_reset(e);
  Exchange x{&req, &handler, &transport_, e, {}, {}, 0, false, false, {}};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Addresses come from outside (the directory's server list): only HTTP and HTTPS are spoken.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::OnHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::OnBodyData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
  transport_.dialer.Install(e);
  auto idle = std::chrono::duration_cast<std::chrono::seconds>(transport_.idleConnTimeout).count();
  if (idle > 0) curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(idle));
  // libcurl's receive buffer stays small enough for the CPU cache: at several Gbit/s a 512 KiB
  // buffer is markedly slower than 64 KiB. The caller's read buffer size still bounds each read
  // that the transfer handlers report.
  constexpr int64_t kMaxRecv = 64 * 1024;
  if (transport_.readBufferSize > 0)
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::clamp<int64_t>(
                         std::min(transport_.readBufferSize, kMaxRecv), 1024, CURL_MAX_READ_SIZE)));
  if (transport_.writeBufferSize > 0)
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE,
                     static_cast<long>(std::clamp<int64_t>(transport_.writeBufferSize, 16 * 1024,
                                                           2 * 1024 * 1024)));
  if (!transport_.caBundle.empty())
    curl_easy_setopt(e, CURLOPT_CAINFO, transport_.caBundle.c_str());
  if (transport_.followRedirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  }
  auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count();
  if (timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));

  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (req.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    }
    if (req.body) {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Exchange::OnReadBody);
      curl_easy_setopt(e, CURLOPT_READDATA, &x);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.content_length));
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
  }

  // Only the request's own fields go on the wire: libcurl's Accept and Expect are taken away,
  // and so is its form Content-Type when the request has none.
  curl_slist* headers = nullptr;
  // An empty User-Agent puts no line on the wire; other empty values go as "Name:".
  for (const auto& [name, value] : req.header.Fields()) {
    if (value.empty() && name == "User-Agent") continue;
    headers = curl_slist_append(
        headers, value.empty() ? (name + ";").c_str() : (name + ": " + value).c_str());
  }
  headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Expect:");
  if (req.method != "GET" && !req.header.Has("Content-Type"))
    headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);

  curl_multi_add_handle(h->multi, e);
  bool cancelled = false;
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(h->multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) break;
    if (req.ctx.Err()) {
      cancelled = true;
      break;
    }
    // More data ready: go on reading. Otherwise the handler hears that what has arrived is all
    // there is for now, and the exchange waits; the wait is short so that a cancelled context
    // ends a quiet exchange promptly.
    int ready = 0;
    curl_multi_poll(h->multi, nullptr, 0, 0, &ready);
    if (ready > 0) continue;
    if (x.headers_done && !x.abort) {
      if (Error err = handler.OnPause()) {
        x.abort = err;
        break;
      }
    }
    curl_multi_poll(h->multi, nullptr, 0, 50, nullptr);
  }
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(h->multi, &left))
    if (m->msg == CURLMSG_DONE && m->easy_handle == e) rc = m->data.result;
  curl_multi_remove_handle(h->multi, e);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  Release(h);

  Error cause;
  if (cancelled) {
    Error ce = req.ctx.Err();
    cause = Wrap(ce, failure(ce.Message()).Message());
  } else if (x.abort) {
    cause = x.abort;
  } else if (rc != CURLE_OK) {
    cause = failure(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  }
  if (!x.headers_done) return cause ? cause : failure("no answer");
  x.resp.body_error = cause;
  return std::move(x.resp);
}

std::shared_ptr<Client> NewClient(Duration timeout,
                                  const std::function<void(Transport&)>& modifier) {
  GlobalInit();
  Transport t = DefaultTransport();
  if (modifier) modifier(t);
  return std::shared_ptr<Client>(new Client(timeout, std::move(t)));
}

namespace {
class StringSource : public BodySource {
 public:
  explicit StringSource(std::string s) : s_(std::move(s)) {}
  Result<size_t> Fill(char* dst, size_t n) override {
    size_t k = std::min(n, s_.size() - pos_);
    std::memcpy(dst, s_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};
}  // namespace

std::shared_ptr<BodySource> StringBody(std::string s) {
  return std::make_shared<StringSource>(std::move(s));
}

Error ReadResponseHttpError(const Response& resp) {
  if (resp.status >= 200 && resp.status <= 299) return {};
  if (resp.body_error) return resp.body_error;
  return HttpStatusError(resp.status, resp.body);
}

void DrainAndCloseHttpResponse(Response* resp) {
  if (!resp) return;
  resp->body.clear();
  resp->body.shrink_to_fit();
}

Result<Request> NewRequest(const Context& ctx, const std::string& method, const std::string& base,
                           const std::string& path, const QueryParams& query) {
  auto url = JoinUrl(base, path, query);
  if (!url.ok()) return url.error();
  Request req;
  req.method = method;
  req.url = std::move(*url);
  req.ctx = ctx;
  return req;
}

}  // namespace tv::speedtest::http
