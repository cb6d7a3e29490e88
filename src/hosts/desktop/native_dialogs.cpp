#include "native_dialogs.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>

namespace velto::gtk {
namespace {

std::string text_of(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void apply_default_path(GtkFileChooser* chooser, const ChooserOptions& options) {
  if (!options.default_path || options.default_path->empty()) return;
  std::filesystem::path path(*options.default_path);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (!options.directory && std::filesystem::exists(path, ec)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  } else if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      if (ext == "*" || ext.empty()) {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Patterns are case-sensitive; pickers elsewhere are not.
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      if (upper(ext) != ext) gtk_file_filter_add_pattern(filter, ("*." + upper(ext)).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

struct ChooserJob {
  GtkFileChooserNative* native;
  bool multiple;
  std::function<void(Json)> done;
};

struct MessageJob {
  bool question;
  std::function<void(bool)> done;
};

// A message of many lines (a replacement naming the files it will change) keeps its box on the
// screen: the first paragraph stays on top, the rest scrolls below it.
constexpr std::size_t kLinesShownWhole = 16;
constexpr int kScrolledHeight = 320;

struct MessageParts {
  std::string head, rest;  // `rest` empty: the message is shown whole
};

MessageParts split_long_message(const std::string& message) {
  std::size_t lines = 1;
  for (char c : message) lines += c == '\n';
  std::size_t blank = message.find("\n\n");
  if (lines <= kLinesShownWhole || blank == std::string::npos) return {message, {}};
  return {message.substr(0, blank), message.substr(blank + 2)};
}

void add_scrolled_text(GtkWidget* box, const std::string& text) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), kScrolledHeight);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_container_add(GTK_CONTAINER(scrolled), label);
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
  gtk_box_pack_start(GTK_BOX(area), scrolled, TRUE, TRUE, 0);
  gtk_widget_show_all(scrolled);
}

}  // namespace

ChooserOptions chooser_options(const Json& options) {
  ChooserOptions out;
  if (!options.is_object()) return out;
  out.directory = flag_of(options, "directory");
  out.multiple = flag_of(options, "multiple");
  if (std::string p = text_of(options, "defaultPath"); !p.empty()) out.default_path = p;
  out.title = text_of(options, "title");
  out.accept_label = text_of(options, "acceptLabel");
  out.cancel_label = text_of(options, "cancelLabel");
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return out;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    FileFilter filter{text_of(f, "name"), {}};
    auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array())
      for (const auto& e : *exts)
        if (e.is_string()) {
          std::string ext = e.get<std::string>();
          while (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
          filter.extensions.push_back(ext);
        }
    if (!filter.extensions.empty()) out.filters.push_back(std::move(filter));
  }
  return out;
}

MessageOptions message_options(const Json& options) {
  MessageOptions out;
  if (!options.is_object()) return out;
  out.message = text_of(options, "message");
  out.title = text_of(options, "title");
  std::string kind = text_of(options, "kind");
  if (kind == "warning")
    out.kind = MessageKind::Warning;
  else if (kind == "error")
    out.kind = MessageKind::Error;
  out.ok_label = text_of(options, "okLabel");
  out.cancel_label = text_of(options, "cancelLabel");
  std::string buttons = text_of(options, "buttons");
  out.question = buttons == "OkCancel" || buttons == "YesNo" || !out.cancel_label.empty();
  if (buttons == "YesNo") {
    if (out.ok_label.empty()) out.ok_label = "_Yes";
    if (out.cancel_label.empty()) out.cancel_label = "_No";
  }
  out.cancel_is_default = out.question && text_of(options, "defaultButton") == "cancel";
  return out;
}

void show_file_chooser(GtkWindow* parent, const ChooserOptions& options, std::function<void(Json)> done) {
  GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = !options.title.empty() ? options.title : (options.directory ? "Select Folder" : "Open File");
  auto label = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent, action, label(options.accept_label),
                                                             label(options.cancel_label));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.directory) add_filters(chooser, options.filters);
  apply_default_path(chooser, options);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

  auto* job = new ChooserJob{native, options.multiple, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* job = static_cast<ChooserJob*>(data);
                     Json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       Json paths = Json::array();
                       for (GSList* n = names; n; n = n->next) paths.push_back(static_cast<char*>(n->data));
                       g_slist_free_full(names, g_free);
                       if (job->multiple)
                         answer = paths;
                       else if (!paths.empty())
                         answer = paths.front();
                     }
                     auto done = std::move(job->done);
                     g_object_unref(job->native);
                     delete job;
                     done(std::move(answer));
                   }),
                   job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void show_message_box(GtkWindow* parent, const MessageOptions& options, std::function<void(bool)> done) {
  GtkMessageType type = options.question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO;
  if (options.kind == MessageKind::Warning) type = GTK_MESSAGE_WARNING;
  if (options.kind == MessageKind::Error) type = GTK_MESSAGE_ERROR;
  // The text is shown as given, never read as markup or a format.
  const MessageParts parts = split_long_message(options.message);
  GtkWidget* box =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", parts.head.c_str());
  if (!parts.rest.empty()) add_scrolled_text(box, parts.rest);
  gtk_window_set_title(GTK_WINDOW(box), options.title.empty() ? "Velto" : options.title.c_str());
  if (options.question)
    gtk_dialog_add_button(GTK_DIALOG(box), options.cancel_label.empty() ? "_Cancel" : options.cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), options.ok_label.empty() ? "_OK" : options.ok_label.c_str(), GTK_RESPONSE_OK);
  GtkResponseType first = options.cancel_is_default ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK;
  gtk_dialog_set_default_response(GTK_DIALOG(box), first);
  // The default button also takes the focus, so Enter and Space both press it.
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), first)) gtk_widget_grab_focus(button);

  auto* job = new MessageJob{options.question, std::move(done)};
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     auto* job = static_cast<MessageJob*>(data);
                     bool accepted = response == GTK_RESPONSE_OK || !job->question;
                     auto done = std::move(job->done);
                     delete job;
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     done(accepted);
                   }),
                   job);
  gtk_widget_show(box);
}

}  // namespace velto::gtk
