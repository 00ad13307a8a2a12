/*
 * Hands out reusable images whose deleter returns them to a shared, mutex-guarded shelf.
 */
#include "server/image_pool.h"

#include <utility>

namespace qorv {

ImagePool::ImagePool(size_t kept) : shelf_(std::make_shared<Shelf>(kept)) {}

std::shared_ptr<Image> ImagePool::acquire() {
  std::unique_ptr<Image> image;
  {
    std::lock_guard lock(shelf_->mutex);
    if (!shelf_->idle.empty()) {
      image = std::move(shelf_->idle.back());
      shelf_->idle.pop_back();
    }
  }
  // A reused image is reset but keeps its buffers; only an empty shelf allocates.
  if (image)
    image->makeFresh();
  else
    image = std::make_unique<Image>();
  // The shelf, not the pool, receives the image: replies may outlive the pool.
  return std::shared_ptr<Image>(image.release(),
                                [shelf = shelf_](Image* returned) { shelf->put(returned); });
}

void ImagePool::Shelf::put(Image* returned) {
  std::unique_ptr<Image> image(returned);
  std::lock_guard lock(mutex);
  // Beyond `kept`, the image is deleted when `image` goes out of scope, after the lock is
  // released.
  if (idle.size() < kept) idle.push_back(std::move(image));
}

}  // namespace qorv
