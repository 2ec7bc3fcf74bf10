/*
 * Decides on path text alone whether one remote path lies inside another, and builds the
 * breadcrumb trail on top of that check. Both paths are split into components and compared piece
 * by piece, so "/srv/app2" is not inside "/srv/app" although the text starts the same. The trail
 * is extended only once the containment check has passed, growing folder by folder from the
 * project's root.
 */
#include <KelvoApp/Projects/KelvoRemoteProjectPath.h>

#include <unicode/unistr.h>

#include <algorithm>

namespace kelvo {

namespace {

bool isAbsolute(std::string_view path)
{
    return !path.empty() && path.front() == '/';
}

// Used for titles only: invalid UTF-8 becomes U+FFFD here, while a breadcrumb's path keeps the raw
// bytes.
std::string displayText(std::string_view bytes)
{
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), std::int32_t(bytes.size()))).toUTF8String(text);
    return text;
}

} // namespace

// The returned views point into the storage behind path, so they must not outlive it.
// "/a//b/./c/../d" gives a, b, d; "a/../.." climbs above its start and gives nothing.
std::optional<std::vector<std::string_view>> KelvoRemoteProjectPath::normalizedComponents(std::string_view path)
{
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> components;
    std::size_t start = 0;
    // Without a further slash, end is the path's size and start moves one past it, which ends the
    // loop.
    while (start <= path.size()) {
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string_view piece = path.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            if (components.empty())
                return std::nullopt;
            components.pop_back();
            continue;
        }
        components.push_back(piece);
    }
    return components;
}

bool KelvoRemoteProjectPath::contains(std::string_view path, std::string_view root)
{
    auto rootComponents = normalizedComponents(root);
    auto pathComponents = normalizedComponents(path);
    if (!rootComponents || !pathComponents)
        return false;
    if (root == ".")
        return !isAbsolute(path);
    if (isAbsolute(root) != isAbsolute(path))
        return false;
    return pathComponents->size() >= rootComponents->size()
        && std::equal(rootComponents->begin(), rootComponents->end(), pathComponents->begin());
}

std::vector<KelvoRemoteProjectPath::Breadcrumb> KelvoRemoteProjectPath::breadcrumbs(
    const KelvoRemoteProjectState& project)
{
    std::vector<Breadcrumb> trail{{project.displayName, project.rootPath}};
    if (!contains(project.currentDirectory, project.rootPath) || project.currentDirectory == project.rootPath)
        return trail;
    // Both normalise: containment has just checked them.
    auto rootComponents = *normalizedComponents(project.rootPath);
    auto components = *normalizedComponents(project.currentDirectory);
    std::string running = project.rootPath;
    // With root "/srv" and directory "/srv/a/b" one component is skipped, and the trail gains
    // "/srv/a" and "/srv/a/b".
    for (auto component = components.begin() + std::ptrdiff_t(rootComponents.size()); component != components.end();
         ++component) {
        running = appending(*component, running);
        trail.push_back({displayText(*component), running});
    }
    return trail;
}

// An empty base is the relative start like ".": a name joined onto it stays relative, so
// the breadcrumb stays inside the empty root that contains only relative paths.
std::string KelvoRemoteProjectPath::appending(std::string_view name, std::string_view base)
{
    if (base == "." || base.empty())
        return std::string(name);
    std::string path(base);
    // The root "/" already ends in the separator, so joining "etc" gives "/etc" and not "//etc".
    if (path.back() != '/')
        path += '/';
    path += name;
    return path;
}

} // namespace kelvo
