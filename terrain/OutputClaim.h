// The claim of a run's files before any work: each planned file gets its
// temporary beside its target, so that a path that cannot be written, or
// that names another output's file, fails at once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "OutputPlan.h"
#include "PendingOutput.h"

namespace fractal::terrain {

// One file of the run, from its temporary name to its final one.
struct ClaimedOutput {
  PlannedOutput plan;
  heightmaps::PendingOutput* file;
};

// What a file is to the user, as the messages name it: the option that asks
// for it and its tile, e.g. "-o, tile x1 y10".
std::string OutputRole(const PlannedOutput& plan);

// Adds every planned file to files (which holds them until its one commit),
// with room for filesBeside more open at once. A tile manifest among them
// has the old tile set it replaces removed with the commit: the old set's
// files that the new one does not overwrite, as its manifest lists them
// (read again under the commit's lock). Throws TargetError for a path that
// is no regular file or names another output's file, WriteError for one
// that cannot be written and for an old manifest that cannot be trusted.
std::vector<ClaimedOutput> ClaimOutputs(std::vector<PlannedOutput> plans, std::size_t filesBeside,
                                        heightmaps::OutputSet& files);

// As ClaimOutputs, for files already written by other processes (workers of
// a cluster): written[i] holds the contents of plans[i], a temporary file in
// its target's directory that the commit renames over it. Throws WriteError
// as ClaimOutputs does, and for a written file that is missing or elsewhere.
std::vector<ClaimedOutput> AdoptOutputs(std::vector<PlannedOutput> plans, const std::vector<std::string>& written,
                                        heightmaps::OutputSet& files);

// A single heightmap that takes the name of a tile set's map (the same
// stem, STEM.tiles.json beside it) replaces that set: its tiles, as its
// manifest lists them, and the manifest go with files' commit. A file there
// that is no tile manifest of ours is left alone, with whatever it names.
void RemoveTileSetOnCommit(const heightmaps::PendingOutput& heightmap, heightmaps::OutputSet& files);

// Whether the files a tile manifest at manifestPath lists lie beside the
// file it is: not where manifestPath is a symlink into another folder.
bool ListsFilesBeside(const std::string& manifestPath, const heightmaps::OutputTarget& manifest);

}  // namespace fractal::terrain
