/*
 * Reads JSON text into a tree of Value objects and writes JSON through a streaming Writer. Parse
 * first mends broken strings, then lets the nlohmann parser send events to Builder, which hangs
 * each value into the innermost open container; a failure is turned into an Error at the end.
 * Numbers stay texts in the tree, so no digits are lost to a conversion. Writer keeps its place in
 * depth_, first_ and after_key_, and relies on the caller to pair begins with ends and to follow a
 * key with a value.
 */
#include "json.h"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "strings.h"

namespace tv::json {

Value Value::Bool(bool b) {
  Value v;
  v.type_ = Type::kBool;
  v.b_ = b;
  return v;
}
// Numbers and strings share s_, and type_ tells them apart. The text is not checked here;
// Writer::NumberText does that on output.
Value Value::NumberText(std::string text) {
  Value v;
  v.type_ = Type::kNumber;
  v.s_ = std::move(text);
  return v;
}
Value Value::String(std::string s) {
  Value v;
  v.type_ = Type::kString;
  v.s_ = std::move(s);
  return v;
}
Value Value::Array(std::vector<Value> items) {
  Value v;
  v.type_ = Type::kArray;
  v.items_ = std::move(items);
  return v;
}
// Members keep the given order, duplicates included; Find settles which one counts.
Value Value::Object(std::vector<std::pair<std::string, Value>> members) {
  Value v;
  v.type_ = Type::kObject;
  v.members_ = std::move(members);
  return v;
}

// Folds A to Z only. Other bytes, such as those of accented letters in UTF-8, must match exactly.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Walks from the back, so the last duplicate wins, and an exact match beats a folded one wherever
// it stands. With "ID", "id" and "Id" in that order, Find("id") returns the second and Find("iD")
// the third. Null means no match. The pointer aims into this value, so it must not be used after
// the members change.
const Value* Value::Find(std::string_view key) const {
  const Value* folded = nullptr;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
    if (!folded && EqualFoldAscii(it->first, key)) folded = &it->second;
  }
  return folded;
}

std::string_view Value::TypeName() const {
  switch (type_) {
    case Type::kNull:
      return "null";
    case Type::kBool:
      return "bool";
    case Type::kNumber:
      return "number";
    case Type::kString:
      return "string";
    case Type::kArray:
      return "array";
    case Type::kObject:
      return "object";
  }
  return "value";
}

// One shared error for the whole program: Is goes by identity, so a new error with the text "EOF"
// would not match it.
const Error& ErrEof() {
  static const Error e = NewError("EOF");
  return e;
}

namespace {

// Open accepts 512 nested containers and refuses the next. This also bounds the recursion when a
// tree is destroyed.
constexpr size_t kMaxDepth = 512;

// Builds a Value tree from the parser's events, keeping number texts as written.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value root;
  std::string error;
  bool too_deep = false;

  bool null() override { return Put(Value()); }
  bool boolean(bool v) override { return Put(Value::Bool(v)); }
  bool number_integer(number_integer_t v) override {
    return Put(Value::NumberText(std::to_string(v)));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return Put(Value::NumberText(std::to_string(v)));
  }
  // The token's own text is kept and the converted double ignored, so 1.50 keeps its zero and an
  // integer too big for 64 bits keeps its digits.
  bool number_float(number_float_t, const string_t& s) override {
    return Put(Value::NumberText(s));
  }
  bool string(string_t& s) override { return Put(Value::String(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(Value::Object()); }
  bool key(string_t& k) override {
    // The key waits here until its value arrives and Put or Open moves it out. That happens before
    // anything nested begins, so at most one key is waiting.
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Value::Array()); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    // An early end is recognised by the wording of the library's message, so this depends on that
    // wording staying the same.
    at_end = std::string_view(ex.what()).find("unexpected end of input") != std::string_view::npos;
    error_token = last_token;
    return false;
  }
  bool at_end = false;
  std::string error_token;

 private:
  // Places a finished scalar: as the root when no container is open, at the end of an open array,
  // or under the waiting key of an open object.
  bool Put(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Value& top = *stack_.back();
    if (top.IsArray()) {
      top.Items().push_back(std::move(v));
    } else {
      top.Members().emplace_back(std::move(keys_.back()), std::move(v));
      keys_.pop_back();
    }
    return true;
  }
  bool Open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      too_deep = true;
      return false;
    }
    // The address is taken only after the container sits in its parent, because later events fill
    // it in place there.
    Value* slot;
    if (stack_.empty()) {
      root = std::move(v);
      slot = &root;
    } else {
      Value& top = *stack_.back();
      if (top.IsArray()) {
        top.Items().push_back(std::move(v));
        slot = &top.Items().back();
      } else {
        top.Members().emplace_back(std::move(keys_.back()), std::move(v));
        keys_.pop_back();
        slot = &top.Members().back().second;
      }
    }
    stack_.push_back(slot);
    return true;
  }
  bool Close() {
    // The parser reports an end only for a container it has opened, so there is an entry to pop.
    stack_.pop_back();
    return true;
  }
  // Pointers into the tree stay valid: a container only grows while it is the innermost open one.
  std::vector<Value*> stack_;
  std::vector<std::string> keys_;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

namespace {

// The value of the escape "\uXXXX" at `i`, or -1 when there is none.
int32_t UnicodeEscapeAt(std::string_view s, size_t i) {
  // The length test also covers a start at the very end, which occurs when MendStrings looks six
  // characters ahead for a low surrogate.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int32_t v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = HexDigit(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Text that pages and radios produce and the parser would refuse whole: invalid UTF-8 and lone
// surrogate escapes inside strings. Each becomes U+FFFD, as the writer does, so one odd name
// does not cost the whole document. Everything else, inside strings or out, is left for the
// parser to judge. Nothing to mend: nullopt.
std::optional<std::string> MendStrings(std::string_view text) {
  std::string out;
  bool mended = false;
  size_t copied = 0;  // text[copied, i) is still to be copied into `out`
  // Copying happens only at a replacement and takes in the unchanged text before it, so input with
  // nothing to mend is never copied.
  auto replace = [&](size_t at, size_t len, std::string_view with) {
    if (!mended) out.reserve(text.size() + 16);
    mended = true;
    out.append(text, copied, at - copied);
    out.append(with);
    copied = at + len;
  };
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      ++i;
    } else if (c == '"') {
      in_string = false;
      ++i;
    } else if (c == '\\') {
      int32_t u = UnicodeEscapeAt(text, i);
      if (u >= 0xD800 && u <= 0xDBFF) {
        int32_t low = UnicodeEscapeAt(text, i + 6);
        // A high and a low surrogate together name one character, so both escapes, 12 characters,
        // are left as they are.
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
        } else {
          replace(i, 6, "\\ufffd");
          i += 6;
        }
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
        i += 6;
      } else {
        i += i + 1 < text.size() ? 2 : 1;
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      size_t len = Utf8SequenceAt(text, i);
      if (len == 0) {
        // Only one byte is replaced, since the next may begin a valid sequence.
        replace(i, 1, "\xEF\xBF\xBD");
        len = 1;
      }
      i += len;
    } else {
      ++i;
    }
  }
  if (!mended) return std::nullopt;
  out.append(text, copied, std::string_view::npos);
  return out;
}

}  // namespace

Result<Value> Parse(std::string_view text, bool allow_trailing) {
  // From here on the view may point into mended, which therefore has to live until parsing is
  // done.
  std::optional<std::string> mended = MendStrings(text);
  if (mended) text = *mended;
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  // With trailing text allowed, blank input means there is no further value, and ErrEof lets the
  // caller tell that from a syntax error.
  if (start == text.size())
    return allow_trailing ? ErrEof() : NewError("unexpected end of JSON input");
  Builder b;
  bool ok = false;
  try {
    // Strict parsing refuses anything but blanks after the value; otherwise the parser stops
    // there, and "{} x" yields the empty object.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b,
                                   nlohmann::json::input_format_t::json,
                                   /*strict=*/!allow_trailing);
  } catch (...) {
    ok = false;
  }
  if (ok) return std::move(b.root);
  // Checked first because a refusal by Open ends the parse without a parse_error event, leaving no
  // token for SyntaxError to describe.
  if (b.too_deep) return NewError("json: exceeded max depth");
  return SyntaxError(b.at_end, b.error_token);
}

Error SyntaxError(bool at_end, std::string_view last_token) {
  if (at_end || last_token.empty()) return NewError("unexpected end of JSON input");
  // The last character of the token is the one the message blames: "tru!" gives "invalid character
  // '!' in JSON input". Bytes outside printable ASCII are not quoted.
  unsigned char c = static_cast<unsigned char>(last_token.back());
  if (c >= 0x20 && c < 0x7f)
    return NewError(std::string("invalid character '") + char(c) + "' in JSON input");
  return NewError("invalid character in JSON input");
}

// ---------------------------------------------------------------------------------------------

void AppendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // The characters <, > and & are escaped as well, so they never appear raw if the output is
      // put into HTML.
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        out += char(c);
      } else if (std::string_view e = ShortEscape(c); !e.empty()) {
        out += e;
      } else {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence; anything malformed becomes U+FFFD, one byte at a time.
    size_t len = Utf8SequenceAt(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8, E2 80 A9) end lines in JavaScript source.
    if (len == 3 && c == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.data() + i, len);
    }
    i += len;
  }
  out += '"';
}

void Writer::NewLine() {
  out_ += '\n';
  out_.append(size_t(depth_ * indent_), ' ');
}

// Runs ahead of keys and values to write the separator. A value right after its key needs none, so
// the flag is cleared and nothing else changes. Otherwise a comma goes before all but the first
// entry of a container.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ > 0) {
    if (!first_) out_ += ',';
    if (indent_) NewLine();
  }
  first_ = false;
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}
void Writer::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}
void Writer::Int(int64_t v) {
  BeforeValue();
  // The longest 64-bit integer takes 20 characters, sign included. to_chars adds no terminating
  // zero, hence the append by range.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}
void Writer::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

namespace {
// Shortest text that reads back: plain decimals between 1e-6 and 1e21, else exponent form with
// a trimmed negative exponent (1e-07 becomes 1e-7). Non-finite values have no JSON form: null.
template <class F>
void AppendFloat(std::string& out, F v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  F a = std::fabs(v);
  // Zero is below 1e-6 too, but would come out as "0e+00" in exponent form, so it is kept out.
  bool exp = a != 0 && (a < F(1e-6) || a >= F(1e21));
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         exp ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = size_t(r.ptr - buf);
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

// Follows the JSON grammar, which is narrower than what number parsers often accept: no leading
// plus, no bare ".5", no empty text.
bool ValidNumber(std::string_view t) {
  size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n) return false;
  if (t[i] == '0')
    ++i;
  else if (t[i] >= '1' && t[i] <= '9')
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
  else
    return false;
  if (i < n && t[i] == '.') {
    ++i;
    size_t s = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    // A point needs a digit after it, so "1." is refused.
    if (i == s) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t s = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == s) return false;
  }
  // Leftover characters make the text invalid. This is also what refuses "01", since only the 0
  // was consumed.
  return i == n;
}
}  // namespace

void Writer::Double(double v) {
  BeforeValue();
  AppendFloat(out_, v);
}
void Writer::Float(float v) {
  BeforeValue();
  // Passed on as a float, so 0.1f prints as 0.1 and not with the extra digits of its double value.
  AppendFloat(out_, v);
}
void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}
void Writer::NumberText(std::string_view text) {
  BeforeValue();
  // A text that is no JSON number is replaced by 0, which keeps the whole output parseable.
  if (ValidNumber(text))
    out_.append(text);
  else
    out_ += '0';
}
void Writer::BeginObject() {
  BeforeValue();
  out_ += '{';
  ++depth_;
  first_ = true;
}
void Writer::Key(std::string_view key) {
  // The key takes the comma and line break for the pair; after_key_ then keeps its value from
  // adding another.
  BeforeValue();
  AppendQuoted(out_, key);
  out_ += indent_ ? ": " : ":";
  after_key_ = true;
}
void Writer::EndObject() {
  // Depth drops before the line break, so the brace lines up with the line that opened it. An
  // empty object has first_ still set and stays "{}".
  --depth_;
  if (indent_ && !first_) NewLine();
  out_ += '}';
  first_ = false;
}
void Writer::BeginArray() {
  BeforeValue();
  out_ += '[';
  ++depth_;
  first_ = true;
}
void Writer::EndArray() {
  --depth_;
  if (indent_ && !first_) NewLine();
  out_ += ']';
  // The closed array is itself an entry of its parent, so whatever follows there needs a comma.
  first_ = false;
}

}  // namespace tv::json
