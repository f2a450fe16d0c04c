#pragma once
// Exit statuses of the programs.

namespace trivox {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace trivox
