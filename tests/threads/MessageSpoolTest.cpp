/*
 * Checks the order in which TMessageSpool hands out messages, and what peeking does with and
 * without removal. Priority messages come before normal ones, each kind in posting order, and an
 * id range picks the first match without disturbing the rest. The table test goes through Drain,
 * while the others keep a spool at hand to look at it between steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "threads/MessageSpool.h"

namespace {

struct Post {
  std::uint32_t Id;
  bool Priority;
};

// Posts in order, then drains with the given filter (and no filter after
// that) and answers the ids in delivery order.
std::vector<std::uint32_t> Drain(const std::vector<Post>& Posts, std::uint32_t Min = 0,
                                 std::uint32_t Max = 0) {
  TMessageSpool Spool;
  for (const Post& P : Posts) Spool.PostMessage(P.Id, nullptr, nullptr, P.Priority);
  std::vector<std::uint32_t> Out;
  TMSMsg M;
  while (Spool.PeekMessage(M, Min, Max, true)) Out.push_back(M.MsgID);
  while (Spool.PeekMessage(M, 0, 0, true)) Out.push_back(M.MsgID);
  return Out;
}

}  // namespace

TEST(MessageSpool, DeliveryOrder) {
  const bool N = false, P = true;
  struct Case {
    const char* Name;
    std::vector<Post> Posts;
    std::uint32_t Min, Max;
    // Holds both passes of Drain joined. For the range 4..5 over 3, 5, 4 the first pass yields 5,
    // 4, in posting order rather than by id, and the second yields the 3 left behind.
    std::vector<std::uint32_t> Expected;
  } Cases[] = {
      {"priority overtakes the only normal", {{1, N}, {10, P}}, 0, 0, {10, 1}},
      {"N1 P1 N2 P2", {{1, N}, {10, P}, {2, N}, {20, P}}, 0, 0, {10, 20, 1, 2}},
      {"priorities keep their order", {{10, P}, {20, P}}, 0, 0, {10, 20}},
      {"normals keep their order", {{1, N}, {2, N}, {3, N}}, 0, 0, {1, 2, 3}},
      {"filter 4..5 over 3, 5, 4", {{3, N}, {5, N}, {4, N}}, 4, 5, {5, 4, 3}},
      {"one zero bound means no filter", {{3, N}, {5, N}}, 0, 5, {3, 5}},
      {"filter skips priorities too", {{7, P}, {4, N}, {8, P}}, 4, 5, {4, 7, 8}},
  };
  for (const Case& C : Cases) EXPECT_EQ(Drain(C.Posts, C.Min, C.Max), C.Expected) << C.Name;
}

TEST(MessageSpool, FilteredRemovalFromTheMiddleKeepsTheRest) {
  TMessageSpool Spool;
  for (std::uint32_t Id : {3u, 5u, 4u}) Spool.PostMessage(Id, nullptr, nullptr, false);
  TMSMsg M;
  // Both 5 and 4 are in range; 5 wins because it was posted earlier. It has a neighbour on either
  // side, which must be joined up again.
  ASSERT_TRUE(Spool.PeekMessage(M, 4, 5, true));
  EXPECT_EQ(M.MsgID, 5u);
  std::vector<std::uint32_t> Rest;
  while (Spool.PeekMessage(M, 0, 0, true)) Rest.push_back(M.MsgID);
  EXPECT_EQ(Rest, (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(Spool.Count(), 0);
}

TEST(MessageSpool, RemovingTheOnlyNormalThenAPriorityAppends) {
  TMessageSpool Spool;
  Spool.PostMessage(10, nullptr, nullptr, true);
  Spool.PostMessage(1, nullptr, nullptr, false);
  TMSMsg M;
  ASSERT_TRUE(Spool.PeekMessage(M, 1, 1, true));  // the only normal message, at the tail
  // Only priority 10 is left, so it is now the last message as well. 20 has to go behind it, and 2
  // behind 20; a stale tail would lose or misplace them.
  Spool.PostMessage(20, nullptr, nullptr, true);
  Spool.PostMessage(2, nullptr, nullptr, false);
  std::vector<std::uint32_t> Order;
  while (Spool.PeekMessage(M, 0, 0, true)) Order.push_back(M.MsgID);
  EXPECT_EQ(Order, (std::vector<std::uint32_t>{10, 20, 2}));
}

TEST(MessageSpool, PeekWithoutRemovalAndEmptySpool) {
  TMessageSpool Spool;
  TMSMsg M;
  // Marker values: a peek that finds nothing must leave the caller's message as it was.
  M.MsgID = 77;
  M.wParam = 5;
  EXPECT_FALSE(Spool.PeekMessage(M, 0, 0, true));
  EXPECT_EQ(M.MsgID, 77u);
  EXPECT_EQ(M.wParam, 5u);

  int Payload = 0;
  // The two pointers come back as integers, the address of Payload in wParam and the plain number
  // 3 in lParam.
  Spool.PostMessage(9, &Payload, reinterpret_cast<void*>(std::uintptr_t{3}), true);
  // Peeking without removal must give the same message each time and leave the count at 1.
  for (int I = 0; I < 3; ++I) {
    ASSERT_TRUE(Spool.PeekMessage(M, 0, 0, false));
    EXPECT_EQ(M.MsgID, 9u);
    EXPECT_EQ(M.wParam, reinterpret_cast<std::uintptr_t>(&Payload));
    EXPECT_EQ(M.lParam, 3u);
    EXPECT_TRUE(M.Priority);
  }
  EXPECT_EQ(Spool.Count(), 1);
  EXPECT_FALSE(Spool.PeekMessage(M, 1, 2, true));  // nothing in range: stays
  EXPECT_EQ(Spool.Count(), 1);
}
