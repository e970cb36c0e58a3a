/*
 * Accepts connections and gives each its own detached thread, which loops over request heads,
 * parses them and calls the handler, until a read, a parse or the handler says stop. A Conn hides
 * whether bytes travel by plain socket or TLS, and carries bytes read past one head over to the
 * body or the next request. Handlers call ReadBody first, which also writes the record line, and
 * then send their answer. The record file is the one output the threads share: it is opened before
 * the first of them starts and written under a mutex.
 */
#include "fakehttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "kit/json.h"
#include "record.h"

namespace tv::lab {
namespace {

std::mutex record_mu;
FILE* record_file = nullptr;

// The line is encoded before the lock is taken; write and flush happen under it, so lines of
// parallel connections never mix and a reader sees each one at once.
void WriteRecord(const HttpRequest& req, const BodyRecord& body) {
  if (!record_file) return;
  RecordedRequest r{req.method, req.target, req.head, body.head, body.tail, body.length, req.conn};
  std::string line = tv::json::Encode(r) + "\n";
  std::lock_guard l(record_mu);
  std::fwrite(line.data(), 1, line.size(), record_file);
  std::fflush(record_file);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Expects a head from ReadHead, which ends in a blank line, so a line end is always found. The
// target lies between the first and the last space: in "GET /a?size=5 HTTP/1.1" these are at 3 and
// 13, which gives the 9 characters "/a?size=5".
bool ParseHead(const std::string& head, HttpRequest* req) {
  req->head = head;
  size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  size_t a = line.find(' '), b = line.rfind(' ');
  if (a == std::string::npos || b == a) return false;
  req->method = line.substr(0, a);
  req->target = line.substr(a + 1, b - a - 1);
  size_t q = req->target.find('?');
  req->path = req->target.substr(0, q);
  req->query = q == std::string::npos ? "" : req->target.substr(q + 1);
  size_t pos = eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string h = head.substr(pos, end - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string v = h.substr(colon + 1);
      // For a value of spaces only the search gives npos, and the erase empties it.
      v.erase(0, v.find_first_not_of(' '));
      req->headers.emplace_back(h.substr(0, colon), v);
    }
    pos = end + 2;
  }
  std::string cl = req->Header("Content-Length");
  req->content_length = cl.empty() ? 0 : std::stoll(cl);
  return true;
}

// Owns fd and closes it on each way out. The Conn outlives the single request, since its buffer
// may already hold the start of the next one.
void ServeConn(int fd, SSL_CTX* ctx, const Handler& handler) {
  SSL* ssl = nullptr;
  if (ctx) {
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) <= 0) {
      SSL_free(ssl);
      close(fd);
      return;
    }
  }
  static std::atomic<int64_t> connections{0};
  // Taken after the handshake, so a failed TLS connection uses up no number.
  const int64_t id = ++connections;
  Conn c(fd, ssl);
  std::string head;
  while (c.ReadHead(&head)) {
    HttpRequest req;
    if (!ParseHead(head, &req)) break;
    req.conn = id;
    BodyRecord body;
    if (!handler(c, req, body)) break;
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  close(fd);
}

}  // namespace

long Conn::RawRead(char* dst, size_t n) {
  if (ssl_) {
    int r = SSL_read(ssl_, dst, static_cast<int>(std::min<size_t>(n, 1 << 30)));
    // Maps TLS results to those of recv: 0 for an orderly close by the peer, -1 for other
    // failures.
    return r > 0 ? r : (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
  }
  ssize_t r = ::recv(fd_, dst, n, 0);
  return r;
}

// May return fewer than n bytes even when more wait on the socket, because buffered bytes are
// handed out alone; callers have to loop.
long Conn::Read(char* dst, size_t n) {
  if (!pending_.empty()) {
    size_t k = std::min(n, pending_.size());
    std::memcpy(dst, pending_.data(), k);
    pending_.erase(0, k);
    return static_cast<long>(k);
  }
  return RawRead(dst, n);
}

bool Conn::WriteAll(const char* data, size_t n) {
  while (n > 0) {
    long w;
    if (ssl_) {
      w = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(n, 1 << 30)));
    } else {
      w = ::send(fd_, data, n, MSG_NOSIGNAL);
    }
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool Conn::ReadHead(std::string* head) {
  char buf[8192];
  for (;;) {
    // Searches the whole buffer again after each read, so an end mark split across two reads is
    // still found.
    size_t end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      *head = pending_.substr(0, end + 4);
      pending_.erase(0, end + 4);
      return true;
    }
    // Checked only while no end mark is present, so the buffer can reach 65536 + 8192 bytes before
    // the head is refused.
    if (pending_.size() > (64 << 10)) return false;
    long r = RawRead(buf, sizeof buf);
    if (r <= 0) return false;
    pending_.append(buf, static_cast<size_t>(r));
  }
}

std::string HttpRequest::Header(const std::string& name) const {
  std::string want = Lower(name);
  for (const auto& [k, v] : headers)
    if (Lower(k) == want) return v;
  return "";
}

// For "size=5&x", "size" gives "5" and "x" gives an empty string, just as a missing key does.
std::string HttpRequest::Param(const std::string& key) const {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    size_t eq = item.find('=');
    if (item.substr(0, eq) == key) return eq == std::string::npos ? "" : item.substr(eq + 1);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return "";
}

// A body of 5000 bytes leaves bytes 0 to 4095 in head and 4744 to 4999 in tail; a short body
// appears whole in both.
void BodyRecord::Add(const char* data, size_t n) {
  length += static_cast<int64_t>(n);
  if (head.size() < 4096) head.append(data, std::min(n, 4096 - head.size()));
  tail.append(data, n);
  if (tail.size() > 256) tail.erase(0, tail.size() - 256);
}

// Never asks for more than the body has left, so a following request on the connection stays
// unread. A body cut short is recorded too, with the bytes that came.
bool ReadBody(Conn& c, const HttpRequest& req, BodyRecord& rec) {
  static thread_local std::vector<char> buf(256 << 10);
  int64_t left = req.content_length;
  while (left > 0) {
    long r = c.Read(buf.data(),
                    static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size()))));
    if (r <= 0) {
      WriteRecord(req, rec);
      return false;
    }
    rec.Add(buf.data(), static_cast<size_t>(r));
    left -= r;
  }
  // Recorded before the answer goes out, so a client that has its answer finds the record.
  WriteRecord(req, rec);
  return true;
}

std::string StatusLine(int code) {
  const char* text = code == 200   ? "OK"
                     : code == 404 ? "Not Found"
                     : code == 500 ? "Internal Server Error"
                                   : "Status";
  return "HTTP/1.1 " + std::to_string(code) + " " + text + "\r\n";
}

std::string Answer(int code, const std::string& content_type, const std::string& body) {
  std::string out = StatusLine(code);
  if (!content_type.empty()) out += "Content-Type: " + content_type + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

// Returns only when the set-up fails, with 2. After that it ends the process itself, which keeps
// the handler reference held by the threads valid.
int Serve(const ServerOptions& opts, const Handler& handler) {
  // send has MSG_NOSIGNAL, but SSL_write takes no such flag; without this, a client that hangs up
  // could kill the process.
  signal(SIGPIPE, SIG_IGN);
  if (!opts.record_path.empty()) {
    record_file = std::fopen(opts.record_path.c_str(), "a");
    if (!record_file) {
      std::perror("record file");
      return 2;
    }
  }
  SSL_CTX* ctx = nullptr;
  if (!opts.tls_cert.empty()) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, opts.tls_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, opts.tls_key.c_str(), SSL_FILETYPE_PEM) != 1) {
      ERR_print_errors_fp(stderr);
      return 2;
    }
  }
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  if (ls < 0) {
    std::perror("socket");
    return 2;
  }
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(opts.port));
  if (inet_pton(AF_INET, opts.bind.c_str(), &addr.sin_addr) != 1) {
    std::fprintf(stderr, "listen: %s is not an IPv4 address\n", opts.bind.c_str());
    return 2;
  }
  if (bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("bind");
    return 2;
  }
  if (listen(ls, 128) != 0) {
    std::perror("listen");
    return 2;
  }
  socklen_t len = sizeof addr;
  // With port 0 the system picks the port at bind, so it has to be asked for here.
  getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("LISTEN %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  // SIGTERM and SIGINT end the process; every other thread has them blocked.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Must come before the first thread starts, as threads inherit the mask, and sigwait needs the
  // signals blocked.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([ls, ctx, &handler] {
    for (;;) {
      int fd = accept(ls, nullptr, nullptr);
      if (fd < 0) continue;
      std::thread(ServeConn, fd, ctx, std::cref(handler)).detach();
    }
  }).detach();
  int sig = 0;
  sigwait(&set, &sig);
  if (record_file) std::fflush(record_file);
  // Skips static destructors, which connection threads still running could otherwise collide with.
  _exit(0);
}

// "--port 80" and "--port=80" are the same. A flag followed by another "--" word gets an empty
// value, while "-1" counts as a value.
Flags::Flags(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!a.starts_with("--")) continue;
    a.erase(0, 2);
    size_t eq = a.find('=');
    if (eq != std::string::npos) {
      items_.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    } else if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
      items_.emplace_back(a, argv[++i]);
    } else {
      items_.emplace_back(a, "");
    }
  }
}

std::string Flags::Get(const std::string& name, const std::string& fallback) const {
  for (const auto& [k, v] : items_)
    if (k == name) return v;
  return fallback;
}

std::vector<std::string> Flags::All(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : items_)
    if (k == name) out.push_back(v);
  return out;
}

bool Flags::Has(const std::string& name) const {
  return std::any_of(items_.begin(), items_.end(),
                     [&](const auto& kv) { return kv.first == name; });
}

}  // namespace tv::lab
