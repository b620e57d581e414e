/*
 * Finds the old data folder below the local data folder, asks once whether to move or delete it,
 * then moves its files into "OldVersion Files" under the startup directory or deletes them,
 * counting each outcome in a MigrationResult. The IEC62301 subfolder is handled in a first pass,
 * so its files reach the matching destination subfolder before the parent folder is walked.
 * Filesystem errors are taken through error_code overloads, and a failed copy leaves its source in
 * place. The old folders are removed at the end when they are empty.
 */
#include "app/Migration.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/UserFolders.h"

namespace fs = std::filesystem;

namespace {

// The settings file is deleted, even in move mode.
constexpr const char* kSettingsFileName = "Ostrel.dorm";

// Joins with '/' as given, so "a/" and "b" give "a//b".
std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// The entries of a folder (names only); empty when it cannot be listed.
std::vector<fs::directory_entry> List(const std::string& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // Listing stops at the first error; entries read before it are kept.
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    return entries;
}

// Clears read-only so that the file can be copied over and removed.
void MakeWritable(const fs::path& p) {
    std::error_code ec;
    // add sets the owner bits and leaves the others as they are.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
}

void MoveFile(const fs::path& source, const fs::path& destination, MigrationResult* r) {
    std::error_code ec;
    MakeWritable(source);
    // The destination is made writable too so that overwrite_existing can replace a read-only
    // copy.
    if (fs::exists(destination, ec)) MakeWritable(destination);
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        // The source stays: nothing is lost when a copy fails.
        if (r) ++r->copyFailures;
        return;
    }
    // After a good copy, the destination gets owner read and write and read for group and others,
    // replacing its former bits.
    fs::permissions(destination,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace, ec);
    fs::remove(source, ec);
    if (r) ++r->filesMoved;
}

void DeleteFile(const fs::path& p, MigrationResult* r) {
    std::error_code ec;
    MakeWritable(p);
    // Counted only when remove reports that it removed the file.
    if (fs::remove(p, ec) && r) ++r->filesDeleted;
}

bool IsFolder(const fs::directory_entry& e) {
    std::error_code ec;
    // A symbolic link is not treated as a folder, so its target is never walked.
    return e.is_directory(ec) && !e.is_symlink(ec);
}

}  // namespace

std::string OldBaseFolder(const std::string& localDataFolder, bool wow64) {
    return localDataFolder + (wow64 ? "/VirtualStore/Program Files (x86)/Kelvarin" : "/VirtualStore/Program Files/Kelvarin");
}

std::string LocalDataFolder() {
    // XDG_DATA_HOME counts only as an absolute path, else HOME/.local/share; with neither the
    // result is empty and MigrateOldData does nothing.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return x;
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share";
    return {};
}

void MoveFolderTree(const std::string& sourceParent, const std::string& destinationParent, const std::string& name,
                    MigrationResult* result) {
    const std::string source = Join(sourceParent, name);
    const std::string destination = Join(destinationParent, name);
    std::error_code ec;
    // An existing destination folder is kept, so its contents merge with the moved ones.
    fs::create_directory(destination, ec);
    for (const auto& e : List(source)) {
        const std::string entry = e.path().filename().string();
        if (IsFolder(e)) MoveFolderTree(source, destination, entry, result);
        else MoveFile(e.path(), Join(destination, entry), result);
    }
    fs::remove(source, ec);  // only when empty
}

void DeleteFolderTree(const std::string& folder, MigrationResult* result) {
    for (const auto& e : List(folder)) {
        std::error_code ec;
        if (IsFolder(e)) {
            DeleteFolderTree(e.path().string(), result);
            // A subfolder is removed after its contents, and only if it ended up empty; the listed
            // folder itself stays.
            MakeWritable(e.path());
            fs::remove(e.path(), ec);
        } else {
            DeleteFile(e.path(), result);
        }
    }
}

MigrationResult MigrateOldData(const std::string& localDataFolder, bool wow64, const std::string& startupDirectory,
                               const std::function<MigrationAnswer()>& ask) {
    MigrationResult result;
    if (localDataFolder.empty()) return result;
    const std::string oldBase = OldBaseFolder(localDataFolder, wow64);
    const std::string oldData = Join(oldBase, "Ostrelware");
    const std::string oldSub = Join(oldData, "IEC62301");
    // A missing or empty old folder means no question and a result with asked false.
    if (List(oldData).empty()) return result;

    result.asked = true;
    // Without an ask callback the data is moved.
    const bool moveMode = !ask || ask() == MigrationAnswer::Move;

    // Trailing slashes are trimmed, but a lone "/" stays.
    std::string start = startupDirectory;
    while (start.size() > 1 && start.back() == '/') start.pop_back();
    const std::string destination = Join(start, "OldVersion Files");
    const std::string destinationSub = Join(destination, "IEC62301");
    std::error_code ec;
    fs::create_directory(destination, ec);
    if (moveMode) fs::create_directory(destinationSub, ec);

    // In the second pass the IEC62301 folder appears again among oldData's entries, holding
    // whatever the first pass left.
    const std::pair<std::string, std::string> passes[] = {{oldSub, destinationSub}, {oldData, destination}};
    for (const auto& [listed, target] : passes) {
        for (const auto& e : List(listed)) {
            if (!fs::exists(e.path(), ec)) continue;  // emptied by an earlier delete
            const std::string name = e.path().filename().string();
            if (IsFolder(e)) {
                // In delete mode DeleteFolderTree empties the whole listed folder, not just this
                // entry, which is why the exists check skips later entries.
                if (moveMode) MoveFolderTree(listed, target, name, &result);
                else DeleteFolderTree(listed, &result);
            } else if (name == kSettingsFileName || !moveMode) {
                DeleteFile(e.path(), &result);
            } else {
                MoveFile(e.path(), Join(target, name), &result);
            }
        }
    }
    // Innermost first, each folder removed only if it is empty by now.
    fs::remove(oldSub, ec);
    fs::remove(oldData, ec);
    fs::remove(oldBase, ec);
    return result;
}
