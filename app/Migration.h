#pragma once
// Moving (or deleting) the data an older version of the program left behind.
// On Windows that data sat in the virtual store below the local application
// data folder; the same layout is looked for below this platform's local data
// folder ($XDG_DATA_HOME, else ~/.local/share), where normally nothing is found.
#include <functional>
#include <string>

enum class MigrationAnswer { Delete, Move };

struct MigrationResult {
    bool asked = false;      // old data was found and the question shown
    int filesMoved = 0;
    int filesDeleted = 0;
    int copyFailures = 0;    // sources kept because their copy failed
};

// "<localData>/VirtualStore/Program Files (x86)/Kelvarin" for a 32-bit process
// on a 64-bit system, else ".../Program Files/Kelvarin".
std::string OldBaseFolder(const std::string& localDataFolder, bool wow64);
// This platform's counterpart of the Windows local application-data folder.
std::string LocalDataFolder();

// The whole migration. ask is called once, only when the old data folder
// holds something. A source file is deleted in move mode only after its copy
// succeeded.
MigrationResult MigrateOldData(const std::string& localDataFolder, bool wow64, const std::string& startupDirectory,
                               const std::function<MigrationAnswer()>& ask);

// Helpers of the migration, exposed for tests.
void MoveFolderTree(const std::string& sourceParent, const std::string& destinationParent, const std::string& name,
                    MigrationResult* result);
void DeleteFolderTree(const std::string& folder, MigrationResult* result);
