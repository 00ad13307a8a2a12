#pragma once
// A fixture for tests of the camera core on the simulated bus: one
// qorv::Camera, opened on a fresh bus and closed before the bus is cleaned up.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "camera/camera.h"
#include "sim_camera_fixture.h"

class CameraCoreTest : public SimCameraTest {
 protected:
  // One camera of this model alone on a fresh bus, opened by the core.
  qorv::Camera& open(const std::string& model) {
    camera_.reset();
    attach({model});
    camera_ = std::make_unique<qorv::Camera>(kAnyInterface, qorv::kAnyCameraNumber);
    return *camera_;
  }
  void TearDown() override {
    camera_.reset();
    SimCameraTest::TearDown();
  }

  std::unique_ptr<qorv::Camera> camera_;
};
