#include <gtest/gtest.h>

#include "commport/CommPortTypes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BYTES, CopiesShareAndSizingGivesStorageOfItsOwn) {
  BYTES A{1, 2, 3};
  BYTES B = A;
  EXPECT_TRUE(B.SharesWith(A));
  B[0] = 9;  // seen by every sharer
  EXPECT_EQ(A.ToVector(), (Bytes{9, 2, 3}));

  B.SetLength(5);  // shared: B gets its own bytes, A keeps its own
  EXPECT_FALSE(B.SharesWith(A));
  EXPECT_EQ(B.ToVector(), (Bytes{9, 2, 3, 0, 0}));
  EXPECT_EQ(A.ToVector(), (Bytes{9, 2, 3}));

  // An array of its own shrinks and grows in place; what the sizing adds is
  // zero, also where it held bytes before.
  const std::uint8_t* Storage = B.Data();
  B[4] = 7;
  B.SetLength(2);
  B.SetLength(5);
  EXPECT_EQ(B.Data(), Storage);
  EXPECT_EQ(B.ToVector(), (Bytes{9, 2, 0, 0, 0}));

  // A sharer of a shrunk array grows into bytes of its own as well.
  B.SetLength(2);
  BYTES C = B;
  C.SetLength(4);
  EXPECT_EQ(C.ToVector(), (Bytes{9, 2, 0, 0}));
  EXPECT_EQ(B.ToVector(), (Bytes{9, 2}));
  EXPECT_TRUE(BYTES(Bytes{9, 2}) == B);
  EXPECT_FALSE(BYTES(Bytes{9, 2, 0}) == B);
}

TEST(BYTES, JoinBytes) {
  EXPECT_EQ(JoinBytes(BYTES{}, BYTES{1, 2, 3}).ToVector(), (Bytes{1, 2, 3}));
  const BYTES A{1, 2, 3}, B{4, 5, 6, 7, 8};
  const BYTES All = JoinBytes(A, B);
  EXPECT_EQ(All.ToVector(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(All.SharesWith(A));
  EXPECT_EQ(A.ToVector(), (Bytes{1, 2, 3}));
  EXPECT_TRUE(JoinBytes(BYTES{}, BYTES{}).Empty());
}

TEST(TIOPacket, CopiesShareTheirByteArrays) {
  TIOPacket P;
  EXPECT_EQ(P.ReadIOResult, iorOK);  // a zero-filled record reads iorOK
  EXPECT_EQ(P.WriteIOResult, iorOK);
  P.BufferToWrite = BYTES{1};
  P.BufferToRead = BYTES{2, 3};
  const TIOPacket Copy = P;
  EXPECT_TRUE(Copy.BufferToWrite.SharesWith(P.BufferToWrite));
  EXPECT_TRUE(Copy.BufferToRead.SharesWith(P.BufferToRead));
}

}  // namespace
