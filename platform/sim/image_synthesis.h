#pragma once
// The simulated sensor's scene: a diagonal brightness gradient with a bright
// spot that circles the sensor centre once every 60 frames, seen through the
// camera's exposure, region of interest, binning and (on a colour sensor) its
// Bayer mosaic, with shot and read noise from a generator seeded by the
// camera's serial number and the image number, so that a frame is the same
// every time it is taken with the same settings.
//
// Brightness: a scene value v (0.15 to 0.85 on the gradient, up to 0.8 more
// in the spot) gives v x exposure / 20 ms of the full scale above the dark
// offset per sensor pixel, clipped at full scale (the pixel's full well).
// Binned pixels are summed (clipped at the bit depth) or averaged.
// Noise: shot noise from the conversion factor (electrons per count) and a
// read noise of 2 electrons, both gaussian. The analogue gain (a factor)
// multiplies the signal and both noises, as a sensor's amplifier does: the
// shot noise's variance by the gain, the read noise's by its square.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/recorder/recorder_frame.h"
#include "platform/sim/models.h"
#include "platform/sim/sim_camera.h"

namespace qorv::platform::sim {

class SceneSynthesizer {
 public:
  // Geometry, depth and mosaic come from `snapshot` and stay for the recording.
  SceneSynthesizer(const SimModel& model, const AcquisitionSnapshot& snapshot);

  // Frame `number` (1 for the first) taken with the exposure of `now`:
  // resizes `frame` as needed and fills its info and pixels (no stamps).
  void render(uint32_t number, const AcquisitionSnapshot& now, Frame& frame);

 private:
  struct NoiseModel {
    float gain;         // signal counts per sensor-pixel scene unit at this exposure
    float fullScale;    // clip of one sensor pixel, counts above the dark offset
    float binCount;     // sensor pixels per output pixel when summed, else 1
    float varPerCount;  // noise variance per count of signal
    float varFloor;     // read-noise variance
  };
  template <class Pixel>
  void renderImage(uint32_t number, const NoiseModel& noise, uint16_t firstRow, Frame& frame);
  template <class Pixel>
  void renderRow(const NoiseModel& noise, uint16_t y, const float* draws, Pixel* row) const;
  void placeSpot(double phase);

  uint16_t width_, height_, frameHeight_;
  uint16_t roiX0_, roiY0_;
  uint16_t binHorz_, binVert_;
  bool binAverage_;
  uint16_t bitDepth_, maxValue_, darkOffset_;
  uint8_t bytesPerPixel_;
  bool mosaic_;
  uint16_t bayerPhase_;
  uint32_t serial_;
  double sensorWidth_, sensorHeight_;

  // Per column / per row parts of the separable scene (guarded by the
  // caller: one synthesizer per acquisition thread).
  std::vector<float> gradientColumn_, gradientRow_;
  // The tint per column for sensor rows of even (0) and odd (1) parity: the
  // mosaic's channel of each column, or neutral on a monochrome sensor.
  std::array<std::vector<float>, 2> tintRow_;
  std::vector<float> spotColumn_, spotRow_;
  // The generator runs as kNoiseLanes copies, one per band of rows, each
  // started where the one draw sequence of the image enters its band: the
  // state after `bandRows_` x width draws is a fixed linear map of the state
  // before (bandJump_, a 32 x 32 bit matrix as the images of the unit
  // vectors), so the copies draw side by side what one generator draws in turn.
  static constexpr uint16_t kNoiseLanes = 8;
  uint16_t bandRows_;
  std::array<uint32_t, 32> bandJump_;
  std::vector<float> noiseRows_;  // one row of draws per lane, in order
};

}  // namespace qorv::platform::sim
