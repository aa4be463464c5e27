// A run with several slaves merges them one after another: the first into
// the master, each later one into the data set the merges before it left.
// What those in-between data sets look like to the next merge, and which
// slave each text-file pair belongs to.
#pragma once

#include <string>
#include <vector>

#include "app/space_check.h"
#include "merge/run_context.h"

namespace razere {

// The master as the next merge reads it once a merge has written its new
// data set into folder (with its separator): every replaced file and the
// guild folder from there, under the names the stages give them, and the
// master's !Setup.txt as the copy the run writes there with its counters.
// A path the master leaves empty stays empty: the replacement would not have
// touched it either.
ServerPaths ChainedMaster(const ServerPaths& master, const std::string& folder);

// The text-file pairs of each slave: a pair belongs to the slave whose root
// holds its slave file (the deepest such root). refused receives the first
// pair's slave file that lies below no slave's root; the result is then
// incomplete.
std::vector<std::vector<TTextFileName>> PairsBySlave(const std::vector<TTextFileName>& pairs,
                                                     const std::vector<ServerPaths>& slaves, std::string& refused);

// Whether path lies below root (a root with its separator), compared as the
// platform's file systems compare names.
bool LiesBelow(const std::string& path, const std::string& root);

// What the merges of several slaves need on each file system, from the need
// of each slave's merge alone (each listing the save folder's file system
// first): the sums, and, when the in-between data sets lie beside the save
// folder, on its file system also the data set of the merges before the
// last, which stays there until the last merge has read it.
std::vector<SpaceNeed> CombinedSpace(const std::vector<std::vector<SpaceNeed>>& eachSlave, bool betweenBesideSave = true);

}  // namespace razere
