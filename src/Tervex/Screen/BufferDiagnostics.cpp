// Debug pictures of the ring and the consistency check of the shell-integration marks.
#include <Tervex/Screen/Buffer.h>
#include <Tervex/Support/DiagnosticLog.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervex {

// Renders a buffer's ring as text for debugging, into a numbered file or slot by slot to the
// diagnostic log, and checks the semantic marks of its rows. Both outputs do nothing until a call
// or the environment enables them, and they share the helpers that label and print a slot. The
// file route opens the folder first and creates the file relative to that descriptor. The counter
// below names the files for all buffers of the process and starts again at 0, so a later run
// overwrites earlier dumps.
std::int64_t Buffer::n = 0;

namespace {

std::atomic<bool> dumpsEnabledByCall{false};

std::string slotLabel(std::size_t slot, std::int64_t logical)
{
    char label[48];
    // The widths are minimums: slot 3 with logical index 12 gives "[003:012]". Two 64-bit numbers
    // of 20 characters each, the punctuation and the NUL take 44 bytes, so nothing is cut.
    std::snprintf(label, sizeof label, "[%03zu:%03lld]", slot, static_cast<long long>(logical));
    return label;
}

std::string withoutNul(std::string text)
{
    for (auto& c : text) {
        if (c == '\0')
            c = ' ';
    }
    return text;
}

// A slot's row as it reads, a repeat's mark included; "<empty>" for a slot never read.
std::string slotText(const BufferLinePtr& slot)
{
    const BufferLine* row = CircularBufferLineList::rowOf(slot);
    return row ? withoutNul(row->debugDescription()) : std::string("<empty>");
}

// Opens `dir` for this user alone, creating it 0700: refuses a symlink or a folder that someone
// else owns or can reach, and returns a descriptor so that nothing can swap the folder afterwards.
int openPrivateDirectory(const std::filesystem::path& dir)
{
    std::error_code ec;
    // An error here is ignored because mkdir then fails too.
    std::filesystem::create_directories(dir.parent_path(), ec);
    // A folder left by an earlier dump is accepted here and judged below, once it is open.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st { };
    // Owner and mode are read from the open descriptor, not the path. A folder of this user with
    // another mode, say 0755, is tightened to 0700 and used; it is refused only if that fails.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || ((st.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and must close it.
    return fd;
}

bool writePrivateFile(int dirFd, const std::string& name, const std::string& text)
{
    const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode given to openat counts only for a new file; this sets it on an existing one too,
    // before any text is written.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    // A write may take only part of the text, so the loop goes on from what is done. An
    // interrupted write is retried; any other error, or a write of 0 bytes, ends it as a failure.
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += std::size_t(n);
    }
    // close comes first in the condition so that it runs even after a failed write.
    return ::close(fd) == 0 && ok;
}

} // namespace

void Buffer::setDebugDumpsEnabled(bool enabled)
{
    dumpsEnabledByCall = enabled;
}

bool Buffer::debugDumpsEnabled()
{
    // The call can only add to the environment: passing false does not turn dumps off while the
    // variable is "1".
    if (dumpsEnabledByCall)
        return true;
    const char* env = std::getenv("TERVEX_DEBUG_DUMPS");
    return env && std::strcmp(env, "1") == 0;
}

std::filesystem::path Buffer::debugDumpDirectory()
{
    std::filesystem::path base;
    // An unset, empty or relative value falls through to HOME; with neither usable the path is
    // empty, which dump() reports as a failure.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        base = std::filesystem::path(home) / ".local" / "state";
    else
        return {};
    return base / "kelvo-shell" / "tervex-dumps";
}

std::string Buffer::dumpText() const
{
    std::string text = "xDisp=" + std::to_string(xDisp) + ", yDisp=" + std::to_string(yDisp_) + ", xBase="
        + std::to_string(xBase) + ", yBase=" + std::to_string(yBase_) + "\n";
    text += "scrollTop=" + std::to_string(scrollTop_) + " scrollBottom=" + std::to_string(scrollBottom_) + "\n";
    text += "count=" + std::to_string(lines_->count()) + " maxLength=" + std::to_string(lines_->maxLength()) + "\n";
    const auto& slots = lines_->getArray();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        text += slotLabel(i, lines_->debugGetCyclicIndex(std::int64_t(i)));
        text += std::int64_t(i) < yDisp_ ? "  " : ">>";
        text += slotText(slots[i]);
        text += "\n";
    }
    return text;
}

void Buffer::dump() const
{
    if (!debugDumpsEnabled())
        return;
    const auto dir = debugDumpDirectory();
    const std::string name = "dump-" + std::to_string(n);
    const int dirFd = dir.empty() ? -1 : openPrivateDirectory(dir);
    // The text is built only once the folder is open.
    const bool written = dirFd >= 0 && writePrivateFile(dirFd, name, dumpText());
    if (dirFd >= 0)
        ::close(dirFd);
    if (!written)
        writeDiagnostic("Could not log the dump() contents to " + (dir / name).string());
    // Failed attempts use up a number too.
    ++n;
}

void Buffer::dumpConsole() const
{
    if (!debugDumpsEnabled())
        return;
    const auto& slots = lines_->getArray();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        std::string line = slotLabel(i, lines_->debugGetCyclicIndex(std::int64_t(i)));
        line += std::int64_t(i) == yDisp_ ? "D" : " ";
        line += std::int64_t(i) == yBase_ ? "B" : " ";
        line += " ";
        line += slotText(slots[i]);
        writeDiagnostic(line);
    }
}

bool Buffer::semanticPromptInvariantsHold()
{
    for (std::int64_t r = 0; r < lines_->count(); ++r) {
        auto& line = (*lines_)[r];
        const auto& marks = line.semanticMarks();
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const auto& mark = marks[i];
            // A continuation is never stored as a mark.
            if (mark.kind == SemanticPromptKind::continuation)
                return false;
            // Comparing with the earlier marks covers each pair: a row holds at most one mark of a
            // kind.
            for (std::size_t k = 0; k < i; ++k) {
                if (marks[k].kind == mark.kind)
                    return false;
            }
            if (mark.column < 0 || mark.column >= line.count() || mark.group > semanticGroupCounter_)
                return false;
        }
        if (auto group = line.semanticHardContinuationGroup(); group && *group > semanticGroupCounter_)
            return false;
        // A row with no owner passes; one owned by another buffer does not.
        if (auto* owner = line.owningBuffer(); owner && owner != this)
            return false;
        // A row without a kind must hold no prompt cells.
        if (!semanticRowKind(r)) {
            for (std::int64_t col = 0; col < line.count(); ++col) {
                if (line[col].semanticContent().isPrompt())
                    return false;
            }
        }
    }
    if (auto start = semanticPromptStartRow()) {
        if (!originMarkGroup(*start, *start) || semanticRowKind(*start) != SemanticPromptKind::initial)
            return false;
    }
    return true;
}

} // namespace tervex
