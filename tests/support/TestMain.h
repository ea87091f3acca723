#pragma once
// Runs every test of the program; what main() returns. A program that passes but skipped a
// test ends with kSkippedExitCode, which ctest shows as skipped rather than passed.

namespace orvex::test {

inline constexpr int kSkippedExitCode = 77;

int RunAllTests();

} // namespace orvex::test
