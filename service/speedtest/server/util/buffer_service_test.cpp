#include "speedtest/server/util/buffer_service.h"

#include <gtest/gtest.h>

namespace tv::speedtest::server::util {
namespace {

TEST(SpeedtestBufferServiceTest, GrowsByDoublingAndKeepsOldViews) {
  defaultBufferService svc(524288);
  BufferView old = svc.Get(1000);
  EXPECT_EQ(old.size, 1000u);
  EXPECT_EQ(svc.Capacity(), 524288u);

  BufferView big = svc.Get(700000);
  EXPECT_EQ(big.size, 700000u);
  EXPECT_EQ(svc.Capacity(), 1048576u);
  EXPECT_NE(big.owner, old.owner);
  EXPECT_EQ(old.owner->size(), 524288u);  // the earlier view still holds its buffer

  BufferView small = svc.Get(100);
  EXPECT_EQ(small.owner, big.owner);
  EXPECT_EQ(small.data, big.data);
  EXPECT_EQ(svc.Capacity(), 1048576u);

  // The bytes are random: a 1 MiB buffer of all zeros would be a broken fill.
  size_t zeros = 0;
  for (size_t i = 0; i < big.size; ++i) zeros += big.data[i] == 0;
  EXPECT_LT(zeros, big.size / 100);
}

}  // namespace
}  // namespace tv::speedtest::server::util
