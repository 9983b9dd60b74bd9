// A save into a folder that takes no new file writes over the file itself: the bytes on a small
// device after a save that does not fit, and after one where no room can be reserved.
#include <gtest/gtest.h>

#include "libfendral/filesave.hpp"
#include "libfendral/memfiles.hpp"

namespace fendral {
namespace {

std::string text(size_t n, char fill) {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) s.push_back(i % 61 == 60 ? '\n' : char(fill + i % 7));
    return s;
}

// MemFiles whose open files offer no way to reserve room or set their length.
class plainFiles : public MemFiles {
  public:
    Result<std::shared_ptr<File>> OpenFile(const std::string& name, int flag,
                                           std::uint32_t perm) override {
        auto f = MemFiles::OpenFile(name, flag, perm);
        if (!f) return f;
        return std::shared_ptr<File>(std::make_shared<plain>(*f));
    }

  private:
    class plain : public File {
      public:
        explicit plain(std::shared_ptr<File> f) : f_(std::move(f)) {}
        Result<size_t> Read(std::span<char> b) override { return f_->Read(b); }
        Result<size_t> Write(std::string_view d) override { return f_->Write(d); }
        Status Close() override { return f_->Close(); }

      private:
        std::shared_ptr<File> f_;
    };
};

template <class FS> struct lockedFolder {
    FS fs;
    const std::string name = "/locked/f.txt";
    explicit lockedFolder(const std::string& old) {
        EXPECT_TRUE(fs.MkdirAll("/locked"));
        EXPECT_TRUE(fs.WriteFile(name, old, 0644));
        EXPECT_TRUE(fs.Chmod("/locked", 0555));
    }
    std::string bytes() { return fs.ReadFile(name).value_or("<unreadable>"); }
};

TEST(SaveInPlace, TextThatDoesNotFitLeavesTheOldBytesWhole) {
    const std::string old = text(150000, 'a');
    const std::string grown = text(300001, 'A');
    lockedFolder<MemFiles> d(old);
    d.fs.SetCapacity(256 << 10);
    auto s = SaveFile(d.fs, d.name, grown, SaveOptions{});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("no space left on device"), std::string::npos)
        << s.error().text();
    EXPECT_NE(s.error().text().find("the file is left as it was"), std::string::npos)
        << s.error().text();
    EXPECT_EQ(d.bytes(), old);
    EXPECT_FALSE(d.fs.Stat("/locked/.f.txt.ombrel-new"));

    // The device fills at chosen bytes beyond the old end, in pieces as vi hands its text out.
    for (size_t room : {size_t(0), size_t(1), size_t(4096), grown.size() - old.size() - 1}) {
        SCOPED_TRACE(room);
        d.fs.SetCapacity(old.size() + room);
        auto pieces = [&](const PutPiece& put) -> Status {
            for (size_t at = 0; at < grown.size(); at += 1000)
                if (auto p = put(std::string_view(grown).substr(at, 1000)); !p) return p;
            return {};
        };
        EXPECT_FALSE(SaveFile(d.fs, d.name, pieces, SaveOptions{}));
        EXPECT_EQ(d.bytes(), old);
    }

    // Texts that fit: shorter ones leave no old tail, longer ones grow the file.
    d.fs.SetCapacity(256 << 10);
    for (const std::string& fits : {std::string("short\n"), std::string(), text(200000, 'k')}) {
        ASSERT_TRUE(SaveFile(d.fs, d.name, fits, SaveOptions{}));
        EXPECT_EQ(d.bytes(), fits);
    }
}

TEST(SaveInPlace, NoRoomThatCanBeReservedRefusesBeforeTouchingTheFile) {
    lockedFolder<plainFiles> d("old text\n");
    auto s = SaveFile(d.fs, d.name, "new\n", SaveOptions{});
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(Errc::unsupported));
    EXPECT_NE(s.error().text().find("its folder takes no new file"), std::string::npos)
        << s.error().text();
    EXPECT_EQ(d.bytes(), "old text\n");
    // Where the folder takes the new file, the same service saves as always.
    ASSERT_TRUE(d.fs.Chmod("/locked", 0755));
    ASSERT_TRUE(SaveFile(d.fs, d.name, "new\n", SaveOptions{}));
    EXPECT_EQ(d.bytes(), "new\n");
}

TEST(SaveInPlace, AFailingReservationIsReportedAndChangesNothing) {
    lockedFolder<MemFiles> d("old\n");
    d.fs.FailOn("reserve", d.name, Error(Errc::other, "input/output error"));
    auto s = SaveFile(d.fs, d.name, text(5000, 'x'), SaveOptions{});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("input/output error"), std::string::npos) << s.error().text();
    EXPECT_EQ(d.bytes(), "old\n");
}

} // namespace
} // namespace fendral
