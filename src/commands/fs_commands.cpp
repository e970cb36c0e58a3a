/*
 * Gives pages access to files by path and by open descriptor. A path command is built by onPath,
 * which has target turn the page's text into a path the scope accepts and hands the body only that
 * path. Whole-file bodies go through readWhole and writeWhole, while open puts its descriptor into
 * the FileResources table that its lambda shares with write and close. Those two find the file
 * again by window and resource id, so the scope is asked at open and not again for the writes that
 * follow.
 */
#include "commands/fs_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kit/base64.h"
#include "text/utf8.h"

namespace tivoran::shell {
namespace fs = std::filesystem;
namespace {

// Takes the error code as an argument because a close between the failure and the message may
// overwrite errno, as in readWhole.
std::string sysError(const std::string& what, const std::string& path, int code) {
  return "failed to " + what + " " + path + ": " + std::strerror(code);
}

// The options object, or an empty one when absent or null.
Json options(const Invocation& inv) {
  auto it = inv.args.find("options");
  if (it == inv.args.end() || !it->is_object()) return Json::object();
  return *it;
}

// A value of the wrong type counts as absent: {"append": "yes"} gives the fallback, not an error.
bool flag(const Json& opts, const char* key, bool fallback) {
  auto it = opts.find(key);
  return it != opts.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The path a call acts on, checked against the scope, or the error text.
struct Target {
  std::string path;
  std::string error;
};

// With baseDir "download" naming /home/u/Downloads, "a.txt" becomes /home/u/Downloads/a.txt;
// without a base the text has to be absolute already. Malformed input gets its own error before
// the scope is asked. A ".." stays in the joined text for allowedPath to judge.
Target target(const Invocation& inv, const permissions::FsScope& scope,
              const permissions::BaseFolders& folders) {
  // Cannot throw for a dispatched call: checkArgs has made sure that path is there and is a
  // string.
  const std::string path = inv.args.at("path").get<std::string>();
  if (!text::validUtf8(path)) return {{}, "path is not valid UTF-8"};
  std::string joined = path;
  const Json opts = options(inv);
  if (auto base = opts.find("baseDir"); base != opts.end() && !base->is_null()) {
    if (!base->is_string()) return {{}, "baseDir must be a text"};
    const std::string folder = baseFolder(folders, base->get<std::string>());
    // An empty folder must stop here, because joining it would give "/" + path, a path from the
    // root of the file system.
    if (folder.empty()) return {{}, "unknown base directory: " + base->get<std::string>()};
    if (!path.empty() && path[0] == '/')
      return {{}, "path must be relative to its base directory: " + path};
    joined = path.empty() ? folder : folder + "/" + path;
  } else if (path.empty() || path[0] != '/') {
    return {{}, "path must be absolute: " + path};
  }
  // Being allowed to call the command is not enough; the grant has to carry the Fs scope as well,
  // whatever the path is.
  if (!inv.grant.has(permissions::Scope::Fs)) return {{}, permissions::pathNotAllowed(joined)};
  std::optional<std::string> allowed = scope.allowedPath(joined);
  if (!allowed) return {{}, permissions::pathNotAllowed(joined)};
  // Bodies act on the scope's answer, not on the joined text. Links that stay inside the scope are
  // already resolved in it, which is why they still open under O_NOFOLLOW.
  return {*allowed, {}};
}

// One write may take only part of the data, so the rest is offered again: 10 bytes of which 4 were
// taken leave 6. An interrupted call took nothing and is repeated. After a failure the bytes
// already written stay in the file.
bool writeAll(int fd, std::string_view data, int& error) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The flags of a write: the final component is never followed, so a link the check saw as a
// plain name (a dangling one) cannot take the write outside the scope.
int writeFlags(const Json& opts) {
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
  // One or the other: a write replaces the old content unless append asks to keep it.
  flags |= flag(opts, "append", false) ? O_APPEND : O_TRUNC;
  if (flag(opts, "create", true)) flags |= O_CREAT;
  // O_EXCL turns an existing file into an error. O_CREAT is set again because createNew has to
  // work even with create given as false.
  if (flag(opts, "createNew", false)) flags |= O_CREAT | O_EXCL;
  return flags;
}

// Reads a whole regular file, bounded by kMaxReadBytes.
std::string readWhole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return sysError("read", path, errno);
  struct stat st {};
  // Asked of the open descriptor, so the file examined is the file read. A folder can be opened
  // for reading and is turned away here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "failed to read " + path + ": not a regular file";
  }
  // Refuses by size before reading anything; a file of exactly 268435456 bytes is still accepted.
  if (st.st_size > kMaxReadBytes) {
    ::close(fd);
    return "failed to read " + path + ": larger than " + std::to_string(kMaxReadBytes) + " bytes";
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may set errno itself.
      int e = errno;
      ::close(fd);
      return sysError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Counted again while reading, because the file can grow after fstat gave its size.
    if (static_cast<int64_t>(out.size()) > kMaxReadBytes) {
      ::close(fd);
      return "failed to read " + path + ": larger than " + std::to_string(kMaxReadBytes) + " bytes";
    }
  }
  ::close(fd);
  return {};
}

std::string writeWhole(const std::string& path, const Json& opts, std::string_view data) {
  // The mode applies only to a file this call creates, and the process umask is taken off it.
  int fd = ::open(path.c_str(), writeFlags(opts), 0644);
  if (fd < 0) return sysError("write", path, errno);
  int error = 0;
  bool ok = writeAll(fd, data, error);
  // Some file systems report a failed write only at close, so its result counts too. An earlier
  // write error is kept, being the first cause.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  return ok ? std::string() : sysError("write", path, error);
}

// A command on one path: the scope check, then the body with the checked path.
using PathBody = std::function<Answer(const Invocation&, const std::string& path)>;

// The order of the table decides which bad argument is reported first: path, then the extra ones,
// then options. The closure holds its own copy of the folders and a share of the scope, so it does
// not depend on the installer's arguments staying alive.
Command onPath(std::shared_ptr<const permissions::FsScope> scope, permissions::BaseFolders folders,
               std::vector<ArgSpec> extra, PathBody body) {
  std::vector<ArgSpec> args = {{"path", ArgType::Text}};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back({"options", ArgType::OptionalObject});
  return Command{Mode::Async, std::move(args),
                 [scope, folders, body = std::move(body)](const Invocation& inv, Reply reply) {
                   Target t = target(inv, *scope, folders);
                   if (!t.error.empty()) {
                     reply(Answer::error(t.error));
                     return;
                   }
                   reply(body(inv, t.path));
                 }};
}

Answer done(const std::string& error) {
  return error.empty() ? Answer::result(nullptr) : Answer::error(error);
}

// The bytes of a write's Base64 data; nullopt when it is not Base64.
std::optional<std::string> decodeData(const Invocation& inv) {
  auto decoded = tv::Base64Decode(inv.args.at("data").get<std::string>());
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

inline constexpr const char* kNotBase64 = "data is not Base64 text";
inline constexpr const char* kUnknownResource = "unknown resource id";

}  // namespace

std::string baseFolder(const permissions::BaseFolders& folders, const std::string& name) {
  if (name == "cache") return folders.cache;
  if (name == "resource") return folders.resource;
  if (name == "download") return folders.download;
  return {};
}

FileResources::File::~File() {
  ::close(fd_);
}

// The File owns the descriptor before the table is touched, so a failed insert still closes it.
// Ids count up from 1 across all windows and are not reused, so an old id cannot reach a newer
// file.
int64_t FileResources::add(const std::string& window, int fd) {
  auto file = std::make_shared<File>(fd);
  std::lock_guard lock(mu_);
  int64_t rid = next_++;
  files_[{window, rid}] = std::move(file);
  return rid;
}

// The lock covers only the lookup. The returned share keeps the descriptor open afterwards, so a
// long write does not hold up calls on other files.
std::shared_ptr<FileResources::File> FileResources::get(const std::string& window,
                                                        int64_t rid) const {
  std::lock_guard lock(mu_);
  auto it = files_.find({window, rid});
  return it == files_.end() ? nullptr : it->second;
}

// Drops the table's share only: the descriptor closes now if nobody is writing, otherwise when
// that write ends. Closing the same id twice answers false the second time.
bool FileResources::close(const std::string& window, int64_t rid) {
  std::lock_guard lock(mu_);
  return files_.erase({window, rid}) != 0;
}

// The label is the first half of the key, so other windows keep their files. New pages under the
// same label cannot use the ids of the old ones.
void FileResources::dropWindow(const std::string& window) {
  std::lock_guard lock(mu_);
  std::erase_if(files_, [&](const auto& entry) { return entry.first.first == window; });
}

void installFsCommands(Dispatcher& d, std::shared_ptr<const permissions::FsScope> scope,
                       const permissions::BaseFolders& folders,
                       std::shared_ptr<FileResources> files) {
  d.add("plugin:fs|exists", onPath(scope, folders, {}, [](const Invocation&, const std::string& p) {
          std::error_code ec;
          // This overload does not throw; a path that cannot be examined, for example for lack of
          // rights, answers false.
          return Answer::result(fs::exists(p, ec));
        }));

  d.add("plugin:fs|mkdir",
        onPath(scope, folders, {}, [](const Invocation& inv, const std::string& p) {
          // The recursive form also makes the parents and accepts a folder that is already there;
          // the plain mkdir below fails in both cases.
          if (flag(options(inv), "recursive", false)) {
            std::error_code ec;
            fs::create_directories(p, ec);
            if (ec) return Answer::error("failed to create directory " + p + ": " + ec.message());
            return Answer::result(nullptr);
          }
          if (::mkdir(p.c_str(), 0755) != 0)
            return Answer::error(sysError("create directory", p, errno));
          return Answer::result(nullptr);
        }));

  d.add("plugin:fs|read_file",
        onPath(scope, folders, {}, [](const Invocation&, const std::string& p) {
          std::string data;
          if (std::string e = readWhole(p, data); !e.empty()) return Answer::error(e);
          return Answer::result(tv::Base64Encode(data));
        }));

  // Bytes that are not UTF-8 become U+FFFD, as a text decoder reads them.
  d.add("plugin:fs|read_text_file",
        onPath(scope, folders, {}, [](const Invocation&, const std::string& p) {
          std::string data;
          if (std::string e = readWhole(p, data); !e.empty()) return Answer::error(e);
          return Answer::result(text::utf8Lossy(data));
        }));

  d.add("plugin:fs|write_file", onPath(scope, folders, {{"data", ArgType::Text}},
                                       [](const Invocation& inv, const std::string& p) {
                                         // Decoded before the file is opened, since opening
                                         // truncates: bad data must leave the old content alone.
                                         auto data = decodeData(inv);
                                         if (!data) return Answer::error(kNotBase64);
                                         return done(writeWhole(p, options(inv), *data));
                                       }));

  d.add("plugin:fs|write_text_file",
        onPath(scope, folders, {{"data", ArgType::Text}},
               [](const Invocation& inv, const std::string& p) {
                 // The text goes out as its UTF-8 bytes, with no Base64 step.
                 return done(writeWhole(p, options(inv), inv.args.at("data").get<std::string>()));
               }));

  // A link inside the scope that leads out resolves outside and is refused before this; links
  // inside a removed folder are removed, never followed.
  d.add("plugin:fs|remove",
        onPath(scope, folders, {}, [](const Invocation& inv, const std::string& p) {
          std::error_code ec;
          if (flag(options(inv), "recursive", false)) {
            // remove_all answers 0, and remove answers false, without an error when nothing was
            // there. Both are turned into "no such file", so removing a path twice fails the
            // second time.
            if (fs::remove_all(p, ec) == 0 && !ec)
              ec = std::make_error_code(std::errc::no_such_file_or_directory);
          } else if (!fs::remove(p, ec) && !ec) {
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
          }
          if (ec) return Answer::error("failed to remove " + p + ": " + ec.message());
          return Answer::result(nullptr);
        }));

  d.add("plugin:fs|open",
        onPath(scope, folders, {}, [files](const Invocation& inv, const std::string& p) {
          const Json opts = options(inv);
          // Append implies writing. With neither option the file is opened for reading, and
          // create, createNew and truncate have no effect.
          const bool write = flag(opts, "write", false) || flag(opts, "append", false);
          int flags = O_CLOEXEC | O_NOFOLLOW;
          if (write) {
            flags |= O_WRONLY;
            if (flag(opts, "append", false)) flags |= O_APPEND;
            if (flag(opts, "truncate", false)) flags |= O_TRUNC;
            // A file that does not exist is created only on request here, whereas in writeFlags
            // create defaults to true.
            if (flag(opts, "create", false)) flags |= O_CREAT;
            if (flag(opts, "createNew", false)) flags |= O_CREAT | O_EXCL;
          } else {
            flags |= O_RDONLY;
          }
          int fd = ::open(p.c_str(), flags, 0644);
          if (fd < 0) return Answer::error(sysError("open", p, errno));
          return Answer::result(files->add(inv.window, fd));
        }));

  d.add("plugin:fs|write",
        Command{Mode::Async,
                {{"rid", ArgType::Integer}, {"data", ArgType::Text}},
                [files](const Invocation& inv, Reply reply) {
                  // Looked up under the calling window's label, so an id of another window is
                  // unknown here. The local share keeps the file open until this write has ended.
                  auto file = files->get(inv.window, inv.args.at("rid").get<int64_t>());
                  if (!file) {
                    reply(Answer::error(kUnknownResource));
                    return;
                  }
                  auto data = decodeData(inv);
                  if (!data) {
                    reply(Answer::error(kNotBase64));
                    return;
                  }
                  int error = 0;
                  if (!writeAll(file->fd(), *data, error)) {
                    reply(Answer::error(std::string("failed to write: ") + std::strerror(error)));
                    return;
                  }
                  // Reached only when all the data was written. The count is of decoded bytes, not
                  // Base64 characters: "eA==" answers 1.
                  reply(Answer::result(data->size()));
                }});

  d.add(
      "plugin:resources|close",
      Command{Mode::Sync, {{"rid", ArgType::Integer}}, [files](const Invocation& inv, Reply reply) {
                // Runs on the caller's thread, so it can overtake a write still waiting for a
                // worker, which then finds no file. A page should have the answers to its writes
                // before it closes.
                if (!files->close(inv.window, inv.args.at("rid").get<int64_t>())) {
                  reply(Answer::error(kUnknownResource));
                  return;
                }
                reply(Answer::result(nullptr));
              }});
}

}  // namespace tivoran::shell
