/*
 * Finds the user's data and cache folders from the environment, with the home folder as the base
 * of the defaults; the folders are not created.
 */
#include <KelvoCore/Support/KelvoXDGPaths.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kelvo {

namespace {

std::filesystem::path homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    // Without a usable HOME the account database decides, and the root folder is the last resort.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

} // namespace

std::filesystem::path xdgDataHome()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome && std::filesystem::path(dataHome).is_absolute())
        return dataHome;
    return homeDirectory() / ".local" / "share";
}

std::filesystem::path xdgCacheHome()
{
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (cacheHome && *cacheHome && std::filesystem::path(cacheHome).is_absolute())
        return cacheHome;
    return homeDirectory() / ".cache";
}

} // namespace kelvo
