/*
 * Decides whether a window may invoke a plugin command and under which scopes. A table of command
 * groups is unfolded once into a flat list of grants, and a check walks that list, gathering each
 * grant that fits both window and key. What has no matching grant stays refused, since a Decision
 * starts as not granted. The scopes are only reported here; the caller has to act on them.
 */
#include "permissions/capabilities.h"

#include <algorithm>
#include <initializer_list>

namespace tivoran::permissions {

bool Decision::has(Scope s) const {
  return std::find(scopes.begin(), scopes.end(), s) != scopes.end();
}

Capabilities::Capabilities(std::vector<Grant> grants) : grants_(std::move(grants)) {}

// Compares key and window exactly, without patterns or case folding. It doesn't stop at the first
// match, because a key can be granted more than once with different scopes: "plugin:shell|execute"
// gives None and Shell for "main", but only None for "tray_window". Stopping early would lose the
// Shell scope, which comes second.
Decision Capabilities::check(std::string_view window, std::string_view key) const {
  Decision d;
  for (const Grant& g : grants_) {
    if (g.key != key) continue;
    if (std::find(g.windows.begin(), g.windows.end(), window) == g.windows.end()) continue;
    d.granted = true;
    d.scopes.push_back(g.scope);
  }
  return d;
}

std::string notAllowed(std::string_view key, std::string_view window) {
  return std::string(key) + " not allowed on window " + std::string(window);
}

namespace {

// A row of the table below. It holds only views, and the command list refers to an array that
// lives as long as the table, so a row must not be kept beyond compiledGrants.
struct Group {
  std::string_view name;
  Scope scope;
  std::initializer_list<std::string_view> commands;
};

std::vector<Grant> compiledGrants() {
  // The scope is set for a whole group, so each command listed under "fs" or "http" carries that
  // group's scope. A new command goes into its group's list; without an entry it is refused in
  // both windows.
  const std::initializer_list<Group> groups = {
      {"app",
       Scope::None,
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "framework_version"}},
      {"deep-link", Scope::None, {"get_current", "is_registered"}},
      {"dialog", Scope::None, {"message", "open", "save"}},
      {"event", Scope::None, {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       Scope::Fs,
       {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file",
        "read_text_file_lines", "read_text_file_lines_next", "remove", "scope-app-index",
        "scope-app-recursive", "write", "write_file", "write_text_file"}},
      {"http",
       Scope::Http,
       {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"menu",
       Scope::None,
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"os",
       Scope::None,
       {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"}},
      {"path",
       Scope::None,
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"process", Scope::None, {"exit", "restart"}},
      {"resources", Scope::None, {"close"}},
      {"shell", Scope::None, {"execute", "open"}},
      {"tray",
       Scope::None,
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"websocket", Scope::None, {"connect", "send"}},
      {"webview",
       Scope::None,
       {"get_all_webviews", "internal_toggle_devtools", "set_webview_position", "set_webview_size",
        "webview_position", "webview_size"}},
      {"window",
       Scope::None,
       {"activity_name",
        "available_monitors",
        "center",
        "close",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "scene_identifier",
        "set_focus",
        "set_max_size",
        "set_min_size",
        "set_position",
        "set_size",
        "show",
        "start_dragging",
        "theme",
        "title",
        "unminimize"}},
  };
  const std::vector<std::string> both = {std::string(kMainWindow), std::string(kTrayWindow)};
  std::vector<Grant> grants;
  for (const Group& g : groups) {
    for (std::string_view c : g.commands) {
      // Builds keys such as "plugin:fs|open". The group is part of the key, so "open" in "dialog",
      // "fs" and "shell" makes three separate grants. The strings are copied, which lets the list
      // outlive the table.
      grants.push_back(
          Grant{"plugin:" + std::string(g.name) + "|" + std::string(c), both, g.scope});
    }
  }
  // Comes on top of the grant from the "shell" group and doesn't replace it. The tray window still
  // passes the check for "execute", but its decision has no Shell scope, and that is how the two
  // windows are told apart.
  grants.push_back(Grant{"plugin:shell|execute", {std::string(kMainWindow)}, Scope::Shell});
  return grants;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference.
// Nothing changes the list afterwards, as the class offers only const access.
const Capabilities& applicationCapabilities() {
  static const Capabilities caps(compiledGrants());
  return caps;
}

}  // namespace tivoran::permissions
