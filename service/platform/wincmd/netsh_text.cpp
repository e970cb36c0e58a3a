// The two netsh wlan listings of a Wi-Fi world, as English Windows 10 prints them (the
// interface's AP under "BSSID", the band line of later builds).
#include <cstdio>
#include <map>

#include "platform/wincmd/windows_text.h"

namespace tv::platform::wincmd {
namespace {

using tv::lab::wifi::AccessPoint;
using tv::lab::wifi::World;

const char* kNoInterface = "There is no wireless interface on the system.\r\n";

// The caller passes the name of the WLAN function that the message says was refused, since the two
// listings name different ones.
std::string LocationDenied(const char* function) {
  return std::string(
             "Network shell commands need location permission to access WLAN information. Turn "
             "on Location services on the Location page in Privacy & security settings.\r\n\r\n"
             "Here is the URI for the Location page in the Settings app:\r\n"
             "ms-settings:privacy-location\r\n"
             "To open the Location page in the Settings app, hold down the Ctrl key and select "
             "the link, or run the following command:\r\nstart ms-settings:privacy-location\r\n\r\n"
             "Function ") +
         function + " returns error 5:\r\nAccess is denied.\r\n\r\n";
}

std::string ErrorText(uint32_t code) {
  switch (code) {
    case 5:
      return "Access is denied.";
    case 21:
      return "The device is not ready.";
    case 1168:
      return "Element not found.";
    case 0x80342002:
      return "The wireless local area network interface is powered down and doesn't support "
             "the requested operation.";
  }
  // The text stays under 100 characters even with eight hex digits, so it fits the buffer.
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "The system cannot find message text for message number 0x%x in the message "
                "file for Netsh.",
                code);
  return buf;
}

// "    Label<blanks>: value" with the value column where netsh puts it.
std::string Field(const std::string& indent, const std::string& label, size_t width,
                  const std::string& value) {
  // A label longer than the width is not cut; it pushes its value to the right. With indent 4 and
  // width 23, "Name" gets 19 blanks and its value starts after 29 characters.
  std::string l = label;
  if (l.size() < width) l += std::string(width - l.size(), ' ');
  return indent + l + ": " + value + "\r\n";
}

// Any band other than 2400 and 5000 is printed as 6 GHz.
std::string BandText(int band_mhz) {
  return band_mhz == 2400 ? "2.4 GHz" : band_mhz == 5000 ? "5 GHz" : "6 GHz";
}

std::string Rates(const std::vector<double>& rates) {
  std::string out;
  for (size_t i = 0; i < rates.size(); ++i) out += (i ? " " : "") + RateText(rates[i]);
  return out;
}

}  // namespace

// The checks run from the broadest obstacle to the narrowest: no interface, then no permission,
// then the listing. Both refusals go to standard output with code 1 and leave the error text
// empty.
Output FormatNetshInterfaces(const World* world) {
  if (!world || !world->interface) return {kNoInterface, "", 1};
  if (world->location_denied) return {LocationDenied("WlanQueryInterface"), "", 1};
  const auto& i = *world->interface;
  auto field = [](const std::string& label, const std::string& value) {
    return Field("    ", label, 23, value);
  };
  std::string out = "\r\nThere is 1 interface on the system:\r\n\r\n";
  out += field("Name", i.name);
  out += field("Description", i.description);
  out += field("GUID", i.guid);
  out += field("Physical address", i.mac);
  out += field("State", i.state);
  // The two switches are shown only while the radio as a whole is not on, so the reader can tell
  // which one is off.
  if (!i.RadioOn()) {
    out += field("Radio status", std::string("Hardware ") + (i.hardware_radio_on ? "On" : "Off"));
    // 29 blanks are the indent of 4, the label width of 23 and the ": ", which puts this second
    // value right under the first.
    out += std::string(29, ' ') + "Software " + (i.software_radio_on ? "On" : "Off") + "\r\n";
  }
  // Both conditions must hold, so an interface in another state prints no link details even if an
  // access point is found. The dereference below relies on Connected() giving one only when
  // i.connected is set.
  if (const AccessPoint* ap = world->Connected(); ap && i.state == "connected") {
    const auto& link = *i.connected;
    out += field("SSID", ap->ssid);
    out += field("BSSID", ap->bssid);
    out += field("Network type", ap->network_type);
    out += field("Radio type", tv::lab::wifi::RadioType(*ap));
    out += field("Authentication", ap->authentication);
    out += field("Cipher", ap->cipher);
    out += field("Connection mode", "Auto Connect");
    out += field("Band", BandText(ap->band_mhz));
    out += field("Channel", std::to_string(ap->channel));
    out += field("Receive rate (Mbps)", RateText(link.receive_mbps));
    out += field("Transmit rate (Mbps)", RateText(link.transmit_mbps));
    out += field("Signal", std::to_string(tv::lab::wifi::SignalQuality(ap->rssi)) + "%");
    // A link without a profile name shows the SSID in its place.
    out += field("Profile", link.profile.empty() ? ap->ssid : link.profile);
  }
  out += "\r\n";
  out += field("Hosted network status", "Not available");
  out += "\r\n";
  return {out, "", 0};
}

// Makes the same first two checks as the interface listing, then groups the access points into
// networks and prints each group with its members numbered from 1.
Output FormatNetshNetworks(const World* world) {
  if (!world || !world->interface) return {kNoInterface, "", 1};
  if (world->location_denied) return {LocationDenied("WlanGetAvailableNetworkList"), "", 1};
  const auto& i = *world->interface;
  // A scan error replaces the whole listing, even when the world holds access points.
  if (world->scan_error != 0)
    return {
        "\r\nInterface name : " + i.name + " \r\nFunction WlanGetNetworkBssList returns error " +
            std::to_string(world->scan_error) + ":\r\n" + ErrorText(world->scan_error) + "\r\n\r\n",
        "", 1};
  // Networks in the order they first appear: one per visible SSID and security, one per hidden
  // access point.
  std::vector<std::vector<const AccessPoint*>> networks;
  // With the radio off no group is made, and the listing still succeeds with "There are 0
  // networks".
  if (i.RadioOn()) {
    std::map<std::string, size_t> index;
    for (const auto& ap : world->access_points) {
      // The NUL separators keep the parts apart, so that "ab" followed by "c" cannot give the same
      // key as "a" followed by "bc".
      std::string key = ap.ssid + '\0' + ap.authentication + '\0' + ap.cipher;
      // A hidden access point is treated as not found, so it starts a group of its own even if its
      // key matches another.
      auto it = ap.hidden ? index.end() : index.find(key);
      if (it == index.end()) {
        // The map stores positions, which stay valid while the vector of groups grows. Hidden ones
        // are not entered, so no later access point can join them.
        if (!ap.hidden) index[key] = networks.size();
        networks.push_back({&ap});
      } else {
        networks[it->second].push_back(&ap);
      }
    }
  }
  std::string out = "\r\nInterface name : " + i.name + " \r\n";
  out += networks.size() == 1
             ? std::string("There is 1 network currently visible. \r\n")
             : "There are " + std::to_string(networks.size()) + " networks currently visible. \r\n";
  for (size_t n = 0; n < networks.size(); ++n) {
    // A group is created with one member, so index 0 exists. SSID, authentication and cipher are
    // equal throughout a visible group; the network type is taken from this first member.
    const AccessPoint& first = *networks[n][0];
    out += "\r\nSSID " + std::to_string(n + 1) + " : " + (first.hidden ? "" : first.ssid) + "\r\n";
    out += Field("    ", "Network type", 24, first.network_type);
    out += Field("    ", "Authentication", 24, first.authentication);
    out += Field("    ", "Encryption", 24, first.cipher);
    for (size_t b = 0; b < networks[n].size(); ++b) {
      const AccessPoint& ap = *networks[n][b];
      // Indent 9 and width 19 put the colon in the same column as indent 4 and width 24 do for the
      // BSSID line.
      auto field = [](const std::string& label, const std::string& value) {
        return Field("         ", label, 19, value);
      };
      out += Field("    ", "BSSID " + std::to_string(b + 1), 24, ap.bssid);
      out += field("Signal", std::to_string(tv::lab::wifi::SignalQuality(ap.rssi)) + "%");
      out += field("Radio type", tv::lab::wifi::RadioType(ap));
      out += field("Band", BandText(ap.band_mhz));
      out += field("Channel", std::to_string(ap.channel));
      // One of the two values is enough to print the block; the one that is not set shows as 0.
      if (ap.stations || ap.utilization) {
        int u = ap.utilization.value_or(0);
        out += "         Bss Load:\r\n";
        out +=
            "             Connected Stations:        " + std::to_string(ap.stations.value_or(0)) +
            "\r\n";
        // Utilization is a share of 255, and adding 127 rounds the integer division to the nearest
        // percent: 129 gives 13027 / 255 = 51, 128 gives 12927 / 255 = 50.
        out += "             Channel Utilization:       " + std::to_string(u) + " (" +
               std::to_string((u * 100 + 127) / 255) + " %)\r\n";
        out += "             Medium Available Capacity: 31250 (1000000 us/s)\r\n";
      }
      out += field("Basic rates (Mbps)", Rates(ap.basic_rates));
      out += field("Other rates (Mbps)", Rates(ap.other_rates));
    }
  }
  return {out + "\r\n", "", 0};
}

}  // namespace tv::platform::wincmd
