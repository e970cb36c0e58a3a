/*
 * Registers path commands that work on the text of a path and do not look at the disk, so symbolic
 * links are not followed and a path need not exist. Two wrappers, one for a single path and one
 * for a list, read the arguments and hand them to a small function that returns the answer.
 * Results that are whole paths go through one normal form, which keeps the commands consistent
 * with each other.
 */
#include "commands/path_commands.h"

#include <filesystem>

#include "commands/fs_commands.h"

namespace tivoran::shell {
namespace fs = std::filesystem;
namespace {

// Lexically normal, without the trailing separator that a folder's normal form keeps.
std::string normal(const fs::path& p) {
  // "a/./b/../c/" becomes "a/c/" and then "a/c". The size check below keeps the root "/" whole,
  // and an empty path turns into ".", so the result is never empty.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::string text(const Invocation& inv, const char* key) {
  // Throws when the key is absent or not a text, so it is used for arguments declared as
  // ArgType::Text.
  return inv.args.at(key).get<std::string>();
}

// The texts of a list argument; nullopt when an entry is not a text.
std::optional<std::vector<std::string>> texts(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& v : list) {
    // One wrong entry rejects the whole list; an empty list is valid and gives an empty vector.
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

using PathFn = std::function<Answer(const std::string&, const Invocation&)>;

// `extra` declares further arguments after "path"; `fn` gets the whole invocation so that it can
// read them, as basename does with "ext".
Command onPath(PathFn fn, std::vector<ArgSpec> extra = {}) {
  std::vector<ArgSpec> args = {{"path", ArgType::Text}};
  args.insert(args.end(), extra.begin(), extra.end());
  return Command{Mode::Sync, std::move(args),
                 [fn = std::move(fn)](const Invocation& inv, Reply reply) {
                   reply(fn(text(inv, "path"), inv));
                 }};
}

Command onPaths(std::function<Answer(const std::vector<std::string>&)> fn) {
  return Command{Mode::Sync,
                 {{"paths", ArgType::Any}},
                 [fn = std::move(fn)](const Invocation& inv, Reply reply) {
                   // The argument is declared as Any, so its shape is checked here. A missing
                   // "paths" becomes null, which is no array, and ends in the same error.
                   auto paths = texts(inv.args.value("paths", Json()));
                   if (!paths) {
                     reply(Answer::error("invalid args `paths` for command `" + inv.command +
                                         "`: expected a list of texts"));
                     return;
                   }
                   reply(fn(*paths));
                 }};
}

}  // namespace

void installPathCommands(Dispatcher& d, const permissions::BaseFolders& folders, std::string cwd) {
  d.add("plugin:path|resolve_directory",
        Command{Mode::Sync,
                {{"directory", ArgType::Text}, {"path", ArgType::OptionalText}},
                [folders](const Invocation& inv, Reply reply) {
                  const std::string name = text(inv, "directory");
                  const std::string folder = baseFolder(folders, name);
                  if (folder.empty()) {
                    reply(Answer::error("unknown base directory: " + name));
                    return;
                  }
                  // An absent, null or empty "path" asks for the base folder itself.
                  const Json path = inv.args.value("path", Json());
                  if (!path.is_string() || path.get<std::string>().empty()) {
                    reply(Answer::result(normal(folder)));
                    return;
                  }
                  // The check below looks at the normal form, so a climb hidden in the middle
                  // counts: "a/../../b" becomes "../b" and is refused, while "a/../b" becomes "b"
                  // and passes.
                  const fs::path rel(path.get<std::string>());
                  // A path below the folder stays below it: no root, no way up.
                  if (rel.is_absolute() || normal(rel).rfind("..", 0) == 0) {
                    reply(Answer::error("path must stay inside the base directory: " +
                                        path.get<std::string>()));
                    return;
                  }
                  reply(Answer::result(normal(fs::path(folder) / rel)));
                }});

  d.add("plugin:path|join", onPaths([](const std::vector<std::string>& paths) {
          fs::path p;
          for (const std::string& s : paths) p /= s;
          return Answer::result(normal(p));
        }));

  d.add("plugin:path|resolve", onPaths([cwd](const std::vector<std::string>& paths) {
          // An absolute entry replaces what was gathered before it: from "/home", the list "a",
          // "/b", "c" gives "/b/c". An empty list gives `cwd`.
          fs::path p(cwd);
          for (const std::string& s : paths) p /= s;
          return Answer::result(normal(p));
        }));

  d.add("plugin:path|normalize",
        onPath([](const std::string& p, const Invocation&) { return Answer::result(normal(p)); }));

  d.add("plugin:path|is_absolute", onPath([](const std::string& p, const Invocation&) {
          return Answer::result(fs::path(p).is_absolute());
        }));

  d.add("plugin:path|dirname", onPath([](const std::string& p, const Invocation&) {
          fs::path parent = fs::path(normal(p)).parent_path();
          // The root needs its own test because its parent_path is "/" again, not empty. A bare
          // name such as "a" has an empty parent.
          if (parent.empty() || normal(p) == "/") return Answer::error("path has no parent: " + p);
          return Answer::result(parent.string());
        }));

  d.add("plugin:path|basename",
        onPath(
            [](const std::string& p, const Invocation& inv) {
              std::string name = fs::path(normal(p)).filename().string();
              if (name.empty() || name == "/" || name == "." || name == "..")
                return Answer::error("path has no file name: " + p);
              const Json ext = inv.args.value("ext", Json());
              if (ext.is_string()) {
                const std::string e = ext.get<std::string>();
                // The ending is compared as plain text, dot included: "b.txt" with ".txt" gives
                // "b", with "txt" it gives "b.". A name equal to the ending stays whole, so the
                // answer is never empty.
                if (!e.empty() && name.size() > e.size() &&
                    name.compare(name.size() - e.size(), e.size(), e) == 0)
                  name.resize(name.size() - e.size());
              }
              return Answer::result(name);
            },
            {{"ext", ArgType::OptionalText}}));

  d.add("plugin:path|extname", onPath([](const std::string& p, const Invocation&) {
          std::string ext = fs::path(normal(p)).extension().string();
          // Covers both no extension, as in ".bashrc", and a lone final dot, as in "name.". Only
          // the last part counts: "a.tar.gz" gives "gz".
          if (ext.size() < 2) return Answer::error("path has no extension: " + p);
          return Answer::result(ext.substr(1));
        }));
}

}  // namespace tivoran::shell
