#pragma once
#include <string>

namespace velto::terminal {

// Opens a terminal emulator of the desktop running a root shell (`sudo -s`, else pkexec with the
// user's shell) in `cwd`. Not a session and not tracked. Returns the envelope's JSON text.
std::string open_admin_terminal(const std::string& cwd);

// JAVA_HOME and PYTHON_HOME of the process as {javaHome, pythonHome}; the envelope's JSON text.
std::string get_system_sdk_vars();

}  // namespace velto::terminal
