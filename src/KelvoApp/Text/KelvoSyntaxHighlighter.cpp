/*
 * Splits one line of text into tokens, each with a kind, either whole or in pieces up to a given
 * offset. scanFurther decides once per line how it is read, then hands it to scanRest, scanCode or
 * scanMarkup. These share a KelvoSyntaxScan: position is how far the line has been read, settled
 * is how far tokens have been handed out, and open names the unfinished token. A caller continues
 * by passing the same scan with the same line and language. CharacterScanner supplies the
 * character boundaries, so code and markup tokens don't tear a combining mark from its base.
 */
#include <KelvoApp/Text/KelvoSyntaxHighlighter.h>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <unordered_set>

namespace kelvo {

namespace {

using Kind = KelvoSyntaxTokenKind;
using WordSet = std::unordered_set<std::string_view>;

// What scanCode needs to know of a language. Words match exactly, case included, and the quotes
// are single ASCII characters because a scan remembers just one char to close a string.
struct Rules {
    WordSet keywords;
    WordSet literals;
    WordSet types;
    std::vector<std::string_view> lineComments;
    std::vector<char> quotes;
};

// The words of a space-separated list; the list is a literal, so the views stay valid.
WordSet words(std::string_view list)
{
    WordSet set;
    while (!list.empty()) {
        const std::size_t space = list.find(' ');
        const std::string_view word = list.substr(0, space);
        if (!word.empty())
            set.insert(word);
        if (space == std::string_view::npos)
            break;
        list.remove_prefix(space + 1);
    }
    return set;
}

WordSet joined(std::initializer_list<std::string_view> lists)
{
    WordSet set;
    for (const auto list : lists)
        set.merge(words(list));
    return set;
}

constexpr std::string_view shared = "true false nil null None";
constexpr std::string_view swiftWords = "actor async await break case catch class continue default defer deinit do else enum extension fallthrough "
                                        "for func guard if import in init inout internal is let nonisolated open operator private protocol public "
                                        "repeat rethrows return self some static struct subscript super switch throw throws try typealias var where while";
constexpr std::string_view swiftTypes = "Any Bool Character Data Double Float Int Never Self String UInt UUID Void";
constexpr std::string_view pythonWords = "and as assert async await break case class continue def del elif else except finally for from global if "
                                         "import in is lambda match nonlocal not or pass raise return try while with yield";
constexpr std::string_view pythonTypes = "bool bytes dict float int list object set str tuple type";
constexpr std::string_view scriptWords = "async await break case catch class const continue debugger default delete do else export extends finally "
                                         "for from function get if import in instanceof let new of return set static super switch throw try typeof "
                                         "var void while with yield";
constexpr std::string_view typedScriptWords = "abstract as declare enum implements interface keyof namespace private protected public readonly satisfies "
                                              "type unknown";
constexpr std::string_view scriptTypes = "Array BigInt Boolean Date Error Map Number Object Promise Record Set String Symbol";
constexpr std::string_view shellWords = "case do done elif else esac fi for function if in local readonly select then time until while";
constexpr std::string_view cWords = "auto break case const continue default do else enum extern for goto if inline register restrict return "
                                    "sizeof static struct switch typedef union volatile while";
constexpr std::string_view cppWords = "alignas class constexpr delete explicit friend mutable namespace new noexcept operator private protected "
                                      "public template this throw try typename using virtual";
constexpr std::string_view cTypes = "bool char double float int long short signed size_t unsigned void wchar_t";
constexpr std::string_view rustWords = "as async await break const continue crate dyn else enum extern fn for if impl in let loop match mod move mut "
                                       "pub ref return self static struct super trait type unsafe use where while";
constexpr std::string_view rustTypes = "bool char f32 f64 i8 i16 i32 i64 i128 isize str u8 u16 u32 u64 u128 usize Self";
constexpr std::string_view goWords = "break case chan const continue default defer else fallthrough for func go goto if import interface map "
                                     "package range return select struct switch type var";
constexpr std::string_view goTypes = "bool byte complex64 complex128 error float32 float64 int int8 int16 int32 int64 rune string uint uint8 "
                                     "uint16 uint32 uint64 uintptr";

Rules makeRules(KelvoSyntaxLanguage language)
{
    // Each row gives keywords, literals, types, comment markers and quotes, in that order, as the
    // aggregate's fields demand.
    switch (language) {
    case KelvoSyntaxLanguage::swift:
        return {words(swiftWords), words(shared), words(swiftTypes), {"//"}, {'"', '\''}};
    case KelvoSyntaxLanguage::python:
        return {words(pythonWords), words(shared), words(pythonTypes), {"#"}, {'"', '\''}};
    case KelvoSyntaxLanguage::javascript:
        return {words(scriptWords), joined({shared, "undefined NaN"}), words(scriptTypes), {"//"}, {'"', '\'', '`'}};
    case KelvoSyntaxLanguage::typescript:
        return {joined({scriptWords, typedScriptWords}), joined({shared, "undefined NaN"}), words(scriptTypes),
            {"//"}, {'"', '\'', '`'}};
    case KelvoSyntaxLanguage::json:
        return {{}, words(shared), {}, {"//"}, {'"'}};
    case KelvoSyntaxLanguage::shell:
        return {words(shellWords), words(shared), {}, {"#"}, {'"', '\'', '`'}};
    case KelvoSyntaxLanguage::yaml:
        return {{}, joined({shared, "yes no on off"}), {}, {"#"}, {'"', '\''}};
    case KelvoSyntaxLanguage::css:
        return {words("and not only or"), {}, {}, {"//"}, {'"', '\''}};
    case KelvoSyntaxLanguage::c:
        // With "#" as a second marker, a preprocessor directive is coloured as a comment from the
        // "#" to the line's end.
        return {words(cWords), joined({shared, "NULL nullptr"}), words(cTypes), {"//", "#"}, {'"', '\''}};
    case KelvoSyntaxLanguage::cpp:
        return {joined({cWords, cppWords}), joined({shared, "NULL nullptr"}), words(cTypes), {"//", "#"}, {'"', '\''}};
    case KelvoSyntaxLanguage::rust:
        return {words(rustWords), words(shared), words(rustTypes), {"//"}, {'"', '\''}};
    case KelvoSyntaxLanguage::go:
        return {words(goWords), words(shared), words(goTypes), {"//"}, {'"', '\'', '`'}};
    case KelvoSyntaxLanguage::markdown:
    case KelvoSyntaxLanguage::html:
    case KelvoSyntaxLanguage::plainText:
        break;
    }
    // scanFurther sends plain text and Markdown to scanRest, and HTML to scanRest or scanMarkup,
    // so these need no rules.
    return {};
}

// Built once per language, shared by every line.
const Rules& rules(KelvoSyntaxLanguage language)
{
    static const auto all = [] {
        // plainText has to stay the last value, as it sets the array's size and the loop's end.
        std::array<Rules, KelvoSyntaxLanguage::plainText + 1> built;
        for (int index = 0; index <= KelvoSyntaxLanguage::plainText; ++index)
            built[index] = makeRules(static_cast<KelvoSyntaxLanguage::Value>(index));
        return built;
    }();
    return all[static_cast<KelvoSyntaxLanguage::Value>(language)];
}

bool isASCII(unsigned char byte)
{
    return byte < 0x80;
}

// Steps through one line by user-perceived characters. Between two ASCII characters (but CR
// LF) there is always a boundary, so ICU's break iterator is only asked about the rest.
class CharacterScanner {
public:
    explicit CharacterScanner(std::string_view line)
        : line_(line)
    {
    }

    ~CharacterScanner()
    {
        if (text_)
            utext_close(text_);
    }

    // A copy would close the same UText a second time.
    CharacterScanner(const CharacterScanner&) = delete;
    CharacterScanner& operator=(const CharacterScanner&) = delete;

    std::size_t size() const { return line_.size(); }

    // The end of the character that begins at position.
    std::size_t characterEnd(std::size_t position)
    {
        // The position must lie before the line's end. In "e" followed by the two-byte accent
        // U+0301, the "e" has a non-ASCII neighbour, so ICU is asked and the answer is position +
        // 3. CR LF goes to ICU too, because it is one character.
        const auto byte = static_cast<unsigned char>(line_[position]);
        const std::size_t next = position + 1;
        if (isASCII(byte) && (next == line_.size() || isASCII(static_cast<unsigned char>(line_[next])))) {
            if (!(byte == '\r' && next < line_.size() && line_[next] == '\n'))
                return next;
        }
        const std::int32_t end = iterator()->following(static_cast<std::int32_t>(position));
        return end == icu::BreakIterator::DONE ? line_.size() : static_cast<std::size_t>(end);
    }

    // Whether the text from position begins with these whole characters.
    bool beginsWith(std::size_t position, std::string_view characters)
    {
        if (line_.substr(position, characters.size()) != characters)
            return false;
        // Equal bytes aren't enough: a combining mark after the last one belongs to that
        // character. For "#" followed by U+0301 the walk ends three bytes on instead of one, so
        // there is no match.
        std::size_t end = position;
        while (end < position + characters.size())
            end = characterEnd(end);
        return end == position + characters.size();
    }

    // The character at [position, end) is exactly this one ASCII character.
    bool is(std::size_t position, std::size_t end, char character) const
    {
        // The length test rejects an ASCII character that carries a combining mark.
        return end == position + 1 && line_[position] == character;
    }

    // Properties of a character are those of its first scalar.
    UChar32 firstScalar(std::size_t position) const
    {
        UChar32 scalar;
        std::int32_t index = static_cast<std::int32_t>(position);
        // U8_NEXT gives a negative value for ill-formed bytes, which then count as U+FFFD.
        U8_NEXT(line_.data(), index, static_cast<std::int32_t>(line_.size()), scalar);
        return scalar < 0 ? 0xFFFD : scalar;
    }

    bool isLetter(std::size_t position) const
    {
        const auto byte = static_cast<unsigned char>(line_[position]);
        if (isASCII(byte))
            return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        return u_hasBinaryProperty(firstScalar(position), UCHAR_ALPHABETIC);
    }

    bool isNumber(std::size_t position) const
    {
        const auto byte = static_cast<unsigned char>(line_[position]);
        if (isASCII(byte))
            return byte >= '0' && byte <= '9';
        // Beyond ASCII, any numeric type counts, so "½" is a number just like a digit of another
        // script.
        return u_getIntPropertyValue(firstScalar(position), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    }

    bool isWhitespace(std::size_t position) const
    {
        const auto byte = static_cast<unsigned char>(line_[position]);
        if (isASCII(byte))
            return byte == ' ' || (byte >= '\t' && byte <= '\r');
        return u_hasBinaryProperty(firstScalar(position), UCHAR_WHITE_SPACE);
    }

    std::string_view text(std::size_t start, std::size_t end) const { return line_.substr(start, end - start); }

private:
    icu::BreakIterator* iterator()
    {
        // One iterator per thread, given each line once and only when a line needs it.
        thread_local std::unique_ptr<icu::BreakIterator> shared = [] {
            UErrorCode status = U_ZERO_ERROR;
            return std::unique_ptr<icu::BreakIterator>(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        }();
        // Runs at the first request for this line, so a line of ASCII text without CR LF never
        // sets it up. The iterator is shared by the thread and keeps the last text it was given,
        // so two scanners must not take turns using it: the first wouldn't set its own line again.
        if (!text_) {
            UErrorCode status = U_ZERO_ERROR;
            text_ = utext_openUTF8(nullptr, line_.data(), static_cast<std::int64_t>(line_.size()), &status);
            shared->setText(text_, status);
        }
        return shared.get();
    }

    std::string_view line_;
    UText* text_ = nullptr;
};

// Drops empty tokens and merges a token into the last one of the same kind.
void add(std::vector<KelvoSyntaxToken>& tokens, std::string_view text, Kind kind)
{
    if (text.empty())
        return;
    if (!tokens.empty() && tokens.back().kind == kind)
        tokens.back().text += text;
    else
        tokens.push_back({std::string(text), kind});
}

bool continuesNumber(CharacterScanner& scanner, std::size_t position, std::size_t end)
{
    // "0xFF_A0" and "1.5e3" stay whole; in "10px" the "p" ends the number and "px" becomes a word.
    static constexpr std::string_view digitsAndMarks = ".xXabcdefABCDEF_";
    return scanner.isNumber(position)
        || (end == position + 1 && digitsAndMarks.find(scanner.text(position, end)[0]) != std::string_view::npos);
}

bool isWordCharacter(CharacterScanner& scanner, std::size_t position, std::size_t end, bool first)
{
    // A digit can continue a word but not begin one: "x2" is one word, while "2x" opens as a
    // number.
    return scanner.isLetter(position) || scanner.is(position, end, '_') || scanner.is(position, end, '$')
        || (!first && scanner.isNumber(position));
}

Kind wordKind(const Rules& rules, std::string_view word)
{
    // The order settles a word that stands in more than one list: keyword, then literal, then
    // type.
    if (rules.keywords.contains(word))
        return Kind::keyword;
    if (rules.literals.contains(word))
        return Kind::literal;
    if (rules.types.contains(word))
        return Kind::type;
    return Kind::plain;
}

using Open = KelvoSyntaxScan::Open;

// No keyword, literal or type is longer: a scan may stop inside a longer word, which is plain.
constexpr std::size_t longestWord = 64;

// Starts the token at the scan's position: answers its kind (a word's until it ends) and leaves
// the scan inside it, past its first character, or at its start for a comment.
Kind opened(CharacterScanner& scanner, const Rules& rules, KelvoSyntaxScan& scan)
{
    const std::size_t position = scan.position;
    // Markers are tried first, since their characters would otherwise be taken for punctuation.
    // The position stays at the marker so that scanRest hands it out with the comment.
    for (const auto marker : rules.lineComments) {
        if (scanner.beginsWith(position, marker)) {
            scan.open = Open::rest;
            scan.kind = Kind::comment;
            return Kind::comment;
        }
    }
    const std::size_t end = scanner.characterEnd(position);
    // With the position past the first character, continued can't take an opening quote for the
    // closing one.
    scan.position = end;
    if (const auto quote = std::find_if(rules.quotes.begin(), rules.quotes.end(),
            [&](char q) { return scanner.is(position, end, q); });
        quote != rules.quotes.end()) {
        scan.open = Open::string;
        scan.quote = *quote;
        return Kind::string;
    }
    if (scanner.isNumber(position)) {
        scan.open = Open::number;
        return Kind::number;
    }
    if (isWordCharacter(scanner, position, end, true)) {
        scan.open = Open::word;
        return Kind::plain;
    }
    // Everything else is a token of one character; add joins neighbours of one kind, so "==" still
    // comes out as one token.
    scan.open = Open::between;
    return scanner.isWhitespace(position) ? Kind::plain : Kind::punctuation;
}

// Takes the open token on to its end, or to the first character at or after `until` where the
// scan may stop inside it.
void continued(CharacterScanner& scanner, KelvoSyntaxScan& scan, std::size_t tokenStart, std::size_t until)
{
    while (scan.open != Open::between && scan.position < scanner.size()) {
        const std::size_t position = scan.position;
        // A string or number can be cut at any character because its kind is already known. A word
        // has to run to its end before it can be looked up, unless it is over longestWord bytes,
        // when no list can hold it.
        if (position >= until && (scan.open != Open::word || position - tokenStart > longestWord))
            return;
        const std::size_t end = scanner.characterEnd(position);
        bool inside = true;
        switch (scan.open) {
        case Open::string:
            // The closing quote still belongs to the string. In "a\"b" the backslash sets escape,
            // the character after it goes back to string whatever it is, and only the last quote
            // closes.
            if (scanner.is(position, end, scan.quote))
                scan.open = Open::between;
            else if (scanner.is(position, end, '\\'))
                scan.open = Open::escape;
            break;
        case Open::escape:
            scan.open = Open::string;
            break;
        case Open::number:
            inside = continuesNumber(scanner, position, end);
            break;
        default:
            inside = isWordCharacter(scanner, position, end, false);
            break;
        }
        if (!inside) {
            // The position isn't advanced, so this character opens the next token.
            scan.open = Open::between;
            return;
        }
        scan.position = end;
    }
}

Kind openKind(const KelvoSyntaxScan& scan)
{
    // Matters for a token resumed from an earlier call. A word is plain there, because a scan
    // stops only inside one too long for any list.
    switch (scan.open) {
    case Open::string:
    case Open::escape:
        return Kind::string;
    case Open::number:
        return Kind::number;
    default:
        return Kind::plain;
    }
}

// The rest of the line is one token: handed out up to the first scalar at or after `until`.
void scanRest(std::string_view line, KelvoSyntaxScan& scan, std::size_t until, std::vector<KelvoSyntaxToken>& tokens)
{
    std::size_t end = std::max(until, scan.position);
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence: if until falls on the second byte of
    // "é" (C3 A9), the end moves past it.
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
        ++end;
    end = std::min(end, line.size());
    // Taking the text from settled also brings in blanks that lineStart has passed over.
    add(tokens, line.substr(scan.settled, end - scan.settled), scan.kind);
    scan.settled = scan.position = end;
}

void scanCode(std::string_view line, const Rules& rules, KelvoSyntaxScan& scan, std::size_t until,
    std::vector<KelvoSyntaxToken>& tokens)
{
    CharacterScanner scanner(line);
    // For Swift, "let x = 42" gives "let" as keyword, " x " as plain, "=" as punctuation, " " as
    // plain and "42" as number; the blanks and the "x" are merged by add.
    while (scan.position < line.size() && scan.open != Open::rest) {
        const std::size_t start = scan.position;
        Kind kind = openKind(scan);
        const bool fresh = scan.open == Open::between;
        if (fresh) {
            // A new token begins only before until; one already open is taken further.
            if (start >= until)
                break;
            kind = opened(scanner, rules, scan);
            if (scan.open == Open::rest)
                break;
        }
        // Only a word begun in this call is looked up. The tail of a longer one keeps the plain
        // kind, even if the tail itself spells a keyword.
        const bool word = fresh && scan.open == Open::word;
        continued(scanner, scan, start, until);
        if (word)
            kind = wordKind(rules, scanner.text(start, scan.position));
        add(tokens, scanner.text(start, scan.position), kind);
        scan.settled = scan.position;
        if (scan.open != Open::between)
            return;
    }
    if (scan.open == Open::rest)
        scanRest(line, scan, until, tokens);
}

// Text is an attribute inside a tag or before a `>`; the kind of text outside a tag is known
// only once a `<`, a `>` or the line's end follows it, so until then it is not handed out.
void scanMarkup(std::string_view line, KelvoSyntaxScan& scan, std::size_t until, std::vector<KelvoSyntaxToken>& tokens)
{
    CharacterScanner scanner(line);
    // Pushes directly rather than through add, so neighbours of one kind stay separate here.
    const auto flush = [&](std::size_t end, Kind kind) {
        if (end > scan.settled)
            tokens.push_back({std::string(scanner.text(scan.settled, end)), kind});
        scan.settled = end;
    };
    while (scan.position < line.size()) {
        const std::size_t position = scan.position;
        // Inside a tag the pending text is sure to be an attribute and can go out. Outside,
        // settled stays behind and a later call hands the text out once its kind is known.
        if (position >= until) {
            if (scan.insideTag)
                flush(position, Kind::attribute);
            return;
        }
        const std::size_t end = scanner.characterEnd(position);
        if (scanner.is(position, end, '<') || scanner.is(position, end, '>')) {
            const bool opens = line[position] == '<';
            // In "a<b>c" the "a" is plain, "b" an attribute and "c" plain; in "a>b" the "a"
            // becomes an attribute, as text before a stray ">".
            flush(position, scan.insideTag || !opens ? Kind::attribute : Kind::plain);
            tokens.push_back({std::string(1, line[position]), Kind::punctuation});
            scan.settled = end;
            scan.insideTag = opens;
        }
        scan.position = end;
    }
    flush(line.size(), scan.insideTag ? Kind::attribute : Kind::plain);
}

// Where the line's first non-blank is, if it lies before `until` or the line ends first.
std::optional<std::size_t> lineStart(std::string_view line, KelvoSyntaxScan& scan, std::size_t until)
{
    const std::size_t limit = std::min(line.size(), std::max(until, scan.position));
    const std::size_t found = line.substr(0, limit).find_first_not_of(" \t", scan.position);
    if (found != std::string_view::npos)
        return found;
    // The blanks looked at so far are remembered, so the next call searches on from there. A line
    // of blanks alone answers its own length as the start, which settles the decision instead of
    // leaving it open.
    scan.position = limit;
    if (limit == line.size())
        return limit;
    return std::nullopt;
}

Kind markdownKind(std::string_view line, std::size_t start)
{
    CharacterScanner scanner(line);
    // The first characters decide for the whole line; a single "#" is enough, with no blank needed
    // after it. The start may equal the line's length, where nothing matches and the line is
    // plain.
    if (scanner.beginsWith(start, "#"))
        return Kind::heading;
    if (scanner.beginsWith(start, ">"))
        return Kind::comment;
    if (scanner.beginsWith(start, "```") || scanner.beginsWith(start, "~~~"))
        return Kind::keyword;
    return Kind::plain;
}

// Decides how the line is scanned, once what that takes has been looked at; answers false until then.
bool begun(std::string_view line, KelvoSyntaxLanguage language, KelvoSyntaxScan& scan, std::size_t until)
{
    if (language != KelvoSyntaxLanguage::markdown && language != KelvoSyntaxLanguage::html) {
        scan.open = language == KelvoSyntaxLanguage::plainText ? Open::rest : Open::between;
        return true;
    }
    const std::optional<std::size_t> start = lineStart(line, scan, until);
    if (!start)
        return false;
    if (language == KelvoSyntaxLanguage::markdown) {
        scan.open = Open::rest;
        scan.kind = markdownKind(line, *start);
    } else if (CharacterScanner(line).beginsWith(*start, "<!--")) {
        // A comment counts only at the start of the line and then takes all of it, including any
        // markup after "-->".
        scan.open = Open::rest;
        scan.kind = Kind::comment;
    } else {
        // Leading blanks are text like any other.
        scan.open = Open::markup;
        // settled is left at the line's beginning, so the skipped blanks go out with the next
        // flush.
        scan.position = *start;
    }
    return true;
}

} // namespace

std::vector<KelvoSyntaxToken> KelvoSyntaxHighlighter::tokens(std::string_view line, KelvoSyntaxLanguage language)
{
    switch (language) {
    case KelvoSyntaxLanguage::plainText:
        return {{std::string(line), Kind::plain}};
    case KelvoSyntaxLanguage::markdown:
        // A blank line finds nothing, and the npos is brought down to the line's length, where no
        // marker matches. One token covers the line, so an empty line gives one empty token,
        // unlike the languages scanned below, which give none.
        return {{std::string(line), markdownKind(line, std::min(line.find_first_not_of(" \t"), line.size()))}};
    default: {
        KelvoSyntaxScan whole;
        return scanFurther(line, language, whole, line.size());
    }
    }
}

std::vector<KelvoSyntaxToken> KelvoSyntaxHighlighter::scanFurther(std::string_view line, KelvoSyntaxLanguage language,
    KelvoSyntaxScan& scan, std::size_t until)
{
    std::vector<KelvoSyntaxToken> tokens;
    // While the start is undecided, nothing is handed out and the scan keeps how far it has
    // looked.
    if (scan.open == Open::lineStart && !begun(line, language, scan, until))
        return tokens;
    if (scan.open == Open::markup)
        scanMarkup(line, scan, until, tokens);
    else if (scan.open == Open::rest)
        scanRest(line, scan, until, tokens);
    else
        scanCode(line, rules(language), scan, until, tokens);
    // Merging happens within this vector only: a string cut by two calls comes back as two tokens.
    return tokens;
}

} // namespace kelvo
