/*
 * Turns a format string and a list of type-tagged Arg values into text, in the manner of Go's fmt
 * package. Format scans the string once, reads flags, width and precision into a Spec, and hands
 * the verb with the next argument to FormatOne, which builds a body and mostly leaves the width to
 * Pad. Mistakes in a format show up in the text as marks that begin with "%!". DurationString and
 * FloatDefault supply default forms, and Join serves calls that have no format string.
 */
#include "format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "strings.h"

namespace tv {

// The size of the duration picks the unit, and the remainder becomes decimals: 1500 ns is 1 and
// frac(500, 3), hence "1.5µs".
std::string DurationString(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Subtracting as unsigned is defined even for the smallest int64_t, whose magnitude has no
  // signed form.
  uint64_t u = neg ? uint64_t(0) - uint64_t(ns) : uint64_t(ns);
  std::string out;
  auto frac = [](uint64_t v, int digits) {
    // v holds `digits` decimals; trailing zeros dropped, "." only when something remains.
    std::string s(digits, '0');
    // Filling from the right keeps leading zeros: frac(50, 3) makes "050" and then ".05", so 1050
    // ns reads "1.05µs".
    for (int i = digits - 1; i >= 0; --i) {
      s[i] = char('0' + v % 10);
      v /= 10;
    }
    while (!s.empty() && s.back() == '0') s.pop_back();
    return s.empty() ? s : "." + s;
  };
  if (u < 1000ull) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000ull) {
    out = std::to_string(u / 1000) + frac(u % 1000, 3) + "µs";
  } else if (u < 1000000000ull) {
    out = std::to_string(u / 1000000) + frac(u % 1000000, 6) + "ms";
  } else {
    uint64_t secs = u / 1000000000ull;
    std::string s = std::to_string(secs % 60) + frac(u % 1000000000ull, 9) + "s";
    uint64_t mins = secs / 60;
    // A larger unit appears only once it is reached, but the smaller ones stay even at zero: 3600
    // seconds give "1h0m0s".
    if (mins) {
      s = std::to_string(mins % 60) + "m" + s;
      uint64_t hours = mins / 60;
      if (hours) s = std::to_string(hours) + "h" + s;
    }
    out = s;
  }
  return neg ? "-" + out : out;
}

namespace fmtdetail {
namespace {

// The modifiers of one verb. A width or precision of -1 means not given, which differs from 0:
// "%.0f" asks for no decimals, while "%f" falls back to six.
struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1, precision = -1;
};

// Width is counted in bytes, and a body that is already longer is kept whole. Minus wins over
// zero, and zeros fill numeric bodies only.
void Pad(std::string& out, std::string body, const Spec& s, bool numeric) {
  if (s.width < 0 || int(body.size()) >= s.width) {
    out += body;
    return;
  }
  size_t fill = size_t(s.width) - body.size();
  if (s.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (s.zero && numeric) {
    // Zeros go between the sign and the digits: width 5 turns "-42" into "-0042".
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out += body.substr(0, sign);
    out.append(fill, '0');
    out += body.substr(sign);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

// Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable. A control byte without a short
// escape becomes \x and two hex digits, such as \x01.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (std::string_view e = ShortEscape(c); !e.empty()) {
      out += e;
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string Hex(const std::string& s, bool upper) {
  static const char* lo = "0123456789abcdef";
  static const char* up = "0123456789ABCDEF";
  const char* d = upper ? up : lo;
  std::string out;
  // As unsigned char, a byte from 0x80 up stays positive, so both halves index 0 to 15. The text
  // "hi" becomes "6869".
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string SignPrefix(bool negative, const Spec& s) {
  if (negative) return "-";
  if (s.plus) return "+";
  if (s.space) return " ";
  return "";
}

std::string FloatFixed(double v, int prec, char verb) {
  char buf[512];
  // The conversion is put together at run time: verb 'e' makes "%.*e", and prec fills the star.
  // The verb must be one that takes a double.
  char f[8] = {'%', '.', '*', verb, 0};
  std::snprintf(buf, sizeof buf, f, prec, v);
  return buf;
}

void FormatOne(std::string& out, char verb, const Spec& s, const Arg& a) {
  // For a verb that does not fit the argument's kind: %d with the text "boom" writes "%!d(boom)",
  // and an argument that is not a text shows as "?".
  auto bad = [&] {
    out += std::string("%!") + verb + "(" +
           DefaultText(a.kind == Arg::kText ? a.text : std::string("?")) + ")";
  };
  switch (verb) {
    case 'v':
    case 's':
      if (a.kind == Arg::kText || a.kind == Arg::kList) {
        std::string t = a.text;
        // For texts and lists the precision is a maximum length in bytes: "%.3s" of "abcdef" gives
        // "abc".
        if (s.precision >= 0 && int(t.size()) > s.precision) t.resize(size_t(s.precision));
        Pad(out, t, s, false);
      } else if (a.kind == Arg::kFloat && s.precision >= 0 && verb == 'v') {
        // Precision counts significant digits here, not decimals: "%.3v" of 3.14159 gives "3.14".
        Pad(out, FloatFixed(a.f, s.precision, 'g'), s, true);
      } else {
        Pad(out, DefaultText(a), s, a.kind != Arg::kBool && a.kind != Arg::kNil);
      }
      return;
    case 'q':
      if (a.kind == Arg::kText) return Pad(out, Quote(a.text), s, false);
      if (a.kind == Arg::kInt || a.kind == Arg::kUint) {
        // An integer is taken as a character code, so 65 prints as 'A' in single quotes.
        std::string c(1, char(a.kind == Arg::kInt ? a.i : int64_t(a.u)));
        return Pad(out, "'" + c + "'", s, false);
      }
      return bad();
    case 'd':
      if (a.kind == Arg::kInt) {
        uint64_t mag = a.i < 0 ? uint64_t(0) - uint64_t(a.i) : uint64_t(a.i);
        return Pad(out, SignPrefix(a.i < 0, s) + std::to_string(mag), s, true);
      }
      if (a.kind == Arg::kUint)
        return Pad(out, SignPrefix(false, s) + std::to_string(a.u), s, true);
      if (a.kind == Arg::kList) return Pad(out, a.text, s, false);
      return bad();
    case 'x':
    case 'X': {
      bool up = verb == 'X';
      if (a.kind == Arg::kText) return Pad(out, Hex(a.text, up), s, false);
      if (a.kind == Arg::kInt || a.kind == Arg::kUint) {
        // A negative number is written as a sign and a magnitude, so -255 gives "-ff" and not its
        // two's complement pattern.
        bool neg = a.kind == Arg::kInt && a.i < 0;
        uint64_t mag =
            a.kind == Arg::kUint ? a.u : (neg ? uint64_t(0) - uint64_t(a.i) : uint64_t(a.i));
        char buf[32];
        std::snprintf(buf, sizeof buf, up ? "%llX" : "%llx", static_cast<unsigned long long>(mag));
        std::string body = std::string(s.sharp ? (up ? "0X" : "0x") : "") + buf;
        return Pad(out, SignPrefix(neg, s) + body, s, true);
      }
      return bad();
    }
    case 'c':
      if (a.kind == Arg::kInt || a.kind == Arg::kUint) {
        out += char(a.kind == Arg::kInt ? a.i : int64_t(a.u));
        return;
      }
      return bad();
    case 't':
      if (a.kind == Arg::kBool) return Pad(out, a.b ? "true" : "false", s, false);
      return bad();
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      double v;
      if (a.kind == Arg::kFloat)
        v = a.f;
      else if (a.kind == Arg::kInt)
        v = double(a.i);
      else if (a.kind == Arg::kUint)
        v = double(a.u);
      else
        return bad();
      std::string body;
      // Without a precision, %g takes the shortest digits that read back, while %f and %e take six
      // decimals as printf does.
      if ((verb == 'g' || verb == 'G') && s.precision < 0) {
        body = FloatDefault(v, a.is_float32);
      } else {
        body = FloatFixed(v, s.precision < 0 ? 6 : s.precision, verb == 'F' ? 'f' : verb);
      }
      if (!body.empty() && body[0] != '-' && (s.plus || s.space))
        body = (s.plus ? "+" : " ") + body;
      return Pad(out, body, s, true);
    }
    default:
      out += std::string("%!") + verb + "(" + DefaultText(a.text) + ")";
  }
}

}  // namespace

std::string FloatDefault(double v, bool is_float32) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Both zeros compare equal to 0, so signbit has to tell them apart.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Shortest digits that read back, in %e form; exponents below -4 or from 6 up stay in that form.
  char buf[64];
  // A float is converted as a float: 0.1f needs one digit, but widened to double it would print
  // the digits of its rounding error too.
  auto r = is_float32
               ? std::to_chars(buf, buf + sizeof buf, float(v), std::chars_format::scientific)
               : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t e = sci.find('e');
  // The exponent picks the form: 100000 has 5 and goes on to fixed notation, 1000000 has 6 and
  // becomes "1e+06".
  int exp = std::stoi(sci.substr(e + 1));
  if (exp < -4 || exp >= 6) {
    // Go writes at least two exponent digits: 1e+06, 1.5e-07.
    std::string mant = sci.substr(0, e);
    char sign = exp < 0 ? '-' : '+';
    int mag = exp < 0 ? -exp : exp;
    std::string digits = std::to_string(mag);
    if (digits.size() < 2) digits = "0" + digits;
    return mant + "e" + sign + digits;
  }
  r = is_float32 ? std::to_chars(buf, buf + sizeof buf, float(v), std::chars_format::fixed)
                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string Format(std::string_view f, const std::vector<Arg>& args) {
  std::string out;
  out.reserve(f.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec s;
    // Flags may come in any order. A leading 0 is taken here, so "%03d" means zero fill and width
    // 3.
    for (; i < f.size(); ++i) {
      char fl = f[i];
      if (fl == '-')
        s.minus = true;
      else if (fl == '+')
        s.plus = true;
      else if (fl == '0')
        s.zero = true;
      else if (fl == ' ')
        s.space = true;
      else if (fl == '#')
        s.sharp = true;
      else
        break;
    }
    while (i < f.size() && f[i] >= '0' && f[i] <= '9')
      s.width = (s.width < 0 ? 0 : s.width) * 10 + (f[i++] - '0');
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A dot without digits counts as precision 0, not as a missing precision.
      s.precision = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9')
        s.precision = s.precision * 10 + (f[i++] - '0');
    }
    if (i >= f.size()) {
      // Scanning ends here, but arguments still unused are reported after the loop.
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      // The mark takes the place of the value and scanning goes on, so the rest of the message is
      // kept.
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    FormatOne(out, verb, s, args[next++]);
  }
  // Arguments that no verb took are appended, so they do not vanish silently: the format "a" with
  // "b" and "c" gives "a%!(EXTRA b, c)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += DefaultText(args[k].kind == Arg::kText ? args[k].text : std::string("?"));
    }
    out += ")";
  }
  return out;
}

std::string Join(const std::vector<Arg>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    bool is_text = args[i].kind == Arg::kText;
    // Both neighbours must be other than text for a blank: 1, 2, "x", 3 gives "1 2x3". A list does
    // not count as text, so two lists are parted.
    if (i > 0 && !is_text && args[i - 1].kind != Arg::kText) out += ' ';
    Arg a = args[i];
    switch (a.kind) {
      case Arg::kText:
      case Arg::kList:
        out += a.text;
        break;
      case Arg::kInt:
        out += std::to_string(a.i);
        break;
      case Arg::kUint:
        out += std::to_string(a.u);
        break;
      case Arg::kFloat:
        out += FloatDefault(a.f, a.is_float32);
        break;
      case Arg::kBool:
        out += a.b ? "true" : "false";
        break;
      case Arg::kNil:
        out += "<nil>";
        break;
    }
  }
  return out;
}

}  // namespace fmtdetail
}  // namespace tv
