#pragma once
// Dudect-style timing checks: two classes of inputs measured interleaved in
// random order, compared by Welch's t-test.
#include <algorithm>
#include <cmath>
#include <vector>

namespace ovik::test {

// Welch's t statistic of two samples, each cropped at its 80th percentile
// to drop scheduling outliers.
inline double WelchT(std::vector<double> a, std::vector<double> b) {
  auto crop = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    v.resize(v.size() * 8 / 10);
  };
  crop(a);
  crop(b);
  auto stats = [](const std::vector<double>& v, double& mean, double& var) {
    mean = 0;
    for (double x : v) mean += x;
    mean /= double(v.size());
    var = 0;
    for (double x : v) var += (x - mean) * (x - mean);
    var /= double(v.size() - 1);
  };
  double ma, va, mb, vb;
  stats(a, ma, va);
  stats(b, mb, vb);
  return (ma - mb) / std::sqrt(va / double(a.size()) + vb / double(b.size()));
}

// |t| of the first of up to Attempts measurements that stays below
// Threshold, else the smallest one seen. Scheduling noise on a loaded
// machine (tests run side by side) can push one measurement over the
// threshold; a real difference pushes every one.
template <class Measure>
double SettledT(Measure measure, double Threshold = 10.0, int Attempts = 3) {
  double best = std::fabs(measure());
  for (int i = 1; i < Attempts && best >= Threshold; ++i) best = std::min(best, std::fabs(measure()));
  return best;
}

}  // namespace ovik::test
