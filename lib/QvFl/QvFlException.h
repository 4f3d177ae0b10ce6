// The record-file library's only exception: readers and writer steps raise it,
// every export catches it and returns code + subCode.
#pragma once

#include <cstdint>

struct QVFL_Exception {
  int32_t code = 0;
  int32_t subCode = 0;

  explicit QVFL_Exception(int32_t c, int32_t sub = 0) : code(c), subCode(sub) {}
  int32_t Result() const { return code + subCode; }
};

namespace qvfl {

// Result codes of the exports.
constexpr int32_t kOk = 0;
constexpr int32_t kUnsupportedModel = 30;
constexpr int32_t kUnsupportedModelKL = 30000;
constexpr int32_t kWriterStep = 1000;
constexpr int32_t kInput = 10000;
// A failure that is not a QVFL_Exception (memory exhaustion, a standard-library
// error); no exception leaves an export.
constexpr int32_t kInternalError = 9999;

[[noreturn]] inline void RaiseInput(int32_t code) {
  throw QVFL_Exception(kInput, code);
}
[[noreturn]] inline void RaiseStep(int32_t step) {
  throw QVFL_Exception(kWriterStep, step);
}

}  // namespace qvfl
