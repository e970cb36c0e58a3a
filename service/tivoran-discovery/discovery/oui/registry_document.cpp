/*
 * Reads the registry JSON in one forward pass, without building a tree. Document walks the array
 * and fills one reused record through Record, which sends known members to String and unknown ones
 * to Skip, and each finished record goes to the callback before the next is read. All these
 * methods share the cursor p_: Take and Literal leave it in place on a mismatch, whereas a failure
 * in the larger ones may leave it mid-value, so false is passed straight up and ends the reading.
 */
#include "tivoran-discovery/discovery/oui/registry_document.h"

#include <cstdint>

#include "kit/json.h"
#include "kit/strings.h"

namespace tv::discovery::oui {

namespace {

// Bounds the recursion of Skip, and with it the stack used. A member's value counts as level 1, so
// a value at level 513 fails the document.
constexpr int kMaxDepth = 512;

// The leading byte carries the length mark and the top bits, each following byte six more bits.
// Shifts bind tighter than |, so U+00E9 gives 0xC0 | 3 = C3 and then 0x80 | 0x29 = A9. Callers
// pass at most U+10FFFF, the highest value a surrogate pair can form.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Serves for one reading of one text. It borrows the text, and the views it puts into records
// point there, so the text must outlive both.
class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Document(const std::function<void(RegistryRecord&)>& each) {
    Blank();
    if (Literal("null")) return AtEnd();
    if (!Take('[')) return false;
    Blank();
    if (!Take(']')) {
      RegistryRecord r;
      for (;;) {
        Blank();
        // The record is reused, so each field is emptied first; otherwise a member absent from
        // this object would show the previous record's value.
        r.mac.clear();
        r.nameShort.clear();
        r.name.clear();
        r.nameShortInDocument = {};
        r.nameInDocument = {};
        // A null element still counts as a record, with all fields empty.
        if (Literal("null")) {
          each(r);
        } else if (Take('{')) {
          if (!Record(r)) return false;
          each(r);
        } else {
          return false;
        }
        Blank();
        if (Take(']')) break;
        // After a comma the loop demands another element, so "[{},]" fails on the bracket.
        if (!Take(',')) return false;
      }
    }
    return AtEnd();
  }

 private:
  // After "{": members up to and including "}".
  bool Record(RegistryRecord& r) {
    Blank();
    if (Take('}')) return true;
    for (;;) {
      Blank();
      if (!Take('"') || !String(key_)) return false;
      Blank();
      if (!Take(':')) return false;
      Blank();
      std::string* field = Field(r, key_);
      if (field) {
        if (Take('"')) {
          // p_ is just past the opening quote here and just past the closing one after String, so
          // the raw text ends at p_ - 1. It equals the decoded text only if nothing was changed. A
          // repeated member sets the view again, so the view belongs to the value that was kept.
          const char* start = p_;
          if (!String(*field)) return false;
          std::string_view raw(start, size_t(p_ - 1 - start));
          std::string_view verbatim = raw == *field ? raw : std::string_view();
          if (field == &r.nameShort) r.nameShortInDocument = verbatim;
          if (field == &r.name) r.nameInDocument = verbatim;
        } else if (!Literal("null")) {
          return false;  // a record field holds text
        }
      } else if (!Skip(1)) {
        return false;
      }
      Blank();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  static std::string* Field(RegistryRecord& r, std::string_view key) {
    if (key == "mac") return &r.mac;
    if (key == "nameShort") return &r.nameShort;
    if (key == "name") return &r.name;
    if (tv::json::EqualFoldAscii(key, "mac")) return &r.mac;
    if (tv::json::EqualFoldAscii(key, "nameShort")) return &r.nameShort;
    if (tv::json::EqualFoldAscii(key, "name")) return &r.name;
    return nullptr;
  }

  // Any JSON value, checked and dropped.
  bool Skip(int depth) {
    // The end is tested before the switch reads a character.
    if (depth > kMaxDepth || p_ == end_) return false;
    switch (*p_) {
      case '"':
        ++p_;
        // Dropped text is still decoded, since that is how a bad escape or control character is
        // found. Nested levels can share scratch_ because its content is not used.
        return String(scratch_);
      case '{':
        ++p_;
        Blank();
        if (Take('}')) return true;
        for (;;) {
          Blank();
          if (!Take('"') || !String(scratch_)) return false;
          Blank();
          if (!Take(':')) return false;
          Blank();
          if (!Skip(depth + 1)) return false;
          Blank();
          if (Take('}')) return true;
          if (!Take(',')) return false;
        }
      case '[':
        ++p_;
        Blank();
        if (Take(']')) return true;
        for (;;) {
          Blank();
          if (!Skip(depth + 1)) return false;
          Blank();
          if (Take(']')) return true;
          if (!Take(',')) return false;
        }
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        // Number refuses whatever does not begin with a minus or a digit, so stray words and signs
        // fail there.
        return Number();
    }
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number() {
    Take('-');
    // A leading zero stands alone. In "01" the 1 stays unread, and the caller fails when it finds
    // neither a comma nor a closing bracket.
    if (Take('0')) {
    } else if (Digits() == 0) {
      return false;
    }
    if (Take('.') && Digits() == 0) return false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!Take('+')) Take('-');
      if (Digits() == 0) return false;
    }
    return true;
  }

  int Digits() {
    int n = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_, ++n;
    return n;
  }

  // After the opening quote: the decoded text up to and including the closing quote.
  bool String(std::string& out) {
    out.clear();
    for (;;) {
      // Plain ASCII is appended a run at a time. The scan stops at a quote, backslash, control
      // character or non-ASCII byte, which the code below handles one by one.
      const char* run = p_;
      while (p_ != end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, size_t(p_ - run));
      if (p_ == end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        Utf8(out);
      } else if (!Escape(out)) {
        return false;
      }
    }
  }

  // One UTF-8 sequence, copied when valid, else one U+FFFD for its first byte.
  void Utf8(std::string& out) {
    // Past the end this gives 0, which lies outside the allowed ranges, so a cut-off sequence is
    // invalid without being read beyond the text.
    auto at = [&](size_t i) { return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0u; };
    unsigned b0 = at(0);
    size_t n = 0;
    // The narrowed ranges shut out overlong forms after E0 and F0, surrogates after ED, and values
    // above U+10FFFF after F4.
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF)
      n = 2;
    else if (b0 == 0xE0)
      n = 3, lo = 0xA0;
    else if (b0 == 0xED)
      n = 3, hi = 0x9F;  // no surrogates
    else if (b0 >= 0xE1 && b0 <= 0xEF)
      n = 3;
    else if (b0 == 0xF0)
      n = 4, lo = 0x90;
    else if (b0 == 0xF4)
      n = 4, hi = 0x8F;
    else if (b0 >= 0xF1 && b0 <= 0xF3)
      n = 4;
    bool ok = n != 0 && at(1) >= lo && at(1) <= hi;
    for (size_t i = 2; ok && i < n; ++i) ok = at(i) >= 0x80 && at(i) <= 0xBF;
    // Only the first byte is consumed, and the rest is examined afresh. ED A0 80 therefore gives
    // three replacement characters, as neither A0 nor 80 can begin a sequence.
    if (!ok) {
      AppendUtf8(out, kReplacement);
      ++p_;
      return;
    }
    out.append(p_, n);
    p_ += n;
  }

  // After nothing: at a backslash.
  bool Escape(std::string& out) {
    ++p_;
    if (p_ == end_) return false;
    char c = *p_++;
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    uint32_t cp;
    if (!Hex4(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate counts only with a low one right after it.
      const char* save = p_;
      uint32_t low = 0;
      if (Take('\\') && Take('u') && Hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      p_ = save;  // the next escape is read on its own
      cp = kReplacement;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
    return true;
  }

  bool Hex4(uint32_t& cp) {
    // The length is tested once, before four characters are read unchecked.
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      int d = HexDigit(*p_++);
      if (d < 0) return false;
      cp = cp << 4 | uint32_t(d);
    }
    return true;
  }

  void Blank() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool Take(char c) {
    if (p_ != end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool Literal(std::string_view word) {
    if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  bool AtEnd() {
    Blank();
    return p_ == end_;
  }

  const char* p_;
  const char* end_;
  std::string key_, scratch_;
};

}  // namespace

bool ReadRegistryDocument(std::string_view document,
                          const std::function<void(RegistryRecord&)>& each) {
  return Reader(document).Document(each);
}

bool ReadRegistryDocument(std::string_view document, std::vector<RegistryRecord>& records) {
  records.clear();
  // Copies the record, as the reader goes on using its own for the next element.
  bool ok = ReadRegistryDocument(document, [&](RegistryRecord& r) { records.push_back(r); });
  // The fault may come after several good records, so the list is emptied: the caller gets all of
  // them or none.
  if (!ok) records.clear();
  return ok;
}

}  // namespace tv::discovery::oui
