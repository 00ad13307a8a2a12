#pragma once
// JSON names of the camera core's enumerations. Each table lists its rows in
// their contractual order: lookups take the first match, and the first row is
// the fallback in both directions (an unknown name reads as its value, a value
// without a row writes as its name). Reading never fails: a number, null or a
// name in the wrong case reads as the first row.

#include <nlohmann/json.hpp>

#include "camera/enums.h"

namespace qorv {

// Row order differs from value order: BGR16 (8) stands before RGB8 (5).
NLOHMANN_JSON_SERIALIZE_ENUM(DataFormat, {
                                             {DataFormat::Undefined, "Undefined"},
                                             {DataFormat::Mono8, "Mono8"},
                                             {DataFormat::Mono16, "Mono16"},
                                             {DataFormat::BGR8, "BGR8"},
                                             {DataFormat::BGRA8, "BGRA8"},
                                             {DataFormat::BGR16, "BGR16"},
                                             {DataFormat::RGB8, "RGB8"},
                                             {DataFormat::RGBA8, "RGBA8"},
                                             {DataFormat::RGB16, "RGB16"},
                                             {DataFormat::CompressedMono8, "CompressedMono8"},
                                         })

NLOHMANN_JSON_SERIALIZE_ENUM(RawFormat, {
                                            {RawFormat::Word, "word"},
                                            {RawFormat::Byte, "byte"},
                                        })

NLOHMANN_JSON_SERIALIZE_ENUM(RecordMode,
                             {
                                 {RecordMode::sequence, "sequence"},
                                 {RecordMode::sequence_non_blocking, "sequence_non_blocking"},
                                 {RecordMode::ring_buffer, "ring_buffer"},
                                 {RecordMode::fifo, "fifo"},
                                 {RecordMode::tif, "tif"},
                                 {RecordMode::multitif, "multitif"},
                                 {RecordMode::qorvraw, "qorvraw"},
                                 {RecordMode::b16, "b16"},
                                 {RecordMode::dicom, "dicom"},
                                 {RecordMode::multidicom, "multidicom"},
                                 {RecordMode::camram_ring, "camram_ring"},
                                 {RecordMode::camram_segment, "camram_segment"},
                                 {RecordMode::hdf5, "hdf5"},
                                 {RecordMode::ometif, "ometif"},
                             })

NLOHMANN_JSON_SERIALIZE_ENUM(FileCompression, {
                                                  {FileCompression::none, "none"},
                                                  {FileCompression::lz4, "lz4"},
                                                  {FileCompression::bslz4, "bslz4"},
                                                  {FileCompression::zstd, "zstd"},
                                              })

NLOHMANN_JSON_SERIALIZE_ENUM(AutoExposureRegion,
                             {
                                 {AutoExposureRegion::balanced, "balanced"},
                                 {AutoExposureRegion::center_based, "center_based"},
                                 {AutoExposureRegion::corner_based, "corner_based"},
                                 {AutoExposureRegion::full, "full"},
                             })

NLOHMANN_JSON_SERIALIZE_ENUM(BinningMode, {
                                              {BinningMode::sum, "sum"},
                                              {BinningMode::average, "average"},
                                          })

// No rows for 0, 10 or 12 to 15: such values write as "FireWire".
NLOHMANN_JSON_SERIALIZE_ENUM(InterfaceType, {
                                                {InterfaceType::FireWire, "FireWire"},
                                                {InterfaceType::CameraLinkMTX, "CameraLinkMTX"},
                                                {InterfaceType::GenICam, "GenICam"},
                                                {InterfaceType::CameraLinkNAT, "CameraLinkNAT"},
                                                {InterfaceType::GigE, "GigE"},
                                                {InterfaceType::USB, "USB"},
                                                {InterfaceType::CameraLinkME4, "CameraLinkME4"},
                                                {InterfaceType::USB3, "USB3"},
                                                {InterfaceType::WLAN, "WLAN"},
                                                {InterfaceType::CLHS, "CLHS"},
                                                {InterfaceType::CLHS_HSR, "CLHS_HSR"},
                                                {InterfaceType::Any, "Any"},
                                            })

NLOHMANN_JSON_SERIALIZE_ENUM(EdgePolarity, {
                                               {EdgePolarity::rising_edge, "rising_edge"},
                                               {EdgePolarity::falling_edge, "falling_edge"},
                                           })

NLOHMANN_JSON_SERIALIZE_ENUM(LevelPolarity, {
                                                {LevelPolarity::high_level, "high_level"},
                                                {LevelPolarity::low_level, "low_level"},
                                            })

NLOHMANN_JSON_SERIALIZE_ENUM(BusySignalType, {
                                                 {BusySignalType::status_busy, "status_busy"},
                                                 {BusySignalType::status_line, "status_line"},
                                                 {BusySignalType::status_armed, "status_armed"},
                                             })

NLOHMANN_JSON_SERIALIZE_ENUM(ExposSignalType, {
                                                  {ExposSignalType::status_expos, "status_expos"},
                                                  {ExposSignalType::status_line, "status_line"},
                                                  {ExposSignalType::status_armed, "status_armed"},
                                              })

NLOHMANN_JSON_SERIALIZE_ENUM(SignalTiming, {
                                               {SignalTiming::undefined, "undefined"},
                                               {SignalTiming::first_line, "first_line"},
                                               {SignalTiming::global, "global"},
                                               {SignalTiming::last_line, "last_line"},
                                               {SignalTiming::all_lines, "all_lines"},
                                           })

}  // namespace qorv
