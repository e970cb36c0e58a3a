// The per-connection session secret: Base64 (with padding) of 16 random bytes, 24 characters.
// Its text is the key material of the peer checks and the input of Base64Hash; the 16 decoded
// bytes are never used.
#pragma once

#include <string>

namespace tv::peerlink::wayspan {

class SessionSecret {
 public:
  SessionSecret() = default;
  explicit SessionSecret(std::string text) : text_(std::move(text)) {}
  const std::string& String() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Base64 (with padding) of SHA-256 over the text: 44 characters.
  std::string Base64Hash() const;
  friend bool operator==(const SessionSecret&, const SessionSecret&) = default;

 private:
  std::string text_;
};

SessionSecret NewSessionSecret();
// Base64Hash of a secret that may be absent; an absent secret is a programming error that ends
// the process ("Base64Hash: Cannot create hash from nil secret").
std::string Base64Hash(const SessionSecret* secret);

}  // namespace tv::peerlink::wayspan
