// The tunnel's key pair, the checks of the console's values, the configuration text and its
// file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "daemon/logger/log.h"
#include "daemon/secrets/crypto.h"
#include "daemon/wayspan/errors.h"
#include "daemon/wayspan/netaddr.h"
#include "daemon/wayspan/wayspan.h"
#include "kit/format.h"
#include "wireguard-keys/wgtypes.h"

namespace tv::wayspan {
namespace {

// The separator goes before each item but the first, so an empty list gives "" and {"a", "b"}
// gives "a, b".
std::string JoinComma(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

// The bytes are taken as unsigned: as signed char, a UTF-8 byte from 0x80 up would be negative and
// count as below 0x20.
bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// "/run/wg/a.conf" gives "/run/wg" and "a.conf" gives ".". "/a.conf" needs its own case, because
// the part before its slash is empty.
std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Result<WgKeys> newWgKeys() {
  auto priv = wgtypes::GeneratePrivateKey();
  if (!priv) return priv.error();
  wgtypes::Key pub = priv->PublicKey();
  // Only the length of the public key is logged, so neither key reaches the log.
  logger::Debugf("generated WireGuard keypair (public key len %d)", pub.bytes().size());
  return WgKeys{pub.String(), priv->String()};
}

// What comes back is written anew from the parsed values, not copied from the caller's text;
// hostnames are the exception. The checks run in the order key, client, tunnel, mask, DNS, and the
// first to fail decides the error.
Result<WgValues> validateWgValues(const std::string& clientIp, const std::string& tunnelAddr,
                                  int64_t tunnelMask, const std::vector<std::string>& dns,
                                  const std::string& serverKey) {
  auto key = wgtypes::ParseKey(serverKey);
  if (!key) return Wrap(key.error(), Sprintf("invalid server public key: %v", key.error()));
  auto client = ParseAddr(clientIp);
  if (!client)
    return Wrap(client.error(), Sprintf("invalid client IP %q: %v", clientIp, client.error()));
  auto tunnel = ParseAddr(tunnelAddr);
  if (!tunnel)
    return Wrap(tunnel.error(),
                Sprintf("invalid tunnel address %q: %v", tunnelAddr, tunnel.error()));
  if (tunnelMask < 0 || tunnelMask > tunnel->BitLen())
    return Errorf("invalid tunnel mask /%d for %s", tunnelMask, tunnel->String());
  WgValues v;
  for (const auto& entry : dns) {
    if (auto ip = ParseAddr(entry)) {
      v.dns.push_back(ip->String());
    } else if (isValidHostname(entry)) {
      v.dns.push_back(entry);
    } else {
      return Errorf("invalid DNS entry %q", entry);
    }
  }
  v.serverKey = key->String();
  // The zone would end up between address and mask, so a copy without it is used: "fe80::1%tvwg0"
  // with mask 64 becomes "fe80::1/64". The client address keeps its zone, and the host bits of the
  // tunnel address stay.
  Addr bare = *tunnel;
  bare.zone.clear();
  v.addresses = {client->String(), bare.String() + "/" + std::to_string(tunnelMask)};
  return v;
}

// Expects a mask that validateWgValues has accepted, as it is narrowed to int here without a check
// of its own. An empty Error means that the addresses can be used.
Error checkTunnelAddresses(const std::string& clientIp, const std::string& tunnelAddr,
                           int64_t tunnelMask, const std::vector<std::string>& local) {
  auto client = ParsePrefix(clientIp);
  auto tunnel = ParseAddr(tunnelAddr);
  if (!client) return client.error();
  if (!tunnel) return tunnel.error();
  // These two refusals don't depend on the machine's networks, so they also apply when the local
  // list is empty.
  if (IsSpecialAddr(client->addr)) return Errorf("client address %s is not for a tunnel", clientIp);
  if (IsSpecialAddr(*tunnel)) return Errorf("tunnel address %s is not for a tunnel", tunnelAddr);
  Prefix network{*tunnel, int(tunnelMask)};
  for (const auto& text : local) {
    auto own = ParsePrefix(text);
    if (!own) continue;
    if (client->Overlaps(*own))
      return Errorf("client address %s overlaps this machine's %s", clientIp, text);
    if (network.Overlaps(*own))
      return Errorf("tunnel network %s/%d overlaps this machine's %s", tunnelAddr, tunnelMask,
                    text);
  }
  return {};
}

bool isValidHostnameLabel(std::string_view label) {
  // The test for an empty label has to come first, since front() and back() need at least one
  // character.
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
    return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool isValidHostname(std::string_view name) {
  // One final dot is allowed and is taken off before the length is measured, so 253 characters
  // plus a dot pass. A lone "." becomes empty and is refused.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  for (size_t start = 0;;) {
    size_t dot = name.find('.', start);
    // At the last label dot is npos, and substr cuts the oversized count to what is left. Two dots
    // in a row give an empty label, which is refused.
    if (!isValidHostnameLabel(name.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

Result<std::string> createWireguardConfig(const std::string& serverKey,
                                          const std::string& privateKey, int localPort,
                                          const std::string& endpoint,
                                          const std::string& allowedIps,
                                          const std::vector<std::string>& addresses,
                                          const std::vector<std::string>& dns) {
  std::string address = JoinComma(addresses), servers = JoinComma(dns);
  for (std::string_view value :
       {std::string_view(serverKey), std::string_view(privateKey), std::string_view(endpoint),
        std::string_view(allowedIps), std::string_view(address), std::string_view(servers)})
    if (HasControl(value)) return NewError("refusing a WireGuard value with a control character");
  std::string t = "[Interface]\n";
  t += "\t\tAddress = " + address + "\n";
  t += "\t\tListenPort = " + std::to_string(localPort) + "\n";
  t += "\t\tPrivateKey = " + privateKey + "\n";
  // With no servers the line stays, with nothing after the equals sign.
  t += "\t\tDNS = " + servers + "\n";
  t += "\n";
  t += "\t\t[Peer]\n";
  t += "\t\tPublicKey = " + serverKey + "\n";
  t += "\t\tAllowedIPs = " + allowedIps + "\n";
  t += "\t\tEndpoint = " + endpoint + "\n";
  // The interval is in seconds; the regular packets keep NAT and firewall mappings to the peer
  // open.
  t += "\t\tPersistentKeepalive = 5\n";
  t += "\t\t";
  return t;
}

// Gives the file name first and the tunnel name second. "wgtvr" and the first eight of the twelve
// hex digits make 13 characters, within the limit of 15.
Result<std::pair<std::string, std::string>> createWgRandomName() {
  auto random = secrets::RandomBytes(6);
  if (!random)
    return Wrap(random.error(), Sprintf("failed to generate random bytes: %v", random.error()));
  std::string hex;
  for (unsigned char c : *random) hex += Sprintf("%02x", c);
  std::string name = "wgtvr" + hex.substr(0, 8);
  // The form WireGuard for Windows takes for tunnel names; a name made as above always has it.
  bool ok = !name.empty() && name.size() <= 15 &&
            std::all_of(name.begin(), name.end(),
                        [](unsigned char c) { return std::isalnum(c) || std::strchr("_=+.-", c); });
  if (!ok) return Errorf("generated name '%s' does not match required pattern", name);
  return std::make_pair(name + ".conf", name);
}

// The new file goes into the folder of the current configuration path; only the file name changes
// from call to call.
Error Wayspan::CreateWgConfigFile(const std::string& text) {
  std::string folder = Folder(WgConfigPath());
  auto names = createWgRandomName();
  if (!names) {
    logger::Errorf("Error creating wg config file: %s", names.error());
    return names.error();
  }
  std::string path = folder + "/" + names->first;
  {
    // Path and name change together under the lock, which is released before the file is opened
    // and written.
    std::lock_guard l(wgMu_);
    wgConfigPath_ = path;
    wgConfigName_ = names->second;
  }
  logger::Debugf("Wg config file path: %s + %s", folder, names->first);
  // Owner-only from its creation: the file holds the private key.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // With O_NOFOLLOW the open also fails if the last part of the path is a symbolic link.
  if (fd < 0) {
    Error e = ErrnoError("open " + path, errno);
    logger::Errorf("Error creating wg config file: %s", e);
    return e;
  }
  // The tests' loggers wait for this text and take the rest as the path. One of them reads the
  // file's mode here, so the line belongs between open and fchmod.
  logger::Debugf("Creating wg config file: %s", path);
  // A file that was there already keeps its mode through O_TRUNC.
  if (fchmod(fd, 0600) != 0) {
    Error e = ErrnoError("chmod " + path, errno);
    logger::Errorf("Error changing permissions: %s", e);
    close(fd);
    return e;
  }
  // write may take fewer bytes than it was given, so off moves on by what was taken. An
  // interrupted call is repeated, and a result of 0 counts as a failure rather than looping
  // forever.
  for (size_t off = 0; off < text.size();) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error e = ErrnoError("write " + path, errno);
      logger::Errorf("Error writing wg config file: %s", e);
      close(fd);
      return e;
    }
    off += size_t(n);
  }
  close(fd);
  return {};
}

// Builds the text, writes the file, starts the tunnel and only then remembers the text; each step
// needs the one before. The port comes from local, the endpoint from remote, and the unnamed
// string is not used.
Error Wayspan::createWireguard(const peerlink::stun::UDPAddr& local,
                               const peerlink::stun::UDPAddr& remote, const std::string&,
                               const std::string& serverKey, const std::string& privateKey,
                               const std::vector<std::string>& addresses,
                               const std::vector<std::string>& dns, const std::string& allowedIps) {
  auto text = createWireguardConfig(serverKey, privateKey, local.port, remote.String(), allowedIps,
                                    addresses, dns);
  if (!text) return text.error();
  if (Error e = CreateWgConfigFile(*text)) return e;
  if (Error e = runWireguard(true)) {
    // The cause goes to the log only; the caller gets ErrWgStartFailed for each failure to start.
    logger::Errorf("Error runWireguard %v", e);
    logger::Info("Service installation failed - performing safe config file cleanup");
    SafeRemoveConfigurationFile(std::chrono::seconds(5), 3);
    return ErrWgStartFailed();
  }
  // Reached only once the tunnel runs, so after a failed start wgConfigFile_ still holds the text
  // of the tunnel before.
  std::lock_guard l(wgMu_);
  wgConfigFile_ = *text;
  return {};
}

}  // namespace tv::wayspan
