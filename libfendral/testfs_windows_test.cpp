// The temporary folders of the file system tests on Windows.
#include "libfendral/testfs_testutil.hpp"

#include <vector>

#include "libfendral/win.hpp"

namespace fendral::testfs {

// No permission bits but the read-only attribute; no user ids, so no folder of a user's own in
// a shared place.
const Differences differences{
    .perm0640 = 0666,
    .perm0604 = 0666,
    .perm0444 = 0444,
    .privateFolderBits = false,
    .recoveryWithoutHome = "/.ombrel_recovery",
};

std::string makeTempDir() {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    // The result is the length without the terminator, or the size needed when the buffer is too
    // small, so a larger value means buf holds no path.
    if (n == 0 || n > MAX_PATH) return "";
    std::wstring base(buf, n);
    for (unsigned i = 0; i < 1000; ++i) {
        std::wstring name = base + L"ombrel-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount() + i);
        // CreateDirectoryW fails on a name already taken, so success means a new folder. A failure
        // moves on to the next number, and 1000 failures give an empty string.
        if (CreateDirectoryW(name.c_str(), nullptr)) return CleanPath(ShellPath(win::narrow(name)));
    }
    return "";
}

namespace {
void removeHost(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    if (a & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    // A link or junction is removed as itself and not entered, so what it points to stays.
    // DeleteFileW refuses a directory link, which RemoveDirectoryW then takes.
    if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (f != INVALID_HANDLE_VALUE) {
        // The names are gathered and the search handle closed before anything is removed, because
        // an open handle on the folder would get in the way of removing it.
        std::vector<std::wstring> names;
        do {
            std::wstring n = fd.cFileName;
            if (n != L"." && n != L"..") names.push_back(n);
        } while (FindNextFileW(f, &fd));
        FindClose(f);
        for (auto& n : names) removeHost(path + L"\\" + n);
    }
    EXPECT_TRUE(RemoveDirectoryW(path.c_str())) << GetLastError();
}
} // namespace

void removeTree(const std::string& dir) {
    auto w = win::wide(HostPath(dir));
    ASSERT_TRUE(w);
    removeHost(*w);
}

bool hardLink(const std::string& existing, const std::string& name) {
    auto e = win::wide(HostPath(existing)), n = win::wide(HostPath(name));
    return e && n && CreateHardLinkW(n->c_str(), e->c_str(), nullptr);
}

void setPerm(const std::string& name, std::uint32_t perm) {
    auto w = win::wide(HostPath(name));
    if (!w) return;
    DWORD a = GetFileAttributesW(w->c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    // 0444 lacks the 0200 bit and sets the attribute; 0644 has it and clears the attribute. The
    // other attributes are kept.
    a = (perm & 0200) ? a & ~DWORD(FILE_ATTRIBUTE_READONLY) : a | FILE_ATTRIBUTE_READONLY;
    SetFileAttributesW(w->c_str(), a);
}

int diskFullCode() {
    return ERROR_DISK_FULL;
}

} // namespace fendral::testfs
