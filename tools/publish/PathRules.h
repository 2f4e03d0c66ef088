#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::publish {

// The update path rule that `path` breaks, in words, or nothing when it keeps them all. Called
// where the updater's own test has refused the path, to tell the operator why.
std::optional<std::string> brokenPathRule(std::string_view path);

// The rules a listing must keep as a whole: engine.exe never removed, no two paths that differ
// only in letter case, no path inside another. The refusal names the rule and the paths.
void requireListablePaths(const std::vector<std::string>& files,
                          const std::vector<std::string>& removals);

// A refusal that names the rule a path breaks and the way out.
[[noreturn]] void refusePathRule(const std::string& what, const std::string& rule,
                                 const std::string& fix);

}  // namespace velmora::publish
