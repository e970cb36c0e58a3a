// printf-style formatting with the verbs the service's messages use: %v (a value in its default
// form), %s, %d, %q, %x, %X, %t, %f, %e, %g, %c, %% with flags "-", "+", "0", " ", width and
// precision. Sprint joins values, putting one blank between two adjacent values only when
// neither is a text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "error.h"

namespace tv {

// Default text of a duration: "1h2m3.5s", "250ms", "1.5µs", "0s".
std::string DurationString(std::chrono::nanoseconds d);

namespace fmtdetail {

struct Arg {
  enum Kind { kText, kInt, kUint, kFloat, kBool, kList, kNil } kind = kNil;
  std::string text;  // kText; the default form for kList
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  bool b = false;
  bool is_float32 = false;
};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

std::string FloatDefault(double v, bool is_float32);

template <class T>
Arg MakeArg(const T& v);

template <class T>
std::string DefaultText(const T& v) {
  Arg a = MakeArg(v);
  switch (a.kind) {
    case Arg::kText:
    case Arg::kList:
      return a.text;
    case Arg::kInt:
      return std::to_string(a.i);
    case Arg::kUint:
      return std::to_string(a.u);
    case Arg::kFloat:
      return FloatDefault(a.f, a.is_float32);
    case Arg::kBool:
      return a.b ? "true" : "false";
    case Arg::kNil:
      return "<nil>";
  }
  return {};
}

template <class T>
Arg MakeArg(const T& v) {
  Arg a;
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, Arg>) {
    return v;
  } else if constexpr (std::is_same_v<D, bool>) {
    a.kind = Arg::kBool;
    a.b = v;
  } else if constexpr (std::is_same_v<D, char>) {
    a.kind = Arg::kInt;
    a.i = static_cast<unsigned char>(v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = Arg::kInt;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = Arg::kUint;
    a.u = v;
  } else if constexpr (std::is_enum_v<D>) {
    a.kind = Arg::kInt;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = Arg::kFloat;
    a.f = v;
    a.is_float32 = std::is_same_v<D, float>;
  } else if constexpr (std::is_same_v<D, Error>) {
    if (v) {
      a.kind = Arg::kText;
      a.text = v.Message();
    }
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    a.kind = Arg::kText;
    a.text = std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
  } else if constexpr (std::is_same_v<D, std::chrono::nanoseconds> ||
                       std::is_same_v<D, std::chrono::microseconds> ||
                       std::is_same_v<D, std::chrono::milliseconds> ||
                       std::is_same_v<D, std::chrono::seconds> ||
                       std::is_same_v<D, std::chrono::minutes>) {
    a.kind = Arg::kText;
    a.text = DurationString(std::chrono::duration_cast<std::chrono::nanoseconds>(v));
  } else if constexpr (IsVector<D>::value) {
    a.kind = Arg::kList;
    a.text = "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) a.text += ' ';
      a.text += DefaultText(v[i]);
    }
    a.text += ']';
  } else {
    // Any type with a String() member (like a Stringer) prints through it.
    a.kind = Arg::kText;
    a.text = v.String();
  }
  return a;
}

std::string Format(std::string_view format, const std::vector<Arg>& args);
std::string Join(const std::vector<Arg>& args);

}  // namespace fmtdetail

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return fmtdetail::Format(format, std::vector<fmtdetail::Arg>{fmtdetail::MakeArg(args)...});
}

template <class... A>
std::string Sprint(const A&... args) {
  return fmtdetail::Join(std::vector<fmtdetail::Arg>{fmtdetail::MakeArg(args)...});
}

// An error whose text is formatted.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return NewError(Sprintf(format, args...));
}

}  // namespace tv
