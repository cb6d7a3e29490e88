#pragma once
// A stream over part of a local file, read with pread as it is consumed. Not a mapping: a file
// cut short while it is served (a video being re-encoded, a build rewriting a picture) must end
// the response early, not bring the whole editor down with a bus error.
#include <gio/gio.h>

#include <string>

#include "shell/assets.hpp"

namespace velto::shell {

// The stream (owned by the caller), or null with `error` set when the file cannot be opened.
// It ends after `slice.length` bytes, or earlier when the file has become shorter.
GInputStream* open_slice_stream(const FileSlice& slice, std::string& error);

}  // namespace velto::shell
