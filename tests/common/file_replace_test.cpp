/*
** Whole-file replacement, through the unnamed file and through the named
** fallback that a file system without O_TMPFILE gets: the new bytes arrive
** whole or not at all, nothing is left behind, a killed replacement's hidden
** file goes at the next replacement of the name and a live one never does,
** and a replaced file keeps its owner, group and mode.
*/
#include "common/file_replace.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int RefuseUnnamed(const char *, int, mode_t) {
    errno = EOPNOTSUPP;
    return -1;
}

/* Which way the new file is made in a case. */
enum class Way { Unnamed, Named };

const char *WayName(Way way) {
    return way == Way::Unnamed ? "unnamed" : "named";
}

class FileReplace : public ::testing::Test, public TempDir {
  protected:
    void SetUp() override { Make("tovel-replace"); }
    void TearDown() override {
        SetUnnamedFileOpener(nullptr);
        Remove();
    }

    void Use(Way way) { SetUnnamedFileOpener(way == Way::Named ? RefuseUnnamed : nullptr); }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(Dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    /* Replace name with bytes; commit or abandon. */
    void Replace(const std::string &name, const std::string &bytes, bool commit, Way way) {
        FileReplacement r;
        ASSERT_GE(
            BeginFileReplacement(&r, Path(name).c_str(), ExistingPermissions(Path(name).c_str())),
            0)
            << strerror(errno);
        EXPECT_EQ(r.Unnamed, way == Way::Unnamed);
        ASSERT_EQ(WriteWhole(r.Fd, bytes.data(), bytes.size()), 0);
        if (commit)
            ASSERT_EQ(CommitFileReplacement(&r), 0) << strerror(errno);
        else
            AbandonFileReplacement(&r);
    }
};

/* Committed, the name holds the new bytes; abandoned, the earlier ones; and
** the directory holds nothing else, whichever way the file was made. */
TEST_F(FileReplace, CommitAndAbandonLeaveOnlyTheName) {
    struct Case {
        Way How;
        bool Earlier;
        bool Commit;
    };
    const Case cases[] = {
        {Way::Unnamed, false, true}, {Way::Unnamed, true, true}, {Way::Unnamed, true, false},
        {Way::Named, false, true},   {Way::Named, true, true},   {Way::Named, true, false},
        {Way::Named, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(WayName(c.How)) + (c.Earlier ? " over a file" : " new") +
                     (c.Commit ? " committed" : " abandoned"));
        std::filesystem::remove(Path("report.txt"));
        if (c.Earlier)
            WriteFile("report.txt", "earlier");
        Use(c.How);
        Replace("report.txt", "the new bytes", c.Commit, c.How);
        std::vector<std::string> expected;
        if (c.Commit || c.Earlier)
            expected.push_back("report.txt");
        EXPECT_EQ(Names(), expected);
        if (c.Commit) {
            EXPECT_EQ(ReadFile("report.txt"), "the new bytes");
        } else if (c.Earlier) {
            EXPECT_EQ(ReadFile("report.txt"), "earlier");
        }
    }
}

/* The named fallback's file is a hidden one beside the name while it is
** written, and it holds the lock that keeps a sweep away from it. */
TEST_F(FileReplace, TheNamedFileIsHiddenAndLockedWhileWritten) {
    WriteFile("sales.spt", "earlier");
    Use(Way::Named);
    FileReplacement r;
    ASSERT_GE(BeginFileReplacement(&r, Path("sales.spt").c_str(), -1), 0);
    std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 2u);
    const std::string &hidden = names[0];
    EXPECT_EQ(hidden.rfind(".sales.spt.", 0), 0u) << hidden;
    EXPECT_EQ(hidden.size(), std::string(".sales.spt.").size() + 12) << hidden;
    EXPECT_EQ(hidden.substr(hidden.size() - 4), ".tmp");
    int other = open(Path(hidden).c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "a live replacement is not locked";
    close(other);
    ASSERT_EQ(WriteWhole(r.Fd, "x", 1), 0);
    EXPECT_EQ(SweepAbandonedReplacements(Path("sales.spt").c_str()), 0);
    ASSERT_EQ(CommitFileReplacement(&r), 0);
    EXPECT_EQ(Names(), std::vector<std::string>{"sales.spt"});
    EXPECT_EQ(ReadFile("sales.spt"), "x");
}

/* What a sweep of "out.dat" removes: hidden files of that name that no
** process holds and that hold bytes or are a minute old; nothing else. */
TEST_F(FileReplace, TheSweepTakesOnlyAbandonedFilesOfTheName) {
    struct Case {
        const char *Name;
        const char *Bytes;
        bool Locked; /* another open file holds its lock */
        bool Old;    /* last written two hours ago */
        bool Removed;
    };
    const Case cases[] = {
        {".out.dat.0123abcd.tmp", "half a record", false, false, true},
        {".out.dat.0123abce.tmp", "", false, true, true},
        {".out.dat.0123abcf.tmp", "", false, false, false}, /* just made: lock comes next */
        {".out.dat.0123abd0.tmp", "live", true, false, false},
        {".out.dat.0123abd1.tmp", "live", true, true, false},
        {".other.dat.0123abd2.tmp", "not ours", false, true, false},
        {".out.dat.0123ABD3.tmp", "not our tag", false, true, false},
        {".out.dat.0123abd.tmp", "short tag", false, true, false},
        {"out.dat.0123abd4.tmp", "not hidden", false, true, false},
    };
    std::vector<int> holders;
    for (const Case &c : cases) {
        WriteFile(c.Name, c.Bytes);
        if (c.Locked) {
            int fd = open(Path(c.Name).c_str(), O_RDWR);
            ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
            holders.push_back(fd);
        }
        if (c.Old) {
            struct timespec times[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, Path(c.Name).c_str(), times, 0), 0);
        }
    }
    /* A link with our pattern is never followed, nor removed; a FIFO is
    ** never opened (it would be for writing), nor removed. */
    ASSERT_EQ(symlink("out.dat", Path(".out.dat.0123abd5.tmp").c_str()), 0);
    ASSERT_EQ(mkfifo(Path(".out.dat.0123abd6.tmp").c_str(), 0600), 0);
    WriteFile("out.dat", "earlier");
    int expected = (int)std::count_if(std::begin(cases), std::end(cases),
                                      [](const Case &c) { return c.Removed; });
    EXPECT_EQ(SweepAbandonedReplacements(Path("out.dat").c_str()), expected);
    for (const Case &c : cases)
        EXPECT_EQ(Exists(c.Name), !c.Removed) << c.Name;
    EXPECT_TRUE(std::filesystem::is_symlink(Path(".out.dat.0123abd5.tmp")));
    EXPECT_TRUE(std::filesystem::is_fifo(Path(".out.dat.0123abd6.tmp")));
    EXPECT_EQ(ReadFile("out.dat"), "earlier");
    for (int fd : holders)
        close(fd);
}

/* A replacement of the name sweeps first: after it, a killed run's hidden
** file is gone and the name holds the new bytes. */
TEST_F(FileReplace, TheNextReplacementSweepsAKilledOne) {
    WriteFile("Tovel.ini", "earlier");
    WriteFile(".Tovel.ini.deadbeef.tmp", "cut sho");
    Use(Way::Named);
    Replace("Tovel.ini", "settings", true, Way::Named);
    EXPECT_EQ(Names(), std::vector<std::string>{"Tovel.ini"});
    EXPECT_EQ(ReadFile("Tovel.ini"), "settings");
}

/* ---- Owners ------------------------------------------------------------------ */

struct Owner {
    uid_t Uid;
    gid_t Gid;
};

Owner Nobody() {
    struct passwd *nobody = getpwnam("nobody");
    return nobody != nullptr ? Owner{nobody->pw_uid, nobody->pw_gid} : Owner{65534, 65534};
}

/* Root replacing a file keeps its owner, group and mode, whichever way the
** new file is made, for the program's own files and through KeepOwnership
** for a file made elsewhere. */
TEST_F(FileReplace, RootKeepsOwnerGroupAndMode) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    const Owner nobody = Nobody();
    struct Case {
        const char *Who;
        Owner Was;
        mode_t Mode;
    };
    const Case cases[] = {
        {"nobody:nogroup 0640", nobody, 0640},
        {"nobody:root 0600", {nobody.Uid, 0}, 0600},
        {"root:nogroup 0604", {0, nobody.Gid}, 0604},
        {"nobody:nogroup 0444", nobody, 0444},
    };
    for (Way way : {Way::Unnamed, Way::Named}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(WayName(way)) + " " + c.Who);
            WriteFile("out.dat", "earlier");
            ASSERT_EQ(chown(Path("out.dat").c_str(), c.Was.Uid, c.Was.Gid), 0);
            ASSERT_EQ(chmod(Path("out.dat").c_str(), c.Mode), 0);
            Use(way);
            Replace("out.dat", "sorted", true, way);
            struct stat info;
            ASSERT_EQ(stat(Path("out.dat").c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, c.Was.Uid);
            EXPECT_EQ(info.st_gid, c.Was.Gid);
            EXPECT_EQ(info.st_mode & 07777, c.Mode);
            EXPECT_EQ(ReadFile("out.dat"), "sorted");

            /* A file made by other means, given the owner before its rename. */
            WriteFile("made.tmp", "x");
            int fd = open(Path("made.tmp").c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(KeepOwnership(fd, Path("out.dat").c_str()), 0);
            struct stat made;
            ASSERT_EQ(fstat(fd, &made), 0);
            close(fd);
            EXPECT_EQ(made.st_uid, c.Was.Uid);
            EXPECT_EQ(made.st_gid, c.Was.Gid);
            EXPECT_EQ(made.st_mode & 07777, c.Mode);
            std::filesystem::remove(Path("made.tmp"));
        }
    }
}

/* A link at the name is replaced, not its target: the new file is the
** replacing user's, whoever owns the file the link names, and that file
** stays as it was. */
TEST_F(FileReplace, ALinkAtTheNameLendsNoOwner) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    const Owner nobody = Nobody();
    for (Way way : {Way::Unnamed, Way::Named}) {
        SCOPED_TRACE(WayName(way));
        std::filesystem::remove(Path("report.txt"));
        WriteFile("theirs.txt", "theirs");
        ASSERT_EQ(chown(Path("theirs.txt").c_str(), nobody.Uid, nobody.Gid), 0);
        ASSERT_EQ(symlink("theirs.txt", Path("report.txt").c_str()), 0);
        Use(way);
        Replace("report.txt", "report", true, way);
        struct stat info;
        ASSERT_EQ(lstat(Path("report.txt").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link was written through";
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, getegid());
        EXPECT_EQ(ReadFile("theirs.txt"), "theirs");
    }
}

/* A user who may write another user's file but not give files away: the
** replacement is theirs, keeps the mode, and a note names both owners. */
TEST_F(FileReplace, AnotherUserKeepsTheModeAndIsTold) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the replacement as another user";
    const Owner nobody = Nobody();
    ASSERT_EQ(chmod(Dir.c_str(), 0777), 0);
    WriteFile("shared.dat", "earlier");
    ASSERT_EQ(chown(Path("shared.dat").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(Path("shared.dat").c_str(), 0666), 0);
    for (Way way : {Way::Unnamed, Way::Named}) {
        SCOPED_TRACE(WayName(way));
        std::string note = Path("note.txt");
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            int err = open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (err < 0 || dup2(err, 2) < 0 || setgroups(0, nullptr) != 0 ||
                setgid(nobody.Gid) != 0 || setuid(nobody.Uid) != 0)
                _exit(3);
            SetUnnamedFileOpener(way == Way::Named ? RefuseUnnamed : nullptr);
            FileReplacement r;
            std::string path = Path("shared.dat");
            if (BeginFileReplacement(&r, path.c_str(), ExistingPermissions(path.c_str())) < 0 ||
                WriteWhole(r.Fd, "sorted", 6) != 0 || CommitFileReplacement(&r) != 0)
                _exit(4);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        struct stat info;
        ASSERT_EQ(stat(Path("shared.dat").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, nobody.Uid);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
        EXPECT_EQ(ReadFile("shared.dat"), "sorted");
        std::string said = ReadFile("note.txt");
        EXPECT_NE(said.find("shared.dat now belongs to nobody:"), std::string::npos) << said;
        EXPECT_NE(said.find("not to root:root as before"), std::string::npos) << said;
        /* Put it back for the next way. */
        ASSERT_EQ(chown(Path("shared.dat").c_str(), 0, 0), 0);
        std::filesystem::remove(note);
    }
}

} // namespace
