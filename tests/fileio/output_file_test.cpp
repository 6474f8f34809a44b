// Outputs that appear whole or not at all, with the user's permissions.
#include "fileio/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(OutputFile, TakesTheUmasksPermissions) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    const Umask umask(mask);
    e2e::WorkDir dir;
    WriteFileAtomically(dir.path(), "out.bin", "bytes");
    EXPECT_EQ(ModeOf(dir.PathOf("out.bin")), 0666 & ~mask) << std::oct << mask;
    EXPECT_EQ(e2e::ReadFile(dir.PathOf("out.bin")), "bytes");
  }
}

// Outputs written on some threads while others create files directly (as
// the volume's sinograms are): no file may escape the umask, which nothing
// may change even for a moment.
TEST(OutputFile, ThreadsCreatingFilesAllKeepARestrictiveUmask) {
  const Umask umask(077);
  e2e::WorkDir dir;
  constexpr int kThreads = 4, kFiles = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&dir, t] {
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        if (t % 2 == 0) {
          WriteFileAtomically(dir.path(), name, "x");
        } else {
          const int fd = ::open(dir.PathOf(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
          if (fd >= 0) ::close(fd);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  int checked = 0;
  for (const auto& [name, bytes] : dir.Files()) {
    EXPECT_EQ(ModeOf(dir.PathOf(name)), 0600u) << name;
    ++checked;
  }
  EXPECT_EQ(checked, kThreads * kFiles);
}

TEST(OutputFile, AStagedFileAppearsOnlyWhenCommitted) {
  e2e::WorkDir dir;
  {
    StagedFile dropped(dir.path(), "a.txt", "dropped");
    EXPECT_EQ(dir.Files().size(), 1u);  // its temporary file
    EXPECT_EQ(dir.Files().begin()->first.rfind("a.txt.part", 0), 0u);
  }
  EXPECT_TRUE(dir.Files().empty());

  dir.Write("b.txt", "old");
  StagedFile fresh(dir.path(), "a.txt", "new a"), replacing(dir.path(), "b.txt", "new b");
  fresh.Commit();
  replacing.Commit();
  EXPECT_EQ(dir.Files(), (std::map<std::string, std::string>{{"a.txt", "new a"}, {"b.txt", "new b"}}));
  // Withdrawn, a file whose name was free goes; one that replaced an older
  // file stays, as the older one is gone.
  fresh.Withdraw();
  replacing.Withdraw();
  EXPECT_EQ(dir.Files(), (std::map<std::string, std::string>{{"b.txt", "new b"}}));
}

TEST(OutputFile, ANameTakenByAnythingButAFileIsLeftAlone) {
  e2e::WorkDir dir;
  dir.MakeDir("folder");
  dir.Symlink("/dev/full", "link");
  for (const char* name : {"folder", "link"}) {
    try {
      WriteFileAtomically(dir.path(), name, "x");
      ADD_FAILURE() << name << " was written";
    } catch (const fault::Fault& fault) {
      EXPECT_EQ(fault.Text(), std::string(name) + " cannot be written: the name is taken by " +
                                  (std::string(name) == "folder" ? "a folder" : "a link") +
                                  ", which is left alone\n");
      EXPECT_EQ(fault.error(), 0);
    }
  }
  EXPECT_EQ(dir.Files().size(), 0u);  // the folder and the link are not files
}

// A failure names its cause; a missing folder is not a full device.
TEST(OutputFile, AFolderThatCannotHoldTheFileNamesTheCause) {
  try {
    WriteFileAtomically("/nonexistent-folder-of-this-test", "x", "x");
    ADD_FAILURE() << "written";
  } catch (const fault::Fault& fault) {
    EXPECT_EQ(fault.Text(), "x cannot be written: No such file or directory\n");
    EXPECT_FALSE(DeviceRefusesWrites(fault.error()));
  }
}

}  // namespace
