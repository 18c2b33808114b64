// A small random source whose numbers depend only on the seed: the same seed gives the same books
// on every machine and compiler (the standard library's distributions do not promise that).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace lumeo::sampledata {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  // splitmix64
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A whole number from lo to hi, both included.
  int64_t Int(int64_t lo, int64_t hi) {
    if (hi <= lo) return lo;
    return lo + int64_t(Next() % uint64_t(hi - lo + 1));
  }
  // In [0, 1).
  double Unit() { return double(Next() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Unit() < p; }
  // Number of events in a period whose mean is given.
  int Poisson(double mean) {
    if (mean <= 0) return 0;
    if (mean > 30) {  // split, so that exp() stays far from underflow
      int n = 0;
      while (mean > 30) {
        n += Poisson(30);
        mean -= 30;
      }
      return n + Poisson(mean);
    }
    double limit = std::exp(-mean), p = 1;
    int k = 0;
    while (true) {
      p *= Unit();
      if (p <= limit) return k;
      k++;
    }
  }
  // An index drawn by weight (weights > 0); cumulative holds running sums of the weights.
  size_t Weighted(const std::vector<double>& cumulative) {
    double x = Unit() * cumulative.back();
    size_t lo = 0, hi = cumulative.size() - 1;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (cumulative[mid] > x) hi = mid; else lo = mid + 1;
    }
    return lo;
  }
  // A separate stream, so that adding draws in one part leaves another unchanged.
  Rng Fork(uint64_t salt) { return Rng(Next() ^ (salt * 0xD1B54A32D192ED03ULL)); }

 private:
  uint64_t state_;
};

}  // namespace lumeo::sampledata
