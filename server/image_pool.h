#pragma once
// Images for image replies, used again and again: a reply that sends an
// image holds it until the body is on the wire, then the image goes back to
// the pool with its buffers. A fetch into an image that has served the same
// size before neither allocates nor clears its pixel buffers (for a full
// 16-bit frame that is 8 MiB of fresh pages, each faulted in and cleared,
// per request).

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/image.h"

namespace qorv {

class ImagePool {
 public:
  // Keeps at most `kept` idle images; more come back only while replies run.
  explicit ImagePool(size_t kept);

  // An image with the description of a fresh one (Image::makeFresh), owned
  // by the caller until the last copy of the pointer is gone; then it
  // returns to the pool, also when the pool itself is gone by then.
  std::shared_ptr<Image> acquire();

 private:
  struct Shelf {
    explicit Shelf(size_t kept) : kept(kept) {}
    void put(Image* image);

    const size_t kept;
    std::mutex mutex;
    std::vector<std::unique_ptr<Image>> idle;  // guarded by mutex
  };

  std::shared_ptr<Shelf> shelf_;
};

}  // namespace qorv
