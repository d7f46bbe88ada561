#pragma once
// Time estimation of an Ops: the kinematic model behind Ops::estimate_time and the cumulative time
// index.  Lengths are measured in the XY plane only; rates are in mm/min, the acceleration in mm/s²,
// dwells in milliseconds on the command, every result in seconds.  Each move starts and ends at rest
// with a trapezoidal (or, when too short to reach its rate, triangular) speed profile.
#include <vector>

#include "ops/container/ops.hpp"

namespace kelvane::ops::container::time {

// The duration of one command.  `position`, `feed` and `rapid` are the motion state of a walk, read
// and updated: a moving command moves the position to its end point (whatever its length), SetFeedRate
// and SetRapidRate replace the running rates.  Snapshots on commands are never consulted.
double command_duration(const OpNode& command, Point3& position, double& feed, double& rapid, double acceleration);

// Entry i: the time elapsed once command i has run, walking from the origin at the default rates.  The
// last entry equals Ops::estimate_time exactly (the same additions in the same order).
std::vector<double> compute_cumulative_time_index(const Ops& ops, double default_feed_rate,
                                                  double default_rapid_rate, double acceleration);

}  // namespace kelvane::ops::container::time
