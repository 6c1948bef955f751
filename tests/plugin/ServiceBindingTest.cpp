// The plug-in's copy of the host's services and the bodies of its exports,
// driven through the reference host's tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core.h"
#include "PluginAbi.h"
#include "ReferenceHost.h"

namespace fractal::plugin {
namespace {

using host::CallOrigin;
using host::HostBehaviour;
using host::ReferenceHost;
using host::ServiceCall;
using host::TableLayout;

// Every test starts and ends with nothing bound.
class ServiceBinding : public ::testing::Test {
 protected:
  void SetUp() override { BindServices(nullptr); }
  void TearDown() override { BindServices(nullptr); }
};

// Calls each of the five services once through the bound copy.
void CallEveryService(Host& host) {
  // The dims start at -7 so a GetGridSize that wrote nothing would show; the same heights array
  // goes to both GetHeights and SetHeights, which lets callers compare the recorded addresses.
  GridDims dims = {-7, -7};
  float heights[4] = {1, 2, 3, 4};
  // Rows and columns differ, as do the two spacings, so a swapped pair of arguments shows in the
  // recorded call.
  host.NewGrid(65, 66, 30.5f, 31.25f);
  host.GetGridSize(&dims);
  host.GetHeights(4, heights);
  host.SetHeights(4, heights);
  host.NotifyDone();
}

// Collects each call's text for failure messages.
std::vector<std::string> Texts(const std::vector<ServiceCall>& calls) {
  std::vector<std::string> texts;
  for (const ServiceCall& call : calls) texts.push_back(call.Text());
  return texts;
}

// Every slot of the service copy holds the live table's address.
void ExpectBoundToTheLiveTable(const ReferenceHost& host) {
  for (int slot = 0; slot < kServiceSlots; ++slot) {
    // BoundService reads the plug-in's copy, so equality for every one of the kServiceSlots
    // entries shows the whole table was copied, not only the five slots that are called.
    EXPECT_EQ(BoundService(slot), host.Table()->Entries[slot].Address) << "slot " << slot;
  }
}

// The five services, each reached through the live table, in call order.
void ExpectEveryServiceReachedTheLiveTable(const ReferenceHost& host) {
  const std::vector<ServiceCall>& calls = host.Calls();
  // ASSERT stops before the loop indexes past services when the count is wrong, printing the
  // recorded calls instead.
  ASSERT_EQ(calls.size(), 5u) << ::testing::PrintToString(Texts(calls));
  const char* services[] = {"NewGrid", "GetGridSize", "GetHeights", "SetHeights", "NotifyDone"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].Service, services[i]);
    EXPECT_EQ(calls[i].Origin, CallOrigin::Live) << calls[i].Text();
    EXPECT_EQ(calls[i].Leading, 0) << calls[i].Text();
  }
  EXPECT_TRUE(host.UnexpectedCalls().empty());
}

TEST_F(ServiceBinding, CopiesAll32EntriesAndPassesTheArgumentsThrough) {
  ReferenceHost host;
  BindServices(host.Table());
  ExpectBoundToTheLiveTable(host);

  BoundHost bound;
  CallEveryService(bound);
  ExpectEveryServiceReachedTheLiveTable(host);
  // Calls()[0] is NewGrid because the order was just checked; its fields show the four arguments
  // arrived unchanged and in place.
  const ServiceCall& newGrid = host.Calls()[0];
  EXPECT_EQ(newGrid.Rows, 65);
  EXPECT_EQ(newGrid.Columns, 66);
  EXPECT_EQ(newGrid.SpacingX, 30.5f);
  EXPECT_EQ(newGrid.SpacingY, 31.25f);
  EXPECT_EQ(host.Calls()[2].Count, 4);
  EXPECT_EQ(host.Calls()[3].Count, 4);
  // GetHeights and SetHeights recorded the same address, so the binding passed the caller's
  // pointer straight through.
  EXPECT_EQ(host.Calls()[2].Address, host.Calls()[3].Address);
}

// Calls made after the host overwrites or releases its table still reach the live services, which
// shows BindServices copied the addresses instead of keeping a pointer to the table.
TEST_F(ServiceBinding, WhatTheHostDoesToItsTableAfterwardsChangesNothing) {
  enum class Afterwards { Overwrite, Release };
  for (const Afterwards afterwards : {Afterwards::Overwrite, Afterwards::Release}) {
    ReferenceHost host;
    BindServices(host.Table());
    if (afterwards == Afterwards::Overwrite) host.OverwriteTable();
    if (afterwards == Afterwards::Release) host.ReleaseTable();

    BoundHost bound;
    CallEveryService(bound);
    SCOPED_TRACE(afterwards == Afterwards::Overwrite ? "overwritten" : "released");
    ExpectEveryServiceReachedTheLiveTable(host);
  }
}

TEST_F(ServiceBinding, ATableWithOnlyTheFiveCalledSlotsServesARun) {
  HostBehaviour behaviour;
  behaviour.Layout = TableLayout::FiveOnly;
  ReferenceHost host(behaviour);
  BindServices(host.Table());
  for (int slot = 0; slot < kServiceSlots; ++slot) {
    // With FiveOnly, exactly the called slots are non-null in the copy; every other slot stays
    // null, yet CalledServicesBound still holds.
    EXPECT_EQ(BoundService(slot) != nullptr, IsCalledSlot(slot)) << "slot " << slot;
  }
  EXPECT_TRUE(CalledServicesBound());

  // RunBound hands the bound host to the command and returns the command's result, here 1.
  const std::int32_t result = RunBound([](Host& bound) -> std::int32_t {
    CallEveryService(bound);
    return 1;
  });
  EXPECT_EQ(result, 1);
  ExpectEveryServiceReachedTheLiveTable(host);
}

TEST_F(ServiceBinding, ASecondBindingReplacesEveryAddress) {
  ReferenceHost host;
  BindServices(host.DecoyTable());
  BindServices(host.Table());
  ExpectBoundToTheLiveTable(host);
  BoundHost bound;
  CallEveryService(bound);
  ExpectEveryServiceReachedTheLiveTable(host);

  // And back: the decoy table's services take over.
  host.ClearCalls();
  // Rebinding the decoy redirects the same BoundHost object, so BoundHost reads the copy at each
  // call, not when it is constructed.
  BindServices(host.DecoyTable());
  CallEveryService(bound);
  ASSERT_EQ(host.Calls().size(), 5u);
  for (const ServiceCall& call : host.Calls()) EXPECT_EQ(call.Origin, CallOrigin::Decoy) << call.Text();
}

TEST_F(ServiceBinding, BytesFourToSevenOfAnEntryAreIgnoredOn32BitBuilds) {
  // On a 64-bit build bytes four to seven belong to the address itself, so the case cannot be
  // built.
  if (sizeof(void*) != 4) {
    GTEST_SKIP() << "64-bit build: all 8 bytes of an entry are the service address";
  }
  for (const std::uint32_t padding : {0x00000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    HostBehaviour behaviour;
    behaviour.Padding = padding;
    ReferenceHost host(behaviour);
    // The table really carries the padding.
    std::uint32_t stored;
    // Entries are 8 bytes each, so offset 8 * 5 + 4 reads bytes four to seven of entry 5, where
    // the host wrote the padding.
    std::memcpy(&stored, reinterpret_cast<const unsigned char*>(host.Table()) + 8 * 5 + 4, 4);
    ASSERT_EQ(stored, padding);

    BindServices(host.Table());
    ExpectBoundToTheLiveTable(host);
    BoundHost bound;
    CallEveryService(bound);
    SCOPED_TRACE(padding);
    ExpectEveryServiceReachedTheLiveTable(host);
  }
}

TEST_F(ServiceBinding, ANullTableOrAMissingServiceLeavesRunInert) {
  bool commandRan = false;
  // The lambda captures nothing, so it reaches the local flag through a static pointer.
  static bool* ran;
  ran = &commandRan;
  const PluginCommand command = [](Host&) -> std::int32_t {
    *ran = true;
    return 1;
  };

  // Before any binding (every slot null).
  EXPECT_EQ(RunBound(command), 0);

  // A table without one of the five services.
  ReferenceHost host;
  // Each of the five called slots is nulled in turn on a fresh copy of the table, so exactly one
  // is missing per pass.
  for (const int missing : kCalledSlots) {
    HostServiceTable table = *host.Table();
    table.Entries[missing].Address = nullptr;
    BindServices(&table);
    EXPECT_FALSE(CalledServicesBound()) << "slot " << missing;
    EXPECT_EQ(RunBound(command), 0) << "slot " << missing;
  }

  // A null table clears a complete binding.
  BindServices(host.Table());
  // Clearing must null every slot, not only the five called ones.
  BindServices(nullptr);
  for (int slot = 0; slot < kServiceSlots; ++slot) EXPECT_EQ(BoundService(slot), nullptr);
  EXPECT_EQ(RunBound(command), 0);

  // Across all passes the command never ran and the host recorded no call.
  EXPECT_FALSE(commandRan);
  EXPECT_TRUE(host.Calls().empty());
}

TEST_F(ServiceBinding, RunReturnsTheCommandsResultAndTurnsExceptionsIntoZero) {
  ReferenceHost host;
  BindServices(host.Table());
  struct Case {
    const char* name;
    PluginCommand command;
    std::int32_t result;
  };
  const Case cases[] = {
      {"returns 1", [](Host&) -> std::int32_t { return 1; }, 1},
      {"returns 0", [](Host&) -> std::int32_t { return 0; }, 0},
      {"throws a standard exception",
       [](Host&) -> std::int32_t { throw std::runtime_error("settings store unavailable"); }, 0},
      {"throws a non-standard object", [](Host&) -> std::int32_t { throw 42; }, 0},
      {"throws after a service call",
       [](Host& bound) -> std::int32_t {
         bound.NotifyDone();
         throw std::bad_alloc();
       },
       0},
  };
  // Every throw, standard or not, becomes a result of 0 instead of escaping RunBound.
  for (const Case& c : cases) EXPECT_EQ(RunBound(c.command), c.result) << c.name;
  // A null command also yields 0.
  EXPECT_EQ(RunBound(nullptr), 0);
  // Only the NotifyDone from the last case reached the host; the exception thrown after it does
  // not undo the call.
  ASSERT_EQ(host.Calls().size(), 1u);
  EXPECT_EQ(host.Calls()[0].Text(), "NotifyDone(0)");
}

TEST(Describe, WritesExactlyTheNameWithItsNulAndTheKind) {
  unsigned char buffer[64];
  std::memset(buffer, 0xA5, sizeof buffer);
  std::int32_t kind = -1;
  // Filling the buffer with a known byte shows that DescribeInto writes exactly 27 bytes, the 26
  // characters plus the terminating NUL, and nothing past them.
  DescribeInto(reinterpret_cast<char*>(buffer), &kind);

  EXPECT_EQ(kind, 2);
  EXPECT_EQ(std::memcmp(buffer, "Generate Fractal Landscape", 27), 0);  // NUL included
  for (std::size_t i = 27; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xA5) << "byte " << i;

  // Null arguments are skipped rather than written through.
  DescribeInto(nullptr, &kind);
  DescribeInto(reinterpret_cast<char*>(buffer), nullptr);
  DescribeInto(nullptr, nullptr);
}

}  // namespace
}  // namespace fractal::plugin
