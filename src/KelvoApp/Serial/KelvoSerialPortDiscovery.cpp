#include <KelvoApp/Serial/KelvoSerialPortDiscovery.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace kelvo {

namespace {

bool hasSerialName(std::string_view name)
{
    const auto& prefixes = KelvoSerialPortDiscovery::deviceNamePrefixes;
    return std::any_of(prefixes.begin(), prefixes.end(),
        [name](std::string_view prefix) { return name.starts_with(prefix); });
}

// The kernel creates ttyS0 and up whether or not a UART sits behind them; it reports a missing
// one as port type 0. A port whose type cannot be read is kept.
bool isPhantomUART(std::string_view name, const std::filesystem::path& ttyClassFolder)
{
    if (!name.starts_with("ttyS"))
        return false;
    std::ifstream typeFile(ttyClassFolder / std::string(name) / "type");
    int type = -1;
    return (typeFile >> type) && type == 0;
}

std::size_t digitRunEnd(std::string_view text, std::size_t start)
{
    while (start < text.size() && std::isdigit(static_cast<unsigned char>(text[start])))
        ++start;
    return start;
}

// Compares two runs of digits by value: without leading zeros, the longer run is larger.
int compareDigitRuns(std::string_view left, std::string_view right)
{
    const auto trim = [](std::string_view run) {
        const std::size_t first = run.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : run.substr(first);
    };
    left = trim(left);
    right = trim(right);
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    return left.compare(right);
}

int naturalCompare(std::string_view left, std::string_view right)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < left.size() && j < right.size()) {
        const auto a = static_cast<unsigned char>(left[i]);
        const auto b = static_cast<unsigned char>(right[j]);
        if (std::isdigit(a) && std::isdigit(b)) {
            const std::size_t leftEnd = digitRunEnd(left, i);
            const std::size_t rightEnd = digitRunEnd(right, j);
            if (const int order = compareDigitRuns(left.substr(i, leftEnd - i), right.substr(j, rightEnd - j)))
                return order;
            i = leftEnd;
            j = rightEnd;
            continue;
        }
        const int foldedA = std::tolower(a);
        const int foldedB = std::tolower(b);
        if (foldedA != foldedB)
            return foldedA < foldedB ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < left.size())
        return 1;
    if (j < right.size())
        return -1;
    return 0;
}

} // namespace

bool KelvoSerialPortDiscovery::ordersBefore(std::string_view left, std::string_view right)
{
    if (const int order = naturalCompare(left, right))
        return order < 0;
    // Names equal to the eye ("ttyS01", "ttyS1") still get one fixed order.
    return left < right;
}

std::vector<std::string> KelvoSerialPortDiscovery::availablePorts()
{
    return availablePorts("/dev", "/sys/class/tty");
}

std::vector<std::string> KelvoSerialPortDiscovery::availablePorts(const std::filesystem::path& deviceFolder,
    const std::filesystem::path& ttyClassFolder)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(deviceFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (hasSerialName(name) && !isPhantomUART(name, ttyClassFolder))
            paths.push_back("/dev/" + name);
    }
    if (error)
        return {};
    // The folder exists only while some device has a link; a link whose device is gone is left out.
    const std::string links(stableLinkFolder);
    std::error_code linkError;
    for (std::filesystem::directory_iterator entry(deviceFolder / links, linkError), end; !linkError && entry != end;
         entry.increment(linkError)) {
        std::error_code ignored;
        if (std::filesystem::exists(entry->path(), ignored))
            paths.push_back("/dev/" + links + "/" + entry->path().filename().string());
    }
    std::sort(paths.begin(), paths.end(), ordersBefore);
    return paths;
}

} // namespace kelvo
