/*
 * Builds the text and exit code of ping, the netsh driver report and two line filters purely from
 * the arguments, without touching the system. FormatPing writes the heading and the outcome, then
 * lets Statistics add the closing block. Both filters split their input with Lines and end each
 * kept line with CRLF, so input with bare LF comes out the same as input with CRLF.
 */
#include "platform/wincmd/shell_text.h"

#include <algorithm>
#include <cctype>

namespace tv::platform::wincmd {
namespace {

// Accepts LF and CRLF, and a last line without an ending. Blank lines inside the text are kept,
// but a final line end adds no empty line: "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // For an unended last line, start then becomes size + 1 and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Covers exactly one echo, so minimum, maximum and average are the same number. Only the round
// trip time decides between received and lost.
std::string Statistics(const PingResult& r) {
  const bool received = r.rtt.has_value();
  std::string out = "\r\nPing statistics for " + r.address +
                    ":\r\n    Packets: Sent = 1, Received = " +
                    (received ? "1, Lost = 0 (0% loss),\r\n" : "0, Lost = 1 (100% loss),\r\n");
  if (received) {
    // The cast cuts off fractions: 13.9 ms prints as 13ms and 80 microseconds as 0ms, although the
    // reply line says "<1ms" for the latter.
    const std::string ms =
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*r.rtt).count()) +
        "ms";
    out += "Approximate round trip times in milli-seconds:\r\n    Minimum = " + ms +
           ", Maximum = " + ms + ", Average = " + ms + "\r\n";
  }
  return out;
}

}  // namespace

Output FormatPing(const PingResult& r) {
  Output o;
  o.out = "\r\nPinging " + r.shown;
  // The address in brackets appears only for a target typed as a name; for a typed address both
  // texts are equal.
  if (r.shown != r.address) o.out += " [" + r.address + "]";
  o.out += " with 32 bytes of data:\r\n";
  // Tested before the time-out, because a failed send has no round trip time either and would
  // otherwise be reported as a time-out.
  if (r.unreachable) {
    o.out += "PING: transmit failed. General failure. \r\n";
  } else if (!r.rtt) {
    o.out += "Request timed out.\r\n";
  } else {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*r.rtt).count();
    const std::string time = ms < 1 ? "time<1ms" : "time=" + std::to_string(ms) + "ms";
    // IPv6 replies carry neither the size nor the TTL in Windows' report.
    o.out += "Reply from " + r.address + ": " + (r.ipv6 ? time : "bytes=32 " + time + " TTL=64") +
             " \r\n";
  }
  o.out += Statistics(r);
  // Code 0 needs a reply; a time-out and a failed send both give 1.
  o.code = r.rtt ? 0 : 1;
  return o;
}

Output FormatPingUnknownHost(const std::string& target) {
  return {
      "Ping request could not find host " + target + ". Please check the name and try again.\r\n",
      "", 1};
}

// The strings are plain text, not expressions, and one match is enough, so a line is put out once
// however many strings it contains. An empty list keeps nothing, while an empty string matches
// every line.
std::string Findstr(const std::string& text, const std::vector<std::string>& strings) {
  std::string out;
  for (const std::string& line : Lines(text)) {
    if (std::any_of(strings.begin(), strings.end(),
                    [&](const std::string& s) { return line.find(s) != std::string::npos; }))
      out += line + "\r\n";
  }
  return out;
}

// Both sides are lowered only for the comparison; the line is put out in its own spelling.
// Patterns are compared as plain text, and the matches keep the order of the input.
std::string SelectString(const std::string& text, const std::vector<std::string>& patterns) {
  std::string matches;
  for (const std::string& line : Lines(text)) {
    const std::string lower = Lower(line);
    if (std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
          return lower.find(Lower(p)) != std::string::npos;
        }))
      matches += line + "\r\n";
  }
  // The frame of blank lines is added only around matches, so a caller can test for "no match" by
  // an empty result.
  return matches.empty() ? std::string() : "\r\n" + matches + "\r\n\r\n";
}

Output FormatNetshDrivers(const std::string& interface_name, const std::string& description,
                          bool band6) {
  // Only the interface name, the description and the bands vary; the rest is fixed text.
  std::string o = "\r\nInterface name: " + interface_name +
                  " \r\n\r\n"
                  "    Driver                    : " +
                  description +
                  "\r\n"
                  "    Vendor                    : Intel Corporation\r\n"
                  "    Provider                  : Intel\r\n"
                  "    Date                      : 3/14/2024\r\n"
                  "    Version                   : 23.40.0.4\r\n"
                  "    INF file                  : oem42.inf\r\n"
                  "    Type                      : Native Wi-Fi Driver\r\n"
                  "    Radio types supported     : 802.11b 802.11g 802.11n 802.11a 802.11ac "
                  "802.11ax\r\n"
                  "    FIPS 140-2 mode supported : Yes\r\n"
                  "    802.11w Management Frame Protection supported : Yes\r\n"
                  "    Hosted network supported  : No\r\n"
                  "    Authentication and cipher supported in infrastructure mode:\r\n"
                  "                                Open            None\r\n"
                  "                                WPA2-Personal   CCMP\r\n"
                  "                                WPA3-Personal   CCMP\r\n"
                  "    Number of supported bands : " +
                  std::string(band6 ? "3" : "2") +
                  "\r\n"
                  "                                2.4 GHz  [ 0 MHz - 0 MHz]\r\n"
                  "                                5 GHz    [ 0 MHz - 0 MHz]\r\n";
  // Goes with the band count of 3 above; the two have to change together.
  if (band6) o += "                                6 GHz    [ 0 MHz - 0 MHz]\r\n";
  o += "    IHV service present       : Yes\r\n"
       "    Wireless Display Supported: Yes (Graphics Driver: Yes, Wi-Fi Driver: Yes)\r\n"
       "\r\n";
  return {o, "", 0};
}

}  // namespace tv::platform::wincmd
