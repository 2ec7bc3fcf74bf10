/*
 * Checks that the navigation state keeps one selected tab for each host, falls back to home for
 * hosts it doesn't know, and that selections compare by case and payload.
 */
#include <KelvoApp/Navigation/KelvoHostNavigationState.h>

#include <gtest/gtest.h>

namespace kelvo {

TEST(HostNavigationState, RemembersOneTabPerHostUntilPruned)
{
    const KelvoUUID a = KelvoUUID::random();
    const KelvoUUID b = KelvoUUID::random();
    KelvoHostNavigationState state;
    EXPECT_TRUE(state.selection(a).isHome());

    state.select(KelvoHostWorkspaceTabID::terminal("t1"), a);
    EXPECT_EQ(state.selection(a), KelvoHostWorkspaceTabID::terminal("t1"));
    EXPECT_TRUE(state.selection(b).isHome());
    // Replaces the terminal tab, since a host has one remembered tab. The id of b here is only the
    // project's payload and leaves host b at home.
    state.select(KelvoHostWorkspaceTabID::project(b), a);
    EXPECT_EQ(state.selection(a), KelvoHostWorkspaceTabID::project(b));

    state.retainHosts({a, b});
    EXPECT_EQ(state.selection(a), KelvoHostWorkspaceTabID::project(b));
    // Leaving a out of the list drops its entry, so it reads as home again.
    state.retainHosts({b});
    EXPECT_TRUE(state.selection(a).isHome());
}

TEST(SidebarSelection, ComparesCaseAndPayload)
{
    const KelvoUUID a = KelvoUUID::random();
    EXPECT_EQ(KelvoSidebarSelection::host(a), KelvoSidebarSelection::host(a));
    EXPECT_NE(KelvoSidebarSelection::host(a), KelvoSidebarSelection::host(KelvoUUID::random()));
    EXPECT_NE(KelvoSidebarSelection::localShell(), KelvoSidebarSelection::serial());
    EXPECT_NE(KelvoHostWorkspaceTabID::terminal("x"), KelvoHostWorkspaceTabID::project(a));
    EXPECT_EQ(KelvoHostWorkspaceTabID::terminal("x"), KelvoHostWorkspaceTabID::terminal("x"));
}

} // namespace kelvo
