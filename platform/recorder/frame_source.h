#pragma once
// Where a recorder's frames come from: a camera of either bus. The simulated
// camera renders its frames; a GenICam camera delivers them from its stream.
//
// A recording, from the recorder's side: beginRecording (refused when the
// camera is not armed, already records or is gone), then on the acquisition
// thread openStream and next() until it answers Stopped or Failed, then
// endRecording. Every member is thread-safe.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/recorder/recorder_frame.h"

namespace qorv::platform {

// Everything acquisition needs, taken at one instant.
struct AcquisitionSnapshot {
  // Geometry: one image after region of interest and binning. In double-image
  // mode a frame holds two such images stacked: frameHeight() rows.
  uint16_t width = 0, height = 0;
  uint16_t roiX0 = 0, roiY0 = 0, roiX1 = 0, roiY1 = 0;  // 1-based, inclusive, binned pixels
  uint16_t binHorz = 1, binVert = 1;
  bool binAverage = false;  // false: binned pixels are summed (and saturate)
  bool doubleImage = false;
  uint16_t frameHeight() const { return static_cast<uint16_t>(height * (doubleImage ? 2 : 1)); }

  // Timing in seconds: a frame takes delay + exposure + readout.
  double exposureS = 0, delayS = 0, readoutS = 0, framePeriodS = 0;
  uint16_t triggerMode = 0;  // 0 auto, 1 software, 2 external, 3 external exposure control
  uint16_t acquireMode = 0;
  uint32_t acquireSequence = 0;

  // Pixels
  uint16_t bitDepth = 16;  // significant bits per pixel
  bool rawBytes = false;   // pixels travel as 8-bit (mono8, mono16 at pixel format 16)
  bool color = false;
  uint16_t bayerPhase = 0;        // 1 to 4 on a colour sensor
  uint16_t darkOffset = 0;        // counts
  int16_t sensorTemperature = 0;  // degrees Celsius
  uint32_t pixelRate = 0;         // Hz
  uint16_t conversionFactor = 0;  // electrons per count x 100
  double gain = 1;                // analogue gain, as a factor
  uint16_t noiseFilterMode = 0;

  // Image blocks
  uint16_t timestampMode = 0;  // 0 off, 1 binary, 2 binary + ASCII, 3 ASCII
  uint16_t metadataMode = 0;   // 0 off, 1 on

  // Identity
  uint32_t serial = 0;
  uint16_t camType = 0, camSubType = 0;

  // Camera memory
  uint16_t storageMode = 0;  // 0 recorder (frames kept in camera memory), 1 FIFO
  uint16_t camramMode = 1;   // 0 stop when the segment is full, 1 ring (overwrite oldest)
  uint16_t activeSegment = 1;

  bool recording = false;
  uint64_t generation = 0;  // of the current or last recording
};

// Who made the camera, which one it is and the library that records it, as
// the files of a recording name them.
struct SourceIdentity {
  std::string manufacturer, model, serial, software;
};

enum class WaitResult { Ready, Stopped, TimedOut, Failed };

// The frames of one recording, read by the acquisition thread only.
// What a stream saw of the frames the camera sent, beside those it delivered.
struct StreamCounts {
  uint64_t incomplete = 0;     // arrived, but not whole
  uint64_t missing = 0;        // never arrived: gaps in the device's frame ids
  uint64_t resentPackets = 0;  // packets the camera sent again on request
  uint64_t failed() const { return incomplete + missing; }
};

class FrameStream {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~FrameStream() = default;

  // Waits for the next frame and fills `frame` (info: number, size, depth,
  // time; pixels). `now` receives the settings it was taken with and
  // `deliveredAt` the instant the camera finished it. TimedOut: nothing yet,
  // ask again; Stopped: the recording ended; Failed: the camera failed,
  // error() tells how.
  virtual WaitResult next(Frame& frame, AcquisitionSnapshot* now,
                          Clock::time_point* deliveredAt) = 0;
  virtual int32_t error() const { return 0; }
  // Frames the camera sent that never arrived whole: counted, never stored.
  virtual StreamCounts counts() const { return {}; }
};

class FrameSource {
 public:
  using Clock = FrameStream::Clock;
  virtual ~FrameSource() = default;

  // Bus position, for fault injection and call counting.
  virtual int position() const = 0;
  virtual AcquisitionSnapshot snapshot() const = 0;
  virtual SourceIdentity identity() const = 0;

  virtual int32_t beginRecording(uint64_t* generation) = 0;
  virtual void endRecording(uint64_t generation) = 0;  // nothing when that recording already ended
  virtual std::unique_ptr<FrameStream> openStream(uint64_t generation,
                                                  const AcquisitionSnapshot& first) = 0;

  // The recorder's automatic exposure: 0 or the camera's refusal.
  virtual int32_t setExposureSeconds(double seconds) = 0;
};

// The open camera behind a handle on the bus chosen at start, or null.
std::shared_ptr<FrameSource> findFrameSource(TQ5_CAMERA handle);

}  // namespace qorv::platform
