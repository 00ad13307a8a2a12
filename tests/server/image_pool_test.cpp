// The pool of reply images: images come back with their buffers, look fresh
// when handed out again, and the pool keeps no more than it was told to.

#include "server/image_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qorv {
namespace {

const Roi kCrop{1, 1, 64, 32};

TEST(ImagePoolTest, AReturnedImageComesBackFreshWithItsBuffers) {
  ImagePool pool(2);
  const uint16_t* pixels = nullptr;
  {
    std::shared_ptr<Image> image = pool.acquire();
    image->reshape(kCrop, DataFormat::Mono16, RawFormat::Word);
    image->setMetadata(ImageMetadata{});
    image->setRecorderImageNumber(9);
    pixels = image->raw16().data();
  }
  std::shared_ptr<Image> again = pool.acquire();
  EXPECT_EQ(again->roi(), Roi{});
  EXPECT_EQ(again->dataFormat(), DataFormat::Undefined);
  EXPECT_EQ(again->metadata(), nullptr);
  EXPECT_EQ(again->recorderImageNumber(), 0u);
  again->reshape(kCrop, DataFormat::Mono16, RawFormat::Word);
  EXPECT_EQ(again->raw16().data(), pixels);
}

TEST(ImagePoolTest, ImagesInUseAreDistinctAndOnlyKeptOnesReturn) {
  ImagePool pool(1);
  std::vector<std::shared_ptr<Image>> inUse;
  std::vector<const Image*> seen;
  for (int i = 0; i < 3; ++i) {
    inUse.push_back(pool.acquire());
    for (const Image* other : seen) EXPECT_NE(inUse.back().get(), other);
    seen.push_back(inUse.back().get());
  }
  const Image* kept = inUse[0].get();
  // The first returns; the others find the shelf full.
  for (auto& image : inUse) image.reset();
  std::shared_ptr<Image> first = pool.acquire();
  EXPECT_EQ(first.get(), kept);
}

}  // namespace
}  // namespace qorv
