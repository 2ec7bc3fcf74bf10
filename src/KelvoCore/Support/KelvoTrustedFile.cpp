#include <KelvoCore/Support/KelvoTrustedFile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace kelvo {

namespace {

std::string untrustedText(KelvoUntrustedFileError::Case errorCase, const std::filesystem::path& file,
    const std::filesystem::path& offender)
{
    const std::string what = offender == file ? std::string("it") : "\"" + offender.string() + "\"";
    const std::string why = errorCase == KelvoUntrustedFileError::Case::otherOwner ? " belongs to another account"
                                                                                   : " can be written by other accounts";
    return "\"" + file.string() + "\" is not trusted: " + what + why;
}

// Why another account could change the entry at `path`, judged by its own metadata (a link by
// the link itself, whose mode means nothing).
std::optional<KelvoUntrustedFileError::Case> weakness(const struct stat& info)
{
    if (info.st_uid != geteuid() && info.st_uid != 0)
        return KelvoUntrustedFileError::Case::otherOwner;
    if (S_ISLNK(info.st_mode))
        return std::nullopt;
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)))
        return KelvoUntrustedFileError::Case::writableByOthers;
    return std::nullopt;
}

// Every entry from `path` up to the root, each by lstat; entries that do not exist are skipped.
void checkChain(const std::filesystem::path& file, const std::filesystem::path& path)
{
    for (std::filesystem::path at = path;; at = at.parent_path()) {
        struct stat info { };
        if (lstat(at.c_str(), &info) == 0)
            if (auto reason = weakness(info))
                throw KelvoUntrustedFileError(*reason, file, at);
        if (at == at.parent_path())
            return;
    }
}

} // namespace

KelvoUntrustedFileError::KelvoUntrustedFileError(Case errorCase, std::filesystem::path file, std::filesystem::path offender)
    : std::runtime_error(untrustedText(errorCase, file, offender))
    , case_(errorCase)
    , file_(std::move(file))
    , offender_(std::move(offender))
{
}

void KelvoTrustedFile::check(const std::filesystem::path& file)
{
    const std::filesystem::path absolute = std::filesystem::absolute(file).lexically_normal();
    checkChain(file, absolute);
    // Links on the way are trusted above only as entries; what they lead to is judged here.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    if (!error && resolved != absolute)
        checkChain(file, resolved);
}

std::filesystem::path KelvoTrustedFile::writeTarget(const std::filesystem::path& file)
{
    std::error_code error;
    if (!std::filesystem::is_symlink(file, error))
        return file;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
    return error ? file : resolved;
}

} // namespace kelvo
