// The one JSON binding layer of the service.
//
// Writing: compact unless asked for an indent; record keys in field order; map keys ascending;
// "<", ">" and "&" inside strings as \u003c, \u003e and \u0026 (also U+2028/U+2029 escaped);
// invalid UTF-8 replaced by U+FFFD; never throws.
// Reading: unknown keys ignored; a key matches a field exactly, else without regard to letter
// case; null leaves a value as it is (empties optionals, lists and maps); a wrong type is an
// error (the rest of the document is still read, the first error is returned).
//
// A record lists its fields once:
//   struct Probe {
//     std::string host; int64_t rtt = 0; std::vector<int64_t> samples;
//     static constexpr auto JsonFields() {
//       using tv::json::Field;
//       return std::make_tuple(Field("host", &Probe::host), Field("rtt", &Probe::rtt,
//       tv::json::kOmitEmpty),
//                              Field("samples", &Probe::samples, tv::json::kNullIfEmpty));
//     }
//   };
// A type with its own form defines `void ToJson(tv::json::Writer&) const` and/or
// `tv::Error FromJson(const tv::json::Value&)`.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.h"

namespace tv::json {

enum FieldFlags : unsigned {
  kNone = 0,
  kOmitEmpty = 1,    // left out when false, 0, "", empty optional, empty list or map
  kNullIfEmpty = 2,  // an empty list or map is written as null
  kAsString = 4,     // a number or bool written inside a JSON string, and read from one
};

template <class C, class M>
struct FieldDesc {
  std::string_view key;
  M C::*member;
  unsigned flags;
};

template <class C, class M>
constexpr FieldDesc<C, M> Field(std::string_view key, M C::*member, unsigned flags = kNone) {
  return {key, member, flags};
}

// Number text kept exactly as it arrived (and written back as that number; empty writes 0).
struct Number {
  std::string text;
  friend bool operator==(const Number&, const Number&) = default;
};

// A parsed JSON document node. Objects keep their members in document order.
class Value {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;
  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value NumberText(std::string text);
  static Value String(std::string s);
  static Value Array(std::vector<Value> items = {});
  static Value Object(std::vector<std::pair<std::string, Value>> members = {});

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::kNull; }
  bool IsObject() const { return type_ == Type::kObject; }
  bool IsArray() const { return type_ == Type::kArray; }
  bool IsString() const { return type_ == Type::kString; }
  bool IsNumber() const { return type_ == Type::kNumber; }
  bool IsBool() const { return type_ == Type::kBool; }

  bool AsBool() const { return b_; }
  // A string's text, or a number's text as written.
  const std::string& Text() const { return s_; }
  const std::vector<Value>& Items() const { return items_; }
  std::vector<Value>& Items() { return items_; }
  const std::vector<std::pair<std::string, Value>>& Members() const { return members_; }
  std::vector<std::pair<std::string, Value>>& Members() { return members_; }
  // The member named `key`: the last exact match, else the last match without regard to case.
  const Value* Find(std::string_view key) const;

  // Name of the JSON type as error texts use it: "string", "number", "object", ...
  std::string_view TypeName() const;

 private:
  Type type_ = Type::kNull;
  bool b_ = false;
  std::string s_;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> members_;
};

// Whether two keys are equal without regard to ASCII letter case (how reads match keys).
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Parses one JSON document. With `allow_trailing`, text after the first value is ignored (as
// a stream decoder does); an empty or blank input is then ErrEof(). Nesting deeper than 512
// levels is refused. Inside strings, invalid UTF-8 bytes and lone surrogate escapes ("\ud800")
// read as U+FFFD, one for each byte or escape, as the writer writes them; every other fault is
// refused.
Result<Value> Parse(std::string_view text, bool allow_trailing = false);
// "EOF": the input held no value at all (stream form only).
const Error& ErrEof();
// The error Parse gives for a syntax error, for readers that run the parser's events
// themselves: `at_end` when the input ended inside a value, `last_token` the text the parser
// stopped at.
Error SyntaxError(bool at_end, std::string_view last_token);

// ---------------------------------------------------------------------------------------------
// Writing

class Writer {
 public:
  // `indent` spaces per level, 0 for compact output.
  explicit Writer(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  void Null();
  void Bool(bool b);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void Float(float v);
  void String(std::string_view s);
  // A number given as text (written as is when it is a valid JSON number, else 0).
  void NumberText(std::string_view text);
  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();

  template <class T>
  void Write(const T& v);

 private:
  void BeforeValue();
  void NewLine();
  std::string& out_;
  int indent_;
  int depth_ = 0;
  bool first_ = true;       // no element yet in the current container
  bool after_key_ = false;  // a key was written; the value follows on the same line
};

// Appends `s` as a JSON string (quotes, escapes) to `out`.
void AppendQuoted(std::string& out, std::string_view s);

template <class T>
std::string Encode(const T& v) {
  std::string out;
  Writer w(out);
  w.Write(v);
  return out;
}

// Indented form (two blanks per level by default), as the stored configuration uses.
template <class T>
std::string EncodeIndent(const T& v, int indent = 2) {
  std::string out;
  Writer w(out, indent);
  w.Write(v);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading

// Decodes into `out`, keeping what the document does not set. With `allow_trailing`, text after
// the first value is ignored and an empty input is ErrEof().
template <class T>
Error Decode(std::string_view text, T& out, bool allow_trailing = false);
template <class T>
Error FromValue(const Value& v, T& out);

// ---------------------------------------------------------------------------------------------
// Implementation

namespace detail {

template <class T, class = void>
struct HasFields : std::false_type {};
template <class T>
struct HasFields<T, std::void_t<decltype(T::JsonFields())>> : std::true_type {};

template <class T, class = void>
struct HasToJson : std::false_type {};
template <class T>
struct HasToJson<T, std::void_t<decltype(std::declval<const T&>().ToJson(std::declval<Writer&>()))>>
    : std::true_type {};

template <class T, class = void>
struct HasFromJson : std::false_type {};
template <class T>
struct HasFromJson<T,
                   std::void_t<decltype(std::declval<T&>().FromJson(std::declval<const Value&>()))>>
    : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<T>)
    return v == T(0);
  else if constexpr (std::is_same_v<T, std::string>)
    return v.empty();
  else if constexpr (std::is_same_v<T, Number>)
    return v.text.empty();
  else if constexpr (IsOptional<T>::value)
    return !v.has_value();
  else if constexpr (IsVector<T>::value || IsMap<T>::value)
    return v.empty();
  else if constexpr (std::is_same_v<T, Value>)
    return v.IsNull();
  else
    return false;  // records are never empty
}

template <class K>
std::string MapKeyText(const K& k) {
  if constexpr (std::is_convertible_v<const K&, std::string_view>)
    return std::string(std::string_view(k));
  else
    return std::to_string(k);
}

template <class T>
void WriteAsString(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.String(v ? "true" : "false");
  } else if constexpr (std::is_arithmetic_v<T>) {
    std::string text;
    Writer inner(text);
    inner.Write(v);
    w.String(text);
  } else {
    w.Write(v);
  }
}

// Collects the first type error of a document and the path to it.
struct DecodeState {
  Error first;
  void Fail(std::string_view what, const Value& v, std::string_view field) {
    if (first) return;
    std::string msg = "json: cannot unmarshal ";
    msg += v.TypeName();
    if (v.IsNumber()) msg += " " + v.Text();
    msg += " into ";
    if (!field.empty()) {
      msg += "field \"";
      msg += field;
      msg += "\" of ";
    }
    msg += "type ";
    msg += what;
    first = NewError(std::move(msg));
  }
};

template <class T>
std::string_view TypeName() {
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    return "int";
  else if constexpr (std::is_integral_v<T>)
    return "uint";
  else if constexpr (std::is_floating_point_v<T>)
    return "float";
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, Number>)
    return "number";
  else if constexpr (IsVector<T>::value || IsStdArray<T>::value)
    return "array";
  else if constexpr (IsMap<T>::value)
    return "map";
  else
    return "object";
}

template <class T>
bool ParseNumber(const std::string& text, T& out) {
  if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    out = T(d);
    return true;
  } else {
    T v{};
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    out = v;
    return true;
  }
}

template <class T>
void Read(const Value& v, T& out, DecodeState& st, std::string_view field, unsigned flags = 0);

template <class T>
void ReadRecord(const Value& v, T& out, DecodeState& st) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (const Value* m = v.Find(f.key)) Read(*m, out.*(f.member), st, f.key, f.flags);
            }(),
            ...);
      },
      T::JsonFields());
}

template <class T>
void Read(const Value& v, T& out, DecodeState& st, std::string_view field, unsigned flags) {
  if constexpr (HasFromJson<T>::value) {
    if (Error e = out.FromJson(v); e && !st.first) st.first = e;
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
  } else if constexpr (IsOptional<T>::value) {
    if (v.IsNull()) {
      out.reset();
      return;
    }
    if (!out) out.emplace();
    Read(v, *out, st, field, flags);
  } else {
    if (v.IsNull()) {
      if constexpr (IsVector<T>::value || IsMap<T>::value) out.clear();
      return;
    }
    if constexpr (std::is_same_v<T, bool>) {
      if (v.IsBool())
        out = v.AsBool();
      else if ((flags & kAsString) && v.IsString() && (v.Text() == "true" || v.Text() == "false"))
        out = v.Text() == "true";
      else
        st.Fail(TypeName<T>(), v, field);
    } else if constexpr (std::is_arithmetic_v<T>) {
      bool ok = false;
      if (v.IsNumber())
        ok = !(flags & kAsString) && ParseNumber(v.Text(), out);
      else if ((flags & kAsString) && v.IsString())
        ok = ParseNumber(v.Text(), out);
      if (!ok) st.Fail(TypeName<T>(), v, field);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (v.IsString())
        out = v.Text();
      else
        st.Fail("string", v, field);
    } else if constexpr (std::is_same_v<T, Number>) {
      if (v.IsNumber())
        out.text = v.Text();
      else
        st.Fail("number", v, field);
    } else if constexpr (IsVector<T>::value) {
      if (!v.IsArray()) return st.Fail(TypeName<T>(), v, field);
      out.clear();
      out.resize(v.Items().size());
      for (size_t i = 0; i < v.Items().size(); ++i) Read(v.Items()[i], out[i], st, field);
    } else if constexpr (IsStdArray<T>::value) {
      if (!v.IsArray()) return st.Fail(TypeName<T>(), v, field);
      for (size_t i = 0; i < out.size(); ++i) {
        out[i] = {};
        if (i < v.Items().size()) Read(v.Items()[i], out[i], st, field);
      }
    } else if constexpr (IsMap<T>::value) {
      if (!v.IsObject()) return st.Fail(TypeName<T>(), v, field);
      using K = typename T::key_type;
      for (const auto& [k, mv] : v.Members()) {
        K key{};
        if constexpr (std::is_convertible_v<std::string, K>) {
          key = k;
        } else if (!ParseNumber(k, key)) {
          st.Fail("map key", Value::String(k), field);
          continue;
        }
        Read(mv, out[key], st, field);
      }
    } else if constexpr (HasFields<T>::value) {
      if (!v.IsObject()) return st.Fail(TypeName<T>(), v, field);
      ReadRecord(v, out, st);
    } else {
      static_assert(HasFields<T>::value,
                    "type has no JSON form: add JsonFields(), ToJson or FromJson");
    }
  }
}

}  // namespace detail

template <class T>
void Writer::Write(const T& v) {
  using namespace detail;
  if constexpr (HasToJson<T>::value) {
    v.ToJson(*this);
  } else if constexpr (std::is_same_v<T, bool>) {
    Bool(v);
  } else if constexpr (std::is_same_v<T, float>) {
    Float(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    Double(double(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    Uint(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    String(std::string_view(v));
  } else if constexpr (std::is_same_v<T, Number>) {
    NumberText(v.text);
  } else if constexpr (std::is_same_v<T, Value>) {
    switch (v.type()) {
      case Value::Type::kNull:
        Null();
        break;
      case Value::Type::kBool:
        Bool(v.AsBool());
        break;
      case Value::Type::kNumber:
        NumberText(v.Text());
        break;
      case Value::Type::kString:
        String(v.Text());
        break;
      case Value::Type::kArray:
        BeginArray();
        for (const auto& i : v.Items()) Write(i);
        EndArray();
        break;
      case Value::Type::kObject:
        BeginObject();
        for (const auto& [k, m] : v.Members()) {
          Key(k);
          Write(m);
        }
        EndObject();
        break;
    }
  } else if constexpr (IsOptional<T>::value) {
    if (v)
      Write(*v);
    else
      Null();
  } else if constexpr (IsVector<T>::value || IsStdArray<T>::value) {
    BeginArray();
    for (const auto& i : v) Write(i);
    EndArray();
  } else if constexpr (IsMap<T>::value) {
    std::vector<std::pair<std::string, const typename T::mapped_type*>> items;
    items.reserve(v.size());
    for (const auto& [k, m] : v) items.emplace_back(MapKeyText(k), &m);
    if (!std::is_same_v<T, std::map<std::string, typename T::mapped_type>>)
      std::sort(items.begin(), items.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
    BeginObject();
    for (const auto& [k, m] : items) {
      Key(k);
      Write(*m);
    }
    EndObject();
  } else if constexpr (HasFields<T>::value) {
    BeginObject();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& m = v.*(f.member);
                if ((f.flags & kOmitEmpty) && IsEmpty(m)) return;
                Key(f.key);
                if ((f.flags & kNullIfEmpty) && IsEmpty(m))
                  Null();
                else if (f.flags & kAsString)
                  WriteAsString(*this, m);
                else
                  Write(m);
              }(),
              ...);
        },
        T::JsonFields());
    EndObject();
  } else {
    static_assert(HasFields<T>::value,
                  "type has no JSON form: add JsonFields(), ToJson or FromJson");
  }
}

template <class T>
Error FromValue(const Value& v, T& out) {
  detail::DecodeState st;
  detail::Read(v, out, st, "");
  return st.first;
}

template <class T>
Error Decode(std::string_view text, T& out, bool allow_trailing) {
  auto parsed = Parse(text, allow_trailing);
  if (!parsed) return parsed.error();
  return FromValue(*parsed, out);
}

}  // namespace tv::json
