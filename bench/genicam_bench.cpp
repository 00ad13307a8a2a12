// Recording from Aravis's GigE Vision camera emulator at its highest frame
// rate: the frames per second the recorder keeps, the frames lost and
// counted, and the CPU time per frame of our path (camera access and recorder
// libraries, in this process) beside Aravis's own acquisition call in a loop.
//
//   qorv-bench-genicam <seconds>
// Prints "genicam.fps <n>", "genicam.frames <completed> <lost>",
// "genicam.cpu_us.service <n>" and "genicam.cpu_us.aravis <n>"; exits
// non-zero when a run fails or a frame is lost without being counted.
// Runs where 127.0.0.1 is free for the emulator (bench/run.sh's namespace).

#include <arv.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/qorv_recorder.h"
#include "platform/tq5_cam.h"

extern char** environ;

namespace {

constexpr const char* kAddress = "127.0.0.1";
constexpr int kSide = 512;  // Mono16 region: 512 KiB a frame

// The fake camera's process, ended by a failure too (std::exit runs no
// destructor of main's locals).
pid_t fakeCamera = -1;

void endFakeCamera() {
  if (fakeCamera <= 0) return;
  kill(fakeCamera, SIGKILL);
  waitpid(fakeCamera, nullptr, 0);
  fakeCamera = -1;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "genicam bench: %s\n", what.c_str());
  endFakeCamera();
  std::exit(1);
}

void check(int32_t code, const char* call) {
  if (code != 0) fail(std::string(call) + " answered " + std::to_string(code));
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class FakeCamera {
 public:
  FakeCamera() {
    const char* argv[] = {"arv-fake-gv-camera-0.8", "-i", kAddress, "-s", "1", nullptr};
    if (posix_spawnp(&fakeCamera, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0)
      fail("cannot start arv-fake-gv-camera-0.8");
  }
  ~FakeCamera() { endFakeCamera(); }
};

// The highest frame rate, on a region every run uses alike.
void prepare(ArvCamera* camera) {
  GError* error = nullptr;
  arv_camera_set_region(camera, 0, 0, kSide, kSide, &error);
  if (error == nullptr) arv_camera_set_pixel_format_from_string(camera, "Mono16", &error);
  if (error == nullptr) arv_camera_set_exposure_time(camera, 100, &error);
  double low = 0, high = 0;
  if (error == nullptr) arv_camera_get_frame_rate_bounds(camera, &low, &high, &error);
  if (error == nullptr) arv_camera_set_frame_rate(camera, high, &error);
  if (error != nullptr) fail(error->message);
}

ArvCamera* connect() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (ArvCamera* camera = arv_camera_new(kAddress, nullptr)) return camera;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fail("the fake camera does not answer");
}

// Aravis alone: one arv_camera_acquisition after the other.
double aravisCpuPerFrame(double seconds) {
  ArvCamera* camera = connect();
  prepare(camera);
  const double cpuStart = cpuSeconds();
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int frames = 0;
  while (std::chrono::steady_clock::now() < end) {
    GError* error = nullptr;
    ArvBuffer* buffer = arv_camera_acquisition(camera, 1000000, &error);
    if (buffer == nullptr) fail(error != nullptr ? error->message : "no frame");
    if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) ++frames;
    g_object_unref(buffer);
  }
  const double cpu = cpuSeconds() - cpuStart;
  g_object_unref(camera);
  if (frames == 0) fail("Aravis acquired no frame");
  return cpu / frames * 1e6;
}

// Our path: the ring-buffer recorder over the GenICam bus.
void servicePath(double seconds, double* fps, double* cpuPerFrameUs, uint64_t* completed,
                 uint64_t* lost) {
  ArvCamera* setup = connect();
  prepare(setup);
  g_object_unref(setup);  // settings stay in the device; the bus takes control

  setenv("QORV_CAMERA_BUS", "genicam", 1);
  setenv("QORV_GENICAM_DEVICES", kAddress, 1);
  check(tq5_startup(), "tq5_startup");
  TQ5_CAMERA camera = nullptr;
  OpenRequest request{};
  request.wSize = sizeof(request);
  request.wInterfaceType = 5;
  check(tq5_open_camera(&camera, &request), "tq5_open_camera");
  // The bus resets the region at open: the same region again.
  check(tq5_set_roi(camera, 1, 1, kSide, kSide), "tq5_set_roi");
  check(tq5_set_delay_exposure(camera, 0, 100, 0, 1), "tq5_set_delay_exposure");
  check(tq5_arm(camera), "tq5_arm");
  REC_RECORDER recorder = nullptr;
  uint32_t capacity = 0;
  check(rec_create(&recorder, &camera, nullptr, 1, kRecTypeMemory, nullptr, &capacity),
        "rec_create");
  uint32_t count = 64;
  check(rec_init(recorder, &count, 1, 2, 0, nullptr, nullptr), "rec_init");

  const double cpuStart = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  check(rec_start(recorder, camera), "rec_start");
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  uint32_t images = 0, lastError = 0, lastNumber = 0;
  check(rec_get_status(recorder, camera, nullptr, nullptr, &lastError, &images, nullptr, nullptr,
                       nullptr, nullptr, &lastNumber),
        "rec_get_status");
  uint64_t incomplete = 0, missing = 0;
  check(rec_get_statistics(recorder, camera, completed, &incomplete, &missing, nullptr),
        "rec_get_statistics");
  *lost = incomplete + missing;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuStart;
  check(rec_stop(recorder, camera), "rec_stop");
  check(rec_delete(recorder), "rec_delete");
  check(tq5_close_camera(camera), "tq5_close_camera");
  check(tq5_cleanup(), "tq5_cleanup");
  if (lastError != 0) fail("the recording ended with " + std::to_string(lastError));
  if (images == 0) fail("no frame recorded");
  // Image numbers count every frame the camera sent up to the newest stored.
  if (*completed + *lost < lastNumber)
    fail(std::to_string(lastNumber - *completed - *lost) + " frames lost without being counted");
  *fps = images / elapsed;
  *cpuPerFrameUs = cpu / images * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  FakeCamera fake;
  double fps = 0, serviceCpu = 0;
  uint64_t completed = 0, lost = 0;
  servicePath(seconds, &fps, &serviceCpu, &completed, &lost);
  const double aravisCpu = aravisCpuPerFrame(seconds);
  std::printf("genicam.fps %.1f\ngenicam.frames %llu %llu\n", fps,
              static_cast<unsigned long long>(completed), static_cast<unsigned long long>(lost));
  std::printf("genicam.cpu_us.service %.1f\ngenicam.cpu_us.aravis %.1f\n", serviceCpu, aravisCpu);
  return 0;
}
