#include "OutputClaim.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "Tiles.h"

namespace fractal::terrain {

using namespace fractal::heightmaps;

std::string OutputRole(const PlannedOutput& plan) {
  std::string role;
  switch (plan.kind) {
    case PlannedOutput::Kind::Heightmap: role = "-o"; break;
    case PlannedOutput::Kind::Sidecar: role = "sidecar of -o"; break;
    case PlannedOutput::Kind::NormalMap: role = "--normal-map"; break;
    case PlannedOutput::Kind::Manifest: role = "tile manifest of -o"; break;
    case PlannedOutput::Kind::Preview: role = "--preview"; break;
    case PlannedOutput::Kind::Mosaic: role = "tile mosaic of -o"; break;
    case PlannedOutput::Kind::Mesh:
      role = "--mesh" + (plan.meshLevel > 0 ? ", level " + std::to_string(plan.meshLevel) : std::string());
      break;
    case PlannedOutput::Kind::Splat: role = "--splat"; break;
    case PlannedOutput::Kind::SplatLayer: role = "--splat-layers, channel " + std::to_string(plan.splatChannel); break;
    case PlannedOutput::Kind::ErosionMask: role = std::string("--erosion-masks (") + ErosionMaskName(plan.mask) + ")"; break;
  }
  if (plan.tileX >= 0) role += ", tile x" + std::to_string(plan.tileX) + " y" + std::to_string(plan.tileY);
  return role;
}

namespace {

// A new tile set replaces the old one whole: the old set's tiles that the
// new one does not overwrite go with the commit. Its manifest says which
// they are, read again under the commit's lock; one that cannot be trusted
// is refused now, before any work.
void RemoveReplacedTileSets(const std::vector<ClaimedOutput>& outputs, OutputSet& files) {
  for (const ClaimedOutput& output : outputs) {
    if (output.plan.kind == PlannedOutput::Kind::Heightmap && output.plan.tileX < 0) {
      RemoveTileSetOnCommit(*output.file, files);
      continue;
    }
    if (output.plan.kind != PlannedOutput::Kind::Manifest) continue;
    const std::string manifestPath = output.plan.path;
    if (!ListsFilesBeside(manifestPath, output.file->Resolved())) continue;
    TileSetFiles(manifestPath);
    files.RemoveOnCommit(*output.file, [manifestPath] { return TileSetFiles(manifestPath); });
  }
}

}  // namespace

void RemoveTileSetOnCommit(const PendingOutput& heightmap, OutputSet& files) {
  const std::string manifestPath = TileManifestPath(heightmap.Target());
  std::error_code error;
  if (!std::filesystem::is_regular_file(manifestPath, error)) return;
  std::string manifestName;
  try {
    const OutputTarget manifest(manifestPath);
    if (!ListsFilesBeside(manifestPath, manifest)) return;
    manifestName = manifest.Name();
  } catch (const WriteError&) {
    return;  // what cannot be an output is no manifest of ours
  }
  // A file of that name that is no manifest of ours names no tiles: it stays.
  const auto staleNames = [manifestPath, manifestName]() -> std::vector<std::string> {
    std::vector<std::string> names;
    try {
      names = TileSetFiles(manifestPath);
    } catch (const WriteError&) {
      return {};
    }
    if (!names.empty()) names.push_back(manifestName);
    return names;
  };
  if (staleNames().empty()) return;
  files.RemoveOnCommit(heightmap, staleNames);
}

bool ListsFilesBeside(const std::string& manifestPath, const OutputTarget& manifest) {
  // The names it lists are looked up beside the file it is: where it is
  // a symlink into another folder, that folder holds no tiles of ours.
  const std::filesystem::path folder = std::filesystem::path(manifestPath).parent_path();
  std::error_code error;
  return std::filesystem::equivalent(folder.empty() ? "." : folder, manifest.Directory(), error);
}

std::vector<ClaimedOutput> ClaimOutputs(std::vector<PlannedOutput> plans, std::size_t filesBeside,
                                        OutputSet& files) {
  std::vector<ClaimedOutput> outputs;
  files.Reserve(plans.size() + filesBeside);
  for (PlannedOutput& plan : plans) {
    PendingOutput& file = files.Add(plan.path, OutputRole(plan));
    outputs.push_back({std::move(plan), &file});
  }
  RemoveReplacedTileSets(outputs, files);
  return outputs;
}

std::vector<ClaimedOutput> AdoptOutputs(std::vector<PlannedOutput> plans, const std::vector<std::string>& written,
                                        OutputSet& files) {
  if (written.size() != plans.size()) {
    throw WriteError("cannot write '" + (plans.empty() ? std::string() : plans.front().path) + "': " +
                     std::to_string(written.size()) + " files written for " + std::to_string(plans.size()) +
                     " outputs");
  }
  std::vector<ClaimedOutput> outputs;
  files.Reserve(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    PendingOutput& file = files.Adopt(plans[i].path, OutputRole(plans[i]), written[i]);
    outputs.push_back({std::move(plans[i]), &file});
  }
  RemoveReplacedTileSets(outputs, files);
  return outputs;
}

}  // namespace fractal::terrain
