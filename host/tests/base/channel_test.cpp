/*
 * Runs the channel between real threads to check order, waiting and closing. Copies of one sender
 * feed a single receiver, whose recv comes back empty once every sender is gone and the queue is
 * drained, so a test that loops on recv must give up its own sender to end. Once the receiver is
 * gone, send returns an error.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brrap {
namespace {

TEST(Channel, KeepsEachSendersOrderAcrossThreads) {
  auto [sender, receiver] = make_channel<std::pair<int, int>>();
  constexpr int kSenders = 4, kEach = 5000;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s)
    threads.emplace_back([s, tx = sender] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send({s, i}));
    });
  { auto drop = std::move(sender); }

  std::vector<int> next(kSenders, 0);
  int received = 0;
  // Ends after message 20000, when the four threads' copies are gone; a sender still held here
  // would block it forever.
  while (auto message = receiver.recv()) {
    auto [s, i] = *message;
    ASSERT_EQ(i, next[s]) << "sender " << s << " out of order";
    ++next[s];
    ++received;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(received, kSenders * kEach);
}

TEST(Channel, MessagesSentBeforeTheReceiverRunsWaitForIt) {
  auto [sender, receiver] = make_channel<int>();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(i));

  std::vector<int> seen;
  std::thread worker([&seen, rx = std::move(receiver)]() mutable {
    while (auto value = rx.recv()) seen.push_back(*value);
  });
  ASSERT_TRUE(sender.send(3));
  { auto drop = std::move(sender); }
  worker.join();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Channel, RecvBlocksUntilASendArrives) {
  auto [sender, receiver] = make_channel<int>();
  std::atomic<bool> got{false};
  std::thread worker([&, rx = std::move(receiver)]() mutable {
    auto value = rx.recv();
    got = value.has_value() && *value == 7;
  });
  // A worker slow to start also leaves got false, so a busy machine cannot fail the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  ASSERT_TRUE(sender.send(7));
  worker.join();
  EXPECT_TRUE(got);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<int>();
  auto second = sender;
  // Left unreceived: the channel closes with a message still queued.
  ASSERT_TRUE(sender.send(1));
  { auto drop = std::move(receiver); }
  for (const auto* tx : {&sender, &second}) {
    auto result = tx->send(2);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "sending on a closed channel");
  }
}

}  // namespace
}  // namespace brrap
