// Replacing a file whole: what a reader can see of it while it is replaced, what is
// left behind when the replacement fails, and who may read the result.
#include "common/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dv-atomic-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path folder_;
};

TEST_F(AtomicFileTest, ReplacesTheContentAndLeavesOnlyTheFileReadableByAll) {
  const fs::path file = folder_ / "program.status";
  // A private umask must not make the file unreadable for an operator of another account.
  const mode_t old_mask = umask(077);
  common::WriteFileAtomically(file, "first, the longer content\n");
  common::WriteFileAtomically(file, "second\n");
  umask(old_mask);
  EXPECT_EQ(Read(file), "second\n");
  EXPECT_THAT(Names(), ::testing::ElementsAre("program.status"));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
}

TEST_F(AtomicFileTest, AFailureNamesTheFileAndLeavesNothingBehind) {
  // No folder to put the temporary file in.
  try {
    common::WriteFileAtomically(folder_ / "missing" / "program.status", "x");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr((folder_ / "missing" / "program.status").string()));
    EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
  }
  // The name is taken by a folder: the rename fails after the temporary file was made.
  const fs::path taken = folder_ / "taken";
  fs::create_directory(taken);
  EXPECT_THROW(common::WriteFileAtomically(taken, "x"), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(taken));
  EXPECT_THAT(Names(), ::testing::ElementsAre("taken"));
}

TEST_F(AtomicFileTest, AReaderSeesTheOldContentOrTheNewNeverAPart) {
  // Contents of very different sizes, so that a file written in place would be seen
  // short, or long with the wrong bytes.
  const std::string big(256 * 1024, 'a');
  const std::string small = std::string(100, 'b') + "\n";
  const fs::path file = folder_ / "program.status";
  common::WriteFileAtomically(file, small);

  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i)
      common::WriteFileAtomically(file, i % 2 == 0 ? big : small);
    done = true;
  });
  int reads = 0;
  int torn = 0;
  std::string example;
  while (!done) {
    const std::string seen = Read(file);
    ++reads;
    if (seen != big && seen != small) {
      ++torn;
      example = seen.substr(0, 40) + "... (" + std::to_string(seen.size()) + " bytes)";
    }
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads, for instance " << example;
  EXPECT_GT(reads, 0);
}

}  // namespace
