/*
 * Turns a host's remote projects into a JSON document and back, and brings a snapshot into its
 * regular form. Encoding goes from snapshot to project to file tab. Decoding takes the same path
 * through small typed readers that throw on the first broken rule; decode() catches that, so a
 * partly read snapshot never gets out. Paths travel as Base64 because they are raw bytes that need
 * not be the valid UTF-8 JSON text calls for. Decoding repairs nothing: normalized() is a separate
 * step.
 */
#include <KelvoApp/Projects/KelvoRemoteProjectState.h>

#include <Tervex/Support/Base64.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <span>
#include <unordered_set>

namespace kelvo {

namespace {

using nlohmann::json;

// Any rule of the document broken; caught at the top and turned into no result.
struct MalformedDocument { };

std::string base64(const std::string& bytes)
{
    return tervex::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A null member counts as missing. The returned reference points into the parsed document, which
// decode() keeps alive until the snapshot is built.
const json& required(const json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        throw MalformedDocument{};
    return *found;
}

// Absent and null both give nullptr. A value of the wrong type is still returned, and the reader
// applied to it throws.
const json* optional(const json& object, const char* key)
{
    auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

const std::string& text(const json& value)
{
    if (!value.is_string())
        throw MalformedDocument{};
    return value.get_ref<const std::string&>();
}

std::string bytes(const json& value)
{
    const std::string& encoded = text(value);
    auto decoded = tervex::base64Decode(
        std::span(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size()));
    if (!decoded)
        throw MalformedDocument{};
    return std::string(decoded->begin(), decoded->end());
}

KelvoUUID uuid(const json& value)
{
    auto parsed = KelvoUUID::parse(text(value));
    if (!parsed)
        throw MalformedDocument{};
    return *parsed;
}

// A whole number in the signed 64-bit range; 1.0 and 1e3 are whole numbers too.
std::int64_t integer(const json& value)
{
    // is_number_integer() is also true for unsigned numbers, so these are kept out here and get
    // their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // 9223372036854775807 passes, 9223372036854775808 is refused: it does not fit the signed
        // type and would come out negative.
        if (number > std::uint64_t(INT64_MAX))
            throw MalformedDocument{};
        return std::int64_t(number);
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // The upper bound is exclusive because INT64_MAX has no exact double and rounds up to
        // 2^63, which no longer fits; -2^63 is exact and fits. So 1e3 gives 1000, while 1.5 and
        // 1e19 are refused.
        if (std::trunc(number) != number || number < -0x1p63 || number >= 0x1p63)
            throw MalformedDocument{};
        return std::int64_t(number);
    }
    throw MalformedDocument{};
}

const json& array(const json& value)
{
    if (!value.is_array())
        throw MalformedDocument{};
    return value;
}

json encodeFile(const KelvoRemoteOpenFileState& file)
{
    return {{"path", base64(file.path)},
        {"cursorLine", file.cursorLine},
        {"cursorColumn", file.cursorColumn},
        {"topVisibleLine", file.topVisibleLine}};
}

KelvoRemoteOpenFileState decodeFile(const json& object)
{
    if (!object.is_object())
        throw MalformedDocument{};
    // Assigned after construction: a stored negative position is kept as read.
    KelvoRemoteOpenFileState file(bytes(required(object, "path")));
    file.cursorLine = integer(required(object, "cursorLine"));
    file.cursorColumn = integer(required(object, "cursorColumn"));
    file.topVisibleLine = integer(required(object, "topVisibleLine"));
    return file;
}

json encodeProject(const KelvoRemoteProjectState& project)
{
    json expanded = json::array();
    // The set iterates in byte order, so equal sets give equal arrays whatever the order of
    // insertion.
    for (const std::string& path : project.expandedDirectories)
        expanded.push_back(base64(path));
    json files = json::array();
    for (const KelvoRemoteOpenFileState& file : project.openFiles)
        files.push_back(encodeFile(file));
    json object = {{"id", project.id.uppercaseText()},
        {"rootPath", base64(project.rootPath)},
        {"displayName", project.displayName},
        {"currentDirectory", base64(project.currentDirectory)},
        {"expandedDirectories", std::move(expanded)},
        {"openFiles", std::move(files)}};
    if (project.selectedFilePath)
        object["selectedFilePath"] = base64(*project.selectedFilePath);
    return object;
}

// Members with other names are ignored, and a directory listed twice merges in the set. An empty
// array is fine, but a missing one breaks the document.
KelvoRemoteProjectState decodeProject(const json& object)
{
    if (!object.is_object())
        throw MalformedDocument{};
    KelvoRemoteProjectState project(uuid(required(object, "id")), bytes(required(object, "rootPath")),
        text(required(object, "displayName")),
        bytes(required(object, "currentDirectory")));
    for (const json& path : array(required(object, "expandedDirectories")))
        project.expandedDirectories.insert(bytes(path));
    for (const json& file : array(required(object, "openFiles")))
        project.openFiles.push_back(decodeFile(file));
    if (const json* selected = optional(object, "selectedFilePath"))
        project.selectedFilePath = bytes(*selected);
    return project;
}

} // namespace

// The fallback reads this->rootPath because the parameter of that name has already been moved
// from. It relies on the rootPath member being declared, and so initialised, before
// currentDirectory.
KelvoRemoteProjectState::KelvoRemoteProjectState(KelvoUUID id, std::string rootPath, std::string displayName,
    std::optional<std::string> currentDirectory,
    std::set<std::string> expandedDirectories,
    std::vector<KelvoRemoteOpenFileState> openFiles,
    std::optional<std::string> selectedFilePath)
    : id(id)
    , rootPath(std::move(rootPath))
    , displayName(std::move(displayName))
    , currentDirectory(currentDirectory ? std::move(*currentDirectory) : this->rootPath)
    , expandedDirectories(std::move(expandedDirectories))
    , openFiles(std::move(openFiles))
    , selectedFilePath(std::move(selectedFilePath))
{
}

KelvoRemoteProjectState::KelvoRemoteProjectState(std::string rootPath, std::string displayName)
    : KelvoRemoteProjectState(KelvoUUID::random(), std::move(rootPath), std::move(displayName))
{
}

// Builds a new snapshot and leaves this one as it is. Projects A, B, A with a selection of C
// become A, B with A selected. The version is not copied: the result starts with the default,
// currentVersion.
KelvoRemoteWorkspaceSnapshot KelvoRemoteWorkspaceSnapshot::normalized() const
{
    KelvoRemoteWorkspaceSnapshot result;
    std::set<KelvoUUID> seen;
    for (const KelvoRemoteProjectState& project : projects) {
        // insert() reports false for an id already seen, which drops the later project together
        // with its tabs.
        if (!seen.insert(project.id).second)
            continue;
        result.projects.push_back(project);
        for (KelvoRemoteOpenFileState& file : result.projects.back().openFiles) {
            file.cursorLine = std::max<std::int64_t>(file.cursorLine, 0);
            file.cursorColumn = std::max<std::int64_t>(file.cursorColumn, 0);
            file.topVisibleLine = std::max<std::int64_t>(file.topVisibleLine, 0);
        }
    }
    // seen holds exactly the ids of the kept projects, so finding the selection there means it
    // names one of them.
    if (selectedProjectID && seen.contains(*selectedProjectID))
        result.selectedProjectID = selectedProjectID;
    else if (!result.projects.empty())
        result.selectedProjectID = result.projects.front().id;
    return result;
}

std::string KelvoRemoteWorkspaceSnapshot::encoded() const
{
    json list = json::array();
    for (const KelvoRemoteProjectState& project : projects)
        list.push_back(encodeProject(project));
    json document = {{"version", version}, {"projects", std::move(list)}};
    if (selectedProjectID)
        document["selectedProjectID"] = selectedProjectID->uppercaseText();
    // The default error handler would throw on invalid UTF-8. displayName is the one text written
    // as it stands; paths are Base64 and ids are plain text.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<KelvoRemoteWorkspaceSnapshot> KelvoRemoteWorkspaceSnapshot::decode(std::string_view document)
{
    // With exceptions turned off, a syntax error gives a discarded value. That is not an object
    // either, so the next check covers both broken JSON and a document of another shape.
    json parsed = json::parse(document, nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    try {
        KelvoRemoteWorkspaceSnapshot snapshot;
        // The version is read but not judged here, so a later one decodes if its members fit;
        // KelvoRemoteProjectStore::load compares it with currentVersion.
        snapshot.version = integer(required(parsed, "version"));
        for (const json& project : array(required(parsed, "projects")))
            snapshot.projects.push_back(decodeProject(project));
        if (const json* selected = optional(parsed, "selectedProjectID"))
            snapshot.selectedProjectID = uuid(*selected);
        return snapshot;
    } catch (const MalformedDocument&) {
        return std::nullopt;
    }
}

} // namespace kelvo
