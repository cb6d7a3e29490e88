#pragma once
// The one symbol the editor library exports; the executable looks it up by this name.
#define VELTO_EDITOR_LIBRARY "libvelto-editor.so"
#define VELTO_EDITOR_ENTRY "velto_editor_main"

extern "C" __attribute__((visibility("default"))) int velto_editor_main(int argc, char** argv);
