#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kelvo {

// A file whose lines decide whom the user trusts (pinned host certificates and host keys) is
// only as trustworthy as the accounts that can change it. It counts when neither it nor any
// folder above it belongs to another account (root aside) or can be written by group or others;
// a folder with the sticky bit, such as /tmp, lets no one replace another's entries and passes.
// A symbolic link is judged with what it points to.
class KelvoUntrustedFileError : public std::runtime_error {
public:
    enum class Case {
        otherOwner, // `offender` belongs to another account
        writableByOthers, // `offender` can be written by group or others
    };

    KelvoUntrustedFileError(Case errorCase, std::filesystem::path file, std::filesystem::path offender);

    Case errorCase() const { return case_; }
    // The file that was to be read, as the caller named it.
    const std::filesystem::path& file() const { return file_; }
    // The file or folder that failed: the file itself, a folder above it or a link's target.
    const std::filesystem::path& offender() const { return offender_; }

private:
    Case case_;
    std::filesystem::path file_;
    std::filesystem::path offender_;
};

namespace KelvoTrustedFile {

// Throws KelvoUntrustedFileError when another account could have changed `file`. A missing file
// is judged by the folders that would hold it.
void check(const std::filesystem::path& file);

// Where a new version of `file` is to be written so that a link keeps linking: the file a
// link points to, else `file` itself.
std::filesystem::path writeTarget(const std::filesystem::path& file);

} // namespace KelvoTrustedFile
} // namespace kelvo
