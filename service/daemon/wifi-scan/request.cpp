#include "daemon/wifi-scan/request.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kit/base64.h"
#include "kit/format.h"
#include "kit/json.h"

namespace tv::wifiscan {
namespace {

constexpr size_t kMaxDepth = 512;  // as the JSON binding

// The records the body fills, and their keys in field order.
enum class Kind { kRoot, kWindows, kRow, kBytes, kDarwin, kDarwinRow, kChannel, kSkip };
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
    if (type == kInt && i >= lo && i <= hi) return i;
    if (type == kUint && u <= static_cast<uint64_t>(hi) && static_cast<int64_t>(u) >= lo)
      return static_cast<int64_t>(u);
    return std::nullopt;
  }
};

struct Frame {
  Kind kind;
  int pending = -1;       // field of the next value; -1: an unknown key, the value is skipped
  bool shadowed = false;  // a looser key after an exact one: the value is skipped
  uint32_t exact = 0;     // fields set through an exact key
  size_t depth = 0;       // kSkip: containers open inside the skipped value
};

class Reader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Reader(ExtraNetworkInfo& out) : out_(out) {}

  Error Result(bool parsed) const {
    if (fatal_) return fatal_;
    if (!parsed) return json::SyntaxError(at_end_, token_);
    return first_;
  }

  bool null() override { return Put(Scalar{}); }
  bool boolean(bool v) override {
    Scalar s;
    s.type = Scalar::kBool;
    s.b = v;
    return Put(std::move(s));
  }
  bool number_integer(number_integer_t v) override {
    if (InBytes() && v >= 0 && v <= 255) return Byte(static_cast<uint8_t>(v));
    Scalar s;
    s.type = Scalar::kInt;
    s.i = v;
    s.text = std::to_string(v);
    return Put(std::move(s));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (InBytes() && v <= 255) return Byte(static_cast<uint8_t>(v));
    Scalar s;
    s.type = Scalar::kUint;
    s.u = v;
    s.text = std::to_string(v);
    return Put(std::move(s));
  }
  bool number_float(number_float_t, const string_t& text) override {
    Scalar s;
    s.type = Scalar::kFloat;
    s.text = text;
    return Put(std::move(s));
  }
  bool string(string_t& v) override {
    Scalar s;
    s.type = Scalar::kString;
    s.text = std::move(v);
    return Put(std::move(s));
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return Open(false); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (f.kind == Kind::kSkip) return true;
    auto keys = Keys(f.kind);
    int loose = -1;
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
      f.shadowed = f.exact & (1u << loose);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    at_end_ = std::string_view(ex.what()).find("unexpected end of input") != std::string_view::npos;
    token_ = last_token;
    return false;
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
  bool Byte(uint8_t b) {
    out_.windows.back().information_frame.push_back(b);
    return true;
  }

  // The binding's own error text, for a value of the JSON type `got`.
  void Fail(std::string_view what, std::string_view got, std::string_view numberText,
            std::string_view field) {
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
    if (!stack_.empty() && stack_.back().kind == Kind::kSkip) d += stack_.back().depth - 1;
    return d;
  }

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
        if (Depth() >= kMaxDepth) {
          fatal_ = NewError("json: exceeded max depth");
          return false;
        }
        f.depth++;
        return true;
      case Kind::kWindows:
        if (!CountRow()) return false;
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
    if (array && kind == Kind::kRoot) {
      (field == 0 ? out_.windows.clear() : out_.darwin.clear());
      return Push(field == 0 ? Kind::kWindows : Kind::kDarwin);
    }
    if (array && kind == Kind::kRow && field == 3) {
      Row().information_frame.clear();
      return Push(Kind::kBytes);
    }
    if (!array && kind == Kind::kDarwinRow && field == 4) return Push(Kind::kChannel);
    Fail(FieldType(kind, field), got, "", Keys(kind)[field]);
    return Push(Kind::kSkip);
  }

  bool Close() {
    Frame& f = stack_.back();
    if (f.kind == Kind::kSkip && --f.depth > 0) return true;
    stack_.pop_back();
    return true;
  }

  bool Put(Scalar s) {
    if (stack_.empty()) {
      if (s.type != Scalar::kNull) Fail("object", s, "");
      return true;
    }
    Frame& f = stack_.back();
    switch (f.kind) {
      case Kind::kSkip:
        return true;
      case Kind::kWindows:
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
      if (auto v = s.Integer(lo, hi))
        into = static_cast<std::remove_reference_t<decltype(into)>>(*v);
      else
        Fail(want, s, key);
    };
    switch (kind) {
      case Kind::kRoot:
        Fail(want, s, key);
        return;
      case Kind::kRow: {
        WindowsWifiInfo& row = Row();
        if (field == 0) return text(row.ssid);
        if (field == 1) return text(row.bss_id);
        if (field == 2) return integer(row.rssi, -128, 127);
        if (s.type != Scalar::kString) return Fail(want, s, key);
        auto bytes = Base64Decode(s.text);
        if (!bytes.ok()) {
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
          default:
            return Fail(want, s, key);
        }
      }
      case Kind::kChannel: {
        DarwinChannelInfo& c = DarwinRow().wlanChannel;
        uint16_t* fields[] = {&c.channelWidth, &c.channelBand, &c.channelNumber};
        return integer(*fields[field], 0, 65535);
      }
      default:
        return;
    }
  }

  ExtraNetworkInfo& out_;
  std::vector<Frame> stack_;
  size_t rows_ = 0;
  Error first_;  // the first type error
  Error fatal_;  // ends the parse: too many rows, too deep
  bool at_end_ = false;
  std::string token_;
};

}  // namespace

Error DecodeExtraNetworkInfo(std::string_view body, ExtraNetworkInfo& out) {
  size_t start = 0;
  while (start < body.size() &&
         (body[start] == ' ' || body[start] == '\t' || body[start] == '\n' || body[start] == '\r'))
    ++start;
  if (start == body.size()) return json::ErrEof();
  Reader reader(out);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(body.begin(), body.end(), &reader,
                                       nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (...) {
    parsed = false;
  }
  return reader.Result(parsed);
}

}  // namespace tv::wifiscan
