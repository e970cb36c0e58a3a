/*
 * Keeps header fields in a flat list and estimates their size on the wire. Names are put in
 * canonical form on the way in and again for each lookup, so plain string equality finds a valid
 * name whatever the case of its letters.
 */
#include "speedtest/utils/httpx/header.h"

#include <algorithm>

namespace tv::speedtest::httpx {
namespace {
bool ValidTokenChar(char c) {
  return c > 32 && c < 127 && c != ':';
}
}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  // A colon or a byte outside ASCII also leaves the name as it is, and such names match by exact
  // case.
  if (!std::all_of(out.begin(), out.end(), ValidTokenChar)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    // A dash starts a new word: in x-real-ip the letters x, r and i go up.
    upper = c == '-';
  }
  return out;
}

// The field goes to the end of the list, even if it stood earlier.
void Header::Set(std::string_view name, std::string value) {
  Del(name);
  Add(name, std::move(value));
}

void Header::Add(std::string_view name, std::string value) {
  fields_.emplace_back(CanonicalHeaderKey(name), std::move(value));
}

void Header::Del(std::string_view name) {
  std::string key = CanonicalHeaderKey(name);
  std::erase_if(fields_, [&](const Field& f) { return f.first == key; });
}

std::string Header::Get(std::string_view name) const {
  std::string key = CanonicalHeaderKey(name);
  for (const auto& f : fields_)
    if (f.first == key) return f.second;
  return {};
}

bool Header::Has(std::string_view name) const {
  std::string key = CanonicalHeaderKey(name);
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return f.first == key; });
}

int64_t GetRequestHeaderSizeApproximate(const Header& header) {
  int64_t size = 200;
  for (const auto& [name, value] : header.Fields())
    size += static_cast<int64_t>(name.size() + 2 + value.size() + 2);
  return size;
}

}  // namespace tv::speedtest::httpx
