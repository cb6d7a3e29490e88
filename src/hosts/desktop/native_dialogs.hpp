#pragma once
// The dialog plugin's native boxes: the file and folder picker and the message box.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json.hpp"

typedef struct _GtkWindow GtkWindow;

namespace velto::gtk {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct ChooserOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::string title;
  std::vector<FileFilter> filters;
  // The buttons' labels (with their mnemonics); the toolkit's own when empty.
  std::string accept_label;
  std::string cancel_label;
};

// {directory, multiple, defaultPath, title, filters: [{name, extensions}], acceptLabel, cancelLabel};
// wrong types are ignored.
ChooserOptions chooser_options(const Json& options);

enum class MessageKind { Info, Warning, Error };

struct MessageOptions {
  std::string message;
  std::string title;
  MessageKind kind = MessageKind::Info;
  bool question = false;  // two buttons: accept and cancel
  std::string ok_label;
  std::string cancel_label;
  // Enter and the focus start on Cancel: the question's yes loses something.
  bool cancel_is_default = false;
};

// {message, title, kind, buttons ("Ok" | "OkCancel" | "YesNo"), okLabel, cancelLabel,
// defaultButton ("ok" | "cancel")}.
MessageOptions message_options(const Json& options);

// Answers a path, a list of paths (multiple) or null when cancelled.
void show_file_chooser(GtkWindow* parent, const ChooserOptions& options, std::function<void(Json)> done);

// Answers true when the user accepted; a box with one button answers true however it is closed.
void show_message_box(GtkWindow* parent, const MessageOptions& options, std::function<void(bool)> done);

}  // namespace velto::gtk
