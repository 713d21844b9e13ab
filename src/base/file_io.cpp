#include "base/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lirevo {

#ifdef _WIN32

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
}

std::FILE* create_new_file(const std::filesystem::path& path) {
    // CREATE_NEW fails when the name exists in any form. fopen's "x" is not exclusive in the
    // default C runtime, which does not know the flag.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "wb");
    if (file == nullptr) _close(descriptor);
    return file;
}

namespace {

// Writes all of `data` at the handle's file pointer.
bool write_all(HANDLE handle, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (WriteFile(handle, data.data(), chunk, &written, nullptr) == 0 || written == 0)
            return false;
        data.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool write_new_file_flushed(const std::filesystem::path& path, std::string_view data) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool ok = write_all(handle, data) && FlushFileBuffers(handle) != 0;
    if (CloseHandle(handle) == 0) ok = false;
    return ok;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Write-through: the call returns once the rename is on the disk.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
        0) {
        return {};
    }
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

bool append_to_file(const std::filesystem::path& path, std::string_view data) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // Appends from other handles wait for this one: the end of file found below stays the end
    // until the data is there. (An append-only handle alone splits lines under wine.)
    OVERLAPPED whole{};
    const bool locked =
        LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    bool ok = SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END) != 0 &&
              write_all(handle, data);
    if (locked) UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
    if (CloseHandle(handle) == 0) ok = false;
    return ok;
}

bool create_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

bool open_to_others(const std::filesystem::path&) { return false; }

bool restrict_to_owner(const std::filesystem::path&) { return true; }

#else

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* create_new_file(const std::filesystem::path& path) {
    // O_EXCL with O_CREAT fails on any existing name, symbolic links included.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor == -1) return nullptr;
    std::FILE* file = ::fdopen(descriptor, "wb");
    if (file == nullptr) ::close(descriptor);
    return file;
}

namespace {

// Writes all of `data` at the descriptor's offset (or its end, with O_APPEND).
bool write_all(int descriptor, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(descriptor, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Closes the descriptor; false when the close failed. The errno of an earlier failure stays.
bool close_keeping_errno(int descriptor, bool ok) {
    const int error = errno;
    if (::close(descriptor) != 0) return false;
    errno = error;
    return ok;
}

}  // namespace

bool write_new_file_flushed(const std::filesystem::path& path, std::string_view data) {
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor == -1) return false;
    int flushed = -1;
    const bool written = write_all(descriptor, data);
    if (written) {
        do {
            flushed = ::fsync(descriptor);
        } while (flushed != 0 && errno == EINTR);
    }
    return close_keeping_errno(descriptor, written && flushed == 0);
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::error_code(errno, std::generic_category());
    // The new name is an entry of the folder: until the folder is on the disk, a power loss
    // can bring back the old entry, or none.
    const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : ".";
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor != -1) {
        (void)::fsync(descriptor);
        ::close(descriptor);
    }
    return {};
}

bool append_to_file(const std::filesystem::path& path, std::string_view data) {
    // O_APPEND moves to the end of file and writes in one step.
    const int descriptor = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (descriptor == -1) return false;
    return close_keeping_errno(descriptor, write_all(descriptor, data));
}

bool create_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::exists(folder, ec)) return std::filesystem::is_directory(folder, ec);
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    // Made with owner-only rights, so no other user ever finds it open; the mode is set again
    // because mkdir's is narrowed by the umask.
    if (::mkdir(folder.c_str(), S_IRWXU) == 0) (void)::chmod(folder.c_str(), S_IRWXU);
    return std::filesystem::is_directory(folder, ec);
}

bool open_to_others(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

bool restrict_to_owner(const std::filesystem::path& path) {
    // Through a descriptor of the file itself, so a link put in its place is never followed
    // (O_NONBLOCK: opening a FIFO does not wait for a writer).
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor == -1) return false;
    struct stat status {};
    bool ok = ::fstat(descriptor, &status) == 0;
    if (ok && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ok = ::fchmod(descriptor, status.st_mode & S_IRWXU) == 0;
    return close_keeping_errno(descriptor, ok);
}

#endif

FileRead read_whole_file(const std::filesystem::path& path, std::string& out) {
    std::FILE* file = open_file(path, "rb");
    if (file == nullptr) return FileRead::not_opened;
    // Unbuffered: the data goes from the system straight into `out`, in one read when the
    // size is right.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::error_code ec;
    const auto expected = std::filesystem::file_size(path, ec);
    out.resize(ec ? 0 : static_cast<std::size_t>(expected) + 1);
    std::size_t used = 0;
    bool ok = true;
    for (;;) {
        if (used == out.size()) out.resize(std::max<std::size_t>(4096, out.size() * 2));
        const std::size_t got = std::fread(out.data() + used, 1, out.size() - used, file);
        used += got;
        if (got == 0) {
            ok = std::ferror(file) == 0;
            break;
        }
    }
    std::fclose(file);
    out.resize(used);
    return ok ? FileRead::done : FileRead::failed;
}

std::tm local_time(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

}  // namespace lirevo
