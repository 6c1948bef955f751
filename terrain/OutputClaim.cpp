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
    case PlannedOutput::Kind::ErosionMask: role = std::string("--erosion-masks (") + ErosionMaskName(plan.mask) + ")"; break;
  }
  if (plan.tileX >= 0) role += ", tile x" + std::to_string(plan.tileX) + " y" + std::to_string(plan.tileY);
  return role;
}

std::vector<ClaimedOutput> ClaimOutputs(std::vector<PlannedOutput> plans, std::size_t filesBeside,
                                        OutputSet& files) {
  std::vector<ClaimedOutput> outputs;
  files.Reserve(plans.size() + filesBeside);
  for (PlannedOutput& plan : plans) {
    PendingOutput& file = files.Add(plan.path, OutputRole(plan));
    outputs.push_back({std::move(plan), &file});
  }
  // A new tile set replaces the old one whole: the old set's tiles that
  // the new one does not overwrite go with the commit. Its manifest says
  // which they are, read again under the commit's lock; one that cannot
  // be trusted is refused now, before any work.
  for (const ClaimedOutput& output : outputs) {
    if (output.plan.kind != PlannedOutput::Kind::Manifest) continue;
    const std::string manifestPath = output.plan.path;
    // The names it lists are looked up beside the file it is: where it is
    // a symlink into another folder, that folder holds no tiles of ours.
    const std::filesystem::path folder = std::filesystem::path(manifestPath).parent_path();
    std::error_code error;
    if (!std::filesystem::equivalent(folder.empty() ? "." : folder, output.file->Resolved().Directory(), error)) {
      continue;
    }
    TileSetFiles(manifestPath);
    files.RemoveOnCommit(*output.file, [manifestPath] { return TileSetFiles(manifestPath); });
  }
  return outputs;
}

}  // namespace fractal::terrain
