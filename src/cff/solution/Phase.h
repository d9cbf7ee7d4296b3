// The phases of a solution: a data file holds one group per phase,
// "/results/1/phase-<n>". The fields of the first phase go by their own
// names; those of the others carry their phase's group in front
// ("phase-2/SV_VOF").
#pragma once

namespace cff {

// The group of the first phase.
inline constexpr char kFirstPhase[] = "phase-1";

}  // namespace cff
