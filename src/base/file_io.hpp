#pragma once
// Opening and creating files by std::filesystem::path, in the one form that works on every
// system: a path is wide on Windows, where fopen(path.c_str(), ...) does not even compile and
// a narrowed name loses every character outside the code page; and the C runtime's local time.
// The only file below the platform backends that knows which system it is built for.

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace lirevo {

// std::fopen by path. Null when the file cannot be opened; the caller closes it (std::fclose).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Creates `path` as a new, empty file and opens it for binary writing, readable and writable
// by the user only. Null when anything is there already (a file, a folder, a link, even one
// that points nowhere: a name planted in a shared folder is never followed or reused) or the
// file cannot be created. The caller closes it (std::fclose).
std::FILE* create_new_file(const std::filesystem::path& path);

// Writes `data` to `path` as a new file (created as create_new_file creates one) and has the
// system put it on the disk before returning (fsync; FlushFileBuffers on Windows). A rename
// that follows can then never leave the name, after a power loss, on an empty or part-written
// file. False when anything failed (errno says why where the system sets it); the file may
// then be there, part-written, for the caller to remove.
bool write_new_file_flushed(const std::filesystem::path& path, std::string_view data);

// Renames `from` over `to` in one step (an existing `to` is replaced) and has the change of
// the folder put on the disk: on POSIX systems an fsync of the folder after the rename, on
// Windows a rename that returns once it is written through. Empty when the rename happened; a
// folder that cannot be flushed does not undo it and is not reported.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Appends `data` to the end of `path` (created when missing, readable and writable by the user
// only) in one write that no other append, from this process or another, can split or
// overwrite: every writer's data lands whole, after what was there. A symbolic link at `path`
// is not followed. False when the file cannot be opened or written completely. (A C runtime's
// "a" mode seeks to the end and then writes, on Windows, so two writers can land on the same
// place.)
bool append_to_file(const std::filesystem::path& path, std::string_view data);

// Reads the whole file at `path` into `out`: in one read when its size does not change
// meanwhile. not_opened leaves errno saying why.
enum class FileRead { done, not_opened, failed };
FileRead read_whole_file(const std::filesystem::path& path, std::string& out);

// Creates `folder` and its parents when missing, for the user alone: mode 0700 where files
// have POSIX modes (the folder never exists with another mode). Windows has no such mode
// (std::filesystem::permissions only toggles the read-only flag there); a folder under the
// user's profile is protected by its place. An existing folder is left as it is. False when
// the folder does not exist afterwards.
bool create_private_folder(const std::filesystem::path& folder);

// True when users other than the owner have any right on `path` (a POSIX mode with a group or
// other bit). Always false on Windows, and for a path that cannot be examined.
bool open_to_others(const std::filesystem::path& path);

// Takes every right of other users off the file or folder at `path` (mode & 0700); a symbolic
// link is not followed. True when nothing is left for others afterwards (at once on Windows,
// where there is no such mode).
bool restrict_to_owner(const std::filesystem::path& path);

// `when` in the local time zone, as std::localtime gives it but safe from many threads at once
// (localtime_r, or localtime_s on Windows, which has no localtime_r).
std::tm local_time(std::time_t when);

}  // namespace lirevo
