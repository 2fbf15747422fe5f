// Writing to a file descriptor: gathered pieces arrive whole and in order,
// however the system splits the write.
#include "util/io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantle {
namespace {

// Through a pipe, whose buffer is far smaller than the text: writev comes
// back short again and again, often inside a piece.
TEST(FdOutput, GatheredPiecesArriveWholeThroughShortWrites) {
  std::vector<std::string> texts;
  std::string expected;
  for (int i = 0; i < 3000; ++i) { // more pieces than one writev takes
    texts.push_back(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)) + "\n");
    expected += texts.back();
  }
  texts.emplace_back(); // empty pieces are skipped
  texts.push_back(std::string(200'000, 'z'));
  expected += texts.back();
  std::vector<std::string_view> pieces(texts.begin(), texts.end());

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  {
    FdOutput out(fds[1]);
    out.write_pieces(pieces);
    ::close(fds[1]);
  }
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

// A signal that lands while writev waits on a full pipe makes it return
// what it wrote so far, often in the middle of a piece: the write resumes
// there.
TEST(FdOutput, ResumesInsideAPieceAfterAnInterruptedWrite) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: the write returns early
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  std::vector<std::string> texts;
  std::string expected;
  for (int i = 0; i < 64; ++i) {
    texts.push_back(std::string(40'000 + static_cast<std::size_t>(i), static_cast<char>('A' + i % 26)));
    expected += texts.back();
  }
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[1024];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      received.append(buf, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  const pthread_t writer = ::pthread_self();
  std::thread interrupter([&] {
    while (!done.load()) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  {
    FdOutput out(fds[1]);
    out.write_pieces(pieces);
  }
  done = true;
  interrupter.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

} // namespace
} // namespace vantle
