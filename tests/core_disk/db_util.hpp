// Helpers of the database tests.
#pragma once
#include <string>
#include <vector>

#include "core/filedb.hpp"

// UTF-8 name of a node ("" when it has none).
std::string node_name(unsigned id);
// Children of a folder in chain order, as names.
std::vector<std::string> child_names(unsigned folder);
// Node id of a path relative to the disk root (case-sensitive).
int node_of(const std::string& rel);
