/*
 * Checks line reading and terminal settings against real descriptors. Pipes stand in for input
 * that is not a terminal, and a pseudo-terminal pair plays keyboard and screen, so that the echo
 * flag can be watched while another thread reads a hidden line.
 */
#include "core/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace vorlis::terminal {
namespace {

// Owns both ends of a pipe; -1 marks an end that is not open. closeWrite resets its field, so the
// destructor does not close the same number twice.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    closeWrite();
  }
  // Some compilers warn about an ignored result despite a plain cast to void; the negation avoids
  // that. The text must fit the pipe's buffer, or the write blocks while nobody reads.
  void send(const std::string& text) const { (void)!::write(write, text.data(), text.size()); }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

TEST(Terminal, ReadLineStopsAtTheLineEnd) {
  Pipe p;
  p.send("AKIA\r\r\nsecret\nlast line");
  // Closing the write end lets the unterminated last line finish at end of input; otherwise the
  // read would wait for more.
  p.closeWrite();
  EXPECT_FALSE(isTerminal(p.read));
  // Both carriage returns before the newline are dropped.
  EXPECT_EQ(*readLine(p.read), "AKIA");
  EXPECT_EQ(*readLine(p.read), "secret");  // nothing of it was consumed by the first read
  EXPECT_EQ(*readLine(p.read), "last line");
  // End of input is an error only when no text came before it.
  auto end = readLine(p.read);
  ASSERT_FALSE(end);
  EXPECT_TRUE(is(end.error(), ErrEndOfInput));
  EXPECT_FALSE(readLine(-1));
}

TEST(Terminal, HiddenLineTurnsEchoOffAndRestoresIt) {
  // The slave acts as the user's terminal and the master as the person typing. grantpt and
  // unlockpt must come before the slave is opened, and O_NOCTTY keeps it from becoming the
  // controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ASSERT_TRUE(isTerminal(slave));

  auto saved = saveState(slave);
  ASSERT_TRUE(saved);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);

  // Type only once echo is off: the terminal echoes input as it arrives.
  auto reading = std::async(std::launch::async, [&] { return readHiddenLine(slave); });
  bool echoOff = false;
  // Polls for about five seconds at most, so a reader that never turns echo off fails the test
  // instead of hanging it.
  for (int i = 0; i < 5000 && !echoOff; ++i) {
    termios during{};
    echoOff = ::tcgetattr(slave, &during) == 0 && !(during.c_lflag & ECHO);
    if (!echoOff) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Always type the line, so that the reader ends whatever happened.
  const std::string typed = "wJalr/secret\r";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  auto line = reading.get();
  EXPECT_TRUE(echoOff);
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line, "wJalr/secret");

  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO);

  // Nothing of the secret came back on the terminal.
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char echoed[256];
  // The master is non-blocking now, so with nothing echoed the read returns -1, which is treated
  // as empty text.
  const ssize_t n = ::read(master, echoed, sizeof echoed);
  EXPECT_EQ(std::string(echoed, n > 0 ? static_cast<std::size_t>(n) : 0).find("secret"), std::string::npos);

  // A saved state can be put back after the settings were changed.
  termios changed = after;
  changed.c_lflag &= static_cast<tcflag_t>(~ECHO);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &changed), 0);
  // No descriptor is passed: the saved state itself must know its terminal.
  ASSERT_TRUE(restoreState(*saved));
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO);

  ::close(slave);
  ::close(master);
}

TEST(Terminal, StateOfANonTerminalCannotBeSaved) {
  Pipe p;
  EXPECT_FALSE(saveState(p.read));
  EXPECT_FALSE(restoreState(SavedState()));
}

}  // namespace
}  // namespace vorlis::terminal
