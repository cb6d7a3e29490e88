// velto-groups: the editor's child-group watcher as a program of its own. The editor's forked
// copy sets up its descriptor 3, signals and process group, then executes this, so the watcher
// holds a few pages of its own instead of a copy of the editor's.
#include "platform/group_watch.hpp"

int main() { velto::platform::run_group_watch(); }
