/*
 * Writes a recording's images into one HDF5 file laid out as a NeXus tree. The file is created on
 * the first frame: entry, instrument/detector with the growing image, number, timestamp and
 * exposure datasets, fixed camera values, and an NXdata group linking to them. SWMR writing then
 * begins. Each later frame grows every dataset by one, writes its pixels as one ready-made chunk
 * plus the three per-image values, flushes, and reports the chunk's file address so the image can
 * be read straight from the file. After any failure, failed_ refuses further images.
 */
#include "platform/recorder/hdf5_file_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/error_codes.h"
#include "platform/recorder/posix_file.h"

namespace qorv::platform {

namespace {

// Small per-image datasets grow by this many images at a time.
constexpr hsize_t kSeriesChunk = 1024;

// HDF5 prints its error stack on the calling thread unless told not to: the
// recorder reports failures through its own codes.
void silenceErrors() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

// Creates a group with default properties; on failure the handle holds an invalid id.
H5Handle group(hid_t parent, const char* name) {
  return {H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose};
}

// A variable-length UTF-8 string type. The handle is empty if either setting fails.
H5Handle textType() {
  H5Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
  if (type &&
      (H5Tset_size(type.get(), H5T_VARIABLE) < 0 || H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0))
    return {};
  return type;
}

bool textAttribute(hid_t object, const char* name, const std::string& value) {
  H5Handle type = textType();
  H5Handle space(H5Screate(H5S_SCALAR), H5Sclose);
  if (!type || !space) return false;
  H5Handle attribute(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
                     H5Aclose);
  const char* text = value.c_str();
  // A variable-length string is written from the address of a char pointer.
  return attribute && H5Awrite(attribute.get(), type.get(), &text) >= 0;
}

bool textDataset(hid_t parent, const char* name, const std::string& value) {
  H5Handle type = textType();
  H5Handle space(H5Screate(H5S_SCALAR), H5Sclose);
  if (!type || !space) return false;
  H5Handle dataset(
      H5Dcreate2(parent, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
      H5Dclose);
  const char* text = value.c_str();
  return dataset && H5Dwrite(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, &text) >= 0;
}

// A dataset of `count` numbers of `type` (a scalar when `count` is 0), with a
// units attribute unless `units` is empty.
bool numberDataset(hid_t parent, const char* name, hid_t type, const void* values, hsize_t count,
                   const char* units = "") {
  // A count of 0 gives a scalar; otherwise a fixed 1-D space of count elements.
  H5Handle space(count == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr),
                 H5Sclose);
  if (!space) return false;
  H5Handle dataset(
      H5Dcreate2(parent, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
  return dataset && H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0 &&
         (*units == '\0' || textAttribute(dataset.get(), "units", units));
}

// An empty dataset that grows by one element (or one image) per image.
H5Handle growingDataset(hid_t parent, const char* name, hid_t type, int rank, const hsize_t* chunk,
                        hid_t dcpl) {
  // Only the first dimension, the image count, is unlimited. The others are fixed at the chunk's
  // size, so a chunk holds a whole image.
  hsize_t zero[3] = {0, 0, 0}, unlimited[3] = {H5S_UNLIMITED, chunk[1], chunk[2]};
  H5Handle space(H5Screate_simple(rank, zero, unlimited), H5Sclose);
  // Chunking is set on the caller's dcpl, together with any filter it already carries.
  if (!space || H5Pset_chunk(dcpl, rank, chunk) < 0) return {};
  return {H5Dcreate2(parent, name, type, space.get(), H5P_DEFAULT, dcpl, H5P_DEFAULT), H5Dclose};
}

H5Handle seriesDataset(hid_t parent, const char* name, hid_t type, const char* units) {
  H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  if (!dcpl) return {};
  // Only chunk[0] counts at rank 1: the series grow in 1024-element chunks.
  const hsize_t chunk[3] = {kSeriesChunk, 0, 0};
  H5Handle dataset = growingDataset(parent, name, type, 1, chunk, dcpl.get());
  // On a failed units attribute the dataset handle is dropped, which closes it.
  if (dataset && *units != '\0' && !textAttribute(dataset.get(), "units", units)) return {};
  return dataset;
}

// Writes one element at `index` of a one-dimensional dataset.
bool writeElement(hid_t dataset, hid_t type, hsize_t index, const void* value) {
  H5Handle file(H5Dget_space(dataset), H5Sclose);
  const hsize_t one = 1;
  H5Handle memory(H5Screate_simple(1, &one, nullptr), H5Sclose);
  // The element's slot must already exist: extendAll runs before this.
  return file && memory &&
         H5Sselect_hyperslab(file.get(), H5S_SELECT_SET, &index, nullptr, &one, nullptr) >= 0 &&
         H5Dwrite(dataset, type, memory.get(), file.get(), H5P_DEFAULT, value) >= 0;
}

std::string pixelFormatOf(const RecordingInfo& recording, const FrameInfo& frame) {
  const std::string bits = frame.bytesPerPixel == 1 ? "8" : "16";
  if (recording.bayerMode < 0) return "Mono" + bits;
  static const char* const kBayer[4] = {"BayerRG", "BayerGR", "BayerGB", "BayerBG"};
  // A negative bayerMode means monochrome. Otherwise its low two bits pick the pattern, so mode 2
  // with 2-byte pixels gives "BayerGB16".
  return kBayer[recording.bayerMode & 3] + bits;
}

std::string isoTime(int64_t microsecondsSince1970) {
  const LocalTime time = localTime(microsecondsSince1970);
  // Local time with its UTC offset appended.
  return formatTime(time, "%Y-%m-%dT%H:%M:%S") + zoneOffset(time, true);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  // The same device and inode mean the same file, whatever path reached it.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// No codec needs no filter. Otherwise the HDF5 library must have the filter registered, or its
// name is recorded with the error.
int32_t checkChunkFilter(ChunkCodec codec) {
  if (codec == ChunkCodec::None) return 0;
  silenceErrors();
  if (H5Zfilter_avail(static_cast<H5Z_filter_t>(filterIdOf(codec))) > 0) return 0;
  recordErrorDetail(kErrRecFilterMissing, filterNameOf(codec));
  return kErrRecFilterMissing;
}

H5Handle::H5Handle(H5Handle&& other) noexcept
    : id_(std::exchange(other.id_, H5I_INVALID_HID)), closer_(other.closer_) {}

H5Handle& H5Handle::operator=(H5Handle&& other) noexcept {
  if (this != &other) {
    // The handle's own object is closed before it takes the other's.
    close();
    id_ = std::exchange(other.id_, H5I_INVALID_HID);
    closer_ = other.closer_;
  }
  return *this;
}

bool H5Handle::close() {
  // An invalid id has nothing to close and counts as success.
  if (id_ < 0) return true;
  // The id is invalidated before the closer runs, so it is released once even if closing fails.
  return closer_(std::exchange(id_, H5I_INVALID_HID)) >= 0;
}

Hdf5Writer::Hdf5Writer(FileNaming naming, ChunkCodec codec, RecordingInfo recording)
    : naming_(std::move(naming)), codec_(codec), recording_(std::move(recording)) {}

int32_t Hdf5Writer::create(const FrameInfo& first) {
  if (int32_t code = prepareDirectory(naming_)) return code;
  const auto path = naming_.multiImage();
  // Made here first: the open refuses a link planted at the name, which
  // HDF5's own open would follow; HDF5 must then have opened this same file.
  PosixFile made(path, PosixFile::Mode::CreateWrite);
  struct stat ours {};
  if (!made.isOpen() || ::fstat(made.fd(), &ours) != 0) return fileWriteError(path);
  H5Handle fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  // H5Fstart_swmr_write requires the latest file format bounds.
  if (!fapl || H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST) < 0)
    return fileWriteError(path);
  // H5F_ACC_TRUNC reuses the file just made at this path.
  file_ = H5Handle(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()), H5Fclose);
  int* fd = nullptr;
  struct stat theirs {};
  // The descriptor HDF5 writes through must refer to the file created above. Otherwise a
  // replacement at the name is neither written nor removed.
  const bool same =
      file_ && H5Fget_vfd_handle(file_.get(), fapl.get(), reinterpret_cast<void**>(&fd)) >= 0 &&
      fd != nullptr && ::fstat(*fd, &theirs) == 0 && sameFile(ours, theirs);
  // first_ is the geometry every later frame must match, and it sizes extendAll.
  first_ = first;
  // Readers may follow the file from here on: every object exists before.
  if (same && buildTree(first) && H5Fstart_swmr_write(file_.get()) >= 0) return 0;
  const int32_t code = fileWriteError(path);
  closeDatasets();
  file_.close();
  // The file is removed only when it is the one made here.
  if (same) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return code;
}

bool Hdf5Writer::buildTree(const FrameInfo& first) {
  const hid_t root = file_.get();
  if (!textAttribute(root, "NX_class", "NXroot") || !textAttribute(root, "default", "entry") ||
      !textAttribute(root, "creator", recording_.software))
    return false;
  H5Handle entry = group(root, "entry");
  if (!entry || !textAttribute(entry.get(), "NX_class", "NXentry") ||
      !textAttribute(entry.get(), "default", "data") ||
      !textDataset(entry.get(), "start_time", isoTime(first.timeUs)) ||
      !textDataset(entry.get(), "program_name", recording_.software))
    return false;
  H5Handle instrument = group(entry.get(), "instrument");
  H5Handle detector = instrument ? group(instrument.get(), "detector") : H5Handle();
  if (!detector || !textAttribute(instrument.get(), "NX_class", "NXinstrument") ||
      !textAttribute(detector.get(), "NX_class", "NXdetector"))
    return false;
  const hid_t d = detector.get();

  // One property list carries both the filter and, through growingDataset, the chunk shape of the
  // image dataset.
  H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  if (!dcpl) return false;
  if (codec_ != ChunkCodec::None) {
    const std::vector<unsigned> parameters = filterParameters(codec_);
    // H5Dwrite_chunk stores the chunks already encoded. The filter is recorded so that readers can
    // decode them.
    if (H5Pset_filter(dcpl.get(), static_cast<H5Z_filter_t>(filterIdOf(codec_)), H5Z_FLAG_MANDATORY,
                      parameters.size(), parameters.data()) < 0)
      return false;
  }
  // One chunk is exactly one image, which lets append write each image as a single chunk.
  const hsize_t frame[3] = {1, first.height, first.width};
  data_ = growingDataset(d, "data", first.bytesPerPixel == 1 ? H5T_NATIVE_UINT8 : H5T_NATIVE_UINT16,
                         3, frame, dcpl.get());
  numbers_ = seriesDataset(d, "image_number", H5T_NATIVE_UINT32, "");
  times_ = seriesDataset(d, "timestamp", H5T_NATIVE_INT64, "us");
  exposures_ = seriesDataset(d, "count_time", H5T_NATIVE_DOUBLE, "s");
  if (!data_ || !numbers_ || !times_ || !exposures_ ||
      !textAttribute(times_.get(), "long_name", "end of exposure since 1970-01-01T00:00:00Z"))
    return false;

  const RecordingInfo& r = recording_;
  H5Handle fabrication = group(d, "fabrication");
  const uint32_t bitDepth = first.bitDepth;
  // The largest value bitDepth bits hold: a depth of 12 gives 4095.
  const uint32_t saturation = (1u << first.bitDepth) - 1;
  const double delay = r.delayS;
  const uint16_t binning[2] = {r.binHorz, r.binVert};
  const uint16_t region[4] = {r.roiX0, r.roiY0, r.roiX1, r.roiY1};
  if (!fabrication || !textAttribute(fabrication.get(), "NX_class", "NXfabrication") ||
      !textDataset(fabrication.get(), "vendor", r.manufacturer) ||
      !textDataset(fabrication.get(), "model", r.model) ||
      !textDataset(fabrication.get(), "identifier", r.serial) ||
      !textDataset(d, "description", r.manufacturer + " " + r.model) ||
      !textDataset(d, "serial_number", r.serial) ||
      !numberDataset(d, "bit_depth_readout", H5T_NATIVE_UINT32, &bitDepth, 0) ||
      !numberDataset(d, "saturation_value", H5T_NATIVE_UINT32, &saturation, 0) ||
      !numberDataset(d, "trigger_delay_time", H5T_NATIVE_DOUBLE, &delay, 0, "s") ||
      !numberDataset(d, "binning", H5T_NATIVE_UINT16, binning, 2) ||
      !numberDataset(d, "region_of_interest", H5T_NATIVE_UINT16, region, 4) ||
      !textDataset(d, "pixel_format", pixelFormatOf(r, first)) ||
      !textDataset(d, "color_pattern", r.bayerMode < 0 ? "none" : bayerName(r.bayerMode)))
    return false;

  H5Handle nxdata = group(entry.get(), "data");
  // The first axis of data is indexed by image_number; "." leaves the two pixel axes without a
  // scale.
  const char* axes[3] = {"image_number", ".", "."};
  H5Handle axesType = textType();
  const hsize_t three = 3;
  H5Handle axesSpace(H5Screate_simple(1, &three, nullptr), H5Sclose);
  if (!nxdata || !axesType || !axesSpace) return false;
  H5Handle axesAttribute(
      H5Acreate2(nxdata.get(), "axes", axesType.get(), axesSpace.get(), H5P_DEFAULT, H5P_DEFAULT),
      H5Aclose);
  const uint32_t axisIndex = 0;
  H5Handle indexSpace(H5Screate(H5S_SCALAR), H5Sclose);
  H5Handle indexAttribute(H5Acreate2(nxdata.get(), "image_number_indices", H5T_NATIVE_UINT32,
                                     indexSpace.get(), H5P_DEFAULT, H5P_DEFAULT),
                          H5Aclose);
  return textAttribute(nxdata.get(), "NX_class", "NXdata") &&
         textAttribute(nxdata.get(), "signal", "data") && axesAttribute &&
         H5Awrite(axesAttribute.get(), axesType.get(), axes) >= 0 && indexAttribute &&
         H5Awrite(indexAttribute.get(), H5T_NATIVE_UINT32, &axisIndex) >= 0 &&
         H5Lcreate_hard(d, "data", nxdata.get(), "data", H5P_DEFAULT, H5P_DEFAULT) >= 0 &&
         H5Lcreate_hard(d, "image_number", nxdata.get(), "image_number", H5P_DEFAULT,
                        H5P_DEFAULT) >= 0;
}

void Hdf5Writer::closeDatasets() {
  for (H5Handle* dataset : {&data_, &numbers_, &times_, &exposures_}) dataset->close();
}

bool Hdf5Writer::extendAll(hsize_t images) {
  // All four datasets are kept at the same image count.
  const hsize_t dims[3] = {images, first_.height, first_.width};
  return H5Dset_extent(data_.get(), dims) >= 0 && H5Dset_extent(numbers_.get(), &images) >= 0 &&
         H5Dset_extent(times_.get(), &images) >= 0 && H5Dset_extent(exposures_.get(), &images) >= 0;
}

bool Hdf5Writer::append(const Frame& frame, FileLocation* where) {
  const FrameInfo& info = frame.info;
  const uint8_t* chunk = frame.pixels.data();
  size_t chunkSize = frame.pixels.size();
  if (codec_ != ChunkCodec::None) {
    // packed_ is reused from image to image for the encoded chunk.
    if (!encodeChunk(codec_, chunk, chunkSize, info.bytesPerPixel, &packed_)) return false;
    chunk = packed_.data();
    chunkSize = packed_.size();
  }
  const hsize_t at[3] = {images_, 0, 0};
  unsigned filterMask = 0;
  haddr_t address = HADDR_UNDEF;
  hsize_t stored = 0;
  // The datasets are extended first so that the chunk and elements at images_ exist. The flush
  // then makes the image visible to SWMR readers before its address is asked.
  if (!extendAll(images_ + 1) ||
      H5Dwrite_chunk(data_.get(), H5P_DEFAULT, 0, at, chunkSize, chunk) < 0 ||
      !writeElement(numbers_.get(), H5T_NATIVE_UINT32, images_, &info.imageNumber) ||
      !writeElement(times_.get(), H5T_NATIVE_INT64, images_, &info.timeUs) ||
      !writeElement(exposures_.get(), H5T_NATIVE_DOUBLE, images_, &info.exposureS) ||
      H5Fflush(file_.get(), H5F_SCOPE_LOCAL) < 0 ||
      H5Dget_chunk_info_by_coord(data_.get(), at, &filterMask, &address, &stored) < 0 ||
      address == HADDR_UNDEF)
    return false;
  *where = {naming_.multiImage().string(), address, info.bytesPerPixel, stored, codec_};
  // The location carries the chunk's byte address and stored size, so FileStore::load can read it
  // without HDF5.
  return true;
}

int32_t Hdf5Writer::write(const Frame& frame, FileLocation* where) {
  // Called on every entry, so HDF5's automatic error printing is off on whichever thread writes.
  silenceErrors();
  const auto path = naming_.multiImage();
  // After one failure every later image is refused.
  if (failed_) return fileWriteError(path);
  if (!file_) {
    if (int32_t code = create(frame.info)) return code;
  } else if (!sameGeometry(first_, frame.info)) {
    // errno is cleared, since a size mismatch has no system error behind it.
    errno = 0;
    return fileWriteError(path);
  }
  if (append(frame, where)) {
    // images_ counts only images whose every part was written.
    ++images_;
    return 0;
  }
  const int32_t code = fileWriteError(path);
  failed_ = true;
  // The image that failed is not left as an image of fill values; should
  // this fail too, readers see it as such, the ones before stay whole.
  if (extendAll(images_)) H5Fflush(file_.get(), H5F_SCOPE_LOCAL);
  return code;
}

// No location is reported as moved: the chunk addresses given by write stay where they are.
int32_t Hdf5Writer::finish(std::optional<FileLocation>*) {
  silenceErrors();
  closeDatasets();
  if (!file_ || file_.close()) return 0;
  // A failed close is reported unless a write failure has already been.
  return failed_ ? 0 : fileWriteError(naming_.multiImage());
}

}  // namespace qorv::platform
