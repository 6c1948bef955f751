// Reads back what the writers wrote, through the formats' own libraries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fractal::testing {

struct PngPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colorType = 0;
  std::vector<std::uint8_t> bytes;  // rows one after another, as stored (16-bit big-endian)
  std::map<std::string, std::string> texts;
};

// The whole picture with libpng, or nullopt when libpng refuses the file.
std::optional<PngPicture> ReadPng(const std::string& path);

// The samples of a 16-bit grayscale picture, row 0 first.
std::vector<std::uint16_t> Samples16(const PngPicture& picture);

struct ExrPicture {
  int width = 0;
  int height = 0;
  std::vector<std::string> channels;
  std::vector<float> values;  // channel "Y", row 0 first
  std::map<std::string, float> floatAttributes;
  std::map<std::string, std::string> stringAttributes;
};

// The whole picture with OpenEXR, or nullopt when it refuses the file.
std::optional<ExrPicture> ReadExr(const std::string& path);

// OpenEXR's own library writing heights (rows of `columns` floats, as many
// rows as the header says) to path, with the header of the OpenEXR file at
// headerSource, compressed on `threads` threads of its pool: the file the
// tool's writer must match. Throws what OpenEXR throws.
void WriteExrWithLibrary(const std::string& headerSource, const float* heights, std::int32_t columns,
                         const std::string& path, int threads = 1);

// A raster as GDAL, the GIS tools' library, reads it (through Debian's
// python3-gdal), or nullopt when GDAL cannot open it.
struct GdalRaster {
  int width = 0;
  int height = 0;
  int bands = 0;
  std::string type;                 // e.g. "Float32"
  std::vector<double> geoTransform;  // empty without one
  std::string compression;          // e.g. "DEFLATE"
  std::string predictor;            // e.g. "3"
  std::string areaOrPoint;          // "Point" for PixelIsPoint
  std::string crs;                  // "" without one, "local" for an unnamed local one, else "EPSG:N"
  std::vector<float> values;        // band 1, row 0 first
};
std::optional<GdalRaster> ReadWithGdal(const std::string& path);

std::vector<std::uint8_t> ReadBytes(const std::string& path);
nlohmann::json ReadJson(const std::string& path);

// Little-endian samples of a file.
std::vector<std::uint16_t> LittleEndian16(const std::vector<std::uint8_t>& bytes);
std::vector<float> LittleEndianFloats(const std::vector<std::uint8_t>& bytes);

// The names in a directory, sorted; hidden ones included.
std::vector<std::string> DirectoryNames(const std::filesystem::path& directory);

// A fresh empty directory, removed with everything in it on destruction.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace fractal::testing
