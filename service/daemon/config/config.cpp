/*
 * Holds the service's configuration in memory and moves it to and from one JSON file. Loading
 * parses the text and lets FromJson fill the record member by member; saving renders the record
 * with ToJson and replaces the file. ConfigLock orders these file operations, while the connection
 * map relies on ConnectionsMu, which the full and account resets take themselves and SaveConfig
 * leaves to its caller. At start the load has to come first, because the steps after it can write
 * the record back.
 */
#include "daemon/config/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "daemon/config/client_info.h"
#include "daemon/logger/log.h"
#include "daemon/secrets/crypto.h"
#include "kit/files.h"
#include "kit/format.h"

namespace tv::config {
namespace {

// UTC time as text without colons or blanks: eight digits, T, six digits and Z make 16 characters,
// so they fit the buffer with their null.
std::string UtcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Keeps a file that could not be read or parsed: the save that follows the start would
// otherwise replace it with the empty or partial configuration in memory.
void MoveAside(const std::string& path) {
  std::string target = path + ".bad-" + UtcStamp();
  struct stat st;
  // Two files set aside within one second would get the same stamp, so -1, -2 and so on are added
  // until the name is free. This matters because rename silently replaces an existing file; lstat
  // also counts a dangling link as taken.
  for (int n = 1; ::lstat(target.c_str(), &st) == 0; ++n)
    target = path + ".bad-" + UtcStamp() + "-" + std::to_string(n);
  if (::rename(path.c_str(), target.c_str()) != 0) {
    logger::Errorf("Couldn't move the unreadable configuration file %s aside: %s", path,
                   std::strerror(errno));
    return;
  }
  logger::Errorf("Unreadable configuration file %s kept as %s", path, target);
}

// An absent key leaves `out` as it was. A failure is recorded only while `first` is still empty,
// so the caller can go on reading and report the earliest one.
template <class T>
void ReadMember(const json::Value& v, std::string_view key, T& out, Error& first) {
  const json::Value* m = v.Find(key);
  if (!m) return;
  if (Error e = json::FromValue(*m, out); e && !first) first = e;
}

}  // namespace

std::shared_mutex& ConfigLock() {
  static std::shared_mutex lock;
  return lock;
}

std::string MaskSecret(std::string_view secret) {
  return secret.empty() ? std::string() : std::string("[hidden]");
}

std::string DescribeConnection(const Connection& c) {
  const Console& k = c.Console;
  return Sprintf(
      "{Active:%t State:%s StateChangedAt:%d Secret:%s SessionSecret:%s UdpEchoAddr:%s "
      "UdpEchoPort:%d TunnelAddr:%s "
      "Statistics:{InvitationSecret:%s Rx:%d Tx:%d} Console:{InvitationSecret:%s Name:%s Model:%s "
      "Ip:%s CreatedAt:%d "
      "State:%s Wayspan:%s Location:{Lat:%s Long:%s Text:%s Radius:%d} Source:%s Owner:%t}}",
      c.Active, c.State, c.StateChangedAt, MaskSecret(c.Secret), MaskSecret(c.SessionSecret),
      c.UdpEchoAddr, c.UdpEchoPort, c.TunnelAddr, MaskSecret(c.Statistics.InvitationSecret),
      c.Statistics.Rx, c.Statistics.Tx, MaskSecret(k.InvitationSecret), k.Name, k.Model, k.Ip,
      k.CreatedAt, k.State, k.Wayspan, k.Location.Lat.text, k.Location.Long.text, k.Location.Text,
      k.Location.Radius, k.Source, k.Owner);
}

Result<std::string> Connection::GetSecret(const std::string& encr_key) const {
  logger::Debugf("getSecret for %s", MaskSecret(Console.InvitationSecret));
  auto plain = secrets::Decrypt(Secret, encr_key);
  if (!plain) {
    logger::Debugf("get secret error: %v", plain.error());
    return plain.error();
  }
  return plain;
}

Error Connection::SetSecret(const std::string& secret, const std::string& encr_key) {
  auto sealed = secrets::Encrypt(secret, encr_key);
  if (!sealed) {
    logger::Errorf("set secret error %v", sealed.error());
    return sealed.error();
  }
  Secret = std::move(*sealed);
  return {};
}

Config::Config()
    : Sso(std::make_shared<sso::SSOTokens>()),
      ConnectionsMu(std::make_shared<std::shared_mutex>()) {}

void Config::ToJson(json::Writer& w) const {
  std::string encryption_type, password_hash;
  {
    // The pair is copied under one lock, so a save can't mix an old EncryptionType with a new
    // PasswordHash; the lock is released before the output is built.
    std::lock_guard lock(encryption_mu_);
    encryption_type = EncryptionType;
    password_hash = PasswordHash;
  }
  auto text = [&w](std::string_view key, const std::string& v) {
    if (v.empty()) return;
    w.Key(key);
    w.String(v);
  };
  w.BeginObject();
  text("defaultGateway", DefaultGateway);
  text("clientIP", ClientIP);
  text("encryptionType", encryption_type);
  text("clientId", ClientId);
  text("clientName", ClientName);
  w.Key("connections");
  w.Write(Connections);
  if (Sso) {
    w.Key("sso");
    w.Write(Sso->Snapshot());
  }
  w.Key("AWS");
  w.Write(AWS);
  text("passwordHash", password_hash);
  w.EndObject();
}

// Reads as much as it can: a wrong type in one member doesn't stop the others, and the first error
// is returned at the end. An error therefore doesn't mean that the record is unchanged. Null
// changes nothing, and any other non-object fails before a member is read.
Error Config::FromJson(const json::Value& v) {
  if (v.IsNull()) return {};
  if (!v.IsObject())
    return Errorf("json: cannot unmarshal %s into type config.Config", v.TypeName());
  Error first;
  ReadMember(v, "defaultGateway", DefaultGateway, first);
  ReadMember(v, "clientIP", ClientIP, first);
  ReadMember(v, "encryptionType", EncryptionType, first);
  ReadMember(v, "clientId", ClientId, first);
  ReadMember(v, "clientName", ClientName, first);
  if (const json::Value* m = v.Find("connections"); m && !m->IsNull()) {
    if (!m->IsObject()) {
      if (!first)
        first = Errorf("json: cannot unmarshal %s into field \"connections\" of type map",
                       m->TypeName());
    } else {
      for (const auto& [key, item] : m->Members()) {
        if (item.IsNull()) continue;  // a null connection is dropped
        // Built from defaults, so an entry already in the map under this key is replaced whole,
        // not merged. It is stored even if one of its members failed to read.
        Connection c;
        if (Error e = json::FromValue(item, c); e && !first) first = e;
        Connections[key] = std::move(c);
      }
    }
  }
  if (const json::Value* m = v.Find("sso")) {
    // null keeps the record present and empty
    sso::SSOTokens tokens;
    if (Error e = json::FromValue(*m, tokens); e && !first) first = e;
    if (!Sso) Sso = std::make_shared<sso::SSOTokens>();
    Sso->Replace(tokens);
  }
  ReadMember(v, "AWS", AWS, first);  // reads IoTHost only
  ReadMember(v, "passwordHash", PasswordHash, first);
  return first;
}

std::string Config::Marshal() const {
  return json::EncodeIndent(*this, 2);
}

Error Config::Unmarshal(std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed) return parsed.error();
  return FromJson(*parsed);
}

// Empties only the connection map before reading; other fields keep their values where the file
// has no member for them.
Error Config::LoadConfig() {
  std::shared_lock lock(ConfigLock());
  Connections.clear();
  auto text = ReadFile(SavePath);
  if (!text) {
    logger::Errorf("couldn't load configuration file %s: %s", SavePath, text.error());
    // A missing file leaves nothing to keep. After any other read error there may still be a file
    // worth saving, so it is renamed.
    if (ErrnoOf(text.error()) != ENOENT) MoveAside(SavePath);
    return text.error();
  }
  auto parsed = json::Parse(*text);
  if (!parsed) {
    logger::Errorf("configuration loading failed with error: %s", parsed.error());
    MoveAside(SavePath);
    return parsed.error();
  }
  if (Error e = FromJson(*parsed)) {
    logger::Errorf("configuration loading failed with error: %s", e);
    MoveAside(SavePath);
    return e;
  }
  for (const auto& [key, c] : Connections)
    logger::Debugf("connection %s: %s", MaskSecret(key), DescribeConnection(c));
  return {};
}

// The record is rendered with ConfigLock held, so a save that had to wait writes the state of that
// moment and not an older one. Mode 0600 lets only the owner read the file.
Error Config::SaveConfig() {
  std::unique_lock lock(ConfigLock());
  Error e = WriteFileAtomic(SavePath, Marshal(), 0600);
  if (const auto* failed = e.As<AtomicWriteError>()) {
    switch (failed->step()) {
      case AtomicWriteError::kCreate:
        logger::Errorf("Failed to create temp file %s: %s", failed->temporary(), e);
        break;
      case AtomicWriteError::kWrite:
        logger::Errorf("Failed to write to temp file: %s", e);
        break;
      case AtomicWriteError::kSync:
        logger::Errorf("Failed to sync temp file to disk: %s", e);
        break;
      case AtomicWriteError::kClose:
        logger::Errorf("Failed to close temp file: %s", e);
        break;
      case AtomicWriteError::kRename:
        logger::Errorf("Failed to rename temp file to %s: %s", SavePath, e);
        break;
    }
  }
  return e;
}

// Active, StateChangedAt and the statistics' InvitationSecret stay as they were. Locking is left
// to the caller: ResetConfig already holds ConnectionsMu here, so taking it again would deadlock.
void Config::ResetConnectionsConfig() {
  for (auto& [key, c] : Connections) {
    c.State = std::string(kConnectionStateVoid);
    c.Statistics.Rx = 0;
    c.Statistics.Tx = 0;
    c.SessionSecret.clear();
  }
  if (Error e = SaveConfig())
    logger::Errorf("Failed to save configuration after resetting connections: %s", e);
}

// Holds the write lock to the end, hence AwsResetAllLocked: one thread can't take a
// std::shared_mutex twice. The file is saved twice, first with the remaining connections voided,
// then with none. DefaultGateway, ClientIP, ClientId and ClientName are kept.
void Config::ResetConfig() {
  std::unique_lock connections(*ConnectionsMu);
  SetEncryptionFields("", "");
  AwsResetAllLocked();
  Sso->ResetSSOTokens();
  ResetConnectionsConfig();
  Connections.clear();
  if (Error e = SaveConfig())
    logger::Errorf("Failed to save configuration after full reset: %s", e);
}

void Config::InitializeClientInfo() {
  if (!ClientId.empty() && !ClientName.empty()) {
    logger::Infof("Client info already configured: %s (%s)", ClientName, ClientId);
    return;
  }
  logger::Info("Initializing client info on startup");
  std::string name = GetClientName();
  std::string id = GetClientId();
  // Both values are stored or neither: with a name but no id the record stays as it was and
  // nothing is saved, so the check at the top lets the next start try again.
  if (name.empty() || id.empty()) {
    logger::Warningf(
        "Couldn't initialize client info (name %q, id %q); trying again at the next start", name,
        id);
    return;
  }
  ClientName = name;
  ClientId = id;
  logger::Infof("Client info initialized: %s (%s)", ClientName, ClientId);
  if (Error e = SaveConfig()) logger::Errorf("Failed to save client info to config: %s", e);
}

void LoadAtStartup(Config& config) {
  (void)config.LoadConfig();
  config.ResetConnectionsConfig();
  config.InitializeClientInfo();
}

std::string Config::GetEncryptionType() const {
  std::lock_guard lock(encryption_mu_);
  return EncryptionType.empty() ? "machine" : "input";
}

void Config::SetEncryptionFields(std::string encryption_type, std::string password_hash) {
  std::lock_guard lock(encryption_mu_);
  EncryptionType = std::move(encryption_type);
  PasswordHash = std::move(password_hash);
}

std::string Config::GetPasswordHash() const {
  std::lock_guard lock(encryption_mu_);
  return PasswordHash;
}

// Changes memory only; the file keeps the old account consoles until a later SaveConfig.
void Config::AwsResetAll() {
  std::unique_lock connections(*ConnectionsMu);
  AwsResetAllLocked();
}

void Config::AwsResetAllLocked() {
  std::erase_if(Connections,
                [](const auto& item) { return item.second.Console.Source == kConsoleSourceSso; });
  AWS = aws::AWS();
}

}  // namespace tv::config
