// A small, fast HTTP/1.1 server for the lab's fakes: one thread per connection, keep-alive,
// Content-Length bodies, optional TLS. It listens on 127.0.0.1 or a given address of a lab
// namespace (port 0 = chosen by the system),
// prints "LISTEN <port>" on standard output, and appends one JSON line per request to a record
// file so that tests can see what arrived.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tv::lab {

class Conn {
 public:
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Reads up to n bytes (buffered bytes first); 0 at end, -1 on error.
  long Read(char* dst, size_t n);
  bool WriteAll(const char* data, size_t n);
  bool WriteAll(const std::string& s) { return WriteAll(s.data(), s.size()); }
  // Reads up to and including the blank line that ends a request head.
  bool ReadHead(std::string* head);
  int fd() const { return fd_; }

 private:
  long RawRead(char* dst, size_t n);
  int fd_;
  SSL* ssl_;
  std::string pending_;
};

struct HttpRequest {
  std::string method, target, path, query, head;
  std::vector<std::pair<std::string, std::string>> headers;
  int64_t content_length = 0;
  int64_t conn = 0;  // the connection it came on: 1 for the process's first, and so on
  std::string Header(const std::string& name) const;  // case-insensitive, first value
  std::string Param(const std::string& key) const;    // raw query value
};

// What a handler saw of a request's body, for the record.
struct BodyRecord {
  int64_t length = 0;
  std::string head;  // first bytes (up to 4096)
  std::string tail;  // last bytes (up to 256)
  void Add(const char* data, size_t n);
};

// A handler reads the body (ReadBody) and writes the whole answer; false closes the connection.
using Handler = std::function<bool(Conn&, const HttpRequest&, BodyRecord&)>;

struct ServerOptions {
  std::string record_path;
  std::string tls_cert, tls_key;  // both set: serve TLS
  int port = 0;
  std::string bind = "127.0.0.1";  // the IPv4 address to listen on
};

// Reads and discards (recording) the request's body; false on a cut connection.
bool ReadBody(Conn& c, const HttpRequest& req, BodyRecord& rec);
std::string StatusLine(int code);
// A complete answer with a Content-Length.
std::string Answer(int code, const std::string& content_type, const std::string& body);

// Serves until SIGTERM/SIGINT; returns the process exit code.
int Serve(const ServerOptions& opts, const Handler& handler);

// "--name=value" and "--name value" flags.
class Flags {
 public:
  Flags(int argc, char** argv);
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> All(const std::string& name) const;
  bool Has(const std::string& name) const;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace tv::lab
