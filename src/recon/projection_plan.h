// The two ways of back-projecting a filtered sinogram, and the plans that
// hold what every layer of a run shares.
//
//   direct   recon/back_projection.h: each pixel sums the views, linearly
//            interpolated; O(width^2 x views).
//   fourier  recon/fourier_projection.h: the same sum built in the Fourier
//            domain on an oversampled grid; O(width^2 log width), the same
//            slice to about 0.1 % (RMS).
//
// A plan is built once for a width, a number of views and a start angle
// (and a filter plan for a width, views and window) and shared, read only,
// by every layer and thread that has those: volumescan keeps one of each
// per width in a ReconPlans.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "recon/back_projection.h"
#include "recon/fourier_projection.h"
#include "recon/ramp_filter.h"

namespace recon {

enum class Method { kDirect = 0, kFourier = 1 };

// What slicebuild and volumescan use when no method is given.
constexpr Method kDefaultMethod = Method::kDirect;

// "direct" or "fourier"; false for anything else.
bool ParseMethod(const std::string& name, Method& method);
const char* MethodName(Method method);

class ProjectionPlan {
 public:
  // theta0 in degrees; throws fault::Fault for sizes out of range.
  ProjectionPlan(Method method, int width, int rows, double theta0_degrees);

  Method method() const { return method_; }
  int width() const { return width_; }
  int rows() const { return rows_; }

  // `filtered` (of the plan's width and views, checked by
  // CheckFilteredValues) back-projected.  threads 0: every hardware thread.
  Slice Project(const FilteredSinogram& filtered, unsigned threads = 0) const;

 private:
  Method method_;
  int width_, rows_;
  std::unique_ptr<const DirectPlan> direct_;
  std::unique_ptr<const FourierPlan> fourier_;
};

// The plans of a run of many layers, one of each kind per width (a range
// whose axis moves may see a few widths), built when a layer first needs
// one and shared by all the layers' threads.
class ReconPlans {
 public:
  ReconPlans(Method method, Window window, int rows, double theta0_degrees)
      : method_(method), window_(window), rows_(rows), theta0_(theta0_degrees) {}

  const FilterPlan& Filter(int width);
  const ProjectionPlan& Projection(int width);

 private:
  Method method_;
  Window window_;
  int rows_;
  double theta0_;
  std::mutex mutex_;
  std::map<int, std::unique_ptr<const FilterPlan>> filters_;
  std::map<int, std::unique_ptr<const ProjectionPlan>> projections_;
};

}  // namespace recon
