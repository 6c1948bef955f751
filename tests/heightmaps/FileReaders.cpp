/*
 * Test helpers that read back what the writers wrote, each through the format's own library.
 * ReadPng decodes through libpng behind a setjmp guard, ReadExr loads an OpenEXR header's
 * channels, float and string attributes and its "Y" channel, and WriteExrWithLibrary has OpenEXR
 * write the reference file from the header of a file already written. ReadWithGdal runs a Python
 * GDAL script inside a ScratchDirectory and combines the JSON the script prints with the raw
 * floats it dumps. The other helpers read whole files, turn bytes into samples and list
 * directories. ScratchDirectory makes a unique temporary directory and removes it, with everything
 * in it, on destruction.
 */
#include "FileReaders.h"

#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fractal::testing {
namespace {

// Holds no object with a destructor, so libpng's longjmp skips nothing.
bool ReadWholePng(png_structp png, png_infop info, std::FILE* file) {
  // With no error handler given, libpng longjmps here on a bad file; setjmp then returns nonzero
  // and the function reports failure, while the caller still destroys the structs and closes the
  // file.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  // PNG_TRANSFORM_IDENTITY keeps the stored layout, so 16-bit samples stay big-endian in the rows,
  // which is the order Samples16 expects.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

}  // namespace

std::optional<PngPicture> ReadPng(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Raises libpng's limits on width and height so that wide test pictures, such as rows of 100000
  // pixels, are not refused.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  std::optional<PngPicture> result;
  if (ReadWholePng(png, info, file)) {
    PngPicture picture;
    picture.width = png_get_image_width(png, info);
    picture.height = png_get_image_height(png, info);
    picture.bitDepth = png_get_bit_depth(png, info);
    picture.colorType = png_get_color_type(png, info);
    // Rows are appended with no padding, so byte b of row r lands at r * rowBytes + b.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    for (std::uint32_t r = 0; r < picture.height; ++r) {
      picture.bytes.insert(picture.bytes.end(), rows[r], rows[r] + rowBytes);
    }
    png_textp texts = nullptr;
    const int textCount = png_get_text(png, info, &texts, nullptr);
    // Text chunks are stored by key; a key that appears twice keeps the later text.
    for (int i = 0; i < textCount; ++i) picture.texts[texts[i].key] = texts[i].text;
    result = std::move(picture);
  }
  // Runs whether or not the read succeeded.
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return result;
}

std::vector<std::uint16_t> Samples16(const PngPicture& picture) {
  std::vector<std::uint16_t> samples(picture.bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // High byte first, as PNG stores 16-bit samples: bytes 0x12, 0x34 give 0x1234; an odd last
    // byte is dropped by the halving above.
    samples[i] = static_cast<std::uint16_t>(picture.bytes[2 * i] << 8 | picture.bytes[2 * i + 1]);
  }
  return samples;
}

void WriteExrWithLibrary(const std::string& headerSource, const float* heights, std::int32_t columns,
                         const std::string& path, int threads) {
  // Copying the header from the tool's own file makes compression, attributes, channels and data
  // window identical; the InputFile closes at the end of this statement.
  const Imf::Header header = Imf::InputFile(headerSource.c_str()).header();
  // A count of 1 or less becomes 0, so the library starts no worker threads and compresses on the
  // calling thread.
  const int poolThreads = threads > 1 ? threads : 0;
  Imf::setGlobalThreadCount(poolThreads);
  Imf::OutputFile file(path.c_str(), header, poolThreads);
  Imf::FrameBuffer frame;
  // X stride of one float and Y stride of `columns` floats; heights is given as pixel (0, 0), and
  // the const_cast only fits Slice's char pointer, because writing only reads from it.
  frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(heights)), sizeof(float),
                               sizeof(float) * static_cast<std::size_t>(columns)));
  file.setFrameBuffer(frame);
  // Writes every row of the data window in one call: a window from 0 to 1024 gives 1025 rows.
  file.writePixels(header.dataWindow().max.y - header.dataWindow().min.y + 1);
}

std::optional<ExrPicture> ReadExr(const std::string& path) {
  // Any exception thrown by OpenEXR while opening, walking the header or reading pixels ends in
  // nullopt.
  try {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    ExrPicture picture;
    picture.width = window.max.x - window.min.x + 1;
    picture.height = window.max.y - window.min.y + 1;
    for (auto channel = file.header().channels().begin(); channel != file.header().channels().end(); ++channel) {
      picture.channels.push_back(channel.name());
    }
    for (auto attribute = file.header().begin(); attribute != file.header().end(); ++attribute) {
      // Only float and string attributes are kept; attributes of any other type are skipped.
      if (auto* value = dynamic_cast<const Imf::FloatAttribute*>(&attribute.attribute())) {
        picture.floatAttributes[attribute.name()] = value->value();
      } else if (auto* text = dynamic_cast<const Imf::StringAttribute*>(&attribute.attribute())) {
        picture.stringAttributes[attribute.name()] = text->value();
      }
    }
    picture.values.assign(static_cast<std::size_t>(picture.width) * picture.height, 0.0f);
    Imf::FrameBuffer frame;
    // OpenEXR addresses a slice through the address of absolute pixel (0, 0), so the base is moved
    // back by min.x + min.y * width floats: a window starting at (2, 1) with width 10 moves it
    // back 12 floats, and pixel (2, 1) lands in values[0].
    char* origin = reinterpret_cast<char*>(picture.values.data()) -
                   (static_cast<std::ptrdiff_t>(window.min.x) + static_cast<std::ptrdiff_t>(window.min.y) * picture.width) *
                       static_cast<std::ptrdiff_t>(sizeof(float));
    frame.insert("Y", Imf::Slice(Imf::FLOAT, origin, sizeof(float), sizeof(float) * picture.width));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return picture;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, because the stream yields no bytes.
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream file(path);
  return nlohmann::json::parse(file);
}

std::vector<std::uint16_t> LittleEndian16(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint16_t> values(bytes.size() / 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Low byte first: 0x34, 0x12 give 0x1234; an odd last byte is ignored.
    values[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return values;
}

std::vector<float> LittleEndianFloats(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = 0;
    // Assembles the bit pattern low byte first, so the result does not depend on the host's byte
    // order; 1 to 3 leftover bytes are ignored.
    for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(bytes[4 * i + b]) << (8 * b);
    std::memcpy(&values[i], &bits, sizeof bits);
  }
  return values;
}

std::vector<std::string> DirectoryNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no set order, so the names are sorted to make results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<GdalRaster> ReadWithGdal(const std::string& path) {
  // The script dumps band 1 as raw Float32 to argv[2] and prints one JSON object; with
  // UseExceptions, a file GDAL cannot open makes the script fail.
  static const char* const kScript = R"(
import json, sys
from osgeo import gdal
gdal.UseExceptions()
data = gdal.Open(sys.argv[1])
band = data.GetRasterBand(1)
with open(sys.argv[2], 'wb') as out:
    out.write(band.ReadRaster(buf_type=gdal.GDT_Float32))
srs = data.GetSpatialRef()
crs = ''
if srs is not None:
    crs = 'local' if srs.IsLocal() else 'EPSG:' + str(srs.GetAuthorityCode(None))
structure = data.GetMetadata('IMAGE_STRUCTURE')
print(json.dumps({'width': data.RasterXSize, 'height': data.RasterYSize, 'bands': data.RasterCount,
                  'type': gdal.GetDataTypeName(band.DataType),
                  'geoTransform': data.GetGeoTransform(can_return_null=True) or [],
                  'compression': structure.get('COMPRESSION', ''), 'predictor': structure.get('PREDICTOR', ''),
                  'areaOrPoint': data.GetMetadataItem('AREA_OR_POINT') or '', 'crs': crs}))
)";
  const ScratchDirectory scratch;
  const std::string script = scratch / "read.py";
  const std::string values = scratch / "values";
  std::ofstream(script) << kScript;
  // Paths go in single quotes for the shell, and stderr is discarded so that only the JSON comes
  // through the pipe.
  const std::string command = "/usr/bin/python3 '" + script + "' '" + path + "' '" + values + "' 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  // A nonzero exit status, such as the script failing on a file GDAL refuses, gives nullopt before
  // any parsing.
  if (pclose(pipe) != 0) return std::nullopt;
  const nlohmann::json json = nlohmann::json::parse(text);
  GdalRaster raster;
  raster.width = json["width"];
  raster.height = json["height"];
  raster.bands = json["bands"];
  raster.type = json["type"];
  // Empty when GDAL has no transform: can_return_null yields None, and the script substitutes an
  // empty list.
  raster.geoTransform = json["geoTransform"].get<std::vector<double>>();
  raster.compression = json["compression"];
  raster.predictor = json["predictor"];
  raster.areaOrPoint = json["areaOrPoint"];
  raster.crs = json["crs"];
  const std::vector<std::uint8_t> bytes = ReadBytes(values);
  raster.values.resize(bytes.size() / sizeof(float));
  // The dump is copied as it stands, in the byte order the script wrote it.
  std::memcpy(raster.values.data(), bytes.data(), raster.values.size() * sizeof(float));
  return raster;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fractal-cli-XXXXXX").string();
  // mkdtemp replaces the six X's in place, which is why the pattern string's own buffer is passed;
  // on failure the constructor throws and no directory exists.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace fractal::testing
