/*
 * Tests the file helpers against real files in a temporary directory that each FsTest case gets
 * for itself. The fixture sets a tight umask for the length of a case and restores it afterwards.
 * put, get and entries prepare and inspect the directory, so a test can see both the content of a
 * target and a temporary left beside it. Failures are told apart by error identity, errno or
 * message text. The UserConfigDir test needs no files and takes its variables from a map.
 */
#include "core/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/paths.hpp"

namespace vorlis::fs {
namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorlis-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // mkdtemp has replaced the X's in tmpl, so this is the real name.
    dir_ = tmpl;
    // A restrictive umask must not change the modes that are asked for.
    oldMask_ = ::umask(077);
  }
  // The umask belongs to the whole process, so it has to be put back before other tests run. Under
  // 077 a plain create with 0644 ends up as 0600, which the mode checks would catch.
  void TearDown() override {
    ::umask(oldMask_);
    // Gives full access to the directory again so that its entries can be removed.
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    std::filesystem::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string get(const std::string& name) const {
    auto text = readFile(path(name), 1 << 20);
    // Returning the error as text lets a failed comparison print the reason.
    return text ? *text : "<error: " + text.error().message() + ">";
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted before they are compared with
    // a list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  mode_t oldMask_ = 022;
};

TEST_F(FsTest, ReadFileHonoursItsBound) {
  put("f", std::string(100, 'x'));
  // The bound is inclusive: 100 bytes pass at 100 and fail at 99.
  auto exact = readFile(path("f"), 100);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 100u);

  auto over = readFile(path("f"), 99);
  ASSERT_FALSE(over);
  EXPECT_TRUE(is(over.error(), ErrTooLarge));
  EXPECT_EQ(over.error().message(), "read " + path("f") + ": file exceeds the size limit of 99 bytes");

  auto missing = readFile(path("none"), 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_EQ(missing.error().message(), "open " + path("none") + ": no such file or directory");
}

TEST_F(FsTest, AtomicWriteReplacesWithExactModeAndLeavesNoTemporary) {
  // On the second pass target still has mode 0600 from the first. Ending with 0644 shows that the
  // mode comes from the argument and not from the file being replaced.
  for (std::uint32_t mode : {0600u, 0644u}) {
    put("target", "old");
    ASSERT_TRUE(writeFileAtomic(path("target"), "new content", mode, ".vorlis-config-"));
    EXPECT_EQ(get("target"), "new content");
    auto info = lstat(path("target"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode, mode);
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});
  }
}

TEST_F(FsTest, FailedAtomicWriteKeepsTargetAndRemovesTemporary) {
  // The rename fails: the target is a non-empty directory.
  ASSERT_TRUE(makeDirs(path("target/child"), 0755));
  auto st = writeFileAtomic(path("target"), "data", 0600);
  ASSERT_FALSE(st);
  // A failed rename counts as not committed, which tells a caller that the old target still
  // stands.
  EXPECT_FALSE(atomicWriteCommitted(st.error()));
  EXPECT_TRUE(st.error().message().starts_with("rename ")) << st.error().message();
  EXPECT_EQ(entries(), std::vector<std::string>{"target"});

  // The temporary cannot be created: the directory is missing.
  auto missing = writeFileAtomic(path("none/target"), "data", 0600);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
}

TEST_F(FsTest, TempFileIsRemovedUnlessCommitted) {
  // Declared outside the block so that the path can still be checked once the TempFile is
  // destroyed.
  std::string abandoned;
  {
    auto temp = TempFile::create(dir_, ".vorlis-credentials-", 0600);
    ASSERT_TRUE(temp) << temp.error().message();
    abandoned = temp->path();
    EXPECT_TRUE(paths::base(abandoned).starts_with(".vorlis-credentials-"));
    ASSERT_TRUE(temp->write("secret"));
    ASSERT_TRUE(temp->sync());
    EXPECT_TRUE(std::filesystem::exists(abandoned));
  }
  EXPECT_FALSE(std::filesystem::exists(abandoned));

  auto temp = TempFile::create(dir_, ".x-", 0644);
  ASSERT_TRUE(temp);
  ASSERT_TRUE(temp->write("kept"));
  ASSERT_TRUE(temp->chmod(0640));
  // Closing ends the writing but not the ownership: the late write fails, yet commit still works.
  ASSERT_TRUE(temp->close());
  EXPECT_FALSE(temp->write("late"));
  ASSERT_TRUE(temp->commit(path("final")));
  // The move comes after the commit, and it must not take final away.
  TempFile moved = std::move(*temp);
  EXPECT_EQ(get("final"), "kept");
  EXPECT_EQ(lstat(path("final"))->mode, 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"final"});
}

TEST_F(FsTest, InfoAndIdentity) {
  put("a", "12345");
  // Three ways to look like a: hard shares its inode, copy has equal bytes in an inode of its own,
  // and sym is a separate link that leads to it.
  ASSERT_EQ(::link(path("a").c_str(), path("hard").c_str()), 0);
  put("copy", "12345");
  std::filesystem::create_symlink("a", path("sym"));

  auto a = lstat(path("a"));
  auto hard = lstat(path("hard"));
  auto copy = lstat(path("copy"));
  auto sym = lstat(path("sym"));
  // lstat describes the link itself; stat follows it and so reports the identity of a.
  auto followed = stat(path("sym"));
  ASSERT_TRUE(a && hard && copy && sym && followed);
  EXPECT_TRUE(a->isRegular());
  EXPECT_EQ(a->size, 5);
  EXPECT_EQ(a->id, hard->id);
  EXPECT_NE(a->id, copy->id);
  EXPECT_TRUE(sym->isSymlink());
  EXPECT_EQ(followed->id, a->id);
  EXPECT_FALSE(a->modified.isZero());

  auto fd = openRead(path("a"));
  ASSERT_TRUE(fd);
  EXPECT_EQ(fstat(*fd)->id, a->id);
  auto noFollow = openRead(path("sym"), /*noFollow=*/true);
  ASSERT_FALSE(noFollow);
  // open reports a link it may not follow as ELOOP.
  EXPECT_EQ(errorCode(noFollow.error()), ELOOP);
}

TEST_F(FsTest, MakeDirsWithModes) {
  ASSERT_TRUE(makeDirs(path("a/b/c"), 0700));
  EXPECT_EQ(lstat(path("a/b/c"))->mode, 0700u);
  EXPECT_TRUE(makeDirs(path("a/b"), 0700));  // existing: success
  // A regular file stands where a parent directory is needed, hence ENOTDIR.
  put("file", "");
  auto st = makeDirs(path("file/x"), 0700);
  ASSERT_FALSE(st);
  EXPECT_EQ(errorCode(st.error()), ENOTDIR);
  ASSERT_TRUE(chmod(path("a"), 0755));
  EXPECT_EQ(lstat(path("a"))->mode, 0755u);
  EXPECT_TRUE(syncDirectory(path("a")));
  EXPECT_TRUE(isNotExist(syncDirectory(path("none")).error()));
  EXPECT_TRUE(remove(path("a/b/c")));
  EXPECT_TRUE(isNotExist(remove(path("a/b/c")).error()));
}

TEST(UserConfigDir, FollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;  // prefix "!" : error text
  };
  // An empty XDG_CONFIG_HOME counts as unset and falls back to HOME, while a relative one is an
  // error.
  const std::vector<Case> cases = {
      {{{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}}, "/x/cfg"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config"},
      {{{"HOME", "/home/u"}}, "/home/u/.config"},
      {{{"XDG_CONFIG_HOME", "rel"}}, "!path in $XDG_CONFIG_HOME is relative"},
      {{}, "!neither $XDG_CONFIG_HOME nor $HOME are defined"},
  };
  for (const Case& c : cases) {
    auto got = userConfigDir([&](std::string_view name) -> std::optional<std::string> {
      // This map has no transparent comparison, so the string_view is copied into a string for the
      // lookup.
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace vorlis::fs
