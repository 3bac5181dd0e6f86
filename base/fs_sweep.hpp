#pragma once

// The sweep of fs.hpp's temporary files over a whole folder, for a store whose
// entries each have a family of their own.

#include "base/fs.hpp"

namespace roost {

// sweep_stale_temps() for every family in `folder`, whatever its prefix, for
// a folder that holds one store's files only (a cache whose entries each
// have their own family). A name "<prefix>.<a>.<b>.tmp" whose <a> and <b>
// are both numbers reads as a writer <a> and a counter <b>.
void sweep_stale_temps_in(const Path& folder);

} // namespace roost
