/*
 * Maps each conversion-library failure code to a fixed message, through one switch with no state.
 */
#include "platform/sim/conv_errors.h"

namespace qorv::sim {

const char* convErrorText(uint32_t code) {
  switch (code) {
    case kConvErrNullPointer:
      return "Conversion: a required pointer is null";
    case kConvErrWrongSize:
      return "Conversion: the structure's size field is wrong";
    case kConvErrUnknownKind:
      return "Conversion: unknown converter kind";
    case kConvErrWrongKind:
      return "Conversion: the call does not match the converter's kind";
    case kConvErrBadImageSize:
      return "Conversion: image width or height out of range";
    case kConvErrBadColorMode:
      return "Conversion: colour mode must be 0 to 3";
    case kConvErrValueOutOfRange:
      return "Conversion: a setting is out of range";
    case kConvErrBadLutType:
      return "Conversion: LUT type must be 0 to 3";
    case kConvErrLutUnreadable:
      return "Conversion: the LUT file cannot be read";
    case kConvErrLutMalformed:
      return "Conversion: the LUT file does not match its type's format";
    case kConvErrBadCrop:
      return "Conversion: the region lies outside the image";
    case kConvErrNotMeasurable:
      return "Conversion: no white balance can be measured in the region";
    case kConvErrInvalidHandle:
      return "Conversion: the converter handle is not valid";
    case kConvErrBadMode:
      return "Conversion: unsupported measurement mode";
    // Any other code, including 0 and codes of other libraries, gives nullptr, so callers must
    // check the result before printing it.
    default:
      return nullptr;
  }
}

}  // namespace qorv::sim
