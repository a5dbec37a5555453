/*
 * Checks how the library carves one arena into aligned buffers, fills its lookup tables and
 * reports errors. The layout tests walk the carve list with a running offset and compare it with
 * the arena size and the live buffer pointers. Message tests clear the captured text first, then
 * match what a single call printed. The fixture tests rely on a started library, while the last
 * test resets it and starts it under a forced allocation failure.
 */
#include "engine/probe.h"
#include "zeb_fixture.h"

TEST(ArenaTable, CarveListFitsTheArenaInOrder) {
  uint32_t offset = 0;
  int expectedId = 0;
  for (const NArenaRow& r : arenaCarveTable) {
    EXPECT_EQ(r.id, expectedId++);
    EXPECT_EQ(offset % 4, 0u);
    // Rounds up to the row's alignment, then adds its size: offset 12 with align 8 starts at 16.
    offset = (offset + r.align - 1) / r.align * r.align + r.elements * r.elementBytes;
  }
  EXPECT_LE(offset, kArenaBytes);
  // Sizes the users rely on.
  EXPECT_EQ(arenaCarveTable[AB_IMAGE_A].elements * 4, 5242880u);
  EXPECT_EQ(arenaCarveTable[AB_STAGETABLE].elements, uint32_t(kStageIds));
  EXPECT_EQ(arenaCarveTable[AB_RECIPROCAL].elements, 10273u);
}

TEST_F(ZebTest, ArenaBuffersArePrefixSumsOfTheCarveList) {
  uint32_t offset = 0;
  for (const NArenaRow& r : arenaCarveTable) {
    offset = (offset + r.align - 1) / r.align * r.align;
    EXPECT_EQ(static_cast<uint8_t*>(nLib.buffers[r.id]) - nLib.arena, ptrdiff_t(offset)) << r.id;
    offset += r.elements * r.elementBytes;
  }
}

TEST_F(ZebTest, TablesFilledAtStart) {
  const float* recip = reciprocalTable();
  // Index 0 has no reciprocal, so the table holds a finite 65536 there.
  EXPECT_EQ(recip[0], 65536.0f);
  EXPECT_EQ(recip[1], 1.0f);
  EXPECT_EQ(recip[10272], 1.0f / 10272.0f);
  const uint32_t* rep = byteReplicateTable();
  EXPECT_EQ(rep[0], 0u);
  EXPECT_EQ(rep[0x5a], 0x5a5a5a5au);
  EXPECT_EQ(rep[255], 0xffffffffu);
  EXPECT_NE(ZebSeams::messages.find("zeb: alloc b31e7c @ "), std::string::npos);
}

TEST_F(ZebTest, UnfilledArenaBytesAreZero) {
  const uint8_t* a = arenaBuffer<uint8_t>(AB_IMAGE_A);
  // The odd stride samples the buffer cheaply while still landing on every byte position within a
  // word.
  for (uint32_t i = 0; i < 5242880; i += 4093) ASSERT_EQ(a[i], 0);
}

TEST_F(ZebTest, NullFreesPrintAndDoNothing) {
  ZebSeams::messages.clear();
  _Nfree(nullptr);
  _NfreeU(nullptr);
  EXPECT_EQ(ZebSeams::messages, "_Nfree: NULL ptr!\n_NfreeU: NULL ptr!\n");
}

TEST_F(ZebTest, RegisterAllocKeepsPreviousFreeOnNull) {
  NFreeFn before = nLib.free;
  engine::clearDebugLog();
  ZebSeams::messages.clear();
  _NRegisterAlloc(nLib.allocate, nullptr);
  EXPECT_EQ(nLib.free, before);
  EXPECT_EQ(engine::debugBreaks(), 1u);
  EXPECT_NE(ZebSeams::messages.find("_NRegisterAlloc: no free func!\n"), std::string::npos);
  EXPECT_NE(ZebSeams::messages.find("_NRegisterAlloc: alloc "), std::string::npos);
}

TEST_F(ZebTest, AbortPrintsFullAddressesAndCounts) {
  ZebSeams::messages.clear();
  uint32_t before = nLib.abortCount;
  // The address needs more than 32 bits; a truncated print would show 0x3456789a.
  _NAbort(reinterpret_cast<void*>(uintptr_t(0x123456789aULL)), nullptr);
  EXPECT_EQ(nLib.abortCount, before + 1);
  EXPECT_EQ(ZebSeams::messages, "abort: pS, pPipe: 0x123456789a 0x0\n");
}

TEST(LibraryUtilities, LowestBitNumber) {
  EXPECT_EQ(_NLowestBitNumber(0), 0);
  EXPECT_EQ(_NLowestBitNumber(1), 1);
  EXPECT_EQ(_NLowestBitNumber(0x80000000u), 32);
  // Positions count from one, leaving 0 for no bit set: 0x50 is binary 1010000, so bit index 4
  // gives 5.
  EXPECT_EQ(_NLowestBitNumber(0x50), 5);
}

TEST(LibraryStart, ArenaFailureLeavesNoBuffers) {
  _NResetLibrary();
  engine::failNth(engine::Fault::Alloc, 1);
  nHostServices.debugMessage = ZebSeams::captureMessage;
  ZebSeams::messages.clear();
  EXPECT_EQ(_NAllocData(), 0);
  EXPECT_EQ(nLib.buffers[0], nullptr);
  EXPECT_EQ(ZebSeams::messages, "zeb: can't alloc b31e7c\n");
  // Faults are global, so clear them before later tests allocate.
  engine::clearFaults();
  _NResetLibrary();
}
