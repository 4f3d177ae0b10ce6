// The chip runtime's latch read for the display fuzz target: bit 3 set.
#include <stdint.h>

extern "C" __attribute__((visibility("default"))) int32_t CP210xRT_ReadLatch(int32_t, uint16_t* latch) {
  if (!latch) return 2;
  *latch = 0x08;
  return 0;
}
