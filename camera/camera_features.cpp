// Named features and the analogue gain: passed to the camera access library
// as they are; the device checks them (platform/qorv_features.h).

#include <cmath>

#include "camera/camera.h"
#include "camera/camera_exception.h"

namespace qorv {

std::vector<FeatureInfo> Camera::getFeatures() const {
  std::vector<FeatureInfo> features;
  throwIfFailed(tq5_get_features(handle(), &features));
  return features;
}

FeatureInfo Camera::getFeature(const std::string& name) const {
  FeatureInfo feature;
  throwIfFailed(tq5_get_feature(handle(), name.c_str(), &feature));
  return feature;
}

void Camera::setFeature(const std::string& name, const std::string& value) {
  throwIfFailed(tq5_set_feature(handle(), name.c_str(), value.c_str()));
}

double Camera::getGain() const {
  double gain = 0;
  throwIfFailed(tq5_get_gain(handle(), &gain));
  return gain;
}

void Camera::setGain(double gain) {
  if (!std::isfinite(gain))
    throw CameraException("invalid gain: not a number", kErrInvalidArgument);
  throwIfFailed(tq5_set_gain(handle(), gain));
}

}  // namespace qorv
