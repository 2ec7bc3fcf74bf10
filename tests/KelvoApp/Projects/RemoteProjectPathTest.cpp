/*
 * Checks the path rules for remote projects: whether a path lies within a root, and which trail of
 * breadcrumbs leads from the root to the current directory. Both work on the text alone, by
 * components, and both are driven by tables. The trail depends on containment, since a directory
 * outside the root gets no crumbs beyond the first.
 */
#include <KelvoApp/Projects/KelvoRemoteProjectPath.h>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

using namespace std::string_literals;
using Breadcrumb = KelvoRemoteProjectPath::Breadcrumb;

TEST(RemoteProjectPath, Containment)
{
    struct Case {
        std::string path;
        std::string root;
        bool contained;
    };
    // Components are compared, not prefixes, so /srv/application is outside /srv/app. Dots are
    // resolved first on both sides: /srv/app/x/.. becomes /srv/app and is inside, and the root
    // /srv/app/.. becomes /srv. Climbing above the start is refused, not cut off at the top, so
    // /../x is not within /. Absolute and relative paths never contain each other. The s suffix
    // keeps the bytes after a NUL, which a plain literal would lose.
    const Case cases[] = {
        {"/srv/app/src", "/srv/app", true},
        {"/srv/app", "/srv/app", true},
        {"/srv/app", "/srv/app/", true},
        {"/srv/app/", "/srv/app", true},
        {"//srv/./app//src/", "/srv/app", true},
        {"/srv/application", "/srv/app", false},
        {"/srv/ab", "/srv/a", false},
        {"/srv/app/../x", "/srv/app", false},
        {"/srv/app/x/..", "/srv/app", true},
        {"/srv/app/x/../..", "/srv/app", false},
        {"/../x", "/", false},
        {"/srv/app", "/", true},
        {"/", "/", true},
        {"", "/", false},
        {"src/lib", ".", true},
        {"src/lib", "src", true},
        {"/src", ".", false},
        {"../x", ".", false},
        {"a/../..", ".", false},
        {"", ".", true},
        {"src", "/src", false},
        {"/src", "src", false},
        {"a/b", "", true},
        {"/a", "", false},
        {"..", "", false},
        {"/srv/app/x", "/srv/app/..", true},
        {"/srv/app/x", "/..", false},
        {"x", "./..", false},
        // The host would cut these paths at the NUL and climb out of the root.
        {"/srv/app/..\0"s, "/srv/app", false},
        {"/srv/app/x\0/../../.."s, "/srv/app", false},
        {"a\0b"s, ".", false},
        {"/srv/app/x", "/srv/app\0/.."s, false},
        // Bytes that are not UTF-8 are plain component bytes.
        {"/srv/\xff/\x80\x80", "/srv/\xff", true},
        {"/srv/\xfe", "/srv/\xff", false},
    };
    for (const Case& each : cases)
        EXPECT_EQ(KelvoRemoteProjectPath::contains(each.path, each.root), each.contained)
            << '"' << each.path << "\" within \"" << each.root << '"';
}

TEST(RemoteProjectPath, Breadcrumbs)
{
    struct Case {
        std::string root;
        std::string current;
        std::vector<Breadcrumb> trail;
    };
    // The first crumb keeps the root as it was spelled, even with a trailing slash, while later
    // ones are built from cleaned components, so /home/u/./x/../y gives just y. A directory
    // outside the root, or one with a NUL, leaves the first crumb alone. For bytes that are not
    // UTF-8 the label shows one U+FFFD each, but the path keeps the raw bytes so that it still
    // names the same directory.
    const Case cases[] = {
        {"/home/u", "/home/u/a/b", {{"Home", "/home/u"}, {"a", "/home/u/a"}, {"b", "/home/u/a/b"}}},
        {"/home/u/", "/home/u/a", {{"Home", "/home/u/"}, {"a", "/home/u/a"}}},
        {".", "src/lib", {{"Home", "."}, {"src", "src"}, {"lib", "src/lib"}}},
        {"/home/u", "/home/u/./x/../y", {{"Home", "/home/u"}, {"y", "/home/u/y"}}},
        {"/", "/etc//ssh/", {{"Home", "/"}, {"etc", "/etc"}, {"ssh", "/etc/ssh"}}},
        {"/home/u", "/home/u", {{"Home", "/home/u"}}},
        {"/home/u", "/home/u/", {{"Home", "/home/u"}}},
        {"/home/u", "/home/u/x/..", {{"Home", "/home/u"}}},
        {"/home/u", "/etc", {{"Home", "/home/u"}}},
        {"/home/u", "/home/u/../..", {{"Home", "/home/u"}}},
        {"/home/u", "/home/u/..\0"s, {{"Home", "/home/u"}}},
        {"/home/u", "/home/u/\xff\xfe"
                    "ok",
            {{"Home", "/home/u"}, {"\xef\xbf\xbd\xef\xbf\xbd"
                                   "ok",
                                      "/home/u/\xff\xfe"
                                      "ok"}}},
        // An empty root holds relative paths only, so its trail stays relative.
        {"", "a/b", {{"Home", ""}, {"a", "a"}, {"b", "a/b"}}},
    };
    for (const Case& each : cases) {
        // The third argument is the project's display name, which becomes the label of the first
        // crumb.
        KelvoRemoteProjectState project(KelvoUUID::random(), each.root, "Home", each.current);
        EXPECT_EQ(KelvoRemoteProjectPath::breadcrumbs(project), each.trail)
            << '"' << each.current << "\" below \"" << each.root << '"';
    }
}

} // namespace
} // namespace kelvo
