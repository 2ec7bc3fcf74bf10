#pragma once

#include <KelvoApp/Projects/KelvoRemoteProjectState.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// Lexical rules on remote byte paths that keep a project's browsing inside its root. Nothing
// is asked of the host: "." and ".." are resolved on the bytes alone and "/" is the only
// separator.
class KelvoRemoteProjectPath {
public:
    struct Breadcrumb {
        std::string title;
        std::string path;

        bool operator==(const Breadcrumb&) const = default;
    };

    KelvoRemoteProjectPath() = delete;

    // Whether the path is the root or lies below it. A path that climbs above its start, or
    // holds a NUL byte (which the host's system calls would cut the path at), lies nowhere.
    static bool contains(std::string_view path, std::string_view root);
    // The folders from the project's root (titled with its display name) to its current
    // directory; the root alone when the current directory is not inside the root.
    static std::vector<Breadcrumb> breadcrumbs(const KelvoRemoteProjectState& project);

private:
    static std::optional<std::vector<std::string_view>> normalizedComponents(std::string_view path);
    static std::string appending(std::string_view name, std::string_view base);
};

} // namespace kelvo
