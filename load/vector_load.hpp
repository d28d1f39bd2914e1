#pragma once
// The vector phase of the math test at full load: fused multiply-adds over small matrices, single
// and double precision, on the widest vector unit the processor has. Every result is compared
// bit for bit with one the same kernel computed on two processors before the start.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "load/math_load.hpp"
#include "platform/host_view.hpp"

namespace tervik {

// Narrowest first. The baseline multiplies and adds apart (x86-64 without FMA, or elsewhere).
enum class VectorPath { baseline, avx2, avx512 };

// "Baseline", "AVX2", "AVX-512".
std::string_view vectorPathName(VectorPath path);
// How wide its vectors are: 512, 256, 128 (64 where the baseline is plain scalar code).
unsigned vectorPathBits(VectorPath path);
// The paths this processor can run, narrowest first; always the baseline.
std::vector<VectorPath> vectorPathsSupported();
// The widest path the processor has, or `forced` ("avx512", "avx2", "baseline") when it is one
// it has; a name it does not have or does not know leaves the widest.
VectorPath chooseVectorPath(std::string_view forced = {});
// What is wrong with a TERVIK_VECTOR value that names no path, with the names it takes; none
// for a path's name or an empty value.
std::optional<std::string> unknownVectorPath(std::string_view forced);

// One tile: C (rows x columns) += A (rows x depth) times B (depth x columns), `rounds` times
// over. Each element of C is one chain of operations in a fixed order, so every FMA path gives
// the same bits whatever its width.
inline constexpr int kTileRows = 6;
inline constexpr int kTileDepth = 16;
inline constexpr int kSingleColumns = 64;  // a row of four 512-bit vectors in either precision
inline constexpr int kDoubleColumns = 32;
// Rounds of one block: about a third of a millisecond on one AVX-512 core.
inline constexpr int kVectorRounds = 2048;
// Problems with inputs of their own; the workers go round them.
inline constexpr int kVectorProblems = 4;

struct VectorProblem {
  std::array<float, kTileRows * kTileDepth> singleA{};
  std::array<float, kTileDepth * kSingleColumns> singleB{};
  std::array<float, kTileRows * kSingleColumns> singleC{};
  std::array<double, kTileRows * kTileDepth> doubleA{};
  std::array<double, kTileDepth * kDoubleColumns> doubleB{};
  std::array<double, kTileRows * kDoubleColumns> doubleC{};
};

struct VectorResult {
  std::array<float, kTileRows * kSingleColumns> single{};
  std::array<double, kTileRows * kDoubleColumns> dbl{};
};

// Problem `number` (from 1): random mantissas and signs, magnitudes in [1/8, 1/4), so a block's
// sums grow by a fraction of one a round and stay finite and far above their last bit.
VectorProblem vectorProblem(int number);
// Both precisions of `problem`, `rounds` rounds on `path`. Pre: `path` is supported.
VectorResult runVectorKernel(VectorPath path, const VectorProblem& problem, int rounds);
// Floating-point operations of one block of `rounds`: two per multiply-add of each lane.
std::uint64_t vectorKernelFlops(int rounds);

struct VectorLoadCounters {
  std::atomic<std::uint64_t> blocks{0};  // blocks compared, all threads
  std::atomic<std::uint64_t> mismatches{0};
};

// Where one block is computed, as the test seam sees it.
struct VectorPoint {
  unsigned thread = 0;      // the worker (for a repeat: the worker whose block it repeats)
  int processor = -1;       // the processor it is held on; -1 when it could not be held on one
  std::uint64_t block = 0;  // that worker's block, from 1; 0 for the reference and the repeats
  int problem = 1;
  bool reference = false;  // computed for the reference
  int repeat = 0;          // of a reference (1, 2) or of a repeat after a mismatch (from 1)
};

struct VectorLoadOptions {
  unsigned threads = 1;
  // Each thread starts blocks until this much time has passed since the start, and runs every
  // problem at least once.
  double seconds = 0;
  // When not zero, each thread runs exactly this many blocks whatever the time.
  std::uint64_t blocks = 0;
  VectorPath path = VectorPath::baseline;
  int rounds = kVectorRounds;
  // Each worker's blocks in earlier phases of the same test: its blocks number on from them.
  std::vector<std::uint64_t> blocksBefore{};
  // As MathLoadOptions.
  std::vector<unsigned> processors{};
  std::filesystem::path sysRoot{HostView{}.sys};
  // Test seam, empty in the product: sees every block's result (the references and the repeats
  // too) before it is compared.
  std::function<void(const VectorPoint& point, VectorResult& result)> perturb{};
};

// The first element that differs between two results.
struct VectorDifference {
  int problem = 1;
  bool dbl = false;  // double precision, else single
  int element = 0;   // row * columns + column
  std::uint64_t expectedBits = 0;
  std::uint64_t foundBits = 0;
};

struct VectorFault {
  unsigned thread = 0;
  int processor = -1;
  std::uint64_t block = 0;
  VectorDifference difference{};
};

// The two processors the reference was computed on, and where the second differs.
struct VectorDisagreement {
  int first = -1;  // -1 when the thread could not be held on it
  int second = -1;
  VectorDifference difference{};  // expected: the first's, found: the second's
};

struct VectorLoadResult {
  std::uint64_t blocks = 0;                          // blocks compared
  std::uint64_t flops = 0;                           // of the blocks compared
  std::uint64_t mismatches = 0;                      // elements wrong; a disagreement's too
  std::vector<VectorFault> faults{};                 // the first ones, at most kMathFaultsKept
  std::optional<VectorDisagreement> disagreement{};  // then no worker ran
  std::optional<MathRepeat> repeatSame{};
  std::optional<MathRepeat> repeatOther{};
  std::vector<std::uint64_t> threadBlocks{};  // each worker's blocks in this call
  std::vector<int> workerProcessors{};
  double seconds = 0;  // the workers' wall time
  bool aborted = false;
  int error = 0;

  double gflops() const { return seconds > 0 ? static_cast<double>(flops) / seconds / 1e9 : 0; }
};

// Computes the reference on two processors (on other cores where there are), then runs the
// workers as runMathLoad does. When the two references differ no worker runs. After the workers,
// the first fault's block is computed again on its processor and on another.
VectorLoadResult runVectorLoad(const VectorLoadOptions& options, VectorLoadCounters& counters,
                               const std::function<bool()>& tick);

}  // namespace tervik
