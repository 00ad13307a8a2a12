#pragma once
// Expects a camera-core call to throw the exception built from this text and
// code.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/camera_failure.h"

inline void expectCameraRefusal(const std::function<void()>& call, const std::string& text,
                                uint32_t code) {
  const auto failure = cameraFailure(call);
  ASSERT_TRUE(failure) << "no exception, expected: " << text;
  EXPECT_EQ(failure->what(), coreMessage(text));
  EXPECT_EQ(failure->code(), code) << text;
}
