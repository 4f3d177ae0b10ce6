#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "file/KlxFile.h"
#include "file/Pv5File.h"
#include "file/tests/Golden.h"

using namespace quorvel::file;

// Damaged copies of the golden files (bytes changed, cut, counts rewritten)
// must either read or fail with a read Result; under the sanitizer build this
// also shows that no damage makes a reader touch memory it does not own.
TEST(FileDamagedRead, ReadersRefuseOrAcceptButNeverMisbehave) {
  std::mt19937 rng(20261217);
  for (const char* name : {"klx_one_channel.klx", "klx_several_channels.klx", "pv5_one_channel.pvx",
                           "pv5_several_channels.thc"}) {
    SCOPED_TRACE(name);
    const std::string original = golden::ReadAll(std::string("tests/golden/") + name);
    ASSERT_FALSE(original.empty());
    bool isKlx = std::string(name).find("klx_") == 0;
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
      std::string bytes = original;
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        size_t at = rng() % bytes.size();
        switch (rng() % 4) {
          case 0:
            bytes[at] = static_cast<char>(rng());
            break;
          case 1:
            bytes.resize(at);
            break;
          case 2:
            bytes.insert(at, std::string(1 + rng() % 40, static_cast<char>(rng())));
            break;
          default:
            bytes[at] = "0123456789 -\xFF"[rng() % 13];
            break;  // count-like damage
        }
        if (bytes.empty()) bytes = "x";
      }
      std::istringstream in(bytes, std::ios::binary);
      try {
        if (isKlx) {
          KlxFile f;
          f.read(in);
          try {
            f.validate();
          } catch (const FileLibException&) {
          }
        } else {
          Pv5File f;
          f.read(in);
          try {
            f.validate();
          } catch (const FileLibException&) {
          }
        }
      } catch (const Result& r) {
        EXPECT_EQ(r.kind, 52);
        ++refused;
      }
    }
    EXPECT_GT(refused, 0);
  }
}
