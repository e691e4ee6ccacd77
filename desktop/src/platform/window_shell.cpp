#include "platform/window_shell.hpp"

#include "core/version.hpp"
#include "core/paths.hpp"
#include "platform/asset_pack.hpp"
#include "platform/compositing.hpp"
#include "platform/opener.hpp"
#include "platform/scripted_dialogs.hpp"
#include "platform/shell_handle.hpp"
#include "platform/window_state.hpp"

#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>

namespace tarn {

namespace {

// Runs f on the GTK main thread.
void on_main(std::function<void()> f) {
  auto* p = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Hands a command's reply (`kind` "reply", `name` its id) or an event
// (`kind` "event", `name` the event's) to the page, with its JSON text.
// Always the same function body, called with arguments: the web process
// keeps something of every distinct script it is given to evaluate, so a
// script written anew for each reply and event made it grow all through a
// long session (a few thousand replies an hour: the polls, the link check).
constexpr const char* kDeliverToPage =
    "const value = JSON.parse(payload);"
    "if (kind === 'reply') { if (window.__tarnIpcReply) window.__tarnIpcReply(name, ok === 1, value); }"
    "else if (window.__tarnEvent) window.__tarnEvent(name, value);";

void deliver_to_page(WebKitWebView* view, const char* kind, const std::string& name, bool ok,
                     const std::string& payload_json) {
  // A GVariant text must be UTF-8 (the JSON texts are; a damaged one is
  // passed with its bad bytes replaced rather than dropped).
  const bool valid = is_valid_utf8(payload_json) && payload_json.find('\0') == std::string::npos;
  const std::string repaired = valid ? std::string() : lossy_utf8(payload_json.substr(0, payload_json.find('\0')));
  const std::string& payload = valid ? payload_json : repaired;
  const std::string safe_name = is_valid_utf8(name) ? name : lossy_utf8(name);
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "kind", "s", kind);
  g_variant_dict_insert(&args, "name", "s", safe_name.c_str());
  // Arguments may be numbers, texts and dictionaries only: `ok` is 1 or 0.
  g_variant_dict_insert(&args, "ok", "i", ok ? 1 : 0);
  g_variant_dict_insert(&args, "payload", "s", payload.c_str());
  webkit_web_view_call_async_javascript_function(view, kDeliverToPage, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// Native file chooser. Runs on the main thread; the calling command waits.
class GtkDialogs : public DialogService {
 public:
  explicit GtkDialogs(GtkWindow** parent) : parent_(parent) {}
  std::optional<std::vector<std::string>> run(const DialogRequest& request) override {
    if (const char* script = std::getenv("TARN_DIALOG_SCRIPT"); script && *script) return scripted_.run(request);
    std::promise<std::optional<std::vector<std::string>>> done;
    auto result = done.get_future();
    on_main([&] { done.set_value(show(request)); });
    return result.get();
  }

 private:
  std::optional<std::vector<std::string>> show(const DialogRequest& r) {
    using Kind = DialogRequest::Kind;
    GtkFileChooserAction action = r.kind == Kind::PickFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : r.kind == Kind::SaveFile ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                             : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        r.title.c_str(), *parent_, action, r.kind == Kind::SaveFile ? "Kaydet" : "Seç", "Vazgeç");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    if (r.kind == Kind::PickFiles) gtk_file_chooser_set_select_multiple(fc, TRUE);
    if (r.kind == Kind::SaveFile) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      gtk_file_chooser_set_current_name(fc, r.suggested_name.c_str());
    }
    for (const auto& [label, exts] : r.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, label.c_str());
      for (const auto& e : exts) gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    std::optional<std::vector<std::string>> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      std::vector<std::string> paths;
      GSList* files = gtk_file_chooser_get_filenames(fc);
      for (GSList* l = files; l; l = l->next) {
        paths.emplace_back(static_cast<char*>(l->data));
        g_free(l->data);
      }
      g_slist_free(files);
      if (!paths.empty()) out = std::move(paths);
    }
    g_object_unref(chooser);
    return out;
  }

  GtkWindow** parent_;
  ScriptedDialogs scripted_;
};

constexpr const char* kPageOrigin = "tarn://app";
constexpr const char* kAssetOrigin = "asset://localhost";

// Milliseconds since this process started (the kernel's start time, to
// its clock tick).
long ms_since_process_start() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis; the start time is
  // the 22nd field of the line, the 20th after it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 0; i < 20 && fields >> field; ++i)
    if (i == 19) start_ticks = std::stoull(field);
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  const double start_ms = static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return static_cast<long>(now_ms - start_ms);
}

// Whether an address is the application's own page.
bool is_own_page(std::string_view uri) { return uri == kPageOrigin || uri.starts_with("tarn://app/"); }

// A JSON text's value, or the failure text of a command's arguments.
std::string property_text(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    char* text = jsc_value_to_string(v);
    if (text) out = text;
    g_free(text);
  }
  if (v) g_object_unref(v);
  return out;
}

// The work area of the monitor the window opens on: the one that holds the
// middle of its remembered place (else the nearest one), or without a
// remembered place the one under the pointer, where the toolkit centres a
// window, else the primary one. On X11 a monitor's work area is what the
// window manager's _NET_WORKAREA leaves of it, the whole monitor without one.
std::optional<ScreenArea> opening_work_area(const WindowState& state) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  if (state.x && state.y) {
    monitor = gdk_display_get_monitor_at_point(display, *state.x + state.width / 2, *state.y + state.height / 2);
  } else if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int px = 0, py = 0;
      gdk_device_get_position(pointer, nullptr, &px, &py);
      monitor = gdk_display_get_monitor_at_point(display, px, py);
    }
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return ScreenArea{area.x, area.y, area.width, area.height};
}

}  // namespace

bool init_gtk(int* argc, char*** argv) {
  // The process has its locale already (use_desktop_locale): GTK would set
  // the whole of it from the environment again, numbers included.
  gtk_disable_setlocale();
  return gtk_init_check(argc, argv);
}

struct WindowShell::Impl : ShellHandle {
  Impl(Dispatcher& d, AssetScope& s, std::vector<std::string> a)
      : ShellHandle(s, std::move(a)), dispatcher(d), scope(s), dialog_service(&window),
        compositing(std::async(std::launch::async, probe_compositing)) {}

  Dispatcher& dispatcher;
  AssetScope& scope;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkDialogs dialog_service;
  WindowState state;
  // The user's choice of a maximised window, which a window maximised for
  // want of room on a small screen is not.
  MaximizedChoice maximized_choice;
  guint save_timer = 0;
  double press_x = 0, press_y = 0;
  guint32 press_time = 0;
  // A click ends the tooltip of what is under the pointer until the pointer
  // moves on (see build()).
  bool tooltip_held = false;
  bool files_dragged_over = false;  // a drag of files is over the view (between its enter and leave)
  std::weak_ptr<Impl> self;
  // Whether the page is composited with the GPU: looked for while the rest
  // of the window is set up, taken when the web view is made.
  std::future<CompositingChoice> compositing;

  // ---- AppHandle ----
  bool deliver_event(std::string_view name, const std::string& payload_json) override {
    auto keep = self.lock();
    on_main([keep, name = std::string(name), payload_json] {
      if (keep && keep->view) deliver_to_page(keep->view, "event", name, true, payload_json);
    });
    return true;
  }
  DialogService& dialogs() override { return dialog_service; }

  // ---- commands from the page ----
  void reply(const std::string& id, bool ok, const std::string& text) {
    std::string payload = ok ? text : to_text(OJson(text));
    auto keep = self.lock();
    on_main([keep, id, ok, payload = std::move(payload)] {
      if (keep && keep->view) deliver_to_page(keep->view, "reply", id, ok, payload);
    });
  }

  // The start-up line of the log: when the boot curtain was first on
  // screen and when the first screen (sign-in card, brand choice or
  // catalogue) was, both counted from the start of the process.
  std::optional<long> curtain_ms, screen_ms;
  void boot_mark(const std::string& name) {
    const bool curtain = name == "plugin:app|curtain_painted";
    if (!curtain && name != "plugin:app|first_screen") return;
    auto& mark = curtain ? curtain_ms : screen_ms;
    if (mark) return;
    mark = ms_since_process_start();
    if (screen_ms)
      log_info(fmt::format("açılış: perde {} ms, ilk ekran {} ms", curtain_ms ? std::to_string(*curtain_ms) : "?",
                           *screen_ms));
  }

  void framework_call(const std::string& name) {
    boot_mark(name);
    if (name == "plugin:window|minimize") {
      gtk_window_iconify(window);
    } else if (name == "plugin:window|toggle_maximize") {
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
    } else if (name == "plugin:window|close") {
      gtk_window_close(window);
    } else if (name == "plugin:window|start_dragging") {
      gtk_window_begin_move_drag(window, 1, static_cast<int>(press_x), static_cast<int>(press_y), press_time);
    } else if (name == "plugin:process|restart") {
      restart();
    }
  }

  // A message of the command channel: {id, cmd, args}. Only the
  // application's own page may use it; a document from anywhere else (which
  // the navigation policy keeps out) is not heard.
  void on_message(JSCValue* value) {
    const char* current = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!current || !is_own_page(current) || !jsc_value_is_object(value)) return;
    std::string id = property_text(value, "id");
    std::string name = property_text(value, "cmd");
    if (id.empty()) return;
    // The arguments are read on their own, so that arguments that cannot be
    // taken (nested too deep) fail this command with a text.
    OJson args = nullptr;
    JSCValue* raw_args = jsc_value_object_get_property(value, "args");
    if (raw_args && !jsc_value_is_undefined(raw_args) && !jsc_value_is_null(raw_args)) {
      char* raw = jsc_value_to_json(raw_args, 0);
      auto parsed = raw ? parse_json_strict(raw) : Result<OJson>(fail("not a JSON value"));
      g_free(raw);
      if (!parsed) {
        g_object_unref(raw_args);
        reply(id, false, fmt::format("invalid args for command `{}`: {}", name, parsed.error()));
        return;
      }
      args = std::move(*parsed);
    }
    if (raw_args) g_object_unref(raw_args);
    if (name.starts_with("plugin:")) {
      framework_call(name);
      reply(id, true, "null");
      return;
    }
    auto keep = self.lock();
    bool handled = dispatcher.dispatch(name, args, keep, [keep, id](bool ok, std::string text) { keep->reply(id, ok, text); });
    if (!handled) reply(id, false, command_not_found(name));
  }

  // Only the application's own page is ever shown: every other navigation
  // (a dropped link or file, a link, a script's redirect) and every new
  // window is refused. A web link the user follows on purpose (a click, or
  // the page opening a new window from a click) goes to the system's
  // browser instead.
  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string_view target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    const bool on_purpose =
        webkit_navigation_action_is_user_gesture(action) &&
        (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);
    if (on_purpose && is_web_address(target)) (void)open_web_address(std::string(target));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // ---- schemes ----
  void serve_page(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto file = find_packed(path);
    if (!file) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    std::string body = unpack(*file);
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    std::string mime(file->mime);
    auto semi = mime.find(';');
    webkit_uri_scheme_response_set_content_type(response, mime.substr(0, semi).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content_security_policy(kAssetOrigin, kPageOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A local file inside the asset scope, streamed by WebKit from the file
  // (nothing is read here on the window's thread). Its answer carries the
  // page's policy, sandboxed, and no type sniffing; documents and scripts
  // are plain text.
  void serve_asset(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto decoded = percent_decode(path.size() > 1 && path[0] == '/' && path[1] == '%' ? path.substr(1) : path);
    auto file = decoded ? scope.resolve(*decoded) : std::nullopt;
    GFile* gfile = file ? g_file_new_for_path(file->c_str()) : nullptr;
    GFileInputStream* stream = gfile ? g_file_read(gfile, nullptr, nullptr) : nullptr;
    if (gfile) g_object_unref(gfile);
    std::error_code ec;
    const auto size = file ? std::filesystem::file_size(*file, ec) : 0;
    if (!stream || ec) {
      if (stream) g_object_unref(stream);
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "outside the asset scope");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    const std::string mime = asset_media_type(file->filename().string());
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, mime.substr(0, mime.find(';')).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Security-Policy",
                                asset_security_policy(content_security_policy(kAssetOrigin, kPageOrigin)).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- window state ----
  void remember_geometry() {
    if (!window) return;
    const bool maximized = gtk_window_is_maximized(window);
    state.maximized = maximized_choice.update(maximized);
    if (!maximized) {
      int w, h, x, y;
      gtk_window_get_size(window, &w, &h);
      gtk_window_get_position(window, &x, &y);
      state.width = w;
      state.height = h;
      state.x = x;
      state.y = y;
    }
  }
  void schedule_save() {
    if (save_timer) g_source_remove(save_timer);
    save_timer = g_timeout_add(
        500,
        [](gpointer data) -> gboolean {
          auto* im = static_cast<Impl*>(data);
          im->save_timer = 0;
          im->remember_geometry();
          save_window_state(im->state);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void build() {
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, std::string(kProductName).c_str());
    gtk_window_set_decorated(window, FALSE);
    if (auto res = resource_dir()) {
      std::string icon = (*res / "icons" / "32x32.png").string();
      gtk_window_set_icon_from_file(window, icon.c_str(), nullptr);
    }
    gtk_window_set_resizable(window, TRUE);
    if (auto saved = load_window_state()) state = *saved;
    // The window opens inside the work area of its monitor, however large
    // the remembered one was or wherever it was.
    const WindowPlacement place = place_window(state, opening_work_area(state));
    maximized_choice = MaximizedChoice(state.maximized, place.maximized_for_room);
    GdkGeometry hints{};
    hints.min_width = place.min_width;
    hints.min_height = place.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_default_size(window, place.width, place.height);
    if (place.x && place.y) gtk_window_move(window, *place.x, *place.y);
    else gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (place.maximized) gtk_window_maximize(window);

    std::filesystem::path web_data = data_root() / "webview";
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", (web_data / "data").c_str(), "base-cache-directory", (web_data / "cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tarn");
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tarn");
    webkit_web_context_register_uri_scheme(
        context, "tarn", [](WebKitURISchemeRequest* r, gpointer d) { static_cast<Impl*>(d)->serve_page(r); }, this, nullptr);
    webkit_web_context_register_uri_scheme(
        context, "asset", [](WebKitURISchemeRequest* r, gpointer d) { static_cast<Impl*>(d)->serve_asset(r); }, this, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::ipc",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer d) {
                       static_cast<Impl*>(d)->on_message(webkit_javascript_result_get_js_value(result));
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    const CompositingChoice choice = compositing.get();
    if (!choice.accelerated)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log_info(fmt::format("görüntü: hızlandırılmış birleştirme {} ({})", choice.accelerated ? "açık" : "kapalı", choice.reason));
    webkit_settings_set_enable_developer_extras(settings, std::getenv("TARN_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer d) -> gboolean { return static_cast<Impl*>(d)->decide_policy(decision, type); }),
                     this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer d) -> gboolean {
                       auto* im = static_cast<Impl*>(d);
                       im->press_x = ev->x_root;
                       im->press_y = ev->y_root;
                       im->press_time = ev->time;
                       im->tooltip_held = true;
                       return FALSE;
                     }),
                     this);
    // The page's titles reach GTK as the web view's tooltip once the page
    // has taken a pointer move. A quick hand (or a busy page) clicks before
    // that: GTK hides the tooltip at the press, but the title that comes in
    // afterwards would start the tooltip's delay again, and it would show
    // over the window or menu the click opened and stay while the pointer
    // rests. So a press holds tooltips back until the pointer moves beyond
    // the drag threshold from where it pressed; a hover shows them as usual.
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(+[](GtkWidget* w, GdkEventMotion* ev, gpointer d) -> gboolean {
                       auto* im = static_cast<Impl*>(d);
                       if (im->tooltip_held &&
                           gtk_drag_check_threshold(w, static_cast<int>(im->press_x), static_cast<int>(im->press_y),
                                                    static_cast<int>(ev->x_root), static_cast<int>(ev->y_root)))
                         im->tooltip_held = false;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(view, "query-tooltip",
                     G_CALLBACK(+[](GtkWidget* w, gint, gint, gboolean, GtkTooltip*, gpointer d) -> gboolean {
                       if (!static_cast<Impl*>(d)->tooltip_held) return FALSE;
                       // The web view's own handler would answer with the title.
                       g_signal_stop_emission_by_name(w, "query-tooltip");
                       return FALSE;
                     }),
                     this);
    // Files dragged over the window: the page learns when a drag that
    // carries files comes in and when it leaves (GTK also ends every drop
    // with a leave), so a drop area can be marked meanwhile. The web view
    // keeps its own handling of the drag.
    g_signal_connect(view, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer d) -> gboolean {
                       auto* im = static_cast<Impl*>(d);
                       if (im->files_dragged_over) return FALSE;
                       const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
                       for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
                         if (GDK_POINTER_TO_ATOM(t->data) == uri_list) {
                           im->files_dragged_over = true;
                           im->deliver_event("file-drag-enter", "{}");
                           break;
                         }
                       }
                       return FALSE;
                     }),
                     this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer d) {
                       auto* im = static_cast<Impl*>(d);
                       if (!im->files_dragged_over) return;
                       im->files_dragged_over = false;
                       im->deliver_event("file-drag-leave", "{}");
                     }),
                     this);
    // Files dropped on the window: the page cannot see their paths, so they
    // are forwarded as an event.
    g_signal_connect(view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer d) {
                       gchar** uris = gtk_selection_data_get_uris(data);
                       if (!uris) return;
                       OJson paths = OJson::array();
                       for (gchar** u = uris; *u; ++u) {
                         if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
                           paths.push_back(std::string(p));
                           g_free(p);
                         }
                       }
                       g_strfreev(uris);
                       if (!paths.empty()) static_cast<Impl*>(d)->deliver_event("file-drop", to_text(OJson{{"paths", paths}}));
                     }),
                     this);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       static_cast<Impl*>(d)->schedule_save();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       static_cast<Impl*>(d)->schedule_save();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       auto* im = static_cast<Impl*>(d);
                       im->remember_geometry();
                       save_window_state(im->state);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                       auto* im = static_cast<Impl*>(d);
                       im->view = nullptr;
                       gtk_main_quit();
                     }),
                     this);
    g_object_unref(content);
    g_object_unref(data_manager);
  }
};

WindowShell::WindowShell(Dispatcher& dispatcher, AssetScope& scope, std::vector<std::string> argv)
    : impl_(std::make_shared<Impl>(dispatcher, scope, std::move(argv))) {
  impl_->self = impl_;
}

WindowShell::~WindowShell() = default;

std::shared_ptr<AppHandle> WindowShell::handle() { return impl_; }

void WindowShell::focus_main_window() {
  auto keep = impl_;
  on_main([keep] {
    if (keep->window) gtk_window_present(keep->window);
  });
}

int WindowShell::run(const std::function<void()>& ready, const std::function<void()>& stopping) {
  impl_->build();
  if (ready) ready();
  webkit_web_view_load_uri(impl_->view, "tarn://app/index.html");
  gtk_widget_show_all(GTK_WIDGET(impl_->window));
  gtk_main();
  if (stopping) stopping();
  return 0;
}

}  // namespace tarn
