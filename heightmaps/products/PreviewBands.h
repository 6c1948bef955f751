// The preview (see WritePreview) written from bands of the map's rows: only
// the block means of the picture's rows still to shade are kept, never the
// map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BandWriter.h"
#include "HeightMap.h"
#include "HeightmapWriters.h"
#include "WriterThreads.h"

namespace fractal::heightmaps {

// A writer of the preview of map (map.grid.heights unused; its columns,
// rows >= 1, spacing, map.range, entries and software as WritePreview
// takes them) to path, fed the map's rows in order, each of
// map.grid.columns heights. The file is byte for byte WritePreview's,
// whatever the bands; rows are shaded and compressed on threads. Throws
// WriteError.
std::unique_ptr<BandWriter> OpenPreviewBands(const MapDescription& map, const std::string& path,
                                             const WriterThreads& threads = {}, const RowProgress& progress = {},
                                             std::int32_t previewSize = kDefaultPreviewSize);

// OpenPreviewBands' writer fed the map's rows from its last: the same file.
// It keeps the mean of every pixel and the rows of one block of the map
// until the block is complete (PreviewFromLastRowBytes in all), and writes
// the picture after the last row.
std::unique_ptr<BandWriter> OpenPreviewBandsFromLastRow(const MapDescription& map, const std::string& path,
                                                        const WriterThreads& threads = {},
                                                        std::int32_t previewSize = kDefaultPreviewSize);
std::uint64_t PreviewFromLastRowBytes(std::int32_t columns, std::int32_t rows, std::int32_t previewSize);

}  // namespace fractal::heightmaps
