// The console shell's platform pieces: the temporary folder, starting a program without a
// shell, and the program's own paths.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/posix/console_loop.h"
#include "app/posix/document_opener.h"
#include "app/posix/start_signal_watch.h"
#include "app/posix/temporary_folder.h"
#include "app/program_paths.h"
#include "tests/support/app_test_support.h"

namespace kelvane::test {
namespace {

TEST(TemporaryFolder, TmpdirThenXdgRuntimeDirThenPrivateFolderInTmp) {
  test::ScopedEnvironment tmpdir("TMPDIR", "/t/mine");
  test::ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  TemporaryFolder chosen = chooseTemporaryFolder();
  EXPECT_EQ(chosen.path, "/t/mine");
  EXPECT_FALSE(chosen.isSharedTmpFallback);
  {
    test::ScopedEnvironment empty("TMPDIR", "");
    EXPECT_EQ(chooseTemporaryFolder().path, "/run/user/1000");
  }
  test::ScopedEnvironment noTmpdir("TMPDIR", std::nullopt);
  test::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  chosen = chooseTemporaryFolder();
  EXPECT_EQ(chosen.path, "/tmp/kelvane-" + std::to_string(::getuid()));
  EXPECT_TRUE(chosen.isSharedTmpFallback);
}

TEST(PrivateFolder, IsCreatedForTheUserOnly) {
  test::TemporaryTestFolder root;
  std::string error;
  const mode_t oldMask = ::umask(0);
  const bool made = ensurePrivateFolder(root / "kelvane-1", ::getuid(), &error);
  ::umask(oldMask);
  ASSERT_TRUE(made) << error;
  EXPECT_EQ(test::permissionsOf(root / "kelvane-1"), 0700u);
  // The next start uses it again.
  EXPECT_TRUE(ensurePrivateFolder(root / "kelvane-1", ::getuid(), &error)) << error;
}

TEST(PrivateFolder, RefusesAFolderOfAnotherUserOrALink) {
  test::TemporaryTestFolder root;
  std::string error;
  ASSERT_EQ(::mkdir((root / "theirs").c_str(), 0700), 0);
  EXPECT_FALSE(ensurePrivateFolder(root / "theirs", ::getuid() + 1, &error));
  EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;

  // A link planted at the name, even to a folder of the user's, is not used.
  ASSERT_EQ(::symlink((root / "theirs").c_str(), (root / "link").c_str()), 0);
  EXPECT_FALSE(ensurePrivateFolder(root / "link", ::getuid(), &error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;

  test::writeFile(root / "file", "");
  EXPECT_FALSE(ensurePrivateFolder(root / "file", ::getuid(), &error));
}

TEST(StartProgram, PassesArgumentsWithoutAShell) {
  test::TemporaryTestFolder root;
  // A stand-in for xdg-open that records its arguments, one per line. The record appears
  // whole (moved into place once written), so the wait below never reads it half made.
  const std::string fake = root / "xdg-open";
  test::writeFile(fake,
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.part\"\n"
                  "mv \"$0.part\" \"$0.args\"\n");
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  test::ScopedEnvironment searched("PATH", root.path() + ":" + (path ? path : "/usr/bin:/bin"));
  test::ScopedEnvironment display("DISPLAY", ":99");

  const std::string document = root / "a file; $(touch pwned) 'quoted'.rtf";
  std::ostringstream ui;
  openForUser(document, "Help document", ui);
  EXPECT_NE(ui.str().find("Opening"), std::string::npos) << ui.str();

  std::optional<std::string> recorded;
  for (int i = 0; i < 1000 && !(recorded = test::readFile(fake + ".args")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(recorded, std::optional<std::string>(document + "\n"));
  EXPECT_FALSE(test::readFile("pwned").has_value());
}

TEST(StartProgram, WithoutADesktopOrXdgOpenTheUserGetsThePath) {
  {
    test::ScopedEnvironment display("DISPLAY", std::nullopt);
    test::ScopedEnvironment wayland("WAYLAND_DISPLAY", "");
    std::ostringstream ui;
    openForUser("/tmp/k/Kelvane.Log", "Log file", ui);
    EXPECT_EQ(ui.str(), "Log file: /tmp/k/Kelvane.Log\n");
  }
  test::TemporaryTestFolder empty;
  test::ScopedEnvironment searched("PATH", empty.path());
  test::ScopedEnvironment wayland("WAYLAND_DISPLAY", "wayland-0");
  std::ostringstream ui;
  openForUser("/tmp/k/Kelvane.Log", "Log file", ui);
  EXPECT_NE(ui.str().find("Could not start xdg-open"), std::string::npos) << ui.str();
  EXPECT_NE(ui.str().find("Log file: /tmp/k/Kelvane.Log\n"), std::string::npos) << ui.str();
}

TEST(ProgramPaths, DirectoryPartAndPathsInFolders) {
  EXPECT_EQ(directoryPart("/usr/local/bin/kelvane"), "/usr/local/bin");
  EXPECT_EQ(directoryPart("C:\\Program Files\\Kelvane\\Kelvane.exe"), "C:\\Program Files\\Kelvane");
  EXPECT_EQ(directoryPart("C:/mixed\\dir/app.exe"), "C:/mixed\\dir");
  EXPECT_EQ(directoryPart("kelvane"), "kelvane");
  EXPECT_EQ(directoryPart("/kelvane"), "");
  EXPECT_EQ(logPathIn("/tmp/k"), "/tmp/k/Kelvane.Log");
  EXPECT_EQ(logPathIn("C:\\Users\\r\\Temp\\"), "C:\\Users\\r\\Temp\\Kelvane.Log");
  EXPECT_EQ(logPathIn("/tmp/"), "/tmp/Kelvane.Log");
}

TEST(ProgramPaths, ExeDirectoryIsTheRunningProgramsFolder) {
  const std::string folder = exeDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '/');
  struct stat info {};
  EXPECT_EQ(::stat((folder + "/shell_platform_test").c_str(), &info), 0) << folder;
  EXPECT_EQ(helpDocumentPath(), folder + "/help.rtf");
}

// In a child process, as the program is: the signals blocked and taken from a descriptor.
// A signal while the watch runs ends the process with 128 + its number; once the watch is
// over it waits for the menu loop, which here ends the child with 7.
TEST(StartSignalWatch, ASignalEndsTheStartAndAfterItWaitsForTheMenuLoop) {
  for (const bool watching : {true, false}) {
    int ready[2];
    int never[2];  // nothing is ever written: the child's start waits on it
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(never), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int signalFd = takeTerminationSignals();
      std::optional<StartSignalWatch> watch(std::in_place, signalFd);
      if (!watching) watch.reset();
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
      if (watching) {
        (void)::read(never[0], &byte, 1);
        ::_exit(4);
      }
      signalfd_siginfo info{};
      ::_exit(::read(signalFd, &info, sizeof info) == sizeof info ? 7 : 5);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "watching " << watching;
    EXPECT_EQ(WEXITSTATUS(status), watching ? 128 + SIGTERM : 7);
    for (int fd : {ready[0], ready[1], never[0], never[1]}) ::close(fd);
  }
}

}  // namespace
}  // namespace kelvane::test
