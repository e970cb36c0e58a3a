/*
 * Decodes a JSON body of scan rows into an ExtraNetworkInfo in one pass, with no document tree in
 * between. The parser walks the text and hands each value to the reader, whose stack of frames
 * tells which list, row or field the value belongs to. A value of the wrong type is remembered as
 * the first error and decoding goes on, while a syntax error or an exceeded limit ends it. A
 * reader call that returns false stops the parser, which then reports no error of its own, so the
 * reader's result has to be asked for the cause. Rows are written in place and stay there when an
 * error is returned.
 */
#include "daemon/wifi-scan/request.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/base64.h"
#include "kit/format.h"
#include "kit/json.h"
#include "kit/strings.h"

namespace tv::wifiscan {
namespace {

constexpr size_t kMaxDepth = 512;  // as the JSON binding

// The records the body fills, and their keys in field order.
enum class Kind { kRoot, kWindows, kRow, kBytes, kDarwin, kDarwinRow, kChannel, kSkip };
// A key's position in its table is its field number. Open, Clear, Store and FieldType compare
// against these numbers, so reordering a table means changing them too: 3 in kRowKeys is
// information_frame, 4 in kDarwinKeys is wlanChannel.
constexpr std::array<std::string_view, 2> kRootKeys = {"windows", "darwin"};
constexpr std::array<std::string_view, 4> kRowKeys = {"ssid", "bss_id", "rssi",
                                                      "information_frame"};
constexpr std::array<std::string_view, 8> kDarwinKeys = {
    "ssid", "bssid", "ie", "rssi", "wlanChannel", "wifiType", "security", "isConnected"};
constexpr std::array<std::string_view, 3> kChannelKeys = {"channelWidth", "channelBand",
                                                          "channelNumber"};

// A scalar as the parser reports it.
struct Scalar {
  enum Type { kNull, kBool, kInt, kUint, kFloat, kString } type = kNull;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  std::string text;  // number text as the binding shows it, or the string

  std::string_view TypeName() const {
    switch (type) {
      case kNull:
        return "null";
      case kBool:
        return "bool";
      case kString:
        return "string";
      default:
        return "number";
    }
  }
  // The integer when it lies in [lo, hi].
  std::optional<int64_t> Integer(int64_t lo, int64_t hi) const {
    // A kFloat matches neither test, so 1.0 and 1e2 are refused even where 1 and 100 would fit.
    if (type == kInt && i >= lo && i <= hi) return i;
    // u is compared with hi before it is cast to a signed type, so a huge value cannot turn
    // negative and slip under the range. This needs hi >= 0, which holds for the ranges used
    // below.
    if (type == kUint && u <= static_cast<uint64_t>(hi) && static_cast<int64_t>(u) >= lo)
      return static_cast<int64_t>(u);
    return std::nullopt;
  }
};

// One open container, from the root down. A skipped value takes a single frame however deeply it
// nests, with its inner containers only counted in depth.
struct Frame {
  Kind kind;
  int pending = -1;       // field of the next value; -1: an unknown key, the value is skipped
  bool shadowed = false;  // a looser key after an exact one: the value is skipped
  // Bit i stands for field i; the longest key table has 8 entries, well within 32 bits.
  uint32_t exact = 0;     // fields set through an exact key
  size_t depth = 0;       // kSkip: containers open inside the skipped value
};

// Takes the values of the body as the parser meets them and fills the rows.
class Reader {
 public:
  explicit Reader(ExtraNetworkInfo& out) : out_(out) {}

  // `syntax`: the parser's error, if any.
  Error Result(const Error& syntax) const {
    // The fatal error goes first because the parser returns none when the reader stops it. A
    // syntax error outranks a type error met earlier in the text.
    if (fatal_) return fatal_;
    if (syntax) return syntax;
    return first_;
  }

  bool Null() { return Put(Scalar{}); }
  bool Bool(bool v) {
    Scalar s;
    s.type = Scalar::kBool;
    s.b = v;
    return Put(std::move(s));
  }
  bool Int(int64_t v) {
    // The parser sends unsigned integers to Uint, so of what arrives here only -0 passes this test
    // and becomes byte 0.
    if (InBytes() && v >= 0 && v <= 255) return Byte(static_cast<uint8_t>(v));
    Scalar s;
    s.type = Scalar::kInt;
    s.i = v;
    s.text = std::to_string(v);
    return Put(std::move(s));
  }
  bool Uint(uint64_t v) {
    // 200 goes straight into the frame; 256 falls through to Put, which records a type error and
    // stores 0 in its place.
    if (InBytes() && v <= 255) return Byte(static_cast<uint8_t>(v));
    Scalar s;
    s.type = Scalar::kUint;
    s.u = v;
    s.text = std::to_string(v);
    return Put(std::move(s));
  }
  // A fraction, an exponent or an integer out of 64 bits, as written.
  bool Float(std::string_view text) {
    Scalar s;
    s.type = Scalar::kFloat;
    s.text = text;
    return Put(std::move(s));
  }
  // Moves the text out of the parser's buffer, which is cleared before the next string is read.
  bool String(std::string& v) {
    Scalar s;
    s.type = Scalar::kString;
    s.text = std::move(v);
    return Put(std::move(s));
  }

  bool BeginObject() { return Open(false); }
  bool BeginArray() { return Open(true); }
  bool End() { return Close(); }

  // Finds the field that the next value belongs to. An exact match wins; otherwise the first key
  // equal apart from ASCII case is taken, so "SSID" selects ssid. An unknown key is no error, its
  // value is just skipped.
  bool Key(std::string_view k) {
    Frame& f = stack_.back();
    if (f.kind == Kind::kSkip) return true;
    auto keys = Keys(f.kind);
    int loose = -1;
    // Reset first, or an unknown key would pass its value to the field of the key before it.
    f.pending = -1;
    f.shadowed = false;
    for (size_t i = 0; i < keys.size(); i++) {
      if (keys[i] == k) {
        f.pending = static_cast<int>(i);
        f.exact |= 1u << i;
        return true;
      }
      if (loose < 0 && json::EqualFoldAscii(keys[i], k)) loose = static_cast<int>(i);
    }
    if (loose >= 0) {
      f.pending = loose;
      // After {"ssid":"a","SSID":"b"} the row keeps "a", as bit 0 is already set when the looser
      // key comes. In the other order "b" is stored first and then overwritten by "a".
      f.shadowed = f.exact & (1u << loose);
    }
    return true;
  }

 private:
  static std::span<const std::string_view> Keys(Kind kind) {
    switch (kind) {
      case Kind::kRoot:
        return kRootKeys;
      case Kind::kRow:
        return kRowKeys;
      case Kind::kDarwinRow:
        return kDarwinKeys;
      case Kind::kChannel:
        return kChannelKeys;
      default:
        return {};
    }
  }

  // Most of a body is element bytes: they skip the general path.
  bool InBytes() const { return !stack_.empty() && stack_.back().kind == Kind::kBytes; }
  // A kBytes frame is opened only from inside a windows row, so back() has a row to return.
  bool Byte(uint8_t b) {
    out_.windows.back().information_frame.push_back(b);
    return true;
  }

  // The binding's own error text, for a value of the JSON type `got`.
  void Fail(std::string_view what, std::string_view got, std::string_view numberText,
            std::string_view field) {
    // Later mismatches neither replace the first one nor stop the parse.
    if (first_) return;
    json::Value v = got == "number"   ? json::Value::NumberText(std::string(numberText))
                    : got == "string" ? json::Value::String("")
                    : got == "bool"   ? json::Value::Bool(false)
                    : got == "array"  ? json::Value::Array()
                                      : json::Value::Object();
    json::detail::DecodeState state;
    state.Fail(what, v, field);
    first_ = state.first;
  }
  void Fail(std::string_view what, const Scalar& s, std::string_view field) {
    bool number = s.type == Scalar::kInt || s.type == Scalar::kUint || s.type == Scalar::kFloat;
    Fail(what, s.TypeName(), number ? std::string_view(s.text) : std::string_view(), field);
  }

  // A new row of a list; false (ending the parse) past the limit.
  bool CountRow() {
    // Counts the rows of both lists together and is never lowered, so rows dropped by a repeated
    // key still use up the limit. Row number kMaxScanRows is accepted, the next one is fatal.
    if (++rows_ <= kMaxScanRows) return true;
    fatal_ = Errorf("too many scan rows: more than %d", kMaxScanRows);
    return false;
  }

  WindowsWifiInfo& Row() { return out_.windows.back(); }
  DarwinWifiInfo& DarwinRow() { return out_.darwin.back(); }

  // What type a field of an object frame holds, for the errors.
  static std::string_view FieldType(Kind kind, int field) {
    switch (kind) {
      case Kind::kRoot:
        return "array";
      case Kind::kRow:
        return field < 2 ? "string" : field == 2 ? "int" : "array";
      case Kind::kDarwinRow:
        // The positions in kDarwinKeys; ssid, bssid, ie and security share the default.
        switch (field) {
          case 3:
            return "int";
          case 4:
            return "object";
          case 5:
            return "uint";
          case 7:
            return "bool";
          default:
            return "string";
        }
      case Kind::kChannel:
        return "uint";
      default:
        return "";
    }
  }

  bool Push(Kind kind) {
    // Tested before the push, so 512 open containers are allowed and the 513th ends the parse.
    if (Depth() >= kMaxDepth) {
      fatal_ = NewError("json: exceeded max depth");
      return false;
    }
    stack_.push_back(Frame{kind});
    if (kind == Kind::kSkip) stack_.back().depth = 1;
    return true;
  }

  size_t Depth() const {
    size_t d = stack_.size();
    // The skip frame is already in the stack size and its depth counts that same container, hence
    // the -1. Root, list, row and a skipped value three deep give 4 + 3 - 1 = 6.
    if (!stack_.empty() && stack_.back().kind == Kind::kSkip) d += stack_.back().depth - 1;
    return d;
  }

  // Picks the frame for a new container from the one that encloses it. Where the container does
  // not fit, the error is recorded and a kSkip frame takes in its content, which the parser still
  // checks for syntax.
  bool Open(bool array) {
    std::string_view got = array ? "array" : "object";
    if (stack_.empty()) {
      if (array) {
        Fail("object", got, "", "");
        return Push(Kind::kSkip);
      }
      return Push(Kind::kRoot);
    }
    Frame& f = stack_.back();
    switch (f.kind) {
      case Kind::kSkip:
        // Nesting inside a skipped value does not go through Push, so the limit has to be tested
        // here as well.
        if (Depth() >= kMaxDepth) {
          fatal_ = NewError("json: exceeded max depth");
          return false;
        }
        f.depth++;
        return true;
      case Kind::kWindows:
        if (!CountRow()) return false;
        // The row is added before its type is checked: [{}, [], {}] gives three rows, the middle
        // one with default values, and later rows keep their place.
        out_.windows.emplace_back();
        if (array) {
          Fail("object", got, "", "windows");
          return Push(Kind::kSkip);
        }
        return Push(Kind::kRow);
      case Kind::kDarwin:
        if (!CountRow()) return false;
        out_.darwin.emplace_back();
        if (array) {
          Fail("object", got, "", "darwin");
          return Push(Kind::kSkip);
        }
        return Push(Kind::kDarwinRow);
      case Kind::kBytes:
        // A container among the bytes takes up one zero byte, so the bytes after it keep their
        // offsets.
        Row().information_frame.push_back(0);
        Fail("uint", got, "", "information_frame");
        return Push(Kind::kSkip);
      default:
        break;
    }
    // An object frame: the container is the value of its pending field.
    if (f.pending < 0 || f.shadowed) return Push(Kind::kSkip);
    Kind kind = f.kind;
    int field = f.pending;
    // An array starts its list afresh, so a second "windows" key replaces the earlier rows and
    // does not add to them.
    if (array && kind == Kind::kRoot) {
      (field == 0 ? out_.windows.clear() : out_.darwin.clear());
      return Push(field == 0 ? Kind::kWindows : Kind::kDarwin);
    }
    if (array && kind == Kind::kRow && field == 3) {
      Row().information_frame.clear();
      return Push(Kind::kBytes);
    }
    // The channel record is not reset here: a second wlanChannel object overwrites only the fields
    // it names.
    if (!array && kind == Kind::kDarwinRow && field == 4) return Push(Kind::kChannel);
    Fail(FieldType(kind, field), got, "", Keys(kind)[field]);
    return Push(Kind::kSkip);
  }

  bool Close() {
    Frame& f = stack_.back();
    // For a skipped [[1]] depth goes 1, 2, then back to 1 at the inner bracket, which stays in the
    // frame, and to 0 at the outer one, which pops it.
    if (f.kind == Kind::kSkip && --f.depth > 0) return true;
    stack_.pop_back();
    return true;
  }

  bool Put(Scalar s) {
    if (stack_.empty()) {
      // A body that is just null is accepted and leaves the output as it was.
      if (s.type != Scalar::kNull) Fail("object", s, "");
      return true;
    }
    Frame& f = stack_.back();
    switch (f.kind) {
      case Kind::kSkip:
        return true;
      case Kind::kWindows:
        // A scalar in a list also counts as a row. A null leaves a default row without an error,
        // anything else leaves one and records the mismatch.
        if (!CountRow()) return false;
        out_.windows.emplace_back();
        if (s.type != Scalar::kNull) Fail("object", s, "windows");
        return true;
      case Kind::kDarwin:
        if (!CountRow()) return false;
        out_.darwin.emplace_back();
        if (s.type != Scalar::kNull) Fail("object", s, "darwin");
        return true;
      case Kind::kBytes: {
        // Takes what the byte shortcut did not: nulls, strings, fractions and integers out of
        // range. [1,300,2] is stored as 1, 0, 2 with the error recorded, while null gives 0 and no
        // error.
        auto v = s.Integer(0, 255);
        Row().information_frame.push_back(static_cast<uint8_t>(v.value_or(0)));
        if (!v && s.type != Scalar::kNull) Fail("uint", s, "information_frame");
        return true;
      }
      default:
        break;
    }
    if (f.pending < 0 || f.shadowed || s.type == Scalar::kNull) {
      if (s.type == Scalar::kNull && f.pending >= 0 && !f.shadowed) Clear(f.kind, f.pending);
      return true;
    }
    Store(f.kind, f.pending, std::move(s));
    return true;
  }

  // null empties a list and leaves every other value as it is.
  void Clear(Kind kind, int field) {
    if (kind == Kind::kRoot) (field == 0 ? out_.windows.clear() : out_.darwin.clear());
    if (kind == Kind::kRow && field == 3) Row().information_frame.clear();
  }

  // Expects a value other than null and a field number valid for the kind, both settled by Put. On
  // a mismatch the field keeps the value it had.
  void Store(Kind kind, int field, Scalar s) {
    std::string_view key = Keys(kind)[field];
    std::string_view want = FieldType(kind, field);
    auto text = [&](std::string& into) {
      if (s.type == Scalar::kString)
        into = std::move(s.text);
      else
        Fail(want, s, key);
    };
    auto integer = [&](auto& into, int64_t lo, int64_t hi) {
      // The range is tested before the cast: an rssi of 130 against -128 to 127 is recorded as an
      // error and not wrapped to -126.
      if (auto v = s.Integer(lo, hi))
        into = static_cast<std::remove_reference_t<decltype(into)>>(*v);
      else
        Fail(want, s, key);
    };
    switch (kind) {
      // A scalar never fits a list field, and unlike null it does not empty the list.
      case Kind::kRoot:
        Fail(want, s, key);
        return;
      case Kind::kRow: {
        WindowsWifiInfo& row = Row();
        if (field == 0) return text(row.ssid);
        if (field == 1) return text(row.bss_id);
        if (field == 2) return integer(row.rssi, -128, 127);
        // The frame may also come as one Base64 string; its array form is taken by Open and never
        // gets here.
        if (s.type != Scalar::kString) return Fail(want, s, key);
        auto bytes = Base64Decode(s.text);
        if (!bytes.ok()) {
          // A failed decode shares the slot of the type errors: the first one stays, the bytes
          // already held are kept and parsing goes on.
          if (!first_) first_ = bytes.error();
          return;
        }
        row.information_frame.assign(bytes->begin(), bytes->end());
        return;
      }
      case Kind::kDarwinRow: {
        DarwinWifiInfo& row = DarwinRow();
        switch (field) {
          case 0:
            return text(row.ssid);
          case 1:
            return text(row.bssid);
          case 2:
            return text(row.ie);
          case 3:
            return integer(row.rssi, -128, 127);
          case 5:
            return integer(row.wifiType, 0, 255);
          case 6:
            return text(row.security);
          case 7:
            if (s.type == Scalar::kBool)
              row.isConnected = s.b;
            else
              Fail(want, s, key);
            return;
          // Reached by field 4, wlanChannel, which takes only an object.
          default:
            return Fail(want, s, key);
        }
      }
      case Kind::kChannel: {
        DarwinChannelInfo& c = DarwinRow().wlanChannel;
        // Same order as kChannelKeys, since field indexes both.
        uint16_t* fields[] = {&c.channelWidth, &c.channelBand, &c.channelNumber};
        return integer(*fields[field], 0, 65535);
      }
      default:
        return;
    }
  }

  ExtraNetworkInfo& out_;
  // Empty before the root is opened and again once it is closed.
  std::vector<Frame> stack_;
  size_t rows_ = 0;
  Error first_;  // the first type error
  Error fatal_;  // ends the parse: too many rows, too deep
};

// One pass over a JSON text (RFC 8259; a byte-order mark first is passed over), each value
// handed to the reader as it is met. Most of a posted body is element bytes written as
// numbers: their digits go straight into the row, with no token copied on the way.
class Parser {
 public:
  // Keeps a view of the text and a reference to the reader, so both must outlive the parser.
  Parser(std::string_view text, Reader& reader) : s_(text), r_(reader) {}

  // Reads the first value of the text (what follows it is not read). The syntax error, if any:
  // a text cut short, or the first byte that cannot be where it is.
  Error Parse() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    // The two OrEnd states arise only right after an opening bracket. After a comma a plain kValue
    // or kKey is wanted, so [] is accepted and [1,] is not.
    enum class Want { kValue, kValueOrEnd, kKey, kKeyOrEnd, kNext };
    // Nesting is held here and not in recursive calls, so a deep body does not use up the call
    // stack.
    std::vector<char> open;  // '{' or '[' of each container not yet closed
    Want want = Want::kValue;
    for (;;) {
      SkipBlanks();
      if (want == Want::kNext && open.empty()) return {};
      // Something is still wanted but the text is over: it was cut short.
      if (at_ == s_.size()) return json::SyntaxError(true, {});
      char c = s_[at_];
      if ((want == Want::kValueOrEnd && c == ']') || (want == Want::kKeyOrEnd && c == '}')) {
        if (!Close(open)) return {};
        want = Want::kNext;
        continue;
      }
      switch (want) {
        case Want::kValueOrEnd:
        case Want::kValue:
          if (c == '{' || c == '[') {
            at_++;
            open.push_back(c);
            // The reader has hit one of its limits. An empty error is returned, as the reader
            // holds the reason.
            if (!(c == '{' ? r_.BeginObject() : r_.BeginArray())) return {};
            want = c == '{' ? Want::kKeyOrEnd : Want::kValueOrEnd;
            break;
          }
          if (Error err = Atom()) return err;
          // Atom returns no error when the reader stops the parse, so the flag has to be looked at
          // separately.
          if (stopped_) return {};
          want = Want::kNext;
          break;
        case Want::kKeyOrEnd:
        case Want::kKey:
          if (c != '"') return Unexpected();
          if (Error err = Text()) return err;
          r_.Key(text_);
          SkipBlanks();
          if (at_ == s_.size()) return json::SyntaxError(true, {});
          if (s_[at_] != ':') return Unexpected();
          at_++;
          want = Want::kValue;
          break;
        case Want::kNext:
          if (c == ',') {
            at_++;
            want = open.back() == '{' ? Want::kKey : Want::kValue;
          } else if (c == (open.back() == '{' ? '}' : ']')) {
            if (!Close(open)) return {};
          } else {
            return Unexpected();
          }
          break;
      }
    }
  }

 private:
  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  void SkipBlanks() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t'))
      at_++;
  }

  // The byte at the read position cannot be there.
  Error Unexpected() const { return json::SyntaxError(false, s_.substr(at_, 1)); }
  // The byte at the read position must be a digit.
  Error NeedDigit() const {
    if (at_ == s_.size()) return json::SyntaxError(true, {});
    return Digit(s_[at_]) ? Error() : Unexpected();
  }

  bool Close(std::vector<char>& open) {
    at_++;
    open.pop_back();
    return Go(r_.End());
  }

  bool Go(bool more) {
    // Once set it stays set, whatever later calls return.
    stopped_ = stopped_ || !more;
    return more;
  }

  // A string, number, true, false or null.
  Error Atom() {
    char c = s_[at_];
    if (c == '"') {
      if (Error err = Text()) return err;
      Go(r_.String(text_));
      return {};
    }
    if (c == '-' || Digit(c)) return Number();
    // The first letter picks the word and the rest is compared byte by byte, so an error names the
    // exact byte: "trux" fails at the x, while "tru" counts as cut short.
    for (std::string_view word : {"true", "false", "null"}) {
      if (c != word[0]) continue;
      for (char w : word) {
        if (at_ == s_.size()) return json::SyntaxError(true, {});
        if (s_[at_] != w) return Unexpected();
        at_++;
      }
      Go(word == "null" ? r_.Null() : r_.Bool(word == "true"));
      return {};
    }
    return Unexpected();
  }

  // An integer that fits 64 bits goes to the reader as one; anything else as its text.
  Error Number() {
    size_t start = at_;
    bool negative = s_[at_] == '-';
    if (negative) at_++;
    if (Error err = NeedDigit()) return err;
    uint64_t value = 0;
    bool fits = true;
    // Nothing but a fraction or exponent may follow a leading zero. In [012] the number ends after
    // the 0, and Parse then refuses the 1.
    if (s_[at_] == '0') {
      at_++;
    } else {
      for (; at_ < s_.size() && Digit(s_[at_]); at_++) {
        unsigned d = s_[at_] - '0';
        // True when value * 10 + d would pass UINT64_MAX. With value 1844674407370955161 a next
        // digit 5 still fits and a 6 does not. The digits are read on regardless, and the wrapped
        // value is not used once fits is false.
        if (value > (UINT64_MAX - d) / 10) fits = false;
        value = value * 10 + d;
      }
    }
    bool integer = true;
    if (at_ < s_.size() && s_[at_] == '.') {
      integer = false;
      at_++;
      if (Error err = NeedDigit()) return err;
      while (at_ < s_.size() && Digit(s_[at_])) at_++;
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      integer = false;
      at_++;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) at_++;
      if (Error err = NeedDigit()) return err;
      while (at_ < s_.size() && Digit(s_[at_])) at_++;
    }
    // The magnitude of INT64_MIN has no positive int64_t counterpart, so that value is passed by
    // name and not by negating. Anything lower goes to the reader as text.
    constexpr uint64_t kMostNegative = uint64_t(1) << 63;
    if (integer && fits && !negative)
      Go(r_.Uint(value));
    else if (integer && fits && value <= kMostNegative)
      Go(r_.Int(value == kMostNegative ? INT64_MIN : -static_cast<int64_t>(value)));
    else
      Go(r_.Float(s_.substr(start, at_ - start)));
    return {};
  }

  // A string at the read position into text_: escapes resolved, UTF-8 checked.
  Error Text() {
    text_.clear();
    at_++;
    for (;;) {
      // Plain ASCII is appended a whole run at a time; the loop stops only at bytes that need a
      // decision.
      size_t run = at_;
      while (at_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[at_]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        at_++;
      }
      text_.append(s_.substr(run, at_ - run));
      if (at_ == s_.size()) return json::SyntaxError(true, {});
      unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        at_++;
        return {};
      }
      // Raw control bytes are refused and must be written as escapes.
      if (c < 0x20) return Unexpected();
      if (c >= 0x80) {
        size_t len = Utf8SequenceAt(s_, at_);
        if (len == 0) return Unexpected();
        text_.append(s_.substr(at_, len));
        at_ += len;
        continue;
      }
      if (Error err = Escape()) return err;
    }
  }

  // The escape at the read position (after its backslash), appended to text_.
  Error Escape() {
    at_++;
    if (at_ == s_.size()) return json::SyntaxError(true, {});
    char c = s_[at_++];
    // The two strings run in parallel: n is at index 5 of the first, and index 5 of the second is
    // the line feed.
    static constexpr std::string_view kEscapes = "\"\\/bfnrt", kMeanings = "\"\\/\b\f\n\r\t";
    if (size_t k = kEscapes.find(c); k != std::string_view::npos) {
      text_ += kMeanings[k];
      return {};
    }
    if (c != 'u') {
      // Steps back so that the error names the character after the backslash.
      at_--;
      return Unexpected();
    }
    uint32_t cp = 0;
    if (Error err = Hex4(cp)) return err;
    // A low surrogate with no high one before it stands for no character. The position goes back
    // to its last hex digit for the error.
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      at_--;
      return Unexpected();
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed by the escape of a low one.
      for (char want : {'\\', 'u'}) {
        if (at_ == s_.size()) return json::SyntaxError(true, {});
        if (s_[at_] != want) return Unexpected();
        at_++;
      }
      uint32_t low = 0;
      if (Error err = Hex4(low)) return err;
      if (low < 0xDC00 || low > 0xDFFF) {
        at_--;
        return Unexpected();
      }
      // Joins the 10 low bits of each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(cp);
    return {};
  }

  // Shifts four hex digits into out, which the caller must have set to 0. On failure the read
  // position stays at the offending byte.
  Error Hex4(uint32_t& out) {
    for (int i = 0; i < 4; i++, at_++) {
      if (at_ == s_.size()) return json::SyntaxError(true, {});
      int d = HexDigit(s_[at_]);
      if (d < 0) return Unexpected();
      out = out << 4 | static_cast<uint32_t>(d);
    }
    return {};
  }

  // Writes one to four bytes by the size of cp, 6 bits in each continuation byte: 0xE9 becomes C3
  // A9. Escape has already refused lone surrogates.
  void AppendUtf8(uint32_t cp) {
    if (cp < 0x80) {
      text_ += static_cast<char>(cp);
    } else if (cp < 0x800) {
      text_ += static_cast<char>(0xC0 | cp >> 6);
      text_ += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      text_ += static_cast<char>(0xE0 | cp >> 12);
      text_ += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      text_ += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      text_ += static_cast<char>(0xF0 | cp >> 18);
      text_ += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      text_ += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      text_ += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string_view s_;
  Reader& r_;
  size_t at_ = 0;
  std::string text_;  // the string or key last read
  bool stopped_ = false;
};

}  // namespace

// Fills out without clearing it first, so rows already there stay unless the body names their list
// with an array or null.
Error DecodeExtraNetworkInfo(std::string_view body, ExtraNetworkInfo& out) {
  size_t start = 0;
  while (start < body.size() &&
         (body[start] == ' ' || body[start] == '\t' || body[start] == '\n' || body[start] == '\r'))
    ++start;
  // A blank body gets its own error and not the one for a text cut short. The scan above only
  // tests for this; the parser still receives the whole body.
  if (start == body.size()) return json::ErrEof();
  Reader reader(out);
  Parser parser(body, reader);
  Error syntax = parser.Parse();
  return reader.Result(syntax);
}

}  // namespace tv::wifiscan
