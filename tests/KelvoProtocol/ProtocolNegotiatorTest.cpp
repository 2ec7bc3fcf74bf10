// Version and capability negotiation: every rule's text and the order of the checks.
#include <KelvoProtocol/KelvoProtocolCapability.h>
#include <KelvoProtocol/KelvoProtocolNegotiator.h>
#include <KelvoProtocol/KelvoProtocolVersion.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

namespace v1 = kelvo::v1;
using kelvo::KelvoCapabilityRange;
using kelvo::KelvoNegotiatedProtocol;
using kelvo::KelvoProtocolNegotiationError;
using kelvo::KelvoProtocolNegotiator;
using kelvo::KelvoProtocolSupport;

// Checks the handshake rules from both ends. A client hello goes through negotiate together with a
// server's support, the selections are put into a server hello, and validate checks that answer
// against the same client hello. Small builders make the hellos, and a table pairs broken
// handshakes with the exact error text. Because some rows break several rules at once, reordering
// the checks in the negotiator fails them even if no text changes. The last test joins both ends
// on random input and requires validate to return the value that negotiate produced.
v1::ClientHello runtimeHello()
{
    return KelvoProtocolNegotiator::clientHello("ann");
}

// The range and offers go through the negotiator's own builder, and the hint is overwritten
// afterwards so that it can disagree with the range, as in hello(3, 1, 2). Zero for both bounds
// means a client without a range, whose hint alone is its version.
v1::ClientHello hello(std::uint32_t hint, std::uint32_t minimum, std::uint32_t maximum,
    std::vector<KelvoCapabilityRange> offers = {})
{
    auto result = KelvoProtocolNegotiator::clientHello("ann", {minimum, maximum, std::move(offers)});
    result.set_protocol_version(hint);
    return result;
}

// Selections are added in the given order with no check for duplicates, bad names or zero
// versions, so invalid answers can be built. The order matters to rows that expect a particular
// entry to be reported.
v1::ServerHello serverHello(std::uint32_t version, std::vector<std::pair<std::string, std::uint32_t>> selections = {})
{
    v1::ServerHello result;
    result.set_protocol_version(version);
    for (auto& [name, selected] : selections) {
        auto& selection = *result.add_capabilities();
        selection.set_name(name);
        selection.set_version(selected);
    }
    return result;
}

// The conversion is spelled out because std::string does not convert implicitly from a
// string_view.
std::string capability(std::string_view name)
{
    return std::string(name);
}

// These strings must stay above brokenHandshakes. Objects in one source file are initialised in
// order of definition, and the table copies them while it is being built.
const std::string semanticState = capability(kelvo::KelvoProtocolCapability::semanticState);
const std::string clipboardWrite = capability(kelvo::KelvoProtocolCapability::clipboardWrite);
const std::string historyPaging = capability(kelvo::KelvoProtocolCapability::historyPaging);
const std::string sessionObjects = capability(kelvo::KelvoProtocolCapability::sessionObjects);

// The index keeps the names distinct, so 65 entries break the count rule and not the duplicate
// rule. The prefix "C" also makes each name invalid, which shows whether the count or the name is
// checked first.
std::vector<std::pair<std::string, std::uint32_t>> manySelections(int count, const std::string& prefix)
{
    std::vector<std::pair<std::string, std::uint32_t>> result;
    for (int i = 0; i < count; ++i) {
        result.emplace_back(prefix + std::to_string(i), 1);
    }
    return result;
}

// Names c0, c1 and so on are valid and distinct and each range is 1 to 1, so a list of 65 breaks
// nothing but the count limit.
std::vector<KelvoCapabilityRange> manyRanges(int count)
{
    std::vector<KelvoCapabilityRange> result;
    for (int i = 0; i < count; ++i) {
        result.push_back({"c" + std::to_string(i), 1, 1});
    }
    return result;
}

// The expected values are literals, so changing a constant fails here even if the code that uses
// it stays consistent.
TEST(ProtocolVersionTest, Constants)
{
    EXPECT_EQ(kelvo::KelvoProtocolVersion::legacyHello, 1u);
    EXPECT_EQ(kelvo::KelvoProtocolVersion::minimum, 1u);
    EXPECT_EQ(kelvo::KelvoProtocolVersion::current, 2u);
    EXPECT_EQ(kelvo::KelvoProtocolVersion::alpn, "kelvo/1");
    EXPECT_EQ(kelvo::KelvoProtocolVersion::sshSignatureNamespace, "kelvo-shell-auth-v1");
}

TEST(ProtocolSupportTest, RuntimeOffersFiveCapabilitiesInOrder)
{
    const KelvoProtocolSupport expected{1, 2,
        {{"terminal.legacy_ansi_snapshot", 1, 1},
            {"terminal.semantic_state", 2, 2},
            {"terminal.history_paging", 1, 1},
            {"terminal.clipboard_write", 1, 1},
            {"session.objects", 1, 1}}};
    EXPECT_EQ(KelvoProtocolSupport::runtime(), expected);
    // Comparing addresses shows that runtime() returns a reference to one object and does not
    // build a new one for each call.
    EXPECT_EQ(&KelvoProtocolSupport::runtime(), &KelvoProtocolSupport::runtime());

    // Equality depends on order: the same five entries with the first two swapped must compare
    // unequal.
    auto reordered = expected;
    std::swap(reordered.capabilities[0], reordered.capabilities[1]);
    EXPECT_NE(reordered, expected);
}

TEST(ProtocolSupportTest, RuntimePassesItsOwnChecks)
{
    const auto client = runtimeHello();
    // All five capabilities survive because semantic state is offered as 2 to 2, which meets the
    // v2 that clipboard writes and history paging require.
    const auto negotiated = KelvoProtocolNegotiator::negotiate(client);
    EXPECT_EQ(negotiated.version, 2u);
    EXPECT_EQ(negotiated.capabilities.size(), 5u);

    auto server = serverHello(negotiated.version);
    for (const auto& selection : KelvoProtocolNegotiator::selections(negotiated)) {
        *server.add_capabilities() = selection;
    }
    EXPECT_EQ(KelvoProtocolNegotiator::validate(server, client), negotiated);
}

TEST(ProtocolNegotiatorTest, ClientHelloCarriesTheHintRangeAndOffers)
{
    const auto client = runtimeHello();
    // The hint is not the preferred version: it stays at 1 while the range reaches 2, and
    // negotiating this hello gives 2.
    EXPECT_EQ(client.protocol_version(), 1u);
    EXPECT_EQ(client.username(), "ann");
    EXPECT_EQ(client.minimum_protocol_version(), 1u);
    EXPECT_EQ(client.maximum_protocol_version(), 2u);
    // ASSERT ends the test on a wrong size, before the indexes below could read past the list.
    ASSERT_EQ(client.capabilities_size(), 5);
    EXPECT_EQ(client.capabilities(1).name(), "terminal.semantic_state");
    EXPECT_EQ(client.capabilities(1).minimum_version(), 2u);
    EXPECT_EQ(client.capabilities(1).maximum_version(), 2u);
    EXPECT_EQ(client.capabilities(4).name(), "session.objects");
}

// The handshake is stored as a callable so that building the table runs no check. The exception is
// thrown inside the test body, where it can be compared with the message.
struct BrokenHandshake {
    const char* name;
    std::function<void()> negotiation;
    const char* message;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// struct. Without it a failing row would be printed as raw bytes.
void PrintTo(const BrokenHandshake& row, std::ostream* out) { *out << row.name; }

class BrokenHandshakeTest : public testing::TestWithParam<BrokenHandshake> { };

TEST_P(BrokenHandshakeTest, FailsWithTheRulesText)
{
    try {
        GetParam().negotiation();
        // Reached when nothing was thrown. ADD_FAILURE records the failure without throwing, so
        // the catch below does not see it; an exception of another type also passes the catch and
        // is reported by GoogleTest.
        ADD_FAILURE() << "no failure";
    } catch (const KelvoProtocolNegotiationError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
        EXPECT_EQ(error.errorCase(), KelvoProtocolNegotiationError::Case::invalid);
        // Errors compare by value, so a freshly built one with the same text must be equal.
        EXPECT_EQ(error, KelvoProtocolNegotiationError::invalid(GetParam().message));
    }
}

// The lambda copies both hellos, because it runs long after the arguments in the table are gone;
// capturing by reference would leave it with dangling references. The default client is valid, so
// a row that gives only a server hello tests the answer alone.
auto validating(v1::ServerHello server, v1::ClientHello client = runtimeHello())
{
    return [=] { KelvoProtocolNegotiator::validate(server, client); };
}

// The server side of the same deferral, again capturing by value. With the default support, a row
// that gives only a hello fails on the client's own rules or on the version overlap.
auto negotiating(v1::ClientHello client, KelvoProtocolSupport support = KelvoProtocolSupport::runtime())
{
    return [=] { KelvoProtocolNegotiator::negotiate(client, support); };
}

// A row in the order block holds input that several rules would refuse and names the one that must
// win. For example, serverHello(3, ...) with 65 selections has both a version outside 1 to 2 and
// too many entries, and the version is reported. With 64 entries the count passes, and the first
// name, C0, is refused instead.
const BrokenHandshake brokenHandshakes[] = {
    // The client's own hello.
    {"LegacyVersionZero", validating(serverHello(1), hello(0, 0, 0)), "legacy client protocol version is zero"},
    {"RangeFromZero", validating(serverHello(1), hello(1, 0, 2)), "client protocol version range is invalid"},
    {"RangeUpsideDown", validating(serverHello(1), hello(2, 3, 2)), "client protocol version range is invalid"},
    {"HintZeroBesideRange", validating(serverHello(1), hello(0, 1, 2)), "legacy protocol hint is outside client range"},
    {"HintAboveRange", validating(serverHello(1), hello(3, 1, 2)), "legacy protocol hint is outside client range"},
    {"ClientOffersTooMany", validating(serverHello(1), hello(1, 1, 2, manyRanges(65))),
        "client offered too many capabilities"},
    {"OfferFromZero", validating(serverHello(1), hello(1, 1, 2, {{"a", 0, 1}})), "client capability range is invalid"},
    {"OfferUpsideDown", validating(serverHello(1), hello(1, 1, 2, {{"a", 2, 1}})),
        "client capability range is invalid"},
    {"OfferDuplicated", validating(serverHello(1), hello(1, 1, 2, {{"a", 1, 1}, {"a", 1, 1}})),
        "client capability is duplicated"},
    {"OfferNameWithHyphen", validating(serverHello(1), hello(1, 1, 2, {{"a-b", 1, 1}})),
        "invalid protocol capability name"},
    // The server's answer.
    {"ServerVersionZero", validating(serverHello(0)), "server selected protocol version outside client range"},
    {"ServerVersionThree", validating(serverHello(3)), "server selected protocol version outside client range"},
    {"ServerSelectsTooMany", validating(serverHello(2, manySelections(65, "c"))),
        "server selected too many capabilities"},
    {"SelectionEmptyName", validating(serverHello(2, {{"", 1}})), "invalid protocol capability name"},
    {"SelectionUpperCase", validating(serverHello(2, {{"Session.objects", 1}})), "invalid protocol capability name"},
    {"SelectionBlank", validating(serverHello(2, {{"session objects", 1}})), "invalid protocol capability name"},
    {"SelectionNotAscii", validating(serverHello(2, {{"sessi\xC3\xB6n", 1}})), "invalid protocol capability name"},
    {"SelectionName65Bytes", validating(serverHello(2, {{std::string(65, 'a'), 1}})),
        "invalid protocol capability name"},
    {"SelectionVersionZero", validating(serverHello(2, {{sessionObjects, 0}})), "selected capability version is zero"},
    {"SelectionUnoffered", validating(serverHello(2, {{"terminal.datagram_state", 1}})),
        "server selected unoffered capability terminal.datagram_state"},
    {"Selection64BytesUnoffered", validating(serverHello(2, {{std::string(64, 'a'), 1}})),
        "server selected unoffered capability aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"SemanticStateAtOne", validating(serverHello(2, {{semanticState, 1}})),
        "server selected unsupported capability version"},
    {"SelectionDuplicated", validating(serverHello(2, {{sessionObjects, 1}, {sessionObjects, 1}})),
        "server selected duplicate capability"},
    {"ClipboardWithoutSemanticState", validating(serverHello(2, {{clipboardWrite, 1}})),
        "terminal.clipboard_write requires terminal.semantic_state v2"},
    {"HistoryPagingWithoutSemanticState", validating(serverHello(2, {{historyPaging, 1}})),
        "terminal.history_paging requires terminal.semantic_state v2"},
    // The server's own support.
    {"SupportFromZero", negotiating(runtimeHello(), {0, 2, {}}), "server protocol support range is invalid"},
    {"SupportUpsideDown", negotiating(runtimeHello(), {3, 2, {}}), "server protocol support range is invalid"},
    {"SupportTooMany", negotiating(runtimeHello(), {1, 2, manyRanges(65)}), "server supports too many capabilities"},
    {"SupportNameUpperCase", negotiating(runtimeHello(), {1, 2, {{"A", 1, 1}}}), "invalid protocol capability name"},
    {"SupportRangeFromZero", negotiating(runtimeHello(), {1, 2, {{"a", 0, 1}}}), "server capability range is invalid"},
    {"SupportDuplicated", negotiating(runtimeHello(), {1, 2, {{"a", 1, 1}, {"a", 1, 2}}}),
        "server capability is duplicated"},
    {"NoCommonVersion", negotiating(hello(3, 3, 5)), "client and server protocol ranges do not overlap"},
    {"NegotiateLegacyZero", negotiating(hello(0, 0, 0)), "legacy client protocol version is zero"},
    {"NegotiateOfferDuplicated", negotiating(hello(1, 1, 2, {{"a", 1, 1}, {"a", 1, 1}})),
        "client capability is duplicated"},

    // Order: the first broken rule is reported.
    {"OwnHelloBeforeServerVersion", validating(serverHello(9), hello(0, 1, 2)),
        "legacy protocol hint is outside client range"},
    {"ServerVersionBeforeSelectionCount", validating(serverHello(3, manySelections(65, "c"))),
        "server selected protocol version outside client range"},
    {"SelectionCountBeforeOffers", validating(serverHello(2, manySelections(65, "C")), hello(1, 1, 2, manyRanges(65))),
        "server selected too many capabilities"},
    {"SixtyFourSelectionsPassTheCount", validating(serverHello(2, manySelections(64, "C"))),
        "invalid protocol capability name"},
    {"OffersBeforeSelections", validating(serverHello(2, {{"C", 1}}), hello(1, 1, 2, {{"a", 0, 0}})),
        "client capability range is invalid"},
    {"NameBeforeZeroVersion", validating(serverHello(2, {{"C", 0}})), "invalid protocol capability name"},
    {"ZeroVersionBeforeUnoffered", validating(serverHello(2, {{"never.offered", 0}})),
        "selected capability version is zero"},
    {"VersionRangeBeforeDuplicate", validating(serverHello(2, {{sessionObjects, 1}, {sessionObjects, 2}})),
        "server selected unsupported capability version"},
    {"SelectionsBeforeDependencies", validating(serverHello(2, {{clipboardWrite, 1}, {"x", 1}})),
        "server selected unoffered capability x"},
    {"ClipboardBeforeHistoryPaging", validating(serverHello(2, {{historyPaging, 1}, {clipboardWrite, 1}})),
        "terminal.clipboard_write requires terminal.semantic_state v2"},
    {"SupportBeforeClient", negotiating(hello(0, 0, 0), {0, 0, {}}), "server protocol support range is invalid"},
    {"OverlapBeforeOffers", negotiating(hello(3, 3, 5, {{"a", 0, 0}})),
        "client and server protocol ranges do not overlap"},
};

// Row names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, BrokenHandshakeTest, testing::ValuesIn(brokenHandshakes),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ProtocolNegotiatorTest, ValidateAcceptsWhatTheClientOffered)
{
    // A server may select nothing at all, even though the client offered five capabilities.
    EXPECT_EQ(KelvoProtocolNegotiator::validate(serverHello(2), runtimeHello()), (KelvoNegotiatedProtocol{2, {}}));
    // Without a range the hint 3 is the only acceptable version, so 3 passes here although the
    // runtime hello would refuse it.
    EXPECT_EQ(KelvoProtocolNegotiator::validate(serverHello(3), hello(3, 0, 0)), (KelvoNegotiatedProtocol{3, {}}));

    // Semantic state comes last, after the two capabilities that need it. Dependencies must
    // therefore be checked against the whole answer, not while reading each entry.
    const auto both = KelvoProtocolNegotiator::validate(
        serverHello(1, {{clipboardWrite, 1}, {historyPaging, 1}, {semanticState, 2}}), runtimeHello());
    EXPECT_EQ(both.version, 1u);
    EXPECT_EQ(both.capabilities.size(), 3u);

    // 64 bytes is the longest name accepted; the table shows 65 being refused.
    const auto longName = std::string(64, 'a');
    EXPECT_NO_THROW(KelvoProtocolNegotiator::validate(serverHello(1, {{longName, 1}}),
        hello(1, 1, 2, {{longName, 1, 1}})));
}

TEST(ProtocolNegotiatorTest, NegotiateSelectsTheHighestCommonVersions)
{
    // A client with neither a range nor offers gets its hint as the version and an empty
    // selection, not an error.
    const auto legacy = KelvoProtocolNegotiator::negotiate(hello(1, 0, 0));
    EXPECT_EQ(legacy, (KelvoNegotiatedProtocol{1, {}}));

    // Semantic state has no common version, so clipboard writes are left out with it.
    const auto dropped = KelvoProtocolNegotiator::negotiate(
        hello(1, 1, 2, {{semanticState, 1, 1}, {clipboardWrite, 1, 1}, {"unknown.name", 1, 1}, {sessionObjects, 1, 3}}));
    // Session objects offered as 1 to 3 meet a support of 1 to 1 at version 1. The name the server
    // does not know is skipped without an error.
    EXPECT_EQ(dropped, (KelvoNegotiatedProtocol{2, {{sessionObjects, 1}}}));

    // The result is the lower of the two maximums: versions 1 to 5 and 2 to 3 give 3, and
    // capability ranges 1 to 4 and 2 to 9 give 4. The hint of 2 does not hold the version down.
    const auto highest = KelvoProtocolNegotiator::negotiate(hello(2, 1, 5, {{"a", 1, 4}}), {2, 3, {{"a", 2, 9}}});
    EXPECT_EQ(highest, (KelvoNegotiatedProtocol{3, {{"a", 4}}}));
}

TEST(ProtocolNegotiatorTest, SelectionsAreSortedByName)
{
    const auto negotiated = KelvoProtocolNegotiator::negotiate(runtimeHello());
    std::vector<std::string> names;
    for (const auto& selection : KelvoProtocolNegotiator::selections(negotiated)) {
        names.push_back(selection.name());
    }
    // The runtime support lists terminal.legacy_ansi_snapshot first and session.objects last, so
    // this order can only come from sorting.
    EXPECT_EQ(names, (std::vector<std::string>{"session.objects", "terminal.clipboard_write", "terminal.history_paging", "terminal.legacy_ansi_snapshot", "terminal.semantic_state"}));
}

TEST(ProtocolNegotiatorTest, HasAsksForAMinimumVersion)
{
    const KelvoNegotiatedProtocol empty;
    EXPECT_FALSE(empty.has(sessionObjects));
    // An absent capability does not count as version 0, so even a minimum of 0 is not met.
    EXPECT_FALSE(empty.has(sessionObjects, 0));

    const KelvoNegotiatedProtocol negotiated{2, {{semanticState, 2}}};
    // A minimum at or below the negotiated version is met: 2 satisfies 0 and 2 but not 3.
    EXPECT_TRUE(negotiated.has(semanticState));
    EXPECT_TRUE(negotiated.has(semanticState, 0));
    EXPECT_TRUE(negotiated.has(semanticState, 2));
    EXPECT_FALSE(negotiated.has(semanticState, 3));
}

// Whatever a server selects by these rules, a client that offered the hello accepts.
TEST(ProtocolNegotiatorTest, ServerSelectionsPassTheClientsCheck)
{
    // Semantic state and the two names that need it at v2 are mixed with others, so random ranges
    // also reach cases where a dependent capability has to be dropped.
    const std::string names[] = {semanticState, clipboardWrite, historyPaging, sessionObjects, "x", "y.z"};
    // The fixed seed repeats the same rounds on each run. Another standard library may produce
    // different ones, since the distributions and shuffle are not specified exactly.
    std::mt19937 random(20261215);
    // Both ends are included, so 1 + upTo(2) is 1, 2 or 3 and never the zero that the range rules
    // refuse.
    auto upTo = [&random](std::uint32_t top) { return std::uniform_int_distribution<std::uint32_t>(0, top)(random); };
    int negotiated = 0;
    for (int round = 0; round < 500; ++round) {
        std::vector<KelvoCapabilityRange> offers;
        // The maximum is a placeholder until the next line, which adds to the minimum so that the
        // range cannot be upside down: a minimum of 2 plus 1 gives 2 to 3.
        KelvoProtocolSupport support{1 + upTo(2), 0, {}};
        support.maximumVersion = support.minimumVersion + upTo(2);
        // Each name is visited once and added at most once to either side, so no round fails on a
        // duplicate.
        for (const auto& name : names) {
            if (upTo(1)) {
                const auto bottom = 1 + upTo(2);
                offers.push_back({name, bottom, bottom + upTo(2)});
            }
            if (upTo(1)) {
                const auto bottom = 1 + upTo(2);
                support.capabilities.push_back({name, bottom, bottom + upTo(2)});
            }
        }
        // Shuffling stops the client's order from matching the support's, which would hide a
        // dependence on position.
        std::shuffle(offers.begin(), offers.end(), random);
        // Zero, about one round in four, makes a client without a range and with a hint of 1 to 4.
        // Otherwise the hint equals the lower bound and so lies inside the range.
        const auto bottom = upTo(3);
        const auto client = bottom == 0 ? hello(1 + upTo(3), 0, 0, offers) : hello(bottom, bottom, bottom + upTo(2), offers);

        KelvoNegotiatedProtocol result;
        try {
            result = KelvoProtocolNegotiator::negotiate(client, support);
        } catch (const KelvoProtocolNegotiationError&) {
            // Random ranges may have no version in common, such as 3 to 3 against 1 to 2. That is
            // a correct refusal, so the round is skipped.
            continue;
        }
        ++negotiated;
        auto server = serverHello(result.version);
        for (const auto& selection : KelvoProtocolNegotiator::selections(result)) {
            *server.add_capabilities() = selection;
        }
        // The whole result is compared, so a version or capability lost on the way fails too, and
        // the server's answer is printed.
        EXPECT_EQ(KelvoProtocolNegotiator::validate(server, client), result) << server.DebugString();
    }
    // Guards against a test that passes because nearly all rounds were skipped.
    EXPECT_GT(negotiated, 100);
}

} // namespace
