#pragma once
// Our temporary files carry a mark (see atomic_write.hpp). Where the file system keeps no marks
// (vfat sticks, ramfs) each one is recorded instead, for as long as its writer lives, in a
// folder of the program's own: a record named like the file holds the file's whole path and is
// locked by its writer, so a record that nobody holds names a file whose writer is gone.
#include <filesystem>
#include <optional>

#include "platform/unique_fd.hpp"

namespace velto::platform {

// Where the records are kept, asked at each use; when it answers nothing, nothing is recorded.
using RecordsFolder = std::optional<std::filesystem::path> (*)();
void set_temporary_records_folder(RecordsFolder folder);
std::optional<std::filesystem::path> temporary_records_folder();

// Records the temporary file open at `fd` (or to be made: any key of the caller's), named `path`,
// until drop_record(fd). 0; EEXIST when
// a record of that name is there (a file of the same name is being written in another folder);
// or the errno that kept it from being recorded.
int record_temporary(int fd, const std::filesystem::path& path);

// The writer of the file open at `fd` is done with it: it takes its target's place, or goes.
void drop_record(int fd);

// The record made under `from` (a key of the caller's, made before the file) now belongs to the
// file open at `to`.
void move_record(int from, int to);

// For the entry `name` of the folder open at `folder_fd`, by the records in `records`: None when
// no record names it, Held while its writer lives; Orphan when its writer is gone, and `record`
// then holds the record, locked, until it is removed or closed.
enum class RecordState { None, Held, Orphan };
RecordState find_record(const std::filesystem::path& records, int folder_fd, const char* name, UniqueFd& record);

// Whether a record found Orphan still stands: its writer did not drop it meanwhile.
bool record_stands(const UniqueFd& record);

// Removes the record found Orphan, named `name`, from `records`.
void remove_record(const std::filesystem::path& records, const UniqueFd& record, const char* name);

}  // namespace velto::platform
