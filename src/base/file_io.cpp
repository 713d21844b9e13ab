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
    bool ok = SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END) != 0;
    while (ok && !data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        ok = WriteFile(handle, data.data(), chunk, &written, nullptr) != 0 && written > 0;
        data.remove_prefix(written);
    }
    if (locked) UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
    if (CloseHandle(handle) == 0) ok = false;
    return ok;
}

bool create_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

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

bool append_to_file(const std::filesystem::path& path, std::string_view data) {
    // O_APPEND moves to the end of file and writes in one step.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor == -1) return false;
    bool ok = true;
    while (ok && !data.empty()) {
        const ssize_t written = ::write(descriptor, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        ok = written > 0;
        if (ok) data.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(descriptor) != 0) ok = false;
    return ok;
}

bool create_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::exists(folder, ec)) return std::filesystem::is_directory(folder, ec);
    std::filesystem::create_directories(folder, ec);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    return std::filesystem::is_directory(folder, ec);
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
