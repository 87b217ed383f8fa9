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

}  // namespace ovik::test
