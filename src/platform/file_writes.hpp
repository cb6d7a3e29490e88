#pragma once
// The system calls that writes of users' files go through where a test must be able to make
// them fail: behind one interface, so that a test build can put its own in their place. The
// product only ever uses the system's.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace velto::platform {

class FileWrites {
 public:
  virtual ~FileWrites() = default;
  // Asked first by every write of a user's file, with the path as its caller gave it: an errno
  // stops the write before anything is touched. The system's refuses none.
  virtual int refusal(const std::string& path);
  // pwrite(2), for the new content of a file rewritten in place.
  virtual ssize_t write_at(int fd, const void* data, std::size_t size, off_t offset);
  // fsetxattr(2), for the mark our temporary files carry.
  virtual int set_attribute(int fd, const char* name, const void* value, std::size_t size, int flags);
  // Whether temporary files may be made without a name first (O_TMPFILE).
  virtual bool unnamed_files();
  // fdatasync(2), for the new content of `target` in its temporary file: 0 or -1 and errno.
  virtual int flush_data(int fd, const std::string& target);
};

// The writes in use: the system's unless a test put others in their place.
FileWrites& file_writes();

// Puts `writes` in the system's place (nullptr: the system's again). It must outlive its use.
void use_file_writes(FileWrites* writes);

}  // namespace velto::platform
