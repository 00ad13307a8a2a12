#pragma once
// Helpers for tests of the simulated camera access library: they call it the
// way the camera core does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_control.h"
#include "platform/tq5_cam.h"

struct OpenSearch {
  int32_t result = 0;
  TQ5_CAMERA camera = nullptr;
  int attempts = 0;
};

inline OpenRequest openRequest(uint16_t interfaceType, uint16_t number) {
  OpenRequest request{};
  request.wSize = sizeof request;
  request.wInterfaceType = interfaceType;
  request.wCameraNumber = number;
  request.wCameraNumAtInterface = number;
  return request;
}

// The camera core's search: interfaces in its order, camera numbers 0 to 63.
inline OpenSearch openNext() {
  OpenSearch search;
  for (uint16_t interfaceType : {1, 2, 3, 4, 5, 6, 7, 8, 11}) {
    for (uint16_t number = 0; number < 64; ++number) {
      OpenRequest request = openRequest(interfaceType, number);
      ++search.attempts;
      search.result = tq5_open_camera(&search.camera, &request);
      if (search.result == 0) return search;
      if ((static_cast<uint32_t>(search.result) & 0x8000FFFF) != 0x80002001) break;
    }
  }
  search.camera = nullptr;
  return search;
}

inline std::string cameraName(TQ5_CAMERA camera) {
  char name[260] = {};
  EXPECT_EQ(tq5_get_camera_name(camera, name, sizeof name), 0);
  return name;
}

inline CameraTypeInfo cameraType(TQ5_CAMERA camera) {
  CameraTypeInfo type{};
  type.wSize = sizeof type;
  EXPECT_EQ(tq5_get_camera_type(camera, &type), 0);
  return type;
}

inline QORV_Description description(TQ5_CAMERA camera) {
  QORV_Description description{};
  description.wSize = sizeof description;
  EXPECT_EQ(tq5_get_description(camera, &description), 0);
  return description;
}

class SimCameraTest : public ::testing::Test {
 protected:
  void TearDown() override {
    tq5_cleanup();
    qorv::platform::clearFaults();
  }

  // A fresh bus with these cameras, started.
  void attach(const std::vector<std::string>& models) {
    tq5_cleanup();
    qorv::platform::sim::attachCameras(models);
    ASSERT_EQ(tq5_startup(), 0);
  }

  TQ5_CAMERA openFirst() {
    OpenSearch search = openNext();
    EXPECT_EQ(search.result, 0);
    return search.camera;
  }

  // One camera of this model alone on the bus, open.
  TQ5_CAMERA openModel(const std::string& model) {
    attach({model});
    return openFirst();
  }
};
