#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tags/PLCTagNumber.h"
#include "tests/common/TagSetup.h"
#include "tests/protocol/ProtocolFixture.h"

using namespace fixture;

namespace {

using testsupport::MakeTag;

// Scan threads over registered tags while the main thread reads, writes,
// queues and switches automatic reading, and a tag goes away with requests
// in flight; the driver goes last while tags are still registered. Run under
// the thread sanitizer, it shows any race between the driver's threads, the
// tags and the dispatcher.
TEST(ProtocolSoak, ThreadsAndMainThreadShareTheDriverWithoutRaceOrDeadlock) {
  auto D = std::make_unique<TMemDriver>();
  TMemPort Port;
  D->SetCommunicationPort(&Port);
  Port.SetActive(true);
  D->OnScan = [](std::int32_t& NeedSleep) { NeedSleep = 1; };

  std::vector<std::unique_ptr<TPLCTagNumber>> Tags;
  for (std::int32_t I = 0; I < 6; ++I) {
    Tags.push_back(MakeTag(D.get(), {.Address = I, .WriteFunction = 6, .UpdateTime = 2 + 3 * I}));
    Tags.back()->SetAutoWrite(I % 2 == 0);
    Tags.back()->SetAutoRead(I % 3 != 0);
  }

  // The device changes on its own.
  std::atomic<bool> Stop{false};
  std::thread Device([&] {
    double V = 0;
    while (!Stop) {
      {
        std::lock_guard<std::mutex> G(D->MemoryLock);
        for (std::int32_t A = 0; A < 6; ++A) D->Memory[A] = V + A;
      }
      V += 1;
      std::this_thread::yield();
    }
  });

  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  std::uint32_t Step = 0;
  while (std::chrono::steady_clock::now() < End) {
    TPLCTagNumber& T = *Tags[Step % Tags.size()];
    switch (Step % 6) {
      case 0:
        T.Read();
        break;
      case 1:
        T.Write(static_cast<double>(Step % 1000));
        break;
      case 2:
        T.SetAutoRead(!T.GetAutoRead());
        break;
      case 3:
        T.SetValue(static_cast<double>(Step % 500));
        break;
      case 4:
        T.ScanRead();
        break;
      case 5: {
        // A short-lived tag: its queued outcomes must never reach it.
        auto Brief = MakeTag(D.get(), {.Address = 9, .WriteFunction = 6, .UpdateTime = 5});
        Brief->SetAutoWrite(true);
        Brief->SetValue(1);
        Brief->ScanRead();
        Brief->SetAutoRead(true);
        break;
      }
    }
    platform::CheckSynchronize(Step % 4 == 0 ? 1 : 0);
    ++Step;
  }
  Stop = true;
  Device.join();

  std::uint32_t ReadsOk = 0, WritesOk = 0, Scanned = 0;
  for (auto& T : Tags) {
    ReadsOk += T->GetCommReadsOK();
    WritesOk += T->GetCommWritesOk();
    if (T->GetLastASyncReadStatus() == ioOk) ++Scanned;
  }
  EXPECT_GT(ReadsOk, 0u);
  EXPECT_GT(WritesOk, 0u);
  EXPECT_GT(Scanned, 0u);

  D.reset();
  for (auto& T : Tags) EXPECT_EQ(nullptr, T->GetProtocolDriver());
}

}  // namespace
