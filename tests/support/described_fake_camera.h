#pragma once
// Aravis's fake camera with features it does not describe itself.

#include <arv.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace qorv::test {

// A 32-bit register of the fake camera's memory; `perLine`: one per signal
// line, at the address plus 4 times the selected line.
inline std::string registerAt(const std::string& name, const std::string& address, bool perLine) {
  return "<IntReg Name=\"" + name + "\"><Address>" + address + "</Address>" +
         (perLine ? "<pIndex Offset=\"0x4\">LineSelectorRegister</pIndex>" : "") +
         "<Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
         "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
}

// An enumeration of `entries` (valued 0, 1, ...) over the register `name`Register.
inline std::string enumeration(const std::string& name,
                               std::initializer_list<const char*> entries) {
  std::string text = "<Enumeration Name=\"" + name + "\">";
  int value = 0;
  for (const char* entry : entries)
    text += "<EnumEntry Name=\"" + std::string(entry) + "\"><Value>" + std::to_string(value++) +
            "</Value></EnumEntry>";
  return text + "<pValue>" + name + "Register</pValue></Enumeration>\n";
}

// Two signal lines and a temperature sensor (42.4 degrees at the sensor, 30
// on the main board), backed by registers of the fake camera's memory, so
// that what the bus writes reads back from the device.
inline std::string linesAndTemperature() {
  return enumeration("LineSelector", {"Line0", "Line1"}) +
         registerAt("LineSelectorRegister", "0x400", false) +
         enumeration("LineMode", {"Input", "Output"}) +
         registerAt("LineModeRegister", "0x410", true) +
         enumeration("LineSource", {"ExposureActive", "UserOutput0"}) +
         registerAt("LineSourceRegister", "0x420", true) +
         "<Boolean Name=\"LineInverter\"><pValue>LineInverterRegister</pValue>"
         "<OnValue>1</OnValue><OffValue>0</OffValue></Boolean>\n" +
         registerAt("LineInverterRegister", "0x430", true) +
         enumeration("DeviceTemperatureSelector", {"Mainboard", "Sensor"}) +
         registerAt("DeviceTemperatureSelectorRegister", "0x440", false) +
         "<IntSwissKnife Name=\"TemperatureByPlace\">"
         "<pVariable Name=\"PLACE\">DeviceTemperatureSelectorRegister</pVariable>"
         "<Formula>PLACE = 1 ? 42 : 30</Formula></IntSwissKnife>\n"
         "<Converter Name=\"DeviceTemperature\"><FormulaTo>FROM</FormulaTo>"
         "<FormulaFrom>TO + 0.4</FormulaFrom><pValue>TemperatureByPlace</pValue></Converter>\n";
}

// Writes the fake camera's description with the Mono entries of PixelFormat
// left out (a colour camera: its Bayer and RGB formats only) and the features
// above added, for Aravis's in-process "Fake"
// interface (arv_set_fake_camera_genicam_filename) or its GigE Vision
// emulator (arv-fake-gv-camera-0.8 -g); the path, empty when the fake
// camera's own description no longer has what this changes.
inline std::string describedFakeCamera() {
  arv_enable_interface("Fake");
  GError* error = nullptr;
  ArvCamera* camera = arv_camera_new("Fake_1", &error);
  if (camera == nullptr) {
    g_clear_error(&error);
    return "";
  }
  size_t size = 0;
  const char* xml = arv_device_get_genicam_xml(arv_camera_get_device(camera), &size);
  std::string text(xml, size);
  g_object_unref(camera);
  for (const char* entry : {R"(<EnumEntry Name="Mono8")", R"(<EnumEntry Name="Mono16")"}) {
    const size_t start = text.find(entry);
    if (start == std::string::npos) return "";
    const std::string close = "</EnumEntry>";
    text.erase(start, text.find(close, start) + close.size() - start);
  }
  const size_t end = text.rfind("</RegisterDescription>");
  if (end == std::string::npos) return "";
  text.insert(end, linesAndTemperature());
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("genicam-described-" + std::to_string(getpid()) + ".xml"))
                               .string();
  std::ofstream(path) << text;
  return path;
}

}  // namespace qorv::test
