/*
 * Pins the byte layout shared between the library and the driver. Each request number is split
 * with the kernel's _IOC_* macros into direction, type letter, number and payload size. Each
 * request record is checked either by copying it to raw bytes or with offsetof, so a changed field
 * order, width or padding fails here. Bytes is the one shared helper, and the tests keep no state
 * between them.
 */
#include "core/qz_driver_ioctl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace qzsml;

// Copies the whole object representation, padding included, so a test can index single bytes; the
// expected byte arrays assume a little-endian host.
template <typename T>
std::vector<unsigned char> Bytes(const T& record) {
  std::vector<unsigned char> bytes(sizeof(T));
  std::memcpy(bytes.data(), &record, sizeof(T));
  return bytes;
}

TEST(DriverRequests, NumbersDecodeToDirectionTypeNumberAndSize) {
  struct Case {
    unsigned long request;
    unsigned dir;
    char type;
    unsigned nr;
    unsigned size;
  };
  // Most requests both send and receive their record, so their direction is both bits together;
  // destroy-event is the one write-only case.
  const unsigned rw = _IOC_READ | _IOC_WRITE;
  const Case cases[] = {
      {kQzgvmIoctlMapRing, rw, 'V', 8, 32},
      {kQzcdIoctlMapRingByGpuId, rw, 'K', 40, 96},
      {kQzcdIoctlMapRingRegions, rw, 'K', 59, 16},
      {kQzcdIoctlUpdateFirmware, rw, 'K', 29, 1040},
      {kQzcdIoctlUpdatePptable, rw, 'K', 33, 1040},
      {kQzgvmIoctlUpdateFirmware, rw, 'V', 7, 1040},
      {kQzgvmIoctlUpdatePptable, rw, 'V', 9, 1040},
      {kQzcdIoctlCreateEvent, rw, 'K', 5, 32},
      {kQzcdIoctlDestroyEvent, _IOC_WRITE, 'K', 6, 8},
      {kQzcdIoctlWaitEvent, rw, 'K', 9, 24},
      {kQzcdIoctlSubmitEvent, rw, 'K', 26, 64},
      {kQzcdIoctlSetupEvents, rw, 'K', 30, 8},
  };
  for (const auto& c : cases) {
    // Prints the request number in hex, so a failing row of the table can be told apart.
    SCOPED_TRACE(::testing::Message() << std::hex << c.request);
    EXPECT_EQ(_IOC_DIR(c.request), c.dir);
    // _IOC_TYPE yields an unsigned field, so the letter is widened before comparing.
    EXPECT_EQ(_IOC_TYPE(c.request), static_cast<unsigned>(c.type));
    EXPECT_EQ(_IOC_NR(c.request), c.nr);
    EXPECT_EQ(_IOC_SIZE(c.request), c.size);
  }
}

TEST(DriverRequests, GvmRingRequestBytes) {
  QzGvmRingMapRequest request{};
  // 0x300 stored little-endian gives 00 03 00 00 in the first four bytes; die and smpId then take
  // bytes 4 and 5, and bytes 6 and 7 stay zero.
  request.key = 0x300;  // bus id 0000:03:00.0
  request.die = 1;
  request.smpId = 1;
  const std::vector<unsigned char> head = {0x00, 0x03, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00};
  auto bytes = Bytes(request);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8), head);
  EXPECT_EQ(offsetof(QzGvmRingMapRequest, mapOffset), 8u);
  EXPECT_EQ(offsetof(QzGvmRingMapRequest, mapLength), 16u);
}

TEST(DriverRequests, RingWindowFieldsAtTheirOffsets) {
  QzGpuRingMapRequest request{};
  // (1 << 16) | 7 is 0x10007, stored as 07 00 01 00, which is why byte 2 reads 1.
  request.key = (1u << 16) | 7u;
  request.windowStart = 0x1f4200000ULL;
  request.mapLength = 0x800000;
  request.mapOffset = 0x1000;
  auto bytes = Bytes(request);
  std::uint64_t window = 0;
  std::uint32_t length = 0;
  std::uint64_t offset = 0;
  // The fields are read back at fixed offsets 8, 16 and 24 rather than through their names, so a
  // moved field is caught.
  std::memcpy(&window, bytes.data() + 8, 8);
  std::memcpy(&length, bytes.data() + 16, 4);
  std::memcpy(&offset, bytes.data() + 24, 8);
  EXPECT_EQ(window, 0x1f4200000ULL);
  EXPECT_EQ(length, 0x800000u);
  EXPECT_EQ(offset, 0x1000u);
  EXPECT_EQ(bytes[2], 1u);  // the die sits in bits 16 and up of the key

  QzRingEntry entry{};
  entry.ringId = 5;
  entry.mapLength = 0x200000;
  auto entryBytes = Bytes(entry);
  EXPECT_EQ(entryBytes[0], 5u);
  // 0x200000 is stored as 00 00 20 00, so its third byte reads 0x20; this places mapLength at
  // offset 16 of the entry.
  EXPECT_EQ(entryBytes[16 + 2], 0x20u);
  EXPECT_EQ(offsetof(QzRingRegionRequest, entries), 8u);
}

TEST(DriverRequests, UpdatePathPlacementPerDevice) {
  QzSmlUpdateIoctlInfo qzcd{};
  std::strcpy(qzcd.path.qzcd, "/tmp/fw.bin");
  QzSmlUpdateIoctlInfo qzgvm{};
  std::strcpy(qzgvm.path.qzgvm.text, "/tmp/fw.bin");
  auto a = Bytes(qzcd);
  auto b = Bytes(qzgvm);
  // The qzcd form puts the path at byte 14, and the qzgvm form one byte later with a zero before
  // it; the memcmp covers the terminator too.
  EXPECT_EQ(a[14], '/');
  EXPECT_EQ(b[14], 0u);
  EXPECT_EQ(b[15], '/');
  EXPECT_EQ(std::memcmp(a.data() + 14, b.data() + 15, sizeof("/tmp/fw.bin")), 0);
  // status and flags take bytes 12 and 13, directly before the path bytes.
  EXPECT_EQ(offsetof(QzSmlUpdateIoctlInfo, status), 12u);
  EXPECT_EQ(offsetof(QzSmlUpdateIoctlInfo, flags), 13u);
}

TEST(DriverRequests, EventRecordOffsets) {
  EXPECT_EQ(offsetof(QzEventCreateRequest, eventType), 12u);
  EXPECT_EQ(offsetof(QzEventCreateRequest, eventId), 24u);
  EXPECT_EQ(offsetof(QzEventWaitRequest, timeoutMs), 16u);
  EXPECT_EQ(offsetof(QzEventWaitRequest, waitResult), 20u);
  EXPECT_EQ(offsetof(QzEventSubmitRequest, allOnes), 24u);
  EXPECT_EQ(offsetof(QzEventSubmitRequest, one), 32u);
  EXPECT_EQ(offsetof(QzEventSubmitRequest, valueC), 44u);
  EXPECT_EQ(offsetof(QzEventSubmitRequest, gpuId), 60u);
}

}  // namespace
