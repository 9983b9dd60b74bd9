// The fixtures of the save and recovery tests on a real file system, on either platform.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "libfendral/filesave.hpp"
#include "libfendral/oserror.hpp"
#include "libfendral/osfiles.hpp"
#include "libfendral/recovery.hpp"
#include "libfendral/testfs_testutil.hpp"

namespace fendral {

// OSFiles whose files opened under a name ending in one of the suffixes take only budget more
// bytes, then fail as on a full disk.
class fullDisk : public OSFiles {
  public:
    std::vector<std::string> suffixes;
    size_t budget = 0;
    // Links cannot be read one at a time, as on Windows: only followed all at once.
    bool finalPathOnly = false;

    Result<std::string> Readlink(const std::string& name) override {
        if (finalPathOnly)
            return fail(PathError("readlink", name, Error(Errc::unsupported, "not supported")));
        return OSFiles::Readlink(name);
    }

    Result<std::shared_ptr<File>> OpenFile(const std::string& name, int flag,
                                           std::uint32_t perm) override {
        auto f = OSFiles::OpenFile(name, flag, perm);
        if (!f) return f;
        for (const auto& s : suffixes)
            if (name.ends_with(s))
                return std::shared_ptr<File>(std::make_shared<limited>(*f, budget));
        return f;
    }

  private:
    class limited : public File {
      public:
        limited(std::shared_ptr<File> f, size_t budget) : f_(std::move(f)), left_(budget) {}
        Result<size_t> Read(std::span<char> b) override { return f_->Read(b); }
        Result<size_t> Write(std::string_view d) override {
            size_t n = std::min(d.size(), left_);
            if (n > 0) {
                if (auto w = f_->Write(d.substr(0, n)); !w) return w;
                left_ -= n;
            }
            if (n < d.size())
                return fail(PathError("write", "file", sysError(testfs::diskFullCode())));
            return n;
        }
        Status Sync() override { return f_->Sync(); }
        Status Close() override { return f_->Close(); }

      private:
        std::shared_ptr<File> f_;
        size_t left_;
    };
};

class SaveTest : public testfs::TmpDir<fullDisk> {
  protected:
    static std::string lines(int n, const std::string& word) {
        std::string s;
        for (int i = 1; i <= n; ++i) s += word + " " + std::to_string(i) + "\n";
        return s;
    }
    SaveOptions opt;
};

class RecoveryTest : public SaveTest {
  protected:
    RecoveryFolder store() { return RecoveryFolder(fs, p("rec"), ".qlr", ".path"); }
    // The name of the copy of full inside the test's folder, without its extension.
    std::string keyOf(const std::string& full) { return store().name(full).substr(dir.size() + 1); }
    std::string copyOf(const std::string& full) { return get(keyOf(full) + ".qlr"); }
};

} // namespace fendral
